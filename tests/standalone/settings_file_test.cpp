// The user settings: where the file lies, values of every kind through the
// file, the common file for keys the user's lacks, and bad files, which are
// kept (aside, or untouched) rather than lost.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "StandaloneTestSupport.h"
#include "standalone/SettingsFile.h"

using namespace OMVELA;
using namespace OMVELA::test;

// Each row sets the four variables and compares what locate() finds. STRELO_CONFIG_DIR is taken as
// the folder itself; the other two get a subfolder added: "/c" gives "/c/Strelo 2", and "/h" gives
// "/h/.config/Strelo 2". The fourth row's relative paths are passed over, so HOME decides there.
TEST(SettingsFile, LiesWhereTheEnvironmentSays)
{
    const struct {
        // {} is an empty optional, distinct from the empty string the fourth row gives dirs; both
        // end in the /etc/xdg default.
        std::optional<std::string> own, config, home, dirs;
        const char* folder;        // "" when none can be placed
        std::vector<std::string> common;
    } cases[] = {
        {"/o/wn", "/c", "/h", {}, "/o/wn", {"/etc/xdg/Strelo 2/Strelo 2.pref"}},
        {{}, "/c", "/h", {}, "/c/Strelo 2", {"/etc/xdg/Strelo 2/Strelo 2.pref"}},
        {{}, {}, "/h", "/a:/b", "/h/.config/Strelo 2", {"/a/Strelo 2/Strelo 2.pref", "/b/Strelo 2/Strelo 2.pref"}},
        {"relative", "also/relative", "/h", "", "/h/.config/Strelo 2", {"/etc/xdg/Strelo 2/Strelo 2.pref"}},
        {{}, {}, {}, "/x", "", {"/x/Strelo 2/Strelo 2.pref"}},
    };
    for (const auto& c : cases) {
        EnvGuard env{{"STRELO_CONFIG_DIR", c.own}, {"XDG_CONFIG_HOME", c.config}, {"HOME", c.home},
                     {"XDG_CONFIG_DIRS", c.dirs}};
        const auto where = SettingsFile::locate();
        EXPECT_EQ(where.folder.getFullPathName().toStdString(), c.folder);
        // The last row has no base for a user folder, so there is no user file to compare. Its
        // common file is still expected, and isUsable() must be false.
        if (*c.folder != '\0') {
            EXPECT_EQ(where.user.getFullPathName().toStdString(), std::string(c.folder) + "/Strelo 2.pref");
        }
        std::vector<std::string> common;
        for (const auto& f : where.common)
            common.push_back(f.getFullPathName().toStdString());
        // Comparing vectors checks the order too: "/a:/b" must list /a first.
        EXPECT_EQ(common, c.common) << c.folder;
        SettingsFile settings(where);
        EXPECT_EQ(settings.isUsable(), *c.folder != '\0');
    }
}

namespace {

// Builds the location by hand, so these tests don't depend on the environment. It creates nothing
// on disk: a test that needs a file writes it before constructing SettingsFile.
SettingsFile::Location locationIn(const TempDir& dir)
{
    SettingsFile::Location where;
    where.folder = juce::File((dir / "user").string());
    where.user = where.folder.getChildFile(SettingsFile::kFileName);
    where.common.push_back(juce::File((dir / "common" / "Strelo 2.pref").string()));
    return where;
}

} // namespace

TEST(SettingsFile, KeepsTextsNumbersAndXmlThroughTheFile)
{
    TempDir dir("strelo-settings");
    const auto where = locationIn(dir);
    {
        // This object is gone before the second one is made, so the values read below must have
        // come through the file.
        SettingsFile settings(where);
        EXPECT_EQ(settings.state(), SettingsFile::State::Absent);
        juce::XmlElement setup("DEVICESETUP");
        setup.setAttribute("deviceType", "Test");
        setup.createNewChildElement("MIDIINPUT")->setAttribute("name", "keys:out");
        EXPECT_TRUE(settings.setValue("windowX", -30));
        EXPECT_TRUE(settings.setValue("audioSetup", setup));
        // These characters have a meaning in XML, so they come back intact only if they are
        // escaped on writing.
        EXPECT_TRUE(settings.setValue("filterState", "3.AbC<>&\""));
        EXPECT_TRUE(settings.setValue("someone else's", "kept"));
    }
    SettingsFile again(where);
    EXPECT_EQ(again.state(), SettingsFile::State::Loaded);
    EXPECT_EQ(again.getIntValue("windowX", -100), -30);
    EXPECT_EQ(again.getIntValue("windowY", -100), -100);
    EXPECT_EQ(again.getValue("filterState"), "3.AbC<>&\"");
    EXPECT_EQ(again.getValue("someone else's"), "kept");
    const auto setup = again.getXmlValue("audioSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getStringAttribute("deviceType"), "Test");
    EXPECT_EQ(setup->getChildByName("MIDIINPUT")->getStringAttribute("name"), "keys:out");
    // A number that is not one reads as the default.
    EXPECT_TRUE(again.setValue("windowY", "12px"));
    EXPECT_EQ(again.getIntValue("windowY", -100), -100);
    // Too large for a 32-bit int (at most 2147483647): the default is expected, not a clamped or
    // wrapped number.
    EXPECT_TRUE(again.setValue("windowY", "99999999999"));
    EXPECT_EQ(again.getIntValue("windowY", -100), -100);
    // No temporary file stays behind.
    int files = 0;
    // Counts every entry directly in the user folder, so any leftover beside the settings file
    // makes this 2 or more.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "user"))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(SettingsFile, TakesKeysTheUserLacksFromTheCommonFileWithoutWritingThem)
{
    TempDir dir("strelo-settings");
    const auto where = locationIn(dir);
    writeFile(dir / "common" / "Strelo 2.pref",
              "<PROPERTIES><VALUE name=\"windowX\" val=\"40\"/><VALUE name=\"windowY\" val=\"50\"/></PROPERTIES>");
    writeFile(dir / "user" / "Strelo 2.pref", "<PROPERTIES><VALUE name=\"windowX\" val=\"7\"/></PROPERTIES>");
    SettingsFile settings(where);
    EXPECT_EQ(settings.getIntValue("windowX", -100), 7);
    EXPECT_EQ(settings.getIntValue("windowY", -100), 50);
    // Setting an unrelated key makes the file be written again, which is when a borrowed windowY
    // could slip in. Once copied there, it would hide later changes to the common file.
    EXPECT_TRUE(settings.setValue("filterState", "0."));
    const std::string written = readFile(dir / "user" / "Strelo 2.pref");
    EXPECT_EQ(written.find("windowY"), std::string::npos) << written;
    EXPECT_NE(written.find("windowX"), std::string::npos);
}

TEST(SettingsFile, ADamagedFileIsKeptAsideBeforeTheFirstWrite)
{
    // Four kinds of damage: no XML, a missing closing tag, well-formed XML with the wrong root,
    // and an empty file, which counts as Damaged rather than Absent.
    for (const std::string& damaged : {std::string("not xml at all"),
                                      std::string("<PROPERTIES><VALUE name=\"windowX\" val=\"1\"/>"), // truncated
                                      std::string("<OTHER/>"), std::string()}) {
        TempDir dir("strelo-settings");
        const auto where = locationIn(dir);
        writeFile(dir / "user" / "Strelo 2.pref", damaged);
        SettingsFile settings(where);
        EXPECT_EQ(settings.state(), SettingsFile::State::Damaged) << damaged;
        // The truncated text does contain a windowX entry, but nothing may be taken from a damaged
        // file.
        EXPECT_FALSE(settings.containsKey("windowX"));
        EXPECT_TRUE(settings.lastProblem().isNotEmpty());
        ASSERT_TRUE(settings.setValue("windowX", 5)) << settings.lastProblem();
        ASSERT_TRUE(settings.keptDamagedFile().existsAsFile()) << damaged;
        // The kept copy must match the damaged text exactly.
        EXPECT_EQ(readFile(settings.keptDamagedFile().getFullPathName().toStdString()), damaged);
        EXPECT_EQ(SettingsFile(where).getIntValue("windowX", -100), 5);
    }
}

TEST(SettingsFile, AFileThatCannotBeReadOrIsReadOnlyIsNeverReplaced)
{
    TempDir dir("strelo-settings");
    {
        // Something that is not a file stands where the settings should be.
        const auto where = locationIn(dir);
        // Makes the settings path itself a folder, with a child whose survival shows that nothing
        // was cleared away to make room.
        fs::create_directories(dir / "user" / "Strelo 2.pref" / "inside");
        SettingsFile settings(where);
        EXPECT_EQ(settings.state(), SettingsFile::State::Unreadable);
        EXPECT_FALSE(settings.setValue("windowX", 5));
        EXPECT_TRUE(settings.lastProblem().contains("cannot be read")) << settings.lastProblem();
        EXPECT_TRUE(fs::is_directory(dir / "user" / "Strelo 2.pref" / "inside"));
    }
    TempDir other("strelo-settings");
    const auto where = locationIn(other);
    const std::string text = "<PROPERTIES><VALUE name=\"windowX\" val=\"3\"/></PROPERTIES>";
    writeFile(other / "user" / "Strelo 2.pref", text);
    ::chmod((other / "user" / "Strelo 2.pref").c_str(), 0444);
    SettingsFile settings(where);
    EXPECT_EQ(settings.getIntValue("windowX", -100), 3);
    // On POSIX, a file's mode doesn't stop a rename from replacing it when its folder is writable,
    // so SettingsFile has to refuse by itself. False here means not saved; the new value still
    // applies in memory.
    EXPECT_FALSE(settings.setValue("windowX", 9));
    EXPECT_TRUE(settings.lastProblem().contains("read-only")) << settings.lastProblem();
    EXPECT_EQ(readFile(other / "user" / "Strelo 2.pref"), text);
    // The change is kept for this run.
    EXPECT_EQ(settings.getIntValue("windowX", -100), 9);
}

TEST(SettingsFile, AFolderThatCannotBeMadeFailsTheWriteAndSaysWhy)
{
    TempDir dir("strelo-settings");
    // A plain file in the middle of the path makes creating the folder fail, whatever the user's
    // rights.
    writeFile(dir / "blocker", "a file where the folder should be");
    SettingsFile::Location where;
    where.folder = juce::File((dir / "blocker" / "Strelo 2").string());
    where.user = where.folder.getChildFile(SettingsFile::kFileName);
    SettingsFile settings(where);
    EXPECT_FALSE(settings.setValue("windowX", 1));
    EXPECT_TRUE(settings.lastProblem().isNotEmpty());
}

TEST(SettingsFile, ABatchWritesItsChangesOnceWhenItEnds)
{
    TempDir dir("strelo-settings");
    const auto where = locationIn(dir);
    SettingsFile settings(where);
    {
        // The batch needs a name: an unnamed temporary would end on this same line, before the
        // changes. Inside it, setValue() returns true although nothing is on disk yet.
        const SettingsFile::Batch batch(&settings);
        EXPECT_TRUE(settings.setValue("windowX", 1));
        EXPECT_TRUE(settings.setValue("windowY", 2));
        EXPECT_FALSE(fs::exists(dir / "user" / "Strelo 2.pref")); // not yet
    }
    // The first object is still alive here, so the end of the batch must have done the writing,
    // not that object's destructor.
    const SettingsFile again(where);
    EXPECT_EQ(again.getIntValue("windowX", -100), 1);
    EXPECT_EQ(again.getIntValue("windowY", -100), 2);
}
