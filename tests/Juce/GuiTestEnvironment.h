#pragma once
// Shared helpers of the offscreen GUI tests: JUCE's GUI set up without a
// display, the shared look-and-feel installed, snapshots and pixel probes.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA::test {

// Draws a component (and its children) into an image of its size.
juce::Image snapshot(juce::Component& c);

// Colour of a pixel; opaque-equal compares with a tolerance per channel.
juce::Colour pixel(const juce::Image& image, int x, int y);
bool near(juce::Colour a, juce::Colour b, int tolerance = 2);
std::string describe(juce::Colour c);

// A mouse event on a component at a point, through Desktop's main mouse source.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<int> p,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, bool dragged = false,
                         juce::Component* eventComponent = nullptr);

// True when some pixel of the area is within tolerance of the colour.
bool anyNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour c, int tolerance = 8);

// Runs the message loop for a while, so async callbacks are delivered.
void pumpMessages(int milliseconds = 20);

} // namespace OMVELA::test
