// Bad parameter sets: the tools stop with the value named and write nothing.

#include "Commands.h"
#include "Params.h"
#include "Speak.h"
#include "Validator.h"
#include "TubeData.h"
#include "Voicing.h"

#include <gtest/gtest.h>

#include "tests/support/SourceDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Feeds damaged parameter sets to the readers and expects an error that names the damage. Most
// tests start from a shipped text, change one line with edit, run the readers inside errorOf and
// search the message for a fragment; the others cover departures from quoted values, the search
// for the least departure, and a generate command that must leave its output directory empty. This
// helper reads in binary, so line ends arrive unchanged, and gives an empty string when the file
// can't be opened.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string shipped(const std::string& file)
{
    return readFile((OMVELA::test::sourceDir() / "tools/saxdata/params" / file).string());
}

// Replaces the first line starting with `key ` by `line` (or appends it when `key` is absent).
std::string edit(std::string text, const std::string& key, const std::string& line)
{
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::size_t after = at + key.size();
        // The blank after the key keeps a key from matching a longer one: `quoted_frequency 4`
        // does not match a line for mode 40. Testing `after < end` first keeps the look at
        // text[after] inside the line.
        if (after < end && text.compare(at, key.size(), key) == 0 && (text[after] == ' ' || text[after] == '\t'))
            return text.replace(at, end - at, line);
        // Past the last line this exceeds the size and ends the loop.
        at = end + 1;
    }
    return text + "\n" + line + "\n";
}

// Runs f and gives the message of its ParamError, or an empty string when it throws nothing, in
// which no expected fragment can be found. Any other exception passes through and fails the test.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const saxdata::ParamError& e) {
        return e.what();
    }
    return "";
}

// One edit of a shipped set and the fragment its error must contain.
struct BadCase {
    // Printed when the case fails.
    const char* what;
    // May hold the key and its first fields, to pick one line among several with the same keyword.
    const char* key;
    const char* line;  // replaces the key's first line; "" removes it
    const char* named; // the error names this
};

TEST(SaxdataParams, BadTubeSetsNameTheValue)
{
    // Sections count from 0. With `fit_mouthpiece_stations 0.1 0.2` only sections 0 and 1 have a
    // station, so the error names section 2.
    const BadCase cases[] = {
        {"missing value", "bore_length", "", "bore_length: missing"},
        {"not finite", "bore_radius_out", "bore_radius_out inf", "bore_radius_out"},
        {"not a number", "sound_speed", "sound_speed fast", "\"fast\" is not a number"},
        {"quoted frequency out of order", "quoted_frequency 4", "quoted_frequency 4 200.0", "mode 4 at 200 Hz"},
        {"section without a station", "mouthpiece_points", "mouthpiece_points 0 1 2 3 2 1 0 4", "section 4 has no station"},
        {"fewer bore points than a quoted value needs", "bore_points", "bore_points 100", "point 187 outside"},
        {"inverted value range", "value_range", "value_range 175000 -172000", "value_range"},
        {"count contradicting a quoted mode", "count_below", "count_below 20000 301", "contradicts"},
        {"mirrored points quoted apart", "quoted_value 2 6", "quoted_value 2 6 19000.0", "share a section"},
        {"negative size", "mouthpiece_length", "mouthpiece_length -0.01", "must be positive"},
        {"entry stretch that reorders the points", "bore_entry_stretch", "bore_entry_stretch 3.5 0.1",
         "bore_entry_stretch"},
        {"the fit's stations too few for the points", "fit_mouthpiece_stations", "fit_mouthpiece_stations 0.1 0.2",
         "fit_mouthpiece_stations: section 2 has no station"},
        {"the fit's entry stretch without a span", "fit_bore_entry_stretch", "fit_bore_entry_stretch 0 0",
         "fit_bore_entry_stretch"},
    };
    const std::string base = shipped("classic-tube.txt");
    for (const auto& c : cases) {
        // Each case edits the untouched base, so no fault carries over to the next.
        std::string text = edit(base, c.key, c.line);
        // The first reader that throws decides the message. readLayout has to run before
        // readTubeFacts, which takes its result.
        std::string error = errorOf([&] {
            auto p = saxdata::Params::parse(text, "tube");
            auto layout = saxdata::readLayout(p);
            saxdata::readFitLayout(p);
            saxdata::readGeometry(p);
            saxdata::readTubeFacts(p, layout);
        });
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": \"" << error << "\"";
    }
}

TEST(SaxdataParams, BadVoicingSetsNameTheValue)
{
    // The edited row gives note 1 and two values where three are expected, and the short full
    // table gives 1 value for 41 notes. Note 42 is one past the end.
    const BadCase cases[] = {
        {"row of the wrong width", "row reed-loss-table 1", "row reed-loss-table 1 2782.61 9000.0", "expected a note and 3 values"},
        {"inverted range", "range gamma-range-table", "range gamma-range-table 1.3 0.3", "is not below"},
        {"quoted cell outside its range", "range reed-loss-table", "range reed-loss-table 3000 21008.7", "outside"},
        {"unknown table", "falling", "falling no-such-table", "not in the layout"},
        {"note out of range", "cell holes-positions-table 0 18", "cell holes-positions-table 0 42 0.3", "note 42"},
        {"short full table", "values reed-freq-table", "values reed-freq-table 1200.0", "1 values, expected 41"},
    };
    const std::string base = shipped("classic-voicing.txt");
    for (const auto& c : cases) {
        std::string text = edit(base, c.key, c.line);
        std::string error = errorOf([&] { saxdata::makeVoicingData(saxdata::Params::parse(text, "voicing")); });
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": \"" << error << "\"";
    }
}

// A voicing set that includes a file of departures: each replaces its quoted
// value, the checks name the quote it departs from; a departure from a value
// the set does not quote, a second one of the same value and a missing
// included file are named.
TEST(SaxdataParams, DeparturesFromQuotedValuesAreIncludedAndNamed)
{
    // The process id keeps test programs running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("saxdata-depart-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string voicing = (dir / "voicing.txt").string(), departures = (dir / "departures.txt").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before load
    // reads it. The include gives a bare file name, and the working directory is not changed to
    // dir.
    std::ofstream(voicing) << edit(shipped("classic-voicing.txt"), "include", "include departures.txt");
    // Overwrites the departures file and reads the whole set again, so each call sees only the
    // departures it was given.
    const auto load = [&](const std::string& text) {
        std::ofstream(departures) << text;
        return saxdata::Params::load(voicing);
    };
    {
        const saxdata::Params p = load("depart reed-loss-table 1 41 5000\ndepart gamma-range-table 2 41 0.45\n");
        const saxdata::VoicingData d = saxdata::makeVoicingData(p);
        // Values lie layer by layer, 41 notes each, with notes counted from 1: layer 1, note 41 is
        // at 1 x 41 + 40 = 81, and layer 2, note 41 at 122.
        EXPECT_EQ(d.find("reed-loss-table")->values[std::size_t(1 * 41 + 40)], 5000.0);
        EXPECT_EQ(d.find("gamma-range-table")->values[std::size_t(2 * 41 + 40)], 0.45);
        // Filled in by formatChecks. A departure must not count as a failed check, though the
        // printed line still names the quote.
        int failures = 0;
        const std::string checks =
            saxdata::formatChecks(saxdata::validateVoicing(d, saxdata::readVoicingFacts(p)), failures);
        EXPECT_EQ(failures, 0) << checks;
        EXPECT_NE(checks.find("reed-loss-table layer 1 note 41 (departing from the quoted 8695.65)"), std::string::npos)
            << checks;
    }
    const struct {
        const char* text;
        const char* named;
    } bad[] = {
        {"depart reed-loss-table 1 40 5000\n", "layer 1 note 40 is no quoted value"},
        {"depart reed-loss-table 1 41 5000\ndepart reed-loss-table 1 41 4000\n", "departed from twice"},
        {"depart reed-loss-table 1 41\n", "expected NAME LAYER NOTE VALUE"},
        {"include nowhere.txt\n", "nowhere.txt: cannot open"},
    };
    for (const auto& c : bad) {
        // Both loading and reading the facts happen inside errorOf, because a case may fail at
        // either step: the missing file can't even be opened, while the other cases concern the
        // departures themselves.
        const std::string error = errorOf([&] { saxdata::readVoicingFacts(load(c.text)); });
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << ": \"" << error << "\"";
    }
    std::filesystem::remove_all(dir);
}

// The search for the least departure: from the quote towards the value
// given, the value nearest the quote that speaks, to the fewest digits the
// search's last step allows; the quote itself where it speaks; a value given
// that does not speak is named.
TEST(SaxdataParams, TheLeastDepartureIsTheSpeakingValueNearestTheQuote)
{
    const struct {
        double quoted, toward, threshold; // speaks at and beyond the threshold, away from the quote
        double want, within, grid;        // the value, and the grid its digits lie on
    } cases[] = {
        {8695.65, 4000.0, 4504.3, 4504.3, 2.0, 1.0},     // the last step 1.15: whole numbers
        {0.4, 0.8, 0.6137, 0.6137, 1e-4, 1e-4},          // the last step 1e-4
        {8695.65, 4000.0, 9000.0, 8695.65, 0.0, 0.01},   // speaks as quoted
    };
    for (const auto& c : cases) {
        const bool down = c.toward < c.quoted;
        const auto speaks = [&](double v) { return down ? v <= c.threshold : v >= c.threshold; };
        const saxdata::Departure d = saxdata::leastDeparture(c.quoted, c.toward, speaks);
        // Nearness alone would not do: 4505 is within 2 of 4504.3 and a whole number, but lies on
        // the silent side. Rounding has to go to 4504 or beyond.
        EXPECT_TRUE(speaks(d.value)) << d.value;
        // For the quote that already speaks the tolerance is 0, so it must come back unchanged.
        EXPECT_NEAR(d.value, c.want, c.within) << c.quoted;
        // The quotient must be a whole number; 1e-6 allows for floating-point division.
        EXPECT_NEAR(d.value / c.grid, std::round(d.value / c.grid), 1e-6) << d.value;
    }
    // Neither 0.4 nor 0.5 exceeds 0.6, so there is no speaking end to search towards.
    EXPECT_NE(errorOf([] { saxdata::leastDeparture(0.4, 0.5, [](double v) { return v > 0.6; }); })
                  .find("do not all speak either"),
              std::string::npos);
}

TEST(SaxdataParams, FailedGenerationWritesNothing)
{
    auto dir = std::filesystem::temp_directory_path() / ("saxdata-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bad = (dir / "bad-voicing.txt").string();
    // Only the voicing is bad; both tube files are the shipped ones. The range runs from 1.3 down
    // to 0.3.
    std::ofstream(bad) << edit(shipped("classic-voicing.txt"), "range gamma-range-table", "range gamma-range-table 1.3 0.3");
    std::string params = (OMVELA::test::sourceDir() / "tools/saxdata/params").string() + "/";
    auto out = dir / "out";
    // Created beforehand, because is_empty below throws for a path that does not exist.
    std::filesystem::create_directories(out);
    // The command reports the failure through its return code; a ParamError escaping from it would
    // fail the test.
    int rc = saxdata::runCommand({"generate", "classic", params + "classic-tube.txt", params + "classic-tube-fitted.txt",
                                  bad, out.string()});
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    std::filesystem::remove_all(dir);
}

} // namespace
