#pragma once
// Base of every page, panel and dialog content of the GUI. A page owns every
// child it adds and deletes them, the last added first, when it goes. Key
// presses that reach a page are never consumed by it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class StreloPageComp : public juce::Component, public juce::KeyListener {
public:
    StreloPageComp() = default;
    ~StreloPageComp() override;

    bool keyPressed(const juce::KeyPress&, juce::Component*) override { return false; }
};

} // namespace OMVELA
