// JUCE's X11 declarations (its display and lock), asked for before any JUCE
// header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XQueue.h"

namespace OMVELA::test {

bool queueClick(void* nativeWindow, int x, int y)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* d = system != nullptr ? system->getDisplay() : nullptr;
    if (d == nullptr || nativeWindow == nullptr)
        return false;
    const auto w = reinterpret_cast<::Window>(nativeWindow);
    auto* xlib = juce::X11Symbols::getInstance(); // JUCE's own entry points into Xlib
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        xlib->xSendEvent(d, w, False, NoEventMask, &e);
    }
    xlib->xSync(d, False);
    return true;
}

} // namespace OMVELA::test
