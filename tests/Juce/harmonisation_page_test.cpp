// The harmonisation chooser of the live page, the harmonisation page and its
// voice rows, and the chord and scale display, on a processor with factory
// data: places, what each choice writes, what a refresh shows of the mirror
// (values no item names included) and that refreshes write nothing, the
// comment, and a melody over a chord heard through four voices set on the
// page, with the chord and scale the editor shows.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "Juce/HarmonizationPage.h"
#include "Juce/HarmonizationPanel.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloPopupMenu.h"
#include "RenderSession.h"
#include "tests/support/SoundMeasure.h"

using namespace OMVELA;
using test::pumpMessages;

namespace {

class Harmonisation : public test::EditorFixture {
protected:
    Harmonisation() : EditorFixture("strelo-harmonisation-page") {}
    HarmonizationPanel& panel() { return livePage().harmonizationPanel(); }
    HarmonizationPage& page()
    {
        return dynamic_cast<HarmonizationPage&>(livePage().mainPanel().page(MainLivePanel::kHarmonization));
    }
    void openPage()
    {
        if (gui().pageIndex != 3)
            click(panel().editButton());
        ASSERT_EQ(livePage().mainPanel().getCurrentTabIndex(), MainLivePanel::kHarmonization);
    }
    // The harmonisation lines of the render host (strelo-render --harm-info).
    std::map<std::string, std::string> harmInfo()
    {
        std::map<std::string, std::string> lines;
        const juce::StringArray all = juce::StringArray::fromLines(juce::String::fromUTF8(Render::harmonizationInfo(*processor).c_str()));
        for (const auto& line : all)
            if (line.contains("="))
                lines[line.upToFirstOccurrenceOf("=", false, false).toStdString()] =
                    line.fromFirstOccurrenceOf("=", false, false).toStdString();
        return lines;
    }
};

} // namespace

TEST_F(Harmonisation, PanelChoosesTheKitsHarmonisationAndOpensThePage)
{
    HarmonizationPanel& p = panel();
    EXPECT_EQ(p.getBounds(), juce::Rectangle<int>(2, 38, 175, 60));
    EXPECT_EQ(p.combo().getBounds(), juce::Rectangle<int>(0, 30, 167, 17));
    EXPECT_EQ(p.editButton().getBounds(), juce::Rectangle<int>(134, 33, 30, 11));
    EXPECT_EQ(p.combo().getTooltip(), "Select Harmonization Preset");
    EXPECT_EQ(p.editButton().getTooltip(), "Edit Harmonization Preset");
    // A new instance holds one trumpet: nothing to harmonise.
    ASSERT_EQ(gui().occupiedSlots, 1);
    EXPECT_EQ(p.combo().getText(), " Solo Mode");
    EXPECT_FALSE(p.combo().isEnabled());
    EXPECT_FALSE(p.editButton().isEnabled());
    int menus = 0;
    StreloPopupMenu::setTestResponder([&](const StreloPopupMenu&) {
        ++menus;
        return 0;
    });
    click(livePage().harmonizationButton());
    EXPECT_EQ(menus, 0);

    // Four instruments: the kit's harmonisation shown by its name.
    chooseKit("Brass Section");
    ASSERT_TRUE(p.combo().isEnabled());
    EXPECT_EQ(p.combo().getText(), juce::String::fromUTF8(gui().harmonizationName.c_str()));
    EXPECT_EQ(p.shownPresetId(), live().getCurrentHarmonizationPresetId());
    const auto ids = live().getHarmonizationPresetIds();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(p.combo().getNumItems(), (int) ids.size());
    // The header opens this chooser; a choice loads its preset.
    const int before = p.combo().getSelectedItemIndex();
    const int target = before == 1 ? 0 : 1;
    StreloPopupMenu::setTestResponder([&](const StreloPopupMenu&) {
        ++menus;
        return target + 1;
    });
    click(livePage().harmonizationButton());
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(live().getCurrentHarmonizationPresetId(), ids[(size_t) target]);
    EXPECT_EQ(p.combo().getSelectedItemIndex(), target);
    EXPECT_EQ(gui().pageIndex, 0);
    StreloPopupMenu::setTestResponder(nullptr);

    // EDIT opens the page and is lit while it shows, whoever closes it.
    click(p.editButton());
    EXPECT_EQ(gui().pageIndex, 3);
    EXPECT_EQ(livePage().mainPanel().getCurrentTabIndex(), MainLivePanel::kHarmonization);
    EXPECT_TRUE(p.editButton().getToggleState());
    click(p.editButton());
    EXPECT_EQ(gui().pageIndex, 0);
    EXPECT_FALSE(p.editButton().getToggleState());
    click(p.editButton());
    click(page().closeButton());
    EXPECT_EQ(livePage().mainPanel().getCurrentTabIndex(), 0);
    EXPECT_FALSE(p.editButton().getToggleState());
    click(p.editButton());
    livePage().subPageButtonClicked(LivePage::kMidiControlButton);
    settle();
    EXPECT_FALSE(p.editButton().getToggleState());

    // Back to one instrument: solo again.
    livePage().kitPanel().combo().setSelectedItemIndex(0, juce::sendNotificationSync);
    settle();
    ASSERT_EQ(gui().occupiedSlots, 1);
    EXPECT_EQ(p.combo().getText(), " Solo Mode");
    EXPECT_FALSE(p.combo().isEnabled());
}

// Presets of one name (a usual case: "untitled"): the current one is shown,
// by its id, and showing it loads nothing. A nameless one reads "no name".
TEST_F(Harmonisation, PanelShowsTheCurrentPresetAmongNamesakesAndLoadsNothing)
{
    chooseKit("Brass Section");
    live().newHarmonizationPreset();
    const std::string first = live().getCurrentHarmonizationPresetId();
    live().newHarmonizationPreset();
    const std::string second = live().getCurrentHarmonizationPresetId();
    live().loadHarmonizationPreset(first);
    settle();
    panel().reloadPresetIds();
    panel().updatePresetList();
    sent.clear();
    for (int i = 0; i < 3; ++i) {
        panel().refresh();
        settle();
    }
    EXPECT_EQ(live().getCurrentHarmonizationPresetId(), first);
    const int index = (int) (std::find(panel().presetIds().begin(), panel().presetIds().end(), first) -
                             panel().presetIds().begin());
    EXPECT_EQ(panel().combo().getSelectedItemIndex(), index);
    EXPECT_NE(first, second);
    EXPECT_TRUE(sent.empty());
    processor->soundManager().harmonizationLibrary().setAttribute(second, "name", "");
    panel().updatePresetList();
    EXPECT_GE(itemNamed(panel().combo(), "no name"), 0);
}

TEST_F(Harmonisation, PageWidgetsStandAtTheirPlacesAndWriteTheirIds)
{
    chooseKit("Brass Section");
    openPage();
    HarmonizationPage& h = page();
    const int W = h.getWidth();
    test::expectPlaces({
        {&h.propagateButton(), "Propagate Accidentals", "Propagate Accidentals", {435, 347, 21, 21}},
        {&h.spacingCombo(), "Minimum Note Spacing", "Minimum Note Spacing", {423, 371, 47, 19}},
        {&h.chordChannelCombo(), "Chord MIDI Channel", "Harmonize from MIDI port", {147, 346, 73, 17}},
        {&h.commentsEditor(), "Comments", "", {11, 253, 349, 63}},
        {&h.splitSlider(), "Keyboard Split", "Keyboard Split", {60, 62, 416, 59}},
        {&h.closeButton(), "X", "Close", {W - 26, 20, 25, 25}},
        {&h.row(0), "", "", {0, 149, 536, 22}},
        {&h.row(3), "", "", {0, 215, 536, 22}},
        {&h.row(1).channelCombo(), "MIDI Channel", "Select Harmonization MIDI channel", {60, 0, 52, 19}},
        {&h.row(1).zoneCombo(), "Harmony Type", "Select Harmonization Split Zone", {116, 0, 52, 19}},
        {&h.row(1).typeCombo(), "Harmony Type", "Select Harmonization Type", {172, 0, 100, 19}},
        {&h.row(1).parameterCombo(), "Harmony Param", "Select Harmonization Parameter", {278, 0, 100, 19}},
        {&h.row(1).octaveCombo(), "Octave", "Select Octave Transposition", {384, 0, 50, 19}},
        {&h.row(1).lowestCombo(), "Low", "Instrument Lowest Note", {440, 0, 40, 19}},
        {&h.row(1).highestCombo(), "High", "Instrument Highest Note", {486, 0, 40, 19}},
    });
    EXPECT_EQ(h.chordChannelCombo().getNumItems(), 17);
    EXPECT_EQ(h.row(2).lowestCombo().getNumItems(), 127);
    EXPECT_EQ(h.row(2).highestCombo().getItemText(126), "F#9");

    const struct {
        const char* what;
        std::function<void()> act;
        test::Sent expected;
    } cases[] = {
        {"low zone", [&] { choose(h.chordChannelCombo(), "Low"); }, {{512, 1.0f}}},
        {"channel 5", [&] { choose(h.chordChannelCombo(), "5"); }, {{513, 5.0f}, {512, 0.0f}}},
        {"whole tone", [&] { choose(h.spacingCombo(), "1st"); }, {{519, 1.0f}}},
        {"half tone", [&] { choose(h.spacingCombo(), "1/2st"); }, {{519, 0.0f}}},
        {"accidentals", [&] { click(h.propagateButton()); }, {{520, h.propagateButton().getToggleState() ? 0.0f : 1.0f}}},
        {"split", [&] { h.splitSlider().setValue(50.0, juce::sendNotificationSync); }, {{521, 50.0f}}},
        {"scale transposition", [&] { choose(h.row(1).typeCombo(), "Scale Transp."); }, {{524, 2.0f}, {540, 7.0f}}},
        {"third below", [&] { choose(h.row(1).parameterCombo(), "third below"); }, {{540, -2.0f}}},
        {"chromatic", [&] { choose(h.row(2).typeCombo(), "Chroma Transp."); }, {{525, 1.0f}, {541, 12.0f}}},
        {"unison", [&] { choose(h.row(2).parameterCombo(), "unison"); }, {{541, 0.0f}}},
        {"-12", [&] { choose(h.row(2).parameterCombo(), "-12"); }, {{541, -12.0f}}},
        {"polyphonic", [&] { choose(h.row(3).typeCombo(), "Polyphonic"); }, {{526, 4.0f}, {542, 0.0f}}},
        {"3rd note", [&] { choose(h.row(3).parameterCombo(), "3rd note"); }, {{542, 2.0f}}},
        {"melody", [&] { choose(h.row(2).typeCombo(), "Melody"); }, {{525, 0.0f}, {541, 0.0f}}},
        {"channel 16", [&] { choose(h.row(0).channelCombo(), "Ch.16"); }, {{531, 16.0f}}},
        {"all channels", [&] { choose(h.row(0).channelCombo(), "All"); }, {{531, 0.0f}}},
        {"low zone of the voice", [&] { choose(h.row(0).zoneCombo(), "Low"); }, {{527, 0.0f}}},
        {"high zone", [&] { choose(h.row(0).zoneCombo(), "High"); }, {{527, 1.0f}}},
        {"octave -4", [&] { choose(h.row(3).octaveCombo(), "-4"); }, {{538, -4.0f}}},
        {"octave 3", [&] { choose(h.row(3).octaveCombo(), "3"); }, {{538, 3.0f}}},
        {"lowest C-1", [&] { choose(h.row(2).lowestCombo(), "C-1"); }, {{549, 0.0f}}},
        {"highest F#9", [&] { choose(h.row(2).highestCombo(), "F#9"); }, {{545, 126.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        c.act();
        settle();
        ASSERT_EQ(sent.size(), c.expected.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], c.expected[i]) << i;
    }
    // The sound side took them: the next refresh shows each default chosen.
    EXPECT_EQ(h.row(1).parameterCombo().getText(), "third below");
    EXPECT_EQ(h.row(3).parameterCombo().getText(), "3rd note");
    EXPECT_EQ(h.row(2).highestCombo().getText(), "F#9");
    EXPECT_EQ(gui().chordChannel, 5);
    EXPECT_FALSE(gui().programFlag);
    EXPECT_EQ(gui().harmony.spacing, 0);
    sent.clear();
    click(h.closeButton());
    EXPECT_EQ(gui().pageIndex, 0);
    EXPECT_TRUE(sent.empty());
}

// The rows by algorithm: their parameter items and the default each new type
// starts with, shown by the next refresh.
TEST_F(Harmonisation, EachTypeListsItsParametersAndStartsOnItsDefault)
{
    chooseKit("Brass Section");
    openPage();
    HarmonizationSlotComponent& row = page().row(2);
    const struct {
        const char* type;
        int items;
        const char* first;
        const char* last;
        const char* shownDefault;
    } types[] = {
        {"Chroma Transp.", 25, "-12", "12", "12"},
        {"Scale Transp.", 15, "octave below", "octave above", "octave above"},
        {"Polyphonic", 4, "top note", "4th note", "top note"},
        {"Melody", 1, "-none-", "-none-", "-none-"},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        choose(row.typeCombo(), t.type);
        EXPECT_EQ(row.parameterCombo().getNumItems(), t.items);
        EXPECT_EQ(row.parameterCombo().getItemText(0), t.first);
        EXPECT_EQ(row.parameterCombo().getItemText(t.items - 1), t.last);
        EXPECT_EQ(row.parameterCombo().getSelectedId(), 0); // until the next refresh
        settle();
        EXPECT_EQ(row.parameterCombo().getText(), t.shownDefault);
    }
    // The algorithms the type chooser does not offer, from a loaded preset:
    // the parameter items follow, the type keeps what it showed.
    forward = false;
    gui().harmony.voices[2].algorithm = 3;
    gui().harmony.voices[2].parameter = 1;
    page().refresh();
    EXPECT_EQ(row.typeCombo().getText(), "Melody");
    EXPECT_EQ(row.parameterCombo().getNumItems(), 4);
    EXPECT_EQ(row.parameterCombo().getText(), "2nd note blw mldy");
}

// What a refresh shows of the mirror, and what it leaves when a value names
// no item; nothing is written, by the page, the rows or the panel.
TEST_F(Harmonisation, RefreshShowsTheMirrorAndWritesNothing)
{
    chooseKit("Brass Section");
    openPage();
    forward = false;
    sent.clear();
    HarmonizationPage& h = page();
    GuiVoiceSettings& v = gui().harmony.voices[1];
    v = GuiVoiceSettings{1, 1, 3, 0, -5, 96, 36};
    gui().slots[1].instrumentType = 2;
    gui().programFlag = false;
    gui().chordChannel = 4;
    gui().harmony.splitNote = 5;
    gui().harmony.spacing = 1;
    gui().harmony.propagateAccidentals = false;
    h.refresh();
    HarmonizationSlotComponent& row = h.row(1);
    EXPECT_EQ(row.typeCombo().getText(), "Chroma Transp.");
    EXPECT_EQ(row.parameterCombo().getText(), "-5");
    EXPECT_EQ(row.zoneCombo().getText(), "High");
    EXPECT_EQ(row.channelCombo().getText(), "Ch.3");
    EXPECT_EQ(row.octaveCombo().getText(), "0");
    EXPECT_EQ(row.lowestCombo().getText(), "C2");
    EXPECT_EQ(row.highestCombo().getText(), "C7");
    EXPECT_EQ(row.instrumentType(), 2);
    EXPECT_EQ(h.chordChannelCombo().getText(), "4");
    EXPECT_EQ(h.spacingCombo().getText(), "1st");
    EXPECT_FALSE(h.propagateButton().getToggleState());
    EXPECT_EQ(h.splitSlider().getValue(), 12.0); // shown within 12..84, the kit's value untouched
    EXPECT_EQ(gui().harmony.splitNote, 5);
    gui().harmony.splitNote = 100;
    gui().programFlag = true; // "Low" whatever the channel holds
    h.refresh();
    EXPECT_EQ(h.splitSlider().getValue(), 84.0);
    EXPECT_EQ(h.chordChannelCombo().getText(), "Low");

    // Values no item names: each chooser keeps what it showed.
    const GuiVoiceSettings shown = v;
    const struct {
        const char* what;
        GuiVoiceSettings value;
    } hostile[] = {
        {"algorithm 9", {9, 1, 3, 0, -5, 96, 36}},   {"octave 7", {1, 1, 3, 7, -5, 96, 36}},
        {"parameter 40", {1, 1, 3, 0, 40, 96, 36}},  {"channel 30", {1, 1, 30, 0, -5, 96, 36}},
        {"zone 3", {1, 3, 3, 0, -5, 96, 36}},        {"notes 127", {1, 1, 3, 0, -5, 127, 127}},
        {"note bytes 255", {1, 1, 3, 0, -5, 255, 255}},
        {"negative", {-1, -1, -1, -9, -40, 0, 0}},
    };
    for (const auto& c : hostile) {
        SCOPED_TRACE(c.what);
        h.refresh(); // back to the shown values
        v = c.value;
        h.refresh();
        EXPECT_EQ(row.typeCombo().getText(), "Chroma Transp.");
        if (c.value.octave != 0) {
            EXPECT_EQ(row.octaveCombo().getText(), "0");
        }
        if (c.value.channel != 3) {
            EXPECT_EQ(row.channelCombo().getText(), "Ch.3");
        }
        if (c.value.zone != 1) {
            EXPECT_EQ(row.zoneCombo().getText(), "High");
        }
        if (c.value.highestNote >= 127) {
            EXPECT_EQ(row.highestCombo().getText(), "C7");
            EXPECT_EQ(row.lowestCombo().getText(), "C2");
        }
        if (c.value.algorithm == 9) {
            EXPECT_EQ(row.parameterCombo().getNumItems(), 0);
        } else if (c.value.parameter == 40) {
            EXPECT_EQ(row.parameterCombo().getText(), "-5");
        }
        v = shown;
    }
    gui().harmony.voices[1].algorithm = 1;
    gui().slots[1].instrumentType = -1;
    h.refresh();
    const auto tag = test::snapshot(row);
    EXPECT_TRUE(test::near(tag.getPixelAt(17, 9), COLOUR_PALETTE[16], 8));
    // 522 refreshes nothing; ids 512 and 551 refresh the shown page, none a hidden one.
    gui().chordChannel = 9;
    gui().programFlag = false;
    h.updateFromParameter(522, 1.0f);
    EXPECT_EQ(h.chordChannelCombo().getText(), "Low");
    h.updateFromParameter(551, 1.0f);
    EXPECT_EQ(h.chordChannelCombo().getText(), "9");
    for (int id = 0; id <= 721; ++id)
        livePage().updateFromParameter(id, 3.0f);
    EXPECT_TRUE(sent.empty()) << sent.front().first;
}

TEST_F(Harmonisation, BuildingAndRefreshingWriteNothing)
{
    chooseKit("Brass Section");
    sent.clear();
    editor.reset();
    openEditor();
    openPage();
    for (int i = 0; i < 3; ++i) {
        page().refresh();
        panel().refresh();
        livePage().refresh();
        settle();
    }
    // Only the EDIT key's own page change happened: no parameter.
    EXPECT_TRUE(sent.empty()) << sent.front().first;
}

// The comment: shown in any script after the page was hidden and shown,
// kept while it is being typed, stored when the editor closes, saved with
// the state; bytes that are not UTF-8 show as they are.
TEST_F(Harmonisation, TheCommentIsTheKitsAndIsNeverLost)
{
    chooseKit("Brass Section");
    openPage();
    HarmonizationPage& h = page();
    const juce::String text = juce::String::fromUTF8("Quatre voix \xe2\x80\x94 tierce \xe2\x99\xad, quinte");
    live().kit().setHarmonizationComments(text.toStdString());
    h.refresh();
    EXPECT_EQ(h.commentsEditor().getText(), text);
    click(page().closeButton());
    openPage();
    EXPECT_EQ(page().commentsEditor().getText(), text);
    // Typing: refreshes (a chord heard) leave the text; nothing is stored yet.
    page().commentsEditor().setText("Typed, never left", true);
    processor->parameterChanged(556, 1.0f);
    settle();
    EXPECT_EQ(page().commentsEditor().getText(), "Typed, never left");
    EXPECT_EQ(juce::String::fromUTF8(live().kit().getHarmonizationComments().c_str()), text);
    // The editor closes meanwhile: stored, and saved with the state.
    editor.reset();
    EXPECT_EQ(live().kit().getHarmonizationComments(), "Typed, never left");
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    std::unique_ptr<OmvelaAudioFilter> other(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    other->setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(other->soundManager().liveMode().kit().getHarmonizationComments(), "Typed, never left");
    live().kit().setHarmonizationComments("caf\xe9");
    openEditor();
    openPage();
    EXPECT_EQ(page().commentsEditor().getText(), juce::String::fromUTF8("caf\xc3\xa9"));
}

// A melody note over a chord, the four voices set on the page: each slot,
// heard alone, plays the note its voice makes of the melody, as the render
// host's harmonisation lines say it was set; with a scale transposition the
// chord and scale names and their captions show what the render host prints.
TEST_F(Harmonisation, VoicesSetOnThePageFollowAMelodyOverAChord)
{
    chooseKit("Brass Section");
    ASSERT_EQ(gui().slots[2].instrumentType, 2);
    openPage();
    HarmonizationPage& h = page();
    choose(h.chordChannelCombo(), "Low");
    h.splitSlider().setValue(60.0, juce::sendNotificationSync);
    const struct {
        const char* type;
        const char* parameter;
        const char* octave;
        int expected; // the note heard for the melody E4 over C major
    } voices[] = {
        {"Melody", "-none-", "0", 64},
        {"Scale Transp.", "third below", "0", 60},
        {"Chroma Transp.", "unison", "-1", 52},
        {"Scale Transp.", "fifth below", "0", 57}, // (the trombone plays from C3)
    };
    for (int v = 0; v < 4; ++v) {
        HarmonizationSlotComponent& row = h.row(v);
        choose(row.typeCombo(), voices[v].type);
        settle();
        choose(row.parameterCombo(), voices[v].parameter);
        choose(row.octaveCombo(), voices[v].octave);
        choose(row.zoneCombo(), "High");
        choose(row.channelCombo(), "All");
        choose(row.lowestCombo(), "C1");
        choose(row.highestCombo(), "C7");
        settle();
    }
    // As the render host reports them (algorithm, parameter, octave, zone,
    // channel; the note limits it gives in played notes, through the voice).
    const auto info = harmInfo();
    EXPECT_EQ(info.at("voice0"), "0,0,0,1,0,24,96");
    EXPECT_EQ(info.at("voice1").substr(0, 10), "2,-2,0,1,0");
    EXPECT_EQ(info.at("voice2").substr(0, 11), "1,0,-1,1,0,");
    EXPECT_EQ(info.at("voice3").substr(0, 11), "2,-4,0,1,0,");
    EXPECT_EQ(info.at("split"), "60");

    // Each slot alone: the chord C3 E3 G3 below the split, the melody E4 above.
    const double rate = 44100.0;
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        for (int s = 0; s < 4; ++s)
            processor->setParameterFromGui(694 + s, s == slot ? 0.0f : 1.0f);
        std::vector<float> left;
        int playing = -1;
        juce::AudioBuffer<float> buffer(2, 512);
        for (int b = 0; b < 100; ++b) {
            juce::MidiBuffer midi;
            if (b == 0)
                for (int n : {48, 52, 55})
                    midi.addEvent(juce::MidiMessage::noteOn(1, n, (juce::uint8) 90), 0);
            if (b == 4)
                midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 0);
            if (b == 90)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            processor->processBlock(buffer, midi);
            left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
            if (b == 60)
                playing = live().kit().slot(slot).getPlayingNote();
            if (b == 60 && slot == 0) {
                // The chord is held: its name and its scale, as the render host prints them.
                settle();
                const auto held = harmInfo();
                EXPECT_FALSE(held.at("chord").empty());
                ASSERT_TRUE(editor->chordAndScaleShown());
                EXPECT_EQ(editor->chordLabel().getText().toStdString(), held.at("chord"));
                EXPECT_EQ(editor->scaleLabel().getText().toStdString(), held.at("scale"));
                const auto shot = test::snapshot(*editor);
                EXPECT_TRUE(test::anyNear(shot, {725, 516, 30, 18}, BASE_COLOURS[2], 30)) << "the captions";
            }
        }
        EXPECT_EQ(playing, voices[slot].expected);
        const double hz = Measure::autocorrelationPitch(left, 512 * 30, 512 * 50, rate, 60.0, 1000.0);
        ASSERT_GT(hz, 0.0);
        EXPECT_NEAR(Measure::cents(hz, Measure::noteFrequency(voices[slot].expected)), 0.0, 40.0)
            << hz << " Hz for note " << voices[slot].expected;
    }
    for (int s = 0; s < 4; ++s)
        processor->setParameterFromGui(694 + s, 0.0f);
    settle();

    // No voice transposing by scale steps: the display and captions go.
    choose(h.row(1).typeCombo(), "Melody");
    choose(h.row(3).typeCombo(), "Melody");
    settle();
    EXPECT_FALSE(editor->chordAndScaleShown());
    const auto shot = test::snapshot(*editor);
    EXPECT_FALSE(test::anyNear(shot, {725, 516, 30, 18}, BASE_COLOURS[2], 30));
    // Riff mode shows none either.
    choose(h.row(1).typeCombo(), "Scale Transp.");
    settle();
    EXPECT_TRUE(editor->chordAndScaleShown());
    editor->tabs().setCurrentTabIndex(1);
    settle();
    EXPECT_FALSE(editor->chordAndScaleShown());
}
