#pragma once

// Checks shipped saxophone data against the facts its parameter sets quote: one
// named check per fact, each with the expected and the found value.

#include "BoreModel.h"
#include "TubeData.h"
#include "Voicing.h"

#include <string>
#include <vector>

namespace saxdata {

struct Check {
    std::string name;
    bool pass = false;
    std::string expected;
    std::string found;
};

std::vector<Check> validateTube(const TubeData& data, const Layout& layout, const TubeFacts& facts);
std::vector<Check> validateVoicing(const VoicingData& data, const VoicingFacts& facts);

// One line per check ("ok" or "FAILED", name, expected, found) and a closing count.
std::string formatChecks(const std::vector<Check>& checks, int& failures);

} // namespace saxdata
