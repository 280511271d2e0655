#pragma once
#include <array>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

class OmvelaAudioFilter;

// The editor window (900 x 640). For now it shows the product name and keeps
// the GUI-state mirror up to date: on every change message, and on its own
// timer, it takes the processor's dirty flags under the callback lock and lets
// the current mode fill the mirror.
class Strelo2EditorComponent : public juce::AudioProcessorEditor,
                               public juce::ChangeListener,
                               private juce::Timer {
public:
    static constexpr int kRefreshIntervalMs = 200;

    Strelo2EditorComponent(OmvelaAudioFilter& processor, GuiState* state);
    ~Strelo2EditorComponent() override;

    void paint(juce::Graphics& g) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Lowest visible key of the on-screen keyboard, from the octave choice.
    void updateKeyboardRange();
    int lowestVisibleKey() const { return m_lowest_visible_key; }

    // Pulls the dirty flags and the mode's display data into the mirror.
    void refreshFromProcessor();
    int refreshCount() const { return m_refresh_count; }
    // The last error report of the sound side, shown at the foot of the editor.
    const juce::String& shownMessage() const { return m_message; }

private:
    void timerCallback() override { refreshFromProcessor(); }

    OmvelaAudioFilter& m_processor;
    GuiState* m_state;
    std::array<bool, ParamId::kCount> m_flags{};
    static constexpr int kOctaveTable[3] = {1, 2, 3};
    int m_octave_choice = 0;
    int m_lowest_visible_key = 36;
    int m_refresh_count = 0;
    juce::String m_message;
};

} // namespace OMVELA
