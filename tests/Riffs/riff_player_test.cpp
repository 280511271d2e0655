// The riff player: switch timing, tempo sources, posted changes.
#include <gtest/gtest.h>

#include "PlayerTestKit.h"

namespace OMVELA::test {
namespace {

// Blocks of silence after a selection, in samples' worth of 64-sample blocks.
int gapBlocks(float rate) { return static_cast<int>(std::ceil(static_cast<int>(rate * 0.005f) / 64.0)); }

// Per block after a selection of riff r: whether the block carried sound,
// and whether riff r's note had started by its end.
struct Trace {
    std::vector<bool> sound, started;
};

Trace trace(PlayerRig& rig, int r, int blocks, bool serviceEachBlock)
{
    Trace t;
    for (int b = 0; b < blocks; ++b) {
        t.sound.push_back(rig.block());
        t.started.push_back(modelOf(*rig.riffs[r], 0)->sounding >= 0);
        if (serviceEachBlock)
            rig.player.service();
    }
    return t;
}

// `n` falses, then trues up to `size`.
std::vector<bool> from(int n, size_t size)
{
    std::vector<bool> v(static_cast<size_t>(n), false);
    v.resize(size, true);
    return v;
}

TEST(RiffPlayer, SwitchLeavesTheGapThenOneSilentBlock)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 22050.0f}) {
        PlayerRig rig(rate, silentKitEngine());
        rig.player.selectRiff("a", rig.riffs[0].get(), true);
        const int gap = gapBlocks(rate);
        const int delay = SoundBoxKit::outputDelaySamples(rate);
        const Trace t = trace(rig, 0, gap + 6 + delay / 64, true); // the message thread prepares at once
        // The gap and the switch block are silent; the riff's first note starts
        // in the next block and sounds through the slot's effects a block
        // later, out of the kit's output stage its fixed delay later.
        EXPECT_EQ(t.started, from(gap + 1, t.started.size())) << rate;
        // (Nothing comes out before the limiter's look-ahead; the dispersion
        // lets the high frequencies out earlier than its stated delay.)
        const std::size_t silentBefore = static_cast<std::size_t>(gap + 2 + OutputLimiter::delaySamples(rate) / 64);
        const std::size_t soundFrom = static_cast<std::size_t>(gap + 2 + (delay + 63) / 64);
        ASSERT_LT(soundFrom, t.sound.size());
        for (std::size_t b = 0; b < t.sound.size(); ++b) {
            if (b < silentBefore) {
                EXPECT_FALSE(t.sound[b]) << rate << " block " << b;
            }
            if (b >= soundFrom) {
                EXPECT_TRUE(t.sound[b]) << rate << " block " << b;
            }
        }
        EXPECT_EQ(rig.player.playingRiff(), rig.riffs[0].get());
    }
}

TEST(RiffPlayer, InRealTimeTheGapLastsUntilTheRiffIsReady)
{
    PlayerRig rig(44100.0f, silentKitEngine());
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    const Trace waiting = trace(rig, 0, 20, false); // nobody prepares it
    EXPECT_EQ(waiting.sound, std::vector<bool>(20, false));
    EXPECT_EQ(waiting.started, std::vector<bool>(20, false));
    EXPECT_TRUE(rig.player.isServiceDue());
    rig.player.service();
    const Trace ready = trace(rig, 0, 3, false);
    EXPECT_EQ(ready.started, from(1, 3)); // after the switch block
    EXPECT_EQ(rig.player.gapBlocks(), 21);
}

TEST(RiffPlayer, OfflineTheSwitchLandsOnTheSameBlockWhateverTheMessageThreadDoes)
{
    const int gap = gapBlocks(44100.0f);
    for (int period : {50, 3000, 20000}) {
        PlayerRig rig(44100.0f, silentKitEngine());
        rig.player.setNonRealtime(true);
        rig.listener.recording = false; // both threads report
        rig.startMessageThread(period);
        for (int r : {0, 1, 2, 0}) {
            rig.player.selectRiff(std::to_string(r), rig.riffs[r].get(), true);
            const Trace t = trace(rig, r, gap + 4, false);
            EXPECT_EQ(t.started, from(gap + 1, t.started.size())) << "period " << period << " riff " << r;
            EXPECT_EQ(rig.player.playingRiff(), rig.riffs[r].get());
        }
        rig.stopMessageThread();
    }
}

TEST(RiffPlayer, TheSameIdAgainDoesNothingAndTheLatestSelectionWins)
{
    PlayerRig rig(44100.0f, silentKitEngine());
    rig.listener.changes.clear();
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    for (int b = 0; b < 8; ++b, rig.player.service())
        rig.block();
    ASSERT_TRUE(rig.block());
    rig.riffs[0]->setTempo(90.0f);
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    EXPECT_TRUE(rig.block()); // no gap
    // A, B and C before the audio thread looks: C plays, B is never prepared.
    rig.player.selectRiff("b", rig.riffs[1].get(), true);
    rig.player.selectRiff("c", rig.riffs[2].get(), true);
    for (int b = 0; b < 8; ++b, rig.player.service())
        rig.block();
    EXPECT_EQ(rig.player.playingRiff(), rig.riffs[2].get());
    EXPECT_FALSE(rig.riffs[1]->isPrepared());
    EXPECT_FALSE(rig.riffs[0]->isPrepared());
    EXPECT_TRUE(rig.riffs[2]->isPrepared());
    EXPECT_FALSE(rig.riffs[0]->isPlaying());
}

TEST(RiffPlayer, TempoSources)
{
    struct Case {
        int mode;
        float expected;
    };
    for (const Case c : {Case{0, 100.0f}, Case{1, 150.0f}, Case{2, 60.0f}, Case{7, 150.0f}}) {
        PlayerRig rig(44100.0f, silentKitEngine());
        rig.riffs[0]->setTempo(100.0f);
        rig.player.setFixedTempo(60.0f);
        rig.player.setTempoMode(c.mode);
        rig.player.selectRiff("a", rig.riffs[0].get(), true);
        for (int b = 0; b < 6; ++b, rig.player.service())
            rig.block(150.0f);
        const float before = rig.riffs[0]->blockEnd();
        rig.block(150.0f);
        EXPECT_FLOAT_EQ(rig.riffs[0]->blockEnd() - before, c.expected / 44100.0f * 1.0666667f) << c.mode;
    }
}

TEST(RiffPlayer, PostedPlayStopAndTransposition)
{
    PlayerRig rig(44100.0f, silentKitEngine());
    rig.player.selectRiff("a", rig.riffs[0].get(), false);
    for (int b = 0; b < 8; ++b, rig.player.service())
        EXPECT_FALSE(rig.block());
    EXPECT_FALSE(rig.riffs[0]->isPlaying());
    rig.riffs[0]->setTune(1);            // C minor
    rig.player.setTransposition(9, 1, true); // A minor
    rig.player.postPlay();
    // The riff starts in the next block; the kit's output stage lets its
    // sound out its fixed delay later.
    for (int b = 0; b <= SoundBoxKit::outputDelaySamples(44100.0) / 64; ++b)
        rig.block();
    EXPECT_TRUE(rig.block());
    EXPECT_TRUE(rig.riffs[0]->isPlaying());
    EXPECT_EQ(modelOf(*rig.riffs[0], 0)->sounding, 69);
    rig.player.postStop();
    rig.block();
    EXPECT_FALSE(rig.riffs[0]->isPlaying());
    EXPECT_EQ(modelOf(*rig.riffs[0], 0)->sounding, -1);
}

TEST(RiffPlayer, ReleaseDeletesTheSectionsOnlyOnceNoRiffUsesThem)
{
    PlayerRig rig(44100.0f, silentKitEngine());
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    for (int b = 0; b < 8; ++b, rig.player.service())
        rig.block();
    SoundBoxEffects* lent = rig.riffs[0]->kit().slot(0).effectSection();
    ASSERT_NE(lent, nullptr);
    rig.player.release();
    rig.player.prepareEffects(); // riff mode left and entered again at once
    rig.player.service();
    EXPECT_TRUE(rig.riffs[0]->isPrepared()); // still holds the old sections
    rig.block();
    rig.player.service();
    EXPECT_FALSE(rig.riffs[0]->isPrepared());
    EXPECT_EQ(rig.riffs[0]->kit().slot(0).effectSection(), nullptr);
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    for (int b = 0; b < 8; ++b, rig.player.service())
        rig.block();
    EXPECT_TRUE(rig.block());
    EXPECT_NE(rig.riffs[0]->kit().slot(0).effectSection(), nullptr);

    // The mode left, and the same riff selected again while a last block of
    // the mode still runs: the riff gives the sections back before they go.
    rig.player.release();
    rig.player.selectRiff("a", rig.riffs[0].get(), true);
    for (int b = 0; b < 8; ++b, rig.player.service())
        rig.block();
    EXPECT_EQ(rig.player.retiredSectionCount(), 0u);
    EXPECT_FALSE(rig.riffs[0]->isPrepared());
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(rig.riffs[0]->kit().slot(s).effectSection(), nullptr) << s;
    EXPECT_FALSE(rig.block()) << "a riff without sections is silent";
    rig.riffs[0]->setSampleRate(48000.0f); // reaches no deleted section
}

// The mode left, a riff selected while a last block of the mode still runs
// (it lands there without sections, unprepared), then the mode entered again
// with that very riff: it is prepared and plays, not kept silent as it landed.
TEST(RiffPlayer, ARiffSelectedWhileTheModeWasLeftPlaysOnceTheModeIsEnteredAgain)
{
    for (int again : {0, 1}) { // the riff that played before, or another one
        PlayerRig rig(44100.0f, silentKitEngine());
        rig.player.selectRiff("a", rig.riffs[0].get(), true);
        for (int b = 0; b < 8; ++b, rig.player.service())
            rig.block();
        ASSERT_TRUE(rig.block());
        rig.player.release();
        const std::string id = again ? "a" : "b";
        Riff* riff = rig.riffs[again ? 0 : 1].get();
        rig.player.selectRiff(id, riff, true);
        for (int b = 0; b < 8; ++b, rig.player.service())
            rig.block();
        ASSERT_FALSE(riff->isPrepared()) << again;
        rig.player.prepareEffects();
        rig.player.selectRiff(id, riff, true);
        for (int b = 0; b < 8; ++b, rig.player.service())
            rig.block();
        EXPECT_TRUE(riff->isPrepared()) << again;
        EXPECT_EQ(rig.player.playingRiff(), riff) << again;
        EXPECT_TRUE(rig.block()) << again;
    }
}

} // namespace
} // namespace OMVELA::test

namespace OMVELA::test {
namespace {

// The editor changes a track's notes while the audio side swaps and reads
// them: the audio side only ever sees a whole list, sorted by start.
TEST(SequenceThreads, EditsWhileTheAudioSideSwaps)
{
    Sequence sequence;
    std::atomic<bool> running{true};
    std::atomic<long> torn{0}, swaps{0};
    std::thread audio([&] {
        while (running.load()) {
            if (sequence.swapIfPending())
                ++swaps;
            const auto& notes = sequence.activeNotes();
            for (size_t i = 1; i < notes.size(); ++i)
                if (notes[i].start < notes[i - 1].start || notes[i].number != notes[0].number)
                    ++torn;
            (void)sequence.findNoteToStart(0.5f, 0.6f, 4.0f);
        }
    });
    // At least 3000 edits, and on until the audio side has swapped a few
    // times (on a quiet machine the editor can finish before it runs).
    for (int i = 0; i < 3000 || (swaps.load() < 3 && i < 3000000); ++i) {
        std::vector<Note> list;
        for (int n = 0; n < 1 + i % 17; ++n)
            list.push_back({i % 128, 100, static_cast<float>((n * 7) % 17) * 0.25f, 0.5f});
        sequence.setNotes(list);
        if (i % 5 == 0)
            sequence.clearNotes();
    }
    running = false;
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(swaps.load(), 0);
}

} // namespace
} // namespace OMVELA::test
