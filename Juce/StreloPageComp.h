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

// The editor's component id: the top of the editor's tree, shown as long as
// it lives (a host shows it inside a window of its own).
inline const char* const kEditorComponentId = "Strelo2EditorComponent";

// True when the component and every one of its parents are visible, the
// editor at the top counting as shown: a page inside a tab that is not in
// front is not shown although its own flag is set (the tabs take it out of
// the tree and hide it).
inline bool isShownWithParents(const juce::Component& c)
{
    for (const juce::Component* p = &c; p != nullptr; p = p->getParentComponent()) {
        if (p->getParentComponent() == nullptr && p->getComponentID() == kEditorComponentId)
            return true;
        if (!p->isVisible())
            return false;
    }
    return true;
}

} // namespace OMVELA
