// The live page's sub-page buttons and its centre, on a processor with the
// factory data: the three page tabs and the instrument settings,
// spatialisation and MIDI control buttons drawn at their places with their
// pictures, clicks choosing the centre's page (also from a lit button), the
// lit button following the page, the MIDI control page following the
// current slot, and the stage miniature drawn from and written to the
// mirror; the editor's space and cursor keys on the riff page's play button
// and riff list.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/ControlPage.h"
#include "Juce/InstrumentSettingsButton.h"
#include "Juce/SpacialisationPanel.h"
#include "Juce/SpacializationButton.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloColours.h"
#include "Sound/OmvelaAudioFilter.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using test::anyNear;
using test::describe;
using test::pixel;
using test::pumpMessages;

namespace {

const juce::Colour kAccent(0xffe1fa61);

class LiveButtons : public ::testing::Test {
protected:
    LiveButtons() : folder("strelo-live-buttons", test::TempDataFolder::Factory::Shipped)
    {
        processor.reset(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
        pumpMessages(10);
        processor->deliverPendingNotices();
        pumpMessages(20);
        editor->refreshFromProcessor();
        LivePage::setTabKeySeam([] { return false; });
    }
    ~LiveButtons() override
    {
        LivePage::setTabKeySeam(nullptr);
        editor.reset();
        processor.reset();
    }
    LivePage& page() { return editor->tabs().livePage(); }
    GuiState& gui() { return processor->guiState(); }
    void click(juce::Button& b)
    {
        b.triggerClick();
        pumpMessages(10);
    }
    EditorContext context(std::vector<std::pair<int, float>>* sent = nullptr)
    {
        EditorContext c{processor->soundManager(), gui(), {}, {}, {}, false};
        if (sent != nullptr)
            c.sendParameter = [sent](int id, float v) { sent->emplace_back(id, v); };
        return c;
    }

    test::TempDataFolder folder;
    std::unique_ptr<OmvelaAudioFilter> processor;
    std::unique_ptr<Strelo2EditorComponent> editor;
};

} // namespace

TEST_F(LiveButtons, SubPageButtonsStandAtTheirPlacesWithTheirPictures)
{
    const int w = page().getWidth();
    const auto shot = test::snapshot(page());
    const struct {
        juce::Component* button;
        juce::Rectangle<int> bounds;
    } places[] = {
        {&page().tabButton(LivePage::kConfigurationButton), {w - 149, 0, 148, 19}},
        {&page().tabButton(LivePage::kSpatialisationButton), {w - 149, 148, 148, 19}},
        {&page().tabButton(LivePage::kMidiControlButton), {w - 149, 320, 148, 19}},
        {&page().instrumentButton(), {741, 23, 145, 122}},
        {&page().spatialisationButton(), {741, 172, 145, 143}},
        {&page().controlButton(), {739, 341, 147, 41}},
        {&page().mainPanel(), {174, 0, 544, 430}},
    };
    for (const auto& p : places) {
        EXPECT_EQ(p.button->getBounds(), p.bounds) << p.button->getName();
        EXPECT_TRUE(p.button->isVisible()) << p.button->getName();
    }
    // Each page tab shows its picture: the accent dot at its left end and
    // light lettering along it.
    for (int b = 0; b < 3; ++b) {
        const auto r = page().tabButton((LivePage::SubPageButton) b).getBounds();
        EXPECT_TRUE(anyNear(shot, {r.getX() + 6, r.getY() + 7, 6, 5}, kAccent, 10)) << b;
        EXPECT_TRUE(anyNear(shot, r.withTrimmedLeft(20), juce::Colour(0xffdadada), 40)) << b;
    }
    // A new instance holds a trumpet in slot 1: its picture in the family's
    // body shade, the bullet of slot 1 and the title.
    ASSERT_EQ(gui().slots[0].instrumentType, 0);
    EXPECT_TRUE(anyNear(shot, {741, 40, 145, 100}, COLOUR_PALETTE[2], 4));
    EXPECT_EQ(page().instrumentButton().title(), "TRUMPET 1");
    EXPECT_TRUE(anyNear(shot, {741 + 130, 23 + 6, 12, 12}, COLOUR_PALETTE[0], 4));
    // The stage miniature: its room lines in grey and slot 1's marker in its colour.
    EXPECT_TRUE(anyNear(shot, {744, 175, 139, 137}, COLOUR_PALETTE[17], 4));
    EXPECT_TRUE(anyNear(shot, {744, 175, 139, 137}, COLOUR_PALETTE[0].withBrightness(
                            std::clamp(gui().slots[0].parameter(ParamId::kVolume), 0.0f, 1.0f)), 12));
}

TEST_F(LiveButtons, InstrumentButtonDrawsTheCurrentSlotsInstrument)
{
    InstrumentSettingsButton button("instrument settings", gui());
    button.setBounds(0, 0, 145, 122);
    button.setVisible(true);
    const struct {
        int slot, type, kind;
        bool picture;
        const char* title; // "" keeps the previous title
    } cases[] = {
        {0, 0, 0, true, "TRUMPET 1"},  {2, 2, 5, true, "TROMBONE 3"}, {3, 1, 1, true, "SAXOPHONE 4"},
        {1, 1, 2, false, "SAXOPHONE 2"}, // a mouthpiece past the two: bullet and title, no picture
        {1, 0, 6, false, "TRUMPET 2"},   // a mute kind outside 0..5
        {3, 3, 0, false, ""},            // an oboe has no pictures: nothing drawn
        {2, -1, 0, false, ""},           // an empty slot
    };
    juce::String previous;
    for (const auto& c : cases) {
        gui().currentSlot = c.slot;
        gui().slots[c.slot].instrumentType = c.type;
        gui().slots[c.slot].muteKind = c.kind;
        button.refresh();
        const juce::String expected = *c.title != 0 ? juce::String(c.title) : previous;
        EXPECT_EQ(button.title(), expected) << c.slot << " " << c.type;
        previous = button.title();
        const auto shot = test::snapshot(button);
        const bool drawn = c.type >= 0 && c.type <= 2;
        if (drawn) {
            // Slot s shows the bullet's frame 3 - s, whose dot is shade s of the family.
            EXPECT_TRUE(anyNear(shot, {134, 6, 10, 10}, COLOUR_PALETTE[c.slot + 4 * c.type], 3))
                << c.slot << " " << c.type << " bullet";
            EXPECT_EQ(anyNear(shot, {0, 25, 145, 97}, COLOUR_PALETTE[2 + 4 * c.type], 3), c.picture)
                << c.slot << " " << c.type << " " << c.kind;
        } else {
            bool empty = true;
            for (int y = 0; y < shot.getHeight(); y += 3)
                for (int x = 0; x < shot.getWidth(); x += 3)
                    empty = empty && shot.getPixelAt(x, y).getAlpha() == 0;
            EXPECT_TRUE(empty) << c.slot << " " << c.type;
        }
    }
    // The picture shows the mute: a straight mute darkens the bell that an open one leaves bright.
    gui().currentSlot = 0;
    gui().slots[0].instrumentType = 0;
    for (int kind : {0, 1}) {
        gui().slots[0].muteKind = kind;
        button.refresh();
        const auto shot = test::snapshot(button);
        EXPECT_EQ(anyNear(shot, {110, 40, 35, 60}, juce::Colour(0xff333333), 3), kind == 1) << kind;
    }
}

TEST_F(LiveButtons, ClicksChooseTheCentresPageAndLightItsButton)
{
    auto& p = page();
    juce::Button* instrument = &p.instrumentButton();
    juce::Button* spatial = &p.spatialisationButton();
    juce::Button* control = &p.controlButton();
    juce::Button* configTab = &p.tabButton(LivePage::kConfigurationButton);
    juce::Button* spatialTab = &p.tabButton(LivePage::kSpatialisationButton);
    juce::Button* midiTab = &p.tabButton(LivePage::kMidiControlButton);
    const struct {
        juce::Button* button;
        int page;
        juce::Button* lit;
    } steps[] = {
        {instrument, 1, instrument}, {configTab, 0, nullptr},   // the tab of the page shown returns
        {configTab, 1, instrument},  {control, 4, control},     // from one page straight to another
        {spatialTab, 2, spatial},    {spatial, 0, nullptr},     {midiTab, 4, control},
        {instrument, 1, instrument}, {instrument, 0, nullptr},  {spatial, 2, spatial},
        {midiTab, 4, control},       {control, 0, nullptr},
    };
    for (const auto& s : steps) {
        click(*s.button);
        EXPECT_EQ(gui().pageIndex, s.page) << s.button->getName();
        EXPECT_EQ(p.shownSubPage(), s.page);
        EXPECT_EQ(p.mainPanel().getCurrentTabIndex(), s.page);
        for (juce::Button* b : {instrument, spatial, control, configTab, spatialTab, midiTab})
            EXPECT_EQ(b->getToggleState(), b == s.lit) << "after " << s.button->getName() << ": " << b->getName();
        // Only the shown page is visible.
        for (int t = 0; t < p.mainPanel().pageCount(); ++t)
            EXPECT_EQ(p.mainPanel().getTabContentComponent(t)->isVisible(), t == s.page) << t;
    }
    // A page index set from outside (a restored state) is shown by the next refresh.
    gui().pageIndex = 2;
    p.refresh();
    EXPECT_EQ(p.mainPanel().getCurrentTabIndex(), 2);
    EXPECT_TRUE(spatial->getToggleState());
    EXPECT_EQ(editor->backgroundName(), "FOND_SPACIALISATION.png");
}

TEST_F(LiveButtons, MidiControlPageFollowsTheCurrentSlot)
{
    auto& p = page();
    auto& control = p.mainPanel().controlPage();
    gui().currentSlot = 2;
    click(p.controlButton());
    ASSERT_EQ(p.mainPanel().getCurrentTabIndex(), MainLivePanel::kControl);
    EXPECT_EQ(control.instrument(), 2);
    // The current slot changed elsewhere reaches the shown page.
    gui().currentSlot = 3;
    p.updateFromParameter(685, 3.0f);
    EXPECT_EQ(control.instrument(), 3);
    // Closing the page leaves its slot; a hidden page ignores the id; an
    // out-of-range slot is not taken.
    click(p.controlButton());
    gui().currentSlot = 1;
    p.updateFromParameter(685, 1.0f);
    EXPECT_EQ(control.instrument(), 3);
    gui().currentSlot = 9;
    click(p.tabButton(LivePage::kMidiControlButton));
    EXPECT_EQ(control.instrument(), 3);
    // The standalone program has no calibration pages.
    EditorContext standaloneContext{processor->soundManager(), gui(), {}, {}, {}, true};
    MainLivePanel standalone(standaloneContext);
    EXPECT_EQ(standalone.pageCount(), 6);
    EXPECT_EQ(p.mainPanel().pageCount(), 8);
}

TEST_F(LiveButtons, StageIsDrawnFromTheMirrorAndItsMarkersDragWithinTheFloor)
{
    std::vector<std::pair<int, float>> sent;
    const auto ctx = context(&sent);
    SpacialisationPanel stage(ctx);
    stage.setBounds(0, 0, 522, 243);
    stage.setVisible(true);
    for (auto& s : gui().slots)
        s.effectInstances = 0;
    gui().slots[1].instrumentType = 2;
    gui().slots[1].effectInstances = 2;
    gui().slots[1].horizontal[0] = 0.0;
    gui().slots[1].depth[0] = 0.5;
    gui().slots[1].horizontal[1] = 1.0;
    gui().slots[1].depth[1] = 0.2;
    gui().slots[1].parameter(ParamId::kVolume) = 1.0f;
    gui().currentSlot = 1;
    test::snapshot(stage); // the corners come from the latest paint
    EXPECT_EQ(stage.mapToPanel(0.5f, 0.5f), juce::Point<float>(260.0f, 177.0f));
    const auto items = stage.stageItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].instance, 1); // the back one first, the front one drawn on top
    // The marker's stem stands on its floor point in the slot's colour.
    const auto shot = test::snapshot(stage);
    EXPECT_TRUE(anyNear(shot, {258, 165, 5, 10}, COLOUR_PALETTE[1 + 4 * 2].withBrightness(1.0f), 12));
    // A press on instance 0's label, then a drag far past the floor's right
    // front corner: the marker goes to the wall and the front.
    const auto floor = stage.mapToPanel(0.5f, 0.5f);
    const int raise = (int) (243.0f * ((177.0f - 0.0f) / 242.0f) * 0.33333334f); // about the label
    stage.mouseDown(test::mouseAt(stage, {(int) floor.x, (int) floor.y - raise + 2}));
    ASSERT_EQ(stage.selectedSlot(), 1);
    ASSERT_EQ(stage.selectedInstance(), 0);
    stage.mouseDrag(test::mouseAt(stage, {900, 900}, juce::ModifierKeys::leftButtonModifier, true));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 41 + 1);
    EXPECT_FLOAT_EQ(sent[0].second, 1.0f);
    EXPECT_EQ(sent[1].first, 45 + 1);
    EXPECT_FLOAT_EQ(sent[1].second, 1.0f);
    stage.mouseUp(test::mouseAt(stage, {900, 900}));
    // A press away from every label selects nothing; a drag then sends nothing.
    sent.clear();
    stage.mouseDown(test::mouseAt(stage, {5, 5}));
    stage.mouseDrag(test::mouseAt(stage, {100, 100}, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_TRUE(sent.empty());
    // Stored positions outside the room and instance counts past four draw without fault.
    gui().slots[1].horizontal[0] = 7.0;
    gui().slots[1].depth[0] = -3.0;
    gui().slots[1].effectInstances = 9;
    EXPECT_EQ(stage.stageItems().size(), 4u);
    test::snapshot(stage);
}

TEST_F(LiveButtons, SpatialisationButtonTakesEveryClick)
{
    const auto ctx = context();
    SpacializationButton button("spacialization", ctx);
    button.setBounds(0, 0, 145, 143);
    button.setVisible(true);
    EXPECT_EQ(button.stage().getBounds(), juce::Rectangle<int>(3, 3, 139, 137));
    EXPECT_EQ(button.getComponentAt(70, 70), &button); // the stage inside ignores the mouse
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    button.triggerClick();
    pumpMessages(10);
    EXPECT_EQ(clicks, 1);
}

TEST_F(LiveButtons, SpaceAndCursorKeysActOnTheRiffPage)
{
    auto& riffPage = editor->tabs().riffPage();
    auto& play = riffPage.playButton();
    const auto press = [this](int code) { return editor->keyPressed(juce::KeyPress(code), editor.get()); };
    // The space bar flips the riff's play button in live mode too.
    ASSERT_EQ(editor->tabs().getCurrentTabIndex(), 0);
    EXPECT_FALSE(press(juce::KeyPress::spaceKey));
    EXPECT_TRUE(play.getToggleState());
    EXPECT_FALSE(press(juce::KeyPress::spaceKey));
    EXPECT_FALSE(play.getToggleState());

    // Four riffs of one style; the list shows them with the riff on display selected.
    RiffManager& riffs = processor->soundManager().riffMode();
    editor->tabs().setCurrentTabIndex(1);
    pumpMessages(10);
    // In riff mode the space bar starts and stops the riff on display (a factory riff).
    const auto factory = riffs.getRiffPresetIds();
    ASSERT_FALSE(factory.empty());
    riffs.displayRiff(factory.front(), false);
    const auto render = [this, &riffs] { // long enough for a riff change's short gap
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 20; ++i) {
            riffs.service();
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
        }
    };
    EXPECT_FALSE(press(juce::KeyPress::spaceKey));
    render();
    EXPECT_TRUE(riffs.isRiffPlaying());
    EXPECT_FALSE(press(juce::KeyPress::spaceKey));
    render();
    EXPECT_FALSE(riffs.isRiffPlaying());
    std::vector<std::string> ids;
    for (const char* name : {"one", "two", "three", "four"})
        ids.push_back(riffs.newRiff(name, "key test"));
    riffs.displayRiff(ids[0], false);
    auto& list = riffPage.riffList();
    list.setStyle("key test");
    ASSERT_EQ(list.getNumRows(), 4);
    const struct {
        int selected;
        int key;
        int expected;
    } cases[] = {
        {1, juce::KeyPress::upKey, 1},   // the first row is never reached upwards
        {2, juce::KeyPress::upKey, 1},   {3, juce::KeyPress::downKey, 3}, // the last row stays
        {2, juce::KeyPress::downKey, 3}, {0, juce::KeyPress::downKey, 1},
    };
    for (const auto& c : cases) {
        list.selectRow(c.selected);
        EXPECT_FALSE(press(c.key));
        EXPECT_EQ(list.getLastRowSelected(), c.expected) << c.selected << " key " << c.key;
        // The row chosen is the riff on display.
        EXPECT_EQ(riffs.getDisplayedRiffId(), ids[(size_t) c.expected]);
    }
    list.deselectAllRows();
    EXPECT_FALSE(press(juce::KeyPress::downKey)); // nothing selected: nothing happens
    EXPECT_EQ(list.getLastRowSelected(), -1);
    // In live mode the up and down keys leave the list alone.
    list.selectRow(2);
    editor->tabs().setCurrentTabIndex(0);
    pumpMessages(10);
    EXPECT_FALSE(press(juce::KeyPress::downKey));
    EXPECT_FALSE(press(juce::KeyPress::upKey));
    EXPECT_EQ(list.getLastRowSelected(), 2);
}
