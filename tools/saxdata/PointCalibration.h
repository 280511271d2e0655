#pragma once

// The render-and-tune loop over every calibration point: a note at intensity
// l/8 (l = 0..8) and zeta 0.5, 0.7 or 0.9, played as the saxophone class plays
// it in expert mode with the open expressivities (velocity v plays intensity
// v / 128) and timbre 0, 0.5 or 1. Such a point reads exactly one intensity
// layer l of the open-hole table and one zeta layer z of the delta table, so
// each point has free entries of its own:
//   zeta 0.7: the open-hole position (layer l), shared by the three zetas; where
//             that entry is quoted, the delta entry of zeta layer 1 within its bound;
//   zeta 0.5 / 0.9: the delta entry of zeta layer 0 / 2 within its bound, on top
//             of the position zeta 0.7 left.
// Each entry gets a one-dimensional search (pitch falls as the effective
// position grows, while the register holds). Afterwards the table's facts (the
// quoted extremes of each zeta layer, the count of zeros) are restored by
// shifts that move a position and its three delta entries against each other,
// leaving every effective position (position + delta) as it was measured.
// Quoted entries never move; positions keep their register's falling order and
// the table's range. Every render builds a fresh context; renders run side by
// side with results independent of the thread count.

#include "RenderLoop.h"
#include "VoiceRender.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace saxdata {

// A calibration point: intensity layer (intensity layer / 8) and zeta layer
// (zeta 0.5 + 0.2 x zetaLayer).
// With `half`, the point halfway to the next layer up: intensity (2 x layer + 1) / 16.
// With `plain` (1..127), the point a velocity reaches outside expert mode, as a
// player's keyboard plays it: intensity 0.25 + 0.5 x (0.75 x plain + 32) / 128
// (0.43 .. 0.75 for velocities 20 .. 127); `layer` is then the layer below it.
struct PointSpec {
    int layer = 0;
    int zeta = 1;
    bool half = false;
    int plain = 0;
    bool operator<(const PointSpec& o) const
    {
        return std::tie(layer, zeta, half, plain) < std::tie(o.layer, o.zeta, o.half, o.plain);
    }
    bool operator==(const PointSpec& o) const
    {
        return layer == o.layer && zeta == o.zeta && half == o.half && plain == o.plain;
    }
};

// Intensity l/8 for l = 2..8 at the three zetas, then intensity 0 and 1/8 at zeta 0.7.
std::vector<PointSpec> allCalibrationPoints();

// Every point halfway between two calibration points of one zeta.
std::vector<PointSpec> halfwayPoints();

// The points velocities 20, 28, .. 124 and 127 reach outside expert mode, at the three zetas.
std::vector<PointSpec> plainVelocityPoints();
PointSpec plainPoint(int velocity, int zeta);

// The intensity the patch plays a point at.
double pointIntensity(const PointSpec& point);

// The velocity that plays intensity layer / 8 in expert mode (1..127), the
// timbre that plays zeta layer z, and the zeta the class sends for it (single precision).
int pointVelocity(int layer);
int pointVelocity(const PointSpec& point); // halfway points too; a plain point's own velocity
double pointTimbre(int zeta);
double pointZeta(int zeta);

// The messages a saxophone slot of the processor sends for the point, in order,
// as a new slot that loads its sound (the voice made for the slot completes the
// patch the kit built, then the sound's voice sends its preparation, its
// settings, options and times; a processor test holds the two alike), with pressure
// 0.5, the point's timbre, no vibrato, noise or bend, then expert mode's breath
// mapping; all at 0 s, the note-on five 64-sample blocks later (the processor's
// four blocks of set-up, then the note's block). The two messages the class
// sends to names no controller of the patch holds are left out. A plain point
// is played outside expert mode as the factory keyboard set-up plays the
// factory sound "Saxophone": no expert breath mapping, its noise, the velocity
// setting the pressure and (by its square root) the attack, and the note-on's
// velocity value 0.75 x velocity + 32.
std::vector<TimedMessage> pointScript(int midi, const PointSpec& point, int rate = 44100);

// One entry of a voicing table: (table, layer counted over every layer, note).
using EntryKey = std::tuple<std::string, int, int>;

struct PointLoopSetup {
    std::string mouthpiece = "classic";
    int rate = 44100;
    int notes = 41;
    int firstMidi = 44;
    int registerBreak = 18;
    int firstNote = 1, lastNote = 41;
    std::set<int> onlyNotes;     // not empty: the run plays only these notes of firstNote..lastNote
    std::vector<PointSpec> points = allCalibrationPoints();
    int iterations = 8;          // renders per search at most, the first included
    int passes = 1;              // the searches again from where the pass before left every entry
    double toleranceCents = 1.0; // a search stops once this close
    double seconds = 44096.0 / 44100.0; // each render (as the survey's 1 s of 64-sample blocks)
    double steadyFrom = 0.5;     // the pitch is read from here to the end
    // Quieter than this (the patch's own output, some 23 dB under the
    // processor's) a note counts as silent.
    double silentBelowDb = -80.0;
    // Entries never moved: quoted positions and deltas.
    std::set<std::pair<int, int>> fixedPositions;       // (layer, note)
    double positionMin = 0.0, positionMax = 1.0;        // the open-hole table's range
    // Per zeta layer of the delta table: the bounds of its free entries and the
    // extremes it must hold (NaN where the table quotes none).
    struct ZetaBounds {
        double lo = 0.0, hi = 0.0;
        double quotedMin, quotedMax;
    };
    std::vector<ZetaBounds> delta;
    std::vector<int> zeroLayers{0, 1};                  // intensity layers zero in every zeta layer
    int zeroCount = -1;                                 // zeros the delta table holds (< 0: any)
    bool mostlyNegative2 = true;                        // zeta layer 2 holds more negative values than positive
    // Values in place of the compiled ones (to resume, or a test's fixture).
    std::map<EntryKey, double> start;
    bool halfway = false;        // measure the points halfway between the run's points too (before and after)
    bool velocities = false;     // measure the plain velocity points too (before and after)
    // Between the layers: an entry's search keeps a value only where the note
    // stays in its register (within 600 cents, a velocity point within 150;
    // silent only below intensity 1/4) at every point between the layers the entry is read at (the
    // halfway points and the plain velocity points there, at the zetas it
    // plays), and the points miss least: each value tried (the value it started
    // from among them) costs its point's cents beyond 5, a fifth of each
    // halfway point's beyond 10, a twenty-fifth of each velocity point's beyond
    // 10, and 600 for each point out of its register; the cheapest is kept
    // (a velocity point's share and allowance are `velocityWeight` and
    // `velocityCents`: 1 and 5 weigh it as a point of its own).
    // A point then stays off its pitch before a point between the layers
    // leaves its register ("between"); where every value leaves one out, the
    // point is marked "island".
    bool between = true;
    double velocityWeight = 0.04; // per cent a velocity point between the layers misses by beyond velocityCents
    double velocityCents = 10.0;
    // The zetas an open-hole position's points between the layers are judged
    // at (it plays at all three; a run whose zeta 0.5 and 0.9 effective
    // positions are held elsewhere judges zeta 0.7 alone).
    std::vector<int> betweenZetas{0, 1, 2};
    int betweenCandidates = 4;   // values of the search tried so, besides the start
    int threads = 1;
    std::function<void(const std::string&)> progress; // optional, one line per finished search
};

// The bounds of the classic voicing set (from its parameters), every point.
PointLoopSetup pointLoopSetupFrom(const class Params& voicing, int firstMidi);

// One point as measured, with what was moved for it.
struct PointResult {
    int note = 0;
    PointSpec point;
    CalibrationPoint measured;
    std::string entry;          // the entry searched ("holes-positions-table[3,7]"), empty: none
    // Why a point misses (empty where it is placed): "quoted" (no free entry),
    // "bound" (its entry at a bound of its table, the pitch wanting beyond),
    // "order" (held between its neighbours), "register" (out of its register, or
    // leaving it before its pitch), "silent", "search" (not reached), "halfway"
    // (a point halfway between, more than 10 cents off), "island" (a point
    // between the layers out of its register wherever the entry stood),
    // "between" (kept off its pitch so that the points between stay in their register).
    std::string blocked;
};

struct PointLoopResult {
    std::vector<PointResult> before;             // every point as it started
    std::vector<PointResult> after;              // every point measured on the final values
    std::map<EntryKey, double> values;           // every entry the run leaves changed
    std::vector<std::string> log;                // searches, shifts, order and fact repairs
};

PointLoopResult runPointLoop(const PointLoopSetup& setup);

// Whether the setup's run plays a note.
bool playsNote(const PointLoopSetup& setup, int note);

// Points of one note played on the setup's start values (else the compiled
// ones), up to `setup.threads` side by side; in the order given.
std::vector<CalibrationPoint> measurePoints(const PointLoopSetup& setup, int note, const std::vector<PointSpec>& points);

// The report of a point run: a header, then one line per point (note, MIDI,
// intensity layer ("vN" for a plain velocity point), zeta, velocity, speaks,
// in register, cents, level, onset, the entry searched and what blocked it),
// then per note the points within 5 and 10 cents and in their register, the
// halfway points within 10 and in their register, the velocity points in
// their register and within 50.
std::string formatPointReport(const std::vector<PointResult>& points, int firstMidiNote, int rate);

// The delta table's facts (every quoted extreme of a zeta layer held, the zero
// count) restored by the loop's own shifts, which move a position and its three
// delta entries against each other and keep every effective position (position
// + delta): `values` holds the entries to work on over the setup's start values
// (else the compiled ones) and takes the shifted ones. Answers one line per shift.
std::vector<std::string> restoreDeltaFacts(const PointLoopSetup& setup, std::map<EntryKey, double>& values);

// The current value of an entry: the setup's start value, else the compiled one.
double startValue(const PointLoopSetup& setup, const EntryKey& key);

} // namespace saxdata
