// The on-screen keyboard's state: keys pressed on the message thread reach
// the audio thread's MIDI exactly once and in order, without a lock, and the
// sounding notes follow the host's MIDI and the screen alike.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Sound/KeyboardState.h"

namespace OMVELA {
namespace {

TEST(KeyboardState, ScreenKeysJoinTheNextBlockAndNotesAreShown)
{
    KeyboardState k;
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(2, 40, static_cast<juce::uint8>(90)), 5);
    k.noteOn(1, 60, 0.5f);
    k.noteOn(1, 64, 1.0f);
    k.noteOff(1, 60);
    k.noteOn(17, 60, 1.0f);   // no such channel: dropped
    k.noteOn(1, 128, 1.0f);   // no such note: dropped
    k.processNextMidiBuffer(midi, 0, 64, true);

    std::vector<juce::MidiMessage> seen;
    for (const auto m : midi)
        seen.push_back(m.getMessage());
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].isNoteOn() && seen[0].getNoteNumber() == 60 && seen[0].getVelocity() == 64);
    EXPECT_TRUE(seen[1].isNoteOn() && seen[1].getNoteNumber() == 64 && seen[1].getVelocity() == 127);
    EXPECT_TRUE(seen[2].isNoteOff() && seen[2].getNoteNumber() == 60);
    EXPECT_TRUE(seen[3].isNoteOn() && seen[3].getChannel() == 2 && seen[3].getNoteNumber() == 40);

    EXPECT_TRUE(k.isNoteOn(2, 40));
    EXPECT_TRUE(k.isNoteOn(1, 64));
    EXPECT_FALSE(k.isNoteOn(1, 60));
    EXPECT_TRUE(k.isNoteOnForChannels(0x2, 40));
    EXPECT_FALSE(k.isNoteOnForChannels(0x1, 40));

    juce::MidiBuffer next;
    next.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    k.processNextMidiBuffer(next, 0, 64, true);
    EXPECT_EQ(next.getNumEvents(), 1) << "each screen key is delivered once";
    EXPECT_FALSE(k.isNoteOn(1, 64));
    EXPECT_TRUE(k.isNoteOn(2, 40));
    k.reset();
    EXPECT_FALSE(k.isNoteOn(2, 40));
}

// One thread presses keys while another runs blocks: every key arrives once,
// in the order pressed (a full queue drops keys, so the presser waits for room).
TEST(KeyboardState, KeysFromAnotherThreadArriveOnceInOrder)
{
    KeyboardState k;
    constexpr int kKeys = 20000;
    std::atomic<int> delivered{0};
    std::thread screen([&] {
        for (int i = 0; i < kKeys; ++i) {
            while (i - delivered.load() >= KeyboardState::kQueueSize - 1)
                std::this_thread::yield();
            k.noteOn(1 + i % 16, i % 128, 1.0f);
        }
    });
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    int next = 0;
    bool inOrder = true;
    while (next < kKeys) {
        midi.clear();
        k.processNextMidiBuffer(midi, 0, 32, true);
        for (const auto m : midi) {
            const juce::MidiMessage msg = m.getMessage();
            inOrder = inOrder && msg.getChannel() == 1 + next % 16 && msg.getNoteNumber() == next % 128;
            ++next;
        }
        delivered.store(next);
    }
    screen.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, kKeys);
}

} // namespace
} // namespace OMVELA
