// The automation page in the editor of a processor made as a host makes
// it: the parameter cards' "A" opening it on their parameter and slot, the
// six ids and the curve that one (kind, slot) decides, the chooser of each
// instrument, widgets following the mirror silently, strokes written into
// the shown slot's automation and switching it on, note times moving only
// the cursor, loads starting the history again, bad values; and a Volume
// automation heard moving the level over its cycle.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/AutomatizationPage.h"
#include "Juce/GuiAssert.h"
#include "Juce/ParametersPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using test::pumpMessages;

namespace {

using Sent = std::vector<std::pair<int, float>>;

class AutomationPage : public ::testing::Test {
protected:
    AutomationPage() : folder("strelo-automation-page", test::TempDataFolder::Factory::Shipped)
    {
        // The instruments' configurations come from this test's data folder.
        InstrumentConfigurationStore::reset();
        processor.reset(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        setKit({0, 1, 2, 6});
        editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
        refresh();
    }
    ~AutomationPage() override
    {
        Strelo2EditorComponent::setParameterSink(nullptr);
        editor.reset();
        processor.reset();
        InstrumentConfigurationStore::reset();
    }
    void setKit(std::array<int, 4> types)
    {
        for (int s = 0; s < 4; ++s)
            processor->setParameter(500 + s, (float) types[(size_t) s]);
    }
    void refresh()
    {
        processor->deliverPendingNotices();
        pumpMessages(20);
        editor->refreshFromProcessor();
    }
    void record()
    {
        Strelo2EditorComponent::setParameterSink([this](int id, float v) { sent.emplace_back(id, v); });
    }
    MainLivePanel& centre() { return editor->tabs().livePage().mainPanel(); }
    AutomatizationPage& page() { return centre().automationPage(); }
    GuiState& gui() { return processor->guiState(); }
    Curve& soundCurve(int slot, int kind)
    {
        return processor->soundManager().liveMode().getInstrument(slot)->automation(kind).m_enveloppe;
    }
    // A mouse event on the curve editor at a point in content units.
    juce::MouseEvent on(float x, float y, bool dragged = false)
    {
        auto& curve = page().curve();
        const auto p = curve.contentToScreen(x, y);
        return test::mouseAt(curve, {(int) p.x, (int) p.y}, juce::ModifierKeys::leftButtonModifier, dragged);
    }
    void stroke(int tool, juce::Point<float> from, juce::Point<float> to)
    {
        auto& curve = page().curve();
        page().toolButton(tool).triggerClick();
        pumpMessages(5);
        curve.mouseDown(on(from.x, from.y));
        curve.mouseDrag(on(to.x, to.y, true));
        curve.mouseUp(on(to.x, to.y));
    }
    void render(int blocks, bool noteOn = false)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        for (int b = 0; b < blocks; ++b) {
            juce::MidiBuffer midi;
            if (noteOn && b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100), 0);
            buffer.clear();
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
            levels.push_back(buffer.getRMSLevel(0, 0, 512));
        }
    }

    test::TempDataFolder folder;
    std::unique_ptr<OmvelaAudioFilter> processor;
    std::unique_ptr<Strelo2EditorComponent> editor;
    Sent sent;
    std::vector<float> levels;
};

} // namespace

TEST_F(AutomationPage, TheCardsAutomationButtonOpensItOnThatParameterAndSlot)
{
    // The sound side on the slot the button writes (the editor follows the
    // sound side's current slot whenever it reports a change).
    processor->setParameter(685, 1.0f);
    refresh();
    record();
    auto& card = centre().parametersPage().card(1);
    ASSERT_EQ(card.shownType(), 1);
    auto& column = card.slider(ParamId::kTimbre);
    column.automationButton().triggerClick();
    pumpMessages(10);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (std::pair<int, float>{685, 1.0f})) << "the slot before anything else";
    EXPECT_EQ(gui().pageIndex, MainLivePanel::kAutomation);
    EXPECT_EQ(centre().getCurrentTabIndex(), MainLivePanel::kAutomation);
    EXPECT_EQ(page().chosenParameter(), 13);
    EXPECT_EQ(page().curve().slot(), 1);
    EXPECT_EQ(page().curve().kind(), ParamId::kTimbre);
    // Its switch and settings write the ids of that one automation.
    sent.clear();
    page().onLed().triggerClick();
    pumpMessages(10);
    EXPECT_TRUE(page().onArea().getToggleState()) << "both switches follow";
    page().loopButton().triggerClick();
    pumpMessages(10);
    page().syncButton().triggerClick();
    pumpMessages(10);
    page().speedSlider().setValue(0.3, juce::sendNotificationSync);
    page().delaySlider().setValue(0.5, juce::sendNotificationSync);
    page().amplitudeSlider().setValue(0.25, juce::sendNotificationSync);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].first, 221);
    EXPECT_EQ(sent[0].second, 1.0f);
    EXPECT_EQ(sent[1].first, 365);
    EXPECT_EQ(sent[2].first, 401);
    EXPECT_EQ(sent[3].first, 329);
    EXPECT_NEAR(sent[3].second, 0.7f, 1e-6f) << "the speed slider shows 1 - speed";
    EXPECT_EQ(sent[4], (std::pair<int, float>{293, 0.5f}));
    EXPECT_EQ(sent[5], (std::pair<int, float>{257, 0.25f}));
    // The attack has no automation button to press; an empty slot's does nothing.
    EXPECT_FALSE(centre().parametersPage().card(0).slider(0).automationButton().isVisible());
    // A column whose slot was emptied before its card caught up does nothing.
    sent.clear();
    gui().slots[2].instrumentType = -1;
    centre().parametersPage().card(2).slider(1).automationButton().triggerClick();
    pumpMessages(10);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(page().chosenParameter(), 13);
}

TEST_F(AutomationPage, TheMirrorsValuesReachTheRulersAndWidgetsSilently)
{
    record();
    gui().currentSlot = 1;
    GuiAutomation& a = gui().slots[1].automation[ParamId::kTimbre];
    a.speedTime = 0.7f;
    a.delayTime = 0.5f;
    a.amplitude = 0.259f;
    a.loop = true;
    a.on = true;
    centre().editAutomation(13);
    EXPECT_NEAR(page().timeRuler().start(), 2.5f, 1e-5f);
    EXPECT_NEAR(page().timeRuler().length(), 4.9f, 1e-5f);
    EXPECT_NEAR(page().timeRuler().end(), 7.4f, 1e-5f);
    EXPECT_EQ(page().amplitudeRuler().amplitude(), 25) << "truncated";
    EXPECT_TRUE(page().curve().loop());
    EXPECT_NEAR(page().speedSlider().getValue(), 0.3, 1e-6);
    EXPECT_TRUE(page().onLed().getToggleState());
    // A loop value of 0.5 is off for the curve editor.
    page().applyAutomationValue(page().onOffId() + 4 * 36, 0.5f);
    EXPECT_FALSE(page().curve().loop());
    // Another automation's value changes nothing shown.
    gui().slots[2].automation[ParamId::kPressure].amplitude = 0.9f;
    page().updateFromParameter(250, 0.9f);
    EXPECT_NEAR(page().amplitudeSlider().getValue(), 0.26, 1e-6);
    // This automation's values from outside move the widgets.
    a.amplitude = 0.5f;
    page().updateFromParameter(257, 0.5f);
    EXPECT_NEAR(page().amplitudeSlider().getValue(), 0.5, 1e-6);
    a.on = false;
    page().updateFromParameter(221, 0.0f);
    EXPECT_FALSE(page().onArea().getToggleState());
    // Bad values: no number, out of range; a speed of 0 is a cycle of no length.
    a.speedTime = std::numeric_limits<float>::quiet_NaN();
    a.delayTime = 40.0f;
    a.amplitude = -3.0f;
    page().refresh();
    EXPECT_EQ(page().timeRuler().length(), 0.0f);
    EXPECT_NEAR(page().timeRuler().start(), 10.0f, 1e-5f);
    EXPECT_EQ(page().amplitudeRuler().amplitude(), 0);
    EXPECT_FALSE(page().curve().cursorPosition());
    EXPECT_TRUE(test::snapshot(page()).isValid());
    // Ids outside 4..35 are reported and keep what is shown.
    const int reports = gui::assertionCount();
    for (int p : {0, 3, 36, -1, 1000})
        page().setAutomatedParameter(p);
    EXPECT_EQ(gui::assertionCount(), reports + 5);
    EXPECT_EQ(page().chosenParameter(), 13);
    EXPECT_TRUE(sent.empty());
}

TEST_F(AutomationPage, TheChooserOffersTheSlotsInstrumentsParameters)
{
    record();
    const struct {
        int slot;
        std::vector<const char*> items;
    } cases[] = {
        {1, {"Pressure", "Pitch", "Timbre", "Noise", "Vibrato", "Vib freq", "Growl", "Volume"}},
        {0, {"Pressure", "Pitch", "Timbre", "Noise", "Vibrato", "Vib freq", "Mute Pos", "Volume"}},
        {3, {"Pressure", "Pitch", "Timbre", "Noise", "Vibrato", "Vib freq", "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        gui().currentSlot = c.slot;
        centre().editAutomation(4 + c.slot);
        auto& chooser = page().chooser();
        ASSERT_EQ(chooser.getNumItems(), (int) c.items.size());
        for (int i = 0; i < chooser.getNumItems(); ++i) {
            EXPECT_EQ(chooser.getItemText(i), c.items[(size_t) i]);
            EXPECT_EQ(chooser.getItemId(i), 4 * (i + 1) + c.slot);
        }
        EXPECT_EQ(chooser.getSelectedId(), 4 + c.slot);
    }
    // Choosing an item chooses its automation.
    gui().currentSlot = 1;
    centre().editAutomation(5);
    page().chooser().setSelectedId(33, juce::sendNotificationSync);
    EXPECT_EQ(page().chosenParameter(), 33);
    EXPECT_EQ(page().curve().kind(), ParamId::kVolume);
    EXPECT_TRUE(sent.empty()) << "choosing writes nothing";
}

TEST_F(AutomationPage, APageOpenedWithoutAChoiceShowsTheCurrentSlotsPressureAndFollowsTheSlot)
{
    gui().currentSlot = 2;
    gui().pageIndex = MainLivePanel::kAutomation;
    editor->updatePageBackground();
    EXPECT_EQ(page().chosenParameter(), 4 + 2);
    processor->setParameterFromGui(685, 0.0f);
    refresh();
    editor->tabs().livePage().refresh();
    EXPECT_EQ(page().chosenParameter(), 4 + 0) << "the same kind on the new current slot";
    EXPECT_EQ(page().onOffId(), 212);
    // A current slot outside the kit, or an empty one, leaves the page as it was.
    gui().currentSlot = 7;
    page().refresh();
    gui().slots[3].instrumentType = -1;
    gui().currentSlot = 3;
    page().refresh();
    EXPECT_EQ(page().chosenParameter(), 4);
}

TEST_F(AutomationPage, AStrokeWritesTheShownSlotsCurveAndSwitchesItOn)
{
    processor->setParameterFromGui(208 + 4 * ParamId::kPitch + 2, 0.0f);
    processor->setParameterFromGui(685, 2.0f);
    centre().editAutomation(4 * ParamId::kPitch + 2); // the trombone's pitch
    refresh();
    ASSERT_EQ(page().chosenParameter(), 10);
    ASSERT_FALSE(gui().slots[2].automation[ParamId::kPitch].on);
    const auto loaded = page().curve().points();
    const auto otherSlot = soundCurve(0, ParamId::kPitch).getPoints();
    // The current slot changes under the page before its next refresh: the
    // stroke still goes to the slot shown.
    gui().currentSlot = 0;
    stroke(ACurvePane::kLine, {0.1f, 0.0f}, {0.6f, 0.5f});
    const auto written = soundCurve(2, ParamId::kPitch).getPoints();
    EXPECT_EQ(written, page().curve().points());
    EXPECT_EQ(written, page().curve().knownPoints());
    EXPECT_GE(written.size(), 2u);
    EXPECT_LT(written.size(), 70u) << "thinned";
    EXPECT_EQ(written.begin()->first, 0.0f);
    EXPECT_TRUE(gui().slots[2].automation[ParamId::kPitch].on);
    EXPECT_EQ(soundCurve(0, ParamId::kPitch).getPoints(), otherSlot) << "the current slot's is untouched";
    // Undo writes the curve before the stroke back, and leaves the automation on.
    page().curve().undo();
    EXPECT_EQ(soundCurve(2, ParamId::kPitch).getPoints(), loaded);
    EXPECT_TRUE(gui().slots[2].automation[ParamId::kPitch].on);
}

TEST_F(AutomationPage, NoteTimesMoveTheCursorAndNeverTheStrokeUnderTheMouse)
{
    processor->setParameterFromGui(685, 0.0f);
    centre().editAutomation(4 * ParamId::kVolume + 0);
    processor->setParameterFromGui(316 + 32, 0.5f); // a cycle of 2.5 s
    processor->setParameterFromGui(280 + 32, 0.0f); // from the note's start
    refresh();
    ASSERT_NEAR(page().curve().length(), 2.5f, 1e-5f);
    ASSERT_EQ(page().curve().start(), 0.0f);
    auto& curve = page().curve();
    page().toolButton(ACurvePane::kFreeDrawing).triggerClick();
    pumpMessages(5);
    curve.mouseDown(on(0.2f, 0.5f));
    curve.mouseDrag(on(0.4f, 0.5f, true));
    const auto underTheMouse = curve.points();
    const int loadsBefore = curve.undoDepth();
    for (float t : {0.1f, 0.5f, 1.0f}) {
        processor->parameterChanged(424, t);
        refresh();
        EXPECT_EQ(curve.points(), underTheMouse) << t;
        ASSERT_TRUE(curve.shownCursor()) << t;
        EXPECT_NEAR(*curve.shownCursor(), t / 2.5f, 1e-5f);
    }
    // The whole page refreshed (a preset, another editor) during the stroke: still kept.
    soundCurve(0, ParamId::kVolume).setPoints({{0.0f, 0.9f}});
    processor->stateReloaded();
    refresh();
    EXPECT_EQ(curve.points(), underTheMouse);
    curve.mouseDrag(on(0.6f, 0.5f, true));
    curve.mouseUp(on(0.6f, 0.5f));
    EXPECT_EQ(curve.undoDepth(), loadsBefore + 1) << "one stroke, committed once";
    EXPECT_NEAR(soundCurve(0, ParamId::kVolume).getPoints().rbegin()->second, 0.5f, 0.01f);
    // Outside a stroke, a curve changed on the sound side is shown at the next refresh.
    soundCurve(0, ParamId::kVolume).setPoints({{0.0f, -0.75f}});
    processor->stateReloaded();
    refresh();
    EXPECT_EQ(curve.points(), (ACurvePane::Points{{0.0f, -0.75f}}));
    EXPECT_FALSE(curve.canUndo()) << "a load starts the history again";
    // The note released: no cursor.
    processor->parameterChanged(424, 0.0f);
    refresh();
    EXPECT_FALSE(curve.shownCursor());
}

TEST_F(AutomationPage, AnotherAutomationLoadedIsNeverWrittenByUndo)
{
    processor->setParameterFromGui(685, 1.0f);
    processor->setParameterFromGui(208 + 4 * ParamId::kNoise + 1, 0.0f);
    centre().editAutomation(4 * ParamId::kPressure + 1);
    refresh();
    stroke(ACurvePane::kSquare, {0.1f, 0.0f}, {0.5f, 0.6f});
    ASSERT_TRUE(page().curve().canUndo());
    const auto pressure = soundCurve(1, ParamId::kPressure).getPoints();
    const auto noise = soundCurve(1, ParamId::kNoise).getPoints();
    centre().editAutomation(4 * ParamId::kNoise + 1);
    page().curve().undo();
    page().curve().redo();
    page().curve().keyPressed(juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ(soundCurve(1, ParamId::kNoise).getPoints(), noise);
    EXPECT_FALSE(gui().slots[1].automation[ParamId::kNoise].on) << "not switched on by an undo";
    EXPECT_EQ(soundCurve(1, ParamId::kPressure).getPoints(), pressure);
}

TEST_F(AutomationPage, AVolumeAutomationOfAmplitudeOneMovesTheLevelOverItsCycle)
{
    setKit({0, -1, -1, -1});
    refresh();
    render(4);
    pumpMessages(100);
    refresh();
    levels.clear();
    // Volume of slot 0: amplitude 1, no delay, a cycle of about one second
    // (the sound side's length is 9.99 s x speed^2 + 10 ms), no loop.
    const float speed = std::sqrt(0.99f / 9.99f);
    processor->setParameterFromGui(685, 0.0f); // the kit sets the automation of its current slot
    for (const auto& [id, v] : std::vector<std::pair<int, float>>{{244 + 32, 1.0f}, {280 + 32, 0.0f}, {316 + 32, speed},
                                                                    {352 + 32, 0.0f}})
        processor->setParameterFromGui(id, v);
    processor->setParameterFromGui(32, 0.5f);
    processor->setParameterFromGui(208 + 32, 0.0f);
    refresh();
    Automatization& volume = processor->soundManager().liveMode().getInstrument(0)->automation(ParamId::kVolume);
    ASSERT_NEAR(volume.m_speed, speed, 1e-6f);
    ASSERT_EQ(volume.m_amplitude, 1.0f);
    ASSERT_FALSE(volume.m_is_active);
    // Without the automation the note holds its level: the reference.
    render(1, true);
    render(86);
    const auto rms = [this](double from, double to) {
        const size_t a = (size_t) (from * 44100.0 / 512.0), b = (size_t) (to * 44100.0 / 512.0);
        double sum = 0.0;
        for (size_t i = a; i < b && i < levels.size(); ++i)
            sum += (double) levels[i] * levels[i];
        return std::sqrt(sum / (double) (b - a));
    };
    const double steadyFirst = rms(0.3, 0.45), steadySecond = rms(0.75, 0.9);
    ASSERT_GT(steadyFirst, 1e-3);
    EXPECT_NEAR(20.0 * std::log10(steadySecond / steadyFirst), 0.0, 3.0);
    juce::MidiBuffer off;
    off.addEvent(juce::MidiMessage::noteOff(1, 62), 0);
    {
        juce::AudioBuffer<float> buffer(2, 512);
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->processBlock(buffer, off);
    }
    render(60);
    levels.clear();

    // A square drawn on the page: -1 over the first half, +1 over the second.
    centre().editAutomation(4 * ParamId::kVolume + 0);
    ASSERT_NEAR(page().curve().length(), 10.0f * speed * speed, 1e-4f);
    stroke(ACurvePane::kSquare, {0.0f, 0.0f}, {1.0f, -1.0f});
    ASSERT_TRUE(gui().slots[0].automation[ParamId::kVolume].on);
    ASSERT_TRUE(volume.m_is_active);
    render(1, true);
    render(40);
    processor->deliverPendingNotices();
    pumpMessages(10);
    editor->refreshFromProcessor();
    const float effectiveFirst = gui().slots[0].automationValue(ParamId::kVolume);
    ASSERT_TRUE(page().curve().shownCursor()) << "the cursor runs with the note";
    EXPECT_NEAR(*page().curve().shownCursor(), 41.0f * 512.0f / 44100.0f, 0.05f);
    render(36);
    processor->deliverPendingNotices();
    pumpMessages(10);
    editor->refreshFromProcessor();
    const float effectiveSecond = gui().slots[0].automationValue(ParamId::kVolume);
    render(10);
    const double first = rms(0.3, 0.45), second = rms(0.75, 0.9);
    EXPECT_LT(first, 0.1 * second) << "silent while the curve holds the volume at 0";
    EXPECT_GT(second, 0.5 * steadySecond) << "loud once it lifts it";
    EXPECT_LT(effectiveFirst, 0.05f) << "the effective value shown follows";
    EXPECT_GT(effectiveSecond, 0.9f);
}
