#include <gtest/gtest.h>

#include <vector>

#include "tests/support/FakeMode.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "tests/support/AllocationCounter.h"


namespace OMVELA {
namespace {

// The audio thread's side of the front end takes no memory: MIDI of every
// kind in, events out, mappings applied.
TEST(LiveMidiRealtime, MidiHandlingAllocatesNothing)
{
    if (!test::AllocationCounter::plainAllocator())
        GTEST_SKIP() << "allocation counting needs the plain allocator";
    test::FakeMode mode;
    mode.types[1] = 2;
    // The fake keeps values in a map: every target is there beforehand.
    for (int id : {4, 5, 128, 129})
        mode.values.emplace(id, 0.5f);
    LiveMidiManager midi;
    midi.setOwner(&mode, nullptr);
    for (int s = 0; s < 4; ++s) {
        for (int source : {2, 7, 130, 131, 132}) {
            LiveMidiMapper& m = midi.getMapper(s, 0);
            m.setParameter(504, 0);
            m.setParameter(507, static_cast<float>(source));
            m.setParameter(508, 4);
            m.setParameter(509, 1);
            m.setParameter(510, 0.5f);
        }
    }
    mode.sets.reserve(100000);
    mode.played.reserve(100000);
    mode.breath.reserve(100000);
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 60, 100}, {0xB0, 2, 64}, {0xB0, 7, 100}, {0xE0, 0, 64}, {0xD0, 90}, {0xA0, 60, 30},
        {0x80, 60, 0},   {0xB0, 123, 0}, {0xF8},        {0x3C, 0x40},  {0x90, 200, 1}};
    test::AllocationCounter allocations(test::AllocationCounter::Threads::All);
    for (int round = 0; round < 200; ++round) {
        for (const auto& m : messages)
            midi.handleMidiMessage(m.data(), static_cast<int32_t>(m.size()), round % 64);
        for (int block = 0; block < 4; ++block)
            midi.processNextEvent(64);
    }
    EXPECT_EQ(allocations.stop(), 0);
    EXPECT_FALSE(mode.played.empty());
    EXPECT_FALSE(mode.sets.empty());
}

} // namespace
} // namespace OMVELA
