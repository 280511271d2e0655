// A context destroyed while recording leaves its session as a script file in
// the folder the host named, written in one step; nothing else is left behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pherin.h"

namespace {

namespace fs = std::filesystem;

// Owns one scratch folder for the length of a scope. When the folder can't be made, path stays
// empty, which a test can check before using it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "pherin-session-XXXXXX").string();
        // mkdtemp replaces the six X's inside the string's own buffer, so pattern holds the real
        // folder name only after success.
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, since an exception must
        // not leave a destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void setRecording(Pherin_Context* ctx, int on)
{
    _Pherin_Arguments* args = pherin_alloc_arguments("si");
    pherin_fill_arguments(args, "record", on);
    pherin_set_info(ctx, args);
    pherin_free_arguments(args);
}

// A short engine set-up as the application makes it.
void session(Pherin_Context* ctx)
{
    // These four calls are the script the first test expects line by line, so a change here needs
    // the same change in calls.
    pherin_clear(ctx);
    pherin_set_precision(ctx, "float");
    pherin_set_sample_rate(ctx, 48000.0);
    pherin_multi(ctx);
}

std::vector<std::string> lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> folderEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(SessionRecording, ADestroyedRecordingContextLeavesItsScript)
{
    struct Case {
        const char* what;
        bool recording;
        bool previousFile; // an older session is in the folder
        std::vector<std::string> expected;
    };
    // The rate given as 48000.0 is recorded without a decimal part. Switching the recording on and
    // naming the folder leave no lines of their own.
    const std::vector<std::string> calls = {"clear()", "set_precision('float')", "set_sample_rate(48000)",
                                            "multi()"};
    const Case cases[] = {
        {"recording", true, false, calls},
        {"recording over an older session", true, true, calls},
        {"not recording", false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const fs::path file = folder.path / "rec.phrn";
        // Five old lines against the four of a session: a script appended to this file, or written
        // over its start, would leave old lines behind and fail the comparison.
        if (c.previousFile)
            std::ofstream(file) << "old_call()\nold_call()\nold_call()\nold_call()\nold_call()\n";

        Pherin_Context* ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        setRecording(ctx, c.recording ? 1 : 0);
        EXPECT_EQ(pherin_set_script_directory(ctx, folder.path.c_str()), 0);
        session(ctx);
        // The script is written here, so the folder can be examined only after this call.
        pherin_destroy_context(ctx);

        if (c.expected.empty() && !c.previousFile) {
            EXPECT_TRUE(folderEntries(folder.path).empty());
            continue;
        }
        EXPECT_EQ(lines(file), c.expected);
        EXPECT_EQ(folderEntries(folder.path), std::vector<std::string>{"rec.phrn"}); // no temporary left
    }
}

TEST(SessionRecording, AFolderThatCannotBeWrittenLosesOnlyTheSession)
{
    TempFolder folder;
    const fs::path missing = folder.path / "no" / "such" / "folder";
    Pherin_Context* ctx = pherin_make_context();
    ASSERT_NE(ctx, nullptr);
    setRecording(ctx, 1);
    // The folder is accepted although it does not exist; the failure comes only when the context
    // is destroyed.
    EXPECT_EQ(pherin_set_script_directory(ctx, missing.c_str()), 0);
    session(ctx);
    pherin_destroy_context(ctx); // reports on standard error, carries on
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(pherin_set_script_directory(nullptr, folder.path.c_str()), -1);
}

} // namespace
