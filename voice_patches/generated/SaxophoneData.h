#pragma once

// Tube modal data and note-indexed voicing tables of the saxophone voice patches.
// The values live in generated sources beside this header (ClassicTubeData.cpp,
// ClassicVoicingData.cpp for the classic mouthpiece, JazzTubeData.cpp and
// JazzVoicingData.cpp for the jazz mouthpiece), written by the saxdata tool; do
// not edit them by hand.

namespace OMVELA {

struct SaxophoneTubeData {
    int modes;
    int points;
    int firstModeNumber;        // the number of the first mode (1: mode k is row k - 1)
    const double* frequencies;  // Hz, one per mode, increasing
    const double* shapes;       // modes x points, one row of point values per mode
};

struct SaxophoneVoicingTable {
    const char* name;           // the table controller's name stem, e.g. "reed-loss-table"
    int layers;                 // intensity layers
    int zetaLayers;             // groups of intensity layers (1 but for the delta table)
    int count;                  // values: zetaLayers x layers x notes
    const double* values;       // value of layer l, note n (1..notes) at l * notes + n - 1
};

struct SaxophoneVoicingData {
    int notes;
    int tableCount;
    const SaxophoneVoicingTable* tables; // in build order
};

const SaxophoneTubeData& classicTubeData();
const SaxophoneVoicingData& classicVoicingData();
// The jazz mouthpiece's: 501 modes counted from 0 over 188 points (the
// mouthpiece's four sections in two channels, point = section + 4 x channel,
// then 180 bore points), and its per-note tables.
const SaxophoneTubeData& jazzTubeData();
const SaxophoneVoicingData& jazzVoicingData();

// The table of `data` named `name`, or null.
const SaxophoneVoicingTable* findVoicingTable(const SaxophoneVoicingData& data, const char* name);

} // namespace OMVELA
