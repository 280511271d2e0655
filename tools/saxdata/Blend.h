#pragma once

// The blend of two positions files: the open-hole positions and every delta
// entry of a base set, with the delta entries of the zeta layers taken from a
// calibrated set re-expressed on the base's positions, so that each taken entry
// gives the calibrated effective position (position + delta) on top of the
// base's position:
//   delta = calibrated position + calibrated delta - base position,
// clipped to its zeta layer's bound (the point loop's search bound, widened to
// where the base's or the calibrated entry already stands), and written to the
// nearest millionth (the loop's smallest shift). (zeta layer, note) pairs listed
// as kept, and every zeta layer not taken, keep the base's entries. The zero
// layers stay zero; quoted positions stay as quoted.
// Notes given a positions set of their own (a run that moved their zeta 0.7
// layer alone) take its open-hole positions and zeta layer 1 entries (their
// zeta 0.7 effective positions), and every other zeta layer's entry is
// re-expressed on those positions so that it keeps the effective position the
// blend gives it otherwise (clipped as above).

#include "PointCalibration.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace saxdata {

struct VoicingData;

struct BlendRule {
    std::vector<int> zetas;                 // zeta layers of the delta table taken from the calibrated set
    std::set<std::pair<int, int>> kept;     // (zeta layer, note) keeping the base's entry
    // Notes whose open-hole positions and zeta layer 1 come from `positions`.
    std::set<int> positionNotes;
    const VoicingData* positions = nullptr;
};

struct BlendResult {
    // Every free position and every delta entry outside the zero layers.
    std::map<EntryKey, double> entries;
    int taken = 0;    // delta entries taken from the calibrated set
    int clipped = 0;  // of them, clipped to their bound
    int kept = 0;     // entries of taken zeta layers that keep the base's
    int held = 0;     // delta entries re-expressed on a note's own positions
    int heldClipped = 0; // of them, clipped to their bound
};

// A delta value on the millionth grid (no negative zero).
double roundToMillionth(double v);

// The blend of the compiled-form tables of a base and a calibrated set; `setup`
// gives the layout's facts (notes, quoted positions, zero layers, bounds).
BlendResult blendPositions(const PointLoopSetup& setup, const VoicingData& base, const VoicingData& calibrated,
                           const BlendRule& rule);

// "blend VOICING_PARAMS BASE_POSITIONS CALIBRATED_POSITIONS POSITIONS_OUT --zetas Z,...
//  [--keep Z:NOTES]... [--positions NOTES:POSITIONS] [--hand ANCHORS] [--rerun NOTES:POSITIONS]...": the
// blend (--positions: the notes' open-hole positions and zeta layer 1 from that set, the other zetas'
// effective positions held; --hand: anchors of any table that replace the blend's entries as they
// stand, the others left as the blend gives them; --rerun: every open-hole position and delta entry
// of the notes as a later point run on them left them, over all of these; several runs on notes
// apart), then the delta table's
// facts restored by the
// point loop's shifts (every effective position kept), checked against the
// voicing set before the file is written; the other anchors (gamma) come from the
// calibrated set. NOTES: note indexes and ranges, "1,5,7-10".
int runBlendCommand(const std::vector<std::string>& args);

} // namespace saxdata
