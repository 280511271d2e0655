/*
 * Draws a button with two captions, a pill holding the riff MIDI channel and a child light.
 * Parameter updates either flash the light, which a timer puts out again, or copy the channel from
 * the GUI state into the text that paintButton draws.
 */
#include "Juce/RiffControlButton.h"

#include "Juce/StreloFonts.h"

namespace OMVELA {

juce::String riffChannelText(int channel)
{
    // Channel 17 gives "All", and 5 gives "5".
    return channel == 17 ? juce::String("All") : juce::String::formatted("%d", channel);
}

RiffControlButton::RiffControlButton(const juce::String& name, const GuiState& gui)
    : juce::Button(name), m_gui(gui)
{
    m_light = std::make_unique<StreloButton>("midi activity", 11);
    m_light->setTooltip("MIDI monitor");
    m_light->setInterceptsMouseClicks(false, false); // a click on the light is the button's
    addAndMakeVisible(*m_light);
}

RiffControlButton::~RiffControlButton()
{
    stopTimer();
}

void RiffControlButton::resized()
{
    const auto frame = m_light->frameSize();
    // An empty frame size falls back to 25 by 26, so the light keeps a place.
    m_light->setBounds(106, 20, frame.isEmpty() ? 25 : frame.getWidth(), frame.isEmpty() ? 26 : frame.getHeight());
}

void RiffControlButton::updateFromParameter(int id)
{
    // Updates that arrive while the button is hidden are dropped, so RiffPage::refresh calls
    // updateChannelText itself.
    if (!isVisible())
        return;
    if (id == 552) {
        flashActivity();
    } else if (id == 714) {
        updateChannelText();
        repaint();
    }
}

void RiffControlButton::updateChannelText()
{
    m_channel_text = riffChannelText(m_gui.riffOption);
}

void RiffControlButton::flashActivity()
{
    if (!m_light->getToggleState())
        m_light->setToggleState(true, juce::dontSendNotification);
    // Activity at 0 ms and again at 60 ms keeps the light on until about 160 ms.
    startTimer(kLightMs); // counts again from now
}

void RiffControlButton::timerCallback()
{
    m_light->setToggleState(false, juce::dontSendNotification);
    // JUCE timers repeat, so stopping here makes it a single shot.
    stopTimer();
}

void RiffControlButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const juce::Graphics::ScopedSaveState save(g);
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const juce::Colour veil = juce::Colour(0xffdadada).withAlpha((juce::uint8) 0x40);
    // The pressed veil lies under the captions, while the hover veil below is painted over them.
    if (isButtonDown) {
        g.setColour(veil);
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);
    }
    // The captions: the page backgrounds under the button are shared with the live page.
    g.setColour(juce::Colour(0xff333333));
    g.setFont(StreloFonts::bold(9.0f));
    g.drawText("MIDI CHANNEL", juce::Rectangle<int>(6, 3, 88, 14), juce::Justification::centredLeft, true);
    g.drawText("MIDI INPUT", juce::Rectangle<int>(6, 26, 98, 14), juce::Justification::centredLeft, true);
    g.setColour(juce::Colours::white);
    g.fillRoundedRectangle(96.0f, 3.0f, 46.0f, 14.0f, 7.0f);
    g.setColour(juce::Colours::black);
    g.setFont(StreloFonts::regular(10.0f));
    g.drawText(m_channel_text, juce::Rectangle<int>(96, 5, 46, 10), juce::Justification::centred, true);
    if (isMouseOver) {
        g.setColour(veil);
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 8.0f);
    }
}

} // namespace OMVELA
