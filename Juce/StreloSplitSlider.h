#pragma once
// The thin strip above the on-screen keyboard: in live mode one bar per kit
// slot over the keys its instrument plays on its side of the split, a marker
// on the note it plays and the split line; in riff mode the chord and riff
// bands either side of the riff split key. Takes no input.
#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Sound/GuiState.h"

namespace OMVELA {

class StreloKeyboardComponent;

class StreloSplitSlider : public juce::Component, public juce::SettableTooltipClient {
public:
    StreloSplitSlider(const StreloKeyboardComponent& keyboard, const GuiState& gui);

    void paint(juce::Graphics&) override;

    // Note range of an instrument code; false for codes without one.
    static bool instrumentRange(int type, int& low, int& high);

    int m_split_note = 0;
    std::array<int, 4> m_zone{};
    std::array<bool, 4> m_slot_used{};
    std::array<int, 4> m_high_note{};
    std::array<int, 4> m_low_note{};
    std::array<int, 4> m_playing_note{};
    bool m_riff_mode = false;

private:
    int keyX(int note) const;
    void paintLive(juce::Graphics&) const;
    void paintRiff(juce::Graphics&) const;
    void repeatFlat(juce::Graphics&, int from, int to) const;

    const StreloKeyboardComponent& m_keyboard;
    const GuiState& m_gui;
    juce::Image m_chord;
    juce::Image m_close;
    juce::Image m_flat;
    juce::Image m_riff;
};

} // namespace OMVELA
