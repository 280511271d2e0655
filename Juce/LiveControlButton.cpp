/*
 * Paints the slot codes and the bar's frame on the button itself and leaves the lights and the
 * breath bar to child components. Changes arrive by parameter id: an activity id switches its
 * light on and starts the one timer, whose callback switches the lights off. The codes are read
 * from the GUI state while painting, so a changed instrument shows only after a repaint.
 */
#include "Juce/LiveControlButton.h"

namespace OMVELA {

namespace {
const char* const kCodes[7] = {"TP", "SX", "TB", "OB", "CL", "BA", "FL"};
} // namespace

LiveControlButton::LiveControlButton(const juce::String& name, const GuiState& gui) : juce::Button(name), m_gui(gui)
{
    for (int n = 0; n < 5; ++n) {
        const juce::String what = n < 4 ? "instrument " + juce::String(n + 1) : juce::String("chord channel");
        m_lights[(size_t) n] = std::make_unique<StreloButton>("MIDI activity " + what, 11);
        m_lights[(size_t) n]->setTooltip("MIDI monitor " + what);
        // A click on a light falls through to this button, whereas the breath bar takes its own
        // clicks.
        m_lights[(size_t) n]->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*m_lights[(size_t) n]);
    }
    // The callback keeps a reference to the GUI state, which therefore has to outlive the bar.
    m_breath = std::make_unique<StreloBarSlider>("BC", [&gui](int slot) {
        return slot >= 0 && slot < 4 ? (int) gui.slots[slot].instrumentType : -1;
    }, -2);
    m_breath->setRange(0.0, 128.0, 1.0);
    m_breath->setTooltip("BC value");
    setSliderValueSilently(*m_breath, 0.0);
    m_breath->setSliderStyle(juce::Slider::LinearVertical);
    m_breath->setTextBoxStyle(juce::Slider::NoTextBox, false, 80, 20);
    m_breath->setInterceptsMouseClicks(true, false);
    addAndMakeVisible(*m_breath);
}

LiveControlButton::~LiveControlButton()
{
    // Stopped while the lights still exist, because the timer's callback walks through them.
    stopTimer();
}

void LiveControlButton::resized()
{
    for (int n = 0; n < 5; ++n) {
        auto& light = *m_lights[(size_t) n];
        light.setBounds(light.frameSize().withPosition(n < 4 ? 10 + 20 * n : 95, 20));
    }
    // Fits inside the 8 by 17 outline painted at (129, 19), so the two have to move together.
    m_breath->setBounds(130, 20, 6, 15);
}

void LiveControlButton::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    if (id >= 552 && id <= 556) {
        // Id 552 is light 0 and 556 the chord light, index 4. The timer is shared: a note 60 ms
        // after another keeps both lights on until about 160 ms after the first.
        m_lights[(size_t) (id - 552)]->setToggleState(true, juce::dontSendNotification);
        startTimer(kLightMs); // counts again from now
    } else if (id == 557) {
        setSliderValueSilently(*m_breath, value);
        repaint();
    }
}

void LiveControlButton::lightsOut()
{
    for (auto& light : m_lights)
        if (light->getToggleState())
            light->setToggleState(false, juce::dontSendNotification);
    // A JUCE timer repeats until it is stopped; the next activity starts it again.
    stopTimer();
}

void LiveControlButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const juce::Graphics::ScopedSaveState save(g);
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    if (isButtonDown) {
        g.setColour(juce::Colour(0x40dadada));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);
    }
    g.setColour(juce::Colour(0xff333333));
    for (int n = 0; n < 4; ++n) {
        const int type = m_gui.slots[n].instrumentType;
        const char* code = type >= 0 && type < 7 ? kCodes[type] : "--";
        g.drawText(code, juce::Rectangle<int>(15 + 20 * n, 2, 15, 15), juce::Justification::centredLeft, true);
    }
    g.drawText("Hrm", juce::Rectangle<int>(90, 2, 35, 15), juce::Justification::centred, true);
    g.drawText("BC", juce::Rectangle<int>(125, 2, 15, 15), juce::Justification::centredLeft, true);
    g.drawRoundedRectangle(129.0f, 19.0f, 8.0f, 17.0f, 2.0f, 1.0f);
    if (isMouseOver) {
        g.setColour(juce::Colour(0x40dadada));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    }
}

} // namespace OMVELA
