#pragma once
// Sends the wind-controller exchange's flushed messages through the default
// MIDI output at their due times, on a thread of its own (the audio thread
// only hands them over). Idle, it sleeps until the exchange is busy again.
#include <vector>

#include <juce_core/juce_core.h>

#include "standalone/EwiExchange.h"

namespace OMVELA {

class MidiPorts;

class EwiSender : private juce::Thread {
public:
    EwiSender(EwiExchange& exchange, MidiPorts& ports);
    ~EwiSender() override;

    // The exchange was given something to send: watch for its flush.
    void poke();
    // Messages sent since the start.
    int sentMessages() const { return m_sent.load(std::memory_order_relaxed); }

private:
    void run() override;

    EwiExchange& m_exchange;
    MidiPorts& m_ports;
    std::vector<EwiExchange::Outgoing> m_pending; // by due time
    std::atomic<int> m_sent{0};
};

} // namespace OMVELA
