/*
 * Shows and changes the audio device set-up: a box of devices, the open device's rate, buffer size
 * and output channels, and optional MIDI input and output choices. The device manager and the MIDI
 * ports hold the real state; the controls read it back and write to it. A user's choice goes
 * through comboBoxChanged, buttonClicked or the list's toggleItem to the manager or the ports. The
 * manager's change message then comes back to changeListenerCallback, which builds the device rows
 * anew, so they follow changes made elsewhere too. Ports may be null, in which case the MIDI
 * controls stay empty.
 */
#include "standalone/StreloAudioDeviceSelectorComponent.h"

#include "standalone/MidiPorts.h"

namespace OMVELA {

// ------------------------------------------------------------------ list box

StreloAudioDeviceSelectorComponentListBox::StreloAudioDeviceSelectorComponentListBox(
    Kind kind, juce::AudioDeviceManager& manager, MidiPorts* ports, const juce::String& emptyText, int minimum,
    int maximum)
    : StreloListBox(juce::String()), m_kind(kind), m_manager(manager), m_ports(ports), m_empty_text(emptyText),
      m_minimum(minimum), m_maximum(maximum)
{
    if (kind == Kind::MidiInputs) {
        if (m_ports != nullptr)
            m_items = m_ports->inputNames();
    } else if (auto* device = m_manager.getCurrentAudioDevice()) {
        m_items = device->getOutputChannelNames();
    }
    // setModel makes the list box consult its model at once, so the names are gathered before it.
    setModel(this);
    setOutlineThickness(1);
}

// An output row's number is also its channel's bit in the device's mask, because the rows keep the
// order of getOutputChannelNames. A MIDI input is looked up by name instead, so two inputs with
// the same name show the same tick. Without a device or ports nothing is active.
bool StreloAudioDeviceSelectorComponentListBox::isItemActive(int row) const
{
    if (row < 0 || row >= m_items.size())
        return false;
    if (m_kind == Kind::MidiInputs)
        return m_ports != nullptr && m_ports->isInputEnabled(m_items[row]);
    auto* device = m_manager.getCurrentAudioDevice();
    return device != nullptr && device->getActiveOutputChannels()[row];
}

// Flips one row. MIDI inputs switch freely, while output channels stay within m_minimum and
// m_maximum: switching off is refused at the minimum, and switching on at the maximum first drops
// another channel.
void StreloAudioDeviceSelectorComponentListBox::toggleItem(int row)
{
    if (row < 0 || row >= m_items.size())
        return;
    if (m_kind == Kind::MidiInputs) {
        if (m_ports != nullptr)
            m_ports->setInputEnabled(m_items[row], !m_ports->isInputEnabled(m_items[row]));
        repaint();
        return;
    }
    auto* device = m_manager.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    juce::BigInteger channels = device->getActiveOutputChannels();
    const int active = channels.countNumberOfSetBits();
    if (channels[row]) {
        if (active <= m_minimum)
            return;
        channels.clearBit(row);
    } else {
        // With a maximum of 2 and channels 0 and 1 active, choosing row 3 clears 0 and leaves 1
        // and 3. With 1 and 2 active, choosing row 0 clears 2 and leaves 0 and 1. So the count
        // stays at the maximum.
        if (active >= m_maximum) {
            // One channel makes way: the lowest when the row lies above it, else the highest.
            const int lowest = channels.findNextSetBit(0);
            channels.clearBit(row > lowest ? lowest : channels.getHighestBit());
        }
        channels.setBit(row);
    }
    auto setup = m_manager.getAudioDeviceSetup();
    setup.outputChannels = channels;
    // With the default flag left on, JUCE would replace the chosen mask by its own default
    // channels.
    setup.useDefaultOutputChannels = false;
    m_manager.setAudioDeviceSetup(setup, true);
    repaint();
}

// The height that shows every row, cut to `available` but never below two rows, so an empty list
// still has room for its message. With rows of 22 pixels, five rows want 112; an `available` of 90
// gives 90, and no rows at all give 46.
int StreloAudioDeviceSelectorComponentListBox::preferredHeight(int available) const
{
    const int outline = 1;
    return std::max(2 * getRowHeight() + 2 * outline,
                    std::min(m_items.size() * getRowHeight() + 2 * outline, available));
}

void StreloAudioDeviceSelectorComponentListBox::paint(juce::Graphics& g)
{
    StreloListBox::paint(g);
    if (m_items.isEmpty()) {
        // Drawn after the base class, so the message lies on top of the list's background.
        g.setColour(juce::Colours::grey);
        g.setFont(13.0f);
        g.drawText(m_empty_text, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred, true);
    }
}

void StreloAudioDeviceSelectorComponentListBox::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                                 bool selected)
{
    // JUCE may ask for rows beyond the last item to fill the visible area; they stay blank.
    if (row < 0 || row >= m_items.size())
        return;
    auto& lf = getLookAndFeel();
    if (selected)
        g.fillAll(lf.findColour(juce::TextEditor::highlightColourId).withMultipliedAlpha(0.3f));
    const bool active = isItemActive(row);
    const int t = tickColumnRight();
    // The tick box is three quarters of the row high, and its right edge lies where the text
    // begins. For a height of 22 it is 22 - 5 = 17 pixels square, starting 2 pixels down.
    const int s = height - height / 4;
    lf.drawTickBox(g, *this, static_cast<float>(t - s), static_cast<float>((height - s) / 2), static_cast<float>(s),
                   static_cast<float>(s), active, true, true, false);
    g.setFont(static_cast<float>(height) * 0.6f);
    g.setColour(findColour(juce::ListBox::textColourId, true).withMultipliedAlpha(active ? 1.0f : 0.6f));
    g.drawText(m_items[row], t, 0, width - t - 2, height, juce::Justification::centredLeft, true);
}

void StreloAudioDeviceSelectorComponentListBox::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    selectRow(row);
    // The same column edge as in paintListBoxItem, so a single click toggles on the tick and only
    // selects on the name.
    if (e.x < tickColumnRight())
        toggleItem(row);
}

void StreloAudioDeviceSelectorComponentListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    toggleItem(row);
}

void StreloAudioDeviceSelectorComponentListBox::returnKeyPressed(int row)
{
    toggleItem(row);
}

// ------------------------------------------------------------------ selector

StreloAudioDeviceSelectorComponent::StreloAudioDeviceSelectorComponent(juce::AudioDeviceManager& manager,
                                                                       MidiPorts* ports, int minimumOutputs,
                                                                       int maximumOutputs, bool showMidiInputs,
                                                                       bool showMidiOutput)
    : m_manager(manager), m_ports(ports), m_minimum_outputs(minimumOutputs), m_maximum_outputs(maximumOutputs)
{
    m_device_box = std::make_unique<StreloComboBox>("audio device", 1);
    fillDeviceBox();
    m_device_box->setSelectedId(-1, juce::dontSendNotification);
    showCurrentDevice();
    m_device_box->addListener(this);
    addAndMakeVisible(*m_device_box);
    m_device_label = makeLabel("audio device:", *m_device_box);

    if (showMidiInputs) {
        m_midi_inputs = std::make_unique<StreloAudioDeviceSelectorComponentListBox>(
            StreloAudioDeviceSelectorComponentListBox::Kind::MidiInputs, m_manager, m_ports,
            "(no MIDI inputs available)", 0, 0);
        addAndMakeVisible(*m_midi_inputs);
        m_midi_inputs_label = makeLabel("active MIDI inputs:", *m_midi_inputs);
        m_midi_inputs_label->setJustificationType(juce::Justification::topRight);
    }
    if (showMidiOutput) {
        m_midi_output_box = std::make_unique<StreloComboBox>("MIDI output", 1);
        m_midi_output_box->addListener(this);
        addAndMakeVisible(*m_midi_output_box);
        m_midi_output_label = makeLabel("Midi Output:", *m_midi_output_box);
    }
    // Registered once the fixed controls exist, since the rebuild that a change sets off uses
    // them. The direct call below fills the rows for the present state without waiting for a
    // change.
    m_manager.addChangeListener(this);
    rebuildDeviceRows();
}

StreloAudioDeviceSelectorComponent::~StreloAudioDeviceSelectorComponent()
{
    m_manager.removeChangeListener(this);
}

// An attached label sits to the left of its owner and follows it, which is why resized() places no
// labels.
std::unique_ptr<juce::Label> StreloAudioDeviceSelectorComponent::makeLabel(const juce::String& text,
                                                                           juce::Component& owner)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->attachToComponent(&owner, true);
    return label;
}

juce::Label* StreloAudioDeviceSelectorComponent::labelFor(juce::Component& component) const
{
    // The label pointers are null for rows that are not shown at the moment, hence the check
    // before each comparison.
    for (const juce::Label* label : {m_device_label.get(), m_midi_inputs_label.get(), m_midi_output_label.get(),
                                     m_rate_label.get(), m_buffer_label.get(), m_output_label.get()})
        if (label != nullptr && label->getAttachedComponent() == &component)
            return const_cast<juce::Label*>(label);
    return nullptr;
}

// Ids run on from 1 across all device types, and m_device_items maps each back to its type and
// name. Two devices of one type and one of the next get 1, 2 and 3; a skipped name uses up no id.
// -1 stands for no device, as JUCE keeps 0 for "nothing selected".
void StreloAudioDeviceSelectorComponent::fillDeviceBox()
{
    m_device_box->clear(juce::dontSendNotification);
    m_device_items.clear();
    const auto& types = m_manager.getAvailableDeviceTypes();
    int id = 1;
    for (auto* type : types) {
        if (types.size() > 1)
            m_device_box->addSectionHeading(type->getTypeName() + " devices:");
        for (const auto& name : type->getDeviceNames(false)) {
            // The program's own MIDI client is no audio device.
            if (type->getTypeName() == "JACK" && name == kJackClientName)
                continue;
            m_device_box->addItem(name, id);
            m_device_items[id] = {type->getTypeName(), name};
            ++id;
        }
        m_device_box->addSeparator();
    }
    m_device_box->addItem(kNoDevice, -1);
}

void StreloAudioDeviceSelectorComponent::showCurrentDevice()
{
    auto* device = m_manager.getCurrentAudioDevice();
    if (device == nullptr) {
        m_device_box->setSelectedId(-1, juce::dontSendNotification);
        return;
    }
    // Both type and name must match, because two types can offer a device of the same name. A
    // device not in the list is shown by its name as plain text.
    for (const auto& [id, item] : m_device_items)
        if (item.first == device->getTypeName() && item.second == device->getName()) {
            m_device_box->setSelectedId(id, juce::dontSendNotification);
            return;
        }
    m_device_box->setText(device->getName(), juce::dontSendNotification);
}

// Throws away the rows that depend on the open device and makes them again from its current
// abilities. It must not be called straight from comboBoxChanged or buttonClicked, as it would
// delete the control whose callback is still running; the manager's change message arrives later,
// from the message loop.
void StreloAudioDeviceSelectorComponent::rebuildDeviceRows()
{
    m_rate_label.reset();
    m_rate_box.reset();
    m_buffer_label.reset();
    m_buffer_box.reset();
    m_panel_button.reset();
    m_output_label.reset();
    m_output_list.reset();

    if (auto* device = m_manager.getCurrentAudioDevice()) {
        showCurrentDevice();
        const double rate = device->getCurrentSampleRate();

        m_rate_box = std::make_unique<StreloComboBox>("sample rate", 1);
        for (const double r : device->getAvailableSampleRates()) {
            const int hz = juce::roundToInt(r);
            // The rate in Hz doubles as the item id, which comboBoxChanged passes on as the new
            // rate. A zero is left out because JUCE does not allow it as an id.
            if (hz != 0)
                m_rate_box->addItem(juce::String(hz) + " Hz", hz);
        }
        m_rate_box->setSelectedId(juce::roundToInt(rate), juce::dontSendNotification);
        m_rate_box->addListener(this);
        addAndMakeVisible(*m_rate_box);
        m_rate_label = makeLabel("sample rate:", *m_rate_box);

        m_buffer_box = std::make_unique<StreloComboBox>("audio buffer size", 1);
        // The size is the item id here too. The time is worked out at the current rate: 512
        // samples at 48000 Hz show as 10.7 ms, and a rate of 0 shows 0.0 instead of dividing by
        // it.
        for (const int size : device->getAvailableBufferSizes())
            if (size != 0)
                m_buffer_box->addItem(juce::String(size) + " samples ("
                                          + juce::String(rate > 0.0 ? size * 1000.0 / rate : 0.0, 1) + " ms)",
                                      size);
        m_buffer_box->setSelectedId(device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
        m_buffer_box->addListener(this);
        addAndMakeVisible(*m_buffer_box);
        m_buffer_label = makeLabel("audio buffer size:", *m_buffer_box);

        if (device->hasControlPanel()) {
            m_panel_button = std::make_unique<juce::TextButton>("show this device's control panel",
                                                                "opens the device's own control panel");
            m_panel_button->addListener(this);
            addAndMakeVisible(*m_panel_button);
        }
        // The list appears only where there is something to choose: with a minimum of 2, a device
        // with two outputs gets none.
        if (m_maximum_outputs >= 1 && m_minimum_outputs < device->getOutputChannelNames().size()) {
            m_output_list = std::make_unique<StreloAudioDeviceSelectorComponentListBox>(
                StreloAudioDeviceSelectorComponentListBox::Kind::OutputChannels, m_manager, m_ports,
                "(no audio output channels found)", m_minimum_outputs, m_maximum_outputs);
            addAndMakeVisible(*m_output_list);
            m_output_label = makeLabel("active output channels:", *m_output_list);
        }
    } else {
        m_device_box->setSelectedId(-1, juce::dontSendNotification);
    }

    if (m_midi_inputs != nullptr) {
        m_midi_inputs->updateContent();
        m_midi_inputs->repaint();
    }
    if (m_midi_output_box != nullptr) {
        m_midi_output_box->clear(juce::dontSendNotification);
        m_midi_output_box->addItem(kNoDevice, -1);
        m_midi_output_box->addSeparator();
        const juce::StringArray outputs = m_ports != nullptr ? m_ports->outputNames() : juce::StringArray();
        for (int i = 0; i < outputs.size(); ++i)
            m_midi_output_box->addItem(outputs[i], i + 1);
        // Ids are the index plus one, so the third output has id 3. A default output that is not
        // among the names gives index -1 and selects the "no device" entry.
        const int current = m_ports != nullptr ? outputs.indexOf(m_ports->defaultOutput()) : -1;
        m_midi_output_box->setSelectedId(current >= 0 ? current + 1 : -1, juce::dontSendNotification);
    }
    // The new controls have no bounds until they are laid out.
    resized();
}

// Stacks the controls that exist from top to bottom, each moving up where one above it is missing.
void StreloAudioDeviceSelectorComponent::resized()
{
    const int x = proportionOfWidth(0.35f);
    const int w = proportionOfWidth(0.55f);
    const int h = getHeight();
    m_device_box->setBounds(x, 15, w, 24);
    int y = 45;
    if (m_rate_box != nullptr) {
        m_rate_box->setBounds(x, 45, w, 24);
        y = 75;
    }
    if (m_buffer_box != nullptr) {
        m_buffer_box->setBounds(x, y, w, 24);
        y += 30;
    }
    if (m_panel_button != nullptr) {
        m_panel_button->setBounds(x, y, 150, 24);
        m_panel_button->changeWidthToFitText();
        y += 30;
    }
    std::vector<StreloAudioDeviceSelectorComponentListBox*> lists;
    for (auto* list : {m_output_list.get(), m_midi_inputs.get()})
        if (list != nullptr)
            lists.push_back(list);
    if (!lists.empty()) {
        // Each list gets an equal share of the height left, at most 192 pixels, less a gap of 6.
        // With a height of 400 and y at 105, two lists get 147 - 6 = 141 each, and a single one
        // gets 192 - 6 = 186. A list needing less takes less, and what follows moves up.
        const int share = std::min(192, (h - y) / static_cast<int>(lists.size())) - 6;
        for (auto* list : lists) {
            const int height = list->preferredHeight(share);
            list->setBounds(x, y, w, height);
            y += height + 6;
        }
    }
    if (m_midi_output_box != nullptr)
        m_midi_output_box->setBounds(x, y, w, 24);
}

// Opens the named device for output, or closes the current one when both strings are empty. The
// type is switched first, because the manager looks names up within its current type, and the
// set-up is fetched after that since the switch can alter it.
void StreloAudioDeviceSelectorComponent::openDevice(const juce::String& type, const juce::String& name)
{
    if (type.isNotEmpty() && m_manager.getCurrentAudioDeviceType() != type)
        m_manager.setCurrentAudioDeviceType(type, true);
    auto setup = m_manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.inputDeviceName = {};
    // Zero leaves the choice of buffer size and rate to JUCE, as the former device's values may
    // not suit the new one.
    setup.bufferSize = 0;
    setup.sampleRate = 0;
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    juce::String error = m_manager.setAudioDeviceSetup(setup, true);
    // If opening reports an error while the device has both inputs and outputs active, it is tried
    // once more with outputs only. The default input flag has to go off as well, or JUCE would
    // fill the cleared inputs in again. Only an error that remains is shown.
    if (error.isNotEmpty() && name.isNotEmpty()) {
        if (auto* device = m_manager.getCurrentAudioDevice();
            device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 0
            && device->getActiveOutputChannels().countNumberOfSetBits() > 0) {
            setup.inputChannels.clear();
            setup.useDefaultInputChannels = false;
            error = m_manager.setAudioDeviceSetup(setup, false);
        }
    }
    if (error.isNotEmpty() && name.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               "Error while opening \"" + name + "\"", error);
    // After a failure this sets the box back to whatever is really open.
    showCurrentDevice();
}

void StreloAudioDeviceSelectorComponent::comboBoxChanged(juce::ComboBox* box)
{
    auto* device = m_manager.getCurrentAudioDevice();
    if (box == m_device_box.get()) {
        const int id = box->getSelectedId();
        if (id < 0) {
            openDevice({}, {});
        } else if (const auto it = m_device_items.find(id); it != m_device_items.end()) {
            openDevice(it->second.first, it->second.second);
        }
    } else if (box == m_midi_output_box.get()) {
        // The "no device" entry has id -1 and is passed on as an empty name.
        if (m_ports != nullptr)
            m_ports->setDefaultOutput(box->getSelectedId() > 0 ? box->getText() : juce::String());
    } else if (box == m_buffer_box.get() || box == m_rate_box.get()) {
        const int id = box->getSelectedId();
        if (device == nullptr || id <= 0)
            return;
        // The device again, at the new size or rate; its channels stay as chosen.
        auto setup = m_manager.getAudioDeviceSetup();
        // The box supplies one value and the running device the other, so a new buffer size keeps
        // the rate and a new rate keeps the buffer size.
        if (box == m_buffer_box.get()) {
            setup.bufferSize = id;
            setup.sampleRate = device->getCurrentSampleRate();
        } else {
            setup.bufferSize = device->getCurrentBufferSizeSamples();
            setup.sampleRate = id;
        }
        m_manager.setAudioDeviceSetup(setup, true);
    }
}

void StreloAudioDeviceSelectorComponent::buttonClicked(juce::Button* button)
{
    auto* device = m_manager.getCurrentAudioDevice();
    if (button != m_panel_button.get() || device == nullptr || !device->hasControlPanel())
        return;
    // The name is copied now, because closing the device below deletes it and leaves `device`
    // dangling.
    const juce::String name = device->getName();
    // A true result means that the panel may have changed the device's settings. It is then closed
    // and opened again by name, with buffer size and rate at zero so that the old values are not
    // forced back on it.
    if (device->showControlPanel()) {
        m_manager.closeAudioDevice();
        auto setup = m_manager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        setup.bufferSize = 0;
        setup.sampleRate = 0;
        m_manager.setAudioDeviceSetup(setup, false);
    }
    if (auto* top = getTopLevelComponent())
        top->toFront(true);
}

void StreloAudioDeviceSelectorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    rebuildDeviceRows();
}

} // namespace OMVELA
