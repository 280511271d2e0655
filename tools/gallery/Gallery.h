#pragma once
// The widget gallery: every widget of the GUI in its states, drawn offscreen
// into sheets (one image per family of widgets). Needs JUCE's GUI set up and
// the shared look-and-feel held by the caller.
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA::gallery {

struct Sheet {
    juce::String name; // file name without extension
    juce::Image image;
};

std::vector<Sheet> drawGallery();

// A popup menu of n items (ticks, separators, a sub-menu) as its window draws it.
juce::Image drawPopupMenu(int items);

} // namespace OMVELA::gallery
