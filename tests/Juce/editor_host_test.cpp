// The editor's pages as a host sees them, on a processor made as a host
// makes it: a drag on a card or a volume reaches the host's listener as one
// gesture (begin, values, end) on that parameter; host automation of every
// host parameter moves what shows it within one refresh and nothing is sent
// back; refreshes of the settings pages write nothing; the mirror's value of
// one id of every range reaches the pages.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/InstrumentPage.h"
#include "Juce/ParametersPage.h"
#include "Juce/SpacialisationPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/ParameterTable.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using test::mouseAt;
using test::pumpMessages;

namespace {

// What a plug-in wrapper hears of the processor.
class HostListener : public juce::AudioProcessorListener {
public:
    std::vector<std::string> events;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.push_back("value " + std::to_string(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + std::to_string(index));
    }
};

class EditorHost : public ::testing::Test {
protected:
    EditorHost() : folder("strelo-editor-host", test::TempDataFolder::Factory::Shipped)
    {
        processor.reset(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        // Four instruments, as a user's kit would hold.
        const int types[4] = {0, 1, 2, 0};
        for (int s = 0; s < 4; ++s)
            processor->setParameter(500 + s, (float) types[s]);
        editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
        processor->addListener(&host);
        refresh();
    }
    ~EditorHost() override
    {
        processor->removeListener(&host);
        Strelo2EditorComponent::setParameterSink(nullptr);
        editor.reset();
        processor.reset();
    }
    void refresh()
    {
        processor->deliverPendingNotices();
        pumpMessages(20);
        editor->refreshFromProcessor();
    }
    MainLivePanel& centre() { return editor->tabs().livePage().mainPanel(); }
    void showPage(int page)
    {
        processor->guiState().pageIndex = page;
        editor->updatePageBackground();
        ASSERT_EQ(centre().getCurrentTabIndex(), page);
    }
    void record()
    {
        Strelo2EditorComponent::setParameterSink([this](int id, float v) { sent.emplace_back(id, v); });
    }

    test::TempDataFolder folder;
    std::unique_ptr<OmvelaAudioFilter> processor;
    std::unique_ptr<Strelo2EditorComponent> editor;
    HostListener host;
    std::vector<std::pair<int, float>> sent;
};

} // namespace

TEST_F(EditorHost, ADragOnACardOrAVolumeIsOneGestureOnItsParameter)
{
    auto& cards = centre().parametersPage();
    ASSERT_TRUE(cards.isShowing() || cards.isVisible());
    const struct {
        int slot, kind;
    } columns[] = {{0, ParamId::kPressure}, {1, ParamId::kAttack}, {3, ParamId::kVolume}};
    for (const auto& c : columns) {
        SCOPED_TRACE(std::to_string(c.slot) + " kind " + std::to_string(c.kind));
        auto& bar = cards.card(c.slot).slider(c.kind).valueSlider();
        const int h = bar.getHeight();
        const int id = 4 * c.kind + c.slot;
        host.events.clear();
        bar.mouseDown(mouseAt(bar, {4, h / 4}));
        bar.mouseDrag(mouseAt(bar, {4, h / 2}, juce::ModifierKeys::leftButtonModifier, true));
        bar.mouseDrag(mouseAt(bar, {4, h - 2}, juce::ModifierKeys::leftButtonModifier, true));
        bar.mouseUp(mouseAt(bar, {4, h - 2}));
        const std::string n = std::to_string(id);
        const std::vector<std::string> expected = {"begin " + n, "value " + n, "value " + n, "value " + n, "end " + n};
        EXPECT_EQ(host.events, expected);
        EXPECT_NEAR(processor->getParameters()[id]->getValue(), 2.0f / (float) h, 1e-3f);
    }
    // A limit pointer is not a host parameter: the host hears nothing of it.
    auto& column = cards.card(0).slider(ParamId::kPitch);
    host.events.clear();
    column.minSlider().mouseDown(mouseAt(column.minSlider(), {1, 30}));
    column.minSlider().mouseDrag(mouseAt(column.minSlider(), {1, 10}, juce::ModifierKeys::leftButtonModifier, true));
    column.minSlider().mouseUp(mouseAt(column.minSlider(), {1, 10}));
    EXPECT_TRUE(host.events.empty());
    EXPECT_GT(processor->guiState().slots[0].midiLimit(ParamId::kPitch).lowest, 0.3f);

    // The master volume on the spatialisation page.
    showPage(MainLivePanel::kSpatialisation);
    auto& master = centre().spatialisationPage().masterVolume();
    host.events.clear();
    master.mouseDown(mouseAt(master, {8, 40}));
    master.mouseDrag(mouseAt(master, {8, 10}, juce::ModifierKeys::leftButtonModifier, true));
    master.mouseUp(mouseAt(master, {8, 10}));
    ASSERT_GE(host.events.size(), 3u);
    EXPECT_EQ(host.events.front(), "begin 36");
    EXPECT_EQ(host.events.back(), "end 36");
    for (size_t i = 1; i + 1 < host.events.size(); ++i)
        EXPECT_EQ(host.events[i], "value 36");

    // A drag cut short by the editor closing still ends its gesture.
    showPage(MainLivePanel::kParameters);
    auto& bar = cards.card(2).slider(ParamId::kTimbre).valueSlider();
    host.events.clear();
    bar.mouseDown(mouseAt(bar, {4, 4}));
    editor.reset();
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_EQ(host.events.back(), "end 14");
}

TEST_F(EditorHost, HostAutomationMovesEveryCardWithinOneRefreshAndNothingComesBack)
{
    record();
    auto& cards = centre().parametersPage();
    auto params = processor->getParameters();
    for (int id = 0; id < 36; ++id) {
        SCOPED_TRACE(id);
        const float v = 0.1f + 0.02f * (float) id;
        params[id]->setValue(v); // as the host's automation does, here on the message thread
        refresh();
        auto& bar = cards.card(id % 4).slider(id / 4).valueSlider();
        // What the host reads back; a mute position without such a mute
        // (trumpets and the trombone here have none) is refused by the slot.
        const float held = params[id]->getValue();
        EXPECT_NEAR(bar.displayValue(), held, 1e-6);
        if (id / 4 != ParamId::kMutePositionOrGrowl || id % 4 == 1) {
            EXPECT_NEAR(held, v, 1e-6);
        }
    }
    showPage(MainLivePanel::kSpatialisation);
    params[36]->setValue(0.42f);
    params[33]->setValue(0.84f);
    refresh();
    EXPECT_NEAR(centre().spatialisationPage().masterVolume().getValue(), 0.42, 0.006);
    EXPECT_NEAR(centre().spatialisationPage().volume(1).getValue(), 0.84, 0.006);
    EXPECT_TRUE(sent.empty()) << sent.front().first;
    // From the audio thread the same, within the refresh after the processor's notice.
    showPage(MainLivePanel::kParameters);
    std::thread audio([&] { params[6]->setValue(0.66f); });
    audio.join();
    refresh();
    EXPECT_NEAR(cards.card(2).slider(1).valueSlider().displayValue(), 0.66, 1e-6);
}

TEST_F(EditorHost, RefreshingTheSettingsPagesWritesNothing)
{
    record();
    for (int page : {MainLivePanel::kParameters, MainLivePanel::kInstrument, MainLivePanel::kSpatialisation,
                     MainLivePanel::kAutomation}) {
        SCOPED_TRACE(page);
        showPage(page);
        for (int id = 0; id < ParamId::kCount; ++id)
            processor->parameterChanged(id, id % 3 == 0 ? 0.25f : 1.0f);
        processor->stateReloaded();
        refresh();
        GuiState& gui = processor->guiState();
        gui.currentSlot = 7;
        gui.masterEqType = -1;
        gui.slots[2].instrumentType = 5;
        gui.slots[1].muteKind = 12;
        processor->stateReloaded();
        editor->refreshFromProcessor();
        for (int slot = 0; slot < 4; ++slot) // note times: the automation cursor
            processor->parameterChanged(424 + slot, 0.5f * (float) slot);
        refresh();
        test::snapshot(*editor);
        EXPECT_TRUE(sent.empty()) << sent.size() << " values, the first " << sent.front().first;
    }
}

TEST_F(EditorHost, TheMirrorsValueOfEveryRangeReachesThePages)
{
    // One id of every range the mirror keeps, stored as the sound side
    // reports it, then read back as the refresh hands it on.
    const struct {
        int id;
        float stored, read;
    } cases[] = {
        {5, 0.3f, 0.3f},       {36, 0.7f, 0.7f},    {39, 0.2f, 0.2f},     {40, 1.0f, 1.0f},    {42, -0.5f, -0.5f},
        {47, 0.8f, 0.8f},      {74, 0.1f, 0.1f},    {78, 0.4f, 0.4f},     {82, 0.6f, 0.6f},    {86, 1.0f, 1.0f},
        {90, 1.0f, 1.0f},      {94, 0.3f, 0.3f},    {98, 0.9f, 0.9f},     {102, 1.0f, 1.0f},   {107, 3.7f, 3.0f},
        {112, 1.0f, 1.0f},     {116, 9.2f, 9.0f},   {119, 4.0f, 4.0f},    {121, 2.0f, 2.0f},   {130, 0.5f, 0.5f},
        {171, 2.0f, 2.0f},     {180, 0.35f, 0.35f}, {213, 1.0f, 1.0f},    {250, 0.45f, 0.45f}, {290, 0.55f, 0.55f},
        {330, 0.65f, 0.65f},   {363, 1.0f, 1.0f},   {399, 1.0f, 1.0f},    {433, 0.15f, 0.15f}, {470, 0.85f, 0.85f},
        {502, 2.0f, 2.0f},     {512, 1.0f, 1.0f},   {513, 5.0f, 5.0f},    {514, 3.0f, 3.0f},   {516, 1.0f, 1.0f},
        {519, 1.0f, 1.0f},     {520, 1.0f, 1.0f},   {521, 60.0f, 60.0f},  {522, 1.0f, 1.0f},   {524, 2.0f, 2.0f},
        {528, 1.0f, 1.0f},     {532, 4.0f, 4.0f},   {536, -1.0f, -1.0f},  {540, 3.0f, 3.0f},   {544, 80.0f, 80.0f},
        {548, 40.0f, 40.0f},   {557, 64.0f, 64.0f}, {558, 7.0f, 7.0f},    {618, 0.3f, 0.3f},   {620, 0.6f, 0.6f},
        {626, 0.2f, 0.2f},     {628, 1.0f, 1.0f},   {640, 0.7f, 0.7f},    {648, 0.4f, 0.4f},   {650, 0.9f, 0.9f},
        {652, 1.0f, 1.0f},     {660, 0.1f, 0.1f},   {685, 2.0f, 2.0f},    {686, 8.0f, 8.0f},   {687, 140.0f, 140.0f},
        {688, 12.0f, 12.0f},   {690, 0.25f, 0.25f}, {692, 1.0f, 1.0f},    {693, 1.0f, 1.0f},   {696, 1.0f, 1.0f},
        {715, 1.0f, 1.0f},     {717, 40.0f, 40.0f}, {719, 1.0f, 1.0f},    {37, 0.5f, 0.0f},    {172, 0.5f, 0.0f},
        {425, 1.5f, 0.0f},     {505, 1.0f, 0.0f},   {600, 0.5f, 0.0f},
    };
    GuiState& gui = processor->guiState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        storeGuiParameter(gui, c.id, c.stored);
        EXPECT_FLOAT_EQ(editor->getGuiStateValue(c.id), c.read) << ParamId::rangeName(ParamId::describe(c.id).range);
    }
    // The room is the current slot's: another current slot reads its own.
    gui.currentSlot = 2;
    storeGuiParameter(gui, 38, 0.125f);
    gui.currentSlot = 1;
    storeGuiParameter(gui, 38, 0.5f);
    EXPECT_FLOAT_EQ(editor->getGuiStateValue(38), 0.5f);
    gui.currentSlot = 2;
    EXPECT_FLOAT_EQ(editor->getGuiStateValue(38), 0.125f);
    gui.currentSlot = 7;
    EXPECT_FLOAT_EQ(editor->getGuiStateValue(38), 0.0f);
    // Every id reads without harm, the ids outside the space too.
    for (int id = -5; id < ParamId::kCount + 5; ++id)
        EXPECT_TRUE(std::isfinite(editor->getGuiStateValue(id))) << id;
}
