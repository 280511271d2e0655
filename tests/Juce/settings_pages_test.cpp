// The instrument page (with its expert panel) and the spatialisation page
// against a mirror of the test's own, every write recorded: what a change of
// the current slot's instrument rebuilds and animates, each edit's id and
// value, refreshes writing nothing, the room, volumes and master equaliser,
// and bad values in the mirror.
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/InstrumentPage.h"
#include "Juce/SpacialisationPage.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"
#include "tests/support/TempDataFolder.h"
#include "utils/NameTables.h"

using namespace OMVELA;
using test::mouseAt;

namespace {

using Sent = std::vector<std::pair<int, float>>;

// The fixture puts a page between a mirror the test fills by hand and callbacks that merely
// record. Recorded writes are not copied back into the mirror, so a test changes gui itself and
// then calls refresh to let the page see it. Comparing the recorded lists checks the order of the
// writes as well as their ids and values.
class SettingsPages : public ::testing::Test {
protected:
    SettingsPages() : folder("strelo-settings-pages"), context{sound, gui, {}, [this] { ++pageUpdates; }, {}}
    {
        gui.reset();
        context.sendParameter = [this](int id, float v) { sent.push_back({id, v}); };
        context.gesture = [this](int id, bool starting) { gestures.push_back({id, starting}); };
    }
    // Bounds and visibility come before the first refresh, so a page is filled as one already on
    // view. The test owns the page and drops it at its end, while the context and the mirror the
    // page works on still exist.
    template <typename Page>
    std::unique_ptr<Page> open()
    {
        auto page = std::make_unique<Page>(context);
        page->setBounds(0, 0, 544, 430);
        page->setVisible(true);
        page->refresh();
        return page;
    }
    // Ids start at 1, as JUCE keeps 0 for "nothing selected". The synchronous notification runs
    // the page's handler before this returns, so the write is recorded without pumping messages.
    void choose(juce::ComboBox& box, int id) { box.setSelectedId(id, juce::sendNotificationSync); }

    // Declared first so that it is built before the sound manager and destroyed after it; moving
    // it down would change which folder the manager finds when it is constructed.
    test::TempDataFolder folder;
    SoundManager sound;
    GuiState gui;
    EditorContext context;
    Sent sent;
    std::vector<std::pair<int, bool>> gestures;
    int pageUpdates = 0;
};

} // namespace

TEST_F(SettingsPages, ANewInstrumentRebuildsItsControlsAndComesIntoView)
{
    gui.slots[0].instrumentType = 0;
    // Slots 1 and 2 share a type so that the later move between them can show a change of slot
    // without a change of instrument.
    gui.slots[1].instrumentType = 1;
    gui.slots[2].instrumentType = 1;
    gui.slots[1].material = 2;
    gui.currentSlot = 0;
    auto page = open<InstrumentPage>();
    EXPECT_EQ(page->shownInstrument(), 0);
    EXPECT_EQ(page->muteButtonCount(), 6);
    EXPECT_EQ(page->muteLabel().getText(), "Mute");
    EXPECT_FALSE(page->expertButton().isVisible());
    EXPECT_EQ(page->materialBox().getItemText(0), "Studio");
    // The mute buttons in a row of 60 x 60 from x 79.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page->muteButton(i).getBounds(), juce::Rectangle<int>(79 + 65 * i, 339, 60, 60)) << i;

    gui.currentSlot = 1;
    page->refresh();
    EXPECT_EQ(page->shownInstrument(), 1);
    EXPECT_EQ(page->muteButtonCount(), 2);
    EXPECT_EQ(page->muteButton(0).getName(), "Classic Mouth Piece");
    EXPECT_EQ(page->muteLabel().getText(), "Mouthpiece");
    EXPECT_TRUE(page->expertButton().isVisible());
    // An assertion, as the loop below reads 15 items. Type 1 takes its names from 15 on: item 0 is
    // name 15 and item 14 is name 29.
    ASSERT_EQ(page->materialBox().getNumItems(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(page->materialBox().getItemText(i), SOUND_PRESET_NAMES[15 + i]) << i;
    // The slot's material 2 is the third item, so its id is 3.
    EXPECT_EQ(page->materialBox().getSelectedId(), 3);
    // Frames 26 to 35 of the saxophone, one a tick, the last one staying.
    EXPECT_EQ(page->frameNumber(), InstrumentPage::kFirstFrame);
    for (int f = InstrumentPage::kFirstFrame; f <= InstrumentPage::kLastFrame; ++f) {
        page->stepAnimation();
        ASSERT_TRUE(page->currentPicture().isValid()) << f;
        EXPECT_EQ(page->currentPicture().getWidth(), 527);
    }
    // Images compare equal when they share the same pixel data, so this expects the very same
    // picture after another tick, not just a similar one.
    const juce::Image last = page->currentPicture();
    page->stepAnimation();
    EXPECT_EQ(page->currentPicture(), last);

    // Another saxophone slot: its values, nothing rebuilt, no animation.
    gui.slots[2].humanization = 0.4f;
    gui.currentSlot = 2;
    page->refresh();
    // One past the last frame marks an animation that has ended; a restart would have put the
    // number back to the first frame.
    EXPECT_EQ(page->frameNumber(), InstrumentPage::kLastFrame + 1);
    // The tolerance is needed because 0.4f widened to double is not exactly 0.4.
    EXPECT_NEAR(page->humanizationSlider().getValue(), 0.4, 1e-6);
    // Hidden and shown again, the picture comes into view again.
    page->setVisible(false);
    page->refresh();
    page->setVisible(true);
    page->refresh();
    EXPECT_EQ(page->frameNumber(), InstrumentPage::kFirstFrame);
    EXPECT_TRUE(sent.empty());
}

TEST_F(SettingsPages, InstrumentEditsGoToTheCurrentSlot)
{
    gui.slots[2].instrumentType = 0;
    // Starts away from 0 so that picking the first attack is a real change: a combo box sends no
    // notification when the id it is given is already selected.
    gui.slots[2].attackEnvelope = 3;
    gui.currentSlot = 2;
    auto page = open<InstrumentPage>();
    choose(page->attackBox(), 1);       // "Attack 1"
    choose(page->instancesBox(), 4);    // "4"
    choose(page->materialBox(), 3);
    // triggerClick only posts a message, so the click takes effect while messages are pumped.
    // Without the pump before the slider is set, the mute's write would come after the slider's.
    page->muteButton(4).triggerClick(); // "Plunger"
    test::pumpMessages(10);
    page->humanizationSlider().setValue(0.3, juce::sendNotificationSync);
    // The boxes turn ids into values differently: attack id 1 is sent as 0 and material id 3 as 2,
    // one less, but instances id 4 is sent as 4. The fifth mute button, index 4, sends its index.
    EXPECT_EQ(sent, (Sent{{122, 0.0f}, {108, 4.0f}, {117, 2.0f}, {113, 4.0f}, {83, 0.3f}}));
    EXPECT_EQ(page->muteButton(4).getName(), "Plunger");
    // The humanisation is one gesture when dragged.
    auto& slider = page->humanizationSlider();
    slider.mouseDown(mouseAt(slider, {10, 7}));
    slider.mouseUp(mouseAt(slider, {10, 7}));
    EXPECT_EQ(gestures, (std::vector<std::pair<int, bool>>{{83, true}, {83, false}}));
    // The close button goes back to the first page and writes nothing.
    sent.clear();
    // Set to another page first, so that the 0 found after the click must come from the button.
    gui.pageIndex = 1;
    page->closeButton().triggerClick();
    test::pumpMessages(10);
    EXPECT_EQ(gui.pageIndex, 0);
    EXPECT_EQ(pageUpdates, 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(page->closeButton().getBounds(), juce::Rectangle<int>(518, 20, 25, 25));
}

TEST_F(SettingsPages, RefreshSelectsWhatTheMirrorHoldsAndWritesNothing)
{
    // In the second row type 1 has mute kind 1, which lights button 1; in the third the same type
    // has kind 4, past its two buttons, so none is lit. The last two rows go beyond the ranges at
    // the top and at the bottom.
    const struct {
        int type, muteKind, instances, attack, material;
        int mute; // the button lit, -1 none
    } cases[] = {
        {0, 4, 2, 1, 14, 4}, {1, 1, 4, 3, 0, 1}, {1, 4, 1, 0, 5, -1}, {2, 12, 9, 7, 20, -1}, {2, -1, -3, -1, -1, -1},
    };
    // One page goes through all the rows, so a selection left over from the row before would show
    // up as a failure.
    auto page = open<InstrumentPage>();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " mute " + std::to_string(c.muteKind));
        GuiSlotRecord& r = gui.slots[3];
        r.instrumentType = c.type;
        r.muteKind = c.muteKind;
        r.effectInstances = c.instances;
        r.attackEnvelope = c.attack;
        r.material = c.material;
        gui.currentSlot = 3;
        page->refresh();
        for (int i = 0; i < page->muteButtonCount(); ++i)
            EXPECT_EQ(page->muteButton(i).getToggleState(), i == c.mute) << i;
        // An instance count is its own id: 4 selects id 4, while 9 and -3 select nothing.
        EXPECT_EQ(page->instancesBox().getSelectedId(), c.instances >= 1 && c.instances <= 4 ? c.instances : 0);
        // Attack and material count from 0, so their ids are one higher: attack 3 selects id 4 and
        // material 14 selects id 15, while attack 7 and material 20 leave the boxes empty.
        EXPECT_EQ(page->attackBox().getSelectedId(), c.attack >= 0 && c.attack <= 3 ? c.attack + 1 : 0);
        EXPECT_EQ(page->materialBox().getSelectedId(), c.material >= 0 && c.material <= 14 ? c.material + 1 : 0);
    }
    // Codes without a model of ours, an empty slot, a current slot outside the kit.
    for (int type : {3, 6}) {
        gui.slots[3].instrumentType = type;
        page->refresh();
        EXPECT_EQ(page->shownInstrument(), type);
        EXPECT_EQ(page->muteButtonCount(), 0);
        EXPECT_EQ(page->materialBox().getNumItems(), 0);
        EXPECT_FALSE(page->expertButton().isVisible());
        // A tick with no frames to show must leave the picture invalid, and the page must still
        // paint without one.
        page->stepAnimation();
        EXPECT_FALSE(page->currentPicture().isValid());
        EXPECT_TRUE(test::snapshot(*page).isValid());
    }
    gui.slots[3].instrumentType = -1;
    page->refresh();
    // The 6 is left from the last pass of the loop above.
    EXPECT_EQ(page->shownInstrument(), 6) << "an empty slot leaves the instrument's part as it was";
    gui.currentSlot = 7;
    page->refresh();
    // Covers the whole test, the bad values and the slot outside the kit included.
    EXPECT_TRUE(sent.empty());
}

TEST_F(SettingsPages, ExpertPanelEditsShowsAndKeepsItsState)
{
    // The walk goes from slot 3 to 0, 1 and 0 again: same instrument, another one, and back. Pitch
    // bend quality is set in slot 0 so that arriving there has something to show.
    gui.slots[3].instrumentType = 1;
    gui.slots[0].instrumentType = 1;
    gui.slots[1].instrumentType = 2;
    gui.slots[0].pitchBendQuality = true;
    gui.currentSlot = 3;
    auto page = open<InstrumentPage>();
    auto& expert = page->expertPanel();
    EXPECT_FALSE(expert.releaseSlider().isVisible()) << "closed at first";
    EXPECT_FALSE(expert.releaseSlider().isEnabled());
    page->expertButton().triggerClick();
    test::pumpMessages(10);
    // Passing true puts the moving components at their final places at once, so the bounds can be
    // checked without waiting for the animation.
    page->animator().cancelAllAnimations(true);
    EXPECT_EQ(expert.getBounds(), juce::Rectangle<int>(215, 328, 321, 74));
    EXPECT_TRUE(expert.releaseSlider().isVisible());
    expert.releaseSlider().setValue(0.25, juce::sendNotificationSync);
    gui.currentSlot = 0;
    page->refresh();
    EXPECT_TRUE(expert.pitchBendButton().getToggleState()) << "shown without a write";
    // Each click is pumped on its own, giving one write for on and one for off.
    expert.squealButton().triggerClick();
    test::pumpMessages(10);
    expert.squealButton().triggerClick();
    test::pumpMessages(10);
    // No entry for the pitch bend button, although the refresh changed its state.
    EXPECT_EQ(sent, (Sent{{80, 0.25f}, {89, 1.0f}, {89, 0.0f}}));
    // A trombone hides the panel; back on a saxophone it is open again.
    gui.currentSlot = 1;
    page->refresh();
    EXPECT_FALSE(expert.isVisible());
    gui.currentSlot = 0;
    page->refresh();
    EXPECT_TRUE(expert.isVisible());
    // The open size is expected straight after the refresh, with no animation to finish.
    EXPECT_EQ(expert.getBounds(), juce::Rectangle<int>(215, 328, 321, 74));
    page->expertButton().triggerClick();
    test::pumpMessages(10);
    page->animator().cancelAllAnimations(true);
    EXPECT_EQ(expert.getBounds(), juce::Rectangle<int>(215, 328, 88, 21));
    EXPECT_FALSE(expert.squealButton().isEnabled());
}

TEST_F(SettingsPages, SpatialisationWritesRoomVolumesAndEqualiserType)
{
    gui.currentSlot = 1;
    gui.slots[1].roomSwitch = false;
    auto page = open<SpacialisationPage>();
    EXPECT_FALSE(page->ambienceLed().getToggleState());
    // LED and switch stand for the same parameter, 40. Each click must give a single write: if the
    // widget that follows also sent one, the list below would hold doubles.
    page->ambienceLed().triggerClick();
    test::pumpMessages(10);
    EXPECT_TRUE(page->ambienceSwitch().getToggleState()) << "the switch follows the LED";
    page->ambienceSwitch().triggerClick();
    test::pumpMessages(10);
    EXPECT_FALSE(page->ambienceLed().getToggleState());
    page->roomSize().setValue(0.5, juce::sendNotificationSync);
    page->roomColour().setValue(0.25, juce::sendNotificationSync);
    // Volume ids run from 32 by index, so volume 2 writes 34 and volume 0, dragged below, reports
    // 32.
    page->volume(2).setValue(0.75, juce::sendNotificationSync);
    page->masterVolume().setValue(0.5, juce::sendNotificationSync);
    choose(page->eqType(), 15);
    choose(page->eqType(), 1);
    EXPECT_EQ(sent, (Sent{{40, 1.0f}, {40, 0.0f}, {38, 0.5f}, {39, 0.25f}, {34, 0.75f}, {36, 0.5f}, {119, 14.0f},
                          {119, 0.0f}}));
    EXPECT_EQ(page->eqType().getItemText(0), "OFF");
    EXPECT_EQ(page->eqType().getItemText(14), "Formant2");
    // A volume dragged is one gesture for the host.
    auto& volume = page->volume(0);
    volume.mouseDown(mouseAt(volume, {8, 20}));
    volume.mouseDrag(mouseAt(volume, {8, 10}, juce::ModifierKeys::leftButtonModifier, true));
    volume.mouseUp(mouseAt(volume, {8, 10}));
    // Guards front() and back(), which are undefined on an empty vector.
    ASSERT_GE(gestures.size(), 2u);
    EXPECT_EQ(gestures.front(), (std::pair<int, bool>{32, true}));
    EXPECT_EQ(gestures.back(), (std::pair<int, bool>{32, false}));
    EXPECT_EQ(page->stage().getBounds(), juce::Rectangle<int>(11, 133, 522, 243));
    EXPECT_EQ(page->closeButton().getRight(), 543);
}

TEST_F(SettingsPages, SpatialisationFollowsTheMirrorSilently)
{
    auto page = open<SpacialisationPage>();
    // The equaliser's type selected without being written back, a type
    // outside the list showing no item.
    const struct {
        // For types 0 to 14 the item is the type plus one; any other type expects 0. Type 15
        // follows 14, so a selection wrongly kept would be seen.
        int type, item;
    } types[] = {{0, 1}, {3, 4}, {14, 15}, {15, 0}, {-1, 0}, {1000, 0}};
    for (const auto& t : types) {
        gui.masterEqType = t.type;
        page->refresh();
        EXPECT_EQ(page->eqType().getSelectedId(), t.item) << t.type;
    }
    // The room of the slot current at the refresh.
    gui.slots[0].roomSize = 0.2f;
    gui.slots[3].roomSize = 0.9f;
    gui.slots[3].roomSwitch = true;
    gui.currentSlot = 3;
    page->refresh();
    EXPECT_NEAR(page->roomSize().getValue(), 0.9, 1e-6);
    EXPECT_TRUE(page->ambienceLed().getToggleState());
    gui.currentSlot = 0;
    page->refresh();
    EXPECT_NEAR(page->roomSize().getValue(), 0.2, 1e-6);
    // Changed values move their widgets; other ids and a hidden page nothing.
    page->updateFromParameter(33, 0.6f);
    page->updateFromParameter(36, 0.3f);
    // NaN differs from 0 in a comparison, so it counts as on; a test for "greater than 0" would
    // turn the switch off.
    page->updateFromParameter(40, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(page->volume(1).getValue(), 0.6, 1e-6);
    EXPECT_NEAR(page->masterVolume().getValue(), 0.3, 1e-6);
    EXPECT_TRUE(page->ambienceSwitch().getToggleState()) << "anything but 0 is on";
    page->updateFromParameter(37, 1.0f);
    page->updateFromParameter(119, 5.0f);
    // Still 0 because the last refresh found type 1000 in the mirror; following the change would
    // have selected id 6.
    EXPECT_EQ(page->eqType().getSelectedId(), 0) << "the type is followed at refreshes only";
    page->setVisible(false);
    page->updateFromParameter(33, 0.1f);
    // The 0.1 sent while the page was hidden is dropped, and the slider keeps 0.6.
    EXPECT_NEAR(page->volume(1).getValue(), 0.6, 1e-6);
    page->setVisible(true);
    // Positions and instance counts outside their ranges draw.
    for (auto& slot : gui.slots) {
        // An instrument in every slot gives the stage something to place at the bad positions.
        slot.instrumentType = 1;
        slot.effectInstances = 9;
        slot.horizontal[0] = 40.0;
        slot.depth[1] = -3.0;
    }
    page->refresh();
    EXPECT_TRUE(test::snapshot(*page).isValid());
    EXPECT_TRUE(sent.empty());
}
