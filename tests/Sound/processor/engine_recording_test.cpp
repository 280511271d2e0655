// With STRELO_DEBUG=1 the engine records its calls, and when the processor
// goes the session is in the data folder (never the host's working directory).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestEnvironment.h"
#include "pherin.h"
#include "utils/FileIO.h"

namespace OMVELA {
namespace {

namespace fs = std::filesystem;

// Holds the variable at a value for the object's lifetime, replacing any value already set. The
// destructor removes it and does not put an earlier value back.
class DebugVariable {
public:
    explicit DebugVariable(const char* value) { ::setenv("STRELO_DEBUG", value, 1); }
    ~DebugVariable() { ::unsetenv("STRELO_DEBUG"); }
};

// A file that cannot be opened gives an empty string, so a missing session shows up as failed
// expectations on the text.
std::string read(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EngineRecording, TheSessionIsWrittenIntoTheDataFolderWhenTheProcessorGoes)
{
    Testing::FreshDataFolder folder;
    ASSERT_TRUE(folder.ok());
    fs::path data;
    ASSERT_EQ(getDataFolder(&data), 0);
    const fs::path workingDir = fs::current_path();
    // Taken before the run, so a file already lying there does not fail the test; only a change
    // does.
    const bool strayBefore = fs::exists(workingDir / "rec.phrn");
    {
        // Declared before the processor and so destroyed after it: the variable is still set while
        // the processor goes at the closing brace.
        DebugVariable debug("1");
        auto p = Testing::makeProcessor(44100.0, 256);
        p->setParameter(ParamId::kSlotTypeFirst, 1.0f); // a saxophone: an engine patch
        Testing::renderBlocks(*p, 256, 4);
    }
    const std::string script = read(data / "rec.phrn");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(script.rfind("clear()\n", 0), 0u) << script;
    EXPECT_NE(script.find("\nset_precision('"), std::string::npos) << script;
    EXPECT_NE(script.find("\nset_sample_rate(44100)\n"), std::string::npos);
    EXPECT_NE(script.find(" = make_object('"), std::string::npos);
    EXPECT_EQ(fs::exists(workingDir / "rec.phrn"), strayBefore);

    // The session replays on a fresh context to its end.
    Pherin_Context* replay = pherin_make_context();
    ASSERT_NE(replay, nullptr);
    pherin_set_current_context(replay);
    EXPECT_EQ(pherin_load_script(replay, (data / "rec.phrn").c_str()), 0);
    EXPECT_GT(pherin_script_get_num_variables(replay), 0);
    pherin_destroy_context(replay);
}

TEST(EngineRecording, NothingIsWrittenWithoutTheVariable)
{
    Testing::FreshDataFolder folder;
    fs::path data;
    ASSERT_EQ(getDataFolder(&data), 0);
    // "0" would catch a check for mere presence, "11" one that compares only the first character.
    for (const char* value : {"0", "", "11"}) {
        DebugVariable debug(value);
        {
            // The inner scope ends the processor before the check, since the session is expected
            // only once it has gone.
            auto p = Testing::makeProcessor(44100.0, 256);
            p->setParameter(ParamId::kSlotTypeFirst, 1.0f);
        }
        EXPECT_FALSE(fs::exists(data / "rec.phrn")) << value;
    }
}

} // namespace
} // namespace OMVELA
