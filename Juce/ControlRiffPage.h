#pragma once
// The riff MIDI set-up sub-page ("MIDI SETUP"): the riff MIDI channel,
// whether riffs follow their own tempo or the host's, which side of the
// keyboard split holds the riff keys (the other plays chords), which zone
// triggers playback, and whether riffs and chords are held after their keys
// are released. Every control writes one parameter and is refreshed from the
// mirror; the close button returns the riff page to the piano roll.
#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class ControlRiffPage : public LiveSubPage,
                        private juce::Button::Listener,
                        private juce::ComboBox::Listener {
public:
    // The chord side's tint on the split slider.
    static const juce::Colour kChordTint;

    explicit ControlRiffPage(const EditorContext& context);
    ~ControlRiffPage() override;

    void refresh() override;

    StreloComboBox& channelCombo() { return m_channel; }
    StreloButton& riffSyncButton() { return m_riff_sync; }
    StreloButton& hostSyncButton() { return m_host_sync; }
    StreloButton& riffChordButton() { return m_riff_chord; }
    StreloButton& chordRiffButton() { return m_chord_riff; }
    StreloButton& riffTrigButton() { return m_riff_trig; }
    StreloButton& chordTrigButton() { return m_chord_trig; }
    StreloButton& riffHoldButton() { return m_riff_hold; }
    StreloButton& chordHoldButton() { return m_chord_hold; }
    StreloKeyboardSplitSlider& splitSlider() { return m_split; }
    juce::Label& riffLabel() { return m_riff_label; }
    juce::Label& chordLabel() { return m_chord_label; }
    StreloButton& closeButton() { return m_close; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    // Labels and zone tints for a split direction (chords on the left when reversed).
    void showDirection(bool reversed);

    StreloComboBox m_channel{"MIDI Channel", 1};
    StreloButton m_riff_sync{"Riff Sync", 6};
    StreloButton m_host_sync{"Host Sync", 6};
    StreloButton m_riff_chord{"Riff/Chord", 6};
    StreloButton m_chord_riff{"Chord/Riff", 6};
    StreloButton m_riff_trig{"Riff Trig", 6};
    StreloButton m_chord_trig{"Chord Trig", 6};
    StreloButton m_riff_hold{"Riff Hold", 6};
    StreloButton m_chord_hold{"Chord Hold", 6};
    StreloKeyboardSplitSlider m_split;
    juce::Label m_riff_label{"Riff", "Riff"};
    juce::Label m_chord_label{"Chord", "Chord"};
    StreloButton m_close{"X", 1};
};

} // namespace OMVELA
