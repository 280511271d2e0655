#pragma once
// The large picture button at the top right of the live and riff pages: the
// current slot's instrument with its mute (or, for a saxophone, its
// mouthpiece), a bullet in the instrument's colour marking the slot and the
// title "TRUMPET 2" and its twins. Clicks are the owning page's business.
#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Sound/GuiState.h"

namespace OMVELA {

class InstrumentSettingsButton : public juce::Button {
public:
    InstrumentSettingsButton(const juce::String& name, const GuiState& gui);

    // Takes the current slot's instrument, mute and number; repaints only when one changed.
    void refresh();
    const juce::String& title() const { return m_title; }

    // Picture of an instrument code (0..2) and mute kind or mouthpiece; invalid when there is none.
    static juce::String pictureName(int type, int kind);

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

private:
    const GuiState& m_gui;
    juce::String m_title;
    int m_shown_type = -1;
    int m_shown_kind = -1;
    int m_shown_slot = -1;
    juce::Image m_scaled;
    juce::String m_scaled_name;
    juce::Point<int> m_scaled_size;
};

} // namespace OMVELA
