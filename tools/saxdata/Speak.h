#pragma once

// `saxdata speak`: the least departure from a quoted voicing entry that makes
// a note speak where the quote leaves it silent. One entry (table, layer,
// note) moves from its quoted value towards a value given, by bisection, until
// every point asked for speaks in its register (a steady tone within the
// render loop's onset limit, or the one given, its pitch within a tritone of
// the note) on the
// compiled data; the value nearest the quote that does so is written as a
// "depart" line of a parameter file that the voicing set includes, with what
// each point played before and after. Other departures in that file stay.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace saxdata {

int runSpeakCommand(const std::vector<std::string>& args);

// The search: `speaks(value)` tells whether every point speaks with the entry
// at `value`. Answers the quote where it speaks there; else the value nearest
// the quote, within 2^-steps of the way to `toward`, that speaks, taken to the
// fewest digits that stay within that step and still speak (`tried` lists
// every value played and whether it spoke). Throws when `toward` does not speak.
struct Departure {
    double value = 0.0;
    std::vector<std::pair<double, bool>> tried;
};
Departure leastDeparture(double quoted, double toward, const std::function<bool(double)>& speaks, int steps = 12);

} // namespace saxdata
