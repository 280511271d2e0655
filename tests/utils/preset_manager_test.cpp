/*
 * Checks a preset library that keeps one file per preset in a folder of its kind: scanning,
 * filtering, creating, changing and deleting presets, storing preferences, and moving presets in
 * and out of bank files. Most tests first put hand-built images on disk and then construct a
 * PresetManager, because construction is when the folder is scanned. Results are checked through
 * the library's calls and again in the files themselves, often with a second instance that can
 * know only what was saved. The last tests cover links, stale temporary files and full disks,
 * where a failed save must leave earlier files as they were.
 */
#include "utils/PresetManager.h"

#include "TempDataDir.h"
#include "tests/support/FullDisk.h"

#include <unistd.h>

namespace fs = std::filesystem;
using namespace OMVELA;
using namespace OMVELA::PresetLibraryResult;

namespace
{
// Builds a version 1 preset image: the kind word, the version, one "prop" chunk per property, the
// "schk" data chunk and "END ". An empty id leaves the presetuid property out altogether, which is
// how tests get a file without an id. The default data is one byte long.
std::vector<unsigned char> soundFile(const std::string& id, const std::string& instrument, const std::string& name,
                                     const std::string& data = "d", const char* kind = "wsnd")
{
    BeBytes b;
    b.word(kind).word("VER ").u32(1);
    auto prop = [&b](const std::string& key, const std::string& value) {
        // The chunk size counts eight bytes more than the characters of key and value, so "name"
        // with "Solo" gives 4 + 4 + 8 = 16.
        b.word("CHK ").word("prop").u32(static_cast<uint32_t>(key.size() + value.size() + 8)).text(key).text(value);
    };
    prop("instrument", instrument);
    prop("name", name);
    if (!id.empty())
        prop("presetuid", id);
    b.word("CHK ").word("schk").u32(static_cast<uint32_t>(data.size())).raw(data);
    b.word("END ");
    return b.bytes;
}

// Keeps events in order of arrival so that tests can compare whole sequences. In the calls below,
// 1 follows a new preset, 2 a delete, 3 a changed attribute and 4 newly written data.
struct Recorder : PresetManagerListener
{
    std::vector<std::pair<int, std::string>> events;
    void presetChanged(IPresetManager*, int event, const std::string& id) override { events.emplace_back(event, id); }
};
} // namespace

class PresetManagerTest : public TempDataDir
{
protected:
    // Writes straight to disk, past any PresetManager, so a library that is already open has not
    // seen the change. The relative path may contain sub folders.
    void sound(const std::string& relative, const std::vector<unsigned char>& bytes)
    {
        writeBytes(dataPath("save/sounds/" + relative), bytes);
    }
};

TEST_F(PresetManagerTest, KindsAndAttributes)
{
    struct Row
    {
        PresetLibraryKind kind;
        const char* folder;
        const char* code;
        const char* extension;
        const char* word;
        size_t attributes;
    };
    // The words of a kind need not agree with each other: riffs have the code "wrif" but the
    // extension ".wriff". Codes shorter than four letters are filled up with a space, which stands
    // in front in " cfg" and behind in "LMC ".
    const Row rows[] = {
        {PresetLibraryKind::kSounds, "sounds", "wsnd", ".wsnd", "sound", 2},
        {PresetLibraryKind::kKits, "kits", "wkit", ".wkit", "kit", 9},
        {PresetLibraryKind::kRiffs, "riffs", "wrif", ".wriff", "riff", 7},
        {PresetLibraryKind::kLiveMidiConfigs, "LiveMidiConfig", "LMC ", ".lmc", "live", 5},
        {PresetLibraryKind::kHarmonizations, "Harmonization", "HRM ", ".hrm", "harm", 2},
        {PresetLibraryKind::kRiffMidiConfigs, "RiffMidiConfig", "RMC ", ".rmc", "midi", 1},
        {PresetLibraryKind::kConfigTables, "config", " cfg", ".cfg", "map", 1},
    };
    for (const auto& row : rows)
    {
        const PresetKindInfo info = PresetKindInfo::forKind(row.kind);
        EXPECT_EQ(info.getFolder(), row.folder);
        // The first character goes into the highest byte, so "wsnd" becomes 0x77736E64. Going
        // through unsigned char keeps a character above 127 from being sign-extended over the
        // other bytes.
        EXPECT_EQ(info.getKindCode(), (static_cast<uint32_t>(static_cast<unsigned char>(row.code[0])) << 24) |
                                          (static_cast<uint32_t>(static_cast<unsigned char>(row.code[1])) << 16) |
                                          (static_cast<uint32_t>(static_cast<unsigned char>(row.code[2])) << 8) |
                                          static_cast<unsigned char>(row.code[3]));
        EXPECT_EQ(info.getExtension(), row.extension);
        EXPECT_EQ(info.getFileWord(), row.word);
        const PresetAttributeList list = PresetAttributeList::forKind(row.kind);
        EXPECT_EQ(list.getKey(), "presetuid");
        EXPECT_EQ(list.getAttributes().size(), row.attributes) << row.folder;
    }
    const char* names[] = {"a", "b"};
    PresetAttributeList fromArray("presetuid", 2, names);
    EXPECT_EQ(fromArray.getAttributes(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PresetManagerTest, ScanTakesPresetsWithIdsAndMarksFactoryFolders)
{
    sound("top.wsnd", soundFile("1", "Trumpet", "Solo"));
    sound("x.wsnd.bak", soundFile("2", "Saxo", "Backup"));       // name contains ".wsnd"
    sound("noid.wsnd", soundFile("", "Trumpet", "NoId"));        // no id: dropped
    sound("kit.wsnd", soundFile("3", "Trumpet", "K", "d", "wkit")); // another kind: dropped
    sound("broken.wsnd", {'w', 's', 'n', 'd', 'V'});            // unreadable: dropped
    sound("other.txt", soundFile("4", "Trumpet", "Txt"));       // wrong extension
    // The marker is an empty file, so its presence alone counts. It covers its own folder and not
    // the ones below: preset 5 beside it is a factory preset, while preset 6 in Factory/Mine
    // belongs to the user.
    sound("Factory/.factory", {});
    sound("Factory/f.wsnd", soundFile("5", "Trombone", "Factory One"));
    sound("Factory/Mine/m.wsnd", soundFile("6", "Trombone", "Mine"));
    PresetManager library(PresetLibraryKind::kSounds);
    EXPECT_EQ(library.getPresetIds(), (std::set<std::string>{"1", "2", "5", "6"}));
    EXPECT_TRUE(library.isUserPreset("1"));
    EXPECT_FALSE(library.isUserPreset("5"));
    EXPECT_TRUE(library.isUserPreset("6"));
    EXPECT_FALSE(library.isUserPreset("unknown id"));
    // Only properties stay in memory after the scan; data is read on demand.
    EXPECT_EQ(library.getPresetDataSize("1"), 1);
    // An unknown id gives -1, which keeps it apart from a preset without data, whose size is 0.
    EXPECT_EQ(library.getPresetDataSize("nope"), -1);
}

TEST_F(PresetManagerTest, SameIdTwiceKeepsTheLaterFileInListingOrder)
{
    sound("a.wsnd", soundFile("1", "Trumpet", "First"));
    sound("b.wsnd", soundFile("1", "Trumpet", "Second"));
    PresetManager library(PresetLibraryKind::kSounds);
    std::string name;
    EXPECT_EQ(library.getAttribute("1", "name", &name), kOk);
    EXPECT_EQ(name, "Second");
}

TEST_F(PresetManagerTest, FiltersIntersectAndClear)
{
    sound("1.wsnd", soundFile("1", "Trumpet", "Solo"));
    sound("2.wsnd", soundFile("2", "Trumpet", "Lead"));
    sound("3.wsnd", soundFile("3", "Saxo", "Solo"));
    PresetManager library(PresetLibraryKind::kSounds);
    EXPECT_EQ(library.getPresetCount(), 3);
    EXPECT_EQ(library.getAttributeValues("instrument"), (std::set<std::string>{"Saxo", "Trumpet"}));
    // addFilter returns how many presets remain. "Trumpet" leaves 1 and 2, and "Solo" then leaves
    // only 1, although preset 3 is also called "Solo". Attribute values are collected from the
    // remaining presets too, which is why "name" gives two values between the filters.
    EXPECT_EQ(library.addFilter("instrument", "Trumpet"), 2);
    EXPECT_EQ(library.getAttributeValues("name"), (std::set<std::string>{"Lead", "Solo"}));
    EXPECT_EQ(library.addFilter("name", "Solo"), 1);
    EXPECT_EQ(library.getPresetIds(), (std::set<std::string>{"1"}));
    EXPECT_EQ(library.addFilter("name", ""), 1); // empty value: every preset
    EXPECT_EQ(library.clearFilter(), -1);
    EXPECT_EQ(library.getPresetCount(), 3);
    EXPECT_EQ(library.addFilter("name", ""), 3);
    library.clearFilter();
    // A filter that matches nothing is still an active filter: the count stays 0 and does not fall
    // back to all three presets.
    EXPECT_EQ(library.addFilter("instrument", "Flute"), 0);
    EXPECT_EQ(library.getPresetCount(), 0);
    // An attribute a preset lacks reads as the empty text.
    library.clearFilter();
    // All three presets lack "style", and their empty texts merge into one entry of the set.
    EXPECT_EQ(library.getAttributeValues("style"), (std::set<std::string>{""}));
}

TEST_F(PresetManagerTest, NewPresetNamesFilesAndSetsUnknownAttributes)
{
    sound("untitled1.wsnd", soundFile("1", "Trumpet", "Solo"));
    PresetManager library(PresetLibraryKind::kSounds);
    Recorder recorder;
    library.addListener(&recorder);
    library.addFilter("instrument", "Trumpet");
    // untitled1.wsnd is taken, so the new file gets number 2, and the id starts with the same
    // number and an underscore.
    const std::string id = library.newPreset("untitled");
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/untitled2.wsnd")));
    const std::string second = library.newPreset("untitled");
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/untitled3.wsnd")));
    EXPECT_NE(id, second);
    EXPECT_EQ(id.rfind("2_", 0), 0u);
    std::string value;
    EXPECT_EQ(library.getAttribute(id, "instrument", &value), kOk);
    // A new preset starts with "unknown" in the attributes its kind can be browsed by, here
    // instrument and name. "style" is not one of them, so reading it below gives kNoAttribute
    // until somebody sets it.
    EXPECT_EQ(value, "unknown");
    EXPECT_EQ(library.getAttribute(id, "name", &value), kOk);
    EXPECT_EQ(value, "unknown");
    EXPECT_EQ(library.getAttribute(id, "presetuid", &value), kOk);
    EXPECT_EQ(value, id);
    EXPECT_EQ(library.getAttribute(id, "style", &value), kNoAttribute);
    EXPECT_EQ(library.getAttribute("nope", "name", &value), kUnknownId);
    EXPECT_TRUE(library.isUserPreset(id));
    EXPECT_EQ(library.getPresetDataSize(id), 0);
    // Created while a filter is active: visible only once it is cleared.
    EXPECT_EQ(library.getPresetIds().count(id), 0u);
    library.clearFilter();
    EXPECT_EQ(library.getPresetIds().count(id), 1u);
    // Listeners hear of both new presets even though the active filter hid them from the list.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], std::make_pair(1, id));

    // A base name with separators stays inside the library folder.
    library.newPreset("../evil/");
    // Each separator turns into an underscore, so "../evil/" becomes ".._evil_". The number runs
    // on across base names: this is the library's fourth preset, hence 4, although no other file
    // has this base name.
    EXPECT_TRUE(fs::exists(dataPath("save/sounds/.._evil_4.wsnd")));
}

TEST_F(PresetManagerTest, AttributesAndDataReachTheFile)
{
    std::string id;
    {
        PresetManager library(PresetLibraryKind::kSounds);
        Recorder recorder;
        library.addListener(&recorder);
        id = library.newPreset("p");
        EXPECT_EQ(library.setAttribute(id, "name", "Bright"), kOk);
        EXPECT_EQ(library.setAttribute(id, "style", "Jazz"), kOk); // not browsable: indexed all the same
        EXPECT_EQ(library.setAttribute("nope", "name", "x"), kUnknownId);
        EXPECT_EQ(library.addFilter("style", "Jazz"), 1);
        library.clearFilter();
        EXPECT_EQ(library.writePresetData(id, "chunk", 5), kOk);
        EXPECT_EQ(library.writePresetData("nope", "chunk", 5), kUnknownId);
        std::vector<char> data;
        EXPECT_EQ(library.readPresetData(id, &data), kOk);
        EXPECT_EQ(std::string(data.begin(), data.end()), "chunk");
        char small[4];
        int32_t size = 0;
        // A buffer that is too small is an error, yet the size is still filled in, so the caller
        // can allocate 5 bytes and ask again.
        EXPECT_LT(library.readPresetData(id, small, 4, &size), 0);
        EXPECT_EQ(size, 5);
        EXPECT_EQ(library.readPresetData("nope", &data), kUnknownId);
        // One creation, two attribute changes and one data write. The calls with an unknown id and
        // the reads add no event.
        const std::vector<std::pair<int, std::string>> expected = {{1, id}, {3, id}, {3, id}, {4, id}};
        EXPECT_EQ(recorder.events, expected);
        // The recorder was declared after the library and is therefore destroyed before it, so it
        // has to be taken off the list while it still exists.
        library.removeListener(&recorder);
    }
    // The first library is gone by now, so the name, the filter result and the data can come only
    // from the file.
    PresetManager again(PresetLibraryKind::kSounds);
    std::string value;
    EXPECT_EQ(again.getAttribute(id, "name", &value), kOk);
    EXPECT_EQ(value, "Bright");
    EXPECT_EQ(again.addFilter("name", "Bright"), 1);
    std::vector<char> data;
    EXPECT_EQ(again.readPresetData(id, &data), kOk);
    EXPECT_EQ(std::string(data.begin(), data.end()), "chunk");
}

TEST_F(PresetManagerTest, WriteToADamagedFileIsRefusedAndTheFileKept)
{
    sound("p.wsnd", soundFile("1", "Trumpet", "Solo", "data"));
    PresetManager library(PresetLibraryKind::kSounds);
    // The file is damaged after the scan (for example by another program).
    const std::vector<unsigned char> damaged =
        BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").word("schk").u32(999).raw("x").bytes;
    sound("p.wsnd", damaged);
    // The error comes from reading the present file, which happens before it is replaced. Only the
    // data is passed in, so the preset's other contents have to come from that file, and a failed
    // read must end the write.
    EXPECT_EQ(library.writePresetData("1", "new", 3), PresetResult::kReadFailed);
    EXPECT_EQ(readBytes(dataPath("save/sounds/p.wsnd")), damaged);
}

TEST_F(PresetManagerTest, DeleteRemovesFileAndAlwaysAnnounces)
{
    sound("p.wsnd", soundFile("1", "Trumpet", "Solo"));
    PresetManager library(PresetLibraryKind::kSounds);
    Recorder recorder;
    library.addListener(&recorder);
    library.addFilter("instrument", "Trumpet");
    EXPECT_EQ(library.deletePreset("1"), kOk);
    EXPECT_FALSE(fs::exists(dataPath("save/sounds/p.wsnd")));
    // The deleted preset has to leave the filtered view, the full list and the attribute values.
    // The checks before and after clearing the filter cover these one after the other.
    EXPECT_EQ(library.getPresetCount(), 0);
    library.clearFilter();
    EXPECT_EQ(library.getPresetCount(), 0);
    EXPECT_EQ(library.getAttributeValues("instrument"), std::set<std::string>{});
    // Deleting an id the library does not hold counts as success and is announced with event 2
    // like any other delete.
    EXPECT_EQ(library.deletePreset("never there"), kOk);
    const std::vector<std::pair<int, std::string>> expected = {{2, "1"}, {2, "never there"}};
    EXPECT_EQ(recorder.events, expected);
}

TEST_F(PresetManagerTest, PreferencesPersistPerLibrary)
{
    {
        PresetManager library(PresetLibraryKind::kSounds);
        EXPECT_EQ(library.getPreferencesReadResult(), kNoPreferencesFile);
        std::string v;
        EXPECT_EQ(library.getPreference("last", &v), kNoAttribute);
        library.setPreference("last", "1_2_3");
        // An empty value is a stored preference of its own and must appear in the file as a pair
        // with an empty second text.
        library.setPreference("zoom", "");
    }
    // The file is nothing but key and value texts in turn, without a header or a count, so a
    // reader goes on until the bytes run out.
    const std::vector<unsigned char> expected =
        BeBytes().text("last").text("1_2_3").text("zoom").text("").bytes;
    EXPECT_EQ(readBytes(dataPath("save/sounds/.preferences")), expected);
    {
        PresetManager library(PresetLibraryKind::kSounds);
        std::string v;
        EXPECT_EQ(library.getPreference("last", &v), kOk);
        EXPECT_EQ(v, "1_2_3");
    }
    // A damaged tail is ignored: the pairs before it are kept.
    BeBytes damaged;
    // The number announces a text of 4000 bytes with nothing behind it. Reading stops there, after
    // the pair "a" and "b" is complete.
    damaged.text("a").text("b").u32(4000);
    writeBytes(dataPath("save/kits/.preferences"), damaged.bytes);
    PresetManager kits(PresetLibraryKind::kKits);
    std::string v;
    EXPECT_EQ(kits.getPreference("a", &v), kOk);
    EXPECT_EQ(v, "b");
}

TEST_F(PresetManagerTest, BanksRoundTripIntoNewSubFolders)
{
    writeBytes(dataPath("save/riffs/a.wriff"), soundFile("r1", "Trumpet", "One", "riffdata", "wrif"));
    writeBytes(dataPath("save/riffs/b.wriff"), soundFile("r2", "Saxo", "Two", "more", "wrif"));
    const std::string bank = (m_root / "My Bank.bkriff").string();
    {
        PresetManager riffs(PresetLibraryKind::kRiffs);
        // An unknown id is passed over without making the export fail, and the order of the ids
        // given here does not decide the order in the bank.
        EXPECT_EQ(riffs.exportBankToFile({"r2", "r1", "unknown"}, bank), kOk);
    }
    const std::vector<unsigned char> bytes = readBytes(bank);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "BKRFBKPR");
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "BKEN");
    // The first preset image is exactly the file of "r1" (ids in order).
    const std::vector<unsigned char> first = readBytes(dataPath("save/riffs/a.wriff"));
    // The image starts at byte 8, after "BKRF", which opens the bank, and "BKPR", which stands
    // before each preset.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin() + 8));

    fs::remove(dataPath("save/riffs/a.wriff"));
    fs::remove(dataPath("save/riffs/b.wriff"));
    // With the files removed, a fresh library starts empty, so whatever it lists later must have
    // come from the bank.
    PresetManager riffs(PresetLibraryKind::kRiffs);
    Recorder recorder;
    riffs.addListener(&recorder);
    EXPECT_EQ(riffs.getPresetCount(), 0);
    EXPECT_EQ(riffs.importBankFromFile(bank), kOk);
    // The sub folder takes the bank file's name without its extension, and the files in it are
    // numbered from 1 after the kind's file word, "riff".
    EXPECT_TRUE(fs::exists(dataPath("save/riffs/My Bank/riff1.wriff")));
    EXPECT_TRUE(fs::exists(dataPath("save/riffs/My Bank/riff2.wriff")));
    EXPECT_EQ(riffs.getPresetIds(), (std::set<std::string>{"r1", "r2"}));
    EXPECT_TRUE(riffs.isUserPreset("r1"));
    std::vector<char> data;
    EXPECT_EQ(riffs.readPresetData("r1", &data), kOk);
    EXPECT_EQ(std::string(data.begin(), data.end()), "riffdata");
    EXPECT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(riffs.importBankFromFile(bank), kOk);
    // Importing the same bank again never reuses a folder: the next free number is added to the
    // name, so the files of earlier imports are not overwritten.
    EXPECT_TRUE(fs::exists(dataPath("save/riffs/My Bank 2/riff1.wriff")));
    EXPECT_EQ(riffs.importBankFromFile(bank), kOk);
    EXPECT_TRUE(fs::is_directory(dataPath("save/riffs/My Bank 3")));
}

TEST_F(PresetManagerTest, BadBanksCreateNothingOrStopSafely)
{
    PresetManager riffs(PresetLibraryKind::kRiffs);
    const fs::path bad = m_root / "bad.bkriff";
    writeBytes(bad, BeBytes().word("XXXX").word("BKPR").bytes);
    EXPECT_EQ(riffs.importBankFromFile(bad.string()), kNotABank);
    EXPECT_FALSE(fs::exists(dataPath("save/riffs/bad")));
    writeBytes(bad, {'B', 'K'});
    // Two bytes do not even fill the opening word, so the result is end of file and not kNotABank,
    // which needs a complete but different word.
    EXPECT_EQ(riffs.importBankFromFile(bad.string()), FileIOResult::kEndOfFile);
    EXPECT_EQ(riffs.importBankFromFile((m_root / "missing.bkriff").string()), FileIOResult::kCannotOpen);

    // A preset image claiming more bytes than the bank holds: the import
    // stops with the preset's error, keeping what came before.
    const std::vector<unsigned char> good = soundFile("ok", "Trumpet", "A", "x", "wrif");
    BeBytes bank;
    bank.word("BKRF").word("BKPR").raw(std::string(good.begin(), good.end()));
    bank.word("JUNK"); // skipped
    // The chunk claims 5000 bytes and has three. The first preset was already saved at this point
    // and stays, while the second one must not leave a riff2.wriff behind.
    bank.word("BKPR").word("wrif").word("VER ").u32(1).word("CHK ").word("schk").u32(5000).raw("abc");
    writeBytes(bad, bank.bytes);
    EXPECT_EQ(riffs.importBankFromFile(bad.string()), PresetResult::kReadFailed);
    EXPECT_EQ(riffs.getPresetIds(), (std::set<std::string>{"ok"}));
    EXPECT_FALSE(fs::exists(dataPath("save/riffs/bad/riff2.wriff")));
}

// A bank import that saves fewer presets than the bank holds says so: its
// result is the error, with the presets found and those saved counted; the
// ones saved stay in the library.
TEST_F(PresetManagerTest, ABankImportThatSavesFewerPresetsSaysSo)
{
    {
        PresetManager riffs(PresetLibraryKind::kRiffs);
        BeBytes bank;
        const std::vector<unsigned char> keyed = soundFile("k1", "Trumpet", "Keyed", "x", "wrif");
        const std::vector<unsigned char> keyless = soundFile("", "Trumpet", "No key", "x", "wrif");
        bank.word("BKRF").word("BKPR").raw(std::string(keyed.begin(), keyed.end()));
        bank.word("BKPR").raw(std::string(keyless.begin(), keyless.end())).word("BKEN");
        const fs::path file = m_root / "keyless.bkriff";
        writeBytes(file, bank.bytes);
        // The second image reads well but has no presetuid, so it is counted as found and not as
        // saved, and its error becomes the result of the whole import.
        EXPECT_EQ(riffs.importBankFromFile(file.string()), PresetResult::kNoProperty);
        EXPECT_EQ(riffs.lastBankImport().found, 2);
        EXPECT_EQ(riffs.lastBankImport().saved, 1);
        EXPECT_EQ(riffs.getPresetIds(), (std::set<std::string>{"k1"}));
    }

    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    const OMVELA::test::TempDataFolder folder("strelo-full-bank", OMVELA::test::TempDataFolder::Factory::Empty,
                                              disk.dir());
    ASSERT_TRUE(folder.ok());
    const fs::path riffs = folder.data() / "save" / "riffs";
    // Two riffs below the file-size limit that stands in for a full disk
    // where no disk can be mounted, one above it.
    writeBytes(riffs / "a.wriff", soundFile("r1", "Trumpet", "One", "small", "wrif"));
    writeBytes(riffs / "b.wriff", soundFile("r2", "Trumpet", "Two", std::string(4000, 'r'), "wrif"));
    writeBytes(riffs / "c.wriff", soundFile("r3", "Trumpet", "Three", "small", "wrif"));
    // Constructed only after the temporary folder and its riffs are in place, so that the scan
    // finds all three. The bank is also exported before the disk is filled, because the export
    // itself needs room.
    PresetManager library(PresetLibraryKind::kRiffs);
    const fs::path bank = folder.root() / "three.bkriff";
    ASSERT_EQ(library.exportBankToFile({"r1", "r2", "r3"}, bank.string()), kOk);
    disk.fill(true);
    const int32_t result = library.importBankFromFile(bank.string());
    disk.fill(false);
    EXPECT_NE(result, kOk);
    EXPECT_EQ(library.lastBankImport().found, 3);
    // On a real full disk nothing can be saved. Under the file-size limit only r2 with its 4000
    // bytes fails, and r1 and r3 make 2. That r3 is saved shows that a failed save, unlike an
    // unreadable image, does not end the import.
    EXPECT_EQ(library.lastBankImport().saved, disk.isTmpfs() ? 0 : 2);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(riffs / "three"))
        files += entry.is_regular_file() && entry.path().extension() == ".wriff";
    EXPECT_EQ(files, library.lastBankImport().saved) << "every preset counted as saved is on the disk";
}

TEST_F(PresetManagerTest, BankDialogsGoThroughTheService)
{
    PresetManager riffs(PresetLibraryKind::kRiffs);
    // No dialog service has been set yet, so there is nobody to ask for a path and both calls give
    // up at once.
    EXPECT_EQ(riffs.exportBank({}), FileIOResult::kNotAvailable);
    EXPECT_EQ(riffs.importBank(), FileIOResult::kNotAvailable);
    struct Dialogs : FileDialogService
    {
        std::string path;
        std::string lastFilter;
        bool chooseFileToOpen(const std::string&, const std::string&, const std::string& f, std::string* p) override
        {
            lastFilter = f;
            *p = path;
            return true;
        }
        bool chooseFileToSave(const std::string&, const std::string&, const std::string& f, std::string* p) override
        {
            lastFilter = f;
            *p = path;
            return true;
        }
    } dialogs;
    dialogs.path = (m_root / "Empty.bkriff").string();
    setFileDialogService(&dialogs);
    EXPECT_EQ(riffs.exportBank({}), kOk);
    // The filter holds a description and a pattern separated by a bar and ends with two bars.
    EXPECT_EQ(dialogs.lastFilter, "Riff Bank File (*.bkriff)|*.bkriff||");
    // A bank without presets is just its opening and closing words. Importing it succeeds and
    // still creates the folder named after it.
    EXPECT_EQ(readBytes(dialogs.path), BeBytes().word("BKRF").word("BKEN").bytes);
    EXPECT_EQ(riffs.importBank(), kOk);
    EXPECT_TRUE(fs::is_directory(dataPath("save/riffs/Empty")));
    // The service is kept as a pointer to a local object, so it must be reset before that object
    // goes out of scope, or later tests would call into a dead one.
    setFileDialogService(nullptr);
}

TEST_F(PresetManagerTest, FirstUseInstallsFactoryPresets)
{
    // The factory files must be there before the library is constructed, because opening the
    // library is what brings them into the data folder. A preset made afterwards belongs to the
    // user, although the library came with factory ones.
    writeBytes(m_factory / "save/kits/Factory/k.wkit", soundFile("k1", "Trumpet", "Factory Kit", "d", "wkit"));
    PresetManager kits(PresetLibraryKind::kKits);
    EXPECT_EQ(kits.getPresetIds(), (std::set<std::string>{"k1"}));
    EXPECT_FALSE(kits.isUserPreset("k1"));
    const std::string mine = kits.newPreset("kit");
    EXPECT_TRUE(kits.isUserPreset(mine));
}

TEST_F(PresetManagerTest, WithoutADataFolderTheLibraryIsEmptyAndWritesFail)
{
    ::unsetenv("STRELO_DATA_DIR");
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv need not stay valid once the variable
    // is removed below. The values are put back at the end so that later tests find their
    // environment again.
    const std::string savedHome = home != nullptr ? home : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = xdg != nullptr ? xdg : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    {
        PresetManager library(PresetLibraryKind::kSounds);
        EXPECT_EQ(library.getPresetCount(), 0);
        // With no data folder at all the preset still gets an id and exists in memory. Writing its
        // data then fails, while a bank export works because it is given a full path of its own.
        const std::string id = library.newPreset("untitled");
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(library.writePresetData(id, "x", 1), PresetResult::kCannotOpen);
        EXPECT_EQ(library.exportBankToFile({id}, (m_root / "b.bkriff").string()), kOk);
    }
    if (!savedHome.empty())
        ::setenv("HOME", savedHome.c_str(), 1);
    if (!savedXdg.empty())
        ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

TEST_F(PresetManagerTest, ListingALibraryWritesNothing)
{
    // Files the reader does not understand stay byte for byte as they were,
    // and so do the good ones, a version-0 file among them.
    BeBytes v0;
    // Version 0 has no "VER " word and no "CHK " before its chunks. The size of its "prop" chunk
    // is 0 although two texts follow, so a reader cannot rely on that number.
    v0.word("wsnd").word("prop").u32(0).text("presetuid").text("old_1").word("schk").u32(1).raw("x").word("END ");
    // Three of these cannot be loaded: one has version 2, one claims 104857601 data bytes and
    // holds three, and one ends right after "CHK ". The other three must be listed, including the
    // one in a sub folder.
    const std::vector<std::pair<std::string, std::vector<unsigned char>>> files = {
        {"good.wsnd", soundFile("good_1", "trumpet", "Good")},
        {"v0.wsnd", v0.bytes},
        {"version2.wsnd", BeBytes().word("wsnd").word("VER ").u32(2).word("CHK ").word("schk").u32(1).raw("x").word("END ").bytes},
        {"huge-v0.wsnd", BeBytes().word("wsnd").word("schk").u32(104857601).raw("abc").bytes},
        {"cut.wsnd", BeBytes().word("wsnd").word("VER ").u32(1).word("CHK ").bytes},
        {"Bank/nested.wsnd", soundFile("nested_1", "trumpet", "Nested")},
    };
    for (const auto& [name, bytes] : files)
        sound(name, bytes);
    {
        PresetManager library(PresetLibraryKind::kSounds);
        EXPECT_EQ(library.getPresetIds(), (std::set<std::string>{"good_1", "nested_1", "old_1"}));
    }
    // Compared after the library has been destroyed, so a write during its shutdown would show up
    // as well.
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readBytes(dataPath("save/sounds/" + name)), bytes) << name;
}

TEST_F(PresetManagerTest, NothingIsWrittenThroughALinkOutOfTheDataFolder)
{
    const fs::path outside = m_root / "outside";
    const std::vector<unsigned char> foreign = soundFile("far_1", "trumpet", "Far");
    writeBytes(outside / "far.wsnd", foreign);
    fs::create_directories(dataPath("save/sounds"));
    fs::create_directory_symlink(outside, dataPath("save/sounds/Linked"));
    {
        PresetManager library(PresetLibraryKind::kSounds);
        // The scan does follow the link, so the foreign preset is listed and the calls below
        // really aim at a file outside the data folder. Their results are left open; what counts
        // is that the file is unchanged.
        ASSERT_EQ(library.getPresetIds().count("far_1"), 1u);
        library.setAttribute("far_1", "name", "Changed");
        library.deletePreset("far_1");
    }
    EXPECT_EQ(readBytes(outside / "far.wsnd"), foreign);
    // One entry means that no temporary or additional file was left beside far.wsnd.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

    auto file = createFileIO();
    // The same rule holds one level lower, where files are opened directly with paths relative to
    // the data folder.
    EXPECT_EQ(file->open("save/sounds/Linked/new.wsnd", "wb"), FileIOResult::kCannotOpen);
    EXPECT_EQ(file->makeDirectory("save/sounds/Linked", "sub"), FileIOResult::kCannotOpen);
    EXPECT_FALSE(fs::exists(outside / "new.wsnd"));
    EXPECT_FALSE(fs::exists(outside / "sub"));
}

TEST_F(PresetManagerTest, OpeningALibraryRemovesOurStaleTemporaryFiles)
{
    sound("good.wsnd", soundFile("good_1", "trumpet", "Good"));
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const struct
    {
        const char* name;
        bool old;
        bool stays;
    } cases[] = {
        {".~strelo-a1b2c3", true, false},
        {"Bank/.~strelo-d4e5f6", true, false},
        {".~strelo-g7h8i9", false, true},   // a save may be writing it now
        {".~other-j1k2l3", true, true},     // not ours
        {"notes.txt", true, true},
    };
    for (const auto& c : cases)
    {
        sound(c.name, {1, 2, 3});
        // The time is set after the file is written, since writing would make it new again. A
        // stale file goes only if it has our name prefix and is old, and sub folders are searched
        // too.
        if (c.old)
            fs::last_write_time(dataPath(std::string("save/sounds/") + c.name), twoHoursAgo);
    }
    PresetManager library(PresetLibraryKind::kSounds);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dataPath(std::string("save/sounds/") + c.name)), c.stays) << c.name;
}

TEST_F(PresetManagerTest, ANewPresetWhoseFileCannotBeWrittenIsNotMade)
{
    bool closedFolderTried = false;
    {
        PresetManager library(PresetLibraryKind::kSounds);
        const int32_t before = library.getPresetCount();
        // A long name makes a file name the file system takes.
        EXPECT_NE(library.newPreset(std::string(300, 'a')), "");
        EXPECT_EQ(library.getPresetCount(), before + 1);
        // A library folder that cannot take files gives no preset (root
        // writes anyway: the full disk below stands in for it).
        fs::permissions(dataPath("save/sounds"), fs::perms::owner_read | fs::perms::owner_exec);
        // Permissions do not stop root, for whom access still reports the folder as writable, so
        // this part runs only when the folder is really closed.
        if (::access(dataPath("save/sounds").c_str(), W_OK) != 0)
        {
            closedFolderTried = true;
            EXPECT_EQ(library.newPreset("closed"), "");
            EXPECT_EQ(library.getPresetCount(), before + 1);
        }
        // Opened again so that the folder can be used and cleaned up afterwards.
        fs::permissions(dataPath("save/sounds"), fs::perms::owner_all);
    }

    // A library on a full disk gives no preset either, and leaves no file.
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    // Without a mounted disk only large files are refused, and a new, empty preset is too small to
    // hit that limit. The closed folder above must then have been tried, or the test would have
    // shown nothing.
    if (!disk.isTmpfs())
    {
        EXPECT_TRUE(closedFolderTried) << "neither a closed folder nor a full disk here";
        return;
    }
    const OMVELA::test::TempDataFolder folder("strelo-full", OMVELA::test::TempDataFolder::Factory::Empty, disk.dir());
    ASSERT_TRUE(folder.ok());
    PresetManager library(PresetLibraryKind::kSounds);
    const int32_t before = library.getPresetCount();
    disk.fill(true);
    EXPECT_EQ(library.newPreset("full"), "");
    EXPECT_EQ(library.getPresetCount(), before);
    disk.fill(false);
    EXPECT_FALSE(fs::exists(folder.data() / "save" / "sounds" / "full1.wsnd"));
    // A failed attempt must not block the library: once there is room, the next preset is created
    // normally.
    EXPECT_NE(library.newPreset("room again"), "");
}

// Every save on a full disk reports failure and leaves the previous file as
// it was, byte for byte, with no temporary file behind: a bank export, and
// a preset's data written again.
TEST_F(PresetManagerTest, SavesOnAFullDiskFailAndKeepThePreviousFiles)
{
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    const OMVELA::test::TempDataFolder folder("strelo-full", OMVELA::test::TempDataFolder::Factory::Empty, disk.dir());
    ASSERT_TRUE(folder.ok());
    const fs::path riffs = folder.data() / "save" / "riffs";
    // Larger than the file-size limit that stands in for a full disk where
    // no disk can be mounted.
    const std::string big(4000, 'r');
    writeBytes(riffs / "a.wriff", soundFile("r1", "Trumpet", "One", big, "wrif"));
    writeBytes(riffs / "b.wriff", soundFile("r2", "Trumpet", "Two", big, "wrif"));
    PresetManager library(PresetLibraryKind::kRiffs);
    const fs::path bank = folder.root() / "old.bkriff";
    // The old bank and the preset file are saved and read while there is room, which gives the
    // bytes that the failed saves are compared with.
    ASSERT_EQ(library.exportBankToFile({"r1"}, bank.string()), kOk);
    const std::vector<unsigned char> bankBefore = readBytes(bank);
    const std::vector<unsigned char> presetBefore = readBytes(riffs / "a.wriff");

    disk.fill(true);
    EXPECT_NE(library.exportBankToFile({"r1", "r2"}, bank.string()), kOk);
    const std::string other(5000, 'x');
    EXPECT_NE(library.writePresetData("r1", other.data(), static_cast<int32_t>(other.size())), PresetResult::kOk);
    disk.fill(false);

    EXPECT_EQ(readBytes(bank), bankBefore);
    EXPECT_EQ(readBytes(riffs / "a.wriff"), presetBefore);
    // These are the folders of the two target files, the bank's and the preset's, where a leftover
    // temporary file is looked for by its name prefix.
    for (const fs::path& dir : {folder.root(), riffs})
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind(".~strelo-", 0), std::string::npos) << entry.path();
    // With room again both saves succeed.
    EXPECT_EQ(library.exportBankToFile({"r1", "r2"}, bank.string()), kOk);
    // The new bank holds two presets of equal data size instead of one, so a larger file proves
    // that the old bank was really replaced.
    EXPECT_GT(readBytes(bank).size(), bankBefore.size());
}
