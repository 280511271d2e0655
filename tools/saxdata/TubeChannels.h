#pragma once

// The facts of a tube beyond the first one's: two mouthpiece channels (channel 1
// made from channel 0 by the quoted pattern), several mode counts, equal
// frequencies, the widest gap, root-mean-square bounds over the bore and value
// ranges of a span of modes. Read with the other facts (readTubeFacts), imposed
// by makeTubeData and checked by validateTube; a set that quotes none of them
// is made and checked as before.

#include "TubeData.h"
#include "Validator.h"

#include <string>
#include <vector>

namespace saxdata {

class Params;

void readChannelFacts(const Params& p, const Layout& l, TubeFacts& f);

// The generator's own rules (not facts), from the parameter set.
struct ChannelRules {
    double deviation = 0.0;  // channel 1's deviation, as a share of the tolerance, at the top mode classified
    bool prescale = false;   // scale a quoted mode's model shape to its quoted values before correcting it
};
ChannelRules readChannelRules(const Params& p);

// Frequencies meeting several counts: the quoted ones exactly, the others the
// model's scaled by a ratio interpolated between anchors, anchors added at the
// modes where a count would fail. Answers a line of the report.
std::string fitCounts(std::vector<double>& f, const std::vector<double>& model, const TubeFacts& facts, int first);

// Channel 1 of every mode from its channel 0 (the shapes hold channel 0 at
// every point of a section), then the quoted values of channel 1.
std::string makeChannels(std::vector<std::vector<double>>& shapes, const std::vector<double>& frequencies,
                         const Layout& l, const TubeFacts& f, const ChannelRules& rules);

// Unquoted modes scaled into their bore-rms bounds, then into the mode ranges,
// the mode nearest to each range's extreme scaled to reach it.
std::string imposeBounds(std::vector<std::vector<double>>& shapes, const Layout& l, const TubeFacts& f,
                         const std::vector<bool>& locked);

std::vector<Check> validateTubeFacts(const TubeData& d, const Layout& l, const TubeFacts& f);

} // namespace saxdata
