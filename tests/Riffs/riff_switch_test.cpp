// Switching riffs from the message thread and the audio thread at once:
// no allocation on the audio thread, engine set-ups never interleaved with
// engine blocks, the last selection wins, nothing leaked or freed twice.
// Run under ThreadSanitizer too.
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include <gtest/gtest.h>

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "PlayerTestKit.h"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

void noteAllocation()
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void* operator new(std::size_t n)
{
    noteAllocation();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    noteAllocation();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// C allocations too, where no sanitizer owns malloc.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t a, std::size_t b)
{
    noteAllocation();
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
#endif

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
        if (t_counting)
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
        g_allocations = 0;
        std::atomic<bool> audioRunning{true};
        std::atomic<bool> audioSelects{true};
        std::atomic<long> audioBlocks{0};
        std::thread audio([&] {
            std::mt19937 random(7);
            while (audioRunning.load()) {
                t_counting = true;
                rig.block(random() % 2 ? 120.0f : 97.0f);
                if (audioSelects.load() && random() % 50 == 0)
                    rig.player.selectRiffFromAudio(rig.riffs[random() % PlayerRig::kRiffs].get(), random() % 2);
                t_counting = false;
                ++audioBlocks;
                if (random() % 8 == 0)
                    std::this_thread::yield();
            }
        });
        std::mt19937 random(11);
        for (int i = 0; i < 1500; ++i) {
            const int r = static_cast<int>(random() % PlayerRig::kRiffs);
            switch (random() % 6) {
            case 0: rig.player.selectRiff("riff" + std::to_string(r), rig.riffs[r].get(), random() % 2); break;
            case 1: rig.player.postPlay(); break;
            case 2: rig.player.postStop(); break;
            case 3: rig.player.setTransposition(static_cast<int>(random() % 12), static_cast<int>(random() % 3), random() % 2); break;
            case 4: rig.player.setTempoMode(static_cast<int>(random() % 3)); break;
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
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_GT(audioBlocks.load(), 1000);
    }
    EXPECT_EQ(FakeModel::alive().load(), 0);
}

} // namespace
} // namespace OMVELA::test
