#pragma once
// JUCE's message loop on X11 reads the display's events when the display's
// socket becomes readable. A round trip made on the message thread outside
// that reading (a paint waiting for its shared-memory completion, a pointer
// query) moves the events already on the socket into Xlib's own queue: the
// socket then reads empty, and those events wait until another one arrives,
// which may be never. A mouse release just after a drag's last motion is
// such an event: the slider stays held and nothing it would send is sent.
//
// The waker looks at Xlib's queue on a short timer (no I/O) and, finding
// events there, sends JUCE's message window an event of its own, which the
// loop ignores: the socket is readable again and the loop reads them all.
// The standalone program runs one; in a VST3 host the editor runs its own,
// for the display connection of the plug-in's JUCE (a popup menu closed, say,
// leaves the editor an expose event, and the area stays stale without it).
#include <juce_events/juce_events.h>

namespace OMVELA {

class XEventWake : private juce::Timer {
public:
    static constexpr int kLookMs = 10;

    // Starts looking when JUCE has a display (nothing to do without one).
    XEventWake();
    ~XEventWake() override;

    // Looks once, as the timer does: true when events were waiting and the
    // loop was woken.
    bool wakeIfQueued();
    int wakes() const { return m_wakes; }

private:
    void timerCallback() override { wakeIfQueued(); }

    unsigned long m_atom = 0;
    int m_wakes = 0;
};

} // namespace OMVELA
