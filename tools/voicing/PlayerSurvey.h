#pragma once
// sax-scale player: the survey of the saxophone as a player meets it, every
// note through the processor with the factory kit "Solo Saxophone"
// (SaxophonePlaying.h), side by side in processes of its own, and its report.

#include <string>
#include <vector>

namespace OMVELA::PlayerSurvey {

// The parts of the survey, in the report's order.
const std::vector<std::string>& parts();

// One part over notes lowest..highest: one record line each take, in a
// fixed order. False for a part of no such name.
bool records(const std::string& part, int lowest, int highest, std::vector<std::string>& out);

// The report of every record line given (any order): the lines, sorted,
// then each part's figures against the player's goals and every take that
// misses them.
std::string report(std::vector<std::string> lines);

} // namespace OMVELA::PlayerSurvey
