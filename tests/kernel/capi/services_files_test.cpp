// Data files through a host's opener, the engine's temporary files, and the
// clean-up of the output directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "pherin.h"
#include "services/Files.h"
#include "services/TemporaryFiles.h"
#include "services_fixture.h"

using servicetest::readFile;
using servicetest::TempFolder;
using servicetest::WriterCalls;
using servicetest::writeFile;
namespace fs = std::filesystem;

namespace {

// Tests opening data files through a host callback, making temporary files and cleaning the output
// directory. These globals are the channel between a test and the plain function opener: the test
// sets the bytes, the result and the claimed size, and reads back the name that was asked for. The
// Opener fixture resets them and registers the callback for each test, with a temporary folder as
// output directory. The other tests run without the callback and set up the working directory or
// output_directory themselves, so they have to restore these on their own.
std::string g_bytes;
std::string g_asked;
int g_result = 0;
unsigned long g_claimed = 0; // a size to claim instead of the real one (0: the real one)

// Plays the host's part: hands over a malloc'ed copy and keeps no pointer to it. On a non-zero
// result, data and size are left untouched.
int opener(const char* name, void** data, unsigned long* size)
{
    // Recorded before the result is looked at, so a test can tell a callback that failed from one
    // that was not called.
    g_asked = name;
    if (g_result != 0)
        return g_result;
    // At least one byte is allocated, because malloc(0) may return null and an empty file would
    // then look like a failed allocation.
    const std::size_t n = std::max<std::size_t>(g_bytes.size(), 1);
    char* copy = static_cast<char*>(std::malloc(n));
    // Copies the real bytes even when g_claimed announces more, so a claimed size has to be
    // refused before anything reads that far.
    std::memcpy(copy, g_bytes.data(), g_bytes.size());
    *data = copy;
    *size = g_claimed != 0 ? g_claimed : g_bytes.size();
    return 0;
}

// Appends by count and not as a C string, so zero bytes in the data survive the comparison.
std::string readAll(std::FILE* f)
{
    std::string s;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    return s;
}

// The engine's own files ("pherin...") in a folder.
int engineFiles(const fs::path& folder)
{
    int n = 0;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range and a count of 0
    // instead of an exception. The prefix test is case-sensitive.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("pherin", 0) == 0)
            ++n;
    return n;
}

// Ties the engine's lifetime to the temporary folder: out_ exists before SetUp passes its name to
// the engine and is removed only after TearDown has finished.
class Opener : public testing::Test {
protected:
    void SetUp() override
    {
        ctx_ = pherin_make_context();
        // A failure here skips the test body, but TearDown still runs, which is why the context is
        // stored first.
        ASSERT_EQ(pherin_initialize(out_.str().c_str()), 0);
        g_bytes.clear();
        g_asked.clear();
        g_result = 0;
        g_claimed = 0;
        pherin_set_foreign_file_reader(nullptr, &opener);
    }
    void TearDown() override
    {
        pherin_set_foreign_file_reader(nullptr, nullptr);
        pherin_destroy_context(ctx_);
        // The folder goes away with the fixture, so the global name must not go on pointing to it.
        output_directory[0] = '\0';
    }
    TempFolder out_;
    Pherin::Context* ctx_ = nullptr;
};

} // namespace

TEST_F(Opener, TheOpenersBytesReadBackExactlyAndNoCopyRemains)
{
    // The sizes cover an empty file, a single byte, more than one 4096-byte read, and 3 MiB. Only
    // size 1 is odd, so it alone goes through std::fclose; the others use Pherin::Close.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(5000), std::size_t(3u << 20)}) {
        g_bytes.clear();
        // i * 7 repeats after 256 bytes, so the shift adds one for each 512 bytes. Byte 0 is 0 and
        // byte 512 is 1, which makes blocks that are swapped or repeated show up.
        for (std::size_t i = 0; i < size; ++i)
            g_bytes.push_back(char(i * 7 + (i >> 9)));
        const fs::path cwd = fs::current_path();
        std::FILE* f = Pherin::Open("~/song.mid", "r");
        ASSERT_NE(f, nullptr) << size;
        EXPECT_EQ(g_asked, "~/song.mid"); // the name as the caller gave it
        EXPECT_EQ(engineFiles(out_.path()), 0) << "the copy has no name once open";
        EXPECT_EQ(readAll(f), g_bytes) << size;
        // Both closes leave nothing behind.
        if (size % 2 == 0)
            EXPECT_EQ(Pherin::Close(f), 0);
        else
            std::fclose(f);
        EXPECT_EQ(engineFiles(out_.path()), 0);
        EXPECT_EQ(fs::current_path(), cwd);
    }
}

TEST_F(Opener, WritingAndFailuresAreRefusedClearly)
{
    struct Case {
        const char* what;
        const char* mode;
        int result;
        unsigned long claimed;
        const char* report;
    };
    // The last row claims 5 * 2^30 bytes for four real ones, so the refusal must come from the
    // size alone.
    const Case cases[] = {
        {"write mode", "w", 0, 0, "Could not open file ["},
        {"append mode", "a", 0, 0, "Could not open file ["},
        {"update mode", "r+", 0, 0, "Could not open file ["},
        {"the opener fails", "r", 3, 0, "Could not foreign open file ["},
        {"gigabytes", "r", 0, 5ul << 30, "more than the"},
    };
    g_bytes = "data";
    for (const Case& c : cases) {
        WriterCalls calls;
        g_result = c.result;
        g_claimed = c.claimed;
        g_asked.clear();
        // Cleared so that the -1 checked below belongs to this case and not to the one before.
        ctx_->errors().clearLastError();
        EXPECT_EQ(Pherin::Open("~/a.mid", c.mode), nullptr) << c.what;
        EXPECT_EQ(ctx_->lastError(), -1) << c.what;
        const std::string err = WriterCalls::allErr();
        EXPECT_NE(err.find(c.report), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find("./sound//a.mid"), std::string::npos) << c.what << ": the expanded name";
        // Matches "w", "a" and "r+", the last by its plus sign. Such modes must fail before the
        // callback is called.
        if (std::strpbrk(c.mode, "wa+") != nullptr) {
            EXPECT_EQ(g_asked, "") << c.what << ": the opener is not asked";
        }
        EXPECT_EQ(engineFiles(out_.path()), 0) << c.what;
    }
}

TEST_F(Opener, ALinkPlantedAtAnyNameIsNeverFollowed)
{
    TempFolder elsewhere;
    const fs::path target = elsewhere / "precious";
    writeFile(target, "keep me");
    // Links at the old fixed name and at names of the engine's pattern.
    fs::create_symlink(target, out_ / "open");
    for (const char* name : {"pherin-open-AAAAAA", "pherin-open-", "pherin"})
        fs::create_symlink(target, out_ / name);
    g_bytes = "opened bytes";
    // Each round stores the bytes again under a temporary name. Had one of these writes gone
    // through a link, the target would now hold "opened bytes".
    for (int i = 0; i < 20; ++i) {
        std::FILE* f = Pherin::Open("x.mid", "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(readAll(f), g_bytes);
        Pherin::Close(f);
    }
    EXPECT_EQ(readFile(target), "keep me");
    // The clean-up removes the engine's names, never what a link points to.
    ASSERT_EQ(pherin_terminate(), 0);
    EXPECT_EQ(readFile(target), "keep me");
}

TEST(Files, NamesAndTheSoundFolderWithoutAnOpener)
{
    TempFolder dir;
    const fs::path cwd = fs::current_path();
    // "~/" expands to a path relative to the working directory, so the test moves into its own
    // folder and goes back before that folder is removed.
    fs::current_path(dir.path());
    fs::create_directory("sound");
    writeFile("sound/a.mid", "tilde");
    Pherin::Context* ctx = pherin_make_context();
    WriterCalls calls;
    std::FILE* f = Pherin::Open("~/a.mid", "r"); // ./sound//a.mid
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "tilde");
    Pherin::Close(f);
    EXPECT_EQ(Pherin::Open("missing.mid", "r"), nullptr);
    EXPECT_NE(WriterCalls::allErr().find("Could not open file [missing.mid]"), std::string::npos);
    const std::string huge(3000, 'n');
    EXPECT_EQ(Pherin::Open(huge.c_str(), "w"), nullptr);
    // A name cut to 255 characters would be a valid file name, and mode "w" would have created it.
    EXPECT_FALSE(fs::exists(huge.substr(0, 255)));
    EXPECT_EQ(Pherin::Open("a.mid", "rrrrrrrrrrrrrrrrrrrr"), nullptr);
    EXPECT_EQ(Pherin::Open(nullptr, "r"), nullptr);
    pherin_destroy_context(ctx);
    fs::current_path(cwd);
}

TEST(TemporaryFiles, NewPrivateAndNamedForTheCleanUp)
{
    TempFolder out;
    // Set directly, without pherin_initialize, since makeTemporaryFile reads this global for its
    // folder.
    std::strcpy(output_directory, out.str().c_str());
    std::string a, b;
    const int fa = Pherin::makeTemporaryFile("view", ".msh", a);
    const int fb = Pherin::makeTemporaryFile("view", ".msh", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    // The same stem and suffix twice must give two files, both open at the same time.
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), out.path());
    EXPECT_EQ(fs::path(a).filename().string().rfind("pherin-view-", 0), 0u);
    EXPECT_EQ(fs::path(a).extension(), ".msh");
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // Read and write for the owner alone, whatever the suffix or folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(fa);
    ::close(fb);
    std::string bad;
    // A slash in the stem would lead out of the folder. The refusal also leaves the name empty, so
    // a caller has no path to use by mistake.
    EXPECT_EQ(Pherin::makeTemporaryFile("a/b", "", bad), -1);
    EXPECT_TRUE(bad.empty());
    // Without an output directory: the engine's own folder, private.
    output_directory[0] = '\0';
    std::string own;
    const int fo = Pherin::makeTemporaryFile("open", "", own);
    ASSERT_GE(fo, 0);
    ::close(fo);
    ASSERT_EQ(::stat(fs::path(own).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::unlink(own.c_str());
}

TEST(CleanDirectory, OnlyTheEnginesFilesGo)
{
    TempFolder dir;
    for (const char* name : {"pherin_a.tmp", "Pherin.tmp", "notes.txt", "pherinx"})
        writeFile(dir / name, "x");
    fs::create_directory(dir / "pherin_folder");
    TempFolder elsewhere;
    writeFile(elsewhere / "kept", "x");
    fs::create_symlink(elsewhere / "kept", dir / "pherin_link");
    const fs::path cwd = fs::current_path();
    // A relative name, from the folder above.
    fs::current_path(dir.path().parent_path());
    // The two are pherin_a.tmp and pherinx: the prefix is enough and no separator is needed. Names
    // with a capital P, and folders, stay.
    EXPECT_EQ(Pherin::cleanEngineFiles(dir.path().filename().string()), 2);
    EXPECT_EQ(fs::current_path(), dir.path().parent_path());
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(dir / "pherin_a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "pherinx"));
    EXPECT_TRUE(fs::exists(dir / "Pherin.tmp"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "pherin_folder"));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
    // A folder that cannot be opened gives -1, distinct from 0 for one with nothing to remove.
    EXPECT_EQ(Pherin::cleanEngineFiles((dir / "absent").string()), -1);
}
