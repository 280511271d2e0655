// Switching riffs from the message thread and the audio thread at once:
// no allocation on the audio thread, engine set-ups never interleaved with
// engine blocks, the last selection wins, nothing leaked or freed twice.
// Run under ThreadSanitizer too.
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerTestKit.h"
#include "tests/support/AllocationCounter.h"

namespace {
thread_local bool t_audioThread = false; // set on the test's audio thread
} // namespace

namespace OMVELA::test {
namespace {

// An engine that allocates nothing and counts engine blocks computed while a
// set-up (clear to multi) is in progress, and set-ups made on the audio thread.
class OrderCheckingEngine : public KitEngine {
public:
    std::atomic<int> settingUp{0};
    std::atomic<int> interleaved{0};
    std::atomic<int> setUpsOnAudioThread{0};
    std::atomic<int> setUps{0};
    std::atomic<int> blocks{0};

    int initialize() override { return 0; }
    void enableRecording(Pherin::Context*) override {}
    int setPrecisionFloat(Pherin::Context*) override { return 0; }
    int setBitDepth(Pherin::Context*, int) override { return 0; }
    double getSampleRate(Pherin::Context*) override { return 44100.0; }
    int setSampleRate(Pherin::Context*, double) override { return 0; }
    int installMessagePrinter(Pherin::Context*) override { return 0; }
    int clear(Pherin::Context*) override
    {
        if (t_audioThread)
            ++setUpsOnAudioThread;
        ++settingUp;
        ++setUps;
        return 0;
    }
    int errorCode(Pherin::Context*) override { return 0; }
    int multi(Pherin::Context*) override
    {
        --settingUp;
        return 0;
    }
    int maxSynthesis(Pherin::Context*, unsigned frames, float** out) override
    {
        if (settingUp.load() != 0)
            ++interleaved;
        ++blocks;
        for (int c = 0; c < 4; ++c)
            for (unsigned i = 0; i < frames; ++i)
                out[c][i] = 0.0f;
        return 0;
    }
    void clearError(Pherin::Context*) override {}
    int restOutput(Pherin::Context*, int, bool) override { return 0; }
    int outputRestState(Pherin::Context*, int) override { return 0; }
    int buildVoicePatch(Pherin::Context*, int) override { return 0; }
    int buildVoicePatchExciter(Pherin::Context*, VoicePatchHandles**, int) override { return 0; }
    int buildVoicePatchResonator(Pherin::Context*, VoicePatchHandles**, int) override { return 0; }
};

TEST(RiffSwitch, StressFromBothThreads)
{
    OrderCheckingEngine engine;
    {
        PlayerRig rig(44100.0f, engine, true);
        FakeModel::logging() = false;
        rig.listener.recording = false;
        std::atomic<long> audioAllocations{-1};
        std::atomic<bool> audioRunning{true};
        std::atomic<bool> audioSelects{true};
        std::atomic<long> audioBlocks{0};
        std::thread audio([&] {
            t_audioThread = true;
            std::mt19937 random(7);
            AllocationCounter allocations; // this thread's allocations
            while (audioRunning.load()) {
                rig.block(random() % 2 ? 120.0f : 97.0f);
                if (audioSelects.load() && random() % 50 == 0)
                    rig.player.selectRiffFromAudio(rig.riffs[random() % PlayerRig::kRiffs].get(), random() % 2);
                ++audioBlocks;
                if (random() % 8 == 0)
                    std::this_thread::yield();
            }
            audioAllocations = allocations.stop();
        });
        std::mt19937 random(11);
        // The message thread keeps going until the audio thread has run its
        // share of blocks beside it, however busy the machine is.
        for (int i = 0; i < 1500 || audioBlocks.load() < 1200; ++i) {
            const int r = static_cast<int>(random() % PlayerRig::kRiffs);
            switch (random() % 7) {
            case 0: rig.player.selectRiff("riff" + std::to_string(r), rig.riffs[r].get(), random() % 2); break;
            case 1: rig.player.postPlay(); break;
            case 2: rig.player.postStop(); break;
            case 3: rig.player.setTransposition(static_cast<int>(random() % 12), static_cast<int>(random() % 3), random() % 2); break;
            case 4: rig.player.setTempoMode(static_cast<int>(random() % 3)); break;
            case 5:
                // The riff mode left and entered again (a mode switch or a state read).
                if (random() % 4 == 0) {
                    rig.player.release();
                    rig.player.prepareEffects();
                    rig.player.selectRiff("riff" + std::to_string(r), rig.riffs[r].get(), random() % 2);
                }
                break;
            default: break;
            }
            rig.player.service();
            if (random() % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        }
        // A, B and C in quick succession: C plays.
        audioSelects = false;
        for (const long from = audioBlocks.load(); audioBlocks.load() < from + 2;)
            std::this_thread::yield();
        rig.player.service(); // takes the last selection made on the audio thread
        rig.player.selectRiff("A", rig.riffs[0].get(), true);
        rig.player.selectRiff("B", rig.riffs[1].get(), true);
        rig.player.selectRiff("C", rig.riffs[2].get(), true);
        const long settledFrom = audioBlocks.load();
        for (int i = 0; i < 50 || audioBlocks.load() < settledFrom + 200; ++i) {
            rig.player.service();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        audioRunning = false;
        audio.join();
        rig.player.service();
        EXPECT_EQ(rig.player.playingRiff(), rig.riffs[2].get());
        EXPECT_TRUE(rig.riffs[2]->isPlaying());
        EXPECT_GT(engine.setUps.load(), 3);
        EXPECT_GT(engine.blocks.load(), 100);
        EXPECT_EQ(engine.interleaved.load(), 0);
        EXPECT_EQ(engine.setUpsOnAudioThread.load(), 0);
        EXPECT_EQ(audioAllocations.load(), 0);
        EXPECT_GT(audioBlocks.load(), 1000);
    }
    EXPECT_EQ(FakeModel::alive().load(), 0);
}

} // namespace
} // namespace OMVELA::test
