#pragma once
// The art of the GUI's pictures: each picture is drawn from shapes and the
// built-in font, the same pixels on every run.
#include <functional>
#include <vector>

#include <juce_graphics/juce_graphics.h>

namespace OMVELA::pictures {

struct Picture {
    juce::String fileName; // as the GUI asks for it, e.g. "CLOSE_25x25.png"
    bool builtIn = false;  // built into the program apart from the named pictures
    juce::Image image;
};

// Every picture, in a fixed order.
std::vector<Picture> drawAll();

// PNG bytes of an image; the same image always gives the same bytes.
juce::MemoryBlock encodePng(const juce::Image& image);

} // namespace OMVELA::pictures
