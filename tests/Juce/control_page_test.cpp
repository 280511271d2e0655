// The MIDI control page and its connection table on a processor with factory
// data: every widget's place and what it writes, cell edits that send their
// own row first, what a refresh shows of the mirror (out-of-range values
// included) and that it writes nothing and loads nothing, the presets of a
// pair from new to import, comments that stay with their pair through slot
// switches, a closing editor and a saved state, and a breath controller
// connection heard in the rendered sound.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "Juce/ControlPage.h"
#include "Juce/StreloDialogs.h"
#include "Sound/MessageReporter.h"

using namespace OMVELA;
using test::pumpMessages;

namespace {

using test::Sent;

class ControlPageTest : public test::EditorFixture {
protected:
    ControlPageTest() : EditorFixture("strelo-control-page") { files.path = (folder.data() / "exported.zlc").string(); }
    ControlPage& page() { return livePage().mainPanel().controlPage(); }
    void openPage()
    {
        if (livePage().shownSubPage() != MainLivePanel::kControl)
            livePage().subPageButtonClicked(LivePage::kMidiControlButton);
        settle();
    }
    template <class Cell>
    Cell* cell(int column, int row)
    {
        page().table().listBox().scrollToEnsureRowIsOnscreen(row);
        return dynamic_cast<Cell*>(page().table().listBox().getCellComponent(column, row));
    }
    void chooseKind(int kind)
    {
        page().controllerCombo().setSelectedId(kind + 1, juce::sendNotificationSync);
        settle();
    }
    // Removes every connection of the shown pair through the page.
    void removeAllConnections()
    {
        for (int guard = 0; guard < 70 && page().table().rowCount() > 0; ++guard) {
            page().table().listBox().selectRow(0);
            settle();
            click(page().removeButton());
        }
    }
    int presetIndexNamed(const std::string& name)
    {
        auto& combo = page().presetCombo();
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText(i) == juce::String::fromUTF8(name.c_str()))
                return i;
        return -1;
    }
    // Level of slot 1's middle C held while the breath controller stays at
    // one value: the RMS of its second half second.
    double levelWithBreath(int breath)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        const int blocks = 86; // one second at 44.1 kHz
        double sum = 0.0;
        long count = 0;
        for (int b = 0; b < blocks + 43; ++b) {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
            if (b < blocks)
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 2, breath), 0);
            if (b == blocks)
                midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
            processor->processBlock(buffer, midi);
            if (b >= blocks / 2 && b < blocks)
                for (int i = 0; i < buffer.getNumSamples(); ++i) {
                    sum += (double) buffer.getSample(0, i) * buffer.getSample(0, i);
                    ++count;
                }
        }
        return count > 0 ? std::sqrt(sum / (double) count) : 0.0;
    }

};

} // namespace

TEST_F(ControlPageTest, WidgetsStandAtTheirPlacesWithTheirNamesAndTooltips)
{
    openPage();
    ControlPage& p = page();
    test::expectPlaces({
        {&p.controllerCombo(), "MIDI Controller", "Choose Hardware Controller Type", {145, 35, 148, 18}},
        {&p.beginnerButton(), "Beginner Mode", "Beginner Mode", {448, 37, 21, 21}},
        {&p.expertButton(), "Expert Mode", "Expert Mode", {503, 37, 21, 21}},
        {&p.slotButton(0), "Intrument 1", "Show control presets for Intrument 1", {32, 62, 89, 17}},
        {&p.slotButton(1), "Intrument 2", "Show control presets for Intrument 2", {158, 62, 89, 17}},
        {&p.slotButton(2), "Intrument 3", "Show control presets for Intrument 3", {278, 62, 89, 17}},
        {&p.slotButton(3), "Intrument 4", "Show control presets for Intrument4", {398, 62, 89, 17}},
        {&p.presetCombo(), "Preset", "Select MIDI Preset", {205, 110, 150, 18}},
        {&p.table(), "", "", {7, 148, 530, 128}},
        {&p.addButton(), "+", "Add Connection", {384, 268, 25, 25}},
        {&p.removeButton(), "-", "Remove Connection", {510, 268, 25, 25}},
        {&p.presetButton(ControlPage::kNew), "new", "New MIDI Control Preset", {388, 321, 26, 26}},
        {&p.presetButton(ControlPage::kSave), "save", "Save MIDI Control Preset", {429, 321, 26, 26}},
        {&p.presetButton(ControlPage::kSaveAs), "save as", "Save MIDI Control Preset As", {471, 321, 26, 26}},
        {&p.presetButton(ControlPage::kDelete), "delete", "Delete MIDI Control Preset", {388, 355, 26, 26}},
        {&p.presetButton(ControlPage::kImport), "import", "Import MIDI Control Preset", {423, 355, 31, 26}},
        {&p.presetButton(ControlPage::kExport), "export", "Export MIDI Control Preset", {471, 355, 33, 26}},
        {&p.commentsEditor(), "Comments", "", {10, 307, 340, 90}},
        {&p.closeButton(), "X", "Close", {p.getWidth() - 26, 20, 25, 25}},
    });
    EXPECT_EQ(p.getBounds().getWidth(), 544);
    EXPECT_EQ(p.controllerCombo().getNumItems(), 3);
    EXPECT_EQ(p.controllerCombo().getItemText(1), "Keyboard + BC");
    // The page's own panel is drawn at (1, 0) under its widgets: the light
    // box under the (dark) comment text.
    const auto shot = test::snapshot(p);
    EXPECT_TRUE(test::near(shot.getPixelAt(200, 390), juce::Colour(0xffdadada), 3))
        << test::describe(shot.getPixelAt(200, 390));
    // The table shows no column titles: its first row starts at its top.
    EXPECT_EQ(p.table().listBox().getHeader().getHeight(), 0);
    EXPECT_EQ(p.table().listBox().getHeader().getNumColumns(true), 5);
}

// Each user action and what it sends, in order; a choice that changes
// nothing sends nothing.
TEST_F(ControlPageTest, EveryWidgetWritesItsIdAndValue)
{
    chooseKit("Brass Section");
    openPage();
    ControlPage& p = page();
    removeAllConnections();
    for (int i = 0; i < 3; ++i)
        click(p.addButton());
    ASSERT_EQ(p.table().rowCount(), 3);
    p.table().listBox().selectRow(1);
    settle();

    const struct {
        const char* what;
        std::function<void()> act;
        Sent expected;
    } cases[] = {
        {"expert", [&] { click(p.expertButton()); }, {{522, 1.0f}}},
        {"beginner", [&] { click(p.beginnerButton()); }, {{522, 0.0f}}},
        {"add", [&] { click(p.addButton()); }, {{504, 1.0f}}},
        {"select row 2", [&] { p.table().listBox().selectRow(2); }, {{506, 2.0f}}},
        {"remove row 2", [&] { click(p.removeButton()); }, {{505, 2.0f}}},
        {"source of row 1",
         [&] { cell<SourceColumnCustomComponent>(2, 1)->combo().setSelectedId(2, juce::sendNotificationSync); },
         {{506, 1.0f}, {507, 2.0f}}},
        {"destination of row 0",
         [&] { cell<DestinationColumnCustomComponent>(3, 0)->combo().setSelectedId(5, juce::sendNotificationSync); },
         {{506, 0.0f}, {508, 4.0f}}},
        {"curve of row 2",
         [&] { cell<CurveTypeColumnCustomComponent>(4, 2)->combo().setSelectedId(8, juce::sendNotificationSync); },
         {{506, 2.0f}, {509, 7.0f}}},
        {"amount of row 1",
         [&] { cell<ConnectionAmountColumnCustomComponent>(5, 1)->slider().setValue(0.37, juce::sendNotificationSync); },
         {{506, 1.0f}, {510, 0.37f}}},
        {"slot 2", [&] { click(p.slotButton(1)); }, {{685, 1.0f}}},
        {"slot 2 again", [&] { click(p.slotButton(1)); }, {}},
        {"slot 1", [&] { click(p.slotButton(0)); }, {{685, 0.0f}}},
        {"remove with none selected",
         [&] {
             p.table().listBox().selectRow(0);
             settle();
             sent.clear();
             p.table().listBox().deselectAllRows();
             click(p.removeButton());
         },
         {{506, -1.0f}, {505, -1.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        c.act();
        settle();
        ASSERT_EQ(sent.size(), c.expected.size()) << (sent.empty() ? -1 : sent[0].first) << " "
                                                   << (sent.size() > 1 ? sent[1].first : -1);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, c.expected[i].first) << i;
            EXPECT_NEAR(sent[i].second, c.expected[i].second, 1e-6) << i;
        }
    }
    // The edits landed on their rows of the sound side's mapper.
    const GuiMapperTable& t = gui().mappers[LiveMidiManager::mapperIndex(0, live().controllerKind())];
    ASSERT_GE(t.count, 3);
    EXPECT_EQ(t.connections[1].source, 2);
    EXPECT_EQ(t.connections[0].parameter, 4);
    EXPECT_EQ(t.connections[2].curve, 7);
    EXPECT_NEAR(t.connections[1].amount, 0.37f, 1e-6);
    // The close button: back to the main sub-page, nothing sent.
    sent.clear();
    click(p.closeButton());
    EXPECT_EQ(gui().pageIndex, 0);
    EXPECT_EQ(livePage().mainPanel().getCurrentTabIndex(), 0);
    EXPECT_TRUE(sent.empty());
}

// "+" selects the new connection on the sound side while the table still
// holds the row it read before; an edit of another row must land on that row.
TEST_F(ControlPageTest, ACellEditSendsItsOwnRowFirstWhateverTheTableLastRead)
{
    openPage();
    removeAllConnections();
    click(page().addButton());
    click(page().addButton());
    page().table().listBox().selectRow(0);
    settle();
    ASSERT_EQ(page().table().selectedRow(), 0);
    // The sound side adds and selects a third connection; the editor has not refreshed.
    processor->setParameterFromGui(504, 1.0f);
    sent.clear();
    cell<SourceColumnCustomComponent>(2, 0)->combo().setSelectedId(2, juce::sendNotificationSync);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(506, 0.0f));
    EXPECT_EQ(sent[1], std::make_pair(507, 2.0f));
    settle();
    const GuiMapperTable& t = gui().mappers[LiveMidiManager::mapperIndex(0, live().controllerKind())];
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.connections[0].source, 2);
    EXPECT_EQ(t.connections[2].source, -1); // the new one stays unset
}

// What a refresh shows of the mirror, values no item names included; and
// that neither it nor any id passed on writes a parameter.
TEST_F(ControlPageTest, RefreshShowsTheMirrorAndWritesNothing)
{
    openPage();
    forward = false;
    sent.clear();
    const int kind = live().controllerKind();
    const int index = LiveMidiManager::mapperIndex(1, kind);
    const float nan = std::nanf("");
    struct Row {
        int source, destination, curve;
        float amount;
        const char* sourceText;
        const char* destinationText;
        int curveItem;
        double amountShown;
    };
    const Row rows[] = {
        {2, 4, 2, 0.5f, "BREATH CNTRL.", "PRESSURE", 3, 0.5},
        {132, 28, 7, 1.0f, "VELOCITY", "GROWL", 8, 1.0},
        {-1, -1, 12, nan, "", "", 0, 0.0},
        {200, 200, -3, 2.0f, "", "", 0, 1.0},
        {95, 32, 9, -1.0f, "CC 95  Phaser Level", "VOLUME", 10, 0.0},
    };
    const auto fill = [&](int count, int selected) {
        GuiMapperTable& t = gui().mappers[index];
        t.count = count;
        t.selected = selected;
        for (int i = 0; i < GuiMapperTable::kMaxConnections; ++i) {
            const Row& r = rows[(size_t) i % std::size(rows)];
            t.connections[i] = {r.source, r.destination, r.curve, r.amount};
        }
    };
    gui().slots[1].instrumentType = 1; // a saxophone: its growl
    gui().currentSlot = 1;
    fill((int) std::size(rows), 3);
    page().refresh();
    ASSERT_EQ(page().table().shownSlot(), 1);
    ASSERT_EQ(page().table().rowCount(), (int) std::size(rows));
    EXPECT_EQ(page().table().listBox().getSelectedRow(), 3);
    EXPECT_TRUE(page().removeButton().isEnabled());
    for (int r = 0; r < (int) std::size(rows); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cell<SourceColumnCustomComponent>(2, r)->combo().getText(), rows[r].sourceText);
        EXPECT_EQ(cell<DestinationColumnCustomComponent>(3, r)->combo().getText(), rows[r].destinationText);
        EXPECT_EQ(cell<CurveTypeColumnCustomComponent>(4, r)->combo().getSelectedId(), rows[r].curveItem);
        EXPECT_DOUBLE_EQ(cell<ConnectionAmountColumnCustomComponent>(5, r)->slider().getValue(), rows[r].amountShown);
    }
    // Another instrument in the slot: the same editors list the mute position.
    gui().slots[1].instrumentType = 2;
    page().refresh();
    EXPECT_EQ(cell<DestinationColumnCustomComponent>(3, 1)->combo().getText(), "MUTE POSITION");
    EXPECT_EQ(cell<DestinationColumnCustomComponent>(3, 0)->combo().getText(), "PRESSURE");

    // Hostile mirrors: 64 connections, selections and slots out of range, a long name.
    const struct {
        int count, selected, currentSlot, type;
        size_t nameBytes;
        int rowsShown, selectedShown;
    } states[] = {
        {64, 63, 1, 0, 10, 64, 63},   {64, 70, 1, 6, 0, 64, -1},      {90, -5, 1, -1, 10240, 64, -1},
        {-3, 0, 1, 1, 3, 0, -1},       {0, -1, 9, 2, 0, 0, -1},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.count);
        fill(s.count, s.selected);
        gui().currentSlot = s.currentSlot;
        gui().slots[1].instrumentType = s.type;
        gui().mapperNames[index] = std::string(s.nameBytes, 'n');
        page().refresh();
        EXPECT_EQ(page().table().rowCount(), s.rowsShown);
        EXPECT_EQ(page().table().selectedRow(), s.selectedShown);
        if (s.rowsShown == 64) {
            EXPECT_EQ(cell<SourceColumnCustomComponent>(2, 63)->combo().getText(), rows[63 % std::size(rows)].sourceText);
        }
    }
    for (float value : {3.0f, -1.0f})
        for (int id = -1; id <= 722; ++id)
            livePage().updateFromParameter(id, value);
    for (int id : {504, 505, 506, 507, 508, 509, 510, 522, 685, 710})
        livePage().updateFromParameter(id, nan);
    EXPECT_TRUE(sent.empty()) << sent.size() << " written, first id " << sent.front().first;
}

TEST_F(ControlPageTest, ConstructionAndRefreshesWriteNothing)
{
    // The fixture's editor was built and refreshed with the recording sink.
    EXPECT_TRUE(sent.empty());
    openPage();
    for (int kind = 0; kind < 3; ++kind) {
        live().setParameter(171, (float) kind);
        for (int slot = 0; slot < 4; ++slot) {
            gui().currentSlot = slot;
            page().refresh();
            settle();
        }
    }
    editor.reset();
    openEditor();
    openPage();
    EXPECT_TRUE(sent.empty()) << sent.front().first;
}

// A thousand presets of the shown pair, named with nothing or with 10 kB:
// listed, and listing them writes nothing.
TEST_F(ControlPageTest, AThousandPresetsAreListedWithoutWriting)
{
    openPage();
    sent.clear();
    // A thousand presets of the shown pair, named with nothing or with 10 kB.
    PresetManager& library = processor->soundManager().liveMidiLibrary();
    live().setParameter(171, 0.0f);
    const std::string model = live().getControlPresetIds(0, 0).front();
    std::string instrument, controller;
    library.getAttribute(model, "instrument", &instrument);
    library.getAttribute(model, "controller", &controller);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        const std::string id = library.newPreset("many");
        library.setAttribute(id, "instrument", instrument);
        library.setAttribute(id, "controller", controller);
        library.setAttribute(id, "name", i % 3 == 0 ? std::string() : i % 3 == 1 ? std::string(10240, 'x') : std::to_string(1000 + i));
    }
    gui().currentSlot = 0;
    page().refresh();
    settle();
    EXPECT_GE(page().presetCombo().getNumItems(), 1000);
    EXPECT_GE(presetIndexNamed("no name"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)); // no hang
    EXPECT_TRUE(sent.empty()) << sent.front().first;
}

// Refreshing with a configuration named like several presets ("untitled" is
// a usual name) keeps the current preset: the pair's unsaved mapping stays.
TEST_F(ControlPageTest, ARefreshNeverLoadsAPreset)
{
    openPage();
    ControlPage& p = page();
    click(p.presetButton(ControlPage::kNew));
    const std::string first = live().getControlPresetId(0, live().controllerKind());
    click(p.presetButton(ControlPage::kNew));
    const std::string second = live().getControlPresetId(0, live().controllerKind());
    ASSERT_NE(first, second);
    // Back to the first "untitled", then an unsaved connection.
    const int firstIndex = (int) (std::find(p.presetIds().begin(), p.presetIds().end(), first) - p.presetIds().begin());
    ASSERT_LT(firstIndex, (int) p.presetIds().size());
    p.presetCombo().setSelectedItemIndex(firstIndex, juce::sendNotificationSync);
    settle();
    ASSERT_EQ(live().getControlPresetId(0, live().controllerKind()), first);
    click(p.addButton());
    const int rows = p.table().rowCount();
    for (int i = 0; i < 3; ++i) {
        p.refresh();
        settle();
    }
    EXPECT_EQ(live().getControlPresetId(0, live().controllerKind()), first);
    EXPECT_EQ(p.table().rowCount(), rows);
    EXPECT_EQ(p.presetCombo().getSelectedItemIndex(), firstIndex);
}

TEST_F(ControlPageTest, LevelSlotsAndPresetNamesFollowTheLiveMode)
{
    openPage();
    ControlPage& p = page();
    // The level is offered for the plain keyboard only.
    for (int kind = 0; kind < 3; ++kind) {
        chooseKind(kind);
        EXPECT_EQ(live().controllerKind(), kind);
        EXPECT_EQ(p.beginnerButton().isVisible(), kind == 0) << kind;
        EXPECT_EQ(p.expertButton().isEnabled(), kind == 0) << kind;
    }
    chooseKind(0);
    processor->setParameterFromGui(522, 1.0f);
    settle();
    p.refresh(); // the mirror's level, as a full refresh reads it
    EXPECT_TRUE(p.expertButton().getToggleState());
    EXPECT_FALSE(p.beginnerButton().getToggleState());
    p.updateFromParameter(522, 0.0f);
    EXPECT_TRUE(p.beginnerButton().getToggleState());
    EXPECT_FALSE(p.expertButton().getToggleState());
    // Slot buttons by instrument code: names of the three voices, empty for
    // the others, disabled for an empty slot.
    const struct {
        int type;
        const char* text;
        bool enabled;
    } slots[] = {{0, "TRUMPET 1", true}, {1, "SAXOPHONE 2", true}, {-1, "", false}, {4, "", true}};
    for (int s = 0; s < 4; ++s)
        gui().slots[s].instrumentType = slots[s].type;
    p.refresh();
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(p.slotButton(s).getButtonText(), slots[s].text) << s;
        EXPECT_EQ(p.slotButton(s).isEnabled(), slots[s].enabled) << s;
    }
    settle(); // the live mode's own slots again
    // A preset named with nothing is listed as "no name"; a renamed preset
    // keeps its text until the list changes.
    click(p.presetButton(ControlPage::kNew));
    const std::string id = live().getControlPresetId(0, 0);
    live().renameControlPreset(id, "");
    click(p.presetButton(ControlPage::kNew));
    EXPECT_GE(presetIndexNamed("no name"), 0);
    live().renameControlPreset(id, "Renamed");
    p.refresh();
    EXPECT_LT(presetIndexNamed("Renamed"), 0);
    click(p.presetButton(ControlPage::kNew));
    EXPECT_GE(presetIndexNamed("Renamed"), 0);
}

// A comment belongs to its (slot, kind) pair: it follows the pair through
// slot and kind switches, and is found again after the editor closed while
// it was being typed, and in a restored state.
TEST_F(ControlPageTest, CommentsStayWithTheirPair)
{
    chooseKit("Brass Section");
    openPage();
    ControlPage& p = page();
    chooseKind(1);
    const auto stored = [this](int slot, int kind) {
        return juce::String::fromUTF8(live().liveMidiManager().getComment(slot, kind).c_str());
    };
    const juce::String otherPair = stored(1, 2);
    const juce::String typed = juce::String::fromUTF8("souffle \xe2\x99\xad doux");
    p.commentsEditor().setText(typed, true); // typing, never left
    click(p.slotButton(1));
    EXPECT_EQ(stored(0, 1), typed);
    EXPECT_EQ(p.commentsEditor().getText(), stored(1, 1));
    p.commentsEditor().setText("second slot", true);
    chooseKind(2);
    EXPECT_EQ(stored(1, 1), "second slot");
    EXPECT_EQ(p.commentsEditor().getText(), otherPair);
    EXPECT_EQ(stored(1, 2), otherPair);
    chooseKind(1);
    EXPECT_EQ(p.commentsEditor().getText(), "second slot");
    click(p.slotButton(0));
    EXPECT_EQ(p.commentsEditor().getText(), typed);
    // A refresh while typing (notes arriving) keeps what is being typed.
    p.commentsEditor().setText("being typed", true);
    processor->parameterChanged(556, 1.0f);
    settle();
    EXPECT_EQ(p.commentsEditor().getText(), "being typed");
    // The editor closes while the comment is typed.
    editor.reset();
    EXPECT_EQ(live().liveMidiManager().getComment(0, 1), "being typed");
    openEditor();
    openPage();
    EXPECT_EQ(page().commentsEditor().getText(), "being typed");
    // Saved with the state; a comment of bytes that are not UTF-8 shows.
    live().liveMidiManager().setComment(2, 1, "caf\xe9");
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    std::unique_ptr<OmvelaAudioFilter> other(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    other->setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(other->soundManager().liveMode().liveMidiManager().getComment(0, 1), "being typed");
    EXPECT_EQ(other->soundManager().liveMode().liveMidiManager().getComment(1, 1), "second slot");
    gui().currentSlot = 2;
    page().refresh();
    EXPECT_EQ(page().commentsEditor().getText(), juce::String::fromUTF8("caf\xc3\xa9"));
}

// The whole round of a user's breath set-up: the controller kind, the slot,
// the connection from the breath controller to the pressure, heard in the
// sound; saved as a preset of its own, chosen again, exported, deleted and
// imported with the same connection.
TEST_F(ControlPageTest, ABreathConnectionIsHeardAndKeptAsAPreset)
{
    openPage();
    ControlPage& p = page();
    chooseKind(1);
    click(p.slotButton(0));
    ASSERT_EQ(p.slotButton(0).getButtonText(), "TRUMPET 1");
    removeAllConnections();
    ASSERT_EQ(p.table().rowCount(), 0);
    const double softBare = levelWithBreath(20);
    const double loudBare = levelWithBreath(127);
    click(p.addButton());
    ASSERT_EQ(p.table().rowCount(), 1);
    cell<SourceColumnCustomComponent>(2, 0)->combo().setSelectedId(2, juce::sendNotificationSync);
    cell<DestinationColumnCustomComponent>(3, 0)->combo().setSelectedId(5, juce::sendNotificationSync);
    cell<CurveTypeColumnCustomComponent>(4, 0)->combo().setSelectedId(3, juce::sendNotificationSync);
    cell<ConnectionAmountColumnCustomComponent>(5, 0)->slider().setValue(1.0, juce::sendNotificationSync);
    settle();
    EXPECT_EQ(cell<SourceColumnCustomComponent>(2, 0)->combo().getText(), "BREATH CNTRL.");
    EXPECT_EQ(cell<DestinationColumnCustomComponent>(3, 0)->combo().getText(), "PRESSURE");
    const double soft = levelWithBreath(20);
    const double loud = levelWithBreath(127);
    ASSERT_GT(loud, 1e-4);
    const auto db = [](double a, double b) { return 20.0 * std::log10(std::max(a, 1e-9) / std::max(b, 1e-9)); };
    // The breath's own gate opens the note either way; the connection makes
    // the breath drive its level.
    EXPECT_GT(db(loud, soft), db(loudBare, softBare) + 6.0)
        << "bare " << softBare << " -> " << loudBare << ", connected " << soft << " -> " << loud;

    // Saved under a name of its own.
    click(p.presetButton(ControlPage::kSaveAs));
    auto dialogs = StreloDialogWindow::openDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    auto* name = dynamic_cast<NameWindow*>(dialogs[0]->getContentComponent());
    ASSERT_NE(name, nullptr);
    name->nameField->setText("Breath Pressure");
    name->buttonClicked(name->saveButton);
    settle();
    const std::string saved = live().getControlPresetId(0, 1);
    ASSERT_GE(presetIndexNamed("Breath Pressure"), 0);
    EXPECT_EQ(p.presetCombo().getText(), "Breath Pressure");
    // Another preset, then back: the connection comes with it.
    const int other = presetIndexNamed("Breath Pressure") == 0 ? 1 : 0;
    ASSERT_LT(other, p.presetCombo().getNumItems());
    p.presetCombo().setSelectedItemIndex(other, juce::sendNotificationSync);
    settle();
    EXPECT_NE(live().getControlPresetId(0, 1), saved);
    p.presetCombo().setSelectedItemIndex(presetIndexNamed("Breath Pressure"), juce::sendNotificationSync);
    settle();
    ASSERT_EQ(p.table().rowCount(), 1);
    EXPECT_EQ(gui().mappers[LiveMidiManager::mapperIndex(0, 1)].connections[0].source, 2);
    EXPECT_EQ(gui().mappers[LiveMidiManager::mapperIndex(0, 1)].connections[0].parameter, 4);
    // Exported, deleted, imported: the same connection under the same name.
    click(p.presetButton(ControlPage::kExport));
    ASSERT_TRUE(std::filesystem::exists(files.path));
    click(p.presetButton(ControlPage::kDelete));
    EXPECT_LT(presetIndexNamed("Breath Pressure"), 0);
    click(p.presetButton(ControlPage::kImport));
    EXPECT_GE(presetIndexNamed("Breath Pressure"), 0);
    EXPECT_NE(live().getControlPresetId(0, 1), saved);
    ASSERT_EQ(p.table().rowCount(), 1);
    const GuiMapperConnection& c = gui().mappers[LiveMidiManager::mapperIndex(0, 1)].connections[0];
    EXPECT_EQ(c.source, 2);
    EXPECT_EQ(c.parameter, 4);
    EXPECT_EQ(c.curve, 2);
    EXPECT_FLOAT_EQ(c.amount, 1.0f);
}

namespace {

class RecordingReporter : public MessageReporter {
public:
    std::vector<std::string> messages;
    void showMessage(const std::string&, const std::string& text) override { messages.push_back(text); }
};

// One chunk entry: its name, a 32-bit little-endian length and the payload.
void appendEntry(std::string& chunk, const std::string& name, const std::string& payload)
{
    chunk += name;
    chunk += '\0';
    const auto n = (std::uint32_t) payload.size();
    for (int b = 0; b < 4; ++b)
        chunk += (char) ((n >> (8 * b)) & 0xff);
    chunk += payload;
}

} // namespace

// A preset file whose comment is longer than the format holds: choosing it is
// reported, the page stays, and the other presets still load.
TEST_F(ControlPageTest, ADamagedPresetIsReportedAndTheOthersStillLoad)
{
    openPage();
    ControlPage& p = page();
    RecordingReporter reporter;
    MessageReporter* previous = setMessageReporter(&reporter);
    PresetManager& library = processor->soundManager().liveMidiLibrary();
    const auto presetWithComment = [&](const std::string& name, const std::string& comment) {
        click(p.presetButton(ControlPage::kNew));
        const std::string id = live().getControlPresetId(0, 0);
        std::string chunk;
        appendEntry(chunk, "midi_mapper", "");
        appendEntry(chunk, "comments", comment + '\0');
        library.writePresetData(id, chunk.data(), (int32_t) chunk.size());
        live().renameControlPreset(id, name);
        return id;
    };
    presetWithComment("Broken", std::string(300, 'c')); // longer than the format's texts
    const std::string latin = presetWithComment("Latin", "caf\xe9"); // not UTF-8
    click(p.presetButton(ControlPage::kNew)); // the list changes: the new names show
    ASSERT_GE(presetIndexNamed("Broken"), 0);
    ASSERT_GE(presetIndexNamed("Latin"), 0);
    p.presetCombo().setSelectedItemIndex(presetIndexNamed("Broken"), juce::sendNotificationSync);
    settle();
    ASSERT_EQ(reporter.messages.size(), 1u);
    EXPECT_NE(reporter.messages[0].find("could not be read"), std::string::npos) << reporter.messages[0];
    p.presetCombo().setSelectedItemIndex(presetIndexNamed("Latin"), juce::sendNotificationSync);
    settle();
    EXPECT_EQ(live().getControlPresetId(0, 0), latin);
    EXPECT_EQ(p.commentsEditor().getText(), juce::String::fromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(reporter.messages.size(), 1u);
    // A comment of 100 kB shows as much of it as a preset keeps (248 bytes, cut
    // between characters), and typing stops there too.
    std::string longComment;
    while (longComment.size() < 100 * 1024)
        longComment += "r\xc3\xa9";
    live().liveMidiManager().setComment(0, 0, longComment);
    const auto start = std::chrono::steady_clock::now();
    p.refresh();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(p.commentsEditor().getText().getNumBytesAsUTF8(), 247u); // 82 times "ré", then "r"
    EXPECT_EQ(live().liveMidiManager().getComment(0, 0).size(), longComment.size()); // nothing typed, nothing stored
    p.commentsEditor().setText("", false);
    p.commentsEditor().insertTextAtCaret(juce::String::repeatedString("ab", 200));
    EXPECT_EQ(p.commentsEditor().getText().length(), 248);
    setMessageReporter(previous);
}

// The text editors' rounded corners: half the height below 22 pixels, 10 from there.
TEST(ControlPageLook, TextEditorCornersFollowTheirHeight)
{
    for (int height : {10, 21, 22, 90}) {
        juce::TextEditor field;
        field.setColour(juce::TextEditor::backgroundColourId, juce::Colours::red);
        field.setBounds(0, 0, 120, height);
        const auto shot = test::snapshot(field);
        const float corner = height < 22 ? float(height / 2) : 10.0f;
        // Just inside the corner's arc is filled; the very corner is not.
        EXPECT_FALSE(test::near(shot.getPixelAt(0, 0), juce::Colours::red, 40)) << height;
        const int in = (int) std::ceil(corner * 0.35f) + 1;
        EXPECT_TRUE(test::near(shot.getPixelAt(in, in), juce::Colours::red, 40)) << height;
        // Along the top edge, past the corner, the fill reaches the edge.
        EXPECT_TRUE(test::near(shot.getPixelAt((int) corner + 2, 0), juce::Colours::red, 60)) << height;
    }
}
