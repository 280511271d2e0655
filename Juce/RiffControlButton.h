#pragma once
// The riff page's button for the riff MIDI set-up sub-page. It shows the
// riff MIDI channel in a small white pill ("All" for every channel) and a
// light that flashes while the riff MIDI handling reports activity.
#include <memory>

#include "Juce/StreloButton.h"
#include "Sound/GuiState.h"

namespace OMVELA {

class RiffControlButton : public juce::Button, private juce::Timer {
public:
    static constexpr int kLightMs = 100;

    RiffControlButton(const juce::String& name, const GuiState& gui);
    ~RiffControlButton() override;

    // While visible: 552 flashes the light, 714 shows the channel anew; other ids nothing.
    void updateFromParameter(int id);
    // The channel text from the mirror: "All" for 17, otherwise the number.
    void updateChannelText();
    // Lights the light and (re)starts its 100 ms timer.
    void flashActivity();

    const juce::String& channelText() const { return m_channel_text; }
    StreloButton& activityLight() { return *m_light; }
    bool lightTimerRunning() const { return isTimerRunning(); }
    // What the timer does: the light goes dark.
    void lightOut() { timerCallback(); }

    void resized() override;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

private:
    void timerCallback() override;

    std::unique_ptr<StreloButton> m_light;
    juce::String m_channel_text;
    const GuiState& m_gui;
};

// The riff MIDI channel as the riff page shows it.
juce::String riffChannelText(int channel);

} // namespace OMVELA
