/*
 * Runs live presets through saving, loading, exporting, importing, renaming and deleting, using a
 * LiveManager on top of five preset libraries in a temporary folder. The fixture builds the
 * folder, the libraries and the manager in that order. A test typically changes live settings,
 * saves them so that a current preset exists, then exports that preset or loads one back. Results
 * are checked in the live settings, in the libraries' counts and attributes, and in the raw file
 * bytes. Small helpers build headers and chunk entries by hand, both to check the layout and to
 * make damaged files.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/FakeMode.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TempDataFolder.h"
#include "Sound/MessageReporter.h"
#include "Sound/ModeManagers/Live/LiveManager.h"
#include "utils/FileIO.h"
#include "utils/PresetManager.h"

namespace OMVELA {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Keeps each message as "title|text" instead of showing it, so that tests can count and compare
// them.
class Reporter : public MessageReporter {
public:
    void showMessage(const std::string& title, const std::string& text) override { messages.push_back(title + "|" + text); }
    std::vector<std::string> messages;
};

// Answers file dialogs at once. The path is handed out even when cancel is set, so only the return
// value tells the caller that nothing was chosen.
class Dialogs : public FileDialogService {
public:
    std::string path;
    bool cancel = false;
    bool chooseFileToOpen(const std::string&, const std::string&, const std::string&, std::string* out) override
    {
        *out = path;
        return !cancel;
    }
    bool chooseFileToSave(const std::string&, const std::string&, const std::string&, std::string* out) override
    {
        *out = path;
        return !cancel;
    }
};

// Reads a length from an export header, most significant byte first: 00 00 01 02 gives 258. The
// four bytes must exist, as the index is not checked.
uint32_t be32(const Bytes& b, size_t at)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// The inverse of be32: the shifts 24, 16, 8, 0 put out the highest byte first, and the cast keeps
// only the low eight bits. 256 becomes 00 00 01 00.
void putBe32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<unsigned char>(v >> shift));
}

// One text entry of the chunk format, written by hand.
std::vector<char> textEntry(const std::string& name, const std::string& text)
{
    std::vector<char> out(name.begin(), name.end());
    out.push_back('\0');
    // The length counts the closing zero as well, so the text "x" has length 2.
    const uint32_t n = static_cast<uint32_t>(text.size() + 1);
    // Lengths inside a chunk are stored low byte first, the opposite of the export header: 2
    // becomes 02 00 00 00.
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\0');
    return out;
}

class LivePresetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::make_unique<test::TempDataFolder>("strelo-live");
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // without its folder.
        ASSERT_TRUE(m_folder->ok());
        m_root = m_folder->root();
        fs::create_directories(m_folder->data() / "save");
        // Registers a pointer to a member of this fixture, which TearDown has to clear again.
        setMessageReporter(&reporter);
        sounds = std::make_unique<PresetManager>(PresetLibraryKind::kSounds);
        kits = std::make_unique<PresetManager>(PresetLibraryKind::kKits);
        riffs = std::make_unique<PresetManager>(PresetLibraryKind::kRiffs);
        controls = std::make_unique<PresetManager>(PresetLibraryKind::kLiveMidiConfigs);
        harmonies = std::make_unique<PresetManager>(PresetLibraryKind::kHarmonizations);
        // The libraries are handed over as plain pointers. The fixture keeps ownership, so they
        // have to outlive the manager.
        ModeLibraries libs;
        libs.sounds = sounds.get();
        libs.kits = kits.get();
        libs.riffs = riffs.get();
        libs.liveMidiConfigurations = controls.get();
        libs.harmonizations = harmonies.get();
        live = std::make_unique<LiveManager>();
        live->init(&listener, nullptr, libs, 44100.0f, 512, &lock);
        // Puts instrument 0 into slot 0, seen later as "Trumpet" in a sound's attributes and "TP"
        // in a kit's.
        live->kit().setSlotInstrument(0, 0, true);
        // Drops whatever was reported during set-up, so that tests count only their own messages.
        reporter.messages.clear();
    }
    void TearDown() override
    {
        // The manager goes first, while the libraries, listener and lock it was given still exist.
        // The global pointers are cleared next, since the objects behind them end with the test.
        live.reset();
        setFileDialogService(nullptr);
        setMessageReporter(nullptr);
        m_folder.reset();
    }

    std::string path(const std::string& name) const { return (m_root / name).string(); }
    Bytes read(const std::string& p) const
    {
        // A file that cannot be opened gives an empty vector rather than an error, so callers that
        // index into the bytes need to check the size first.
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write(const std::string& p, const Bytes& bytes) const
    {
        // Opening this way empties an existing file, which lets a test reuse one path for many
        // cases.
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    int count(PresetManager& library)
    {
        // Clears the filter first so that the count covers the whole library. The filter stays
        // cleared afterwards.
        library.clearFilter();
        return library.getPresetCount();
    }
    // The mapper of slot 0, keyboard, with one breath connection.
    void makeControl()
    {
        LiveMidiMapper& m = live->liveMidiManager().getMapper(0, 0);
        m.setParameter(504, 0);
        m.setParameter(507, 2);
        m.setParameter(508, 4);
        m.setParameter(509, 1);
        m.setParameter(510, 0.8f);
        // The save comes last because it stores the mapper as it now stands. It also makes the
        // result the current preset of slot 0, controller 0, which is what an export of that place
        // then writes.
        live->saveControlPresetAs("Breath", 0, 0);
    }

    std::unique_ptr<test::TempDataFolder> m_folder;
    fs::path m_root;
    Reporter reporter;
    test::RecordingListener listener;
    std::mutex lock;
    std::unique_ptr<PresetManager> sounds, kits, riffs, controls, harmonies;
    // Declared last and therefore destroyed first, so even without TearDown the manager would go
    // before the objects it points to.
    std::unique_ptr<LiveManager> live;
};

TEST_F(LivePresetsTest, ExportFileLayoutForEveryKind)
{
    // An export writes the current preset of its kind, so one of each is saved beforehand.
    live->saveSoundPresetAs(0, "Bright horn");
    live->saveKitPresetAs("Brass kit");
    makeControl();
    live->saveHarmonizationPresetAs("Close");
    const struct {
        LiveExportKind kind;
        const char* magic;
        const char* name;
    } cases[] = {
        {LiveExportKind::kSound, "ZSND", "Bright horn"},
        {LiveExportKind::kKit, "ZKIT", "Brass kit"},
        {LiveExportKind::kControl, "ZCTL", "Breath"},
        {LiveExportKind::kHarmonization, "ZHRM", "Close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.magic);
        const std::string file = path(std::string(c.magic) + ".out");
        ASSERT_EQ(live->exportToPath(c.kind, file, 0, 0), 0);
        const Bytes b = read(file);
        // The header takes 12 bytes: the magic, the chunk length and the name length, four each.
        // This stops the test before be32 could read past a shorter file.
        ASSERT_GE(b.size(), 12u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), c.magic);
        const uint32_t chunkLength = be32(b, 4);
        const uint32_t nameLength = be32(b, 8);
        EXPECT_EQ(nameLength, std::strlen(c.name));
        EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 12 + nameLength), c.name);
        // Name and chunk follow the header directly, with no terminator or padding: "Breath" gives
        // 12 + 6 + the chunk length.
        EXPECT_EQ(b.size(), 12u + nameLength + chunkLength);
    }
    // The configuration's chunk is its id entry followed by the mapper's entries.
    const Bytes b = read(path("ZCTL.out"));
    std::vector<char> expected = textEntry("m_current_control_preset_unic_id", live->getCurrentControlPresetId(0, 0));
    const std::vector<char> mapper = live->liveMidiManager().getMapper(0, 0).toBytes();
    expected.insert(expected.end(), mapper.begin(), mapper.end());
    // The 6 skips the name "Breath". The offsets 5, 11 and 9 further down likewise skip "Close",
    // "Bright horn" and "Brass kit".
    EXPECT_EQ(std::vector<char>(b.begin() + 12 + 6, b.end()), expected);
    // The harmonisation: its id entry, then the settings' entries.
    const Bytes h = read(path("ZHRM.out"));
    expected = textEntry("m_current_harmonization_preset_unic_id", live->getCurrentHarmonizationPresetId());
    const std::vector<char> settings = live->kit().harmoniser().toBytes();
    expected.insert(expected.end(), settings.begin(), settings.end());
    EXPECT_EQ(std::vector<char>(h.begin() + 12 + 5, h.end()), expected);
    // The sound: the slot's own chunk.
    const Bytes snd = read(path("ZSND.out"));
    // Unlike the other kinds, the sound has no id entry in front: the bytes after the name equal
    // the slot's chunk from start to end.
    EXPECT_EQ(std::vector<char>(snd.begin() + 12 + 11, snd.end()), live->kit().slot(0).toBytes());
    // The kit: its id entry first.
    const Bytes kit = read(path("ZKIT.out"));
    const std::vector<char> id = textEntry("m_current_kit_preset_unic_id", live->getCurrentKitPresetId());
    // Only the opening id entry is compared here, not the kit data behind it.
    EXPECT_EQ(std::vector<char>(kit.begin() + 12 + 9, kit.begin() + 12 + 9 + static_cast<long>(id.size())), id);
}

TEST_F(LivePresetsTest, SoundExportThenImportGivesANewPresetWithTheExportedSettings)
{
    live->saveSoundPresetAs(0, "Bright horn");
    // Set after the save, so finding 0.37 again after the import shows that the export takes the
    // slot's present settings.
    live->kit().setParameter(32, 0.37f); // slot 0 volume
    ASSERT_EQ(live->exportToPath(LiveExportKind::kSound, path("s.zls"), 0), 0);
    const std::string exportedId = live->getSlotSoundPresetId(0);
    // Moves the live value away, so that only the import can bring 0.37 back.
    live->kit().setParameter(32, 0.9f);
    const int before = count(*sounds);

    // Forgets earlier announcements, so that the counts below come from the import alone.
    listener.changes.clear();
    ASSERT_EQ(live->importFromPath(LiveExportKind::kSound, path("s.zls"), 0), 0);
    EXPECT_EQ(count(*sounds), before + 1);
    const std::string id = live->getSlotSoundPresetId(0);
    // An import creates a preset with an id of its own, even though the name is the same and the
    // exported preset is still in the library.
    EXPECT_NE(id, exportedId);
    EXPECT_EQ(live->getSoundPresetName(id), "Bright horn");
    EXPECT_EQ(live->getSlotSoundName(0), "Bright horn");
    EXPECT_NEAR(live->kit().getSlotParameter(0, 32), 0.37f, 1e-6);
    std::string instrument;
    sounds->getAttribute(id, "instrument", &instrument);
    EXPECT_EQ(instrument, "Trumpet");
    EXPECT_GE(listener.count(500), 1);
    EXPECT_GE(listener.count(710), 1);
    // The new preset holds the imported settings.
    live->kit().setParameter(32, 0.5f);
    // Switching to the other preset and back makes the settings come from the library. The result
    // must be the imported 0.37, not the 0.5 that was only set live.
    live->loadSoundPreset(0, exportedId); // away and back
    live->loadSoundPreset(0, id);
    EXPECT_NEAR(live->kit().getSlotParameter(0, 32), 0.37f, 1e-6);
}

TEST_F(LivePresetsTest, SavedConfigurationLoadsBack)
{
    makeControl();
    // Written after makeControl has saved, so it reaches the preset only through the second save.
    live->liveMidiManager().setComment(0, 0, "soft breath");
    live->saveControlPreset(0, 0);
    const std::string id = live->getCurrentControlPresetId(0, 0);
    // Loads into another slot and controller than the one it was saved from, which shows that a
    // configuration is not tied to its place.
    live->loadControlPreset(id, 3, 2);
    const LiveMidiMapper& m = live->liveMidiManager().getMapper(3, 2);
    ASSERT_EQ(m.getConnectionCount(), 1);
    EXPECT_EQ(m.getConnection(0).parameter, 4);
    EXPECT_EQ(m.getName(), "Breath");
    EXPECT_EQ(live->liveMidiManager().getComment(3, 2), "soft breath");
    EXPECT_EQ(live->getCurrentControlPresetId(3, 2), id);
}

TEST_F(LivePresetsTest, ControlAndHarmonizationRoundTrips)
{
    makeControl();
    ASSERT_EQ(live->exportToPath(LiveExportKind::kControl, path("c.zlc"), 0, 0), 0);
    live->kit().harmoniser().m_global_settings.m_split_note = 51;
    live->saveHarmonizationPresetAs("Split 51");
    ASSERT_EQ(live->exportToPath(LiveExportKind::kHarmonization, path("h.zlh")), 0);

    // The reference is taken before the import and read after it, so the test relies on the import
    // filling this mapper in place.
    LiveMidiMapper& m = live->liveMidiManager().getMapper(2, 1);
    ASSERT_EQ(live->importFromPath(LiveExportKind::kControl, path("c.zlc"), 2, 1), 0);
    ASSERT_EQ(m.getConnectionCount(), 1);
    EXPECT_EQ(m.getConnection(0).source, 2);
    EXPECT_FLOAT_EQ(m.getConnection(0).amount, 0.8f);
    EXPECT_EQ(live->getControlPresetName(live->getCurrentControlPresetId(2, 1)), "Breath");
    std::string controller;
    controls->getAttribute(live->getCurrentControlPresetId(2, 1), "controller", &controller);
    // The preset's controller attribute for an import at controller index 1.
    EXPECT_EQ(controller, "KeyboardBC");

    // Overwrites the split note, so that finding 51 afterwards proves the import restored it.
    live->kit().harmoniser().m_global_settings.m_split_note = 60;
    ASSERT_EQ(live->importFromPath(LiveExportKind::kHarmonization, path("h.zlh")), 0);
    EXPECT_EQ(live->kit().harmoniser().m_global_settings.m_split_note, 51);
    EXPECT_EQ(live->getHarmonizationPresetName(live->getCurrentHarmonizationPresetId()), "Split 51");
}

TEST_F(LivePresetsTest, KitRoundTrip)
{
    live->kit().setSlotInstrument(2, 2, true);
    live->saveKitPresetAs("Two brass");
    live->kit().setParameter(36, 0.25f); // master volume
    ASSERT_EQ(live->exportToPath(LiveExportKind::kKit, path("k.zlk")), 0);
    // -1 empties the slot, so the import has to bring the instrument back.
    live->kit().setSlotInstrument(2, -1, true);
    ASSERT_EQ(live->importFromPath(LiveExportKind::kKit, path("k.zlk")), 0);
    EXPECT_EQ(live->kit().getSlotCode(2), 2);
    EXPECT_EQ(live->getKitPresetName(live->getCurrentKitPresetId()), "Two brass");
    // A kit records each slot as a two-letter code: "TB" for code 2, and "--" for slot 1, which
    // was left empty.
    EXPECT_EQ(live->getKitSlotInstrumentType(live->getCurrentKitPresetId(), 2), "TB");
    EXPECT_EQ(live->getKitSlotInstrumentType(live->getCurrentKitPresetId(), 1), "--");
}

// Exports on a full disk report failure and keep the previous file byte for
// byte, with no temporary file left beside it.
TEST_F(LivePresetsTest, ExportsOnAFullDiskFailAndKeepThePreviousFile)
{
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    makeControl();
    live->kit().setSlotInstrument(2, 2, true);
    const struct {
        LiveExportKind kind;
        const char* file;
    } cases[] = {
        {LiveExportKind::kSound, "s.zls"},
        {LiveExportKind::kKit, "k.zlk"},
        {LiveExportKind::kControl, "c.zlc"},
        {LiveExportKind::kHarmonization, "h.zlh"},
    };
    for (const auto& c : cases) {
        const std::string file = (disk.dir() / c.file).string();
        // Made while there is still room, this export provides the previous file that the failing
        // one must leave alone.
        ASSERT_EQ(live->exportToPath(c.kind, file, 0, 0), 0) << c.file;
        const Bytes before = read(file);
        // A file-size limit (where no disk can be mounted) cannot fail a file that fits in it.
        if (!disk.isTmpfs() && before.size() <= 1024)
            continue;
        live->kit().setParameter(36, 0.5f);
        // Space is taken away only around the second export, and freed again so that the next case
        // can write its first file.
        disk.fill(true);
        EXPECT_NE(live->exportToPath(c.kind, file, 0, 0), 0) << c.file;
        disk.fill(false);
        EXPECT_EQ(read(file), before) << c.file;
    }
    // rfind with position 0 matches only at the start of a name, so this looks for files that
    // begin with the temporary prefix.
    for (const auto& entry : fs::directory_iterator(disk.dir()))
        EXPECT_EQ(entry.path().filename().string().rfind(".~strelo-", 0), std::string::npos) << entry.path();
}

// Damaged files: the codes, and neither a new preset nor a changed current one.
TEST_F(LivePresetsTest, BadImportFilesLeaveNoPresetBehind)
{
    makeControl();
    ASSERT_EQ(live->exportToPath(LiveExportKind::kControl, path("good.zlc"), 0, 0), 0);
    const Bytes good = read(path("good.zlc"));
    const uint32_t chunkLength = be32(good, 4);

    // Both lengths are passed separately from the name and chunk, so that a header can claim
    // something other than what follows it.
    auto withHeader = [](const char* magic, uint32_t length, uint32_t nameLength, const std::string& name,
                         const Bytes& chunk) {
        Bytes b(magic, magic + 4);
        putBe32(b, length);
        putBe32(b, nameLength);
        b.insert(b.end(), name.begin(), name.end());
        b.insert(b.end(), chunk.begin(), chunk.end());
        return b;
    };
    // Skips the 12 header bytes and the 6 letters of "Breath", leaving the chunk alone.
    const Bytes chunk(good.begin() + 12 + 6, good.end());
    // A list element of two bytes where an integer belongs.
    std::vector<char> damagedChunk = textEntry("m_midi_mapper_name", "x");
    {
        const std::string list = "connexions";
        damagedChunk.insert(damagedChunk.end(), list.begin(), list.end());
        damagedChunk.push_back('\0');
        // Each element is 11 bytes: "elem" with its zero, a length of 2 stored low byte first, and
        // two data bytes.
        const std::vector<char> element = {'e', 'l', 'e', 'm', '\0', 2, 0, 0, 0, 7, 7};
        // The list length covers all five elements, 5 * 11 = 55 bytes. The framing is thus
        // consistent, and the fault lies only in the size of each element.
        const uint32_t n = static_cast<uint32_t>(element.size() * 5);
        for (int k = 0; k < 4; ++k)
            damagedChunk.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
        for (int k = 0; k < 5; ++k)
            damagedChunk.insert(damagedChunk.end(), element.begin(), element.end());
    }
    const Bytes damaged(damagedChunk.begin(), damagedChunk.end());

    // The code depends on what fails: -1 for another kind's magic, -16 for a name over 255 bytes,
    // -27 where the file ends before its header or stated lengths do, and -105 for a chunk that is
    // complete but cannot be read. The 256-byte name is fully present, so its length alone is the
    // reason for refusal.
    const struct {
        const char* what;
        Bytes file;
        int32_t code;
    } cases[] = {
        {"wrong magic", withHeader("ZKIT", chunkLength, 6, "Breath", chunk), -1},
        {"name of 256 bytes", withHeader("ZCTL", chunkLength, 256, std::string(256, 'n'), chunk), -16},
        {"name length huge", withHeader("ZCTL", chunkLength, 0xFFFFFFFFu, "", chunk), -16},
        {"chunk longer than the file", withHeader("ZCTL", chunkLength + 1, 6, "Breath", chunk), -27},
        {"chunk length huge", withHeader("ZCTL", 0xFFFFFFF0u, 6, "Breath", chunk), -27},
        {"name cut short", withHeader("ZCTL", 0, 6, "Bre", {}), -27},
        {"header cut short", Bytes{'Z', 'C', 'T', 'L', 0, 0}, -27},
        {"magic cut short", Bytes{'Z', 'C'}, -27},
        {"empty file", Bytes{}, -27},
        {"damaged chunk", withHeader("ZCTL", static_cast<uint32_t>(damaged.size()), 1, "d", damaged), -105},
    };
    const std::string currentBefore = live->getCurrentControlPresetId(0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(path("bad.zlc"), c.file);
        // Counted anew in each round, so a stray preset is reported for the case that left it.
        const int before = count(*controls);
        EXPECT_EQ(live->importFromPath(LiveExportKind::kControl, path("bad.zlc"), 0, 0), c.code);
        EXPECT_EQ(count(*controls), before);
        EXPECT_EQ(live->getCurrentControlPresetId(0, 0), currentBefore);
    }
    // A file that cannot be opened gives the same code as one of the wrong kind.
    EXPECT_EQ(live->importFromPath(LiveExportKind::kControl, path("missing.zlc"), 0, 0), -1);
    // A good file still imports afterwards.
    EXPECT_EQ(live->importFromPath(LiveExportKind::kControl, path("good.zlc"), 1, 2), 0);
}

// Damaged copies of a good export file: each either imports or fails with a
// code and leaves the library as it was.
TEST_F(LivePresetsTest, MutatedExportFilesNeverLeaveStrayPresets)
{
    live->saveHarmonizationPresetAs("Base");
    ASSERT_EQ(live->exportToPath(LiveExportKind::kHarmonization, path("h.zlh")), 0);
    const Bytes good = read(path("h.zlh"));
    // The fixed seed gives the same sequence of edits on every run, so a failing k can be
    // repeated.
    std::mt19937 random(99);
    for (int k = 0; k < 150; ++k) {
        Bytes b = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position is always inside the current bytes, which requires b not to be empty.
            const size_t at = random() % b.size();
            switch (random() % 3) {
            case 0: b[at] = static_cast<unsigned char>(random()); break;
            // Cuts the file at this position, and a position of 0 leaves nothing.
            case 1: b.resize(at); break;
            default: b.insert(b.begin() + static_cast<long>(at), static_cast<unsigned char>(random())); break;
            }
            // Another edit on an empty vector would take a remainder by zero. The empty file is
            // still tried as an import.
            if (b.empty())
                break;
        }
        write(path("m.zlh"), b);
        const int before = count(*harmonies);
        const int32_t r = live->importFromPath(LiveExportKind::kHarmonization, path("m.zlh"));
        // Success must add exactly one preset and failure none, whichever of the two the damage
        // leads to.
        EXPECT_EQ(count(*harmonies), before + (r == 0 ? 1 : 0)) << k;
        EXPECT_LE(r, 0);
    }
}

TEST_F(LivePresetsTest, DialogImportShowsTheErrorAndCancelIsSilent)
{
    Dialogs dialogs;
    setFileDialogService(&dialogs);
    // Twelve bytes with a sound's magic and both lengths zero: a complete header, but of the wrong
    // kind for a kit import.
    write(path("wrong.zlk"), Bytes{'Z', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 0});
    dialogs.path = path("wrong.zlk");
    listener.changes.clear();
    EXPECT_EQ(live->importKitFile(), -1);
    ASSERT_EQ(reporter.messages.size(), 1u);
    EXPECT_EQ(reporter.messages[0],
              "Error|Error importing sound file. Bad format or error during importation. (err -1): the file could not be "
              "opened, or is not of the expected kind");

    // Cancelling returns 0, the same as success, so the unchanged message count is what shows that
    // nothing went wrong. The path still names the bad file, and an import that read it anyway
    // would add a message.
    dialogs.cancel = true;
    EXPECT_EQ(live->importHarmonizationFile(), 0);
    EXPECT_EQ(live->exportKitFile(), 0);
    EXPECT_EQ(reporter.messages.size(), 1u);

    dialogs.cancel = false;
    dialogs.path = path("through-dialog.zlh");
    live->saveHarmonizationPresetAs("Dialog");
    EXPECT_EQ(live->exportHarmonizationFile(), 0);
    // The last letter of the magic "ZHRM". at() throws on a short or missing file instead of
    // reading past its end.
    EXPECT_EQ(read(path("through-dialog.zlh")).at(3), 'M');
}

TEST_F(LivePresetsTest, ExportNamesStopAt255Bytes)
{
    // The writer refuses a longer name before writing anything.
    auto file = createFileIO();
    ASSERT_EQ(file->openAbsolute(path("long.zlh").c_str(), "wb"), 0);
    EXPECT_EQ(writeLiveExportFile(*file, fourCC("ZHRM"), std::string(256, 'h'), {'x'}), -16);
    // Gives up the opened file, after which nothing may exist under its name.
    file->discard();
    EXPECT_FALSE(fs::exists(path("long.zlh")));
    // Library names are kept to 255 bytes, so every preset exports.
    live->saveHarmonizationPresetAs(std::string(300, 'h'));
    EXPECT_EQ(live->exportToPath(LiveExportKind::kHarmonization, path("long.zlh")), 0);
    // The 300 letters were cut to 255 when the preset was saved, and the header's name length at
    // offset 8 shows it.
    EXPECT_EQ(be32(read(path("long.zlh")), 8), 255u);
}

TEST_F(LivePresetsTest, ProgramListAndKitAttributes)
{
    EXPECT_EQ(live->getProgramName(0), "Empty");
    const std::string id = live->newKitPreset();
    EXPECT_EQ(live->getKitSlotInstrumentType(id, 0), "TP"); // the save replaced "--"
    EXPECT_EQ(live->getKitSlotInstrumentType(id, 3), "--");
    // Programs are numbered along the kit list, so the new kit is program 0 and the next number
    // has no kit.
    EXPECT_EQ(live->getProgramName(0), "untitled");
    EXPECT_EQ(live->getProgramName(1), "Empty");
    const std::string current = live->getCurrentKitPresetId();
    // 1 is one past the only kit and -1 lies below the list. Both are ignored and the current kit
    // stays.
    live->setCurrentProgram(1);
    live->setCurrentProgram(-1);
    EXPECT_EQ(live->getCurrentKitPresetId(), current);
}

TEST_F(LivePresetsTest, DeletingTheLastKitStartsAnEmptyNewOne)
{
    const std::string first = live->saveKitPresetAs("First");
    // Filling slot 3 between the two saves makes the kits differ, so the slot tells which of them
    // is loaded after a deletion.
    live->kit().setSlotInstrument(3, 2, true);
    const std::string second = live->saveKitPresetAs("Second");
    ASSERT_EQ(live->getCurrentKitPresetId(), second);

    live->deleteCurrentKitPreset(); // the first one left is loaded
    EXPECT_EQ(live->getCurrentKitPresetId(), first);
    EXPECT_EQ(count(*kits), 1);
    EXPECT_EQ(live->kit().getSlotCode(3), -1);

    live->deleteCurrentKitPreset(); // none left: a new empty kit
    // The count is 1 again although the last kit was deleted, since its replacement is already in
    // the library.
    EXPECT_EQ(count(*kits), 1);
    const std::string created = live->getCurrentKitPresetId();
    EXPECT_NE(created, first);
    EXPECT_FALSE(created.empty());
    // The live slots are emptied too, including slot 0, which set-up had filled.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(live->kit().getSlotCode(s), -1) << s;
}

TEST_F(LivePresetsTest, DeletingASoundLoadsTheDefaultOfItsType)
{
    const std::string a = live->saveSoundPresetAs(0, "A");
    const std::string b = live->saveSoundPresetAs(0, "B");
    ASSERT_EQ(live->getSlotSoundPresetId(0), b);
    // The default sound is kept as a library preference under the instrument type's name. Deleting
    // B then falls back to A.
    sounds->setPreference("Trumpet", a);
    live->deleteCurrentSoundPreset();
    EXPECT_EQ(live->getSlotSoundPresetId(0), a);
    EXPECT_EQ(live->getSoundPresetIds(0), std::vector<std::string>{a});
    // Given a name, the lookup returns the preset of that name, or an empty string when there is
    // none, as for the deleted B.
    EXPECT_EQ(live->getDefaultSoundPreset(0, "A"), a);
    EXPECT_EQ(live->getDefaultSoundPreset(0, "B"), "");
}

TEST_F(LivePresetsTest, RenamingAndSlotNames)
{
    const std::string kit = live->saveKitPresetAs("Old");
    // Cleared after the save so that the single 710 below belongs to the rename.
    listener.changes.clear();
    live->renameKitPreset(kit, "New");
    EXPECT_EQ(live->getKitPresetName(kit), "New");
    EXPECT_EQ(listener.count(710), 1);
    // The new name has to reach both the current kit preset and the slot itself.
    live->setSlotInstrumentName("Lead", 0);
    EXPECT_EQ(live->getKitSlotInstrumentName(kit, 0), "Lead");
    EXPECT_EQ(live->getSlotSoundName(0), "Lead");
    makeControl();
    live->renameControlPreset(live->getCurrentControlPresetId(0, 0), "Soft");
    EXPECT_EQ(live->getControlPresetName(live->getCurrentControlPresetId(0, 0)), "Soft");
    EXPECT_EQ(live->getControlPresetIds(0, 0).size(), 1u);
    // Presets are listed per controller, so index 2 has none, and a slot of -1 gives an empty list
    // instead of failing.
    EXPECT_TRUE(live->getControlPresetIds(0, 2).empty());
    EXPECT_TRUE(live->getControlPresetIds(-1, 0).empty());
}

TEST_F(LivePresetsTest, DefaultSoundOfATypeWithoutPresetsIsANewUntitledOne)
{
    EXPECT_EQ(live->getSoundPresetCount(2), 0);
    // The type has no preset to load, so one is created and made current for slot 1.
    live->setSlotInstrumentType(1, 2, true);
    const std::string id = live->getSlotSoundPresetId(1);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(live->getSoundPresetName(id), "untitled");
    EXPECT_EQ(live->getSoundPresetIds(2), std::vector<std::string>{id});
    // Asking again keeps the same preset.
    live->loadDefaultSoundPreset(1, 2);
    // Still 1: the default is now the preset made above, and no second untitled one is added.
    EXPECT_EQ(live->getSoundPresetCount(2), 1);
    EXPECT_EQ(live->getSoundPresetIds(-1).size(), 0u);
}

} // namespace
} // namespace OMVELA
