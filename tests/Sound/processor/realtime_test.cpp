// Counts heap allocations made by the rendering thread while it renders.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "TestEnvironment.h"
#include "tests/support/AllocationCounter.h"

namespace OMVELA {
namespace {

TEST(Realtime, TheHookSeesAllocations)
{
    test::AllocationCounter allocations;
    static std::vector<int>* volatile keep = nullptr;
    static void* volatile keepRaw = nullptr;
    keep = new std::vector<int>(10);
    keepRaw = std::malloc(16);
    const long counted = allocations.stop();
    delete keep;
    std::free(keepRaw);
    EXPECT_GE(counted, test::AllocationCounter::countsCAllocations() ? 2 : 1);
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
        test::AllocationCounter allocations;
        render(block >= 4096 ? 10 : 200, true);
        EXPECT_EQ(allocations.stop(), 0) << "block " << block;
    }
}

} // namespace
} // namespace OMVELA
