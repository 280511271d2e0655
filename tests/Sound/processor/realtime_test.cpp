// Counts heap allocations made by the rendering thread while it renders.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "TestEnvironment.h"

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

#if !defined(__SANITIZE_ADDRESS__)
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

namespace OMVELA {
namespace {

TEST(Realtime, TheHookSeesAllocations)
{
    g_allocations = 0;
    t_counting = true;
    static std::vector<int>* volatile keep = nullptr;
    static void* volatile keepRaw = nullptr;
    keep = new std::vector<int>(10);
    keepRaw = std::malloc(16);
    t_counting = false;
    delete keep;
    std::free(keepRaw);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_GE(g_allocations.load(), 1);
#else
    EXPECT_GE(g_allocations.load(), 2);
#endif
}

TEST(Realtime, SteadyRenderingAllocatesNothing)
{
    for (int block : {1, 64, 100, 512, 8192}) {
        auto p = Testing::makeProcessor(44100.0, block);
        p->setParameter(500, 0.0f);
        p->setParameter(501, 1.0f);
        p->setParameter(502, 2.0f);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        auto render = [&](int blocks, bool withNotes) {
            for (int b = 0; b < blocks; ++b) {
                buffer.clear();
                midi.clear();
                if (withNotes && b % 7 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 60 + b % 12, static_cast<juce::uint8>(100)), 0);
                if (withNotes && b % 7 == 3)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 60 + (b - 3) % 12), 0);
                // Host automation arrives on the audio thread.
                p->getParameters()[b % 37]->setValue(static_cast<float>(b % 10) / 10.0f);
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
        };
        render(20, true); // warm-up: first notes, first hand-overs
        g_allocations = 0;
        t_counting = true;
        render(block >= 4096 ? 10 : 200, true);
        t_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << "block " << block;
    }
}

} // namespace
} // namespace OMVELA
