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
};

struct TubeData {
    int firstModeNumber = 1;
    int points = 0;
    std::vector<double> frequencies;            // per mode
    std::vector<std::vector<double>> shapes;    // [mode][point]
    std::string report;
};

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
