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
struct PointSpec {
    int layer = 0;
    int zeta = 1;
    bool half = false;
    bool operator<(const PointSpec& o) const
    {
        return std::tie(layer, zeta, half) < std::tie(o.layer, o.zeta, o.half);
    }
    bool operator==(const PointSpec& o) const { return layer == o.layer && zeta == o.zeta && half == o.half; }
};

// Intensity l/8 for l = 2..8 at the three zetas, then intensity 0 and 1/8 at zeta 0.7.
std::vector<PointSpec> allCalibrationPoints();

// Every point halfway between two calibration points of one zeta.
std::vector<PointSpec> halfwayPoints();

// The velocity that plays intensity layer / 8 in expert mode (1..127), the
// timbre that plays zeta layer z, and the zeta the class sends for it (single precision).
int pointVelocity(int layer);
int pointVelocity(const PointSpec& point); // halfway points too
double pointTimbre(int zeta);
double pointZeta(int zeta);

// The messages a saxophone slot of the processor sends for the point, in order,
// as a new slot that loads its sound (the voice made for the slot completes the
// patch the kit built, then the sound's voice sends its preparation, its
// settings, options and times; a processor test holds the two alike), with pressure
// 0.5, the point's timbre, no vibrato, noise or bend, then expert mode's breath
// mapping; all at 0 s, the note-on five 64-sample blocks later (the processor's
// four blocks of set-up, then the note's block). The two messages the class
// sends to names no controller of the patch holds are left out.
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
    // (a point halfway between, more than 10 cents off).
    std::string blocked;
};

struct PointLoopResult {
    std::vector<PointResult> before;             // every point as it started
    std::vector<PointResult> after;              // every point measured on the final values
    std::map<EntryKey, double> values;           // every entry the run leaves changed
    std::vector<std::string> log;                // searches, shifts, order and fact repairs
};

PointLoopResult runPointLoop(const PointLoopSetup& setup);

// The report of a point run: a header, then one line per point (note, MIDI,
// intensity layer, zeta, velocity, speaks, in register, cents, level, onset,
// the entry searched and what blocked it), then per note the points within 5
// and 10 cents and in their register.
std::string formatPointReport(const std::vector<PointResult>& points, int firstMidiNote, int rate);

// The current value of an entry: the setup's start value, else the compiled one.
double startValue(const PointLoopSetup& setup, const EntryKey& key);

} // namespace saxdata
