// Bad parameter sets: the tools stop with the value named and write nothing.

#include "Commands.h"
#include "Params.h"
#include "TubeData.h"
#include "Voicing.h"

#include <gtest/gtest.h>

#include "tests/support/SourceDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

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
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::size_t after = at + key.size();
        if (after < end && text.compare(at, key.size(), key) == 0 && (text[after] == ' ' || text[after] == '\t'))
            return text.replace(at, end - at, line);
        at = end + 1;
    }
    return text + "\n" + line + "\n";
}

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const saxdata::ParamError& e) {
        return e.what();
    }
    return "";
}

struct BadCase {
    const char* what;
    const char* key;
    const char* line;  // replaces the key's first line; "" removes it
    const char* named; // the error names this
};

TEST(SaxdataParams, BadTubeSetsNameTheValue)
{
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
        std::string text = edit(base, c.key, c.line);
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

TEST(SaxdataParams, FailedGenerationWritesNothing)
{
    auto dir = std::filesystem::temp_directory_path() / ("saxdata-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bad = (dir / "bad-voicing.txt").string();
    std::ofstream(bad) << edit(shipped("classic-voicing.txt"), "range gamma-range-table", "range gamma-range-table 1.3 0.3");
    std::string params = (OMVELA::test::sourceDir() / "tools/saxdata/params").string() + "/";
    auto out = dir / "out";
    std::filesystem::create_directories(out);
    int rc = saxdata::runCommand({"generate", "classic", params + "classic-tube.txt", params + "classic-tube-fitted.txt",
                                  bad, out.string()});
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    std::filesystem::remove_all(dir);
}

} // namespace
