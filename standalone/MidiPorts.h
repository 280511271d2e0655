#pragma once
// The program's MIDI ports. Inputs are other programs' or devices' MIDI
// sources that the user enables; their messages reach the audio block
// through a juce::MidiMessageCollector, stamped with the time they arrived.
// The default output is the one destination the wind-controller exchange
// talks to. Which ports exist depends on the machine: the ALSA sequencer
// where /dev/snd/seq exists, else JACK MIDI ports of a client of our own,
// else none.
//
// Names, enabling and the default output are for the message thread; send()
// is for the exchange's sender thread.
#include <functional>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

namespace OMVELA {

// The JACK client that holds the program's MIDI ports.
inline constexpr const char* kJackClientName = "Strelo 2 MIDI";

class MidiPorts {
public:
    virtual ~MidiPorts() = default;

    // "ALSA sequencer", "JACK" or "none".
    virtual juce::String kind() const = 0;
    // The ports there are now, in the system's order; never the program's
    // own ports nor a "Midi Through" port.
    virtual juce::StringArray inputNames() = 0;
    virtual juce::StringArray outputNames() = 0;

    virtual bool isInputEnabled(const juce::String& name) const = 0;
    // An input enabled while it is missing is taken as soon as it appears.
    virtual void setInputEnabled(const juce::String& name, bool enabled) = 0;
    virtual juce::StringArray enabledInputs() const = 0;

    // "" when there is none.
    virtual juce::String defaultOutput() const = 0;
    // Makes the named port the default output ("" for none); true when it
    // could be opened. Messages still waiting for the old output are dropped.
    virtual bool setDefaultOutput(const juce::String& name) = 0;

    // Sends one message through the default output at `dueMs` (the
    // juce::Time::getMillisecondCounterHiRes clock). The caller calls it no
    // earlier than leadTimeMs() before it is due; a port that can stamp a
    // message with its time sends it then, one that cannot sends it at once.
    virtual void send(const juce::MidiMessage& message, double dueMs) = 0;
    virtual double leadTimeMs() const = 0;

    // Where incoming messages go (the player's collector); set before use.
    void setCollector(juce::MidiMessageCollector* collector) { m_collector.store(collector); }
    // Called on the message thread whenever ports come or go.
    std::function<void()> onPortsChanged;

    // The enabled inputs and the default output are kept with the device
    // set-up, as JUCE's device manager keeps them: MIDIINPUT children (name)
    // and the defaultMidiOutput attribute.
    void storeState(juce::XmlElement& setup) const;
    void restoreState(const juce::XmlElement& setup);

    // The ports this machine offers; `deviceManager` carries the sequencer's.
    static std::unique_ptr<MidiPorts> create(juce::AudioDeviceManager& deviceManager);
    // Ports named "Midi Through" are the system's loopback, never a device.
    static bool isLoopback(const juce::String& name);

protected:
    void deliver(const juce::MidiMessage& message)
    {
        if (auto* collector = m_collector.load())
            collector->addMessageToQueue(message);
    }

private:
    std::atomic<juce::MidiMessageCollector*> m_collector{nullptr};
};

// The ALSA sequencer's ports, through JUCE's device manager.
std::unique_ptr<MidiPorts> makeSequencerMidiPorts(juce::AudioDeviceManager& deviceManager);
// JACK MIDI ports of a client of our own ("Strelo 2 MIDI"); none when no
// JACK server runs (it is looked for again at every listing).
std::unique_ptr<MidiPorts> makeJackMidiPorts();
// libjack's own messages ("cannot connect to server" at every look while
// no server runs) are not shown; the program says what it could not do.
void silenceJackMessages();
// No MIDI at all.
std::unique_ptr<MidiPorts> makeNoMidiPorts();

} // namespace OMVELA
