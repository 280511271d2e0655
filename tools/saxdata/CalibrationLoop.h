#pragma once

// The render-and-tune loop: every calibration point (note x velocity) is played
// on the real engine, measured (pitch, level, onset), and the open-hole
// position that point reads is moved until the steady pitch lands on the note.
// A point that does not speak first gets more breath (its gamma entry raised).
// Quoted entries are measured but never moved; a moved position that would
// break its register's falling order is put back. Deterministic: every render builds
// a fresh context and the measurements have no randomness.

#include "RenderLoop.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace saxdata {

class Params;

struct LoopSetup {
    std::string mouthpiece = "classic";
    int rate = 44100;
    int notes = 41;              // note indexes 1..notes
    int firstMidi = 44;          // the MIDI note of note index 1
    int registerBreak = 18;      // last note of the lower register
    int firstNote = 1, lastNote = 41;
    std::vector<int> velocities{1, 32, 64, 96, 127};
    int iterations = 5;          // renders per point at most, the first included
    double toleranceCents = 2.0; // stop once this close
    double seconds = 0.8;        // each render's length
    std::vector<std::pair<int, int>> fixed; // (layer, note) of quoted positions: never moved
    std::vector<std::pair<int, int>> fixedGamma; // quoted gamma entries: never raised
    // Positions to start from in place of the compiled ones (to resume a run); a
    // point started here always reports its final position, and is left out of
    // the order check.
    std::map<std::pair<int, int>, double> startPositions;
    double gammaTop = 0.0;       // the gamma table's largest value; 0: no breath raise
    // Before the per-point search, move each register column of each layer the
    // velocities read alone as one: every free entry of it whose point misses its
    // pitch is scaled by one factor, the factor that places most points.
    bool columns = false;
    double positionMin = 0.0, positionMax = 1.0; // the open-hole table's bounds, never crossed
    // Where a layer's register splits elsewhere than after `registerBreak`: its
    // own last note of the lower register.
    std::map<int, int> layerBreaks;
    // Entries held to narrower bounds than the table's: (layer, note) -> (min, max).
    std::map<std::pair<int, int>, std::pair<double, double>> entryBounds;
    // The voicing set's facts: notes, register breaks, quoted entries, bounds.
    void readVoicing(const Params& voicing);
    int breakOf(int layer) const;
    double lowestOf(int layer, int note) const;
    double highestOf(int layer, int note) const;
    int threads = 1;             // renders run side by side (results do not depend on it)
    std::function<void(const CalibrationPoint&)> progress; // optional, after every point
    std::function<void(const std::string&)> columnProgress; // optional, after every column tried
};

struct LoopResult {
    std::vector<CalibrationPoint> points;                 // the last measurement of each point
    std::vector<CalibrationPoint> before;                 // the first measurement of each point
    std::map<std::pair<int, int>, double> positions;      // (layer, note) -> moved position
    std::map<std::pair<int, int>, double> gamma;          // (layer, note) -> raised gamma
    std::map<std::pair<int, int>, double> measured;       // every free position played, moved or not
    std::map<std::pair<int, int>, double> columns;        // (layer, note) -> position after the column moves
    std::vector<std::string> columnLog;                   // one line per column tried
};

// The intensity layer of the open-hole table a velocity reads, and whether it
// reads that layer alone.
int positionLayerOf(int velocity, bool* alone = nullptr);
// The same for the gamma table's five layers.
int gammaLayerOf(int velocity, bool* alone = nullptr);

// Measures one rendered note: speaks, cents against `midi`, level, onset.
CalibrationPoint measureNote(const std::vector<float>& x, int rate, int midi);
// The same with the pitch read from `steadyFrom` seconds to the end, the
// onset counted from a note-on at `noteAt` seconds, and a note quieter than
// `floorDb` taken as silent (the one above: 0.4 s, 0 s, -60 dB).
CalibrationPoint measureNote(const std::vector<float>& x, int rate, int midi, double steadyFrom, double noteAt,
                             double floorDb);

LoopResult runCalibrationLoop(const LoopSetup& setup);

// The tuned-positions file with the loop's moved positions in place of (or
// beside) its anchors, in note order per layer.
std::string mergePositions(const std::string& anchorsText, const std::string& origin,
                           const std::map<std::pair<int, int>, double>& positions,
                           const std::map<std::pair<int, int>, double>& gamma = {});
// The same for entries of any table: (table, layer counted over every layer, note).
std::string mergeAnchors(const std::string& anchorsText, const std::string& origin,
                         const std::map<std::tuple<std::string, int, int>, double>& entries);
// The anchors of a parameter set, keyed the same way; a malformed or repeated
// anchor is named.
std::map<std::tuple<std::string, int, int>, double> readAnchorEntries(const Params& p);

// "1,5,7-10": note indexes within 1..notes (`what` names the option in errors).
std::vector<int> parseNoteList(const std::string& text, int notes, const std::string& what);

// "loop NAME PATCH_PARAMS VOICING_PARAMS TUNED_POSITIONS REPORT_OUT POSITIONS_OUT
//   [--rate R] [--notes A-B] [--iterations N] [--before REPORT] [--columns on] [--threads N]
//   [--points velocities|all|L:Z|L.5:Z|vV:Z,...] [--velocity-weight W] [--velocity-cents C]
//   [--between-zetas Z,...]":
// writes every file or none. With --points other than velocities the loop tunes
// the calibration points given (intensity layer L, zeta layer Z; L.5: halfway
// to layer L + 1; vV: the point velocity V reaches outside expert mode; all:
// every one)
// through the open-hole positions and the delta table (PointCalibration.h) and
// writes its point report; the tables it leaves must pass the voicing checks.
// With --points, --notes also takes a list ("4,7,12-14": those notes alone);
// --velocity-weight and --velocity-cents weigh the velocity points between the
// layers (0.04 per cent beyond 10 unless given; 1 and 5 weigh them as calibration
// points), --between-zetas the zetas a position's points between the layers are
// judged at (0,1,2 unless given).
int runLoopCommand(const std::vector<std::string>& args);

} // namespace saxdata
