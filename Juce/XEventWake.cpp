// JUCE's X11 declarations (its display and lock), asked for before any JUCE
// header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/XEventWake.h"

namespace juce {
// JUCE's hidden message window (its loop reads and ignores what is sent there).
extern ::Window juce_messageWindowHandle;
} // namespace juce

namespace OMVELA {

namespace {

Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

} // namespace

XEventWake::XEventWake()
{
    Display* d = juceDisplay();
    if (d == nullptr || juce::juce_messageWindowHandle == 0)
        return;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        m_atom = juce::X11Symbols::getInstance()->xInternAtom(d, "STRELO_EVENT_WAKE", False);
    }
    startTimer(kLookMs);
}

XEventWake::~XEventWake()
{
    stopTimer();
}

bool XEventWake::wakeIfQueued()
{
    Display* d = juceDisplay();
    if (d == nullptr || m_atom == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // JUCE's own entry points into Xlib: a plug-in links no X library of its own.
    auto* x = juce::X11Symbols::getInstance();
    if (x->xEventsQueued(d, QueuedAlready) == 0)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = juce::juce_messageWindowHandle;
    event.xclient.message_type = m_atom;
    event.xclient.format = 32;
    x->xSendEvent(d, juce::juce_messageWindowHandle, False, NoEventMask, &event);
    x->xFlush(d);
    ++m_wakes;
    return true;
}

} // namespace OMVELA
