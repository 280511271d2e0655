// Riff editing while the riff plays: for 60 s, 20 times a second, the piano
// roll writes back a moved note and the track curve editor commits a Pitch
// stroke, into the riff the audio thread renders. The audio thread allocates
// nothing, keeps playing, and the riff ends on the notes and curve last
// written. Run under ThreadSanitizer as one of the thread tests.
#include <chrono>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Riffs/Riff.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundManager.h"
#include "tests/support/RealtimeAudioLoop.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;

namespace {

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

juce::MouseEvent at(juce::Component& c, juce::Point<float> p, bool dragged)
{
    return test::leftMouseAt(c, p, dragged);
}

} // namespace

TEST(RiffEditRealtime, NotesAndCurvesCommittedWhileTheRiffPlaysLeaveTheAudioThreadAlone)
{
    ::unsetenv("DISPLAY");
    const juce::ScopedJuceInitialiser_GUI juce;
    const StreloLookAndFeelUser lookAndFeel;
    test::TempDataFolder folder("strelo-riff-edit-realtime", test::TempDataFolder::Factory::Shipped);
    InstrumentConfigurationStore::reset();
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    constexpr int kBlock = 256;
    p->setPlayConfigDetails(0, 2, 44100.0, kBlock);
    p->prepareToPlay(44100.0, kBlock);
    std::unique_ptr<Strelo2EditorComponent> editor(dynamic_cast<Strelo2EditorComponent*>(p->createEditor()));
    Strelo2EditorComponent::setParameterSink(nullptr);
    editor->tabs().setCurrentTabIndex(1);
    p->deliverPendingNotices();
    pump(50);
    editor->refreshFromProcessor();
    RiffManager& riffs = p->soundManager().riffMode();
    Riff* riff = riffs.displayedRiff();
    ASSERT_NE(riff, nullptr);
    const int track = riff->getCurrentTrack();
    riff->track(track).sequence().setNotes({{60, 100, 0.0f, 0.5f}, {64, 100, 1.0f, 0.5f}, {67, 100, 2.0f, 0.5f}});
    auto& page = editor->tabs().riffPage().pianoRollPage();
    page.refresh();
    auto& roll = page.pianoRoll();
    ASSERT_EQ(roll.riff(), riff);
    page.editButton().triggerClick();
    pump(20);
    page.automationCombo().setSelectedId(3, juce::sendNotificationSync); // PITCH
    auto& curve = page.curveEditor();
    ASSERT_EQ(curve.parameter(), 2);
    curve.setTool(ACurvePane::kLine);
    p->setParameterFromGui(693, 1.0f); // loop
    p->setParameterFromGui(692, 1.0f); // play

    test::RealtimeAudioLoop audio(*p, kBlock, 44100.0, 100);

    // Every 50 ms: the first note dragged to a new beat, then a Pitch line at a new slope.
    int edits = 0;
    const auto edit = [&] {
        const float from = (float) (edits % 3) * 0.5f;
        const float to = (float) ((edits + 1) % 3) * 0.5f;
        const int pitch = roll.notes(track).front().pitch;
        const float y = roll.getNoteCentre(pitch);
        const auto px = [&](float x) { return roll.contentToScreen(x, y); };
        roll.mouseDown(at(roll, px(from + 0.1f), false));
        roll.mouseDrag(at(roll, px(to + 0.1f), true));
        roll.mouseUp(at(roll, px(to + 0.1f), false));
        const float slope = std::sin(0.37f * (float) edits) * 0.9f;
        curve.mouseDown(at(curve, curve.contentToScreen(0.1f, -slope), false));
        curve.mouseDrag(at(curve, curve.contentToScreen(3.5f, slope), true));
        curve.mouseUp(at(curve, curve.contentToScreen(3.5f, slope), false));
        ++edits;
        riffs.service();
        p->deliverPendingNotices();
        pump(50);
    };
    while (!audio.warm())
        edit();
    for (int i = 0; i < 10; ++i)
        edit();
    audio.startCounting();
    const int before = edits;
    const int rollCommits = roll.commits();
    const int curveCommits = curve.commits();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        edit();
    audio.stop();
    EXPECT_EQ(audio.allocations(), 0);
    // About 20 edits a second, each written back: fewer under a sanitizer
    // on a busy machine, yet hundreds of commits whatever the load.
    EXPECT_GT(edits - before, 500) << "about 20 edits a second";
    EXPECT_GT(roll.commits() - rollCommits, 500);
    EXPECT_GT(curve.commits() - curveCommits, 500);
    // Paced at one block a period, about 10,000 in the minute when a block
    // costs nothing; under a sanitizer on a busy machine fewer than half of
    // that. A quarter shows the thread kept playing.
    EXPECT_GT(audio.blocks(), 2500) << "the audio thread kept playing";
    EXPECT_TRUE(audio.finite());
    // The riff holds what was written last.
    std::vector<Note> held = riff->track(track).sequence().getNotes();
    ASSERT_EQ(held.size(), roll.notes(track).size());
    for (const Note& n : held)
        EXPECT_EQ(n.velocity, 120);
    EXPECT_EQ(riff->track(track).sequence().curve(2).getPoints(), curve.points());
    EXPECT_TRUE(riff->track(track).sequence().isCurveOn(2));
    editor.reset();
    p.reset();
    InstrumentConfigurationStore::reset();
}
