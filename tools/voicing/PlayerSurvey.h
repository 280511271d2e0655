#pragma once
// sax-scale player: the survey of the saxophone as a player meets it, every
// note through the processor with the factory kit "Solo Saxophone"
// (SaxophonePlaying.h), side by side in processes of its own, and its report.

#include <string>
#include <vector>

namespace OMVELA::PlayerSurvey {

// The kit the survey plays unless it is given another.
inline constexpr const char* kSurveyKit = "Solo Saxophone";

// The parts of the survey, in the report's order.
const std::vector<std::string>& parts();

// One part over notes lowest..highest with the factory kit `kit`: one
// record line each take, in a fixed order. False for a part of no such name.
bool records(const std::string& part, int lowest, int highest, std::vector<std::string>& out,
             const std::string& kit = kSurveyKit);

// The report of every record line given (any order): the lines, sorted,
// then each part's figures against the player's goals and every take that
// misses them; the header names the kit played.
std::string report(std::vector<std::string> lines, const std::string& kit = kSurveyKit);

} // namespace OMVELA::PlayerSurvey
