#pragma once
// The on-screen keyboard's state, shared between the message thread and the
// audio thread without a lock.
//
// Keys pressed on screen (message thread) wait in a single-producer,
// single-consumer queue until the audio thread adds them to the next block's
// MIDI. Which notes sound (from the host's MIDI and the screen alike) is kept
// in atomic bit sets that any thread may read to draw the keys.

#include <array>
#include <atomic>
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

namespace OMVELA {

class KeyboardState {
public:
    static constexpr int kQueueSize = 512;

    // ---- message thread (one producer) ----
    // Queue a key pressed or released on screen; channel 1..16, note 0..127,
    // velocity 0..1. Out-of-range values and a full queue drop the event.
    void noteOn(int channel, int note, float velocity);
    void noteOff(int channel, int note);
    // Forgets which notes sound (queued keys stay queued).
    void reset();

    // ---- any thread ----
    bool isNoteOn(int channel, int note) const;
    // The note sounds on one of the channels of the mask (bit 0 = channel 1).
    bool isNoteOnForChannels(int channelMask, int note) const;

    // ---- audio thread ----
    // Notes every note-on and note-off of the block in the state; with
    // injectScreenKeys, first adds the keys queued since the last block at
    // startSample. Allocates only when the buffer has no room left.
    void processNextMidiBuffer(juce::MidiBuffer& midi, int startSample, int numSamples, bool injectScreenKeys);

private:
    struct Key {
        std::uint8_t channel = 1, note = 0, velocity = 0; // velocity 0: released
    };
    void note(const juce::MidiMessage& m);
    void setBit(int channel, int note, bool on);

    juce::AbstractFifo m_fifo{kQueueSize};
    std::array<Key, kQueueSize> m_queue{};
    // 16 channels x 128 notes, four words per channel.
    std::array<std::atomic<std::uint32_t>, 16 * 4> m_sounding{};
};

} // namespace OMVELA
