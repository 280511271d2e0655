#pragma once

namespace OMVELA {

// Receiver of note events: a harmoniser note processor delivers its output
// notes to one. Velocity 0 is a release.
class CNoteHandler {
public:
    virtual ~CNoteHandler() = default;
    virtual void handleNote(int note, int velocity) = 0;
};

} // namespace OMVELA
