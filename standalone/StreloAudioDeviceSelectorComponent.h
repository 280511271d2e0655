#pragma once
// The content of the "Audio & MIDI Settings" dialog: the audio device, its
// sample rate and buffer size, its active output channels, the device's own
// control panel, the MIDI inputs and (when asked for) the default MIDI
// output. Every choice acts on the device manager (or the MIDI ports) at
// once; the rows that depend on the device are made again whenever the
// device manager reports a change.
#include <map>
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StreloComboBox.h"
#include "Juce/StreloListBox.h"

namespace OMVELA {

class MidiPorts;

// A list of MIDI inputs or of the current device's output channels, each row
// with a tick box that switches it.
class StreloAudioDeviceSelectorComponentListBox : public StreloListBox, private StreloListBoxModel {
public:
    enum class Kind { MidiInputs, OutputChannels };

    StreloAudioDeviceSelectorComponentListBox(Kind kind, juce::AudioDeviceManager& manager, MidiPorts* ports,
                                              const juce::String& emptyText, int minimum, int maximum);

    Kind kind() const { return m_kind; }
    const juce::StringArray& items() const { return m_items; }
    const juce::String& emptyText() const { return m_empty_text; }
    bool isItemActive(int row) const;
    // Switches one row, within the bounds on the number of active rows.
    void toggleItem(int row);
    // Right edge of the tick column.
    int tickColumnRight() const { return getRowHeight() + 5; }
    // The height the list wants within `available`.
    int preferredHeight(int available) const;

    void paint(juce::Graphics&) override;

private:
    int getNumRows() override { return m_items.size(); }
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    void returnKeyPressed(int row) override;

    const Kind m_kind;
    juce::AudioDeviceManager& m_manager;
    MidiPorts* m_ports;
    const juce::String m_empty_text;
    juce::StringArray m_items;
    const int m_minimum;
    const int m_maximum;
};

class StreloAudioDeviceSelectorComponent : public juce::Component,
                                           private juce::ComboBox::Listener,
                                           private juce::Button::Listener,
                                           private juce::ChangeListener {
public:
    static constexpr const char* kNoDevice = "<< no audio device >>";

    StreloAudioDeviceSelectorComponent(juce::AudioDeviceManager& manager, MidiPorts* ports, int minimumOutputs,
                                       int maximumOutputs, bool showMidiInputs, bool showMidiOutput);
    ~StreloAudioDeviceSelectorComponent() override;

    void resized() override;

    // ---- its parts, for the tests ----
    StreloComboBox& deviceBox() { return *m_device_box; }
    StreloComboBox* sampleRateBox() { return m_rate_box.get(); }
    StreloComboBox* bufferSizeBox() { return m_buffer_box.get(); }
    juce::TextButton* controlPanelButton() { return m_panel_button.get(); }
    StreloAudioDeviceSelectorComponentListBox* outputList() { return m_output_list.get(); }
    StreloAudioDeviceSelectorComponentListBox* midiInputList() { return m_midi_inputs.get(); }
    StreloComboBox* midiOutputBox() { return m_midi_output_box.get(); }
    // The label attached to a row's component (null when there is none).
    juce::Label* labelFor(juce::Component& component) const;

    // Applies a choice as the drop-down's listener would (tests and the
    // dialog's own boxes).
    void comboBoxChanged(juce::ComboBox*) override;

private:
    void buttonClicked(juce::Button*) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void rebuildDeviceRows();
    void fillDeviceBox();
    void showCurrentDevice();
    std::unique_ptr<juce::Label> makeLabel(const juce::String& text, juce::Component& owner);
    // Opens a device of the named type ("" closes the device).
    void openDevice(const juce::String& type, const juce::String& name);

    juce::AudioDeviceManager& m_manager;
    MidiPorts* m_ports;
    const int m_minimum_outputs;
    const int m_maximum_outputs;
    std::unique_ptr<StreloComboBox> m_device_box;
    std::unique_ptr<juce::Label> m_device_label;
    std::map<int, std::pair<juce::String, juce::String>> m_device_items; // id -> (type, device)
    std::unique_ptr<StreloAudioDeviceSelectorComponentListBox> m_midi_inputs;
    std::unique_ptr<juce::Label> m_midi_inputs_label;
    std::unique_ptr<StreloComboBox> m_midi_output_box;
    std::unique_ptr<juce::Label> m_midi_output_label;
    // Made again at every change of the device manager.
    std::unique_ptr<StreloComboBox> m_rate_box;
    std::unique_ptr<juce::Label> m_rate_label;
    std::unique_ptr<StreloComboBox> m_buffer_box;
    std::unique_ptr<juce::Label> m_buffer_label;
    std::unique_ptr<juce::TextButton> m_panel_button;
    std::unique_ptr<StreloAudioDeviceSelectorComponentListBox> m_output_list;
    std::unique_ptr<juce::Label> m_output_label;
};

} // namespace OMVELA
