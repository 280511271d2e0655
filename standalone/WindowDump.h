#pragma once
// A description of every window of the program, written for tests that
// drive it from outside (STRELO_TEST_DUMP names the file; SIGUSR1 asks).
// One line per visible component, indented by depth:
//   kind|name|x,y,w,h (on the screen)|enabled|details
// where details are a button's text and toggle state, a combo box's text
// and items, a label's text, a slider's value, a list's rows and ticks, and
// the EWI panel's status.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

juce::String describeWindows();
// Writes describeWindows() to the file (through a temporary file renamed over it).
bool writeWindowDump(const juce::File& file);

} // namespace OMVELA
