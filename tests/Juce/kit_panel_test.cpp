// The kit chooser and the slot rows against a play mode of the test's own:
// item ids map to their presets for any number of presets, a sound becomes a
// one-instrument kit, stepping, the shown selection, and the rows' choices,
// steps, mute and refresh.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/KitPanel.h"
#include "Juce/TracksPanel.h"
#include "Sound/SoundManager.h"
#include "tests/support/FakeMode.h"
#include "tests/support/TempDataFolder.h"

using namespace OMVELA;

namespace {

// A play mode that lists made-up presets and records the preset calls.
class PresetMode : public test::FakeMode {
public:
    std::vector<std::string> kits;                  // ids "k<i>"
    std::vector<std::array<std::string, 4>> kitSlots;
    std::array<std::vector<std::string>, 3> sounds; // ids "s<code>-<i>"
    std::vector<std::string> calls;

    void addSounds(int code, int n)
    {
        for (int i = 0; i < n; ++i)
            sounds[(size_t) code].push_back("s" + std::to_string(code) + "-" + std::to_string(i));
    }
    void addKits(int occupied, int n)
    {
        for (int i = 0; i < n; ++i) {
            kits.push_back("k" + std::to_string(kits.size()));
            std::array<std::string, 4> slots{"--", "--", "--", "--"};
            for (int s = 0; s < occupied; ++s)
                slots[(size_t) s] = s % 2 ? "SX" : "TB";
            kitSlots.push_back(slots);
        }
    }

    std::vector<std::string> getKitPresetIds() override { return kits; }
    int getKitPresetCount() override { return (int) kits.size(); }
    std::string getKitPresetName(const std::string& id) override { return "Kit " + id; }
    std::string getKitSlotInstrumentType(const std::string& id, int slot) override
    {
        for (size_t i = 0; i < kits.size(); ++i)
            if (kits[i] == id)
                return kitSlots[i][(size_t) slot];
        return "--";
    }
    std::vector<std::string> getSoundPresetIds(int type) override
    {
        return type >= 0 && type <= 2 ? sounds[(size_t) type] : std::vector<std::string>{};
    }
    int getSoundPresetCount(int type) override { return (int) getSoundPresetIds(type).size(); }
    std::string getSoundPresetName(const std::string& id) override { return "Sound " + id; }
    void setSlotInstrumentType(int slot, int type, bool load) override
    {
        calls.push_back("type " + std::to_string(slot) + " " + std::to_string(type) + (load ? " load" : ""));
    }
    void clearHarmonizerVoices() override { calls.push_back("clear voices"); }
    void loadSoundPreset(int slot, const std::string& id) override
    {
        calls.push_back("sound " + std::to_string(slot) + " " + id);
    }
    void renameKitPreset(const std::string& id, const std::string& name) override
    {
        calls.push_back("rename " + id + " '" + name + "'");
    }
    void loadKitPreset(const std::string& id) override { calls.push_back("kit " + id); }
};

class Panels : public ::testing::Test {
protected:
    Panels()
        : folder("strelo-kit-panel"),
          context{sound, gui, [this](int id, float v) { sent.push_back({id, v}); }, [this] { ++pageUpdates; },
                  [this]() -> ModeManager* { return &mode; }}
    {
        gui.reset();
    }
    test::TempDataFolder folder;
    SoundManager sound;
    GuiState gui;
    PresetMode mode;
    std::vector<std::pair<int, float>> sent;
    int pageUpdates = 0;
    EditorContext context;
};

} // namespace

// A list with thousands of sounds: every item loads its own preset,
// where ids of the form 1000 + i would have loaded a sound for a kit.
TEST_F(Panels, ItemIdsMapToTheirPresetsForAnyNumberOfPresets)
{
    mode.addSounds(0, 5000);
    mode.addSounds(1, 3);
    mode.addKits(2, 3);
    mode.addKits(1, 2); // one occupied slot: not listed
    mode.addKits(4, 2);
    KitPanel panel(context);
    panel.reloadPresetLists();
    auto& combo = panel.combo();
    ASSERT_EQ(combo.getNumItems(), 5000 + 3 + 3 + 2);
    struct Case {
        int index;
        const char* text;
        const char* call;
    } cases[] = {
        {999, "Sound s0-999", "sound 0 s0-999"},   {1000, "Sound s0-1000", "sound 0 s0-1000"},
        {5001, "Sound s1-1", "sound 0 s1-1"},      {5003, "Kit k0", "kit k0"},
        {5005, "Kit k2", "kit k2"},                {5007, "Kit k6", "kit k6"},
    };
    for (const auto& c : cases) {
        mode.calls.clear();
        combo.setSelectedItemIndex(c.index, juce::sendNotificationSync);
        EXPECT_EQ(combo.getText(), c.text);
        ASSERT_FALSE(mode.calls.empty()) << c.index;
        EXPECT_EQ(mode.calls.front(), c.call) << c.index; // the preset is read first
    }
    // Kit items carry the kits' slot codes for the popup's grouping.
    EXPECT_EQ(combo.getItemCode(1, 5007), "SX");
    EXPECT_EQ(combo.getItemCode(0, 0), "TP");
}

TEST_F(Panels, ASoundBecomesAOneInstrumentKit)
{
    mode.addSounds(0, 2);
    mode.addSounds(1, 1);
    KitPanel panel(context);
    panel.reloadPresetLists();
    panel.combo().setSelectedId(3, juce::sendNotificationSync);
    // The sound first: one that cannot be read leaves the kit as it was.
    const std::vector<std::string> expected = {"sound 0 s1-0", "type 0 1",     "type 1 -1",     "type 2 -1",
                                               "type 3 -1",    "clear voices", "rename s1-0 ''"};
    EXPECT_EQ(mode.calls, expected);
    EXPECT_TRUE(sent.empty()) << "choosing a kit sends no parameter";
}

TEST_F(Panels, SteppingStopsAtTheEnds)
{
    mode.addSounds(2, 3);
    KitPanel panel(context);
    panel.reloadPresetLists();
    auto& combo = panel.combo();
    panel.selectPreviousPreset();
    EXPECT_EQ(combo.getSelectedItemIndex(), -1) << "nothing selected: previous does nothing";
    panel.selectNextPreset();
    EXPECT_EQ(combo.getSelectedItemIndex(), 0);
    panel.previousButton().triggerClick();
    test::pumpMessages(5);
    EXPECT_EQ(combo.getSelectedItemIndex(), 0);
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::rightKey), nullptr));
    panel.nextButton().triggerClick();
    test::pumpMessages(5);
    EXPECT_EQ(combo.getSelectedItemIndex(), 2);
    panel.selectNextPreset();
    EXPECT_EQ(combo.getSelectedItemIndex(), 2);
}

namespace {

// Where a box's text ends, in its parent's coordinates (-1: no text label).
int textRight(const juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label->getWidth() > 60 ? box.getX() + label->getRight() : -1;
    return -1;
}

} // namespace

TEST_F(Panels, TheCurrentKitOrSoundIsShown)
{
    mode.addSounds(0, 2);
    mode.addKits(2, 2);
    KitPanel panel(context);
    panel.setVisible(true);
    gui.occupiedSlots = 2;
    gui.currentKitPresetId = "k1";
    gui.kitName = "Kit k1";
    panel.refresh();
    EXPECT_EQ(panel.combo().getText(), "Kit k1");
    EXPECT_EQ(panel.combo().getSelectedItemIndex(), 3);
    // A one-slot kit shows its sound.
    gui.occupiedSlots = 1;
    gui.currentKitPresetId = "k9";
    gui.slots[0].soundPresetId = "s0-1";
    panel.refresh();
    EXPECT_EQ(panel.combo().getText(), "Sound s0-1");
    EXPECT_EQ(panel.combo().getSelectedItemIndex(), 1);
    // Unknown kits, and kits with wild slot counts, show "none".
    gui.slots[0].soundPresetId.clear();
    gui.occupiedSlots = 9;
    gui.currentKitPresetId = "elsewhere";
    panel.refresh();
    EXPECT_EQ(panel.combo().getText(), "none");
    // The name's text ends where the previous/next buttons begin.
    panel.setBounds(0, 0, 175, 30);
    EXPECT_GT(textRight(panel.combo()), 0);
    EXPECT_LE(textRight(panel.combo()), panel.previousButton().getX());
    EXPECT_TRUE(mode.calls.empty()) << "showing loads nothing";
    EXPECT_TRUE(sent.empty());
}

TEST_F(Panels, SlotRowsChooseStepMuteAndFollowTheMirror)
{
    mode.addSounds(1, 3);
    TracksPanel tracks(context);
    tracks.setBounds(0, 0, 175, 176);
    tracks.setVisible(true);
    EXPECT_EQ(tracks.row(3).getBounds(), juce::Rectangle<int>(0, 132, 175, 44));
    auto& row = tracks.row(2);
    // The sound's name ends where its previous/next buttons begin.
    EXPECT_GT(textRight(row.presetChooser()), 0);
    EXPECT_LE(textRight(row.presetChooser()), row.previousButton().getX());

    // Choosing the saxophone sends its type and the current slot, and lists its sounds.
    row.typeChooser().setSelectedId(2, juce::sendNotificationSync);
    const std::vector<std::pair<int, float>> expected = {{502, 1.0f}, {685, 2.0f}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(row.presetChooser().getNumItems(), 3);
    EXPECT_EQ(pageUpdates, 1);

    // Next with nothing selected loads the first sound; previous at the first does nothing.
    sent.clear();
    row.nextButton().triggerClick();
    test::pumpMessages(5);
    EXPECT_EQ(mode.calls.back(), "sound 2 s1-0");
    const size_t loads = mode.calls.size();
    row.previousButton().triggerClick();
    test::pumpMessages(5);
    EXPECT_EQ(mode.calls.size(), loads);
    EXPECT_EQ(sent.back(), std::make_pair(685, 2.0f));

    // Mute toggles and sends 694 + slot.
    sent.clear();
    row.muteButton().triggerClick();
    test::pumpMessages(5);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), std::make_pair(696, 1.0f));

    // A refresh shows the mirror's sound and sends nothing; "-NONE-" is never shown.
    sent.clear();
    gui.slots[2].instrumentType = 1;
    gui.slots[2].soundPresetId = "s1-2";
    gui.slots[2].instrumentName = "Sound s1-2";
    tracks.refresh();
    EXPECT_EQ(row.presetChooser().getSelectedId(), 3);
    gui.slots[1].instrumentType = -1;
    gui.slots[1].soundPresetId = "x";
    tracks.refresh();
    EXPECT_EQ(tracks.row(1).typeChooser().getText(), "");
    // Wild mirror values: a code without an item, a long name with control characters.
    gui.slots[0].instrumentType = 7;
    gui.slots[0].soundPresetId = "gone";
    gui.slots[0].instrumentName = std::string(10000, 'a') + "\x01\x02";
    tracks.refresh();
    tracks.reloadPresetList(9);
    test::pumpMessages(5);
    EXPECT_TRUE(sent.empty());
}

// Saving or importing lists a slot's sounds anew, which clears the chooser:
// the next refresh shows the slot's sound again, whether it is an item of the
// list or only a name.
TEST_F(Panels, ASlotsSoundIsShownAgainAfterItsListIsMadeAnew)
{
    mode.addSounds(0, 3);
    mode.addSounds(1, 2);
    TracksPanel tracks(context);
    tracks.setBounds(0, 0, 175, 176);
    tracks.setVisible(true);
    gui.slots[0] = {};
    gui.slots[0].instrumentType = 0;
    gui.slots[0].soundPresetId = "s0-1";
    gui.slots[0].instrumentName = "Sound s0-1";
    gui.slots[1] = {};
    gui.slots[1].instrumentType = 1;
    gui.slots[1].soundPresetId = "unlisted";
    gui.slots[1].instrumentName = "Edited Trombone";
    tracks.refresh();
    ASSERT_EQ(tracks.row(0).presetChooser().getText(), "Sound s0-1");
    ASSERT_EQ(tracks.row(1).presetChooser().getText(), "Edited Trombone");
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < 4; ++s)
            tracks.reloadPresetList(s);
        tracks.refresh();
        EXPECT_EQ(tracks.row(0).presetChooser().getSelectedId(), 2) << round;
        EXPECT_EQ(tracks.row(0).presetChooser().getText(), "Sound s0-1") << round;
        EXPECT_EQ(tracks.row(1).presetChooser().getText(), "Edited Trombone") << round;
    }
    EXPECT_TRUE(mode.calls.empty()) << "showing loads nothing";
    EXPECT_TRUE(sent.empty());
}
