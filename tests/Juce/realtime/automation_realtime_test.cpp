// Curves drawn on the automation page while a note plays through them: a
// stroke committed every 10 ms for 60 s into the Volume automation that a
// held trumpet note reads every block. The audio thread allocates nothing,
// keeps playing, and the curve it ends on is the last one drawn. Run under
// ThreadSanitizer as one of the thread tests.
#include <chrono>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/AutomatizationPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "tests/support/RealtimeAudioLoop.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;

namespace {

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

juce::MouseEvent at(SorvelAutoCurve& curve, float x, float y, bool dragged)
{
    return test::leftMouseAt(curve, curve.contentToScreen(x, y), dragged);
}

} // namespace

TEST(AutomationRealtime, CurvesCommittedWhileANoteReadsThemLeaveTheAudioThreadAlone)
{
    ::unsetenv("DISPLAY");
    const juce::ScopedJuceInitialiser_GUI juce;
    const StreloLookAndFeelUser lookAndFeel;
    test::TempDataFolder folder("strelo-automation-realtime", test::TempDataFolder::Factory::Shipped);
    InstrumentConfigurationStore::reset();
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    constexpr int kBlock = 256;
    p->setPlayConfigDetails(0, 2, 44100.0, kBlock);
    p->prepareToPlay(44100.0, kBlock);
    for (int s = 0; s < 4; ++s)
        p->setParameter(500 + s, s == 0 ? 0.0f : -1.0f);
    p->setParameterFromGui(685, 0.0f);
    // Volume of slot 0: full amplitude, a short looping cycle, so every block reads the curve.
    p->setParameterFromGui(244 + 32, 1.0f);
    p->setParameterFromGui(280 + 32, 0.0f);
    p->setParameterFromGui(316 + 32, 0.1f);
    p->setParameterFromGui(352 + 32, 1.0f);
    std::unique_ptr<Strelo2EditorComponent> editor(dynamic_cast<Strelo2EditorComponent*>(p->createEditor()));
    Strelo2EditorComponent::setParameterSink(nullptr);
    auto& centre = editor->tabs().livePage().mainPanel();
    centre.editAutomation(ParamId::instrument(ParamId::kVolume, 0));
    auto& page = centre.automationPage();
    auto& curve = page.curve();
    ASSERT_EQ(page.chosenParameter(), 32);

    // The note starts with the first block and is held throughout.
    test::RealtimeAudioLoop audio(*p, kBlock, 44100.0, 100, [](int block, juce::MidiBuffer& midi) {
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100), 0);
    });

    // Every 10 ms a stroke of the free-drawing tool across the cycle at a new height.
    int strokes = 0;
    const auto stroke = [&] {
        const float y = std::sin(0.37f * (float) strokes) * 0.9f;
        curve.mouseDown(at(curve, 0.05f, y, false));
        curve.mouseDrag(at(curve, 0.95f, -y, true));
        curve.mouseUp(at(curve, 0.95f, -y, false));
        ++strokes;
        p->deliverPendingNotices();
        pump(10);
    };
    while (!audio.warm())
        stroke();
    for (int i = 0; i < 50; ++i)
        stroke();
    audio.startCounting();
    const int before = strokes;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        stroke();
    audio.stop();
    EXPECT_EQ(audio.allocations(), 0);
    EXPECT_GT(strokes - before, 2000) << "about 100 strokes a second";
    // Paced at one block a period, about 10,000 in the minute when a block
    // costs nothing; under a sanitizer on a busy machine fewer than half of
    // that. A quarter shows the thread kept playing.
    EXPECT_GT(audio.blocks(), 2500) << "the audio thread kept playing";
    EXPECT_TRUE(audio.finite());
    Curve& played = p->soundManager().liveMode().getInstrument(0)->automation(ParamId::kVolume).m_enveloppe;
    EXPECT_EQ(played.getPoints(), curve.points()) << "the last curve drawn is the one heard";
    EXPECT_TRUE(p->guiState().slots[0].automation[ParamId::kVolume].on);
    editor.reset();
    p.reset();
    InstrumentConfigurationStore::reset();
}
