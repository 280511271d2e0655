#pragma once
// The editor window: the Live/Riff tabs with their pages, the on-screen
// keyboard with the split display above it, the pitch and modulation wheels,
// the page background and the About spot. It follows the sound side only
// through the processor's change messages: each takes the dirty flags under
// the callback lock and hands every changed value to the widgets showing it,
// sending nothing back.
#include <array>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/EditorContext.h"
#include "Juce/LiveRiffTabbedComponent.h"
#include "Juce/StandaloneHost.h"
#include "Juce/Molette.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloKeyboardComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloSplitSlider.h"
#include "Juce/XEventWake.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

class OmvelaAudioFilter;

class Strelo2EditorComponent : public juce::AudioProcessorEditor,
                               public juce::ChangeListener,
                               public juce::KeyListener,
                               private juce::Button::Listener,
                               private juce::Slider::Listener,
                               private juce::Timer,
                               private KeyboardSoundView {
public:
    static constexpr int kBlinkIntervalMs = 500;

    Strelo2EditorComponent(OmvelaAudioFilter& processor, GuiState* state);
    ~Strelo2EditorComponent() override;
    // On a display (in a host), the editor wakes JUCE's loop for X events a
    // round trip left in Xlib's queue (the standalone program does so itself).
    void parentHierarchyChanged() override;
    bool wakesXEvents() const { return m_event_wake != nullptr; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;

    // ---- refresh ----
    void refreshFromProcessor();
    float getGuiStateValue(int id) const;
    void updateFromParameter(int id, float value);
    void updatePageBackground();
    void updateKeyboardDisplay();
    // The chord and scale names; both shown (with their captions) in live
    // mode while a voice of the harmonisation transposes by scale steps.
    void updateChordAndScaleLabels();
    bool chordAndScaleShown() const { return m_chord_label->isVisible(); }
    // The processor's request to show the current slot's zone.
    void updateKeyboardRange();
    int refreshCount() const { return m_refresh_count; }
    // How long the last refresh held the processor's callback lock, in microseconds.
    double lastLockHold() const { return m_last_lock_us; }
    // The last error report of the sound side, shown at the foot of the editor.
    const juce::String& shownMessage() const { return m_message; }

    // ---- parts, for the tests and the tools ----
    StreloKeyboardComponent& keyboard() { return *m_keyboard; }
    StreloSplitSlider& splitDisplay() { return *m_split; }
    Molette& wheel(int id) { return id == 0 ? *m_pitch_wheel : *m_modulation_wheel; }
    LiveRiffTabbedComponent& tabs() { return *m_tabs; }
    juce::Label& chordLabel() { return *m_chord_label; }
    juce::Label& scaleLabel() { return *m_scale_label; }
    int lowestVisibleKey() const { return m_keyboard->getLowestVisibleKey(); }
    int shownPage() const { return m_shown_page; }
    bool shownRiffMode() const { return m_shown_riff_mode == 1; }
    const juce::Image& background() const { return m_background; }
    juce::String backgroundName() const { return m_background_name; }
    bool blinking() const { return isTimerRunning(); }

    // The standalone program's main window, which shows its settings for the
    // editor's button (and the wind controller's set-up for the MIDI control page's).
    void setHostWindow(StandaloneHost* host);
    // The standalone program's "Audio & MIDI Settings" button (null in the plug-in).
    StreloButton* settingsButton() { return m_settings_button.get(); }

    // Every parameter the editor and its pages send goes here; tests record
    // them. An empty sink restores the processor.
    using ParameterSink = std::function<void(int id, float value)>;
    static void setParameterSink(ParameterSink sink);
    // The gestures (begin, end) of the editor's drags go here when set, in
    // place of the processor.
    using GestureSink = std::function<void(int id, bool starting)>;
    static void setGestureSink(GestureSink sink);

private:
    void sendParameter(int id, float value);
    void sendGesture(int id, bool starting);
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void timerCallback() override;
    bool isHeldByKit(int note) override;
    int keyKind(int note) override;
    bool isRiffNoteActive(int note) override;
    std::string riffOnKey(int note) override;
    std::string riffName(const std::string& id) override;
    bool riffExists(const std::string& id) override;
    bool assignRiffToKey(const std::string& id, int note) override;
    void removeRiffFromKey(int note) override;
    void showVisibleZone();
    // The first-run question: which controller the player uses.
    void askForController();
    void modeChanged(int tab);

    OmvelaAudioFilter& m_processor;
    GuiState& m_gui;
    StreloLookAndFeelUser m_look_and_feel;
    GuiFileDialogs::Registration m_file_dialogs;
    EditorContext m_context;
    std::unique_ptr<XEventWake> m_event_wake;
    std::unique_ptr<juce::TooltipWindow> m_tooltips;
    std::unique_ptr<StreloButton> m_settings_button;
    std::unique_ptr<StreloButton> m_about;
    std::unique_ptr<Molette> m_pitch_wheel;
    std::unique_ptr<Molette> m_modulation_wheel;
    std::unique_ptr<StreloKeyboardComponent> m_keyboard;
    std::unique_ptr<StreloSplitSlider> m_split;
    std::unique_ptr<juce::Label> m_chord_label;
    std::unique_ptr<juce::Label> m_scale_label;
    std::unique_ptr<LiveRiffTabbedComponent> m_tabs;
    int m_current_slot = -1;
    int m_shown_page = -1;
    int m_shown_riff_mode = -1;
    std::array<bool, ParamId::kCount> m_flags{};
    juce::Image m_background;
    juce::String m_background_name;
    int m_refresh_count = 0;
    double m_last_lock_us = 0.0;
    juce::String m_message;
};

} // namespace OMVELA
