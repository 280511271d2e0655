// The compiled-in classic data: every fact its parameter sets quote, a few facts
// restated here on their own, and a regeneration that gives the shipped files bit for bit.

#include "Commands.h"
#include "CompiledData.h"
#include "LinearTuner.h"
#include "Params.h"
#include "SourceWriter.h"
#include "TubeData.h"
#include "Validator.h"
#include "Voicing.h"

#include <gtest/gtest.h>

#include "tests/support/SourceDir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string sourceDir()
{
    return OMVELA::test::sourceDir().string();
}

std::string paramsPath(const std::string& file) { return sourceDir() + "/tools/saxdata/params/" + file; }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The compiled data set `name` against every fact of its parameter sets.
void expectEveryCheckPasses(const std::string& name, std::size_t atLeast)
{
    auto tubeParams = saxdata::Params::load(paramsPath(name + "-tube.txt"));
    auto voicingParams = saxdata::Params::load(paramsPath(name + "-voicing.txt"));
    auto layout = saxdata::readLayout(tubeParams);
    auto checks = saxdata::validateTube(saxdata::compiledTube(name), layout, saxdata::readTubeFacts(tubeParams, layout));
    auto voicing = saxdata::validateVoicing(saxdata::compiledVoicing(name), saxdata::readVoicingFacts(voicingParams));
    checks.insert(checks.end(), voicing.begin(), voicing.end());
    EXPECT_GT(checks.size(), atLeast);
    for (const auto& c : checks)
        EXPECT_TRUE(c.pass) << c.name << ": expected " << c.expected << ", found " << c.found;
}

TEST(ShippedSaxophoneData, ClassicPassesEveryCheck)
{
    expectEveryCheckPasses("classic", 100);
}

// The layout and telling values, independent of the parameter files.
TEST(ShippedSaxophoneData, ClassicLayoutAndTellingValues)
{
    const auto& tube = OMVELA::classicTubeData();
    ASSERT_EQ(tube.modes, 336);
    ASSERT_EQ(tube.points, 188);
    EXPECT_EQ(tube.frequencies[0], 0.0);
    EXPECT_EQ(tube.frequencies[1], 139.145);
    EXPECT_EQ(tube.frequencies[299], 20047.0);
    EXPECT_EQ(tube.frequencies[335], 21986.4);
    EXPECT_EQ(tube.shapes[0], 5473.27);
    EXPECT_EQ(tube.shapes[188 + 0], 19150.0);
    EXPECT_EQ(tube.shapes[188 + 187], -4366.68);
    for (int m = 0; m < tube.modes; ++m) {
        const double* s = tube.shapes + m * 188;
        ASSERT_EQ(s[0], s[6]) << "mode " << m + 1;
        ASSERT_EQ(s[1], s[5]) << "mode " << m + 1;
        ASSERT_EQ(s[2], s[4]) << "mode " << m + 1;
        ASSERT_EQ(s[3], s[7]) << "mode " << m + 1;
    }
    const auto& voicing = OMVELA::classicVoicingData();
    EXPECT_EQ(voicing.notes, 41);
    struct Expected {
        const char* name;
        int count;
    } const tables[] = {{"reed-freq-table", 41},         {"reed-loss-table", 123},
                        {"mouthpiece-breakpoint-table", 123}, {"holes-positions-table", 369},
                        {"silent-hole-positions-table", 41},  {"silent-hole-weights-table", 41},
                        {"speaker-hole-positions-table", 41}, {"speaker-hole-weights-table", 41},
                        {"zeta-scaler-table", 123},      {"gamma-range-table", 205},
                        {"holes-positions-delta-table", 1107}};
    ASSERT_EQ(voicing.tableCount, 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_STREQ(voicing.tables[i].name, tables[i].name);
        EXPECT_EQ(voicing.tables[i].count, tables[i].count) << tables[i].name;
    }
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "reed-freq-table")->values[23], 1317.39);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "holes-positions-table")->values[0], 0.95211);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "holes-positions-table")->values[8 * 41], 0.930263);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "no-such-table"), nullptr);
}

// The valve takes the mouthpiece access's one-sample admittance for the
// characteristic impedance of the mouthpiece: with every mode of the band read in
// phase it is rho c / S times the square of the access's summed weights. (With the
// mouthpiece sections spread over the whole cavity the access averaged the upper
// modes away and came to a quarter of that, running the reed at four times its
// flow gain.) Its short-period limit, the sum of the squared weights over the modes
// in use, at 44.1 kHz, over the breakpoints the tables use.
TEST(ShippedSaxophoneData, ClassicMouthpieceAdmittanceIsTheCharacteristicImpedance)
{
    auto tubeParams = saxdata::Params::load(paramsPath("classic-tube.txt"));
    auto fitted = saxdata::Params::load(paramsPath("classic-tube-fitted.txt"));
    const double radius = fitted.number("mouthpiece_radius");
    const double zc = tubeParams.number("air_density") * tubeParams.number("sound_speed") / (M_PI * radius * radius);
    const saxdata::TubeData tube = saxdata::compiledTube("classic");
    const int modesInUse = 300;
    for (const double breakpoint : {0.1, 0.25, 0.6, 1.0}) {
        const auto w = saxdata::ImpedanceModel::decodedWeights(breakpoint, 4.0, 2.0, tube.points);
        double weights = 0.0;
        for (int p = 0; p < 8; ++p)
            weights += w[std::size_t(p)];
        double sum = 0.0;
        for (int m = 0; m < modesInUse; ++m) {
            double a = 0.0;
            for (int p = 0; p < 8; ++p)
                a += w[std::size_t(p)] * tube.shapes[std::size_t(m)][std::size_t(p)];
            sum += a * a;
        }
        const double ratio = sum / 44100.0 / (weights * weights * zc);
        std::printf("breakpoint %.2f: one-sample admittance %.3g, %.2f of rho c / S\n", breakpoint, sum / 44100.0, ratio);
        EXPECT_GT(ratio, 0.67) << "breakpoint " << breakpoint;
        EXPECT_LT(ratio, 1.5) << "breakpoint " << breakpoint;
    }
}

// The committed fitted geometry is what `saxdata fit` makes from the committed
// tube parameters: the fit's cost at its start and at the fitted geometry, on the
// layout the fit runs on, are the ones the file records (a fit run on another
// layout, or on other facts, gives other costs).
void expectTheFitsOwnGeometry(const std::string& tubeFile, const std::string& fittedFile)
{
    const std::string tube = readFile(paramsPath(tubeFile));
    auto fitted = saxdata::Params::load(paramsPath(fittedFile));
    // Only the costs: no search.
    const auto costsFrom = [&](std::string text) {
        const std::size_t at = text.find("\nfit_evaluations ");
        EXPECT_NE(at, std::string::npos);
        text.replace(at + 1, text.find('\n', at + 1) - at - 1, "fit_evaluations 0");
        return saxdata::Params::parse(saxdata::fitTubeGeometry(saxdata::Params::parse(text, tubeFile)), "fit");
    };
    EXPECT_EQ(costsFrom(tube).number("fit_cost_start"), fitted.number("fit_cost_start"));
    // The start geometry set to the fitted one.
    std::string atFit = tube;
    for (const char* key : {"mouthpiece_length", "mouthpiece_radius", "bore_length", "bore_radius_in", "bore_radius_out",
                            "flare_length", "bell_radius"}) {
        const std::size_t at = atFit.find(std::string("\n") + key + " ");
        ASSERT_NE(at, std::string::npos) << key;
        char line[96];
        std::snprintf(line, sizeof line, "%s %.17g", key, fitted.number(key));
        atFit.replace(at + 1, atFit.find('\n', at + 1) - at - 1, line);
    }
    EXPECT_EQ(costsFrom(atFit).number("fit_cost_start"), fitted.number("fit_cost_end"));
}

TEST(ShippedSaxophoneData, ClassicFittedGeometryIsTheFitsOwn)
{
    expectTheFitsOwnGeometry("classic-tube.txt", "classic-tube-fitted.txt");
}

// Generation from the committed parameters, fitted geometry and tuned positions reproduces
// the shipped files byte for byte (the fit and the tuning are tool runs: `saxdata fit`, `saxdata tune`).
void expectRegeneratedBitForBit(const std::string& name, std::vector<std::string> files)
{
    auto dir = std::filesystem::temp_directory_path() / ("saxdata-" + name + "-regen-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (std::string& f : files) f = paramsPath(f);
    std::vector<std::string> args{"generate", name};
    args.insert(args.end(), files.begin(), files.begin() + 3);
    args.push_back(dir.string());
    args.insert(args.end(), files.begin() + 3, files.end());
    ASSERT_EQ(saxdata::runCommand(args), 0);
    const std::string prefix = saxdata::capitalised(name);
    for (const std::string& file : {prefix + "TubeData.cpp", prefix + "VoicingData.cpp", name + "-tube-report.txt"}) {
        std::string shipped = readFile(sourceDir() + "/voice_patches/generated/" + file);
        std::string fresh = readFile((dir / file).string());
        EXPECT_FALSE(fresh.empty()) << file;
        EXPECT_TRUE(shipped == fresh) << file << " differs from a fresh generation";
    }
    std::filesystem::remove_all(dir);
}

TEST(ShippedSaxophoneData, ClassicRegeneratesBitForBit)
{
    expectRegeneratedBitForBit("classic", {"classic-tube.txt", "classic-tube-fitted.txt", "classic-voicing.txt",
                                           "classic-tuned-positions.txt"});
}

// ------------------------------------------------------------------ jazz

TEST(ShippedSaxophoneData, JazzPassesEveryCheck)
{
    expectEveryCheckPasses("jazz", 400);
}

// The layout and the telling values of the jazz data, independent of its parameter files.
TEST(ShippedSaxophoneData, JazzLayoutAndTellingValues)
{
    const auto& tube = OMVELA::jazzTubeData();
    ASSERT_EQ(tube.modes, 501);
    ASSERT_EQ(tube.points, 188);
    ASSERT_EQ(tube.firstModeNumber, 0);
    auto shape = [&](int mode, int point) { return tube.shapes[std::size_t(mode) * 188 + std::size_t(point)]; };
    const struct {
        int mode;
        double hz;
    } frequencies[] = {{0, 0.0}, {1, 138.492}, {10, 1120.99}, {269, 16313.0}, {270, 16313.0}, {279, 16567.9},
                       {280, 16611.0}, {500, 20264.4}};
    for (const auto& f : frequencies) EXPECT_EQ(tube.frequencies[f.mode], f.hz) << "mode " << f.mode;
    for (int p = 0; p < 188; ++p) ASSERT_EQ(shape(0, p), 5440.47);
    const struct {
        int mode, point;
        double value;
    } values[] = {{1, 0, 19601.6}, {1, 4, 19601.6}, {1, 187, -4296.32}, {2, 3, -31870.7}, {3, 3, 37645.0},
                  {3, 7, 37644.9},  {160, 0, 29927.5}, {160, 4, -29929.6}, {160, 8, -125304.0}, {197, 0, 281778.0},
                  {197, 4, -281744.0}, {279, 187, 13504.2}, {280, 7, 8478.88}};
    for (const auto& v : values) EXPECT_EQ(shape(v.mode, v.point), v.value) << "mode " << v.mode << " point " << v.point;
    // Channel 1 repeats channel 0 in the low modes, negates it in the listed ones.
    for (int m : {0, 1, 2, 7})
        for (int s = 0; s < 4; ++s) ASSERT_EQ(shape(m, s + 4), shape(m, s)) << "mode " << m;
    for (int s = 0; s < 4; ++s) EXPECT_LT(shape(160, s) * shape(160, s + 4), 0.0);
    double lo = 0.0, hi = 0.0;
    for (int i = 0; i < 501 * 188; ++i) {
        lo = std::min(lo, tube.shapes[i]);
        hi = std::max(hi, tube.shapes[i]);
    }
    EXPECT_EQ(lo, -281744.0);
    EXPECT_EQ(hi, 281778.0);

    const auto& voicing = OMVELA::jazzVoicingData();
    ASSERT_EQ(voicing.tableCount, 11);
    const auto* holes = OMVELA::findVoicingTable(voicing, "holes-positions-table");
    ASSERT_NE(holes, nullptr);
    EXPECT_EQ(holes->values[0], 0.95211);
    EXPECT_EQ(holes->values[18], 0.602013);
    EXPECT_EQ(holes->values[368], 0.10476);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "reed-loss-table")->values[122], 834.783);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "mouthpiece-breakpoint-table")->values[83], 1.0);
    EXPECT_EQ(OMVELA::findVoicingTable(voicing, "holes-positions-delta-table")->count, 1107);
}

TEST(ShippedSaxophoneData, JazzFittedGeometryIsTheFitsOwn)
{
    expectTheFitsOwnGeometry("jazz-tube.txt", "jazz-tube-fitted.txt");
}

TEST(ShippedSaxophoneData, JazzRegeneratesBitForBit)
{
    expectRegeneratedBitForBit("jazz", {"jazz-tube.txt", "jazz-tube-fitted.txt", "jazz-voicing.txt",
                                        "jazz-tuned-positions.txt"});
}

} // namespace
