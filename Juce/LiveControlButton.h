#pragma once
// The live page's MIDI control button, which is also its MIDI monitor: five
// lights flash when notes reach the four kit slots or the chord channel, each
// slot's instrument code stands above its light, and a small bar shows the
// breath controller's value.
#include <array>
#include <memory>

#include "Juce/StreloButton.h"
#include "Juce/StreloSliders.h"
#include "Sound/GuiState.h"

namespace OMVELA {

class LiveControlButton : public juce::Button, private juce::Timer {
public:
    static constexpr int kLightMs = 100;

    LiveControlButton(const juce::String& name, const GuiState& gui);
    ~LiveControlButton() override;

    // Ids 552..556 light a light, 557 moves the breath bar; nothing while hidden.
    void updateFromParameter(int id, float value);
    void resized() override;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    StreloButton& light(int index) { return *m_lights[(size_t) index]; }
    StreloBarSlider& breathBar() { return *m_breath; }
    // The lights go dark together, kLightMs after the last activity (the timer does this).
    void lightsOut();

private:
    void timerCallback() override { lightsOut(); }

    const GuiState& m_gui;
    std::array<std::unique_ptr<StreloButton>, 5> m_lights;
    std::unique_ptr<StreloBarSlider> m_breath;
};

} // namespace OMVELA
