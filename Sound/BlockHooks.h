#pragma once
// What a program that hosts the processor itself may add to every audio
// block: the standalone program reads its wind controller's replies from the
// block's MIDI and sends the messages it queued. Both calls run on the audio
// thread inside processBlock: they allocate nothing, take no lock and make
// no system call.
#include <juce_audio_basics/juce_audio_basics.h>

namespace OMVELA {

class ProcessorBlockHooks {
public:
    virtual ~ProcessorBlockHooks() = default;
    // The block's incoming MIDI, before the on-screen keyboard's notes join it.
    virtual void blockMidiArrived(const juce::MidiBuffer& midi) noexcept = 0;
    // Every MIDI event of the block has been played; the buffer is cleared next.
    virtual void blockMidiPlayed() noexcept = 0;
};

} // namespace OMVELA
