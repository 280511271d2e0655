#pragma once
// The standalone program's window: it makes the processor, plays it through
// an audio device of JUCE's device manager with MIDI from the program's own
// ports, shows the editor, and keeps the window position, the device set-up
// and the processor's state in the user settings (restored at start, saved
// at quit). It also holds the wind controller's exchange and its sender.
#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StandaloneHost.h"
#include "Juce/StreloButton.h"
#include "standalone/EWISetupWindow.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloWindows.h"

namespace OMVELA {

class EwiExchange;
class EwiSender;
class MidiPorts;
class OmvelaAudioFilter;
class SettingsFile;
class Strelo2EditorComponent;

// The device's callback: JUCE's processor player, which also tells the
// wind-controller exchange when a device starts and stops.
class StandalonePlayer : public juce::AudioProcessorPlayer {
public:
    explicit StandalonePlayer(EwiExchange& exchange) : m_exchange(exchange) {}
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    EwiExchange& m_exchange;
};

class Strelo2MainWindow : public StreloDocumentWindow, public StandaloneHost {
public:
    static constexpr int kNotStored = -100;

    // `settings` may be null (no settings file can be placed); it outlives the window.
    Strelo2MainWindow(SettingsFile* settings, juce::ApplicationCommandTarget* commands);
    ~Strelo2MainWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    // ---- StandaloneHost ----
    void showAudioSettings() override;
    void showEwiSetup() override;
    void ewiStateChanged() override;
    void showAbout() override;

    SettingsFile* getUserSettings() const { return m_settings; }
    // Detaches and frees the editor, then the processor.
    void releaseProcessor();

    // The device set-up as the settings keep it: the device manager's state
    // with the MIDI ports' enabled inputs and default output.
    std::unique_ptr<juce::XmlElement> deviceStateXml() const;

    // ---- parts, for the tests and the window dump ----
    OmvelaAudioFilter* processor() const { return m_processor.get(); }
    juce::AudioDeviceManager* deviceManager() const { return m_devices.get(); }
    MidiPorts* midiPorts() const { return m_ports.get(); }
    EwiExchange* ewi() const { return m_ewi.get(); }
    Strelo2EditorComponent* editor() const { return m_editor.get(); }
    EWISetupWindow* openEwiWindow() const { return m_ewi_window.getComponent(); }
    // The MIDI control page's "EWI setup" button (null without an editor).
    StreloButton* ewiSetupButton() const { return m_ewi_button.getComponent(); }
    // Whether the stored position was used (else the window was centred).
    bool placedAtStoredPosition() const { return m_placed; }

private:
    void restoreState();
    void applyFirstRunDefaults();
    void openDevice();
    void place();
    void addEwiSetupButton();
    // The system's title bar (the window is made again); the editor keeps its size.
    void useNativeTitleBar();
    // Whether JUCE knows the frame the window manager put around the window.
    bool frameTold() const;

    SettingsFile* m_settings;
    StreloLookAndFeelUser m_look_and_feel;
    std::unique_ptr<juce::ApplicationCommandManager> m_commands;
    std::unique_ptr<OmvelaAudioFilter> m_processor;
    std::unique_ptr<EwiExchange> m_ewi;
    std::unique_ptr<juce::AudioDeviceManager> m_devices;
    std::unique_ptr<StandalonePlayer> m_player;
    std::unique_ptr<MidiPorts> m_ports;
    std::unique_ptr<EwiSender> m_sender;
    std::unique_ptr<Strelo2EditorComponent> m_editor;
    juce::Component::SafePointer<EWISetupWindow> m_ewi_window;
    juce::Component::SafePointer<StreloButton> m_ewi_button;
    bool m_placed = false;
    // Where the window was placed; it goes back there once framed.
    juce::Point<int> m_placed_at;
    class FramePlacer;
    std::unique_ptr<FramePlacer> m_frame_placer;

    JUCE_DECLARE_NON_COPYABLE(Strelo2MainWindow)
};

// A temporary dialog around a content component (owned by the dialog),
// centred around `around`, shown modally; `done` gets the result once it
// has closed (-1 for its close button or Escape when `escapeCloses`).
void runModalStreloDialog(const juce::String& title, juce::Component* content, juce::Component* around,
                          juce::Colour background, bool escapeCloses, bool resizable, bool cornerResizer,
                          std::function<void(int)> done = {});

// The start-up report: time, system, processor, memory, network cards and
// the program's folders.
juce::String writeSystemReport();

} // namespace OMVELA
