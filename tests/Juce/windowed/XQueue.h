#pragma once
// Events drawn into Xlib's queue: sent to one of our windows, then pulled off
// the socket by a round trip (XSync) made outside JUCE's reading of it, so
// that the socket reads empty while they wait.

namespace OMVELA::test {

// A press and a release of the left button at (x, y) of the window (a peer's
// native handle). False without a display.
bool queueClick(void* nativeWindow, int x, int y);

} // namespace OMVELA::test
