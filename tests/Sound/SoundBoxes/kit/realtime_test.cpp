// The audio-thread side of the kit allocates nothing: every allocation made
// while the flag below is set on this thread is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
} // namespace

// The sanitizer build keeps its own allocator (it checks every allocation
// against its release); the count runs in the other builds.
#if defined(__SANITIZE_ADDRESS__)
#define STRELO_COUNT_ALLOCATIONS 0
#else
#define STRELO_COUNT_ALLOCATIONS 1
#endif

#if STRELO_COUNT_ALLOCATIONS
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (t_counting)
        ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

using namespace OMVELA;
using namespace OMVELA::test;

TEST(KitRealTime, NotesAndBlocksAllocateNothing)
{
    if (!STRELO_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocation count needs the plain allocator";
    struct Case { int host; bool realVoices; };
    for (const Case c : {Case{1, false}, Case{64, false}, Case{100, false}, Case{1024, false}, Case{256, true}}) {
        const int host = c.host;
        CapturingReporter reporter;
        std::mutex lock;
        FakeKitEngine engine;
        engine.lock = &lock;
        // The trumpet and trombone voices themselves, or stand-ins.
        SoundBoxInstrument::setModelFactory(c.realVoices ? nullptr : &makeFakeModel);
        SoundBoxKit kit;
        kit.setEngine(&engine);
        kit.startEngine(nullptr, fakeContext(), nullptr, nullptr, nullptr, nullptr, 48000.0f, host, &lock, false);
        SoundBoxEffects sections[4];
        SoundBoxEffects* lent[4];
        for (int s = 0; s < 4; ++s) {
            sections[s].prepare(64, 48000.0f);
            lent[s] = &sections[s];
        }
        kit.attachEffectSections(lent);
        kit.setSlotInstrument(0, 0, true);
        kit.setSlotInstrument(1, 1, true);
        kit.setSlotInstrument(2, 2, true);
        kit.setSlotInstrument(3, 5, true);
        engine.synthesisValue = 0.1f;
        engine.calls.reserve(10000);
        engine.clearedContexts.reserve(16);
        float left[64], right[64];
        float* out[2] = {left, right};
        kit.synthesizeBlock(out, 64, 120.0f, host);

        FakeModel::logging() = false;
        g_allocations = 0;
        t_counting = true;
        for (int b = 0; b < 200; ++b) {
            if (b % 10 == 0)
                kit.noteOn(60 + b % 7, 100, 1);
            kit.synthesizeBlock(out, 64, 120.0f, host);
            if (b % 10 == 5)
                kit.noteOff(60 + (b - 5) % 7, 1);
        }
        engine.synthesisResult = -1; // failing blocks too
        kit.synthesizeBlock(out, 64, 120.0f, host);
        t_counting = false;
        FakeModel::logging() = true;
        EXPECT_EQ(g_allocations.load(), 0) << "host block " << host;
        kit.releaseReplacedInstruments();
        SoundBoxInstrument::setModelFactory(nullptr);
    }
}
