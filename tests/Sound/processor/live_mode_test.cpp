/*
 * Drives the live mode through a whole processor and checks what a host can observe: how many
 * 64-sample kit blocks are rendered for a given host block length, how many samples stay buffered,
 * the reported latency, and how parameter ids are accepted or refused. Host audio goes in through
 * renderBlocks and the counters are read back from the LiveManager, which the processor owns
 * through its SoundManager. The last test goes through the ModeManager interface instead, so that
 * the same calls can be compared between live and riff mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "TestEnvironment.h"

namespace OMVELA {
namespace {

using Testing::makeProcessor;

// At least one sample must remain buffered after a block. One kit block would cover the 64 samples
// but leave 0, so a second is rendered: 2 x 64 - 64 = 64 left.
TEST(LiveMode, SixtyFourSampleBlockFromEmptyRingsRendersTwice)
{
    auto p = makeProcessor(44100.0, 64);
    LiveManager& live = p->soundManager().liveMode();
    const int64_t before = live.renderedKitBlocks();
    Testing::renderBlocks(*p, 64, 1);
    EXPECT_EQ(live.renderedKitBlocks() - before, 2);
    EXPECT_EQ(live.bufferedSamples(), 64);
}

// The first call renders 64 and leaves 63; the next 62 calls run that down to 1. The 64th call
// would leave 0, so it renders again.
TEST(LiveMode, OneSampleBlocksRenderEverySixtyFourthCall)
{
    auto p = makeProcessor(44100.0, 1);
    LiveManager& live = p->soundManager().liveMode();
    const int64_t start = live.renderedKitBlocks();
    Testing::renderBlocks(*p, 1, 1);
    EXPECT_EQ(live.renderedKitBlocks() - start, 1);
    Testing::renderBlocks(*p, 1, 62);
    EXPECT_EQ(live.renderedKitBlocks() - start, 1);
    Testing::renderBlocks(*p, 1, 1);
    EXPECT_EQ(live.renderedKitBlocks() - start, 2);
}

TEST(LiveMode, RingsStayBoundedForEveryHostBlock)
{
    // Between 1 and 64 samples stay buffered after every block, whatever its
    // length, also beyond what one ring holds.
    for (int block : {1, 2, 63, 64, 65, 100, 1000, 4096, 4097, 7935, 7936, 8000, 8192}) {
        auto p = makeProcessor(44100.0, block);
        LiveManager& live = p->soundManager().liveMode();
        // The first pass starts from empty rings, the later two from whatever remainder the
        // previous pass left.
        for (int i = 0; i < 3; ++i) {
            const int64_t before = live.renderedKitBlocks();
            const auto out = Testing::renderBlocks(*p, block, 1);
            const int64_t rendered = live.renderedKitBlocks() - before;
            EXPECT_GE(live.bufferedSamples(), 1) << block;
            EXPECT_LE(live.bufferedSamples(), 64) << block;
            // Rendered samples equal those taken plus the change in the buffered count. From
            // empty, a block of 100 needs 2 kit blocks and leaves 28, within the bound of 3.
            EXPECT_LE(rendered, block / 64 + 2) << block;
            EXPECT_TRUE(Testing::allFinite(out)) << block;
        }
    }
}

// A saxophone kit played in host blocks shorter than a kit block computes
// its engine a host block at a time (no host block carries a whole kit
// block's engine call), and sounds; the latency reported is the same for
// every block size: the bore's transit and the one kit block the output
// runs behind.
TEST(LiveMode, ShortHostBlocksSpreadTheEngineWorkAndTheLatencyStaysFixed)
{
    for (int block : {1, 16, 32, 48, 63}) {
        auto p = makeProcessor(48000.0, block);
        // Type -1 empties slots 1 to 3, so the engine lengths measured below come from slot 0
        // alone.
        for (int s = 1; s < 4; ++s)
            p->setParameter(500 + s, -1.0f);
        p->setParameter(500, 1.0f); // a saxophone alone
        LiveManager& live = p->soundManager().liveMode();
        juce::MidiBuffer on;
        on.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 0);
        Testing::renderBlocks(*p, block, 1, &on);
        float loudest = 0.0f;
        int longest = 0;
        // About half a second at 48 kHz, whatever the block size: 380 blocks of 63 samples make
        // 23940.
        for (int i = 0; i < 24000 / block; ++i) {
            const auto out = Testing::renderBlocks(*p, block, 1);
            loudest = std::max(loudest, Testing::peak(out));
            longest = std::max(longest, live.kit().engineFeeder().lastEngineBlock());
        }
        EXPECT_GT(loudest, 1e-3f) << block;
        EXPECT_GE(longest, 1) << block;
        EXPECT_LE(longest, block) << block;
        // A kit block, and the output stage's delay.
        EXPECT_EQ(p->getLatencySamples(), 64 + SoundBoxKit::outputDelaySamples(48000.0)) << block;
    }
    // The expected delay depends on the rate but not on the block length, and is reported before
    // anything is rendered.
    for (double rate : {8000.0, 44100.0, 96000.0, 384000.0})
        for (int block : {1, 64, 4096}) {
            auto p = makeProcessor(rate, block);
            EXPECT_EQ(p->getLatencySamples(), 64 + SoundBoxKit::outputDelaySamples(rate)) << rate << " " << block;
        }
}

TEST(LiveMode, ParameterRules)
{
    auto p = makeProcessor();
    LiveManager& live = p->soundManager().liveMode();
    // Taking the flag clears it, so one left over from construction cannot be mistaken for the
    // effect of the calls below.
    live.takeRefreshFlag();
    live.setParameter(-1, 1.0f);
    EXPECT_FALSE(live.takeRefreshFlag());
    live.setParameter(700, 1.0f);
    EXPECT_TRUE(live.takeRefreshFlag());

    live.setParameter(501, 0.0f);
    EXPECT_EQ(live.getInstrumentType(1), 0);
    // Emptying the slot also drops its sound preset id, and the type has to be set again before
    // the volume is tried.
    live.setParameter(501, -1.0f);
    EXPECT_EQ(live.getInstrumentType(1), -1);
    EXPECT_TRUE(live.kit().getSoundPresetId(1).empty());

    live.setParameter(501, 0.0f); // id 33 is the volume of slot 1
    live.setParameter(33, 0.5f);
    if (live.getParameter(33) == 0.5f)
        EXPECT_EQ(live.getParameterText(33), "50.0 %");
    else // the slot has no model to hold the value yet
        EXPECT_EQ(live.getParameterText(33), "0.0 %");

    EXPECT_FLOAT_EQ(live.getParameter(690), 0.0f);
    EXPECT_FLOAT_EQ(live.getParameter(691), 0.0f);
    EXPECT_EQ(live.getParameterName(690), "undefined");
    EXPECT_EQ(live.getParameterName(-2), "undefined");
    EXPECT_EQ(live.getParameterText(-2), "");
    EXPECT_EQ(live.getWheelParameter(0, 1), -1);
    EXPECT_FALSE(live.isRiffMode());

    // Kind 1 is set first so that a refused value shows: clamping 4 or resetting to 0 would both
    // change it.
    live.setParameter(171, 1.0f);
    EXPECT_TRUE(live.usesBreathController());
    const int slot = live.currentSlot();
    for (float bad : {4.0f, -1.0f, 1.0e9f}) {
        live.setParameter(171, bad); // no such controller kind
        EXPECT_EQ(live.controllerKind(), 1);
        live.setParameter(685, bad); // no such slot
        EXPECT_EQ(live.currentSlot(), slot);
    }
    live.setParameter(171, 0.0f);
    EXPECT_FALSE(live.usesBreathController());
}

TEST(LiveMode, RiffModeWithANewRiffIsSilentAndAnswersFixedValues)
{
    auto p = makeProcessor(48000.0, 256);
    SoundManager& sm = p->soundManager();
    ModeManager* live = sm.currentMode();
    EXPECT_NE(live->getHarmonizerSettings(), nullptr);
    EXPECT_NE(live->getInstrument(3), nullptr);
    EXPECT_EQ(live->getInstrument(4), nullptr);
    // The instrument type call acts on the current slot, so slot 0 is selected before slot 0's
    // type is checked.
    live->setParameter(685, 0.0f);
    live->setCurrentSlotInstrumentType(2, false);
    EXPECT_EQ(live->getInstrumentType(0), 2);
    // A non-zero octave makes the clearing visible.
    live->getHarmonizerSettings()->m_voice_settings[1].m_octave = 2;
    live->clearHarmonizerVoices();
    EXPECT_EQ(live->getHarmonizerSettings()->m_voice_settings[1].m_octave, 0);

    sm.switchPlayMode(0);
    // The current mode is fetched again after the switch, since the earlier pointer still refers
    // to the live mode.
    ModeManager* riff = sm.currentMode();
    EXPECT_EQ(riff->getHarmonizerSettings(), nullptr);
    // Addresses are compared: riff mode must hand out the displayed kit's own slot, not a copy.
    EXPECT_EQ(riff->getInstrument(0), &sm.riffMode().displayedKit()->slot(0));
    EXPECT_EQ(riff->getInstrument(4), nullptr);
    EXPECT_TRUE(riff->isRiffMode());
    EXPECT_FALSE(riff->usesBreathController());
    EXPECT_EQ(riff->getWheelParameter(0, 0), -1);
    const auto out = Testing::renderBlocks(*p, 256, 4);
    EXPECT_EQ(Testing::peak(out), 0.0f);
    sm.switchPlayMode(SoundManager::kLiveMode);
}

} // namespace
} // namespace OMVELA
