/*
 * Chooses the kind of MIDI ports at run time and holds what the kinds share: the loopback test and
 * the saving and restoring of choices by name. Two kinds live here, one working through JUCE's
 * device manager and one that opens nothing. Both keep the chosen names apart from what is open,
 * so a device that is missing today stays in the saved settings.
 */
#include "standalone/MidiPorts.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace OMVELA {

// The system's "Midi Through" port sends back what it is given, so listing it would invite loops.
// The match ignores case and position: "Midi Through Port-0" is one too.
bool MidiPorts::isLoopback(const juce::String& name)
{
    return name.containsIgnoreCase("Midi Through");
}

// Old entries are removed first, so storing twice into the same element does not double them; its
// other contents stay. The names come from the virtual getters and include ports that are not
// there at the moment.
void MidiPorts::storeState(juce::XmlElement& setup) const
{
    // The first match is looked up anew each time, because removing a child changes the list being
    // walked.
    while (auto* child = setup.getChildByName("MIDIINPUT"))
        setup.removeChildElement(child, true);
    for (const auto& name : enabledInputs()) {
        auto* input = setup.createNewChildElement("MIDIINPUT");
        input->setAttribute("name", name);
    }
    setup.removeAttribute("defaultMidiOutput");
    // restoreState() does not read this attribute; left in place, it could name another output
    // than the one stored below.
    setup.removeAttribute("defaultMidiOutputDevice");
    if (defaultOutput().isNotEmpty())
        setup.setAttribute("defaultMidiOutput", defaultOutput());
}

// Only adds: inputs already enabled stay so, and without a stored output the default is left
// alone. Going through the virtual setters lets each kind do its own opening.
void MidiPorts::restoreState(const juce::XmlElement& setup)
{
    for (auto* input : setup.getChildWithTagNameIterator("MIDIINPUT"))
        setInputEnabled(input->getStringAttribute("name"), true);
    const juce::String output = setup.getStringAttribute("defaultMidiOutput");
    if (output.isNotEmpty())
        setDefaultOutput(output);
}

namespace {

// Remembers choices without acting on them, so that storeState() writes them back and a run
// without MIDI does not wipe the settings.
class NoMidiPorts final : public MidiPorts {
public:
    juce::String kind() const override { return "none"; }
    juce::StringArray inputNames() override { return {}; }
    juce::StringArray outputNames() override { return {}; }
    bool isInputEnabled(const juce::String& name) const override { return m_enabled.contains(name); }
    void setInputEnabled(const juce::String& name, bool enabled) override
    {
        if (enabled)
            m_enabled.addIfNotAlreadyThere(name);
        else
            m_enabled.removeString(name);
    }
    juce::StringArray enabledInputs() const override { return m_enabled; }
    juce::String defaultOutput() const override { return m_default; }
    bool setDefaultOutput(const juce::String& name) override
    {
        m_default = name; // kept for the next start; nothing opens
        return false;
    }
    void send(const juce::MidiMessage&, double) override {}
    double leadTimeMs() const override { return 0.0; }

private:
    juce::StringArray m_enabled;
    juce::String m_default;
};

// The sequencer's ports through JUCE's device manager, which opens them.
class SequencerMidiPorts final : public MidiPorts, private juce::MidiInputCallback {
public:
    explicit SequencerMidiPorts(juce::AudioDeviceManager& manager) : m_manager(manager)
    {
        // An empty identifier stands for all enabled inputs, so one registration covers devices
        // enabled later. The destructor has to pass the same pair to undo it.
        m_manager.addMidiInputDeviceCallback({}, this);
    }
    ~SequencerMidiPorts() override { m_manager.removeMidiInputDeviceCallback({}, this); }

    juce::String kind() const override { return "ALSA sequencer"; }
    juce::StringArray inputNames() override
    {
        // Inputs enabled while they were missing are taken when listed again.
        reconnect();
        return names(juce::MidiInput::getAvailableDevices());
    }
    juce::StringArray outputNames() override { return names(juce::MidiOutput::getAvailableDevices()); }

    bool isInputEnabled(const juce::String& name) const override { return m_enabled.contains(name); }
    juce::StringArray enabledInputs() const override { return m_enabled; }
    // The name is recorded even if no such device is present; only the opening is skipped then,
    // and reconnect() catches up.
    void setInputEnabled(const juce::String& name, bool enabled) override
    {
        if (enabled)
            m_enabled.addIfNotAlreadyThere(name);
        else
            m_enabled.removeString(name);
        const juce::String id = identifier(juce::MidiInput::getAvailableDevices(), name);
        if (id.isNotEmpty())
            m_manager.setMidiInputDeviceEnabled(id, enabled);
    }

    juce::String defaultOutput() const override { return m_default; }
    // A missing device gives an empty identifier, which leaves the manager without an output and
    // returns false, while m_default still holds the name for saving.
    bool setDefaultOutput(const juce::String& name) override
    {
        const std::lock_guard<std::mutex> lock(m_send_lock);
        m_default = name;
        m_manager.setDefaultMidiOutputDevice(identifier(juce::MidiOutput::getAvailableDevices(), name));
        return m_manager.getDefaultMidiOutput() != nullptr;
    }

    void send(const juce::MidiMessage& message, double) override
    {
        // The output is never replaced while a message goes out through it.
        const std::lock_guard<std::mutex> lock(m_send_lock);
        if (auto* output = m_manager.getDefaultMidiOutput())
            output->sendMessageNow(message);
    }
    // Sent when due: the sequencer's own queue is not used.
    double leadTimeMs() const override { return 0.0; }

private:
    static juce::String ownClient() { return "Strelo 2"; }

    // Leaves out the loopback port and our own ports, which are known by the client name and a
    // colon at the start.
    static juce::StringArray names(const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray result;
        for (const auto& device : devices)
            if (!isLoopback(device.name) && !device.name.startsWith(ownClient() + ":"))
                result.add(device.name);
        return result;
    }
    // Names must match exactly. Of two devices with the same name the first is taken; an empty
    // result means there is none.
    static juce::String identifier(const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
    {
        for (const auto& device : devices)
            if (device.name == name)
                return device.identifier;
        return {};
    }

    void reconnect()
    {
        for (const auto& name : m_enabled) {
            const juce::String id = identifier(juce::MidiInput::getAvailableDevices(), name);
            // Inputs already open are passed over, so a listing does not disturb them.
            if (id.isNotEmpty() && !m_manager.isMidiInputDeviceEnabled(id))
                m_manager.setMidiInputDeviceEnabled(id, true);
        }
    }

    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override { deliver(message); }

    juce::AudioDeviceManager& m_manager;
    juce::StringArray m_enabled;
    juce::String m_default;
    std::mutex m_send_lock;
};

} // namespace

std::unique_ptr<MidiPorts> makeSequencerMidiPorts(juce::AudioDeviceManager& deviceManager)
{
    return std::make_unique<SequencerMidiPorts>(deviceManager);
}

std::unique_ptr<MidiPorts> makeNoMidiPorts()
{
    return std::make_unique<NoMidiPorts>();
}

// The comparisons are case-sensitive, and an unknown value counts as no choice: "Jack" leads to
// the check of the sequencer device like an unset variable.
std::unique_ptr<MidiPorts> MidiPorts::create(juce::AudioDeviceManager& deviceManager)
{
    // STRELO_MIDI_PORTS chooses ("sequencer", "jack" or "none"); otherwise
    // the sequencer where the machine has one, else JACK.
    const juce::String chosen = juce::String::fromUTF8(std::getenv("STRELO_MIDI_PORTS") != nullptr
                                                           ? std::getenv("STRELO_MIDI_PORTS")
                                                           : "");
    if (chosen == "none")
        return makeNoMidiPorts();
    if (chosen == "jack")
        return makeJackMidiPorts();
    // An explicit "sequencer" skips the check. Otherwise the device must be open to us for both
    // reading and writing; its mere existence is not enough.
    if (chosen == "sequencer" || ::access("/dev/snd/seq", R_OK | W_OK) == 0)
        return makeSequencerMidiPorts(deviceManager);
    return makeJackMidiPorts();
}

} // namespace OMVELA
