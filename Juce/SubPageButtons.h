#pragma once
// The column at the right of both mode pages: the instrument settings,
// spatialisation and control buttons, the three page tabs under them and the
// About spot. All six page buttons form one radio group whose lit button is
// the page shown; a click does not toggle by itself, or the button the group
// turns off would switch pages a second time.
#include <array>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/StreloButton.h"

namespace OMVELA {

struct SubPageButtons {
    juce::Button& instrument;
    juce::Button& spatial;
    juce::Button& control;
    std::array<std::unique_ptr<StreloButton>, 3>& tabs; // configuration, spatialisation, MIDI control
    juce::Button& about;

    // Adds the three big buttons to the page, makes the tabs (the MIDI
    // control tab drawn as picture type `controlTabType`) and adds them
    // too, all in the radio group and told to the listener. The About spot
    // is the page's to add.
    void create(juce::Component& page, juce::Button::Listener& listener, int controlTabType);
    void removeListener(juce::Button::Listener& listener);
    // Places the column on a page `pageWidth` wide.
    void layOut(int pageWidth);
    // Lights `lit` (none when null) and puts out the others.
    void showLit(juce::Button* lit);
};

} // namespace OMVELA
