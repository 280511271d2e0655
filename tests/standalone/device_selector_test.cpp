// The "Audio & MIDI Settings" content on the Test device: its rows, where
// they lie and what they say, the output channels within two and two, the
// device closed, and the MIDI inputs.
#include <gtest/gtest.h>

#include "../Juce/GuiTestEnvironment.h"
#include "FakeEwiPorts.h"
#include "StandaloneTestSupport.h"
#include "standalone/StreloAudioDeviceSelectorComponent.h"
#include "standalone/TestAudioDevice.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// A device manager with the Test type only (no ALSA, no JACK), its device open.
struct TestDevices {
    TestDevices() : dir("strelo-selector")
    {
        manager.addAudioDeviceType(std::make_unique<TestAudioDeviceType>(juce::File((dir / "out.wav").string())));
        const auto error = manager.initialise(0, 2, nullptr, true);
        EXPECT_TRUE(error.isEmpty()) << error;
    }
    juce::BigInteger active() const { return manager.getCurrentAudioDevice()->getActiveOutputChannels(); }
    TempDir dir;
    juce::AudioDeviceManager manager;
};

juce::StringArray itemTexts(juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add(box.getItemText(i));
    return texts;
}

juce::BigInteger bits(std::initializer_list<int> on)
{
    juce::BigInteger b;
    for (int i : on)
        b.setBit(i);
    return b;
}

} // namespace

TEST(DeviceSelector, RowsOfTheTestDeviceWhereTheyBelong)
{
    TestDevices devices;
    FakeEwiPorts ports({}, {});
    ports.setInputs({"keys:out", "ewi:out"});
    StreloAudioDeviceSelectorComponent selector(devices.manager, &ports, 2, 2, true, false);
    selector.setSize(500, 350);
    // One device type: no section heading.
    EXPECT_EQ(itemTexts(selector.deviceBox()), juce::StringArray({"Test Device", "<< no audio device >>"}));
    EXPECT_EQ(selector.deviceBox().getText(), "Test Device");
    EXPECT_EQ(selector.deviceBox().getBounds(), juce::Rectangle<int>(175, 15, 275, 24));
    ASSERT_NE(selector.sampleRateBox(), nullptr);
    EXPECT_EQ(itemTexts(*selector.sampleRateBox()), juce::StringArray({"44100 Hz", "48000 Hz"}));
    EXPECT_EQ(selector.sampleRateBox()->getSelectedId(), 44100);
    EXPECT_EQ(selector.sampleRateBox()->getBounds(), juce::Rectangle<int>(175, 45, 275, 24));
    ASSERT_NE(selector.bufferSizeBox(), nullptr);
    EXPECT_EQ(itemTexts(*selector.bufferSizeBox()),
              juce::StringArray({"256 samples (5.8 ms)", "512 samples (11.6 ms)"}));
    EXPECT_EQ(selector.bufferSizeBox()->getSelectedId(), 256);
    EXPECT_EQ(selector.bufferSizeBox()->getBounds(), juce::Rectangle<int>(175, 75, 275, 24));
    EXPECT_EQ(selector.controlPanelButton(), nullptr);
    ASSERT_NE(selector.outputList(), nullptr);
    EXPECT_EQ(selector.outputList()->items(), juce::StringArray({"Output 1", "Output 2", "Output 3", "Output 4"}));
    ASSERT_NE(selector.midiInputList(), nullptr);
    EXPECT_EQ(selector.midiInputList()->items(), juce::StringArray({"keys:out", "ewi:out"}));
    EXPECT_EQ(selector.midiOutputBox(), nullptr);
    // The two lists share what is left below y 105: four rows, then two.
    const int row = selector.outputList()->getRowHeight();
    EXPECT_EQ(selector.outputList()->getBounds(), juce::Rectangle<int>(175, 105, 275, 4 * row + 2));
    EXPECT_EQ(selector.midiInputList()->getBounds(), juce::Rectangle<int>(175, 105 + 4 * row + 2 + 6, 275, 2 * row + 2));

    const struct {
        juce::Component* row;
        const char* label;
    } labels[] = {{&selector.deviceBox(), "audio device:"},
                  {selector.sampleRateBox(), "sample rate:"},
                  {selector.bufferSizeBox(), "audio buffer size:"},
                  {selector.outputList(), "active output channels:"},
                  {selector.midiInputList(), "active MIDI inputs:"}};
    for (const auto& l : labels) {
        juce::Label* label = selector.labelFor(*l.row);
        ASSERT_NE(label, nullptr) << l.label;
        EXPECT_EQ(label->getText(), l.label);
        EXPECT_TRUE(label->isAttachedOnLeft());
    }
}

TEST(DeviceSelector, TwoOutputChannelsStayTwoAsTheyMove)
{
    const struct {
        std::initializer_list<int> before;
        int clicked;
        std::initializer_list<int> after;
    } cases[] = {
        {{0, 1}, 1, {0, 1}}, // an active one: at the minimum nothing changes
        {{0, 1}, 0, {0, 1}},
        {{0, 1}, 3, {1, 3}}, // above both: the lower one moves there
        {{1, 3}, 0, {0, 1}}, // below both: the higher one moves there
        {{1, 3}, 2, {2, 3}}, // between: above the lowest, which moves
        {{0, 1}, 7, {0, 1}}, // past the rows: nothing
    };
    for (const auto& c : cases) {
        TestDevices devices;
        auto setup = devices.manager.getAudioDeviceSetup();
        setup.outputChannels = bits(c.before);
        setup.useDefaultOutputChannels = false;
        ASSERT_TRUE(devices.manager.setAudioDeviceSetup(setup, true).isEmpty());
        StreloAudioDeviceSelectorComponent selector(devices.manager, nullptr, 2, 2, true, false);
        selector.setSize(500, 350);
        selector.outputList()->toggleItem(c.clicked);
        EXPECT_EQ(devices.active(), bits(c.after)) << "clicked " << c.clicked;
        pumpMessages(20);
    }
}

TEST(DeviceSelector, NoAudioDeviceClosesItAndTakesItsRowsAway)
{
    TestDevices devices;
    StreloAudioDeviceSelectorComponent selector(devices.manager, nullptr, 2, 2, true, false);
    selector.setSize(500, 350);
    selector.deviceBox().setSelectedId(-1, juce::sendNotificationSync);
    pumpMessages(50);
    EXPECT_EQ(devices.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(selector.sampleRateBox(), nullptr);
    EXPECT_EQ(selector.bufferSizeBox(), nullptr);
    EXPECT_EQ(selector.outputList(), nullptr);
    EXPECT_EQ(selector.deviceBox().getText(), "<< no audio device >>");
    // Without a device the MIDI inputs' list takes the room under the device row.
    EXPECT_EQ(selector.midiInputList()->getY(), 45);
    EXPECT_EQ(selector.midiInputList()->items().size(), 0);
    EXPECT_EQ(selector.midiInputList()->emptyText(), "(no MIDI inputs available)");
    // Chosen again, the device comes back with its rows.
    selector.deviceBox().setSelectedId(1, juce::sendNotificationSync);
    pumpMessages(50);
    ASSERT_NE(devices.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_NE(selector.sampleRateBox(), nullptr);
}

TEST(DeviceSelector, RateAndSizeReopenTheDeviceKeepingItsChannels)
{
    TestDevices devices;
    StreloAudioDeviceSelectorComponent selector(devices.manager, nullptr, 2, 2, true, false);
    selector.setSize(500, 350);
    selector.outputList()->toggleItem(3); // channels 2 and 4
    pumpMessages(50);
    selector.sampleRateBox()->setSelectedId(48000, juce::sendNotificationSync);
    pumpMessages(50);
    auto* device = devices.manager.getCurrentAudioDevice();
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    selector.bufferSizeBox()->setSelectedId(512, juce::sendNotificationSync);
    pumpMessages(50);
    device = devices.manager.getCurrentAudioDevice();
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 512);
    EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(devices.active(), bits({1, 3}));
    // The rows were made again for the device as it is now.
    EXPECT_EQ(selector.sampleRateBox()->getSelectedId(), 48000);
    EXPECT_EQ(itemTexts(*selector.bufferSizeBox())[1], "512 samples (10.7 ms)");
    // An item id that is not above 0 is ignored.
    selector.comboBoxChanged(selector.bufferSizeBox());
    selector.bufferSizeBox()->setText("odd", juce::dontSendNotification);
    selector.comboBoxChanged(selector.bufferSizeBox());
    EXPECT_EQ(devices.manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 512);
}

TEST(DeviceSelector, MidiInputsAreSwitchedByTheirTicks)
{
    TestDevices devices;
    FakeEwiPorts ports({"ewi:in"}, "ewi:in");
    ports.setInputs({"keys:out", "ewi:out"});
    StreloAudioDeviceSelectorComponent selector(devices.manager, &ports, 2, 2, true, true);
    selector.setSize(500, 350);
    auto& list = *selector.midiInputList();
    list.toggleItem(1);
    EXPECT_TRUE(ports.isInputEnabled("ewi:out"));
    EXPECT_FALSE(ports.isInputEnabled("keys:out"));
    EXPECT_TRUE(list.isItemActive(1));
    list.toggleItem(1);
    EXPECT_FALSE(ports.isInputEnabled("ewi:out"));
    // A click in the tick column switches; one on the name only selects.
    list.toggleItem(0);
    EXPECT_TRUE(ports.isInputEnabled("keys:out"));
    // The MIDI output's drop-down, when asked for, makes the default output.
    ASSERT_NE(selector.midiOutputBox(), nullptr);
    EXPECT_EQ(itemTexts(*selector.midiOutputBox()), juce::StringArray({"<< no audio device >>", "ewi:in"}));
    selector.midiOutputBox()->setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(ports.defaultOutput(), "ewi:in");
    selector.midiOutputBox()->setSelectedId(-1, juce::sendNotificationSync);
    EXPECT_EQ(ports.defaultOutput(), "");
}
