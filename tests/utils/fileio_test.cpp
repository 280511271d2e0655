/*
 * Exercises the file layer on real files in a temporary tree, from finding the data folder to
 * reading, listing, replacing and installing content. A test stages files through the fixture,
 * acts through a CLinuxFileIO object or the free functions, and checks the result code and often
 * the bytes or names left on disk. One io object handles one file at a time, so each open is
 * paired with a close or discard before the next. The environment and the dialog service are
 * shared by the whole process, so the order of changes to them matters.
 */
#include "utils/FileIO.h"

#include "TempDataDir.h"

#include <locale.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace FileIOResult;

class FileIOTest : public TempDataDir
{
};

// The folder comes from STRELO_DATA_DIR first, then from an absolute XDG_DATA_HOME, then from HOME
// with .local/share added. Each step takes away or spoils the source ahead, so that the next one
// decides.
TEST_F(FileIOTest, DataFolderFollowsTheEnvironment)
{
    fs::path folder;
    ASSERT_EQ(getDataFolder(&folder), kOk);
    EXPECT_EQ(folder, m_data);

    ::unsetenv("STRELO_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-home", 1);
    ASSERT_EQ(getDataFolder(&folder), kOk);
    EXPECT_EQ(folder, fs::path("/tmp/xdg-home/Omvela/Strelo 2"));

    // A relative XDG_DATA_HOME is ignored, HOME is used.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // setenv has run.
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    ASSERT_EQ(getDataFolder(&folder), kOk);
    EXPECT_EQ(folder, fs::path("/home/someone/.local/share/Omvela/Strelo 2"));

    // Nothing to go by: -28, and relative operations report it.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(getDataFolder(&folder), kNoDataFolder);
    CLinuxFileIO io;
    EXPECT_EQ(io.open("save/x", "rb"), kNoDataFolder);
    EXPECT_EQ(io.remove("save/x"), kNoDataFolder);
    // HOME belongs to the whole process, so later tests would otherwise run without it.
    if (!savedHome.empty())
        ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(FileIOTest, RelativePathsAcceptBothSeparatorsAndStayInside)
{
    writeBytes(dataPath("save/sounds/a.wsnd"), {1, 2});
    CLinuxFileIO io;
    char cwd[4096];
    // The working folder is recorded before and after, which shows that relative paths are
    // resolved without changing it.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(io.open("save\\sounds\\a.wsnd", "rb"), kOk);
    EXPECT_EQ(io.close(), kOk);
    EXPECT_EQ(io.open("save/sounds/a.wsnd", "rb"), kOk);
    EXPECT_EQ(io.close(), kOk);
    EXPECT_EQ(io.open("save/sounds/missing.wsnd", "rb"), kCannotOpen);
    // A path with '..' parts gives the same code as a missing file, with either separator.
    EXPECT_EQ(io.open("save/../../x", "rb"), kCannotOpen);
    EXPECT_EQ(io.open("save\\..\\data\\save\\sounds\\a.wsnd", "rb"), kCannotOpen);
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(cwd, after);
    // The data folder itself is never removed.
    EXPECT_EQ(io.removeDirectory(""), kNotAvailable);
    EXPECT_TRUE(fs::exists(m_data / "save"));
}

// The code depends on the call: close has its own, raw and line reads report a missing file or
// buffer, and write, formatted reads, tell and seek report not available.
TEST_F(FileIOTest, ResultCodesWithoutAnOpenFile)
{
    CLinuxFileIO io;
    char buffer[8];
    int32_t i = 0;
    float f = 0;
    std::string w;
    int64_t pos = 0;
    EXPECT_EQ(io.getState(), CCPFileIO::kClosed);
    EXPECT_EQ(io.close(), kNotOpenOnClose);
    EXPECT_EQ(io.read(buffer, 1, 4), kNoFileOrBuffer);
    EXPECT_EQ(io.write(buffer, 1, 4), kNotAvailable);
    EXPECT_EQ(io.readLine(8, buffer), kNoFileOrBuffer);
    EXPECT_EQ(io.readInt(&i), kNotAvailable);
    EXPECT_EQ(io.readFloat(&f), kNotAvailable);
    EXPECT_EQ(io.readWord(&w), kNotAvailable);
    EXPECT_EQ(io.tell(&pos), kNotAvailable);
    EXPECT_EQ(io.seek(0), kNotAvailable);
    // With no file open the end is reported as reached, so a loop that reads until eof stops.
    EXPECT_NE(io.eof(), 0);
    // The folder exists here; it is the null output buffer that is refused.
    EXPECT_EQ(io.getFileList("save", 1, nullptr), kNoFileOrBuffer);
    // Dialogs without a provider.
    EXPECT_EQ(io.showOpenDialog("t", nullptr, nullptr, nullptr), kNotAvailable);
    EXPECT_EQ(io.getState(), CCPFileIO::kClosed);
}

TEST_F(FileIOTest, ReadsReportShortCountsAndEnd)
{
    writeBytes(dataPath("f.bin"), {1, 2, 3});
    CLinuxFileIO io;
    ASSERT_EQ(io.open("f.bin", "rb"), kOk);
    EXPECT_EQ(io.getState(), CCPFileIO::kOpen);
    unsigned char b[4] = {};
    EXPECT_EQ(io.read(b, 1, 2), 2);
    // Two of the three bytes are used, so the end is not reported yet.
    EXPECT_EQ(io.eof(), 0);
    // One byte is left and two are asked for: a short read gives the end code, not a count of 1.
    EXPECT_EQ(io.read(b, 1, 2), kEndOfFile);
    EXPECT_NE(io.eof(), 0);
    EXPECT_EQ(io.close(), kOk);
    EXPECT_EQ(io.close(), kNotOpenOnClose);
}

TEST_F(FileIOTest, BigEndianAndSizedText)
{
    CLinuxFileIO io;
    ASSERT_EQ(io.open("enc.bin", "wb"), kOk);
    EXPECT_EQ(writeBigEndianInt(1, io), kOk);
    EXPECT_EQ(writeSizedText("", io), kOk);
    EXPECT_EQ(writeSizedText(std::string(255, 'v'), io), kOk);
    // 255 characters is the longest text accepted. The refused text must leave nothing in the
    // file, not even its length, or the size check below would find more than 4 + 4 + 4 + 255 =
    // 267 bytes.
    EXPECT_EQ(writeSizedText(std::string(256, 'v'), io), kTextTooLong);
    ASSERT_EQ(io.close(), kOk);
    std::vector<unsigned char> bytes = readBytes(dataPath("enc.bin"));
    ASSERT_EQ(bytes.size(), 4u + 4u + 4u + 255u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
              (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 0}));

    // Eleven bytes: the four letters, the length 00 00 01 00, and three characters that must stay
    // unread.
    writeBytes(dataPath("in.bin"), BeBytes().word("wsnd").u32(256).raw("xyz").bytes);
    ASSERT_EQ(io.open("in.bin", "rb"), kOk);
    uint32_t v = 0;
    EXPECT_EQ(readBigEndianInt(io, &v), kOk);
    EXPECT_EQ(v, fourCC("wsnd"));
    EXPECT_EQ(v, 0x77736E64u);
    std::string text = "keep";
    // The length 256 is read and refused before the string is touched, so the old text stays.
    EXPECT_EQ(readSizedText(io, &text), kTextTooLong);
    EXPECT_EQ(text, "keep");
    int64_t pos = 0;
    EXPECT_EQ(io.tell(&pos), kOk);
    EXPECT_EQ(pos, 8); // no text byte was read
    // Three bytes remain after position 8, too few for a four-byte integer.
    EXPECT_EQ(readBigEndianInt(io, &v), kEndOfFile);
    io.close();
}

// A token counts only when some character follows it: a newline ends 1.5, a space ends -2.25e1 and
// a brace ends 3, while 7.5 runs into the end of the file.
TEST_F(FileIOTest, ReadFloatIgnoresTheLocaleAndFollowsTokenRules)
{
    // Whatever locale the host has set, the text is read the same way.
    writeBytes(dataPath("f.txt"), BeBytes().raw("1.5\n  \t-2.25e1 {3} 7.5").bytes);
    CLinuxFileIO io;
    ASSERT_EQ(io.open("f.txt", "rb"), kOk);
    float f = 0;
    EXPECT_EQ(io.readFloat(&f), kOk);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(io.readFloat(&f), kOk);
    EXPECT_EQ(f, -22.5f);
    // '{' and '}' are outside the token characters: "3" alone is the token.
    EXPECT_EQ(io.readFloat(&f), kOk);
    EXPECT_EQ(f, 3.0f);
    // The file ends inside the last token: -27, nothing converted.
    f = 99.0f;
    // The 99 set above is a marker that shows the output is left alone on failure.
    EXPECT_EQ(io.readFloat(&f), kEndOfFile);
    EXPECT_EQ(f, 99.0f);
    EXPECT_EQ(io.readFloat(&f), kEndOfFile);
    io.close();
}

TEST_F(FileIOTest, FormattedIntWordAndLine)
{
    writeBytes(dataPath("t.txt"), BeBytes().raw("  42 word\nsecond line\n").bytes);
    CLinuxFileIO io;
    ASSERT_EQ(io.open("t.txt", "rb"), kOk);
    int32_t i = 0;
    std::string w;
    char line[64];
    EXPECT_EQ(io.readInt(&i), kOk);
    EXPECT_EQ(i, 42);
    // The word stops before the newline, which stays in the stream. That is why the next readLine
    // yields only the end of the first line, and a second call is needed to reach the new one.
    EXPECT_EQ(io.readWord(&w), kOk);
    EXPECT_EQ(w, "word");
    EXPECT_EQ(io.readLine(64, line), kOk); // rest of the first line
    EXPECT_EQ(io.readLine(64, line), kOk);
    // The newline is kept in the buffer.
    EXPECT_STREQ(line, "second line\n");
    EXPECT_EQ(io.readLine(64, line), kEndOfFile);
    EXPECT_EQ(io.readWord(&w), kEndOfFile);
    io.close();
}

TEST_F(FileIOTest, ListingsAreSortedAndHideTemporaryFiles)
{
    for (const char* name : {"b.wsnd", "a.wsnd", "C.wsnd", ".factory", ".~strelo-abc123"})
        writeBytes(dataPath(std::string("save/sounds/") + name), {0});
    fs::create_directories(dataPath("save/sounds/zeta"));
    fs::create_directories(dataPath("save/sounds/Alpha"));
    CLinuxFileIO io;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    ASSERT_EQ(io.listFiles("save\\sounds", &files), kOk);
    // The order is by byte value: '.' comes before 'C', and capitals come before small letters.
    // Only the .~strelo- name is hidden; .factory starts with a dot too and is still listed.
    EXPECT_EQ(files, (std::vector<std::string>{".factory", "C.wsnd", "a.wsnd", "b.wsnd"}));
    ASSERT_EQ(io.listDirs("save/sounds", &dirs), kOk);
    EXPECT_EQ(dirs, (std::vector<std::string>{"Alpha", "zeta"}));
    EXPECT_EQ(io.getFileCount("save/sounds"), 4);
    EXPECT_EQ(io.getDirCount("save/sounds"), 2);
    EXPECT_EQ(io.getFileCount("save/none"), kNotAvailable);
    char names[3][256];
    // The limit of 3 matches the rows of the array, so the fourth file is left out. The folder
    // listing below has the same limit but finds only two entries.
    EXPECT_EQ(io.getAllList("save/sounds", 3, names), 3);
    EXPECT_STREQ(names[0], ".factory");
    EXPECT_EQ(io.getDirList("save/sounds", 3, names), 2);
    EXPECT_STREQ(names[1], "zeta");
    EXPECT_TRUE(hasSubFolder("save/sounds", "zeta"));
    // Names are compared with their case, so Zeta is not zeta.
    EXPECT_FALSE(hasSubFolder("save/sounds", "Zeta"));
    EXPECT_FALSE(hasSubFolder("save/sounds/zeta", "x"));
}

TEST_F(FileIOTest, DirectoryOperations)
{
    CLinuxFileIO io;
    // SetUp makes save but not save/riffs, so the parent has to be created along with Bank.
    EXPECT_EQ(io.makeDirectory("save/riffs", "Bank"), kOk);
    EXPECT_TRUE(fs::is_directory(dataPath("save/riffs/Bank")));
    writeBytes(dataPath("save/riffs/Bank/r.wriff"), {1});
    EXPECT_EQ(io.rename("save/riffs/Bank", "r.wriff", "s.wriff"), kOk);
    EXPECT_TRUE(fs::exists(dataPath("save/riffs/Bank/s.wriff")));
    EXPECT_EQ(io.remove("save/riffs/Bank/s.wriff"), kOk);
    EXPECT_EQ(io.remove("save/riffs/Bank/s.wriff"), kOk); // already gone: still 0
    EXPECT_EQ(io.removeDirectory("save/riffs/Bank"), kOk);
    EXPECT_FALSE(fs::exists(dataPath("save/riffs/Bank")));
    // Unlike a file, a folder that is already gone is reported as an error.
    EXPECT_EQ(io.removeDirectory("save/riffs/Bank"), kNotAvailable);
}

TEST_F(FileIOTest, WritesReplaceTheFileOnlyWhenComplete)
{
    writeBytes(dataPath("save/p.bin"), {9, 9, 9});
    {
        CLinuxFileIO io;
        ASSERT_EQ(io.open("save/p.bin", "wb"), kOk);
        ASSERT_EQ(io.write("abc", 1, 3), kOk);
        // Until close, the old contents stand.
        EXPECT_EQ(readBytes(dataPath("save/p.bin")), (std::vector<unsigned char>{9, 9, 9}));
        // Discard ends the write without touching the target, whereas the close in the next block
        // puts abc in place of the three nines.
        EXPECT_EQ(io.discard(), kOk);
    }
    EXPECT_EQ(readBytes(dataPath("save/p.bin")), (std::vector<unsigned char>{9, 9, 9}));
    {
        CLinuxFileIO io;
        ASSERT_EQ(io.open("save/p.bin", "wb"), kOk);
        ASSERT_EQ(io.write("abc", 1, 3), kOk);
        EXPECT_EQ(io.close(), kOk);
    }
    EXPECT_EQ(readBytes(dataPath("save/p.bin")), (std::vector<unsigned char>{'a', 'b', 'c'}));
    // No temporary file is left behind, and a folder that does not exist
    // cannot be written into.
    size_t entries = 0;
    // Counted through the filesystem itself because the io listings hide temporary names, so a
    // leftover would not show there. Only p.bin may remain.
    for (const auto& e : fs::directory_iterator(dataPath("save")))
    {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    CLinuxFileIO io;
    EXPECT_EQ(io.open("save/none/p.bin", "wb"), kCannotOpen);
}

namespace
{
// Answers at once with a preset path; an empty path stands for a cancelled dialog.
struct FakeDialogs : FileDialogService
{
    std::string path;
    bool chooseFileToOpen(const std::string&, const std::string&, const std::string&, std::string* p) override
    {
        *p = path;
        return !path.empty();
    }
    bool chooseFileToSave(const std::string&, const std::string&, const std::string&, std::string* p) override
    {
        *p = path;
        return !path.empty();
    }
};
} // namespace

TEST_F(FileIOTest, DialogsOpenTheChosenFile)
{
    FakeDialogs dialogs;
    setFileDialogService(&dialogs);
    CLinuxFileIO io;
    // Cancelled: -21 and nothing open.
    EXPECT_EQ(io.showSaveDialog("t", ".zls", nullptr, "Pset"), kNotAvailable);
    EXPECT_EQ(io.getState(), CCPFileIO::kClosed);
    dialogs.path = (m_root / "out.zls").string();
    std::string chosen;
    // A successful save dialog leaves the chosen file open for writing, so write and close follow
    // without a separate open.
    ASSERT_EQ(io.showSaveDialog("t", ".zls", nullptr, "Pset", &chosen), kOk);
    EXPECT_EQ(chosen, dialogs.path);
    EXPECT_EQ(io.write("Z", 1, 1), kOk);
    EXPECT_EQ(io.close(), kOk);
    ASSERT_EQ(io.showOpenDialog("t", ".zls", nullptr, &chosen), kOk);
    char c = 0;
    EXPECT_EQ(io.read(&c, 1, 1), 1);
    EXPECT_EQ(c, 'Z');
    io.close();
    dialogs.path = (m_root / "missing.zls").string();
    // The dialog itself succeeds here, and the code comes from opening a file that does not exist.
    EXPECT_EQ(io.showOpenDialog("t", ".zls", nullptr, &chosen), kCannotOpen);
    // The service is held by pointer and the fake lives on this stack frame, so it has to be
    // unregistered before the test returns.
    setFileDialogService(nullptr);
}

TEST_F(FileIOTest, FactoryFolderIsCopiedOnceAndMarked)
{
    writeBytes(m_factory / "save/sounds/Factory/a.wsnd", {1});
    writeBytes(m_factory / "save/sounds/Factory/Brass/b.wsnd", {2});
    ASSERT_EQ(installFactoryFolder("sounds"), kOk);
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/Factory/a.wsnd")));
    // The marker goes into each copied folder, nested ones included, but not into the library
    // folder that holds them.
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/Factory/.factory")));
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/Factory/Brass/.factory")));
    EXPECT_FALSE(fs::exists(dataPath("save/sounds/.factory")));

    // Later runs leave the user's folder alone, also what the user deleted.
    fs::remove(dataPath("save/sounds/Factory/a.wsnd"));
    ASSERT_EQ(installFactoryFolder("sounds"), kOk);
    EXPECT_FALSE(fs::exists(dataPath("save/sounds/Factory/a.wsnd")));

    // A library without factory content gets an empty folder.
    ASSERT_EQ(installFactoryFolder("kits"), kOk);
    EXPECT_TRUE(fs::is_directory(dataPath("save/kits")));
    // A library name that climbs out of its place is refused with the same code as a path that
    // cannot be opened.
    EXPECT_EQ(installFactoryFolder("../x"), kCannotOpen);
}

TEST_F(FileIOTest, ReadFloatUnderADecimalCommaLocale)
{
    // Only this thread's locale is changed (never the process's).
    locale_t comma = nullptr;
    // Which locales exist and how they are spelled differs between systems, so the first one that
    // loads is used.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"})
    {
        comma = ::newlocale(LC_NUMERIC_MASK, name, nullptr);
        if (comma != nullptr)
            break;
    }
    if (comma == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed";
    // The previous locale is kept so that it can be set again before comma is freed; a locale in
    // use must not be freed.
    const locale_t previous = ::uselocale(comma);
    writeBytes(dataPath("f.txt"), BeBytes().raw("1.5\n").bytes);
    CLinuxFileIO io;
    float f = 0;
    ASSERT_EQ(io.open("f.txt", "rb"), kOk);
    EXPECT_EQ(io.readFloat(&f), kOk);
    // A parser that followed the locale would expect a comma, stop at the dot and return 1.
    EXPECT_EQ(f, 1.5f);
    io.close();
    ::uselocale(previous);
    ::freelocale(comma);
}
