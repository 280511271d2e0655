// MIDI events as the engine keeps them: one record per event, made by the
// MIDI-file reader or by a live source, and queued per context by its MIDI
// manager (services/Shells.h) for the MIDI controllers registered for them.
#ifndef PHERIN_SERVICES_MIDI_H
#define PHERIN_SERVICES_MIDI_H

#include <string>

#include "pherin_export.h"

namespace Pherin {

class Context;
class MIDIController;

struct PHERIN_API MIDIEvent {
    // Kinds are single bits; a kind shifted left by 4 is its bit in a
    // registration key (channel | kind << 4).
    enum Kind : int {
        kHeader = 1,
        kTrackName = 2,
        kEndOfTrack = 4,
        kSetTempo = 8,
        kNoteOff = 16,
        kNoteOn = 32,
        kControllerChange = 64,
        kAftertouch = 128,
        kPitchBend = 256,
    };

    Context* context = nullptr;
    MIDIController* controller = nullptr; // the target of a queued copy
    int delta = 0;                        // ticks since the previous event of the track
    int channel = 1;                      // 1 to 16; 1 for events that are not channel messages
    int kind = 0;
    // Header: format, tracks, division, ticks per quarter. Tempo: microseconds
    // per quarter. Notes: note, velocity. Controller change: number, value.
    // Aftertouch: pressure. Pitch bend: first (low) and second (high) byte.
    int data[4] = {0, 0, 0, 0};
    double secondsPerTick = 0.0; // header
    std::string name;            // track name

    // Writes the event at message level 2 (an unknown kind: error 73).
    void print() const;
};

} // namespace Pherin

#endif
