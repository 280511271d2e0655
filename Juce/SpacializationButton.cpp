/*
 * Wraps a stage panel in a button, passes clicks through to the button and draws the pressed and
 * hover shades around it.
 */
#include "Juce/SpacializationButton.h"

namespace OMVELA {

SpacializationButton::SpacializationButton(const juce::String& name, const EditorContext& context)
    : juce::Button(name), m_stage(context)
{
    m_stage.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(m_stage);
}

void SpacializationButton::resized()
{
    m_stage.setBounds(3, 3, getWidth() - 6, getHeight() - 6);
}

void SpacializationButton::updateFromParameter(int id, float)
{
    // Repainting the button also redraws the stage inside it.
    if (isVisible() && ((id >= 32 && id <= 35) || (id >= 41 && id <= 72)))
        repaint();
}

void SpacializationButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const auto area = getLocalBounds().toFloat();
    // JUCE paints children after their parent, so the shades lie beneath the stage. Pressed and
    // hovered, the button gets both.
    if (isButtonDown) {
        g.setColour(juce::Colour(0x806f6f6f));
        g.fillRoundedRectangle(area, 5.0f);
    }
    if (isMouseOver) {
        g.setColour(juce::Colour(0x40dadada));
        g.fillRoundedRectangle(area, 8.0f);
    }
}

} // namespace OMVELA
