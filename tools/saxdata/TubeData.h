#pragma once

// The tube's modal data as the voice patch takes it: mode frequencies and mode
// shapes over the data points, made from the bore model fitted to a parameter
// set's quoted facts, with those facts then imposed exactly.

#include "BoreModel.h"

#include <string>
#include <vector>

namespace saxdata {

class Params;

// The quoted facts of a tube, read from its parameter set (checked for order and
// consistency on reading).
struct TubeFacts {
    struct Frequency { int mode; double hz; };
    struct Value { int mode; int point; double value; };
    struct SignChange { int mode; int after; }; // one sign change between points after and after + 1
    std::vector<Frequency> frequencies;         // by increasing mode
    std::vector<Value> values;
    std::vector<SignChange> signChanges;
    int uniformMode = 1;
    double uniformValue = 0.0;
    int signCountUpTo = 0;     // modes first..this one change sign (mode - first) times along the bore
    double minValue = 0.0, maxValue = 0.0;
    double minGap = 0.0;
    double countLimit = 0.0;   // Hz
    int countBelow = 0;        // modes below countLimit

    // Further facts, each optional (a tube of two mouthpiece channels quotes them).
    struct Count { double limit; int below; };
    std::vector<Count> counts;                // every count_below line, by limit (the first as above)
    std::vector<std::pair<int, int>> repeated; // pairs of modes quoted at one frequency
    double maxGap = 0.0;                      // Hz, the widest gap between neighbours; 0: not quoted
    // The low modes' step from the mouthpiece group into the bore no larger than twice
    // the steps around it ("smooth_join off": a set whose quoted values step there).
    bool smoothJoin = true;
    struct Bound { int from, to; double min, max; };
    std::vector<Bound> boreRms;               // the root mean square over the bore points lies in [min, max]
    std::vector<Bound> modeRanges;            // the values of the modes lie in [min, max], reaching about both
    // Channels: among modes channelFrom..channelTo, channel 1 repeats channel 0 to within
    // sameWithin of the mode's largest mouthpiece magnitude, exactly in equalChannels; in
    // oppositeChannels it is the negation to within oppositeWithin; mixedChannels follow
    // neither (channel 1 is made as the factor times channel 0). Modes outside the range
    // are made as repeats; quoted values stand over every rule.
    int channelFrom = 0, channelTo = -1;
    double sameWithin = 0.0, oppositeWithin = 0.0;
    std::vector<int> equalChannels, oppositeChannels;
    std::vector<std::pair<int, double>> mixedChannels;
};

struct TubeData {
    int firstModeNumber = 1;
    int points = 0;
    std::vector<double> frequencies;            // per mode
    std::vector<std::vector<double>> shapes;    // [mode][point]
    std::string report;
};

// The shape's values along the column that sign changes are counted on: the
// bore points, or with the layout's column rule the channel-0 sections by
// station and then the bore.
std::vector<double> signLine(const std::vector<double>& shape, const Layout& l);
// The largest magnitude over the mouthpiece points of `shape`.
double mouthpiecePeak(const std::vector<double>& shape, const Layout& l);
// The root mean square over the bore points.
double boreRms(const std::vector<double>& shape, const Layout& l);

TubeFacts readTubeFacts(const Params& p, const Layout& l);

// Fits the geometry to the facts (a fixed start and number of evaluations) and
// answers the fitted geometry as a parameter file's text, every value exact.
std::string fitTubeGeometry(const Params& p);

// Builds the modes at the fitted geometry, imposes the facts and rounds every value
// once to six significant digits. Deterministic: same parameters, same data.
TubeData makeTubeData(const Params& p, const Params& fitted);

// Rounds to six significant digits, exactly as the generated sources print it.
double round6(double v);

} // namespace saxdata
