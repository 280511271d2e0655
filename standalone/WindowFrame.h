#pragma once
// A window is placed by its content's corner; to move it there JUCE subtracts
// the frame the window manager put around it, which it learns from the
// manager's _NET_FRAME_EXTENTS. A manager that does not set it (twm, for
// one) places the frame where the content was asked to go, and every later
// placement of the same position (JUCE makes one whenever it remakes its
// drawing surface, three seconds after the last paint) moves the window
// down by the frame's title.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace OMVELA {

// Where the window manager has framed `window` but says nothing of the
// frame, writes the frame's measured extents where JUCE looks for them.
// True only when it did so now: false without a display, before the window
// is framed, or where the extents are already there (unless `again`: JUCE
// reads them at the change, and a change it handled too early is made anew).
bool supplyFrameExtents(juce::Component& window, bool again = false);

// Where the top left of `window`'s content lies on the screen, as the
// display says (JUCE learns it later, from an event); none without a display.
std::optional<juce::Point<int>> contentPositionOnScreen(juce::Component& window);

} // namespace OMVELA
