#pragma once
// A wheel (pitch or modulation): a juce::Slider drawn as one frame of the
// built-in 64-frame wheel strip, lit while the mouse is over it. The editor
// gives it its range, style and place; dragging and the mouse wheel are the
// slider's own.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class Molette : public juce::Slider {
public:
    static constexpr int kFrames = 64;

    Molette(const juce::String& name, int wheelId);
    ~Molette() override;

    const int m_wheel_id; // 0 pitch, 1 modulation
    // Frame shown for the current value (value x 63, truncated).
    int currentFrame() const;
    // Size of one frame of the strip (21 x 82).
    juce::Rectangle<int> frameSize() const;

    void paint(juce::Graphics&) override;

private:
    juce::Image m_strip;
};

} // namespace OMVELA
