/*
 * Passes screen keys to the audio thread through a queue and keeps one bit for each sounding note.
 * A queued key does not count as sounding until a block with injection takes it out, marks its bit
 * and adds it to the MIDI buffer. Notes already in the buffer set and clear the same bits, so
 * queries see both sources alike.
 */
#include "Sound/KeyboardState.h"

#include <algorithm>
#include <cmath>

namespace OMVELA {

namespace {
bool validKey(int channel, int note)
{
    return channel >= 1 && channel <= 16 && note >= 0 && note <= 127;
}
} // namespace

void KeyboardState::noteOn(int channel, int note, float velocity)
{
    // Written as a negated comparison so that NaN is refused along with negative velocities.
    if (!validKey(channel, note) || !(velocity >= 0.0f))
        return;
    // The lower bound is 1 because a queued velocity of 0 means release: 0.0 becomes 1, and 0.5
    // becomes 64.
    const auto v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(velocity * 127.0f)), 1, 127));
    // The scope publishes the slot when it is destroyed, after the key has been stored; a block
    // size of 0 means the queue is full.
    const auto scope = m_fifo.write(1);
    if (scope.blockSize1 > 0)
        m_queue[static_cast<std::size_t>(scope.startIndex1)] = {static_cast<std::uint8_t>(channel),
                                                                static_cast<std::uint8_t>(note), v};
}

void KeyboardState::noteOff(int channel, int note)
{
    if (!validKey(channel, note))
        return;
    const auto scope = m_fifo.write(1);
    if (scope.blockSize1 > 0)
        m_queue[static_cast<std::size_t>(scope.startIndex1)] = {static_cast<std::uint8_t>(channel),
                                                                static_cast<std::uint8_t>(note), 0};
}

void KeyboardState::reset()
{
    for (auto& word : m_sounding)
        word.store(0, std::memory_order_relaxed);
}

bool KeyboardState::isNoteOn(int channel, int note) const
{
    if (!validKey(channel, note))
        return false;
    // Channel 2, note 60 is word 1 * 4 + 1 = 5, bit 28.
    const auto word = m_sounding[static_cast<std::size_t>((channel - 1) * 4 + note / 32)].load(std::memory_order_relaxed);
    return (word >> (note % 32)) & 1u;
}

bool KeyboardState::isNoteOnForChannels(int channelMask, int note) const
{
    for (int c = 1; c <= 16; ++c)
        if ((channelMask >> (c - 1)) & 1 && isNoteOn(c, note))
            return true;
    return false;
}

void KeyboardState::setBit(int channel, int note, bool on)
{
    auto& word = m_sounding[static_cast<std::size_t>((channel - 1) * 4 + note / 32)];
    const std::uint32_t bit = 1u << (note % 32);
    // An atomic read-modify-write, so a change to another note in the same word, or a reset from
    // another thread, is not overwritten.
    if (on)
        word.fetch_or(bit, std::memory_order_relaxed);
    else
        word.fetch_and(~bit, std::memory_order_relaxed);
}

void KeyboardState::note(const juce::MidiMessage& m)
{
    const int channel = m.getChannel();
    if (channel < 1 || channel > 16)
        return;
    // A note-on with velocity 0 counts as a note-off here, as JUCE's default tests treat it.
    if (m.isNoteOn())
        setBit(channel, m.getNoteNumber(), true);
    else if (m.isNoteOff())
        setBit(channel, m.getNoteNumber(), false);
    else if (m.isAllNotesOff() || m.isAllSoundOff())
        for (int w = 0; w < 4; ++w)
            m_sounding[static_cast<std::size_t>((channel - 1) * 4 + w)].store(0, std::memory_order_relaxed);
}

void KeyboardState::processNextMidiBuffer(juce::MidiBuffer& midi, int startSample, int numSamples,
                                          bool injectScreenKeys)
{
    // Only notes count; a long system-exclusive message would be copied to
    // the heap by getMessage (on the audio thread).
    for (const auto metadata : midi)
        if (metadata.numBytes > 0 && metadata.data[0] < 0xF0)
            note(metadata.getMessage());
    // Without injection the keys stay queued for a later block.
    if (!injectScreenKeys)
        return;
    const int ready = m_fifo.getNumReady();
    if (ready == 0)
        return;
    // Keeps the position inside the block; an empty block starting at 10 gives 9, and one starting
    // at 0 gives 0.
    const int at = std::clamp(startSample, 0, std::max(0, startSample + numSamples - 1));
    const auto scope = m_fifo.read(ready);
    auto add = [&](int start, int size) {
        for (int i = start; i < start + size; ++i) {
            const Key& k = m_queue[static_cast<std::size_t>(i)];
            const juce::MidiMessage m = k.velocity > 0 ? juce::MidiMessage::noteOn(k.channel, k.note, k.velocity)
                                                       : juce::MidiMessage::noteOff(k.channel, k.note);
            note(m);
            midi.addEvent(m, at);
        }
    };
    // The ready keys may wrap around the queue's end: three keys from index 510 are read as 510
    // and 511, then 0.
    add(scope.startIndex1, scope.blockSize1);
    add(scope.startIndex2, scope.blockSize2);
}

} // namespace OMVELA
