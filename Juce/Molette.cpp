/*
 * Draws a slider as one picture frame cut from a vertical strip and stretched over the component,
 * the slider's value choosing the frame.
 */
#include "Juce/Molette.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloPictures.h"

namespace OMVELA {

Molette::Molette(const juce::String& name, int wheelId)
    : juce::Slider(name), m_wheel_id(wheelId), m_strip(builtInPicture("wheel_strip.png"))
{
}

Molette::~Molette() = default;

int Molette::currentFrame() const
{
    // The last frame needs a value of 1.0 or more: 0.5 gives int(31.5) = 31 and 0.99 gives 62.
    // Values outside 0..1 stay on an end frame.
    return juce::jlimit(0, kFrames - 1, int(getValue() * 63.0));
}

juce::Rectangle<int> Molette::frameSize() const
{
    if (!m_strip.isValid())
        return {};
    return {0, 0, m_strip.getWidth(), m_strip.getHeight() / kFrames};
}

void Molette::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    if (m_strip.isValid()) {
        const int fw = m_strip.getWidth();
        const int fh = m_strip.getHeight() / kFrames;
        g.drawImage(m_strip, 0, 0, getWidth(), getHeight(), 0, currentFrame() * fh, fw, fh);
    }
    if (isMouseOver()) {
        g.setColour(COLOUR_PALETTE[19].withAlpha(juce::uint8(64)));
        g.fillRoundedRectangle(5.0f, 8.0f, float(getWidth() - 10), float(getHeight() - 16), float(getHeight() / 2));
    }
}

} // namespace OMVELA
