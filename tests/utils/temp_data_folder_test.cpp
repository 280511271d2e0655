// The tests' private data folder when the folder it is made in has gone
// (a temporary folder removed under a running suite): it is made again, or,
// where that cannot be, the helper says why and changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TempDataFolder.h"

namespace {

namespace fs = std::filesystem;
using OMVELA::test::TempDataFolder;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied into a string because the pointer getenv returns may not survive
        // the setenv below.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A variable that was unset is removed again, not set to an empty string, since getenv
        // tells the two apart.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string dataDirNow()
{
    const char* v = std::getenv("STRELO_DATA_DIR");
    // Unset and empty both read as "", so comparisons through this helper cannot tell them apart.
    return v ? v : "";
}

TEST(TempDataFolderHelper, AParentFolderThatWasRemovedIsMadeAgain)
{
    const TempDataFolder scratch("strelo-tempdata-parent");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    // Neither path is created here: for `gone` two levels are missing, for `tmpGone` one.
    const fs::path gone = scratch.root() / "removed" / "output";
    const fs::path tmpGone = scratch.root() / "tmpdir-removed";
    for (const bool throughTmpdir : {false, true}) {
        SCOPED_TRACE(throughTmpdir ? "TMPDIR names a removed folder" : "the base folder was removed");
        // Declared before `folder`, so it is destroyed after it: TMPDIR still names the missing
        // path while the folder is torn down.
        std::optional<ScopedEnv> tmpdir;
        if (throughTmpdir)
            tmpdir.emplace("TMPDIR", tmpGone.string());
        const TempDataFolder folder("strelo-tempdata", TempDataFolder::Factory::Empty,
                                    throughTmpdir ? fs::path() : gone);
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(folder.root().parent_path(), throughTmpdir ? tmpGone : gone);
        EXPECT_TRUE(fs::is_directory(folder.data()));
        EXPECT_EQ(dataDirNow(), folder.data().string());
    }
}

TEST(TempDataFolderHelper, AFolderThatCannotBeMadeIsReportedAndChangesNothing)
{
    const TempDataFolder scratch("strelo-tempdata-file");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    const fs::path file = scratch.root() / "a-file";
    // The temporary stream closes at the end of this statement, so the file exists before it is
    // used as a parent.
    std::ofstream(file) << "not a folder";
    // Read after `scratch` is built, so whatever that construction did to the variable is already
    // part of the baseline.
    const std::string before = dataDirNow();
    const TempDataFolder folder("strelo-tempdata", TempDataFolder::Factory::Empty, file / "inside");
    EXPECT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find((file / "inside").string()), std::string::npos) << folder.error();
    EXPECT_NE(folder.error().find("Not a directory"), std::string::npos) << folder.error();
    EXPECT_EQ(dataDirNow(), before) << "the data folder is left as it was";
}

} // namespace
