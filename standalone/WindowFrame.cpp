#include "standalone/WindowFrame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>

namespace OMVELA {

namespace {

// The program's own connection to the display (none without one): JUCE's is
// not reachable from here, and a property written through either is seen by both.
Display* display()
{
    static Display* const d = XOpenDisplay(nullptr);
    return d;
}

bool hasExtents(Display* d, ::Window w, Atom extents)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(d, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                                         &data) == Success;
    if (data != nullptr)
        XFree(data);
    return read && type == XA_CARDINAL && format == 32 && items == 4;
}

// The window's outermost ancestor below the root (the manager's frame), or
// the window itself when it is not framed.
::Window frameOf(Display* d, ::Window w)
{
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0)
            return w;
        if (children != nullptr)
            XFree(children);
        if (parent == 0 || parent == root)
            return w;
        w = parent;
    }
}

::Window handleOf(juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()))
                           : 0;
}

} // namespace

std::optional<juce::Point<int>> contentPositionOnScreen(juce::Component& window)
{
    Display* d = display();
    const ::Window w = handleOf(window);
    if (d == nullptr || w == 0)
        return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child) == 0)
        return std::nullopt;
    return juce::Desktop::getInstance().getDisplays().physicalToLogical(juce::Point<int>(x, y));
}

bool supplyFrameExtents(juce::Component& window, bool again)
{
    Display* d = display();
    const ::Window w = handleOf(window);
    if (d == nullptr || w == 0)
        return false;
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    if (!again && hasExtents(d, w, extents))
        return false;
    const ::Window frame = frameOf(d, w);
    if (frame == w)
        return false;

    ::Window root = 0;
    int fx = 0, fy = 0, cx = 0, cy = 0, unused = 0;
    unsigned int fw = 0, fh = 0, fb = 0, cw = 0, ch = 0, cb = 0, depth = 0;
    ::Window child = 0;
    if (XGetGeometry(d, frame, &root, &fx, &fy, &fw, &fh, &fb, &depth) == 0
        || XGetGeometry(d, w, &root, &unused, &unused, &cw, &ch, &cb, &depth) == 0
        || XTranslateCoordinates(d, w, root, 0, 0, &cx, &cy, &child) == 0)
        return false;
    // Measured from the frame's inside: a manager places that where the
    // content was asked to be (its own border lies outside it).
    const int inX = fx + static_cast<int>(fb);
    const int inY = fy + static_cast<int>(fb);
    const auto clampAt0 = [](long v) { return v < 0 ? 0L : v; };
    std::array<long, 4> sides = {
        clampAt0(cx - inX),                                               // left
        clampAt0(long(inX) + long(fw) - (long(cx) + long(cw))),           // right
        clampAt0(cy - inY),                                               // top
        clampAt0(long(inY) + long(fh) - (long(cy) + long(ch))),           // bottom
    };
    if (sides[0] == 0 && sides[1] == 0 && sides[2] == 0 && sides[3] == 0)
        return false;
    XChangeProperty(d, w, extents, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(sides.data()),
                    static_cast<int>(sides.size()));
    XFlush(d);
    return true;
}

} // namespace OMVELA
