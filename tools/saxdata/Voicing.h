#pragma once

// The note-indexed voicing tables of a saxophone voice patch: their layout, the
// facts a parameter set quotes about them, and the generator that fills every
// table so that the facts hold.

#include <string>
#include <vector>

namespace saxdata {

class Params;

struct VoicingTable {
    std::string name;
    int layers = 1;            // intensity layers
    int zetaLayers = 1;        // layer groups (the delta table: 3 zeta layers of 9)
    std::vector<double> values; // layer-major: (z * layers + l) * notes + (n - 1)
    int totalLayers() const { return layers * zetaLayers; }
};

struct VoicingFacts {
    struct Cell { std::string table; int layer; int note; double value; }; // layer counted over all layers
    struct Range { std::string table; double min, max; };
    struct Run { std::string table; int layer, from, to; double value; };
    struct ZetaBound { std::string table; int zeta; double value; };
    int notes = 41;
    int registerBreak = 18;                 // last note of the lower register
    std::vector<std::pair<std::string, std::vector<int>>> layout; // name, {layers, zeta layers}
    std::vector<std::pair<std::string, std::vector<double>>> fullValues; // single-layer tables in full
    std::vector<Cell> cells;
    std::vector<Range> ranges;
    std::vector<Run> runs;
    std::vector<std::string> falling;       // per layer: falling in each register, up at the break
    std::vector<std::string> unitInterval;  // every value in (0, 1]
    std::vector<std::pair<std::string, std::vector<int>>> zeroLayers; // intensity layers zero in every zeta layer
    std::vector<std::pair<std::string, int>> zeroCounts;
    std::vector<ZetaBound> zetaMins, zetaMaxs;
    std::vector<std::pair<std::string, int>> nonNegative, mostlyNegative; // per zeta layer

    // Facts of further sets (each optional).
    struct Break { std::string table; int from, to, note; };   // layers from..to leave the lower register after `note`
    struct Reference { std::string table; int from, to, layer; }; // layers from..to follow `layer`'s shape
    struct Bound { std::string table; int layer, from, to; double min, max; }; // exact extremes over notes from..to
    struct Within { std::string table; int layerFrom, layerTo, from, to; double min, max; }; // every value in [min, max]
    struct SignCount { std::string table; int zeta; int sign; int count; }; // values of that sign in a zeta layer
    struct ZetaCount { std::string table; int zeta; int count; };          // zeros in a zeta layer
    std::vector<Break> breaks;
    std::vector<Reference> references;
    std::vector<Bound> bounds;
    std::vector<Within> withins;
    std::vector<std::string> nonRising;     // per layer: never rising but once, at its register break
    std::vector<SignCount> signCounts;
    std::vector<ZetaCount> zetaZeroCounts;
    // The last note of the lower register of `layer` of `table`.
    int breakOf(const std::string& table, int layer) const;
};

struct VoicingData {
    int notes = 41;
    std::vector<VoicingTable> tables; // in layout order
    const VoicingTable* find(const std::string& name) const;
    VoicingTable* find(const std::string& name);
};

VoicingFacts readVoicingFacts(const Params& p);

// Fills every table: quoted cells, runs and anchors exactly, monotone cubic
// interpolation between them inside each register, the delta table from smooth
// shapes meeting its per-zeta extremes and zero count; one rounding at the end.
// `tuned` adds anchors (the linear tuner's solved open-hole positions, the render-and-tune
// loop's moved entries; for the delta table they replace its shapes and are never zeroed).
VoicingData makeVoicingData(const Params& p, const Params* tuned = nullptr);

// The (layer, note) entries of a table that the set fixes (quoted cells, runs, anchors).
std::vector<std::pair<int, int>> fixedEntries(const Params& p, const std::string& table);

} // namespace saxdata
