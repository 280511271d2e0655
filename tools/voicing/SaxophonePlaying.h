#pragma once
// The saxophone as a player meets it, measured through the processor with a
// factory kit (sax-scale's Player): a note started from rest or after
// another, the pitch wheel held at either end and swept, slurs, the pitch at
// other host rates, and the breathing of a held tone. Each take is one
// fresh processor, and each measure reads only the sound that comes out.
// Used by `sax-scale player` (the survey of every note and its report) and
// by the processor tests (tables of notes).

#include <string>
#include <vector>

#include "SaxophoneScale.h"

namespace OMVELA::SaxophonePlaying {

using SaxophoneScale::Event;
using SaxophoneScale::Player;

// The keyboard velocities a player's survey plays.
inline constexpr int kVelocities[] = {20, 40, 64, 100, 127};

// Pitch of x[start, start + n) by normalised autocorrelation over lags for
// lowHz..highHz: the shortest lag whose peak comes within 10 % of the best
// (so a tone an octave up reads as such), refined by a parabola; 0 when the
// piece is not periodic (best correlation under 0.5) or too short.
double shortPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate, double lowHz,
                  double highHz);

// A note held from its start: its steady sound and how it began.
struct NoteStart {
    bool speaks = false;       // a steady pitch and a level over -80 dB
    double levelDb = -600.0;   // RMS from 0.4 s to the end
    double hz = 0.0;           // from 0.5 s to the end (two octaves under to an octave and a half over)
    double cents = 0.0;        // against equal temperament (A4 = 440 Hz)
    double centroid = 0.0;     // spectral centroid (Hz) from 0.5 s to the end
    double speakMs = -1.0;     // note-on to the first 10 ms window from which on, for 40 ms, the level is
                               // at least half the steady level and the pitch within 50 cents of the
                               // steady pitch (-1: not before 0.4 s)
    double otherMs = 0.0;      // time before 0.4 s sounding at least a quarter of the steady level on a
                               // pitch more than 50 cents from the steady one (another regime)
    double burst = 0.0;        // the loudest 5 ms before 0.4 s over the steady level
};

// Reads a note that starts at `from` seconds of x and lasts to its end
// (at least 1.1 s).
NoteStart readStart(const std::vector<float>& x, double rate, double from, int midi);

// `midi` at `velocity` on a fresh processor: from rest (before 0), or after
// `before` held 0.5 s at the same velocity and released `gap` seconds ahead.
NoteStart playStart(Player& player, int midi, int velocity, int before = 0, double gap = 0.2);

// The wheel moved to one end (direction +1 or -1) over 0.1 s on a held note
// and held there.
struct WheelEnd {
    double unbentHz = 0.0;
    double cents = 0.0;        // the bent pitch against the unbent one (NaN: no pitch)
    double error = 0.0;        // cents against the wheel's +-200 (its end: 8191/8192 up)
    double levelChangeDb = 0.0; // the bent note's level against the unbent one's
    double peakChangeDb = 0.0;  // the loudest 10 ms after the move against the unbent note's loudest
};
WheelEnd playWheelEnd(Player& player, int midi, int velocity, int direction);

// The wheel swept from the centre to one end in 2 s on a held note; the
// pitch tracked in 40 ms windows every 20 ms against the wheel's line.
struct WheelSweep {
    double largestStep = 0.0;  // the largest change of the pitch between windows beyond the wheel's (cents)
    double stepAt = 0.0;       // where (cents of the wheel)
    double worstFromLine = 0.0; // the largest distance from the line (cents), 20 ms of lag allowed
    double lowestLevelDb = 0.0; // the quietest 50 ms against the unbent note
    int missed = 0;            // windows without a pitch
};
WheelSweep playWheelSweep(Player& player, int midi, int velocity, int direction);

// A slur: `from` held 0.6 s, `to` pressed and `from` released 30 ms later.
struct Slur {
    double dipDb = 0.0;       // the lower held level of the two over the quietest 10 ms (or period of the
                              // lower note) of the first 150 ms
    double centsAt80 = NAN;   // the pitch 80 to 120 ms after the press against `to`'s own steady pitch
    double centsHeld = NAN;   // `to`'s steady pitch (0.5 s after the press on) against equal temperament
};
Slur playSlur(Player& player, int from, int to, int velocity);

// A note held 3 s: how its tone moves from 0.5 s on.
struct Breathing {
    double aperiodicPct = 0.0; // share of the power that is not periodic (1 - r at the period), 100 ms windows
    double pitchSdCents = 0.0, pitchSpanCents = 0.0; // 50 ms windows every 25 ms
    double levelSdDb = 0.0, levelSpanDb = 0.0;
};
Breathing playBreathing(Player& player, int midi, int velocity);

// A note played to the extremes: the pitch wheel and the modulation wheel at
// full, the wheel jumping from end to end every block, a legato into the
// octave with the wheel held down, controller 2 jumping between 0 and 127
// every block on a held note, the mouthpiece switched and back and the
// factory sound "Saxophone Growl" loaded while a note sounds; then silence,
// the kit's own sound again, and the note played plainly.
struct Extremes {
    bool finite = true;          // never NaN or infinity
    double loudestDb = -600.0;   // the loudest 50 ms, dBFS
    double tailDb = -600.0;      // 0.8 to 1 s after the last release, dBFS
    bool speaksAfter = false;    // the plain note at the end sounds, within 50 cents of its pitch
};
Extremes playExtremes(Player& player, int midi);

// A held note's steady pitch (Hz, from 0.5 s to 1.2 s; 0 when none) at the
// player's rate.
double playPitch(Player& player, int midi, int velocity);

} // namespace OMVELA::SaxophonePlaying
