// The blend of a base and a calibrated positions set: taken entries give the
// calibrated effective position on the base's position, clipped to their zeta
// layer's bound (widened to where either entry stands) and put on the
// millionth grid; kept pairs and zeta layers not taken hold the base's
// entries; the shipped positions are the blend of the saved point run; bad
// input is named and writes nothing.

#include "Blend.h"
#include "Commands.h"
#include "Params.h"
#include "PointCalibration.h"
#include "Voicing.h"

#include <gtest/gtest.h>

#include "tests/support/SourceDir.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPositions = "holes-positions-table";
constexpr const char* kDelta = "holes-positions-delta-table";
constexpr int kLayers = 9;

std::string params(const std::string& file)
{
    return (OMVELA::test::sourceDir() / "tools/saxdata/params" / file).string();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three notes, layers 0 and 1 of the delta table zero; zeta layer 0 from 0 up,
// 1 either side, 2 up to 0; position (2, 1) quoted.
struct Fixture {
    static constexpr int notes = 3;
    saxdata::PointLoopSetup setup;
    saxdata::VoicingData base, calibrated;
    Fixture()
    {
        setup.notes = notes;
        setup.zeroLayers = {0, 1};
        setup.fixedPositions = {{2, 1}};
        setup.delta = {{0.0, 0.03, NAN, NAN}, {-0.01, 0.005, NAN, NAN}, {-0.02, 0.0, NAN, NAN}};
        for (saxdata::VoicingData* d : {&base, &calibrated}) {
            d->notes = notes;
            d->tables.push_back({kPositions, kLayers, 1, std::vector<double>(kLayers * notes, 0.5)});
            d->tables.push_back({kDelta, kLayers, 3, std::vector<double>(3 * kLayers * notes, 0.0)});
        }
    }
    static double& at(saxdata::VoicingData& d, const char* table, int layer, int note)
    {
        return d.find(table)->values[std::size_t(layer * notes + note - 1)];
    }
};

TEST(Blend, TakenEntriesGiveTheCalibratedEffectivePositionWithinTheirBound)
{
    Fixture f;
    auto& b = f.base;
    auto& c = f.calibrated;
    using F = Fixture;
    // Every delta entry of the calibrated set a little off the base's, every
    // position of it a little higher: an entry taken differs from the base's.
    for (int z = 0; z < 3; ++z)
        for (int l = 2; l < kLayers; ++l)
            for (int n = 1; n <= F::notes; ++n) {
                F::at(b, kDelta, z * kLayers + l, n) = z == 2 ? -0.002 : 0.001;
                F::at(c, kDelta, z * kLayers + l, n) = z == 2 ? -0.004 : 0.003;
            }
    for (int l = 0; l < kLayers; ++l)
        for (int n = 1; n <= F::notes; ++n)
            F::at(c, kPositions, l, n) = 0.501;
    F::at(c, kPositions, 3, 2) = 0.51;   // zeta 0: 0.51 + 0.003 - 0.5, inside [0, 0.03]
    F::at(c, kPositions, 4, 2) = 0.55;   // zeta 0: 0.053, clipped to 0.03
    F::at(c, kPositions, 5, 1) = 0.46;   // zeta 2: -0.044, clipped to -0.02
    F::at(b, kDelta, 2 * kLayers + 6, 1) = 0.004; // zeta 2 above its bound 0 in the base:
    F::at(c, kPositions, 6, 1) = 0.507;  // 0.507 - 0.004 - 0.5 = 0.003 stands, within the base's 0.004
    F::at(c, kPositions, 7, 2) = 0.5123456789; // zeta 0: 0.0153456789, on the millionth grid 0.015346
    F::at(b, kPositions, 8, 1) = 0.7;   // a base position stays the base's

    saxdata::BlendRule rule;
    rule.zetas = {0, 2};
    rule.kept = {{0, 3}};
    const saxdata::BlendResult r = saxdata::blendPositions(f.setup, b, c, rule);

    const auto delta = [&](int z, int l, int n) { return r.entries.at({kDelta, z * kLayers + l, n}); };
    struct Case {
        int zeta, layer, note;
        double want;
        const char* what;
    };
    const Case cases[] = {
        {0, 3, 2, 0.013, "taken: the calibrated effective position on the base's"},
        {0, 4, 2, 0.03, "clipped to zeta layer 0's top"},
        {2, 5, 1, -0.02, "clipped to zeta layer 2's bottom"},
        {2, 6, 1, 0.003, "inside the bound widened to the base's entry"},
        {0, 7, 2, 0.015346, "on the millionth grid"},
        {0, 3, 3, 0.001, "kept pair: the base's entry"},
        {0, 8, 3, 0.001, "kept pair: the base's entry"},
        {1, 3, 2, 0.001, "zeta layer not taken: the base's entry"},
        {2, 2, 3, 0.501 - 0.004 - 0.5, "taken"},
        // The same moved positions clip the other zeta layer taken.
        {0, 5, 1, 0.0, "clipped to zeta layer 0's bottom"},
        {2, 3, 2, 0.0, "clipped to zeta layer 2's top"},
        {2, 4, 2, 0.0, "clipped to zeta layer 2's top"},
        {2, 7, 2, 0.0, "clipped to zeta layer 2's top"},
        {0, 8, 1, 0.0, "clipped to zeta layer 0's bottom (the base's position above)"},
        {2, 8, 1, -0.02, "clipped to zeta layer 2's bottom (the base's position above)"},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(delta(k.zeta, k.layer, k.note), k.want, 1e-12) << k.what << " (" << k.zeta << ", " << k.layer
                                                                   << ", " << k.note << ")";
    // Unclipped, the effective position is the calibrated one (within the grid).
    EXPECT_NEAR(0.5 + delta(0, 3, 2), 0.51 + 0.003, 5e-7);
    EXPECT_NEAR(0.5 + delta(2, 6, 1), 0.507 - 0.004, 5e-7);
    // Positions: the base's, every free one; the quoted one not anchored.
    EXPECT_EQ(r.entries.at({kPositions, 8, 1}), 0.7);
    EXPECT_EQ(r.entries.at({kPositions, 3, 2}), 0.5);
    EXPECT_FALSE(r.entries.count({kPositions, 2, 1}));
    // The zero layers are not anchored.
    for (int z = 0; z < 3; ++z)
        for (int l : {0, 1})
            EXPECT_FALSE(r.entries.count({kDelta, z * kLayers + l, 1}));
    EXPECT_EQ(r.taken, 2 * 7 * 3 - 7);
    EXPECT_EQ(r.kept, 7);
    EXPECT_EQ(r.clipped, 8);
    EXPECT_EQ(r.entries.size(), std::size_t(9 * 3 - 1 + 3 * 7 * 3));
}

// A note on positions of its own (note 2): its open-hole positions and zeta
// layer 1 entries come from that set; every other zeta layer's entry is
// re-expressed on them to hold the effective position the blend gives it
// otherwise (taken or kept alike), clipped to its bound where it cannot; the
// other notes and the quoted position stay as the blend has them.
TEST(Blend, NotesOnPositionsOfTheirOwnHoldTheOtherZetasEffectivePositions)
{
    Fixture f;
    using F = Fixture;
    saxdata::VoicingData own = f.base;
    for (int l = 0; l < kLayers; ++l)
        for (int n = 1; n <= F::notes; ++n)
            F::at(own, kPositions, l, n) = 0.49; // 0.01 below the base: zeta 0 and 2 entries rise by 0.01
    for (int l = 2; l < kLayers; ++l)
        for (int n = 1; n <= F::notes; ++n) {
            F::at(f.base, kDelta, l, n) = 0.001;                    // zeta 0
            F::at(f.base, kDelta, 2 * kLayers + l, n) = -0.015;     // zeta 2
            F::at(f.calibrated, kDelta, l, n) = 0.002;
            F::at(f.calibrated, kDelta, 2 * kLayers + l, n) = -0.016;
            F::at(own, kDelta, kLayers + l, n) = 0.004;             // zeta 1 of the own set
        }
    F::at(f.calibrated, kDelta, 2 * kLayers + 5, 2) = -0.005; // -0.005 + 0.01 = 0.005, above zeta 2's top 0
    F::at(own, kPositions, 4, 2) = 0.48;

    saxdata::BlendRule rule;
    rule.zetas = {0, 2};
    rule.kept = {{2, 2}};
    rule.positionNotes = {2};
    rule.positions = &own;
    const saxdata::BlendResult r = saxdata::blendPositions(f.setup, f.base, f.calibrated, rule);
    const auto delta = [&](int z, int l, int n) { return r.entries.at({kDelta, z * kLayers + l, n}); };
    const auto position = [&](int l, int n) { return r.entries.at({kPositions, l, n}); };

    for (int l = 0; l < kLayers; ++l) {
        EXPECT_EQ(position(l, 2), l == 4 ? 0.48 : 0.49) << "the own set's position, layer " << l;
        EXPECT_EQ(position(l, 3), 0.5) << "another note keeps the base's, layer " << l;
    }
    EXPECT_FALSE(r.entries.count({kPositions, 2, 1})) << "the quoted position stays unanchored";
    for (int l = 2; l < kLayers; ++l) {
        const double p = position(l, 2);
        EXPECT_EQ(delta(1, l, 2), 0.004) << "zeta 1 from the own set, layer " << l;
        EXPECT_NEAR(p + delta(0, l, 2), 0.5 + 0.002, 1e-9) << "zeta 0 taken: the calibrated effective position";
        if (l != 4) {
            EXPECT_NEAR(p + delta(2, l, 2), 0.5 - 0.015, 1e-9) << "zeta 2 kept: the base's effective position";
        }
        EXPECT_EQ(delta(1, l, 3), 0.0) << "zeta 1 of another note: the base's";
        EXPECT_NEAR(0.5 + delta(0, l, 3), 0.5 + 0.002, 1e-9);
    }
    // Kept, zeta 2 holds the base's 0.485: -0.005 on 0.49 (layer 5 too, the
    // calibrated entry not taken), and 0.005 on layer 4's 0.48, above zeta 2's
    // top 0: clipped to it.
    EXPECT_NEAR(delta(2, 5, 2), -0.005, 1e-9);
    EXPECT_NEAR(delta(2, 4, 2), 0.0, 1e-12);
    EXPECT_EQ(r.held, 2 * 7);
    EXPECT_EQ(r.heldClipped, 1);

    // Taken, layer 5 holds the calibrated 0.495: 0.005 on 0.49, clipped too.
    rule.kept.clear();
    const saxdata::BlendResult c = saxdata::blendPositions(f.setup, f.base, f.calibrated, rule);
    EXPECT_NEAR(c.entries.at({kDelta, 2 * kLayers + 5, 2}), 0.0, 1e-12);
    EXPECT_NEAR(c.entries.at({kDelta, 2 * kLayers + 6, 2}), 0.5 - 0.016 - 0.49, 1e-9);
    EXPECT_EQ(c.heldClipped, 2);
}

struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("saxdata-blend-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::pair<int, std::string> runBlend(const std::string& base, const std::string& out, std::vector<std::string> extra)
{
    std::vector<std::string> args{"blend", params("classic-voicing.txt"), base,
                                  params("classic-calibrated-positions.txt"), out};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::internal::CaptureStderr();
    const int rc = saxdata::runCommand(args);
    return {rc, testing::internal::GetCapturedStderr()};
}

const std::vector<std::string> kShippedRule{"--zetas",
                                            "0,2",
                                            "--keep",
                                            "0:1,3,19",
                                            "--keep",
                                            "2:18",
                                            "--positions",
                                            "2-17,20-41:" + params("classic-velocity-positions.txt"),
                                            "--hand",
                                            params("classic-hand-positions.txt"),
                                            "--rerun",
                                            "41:" + params("classic-departed-positions.txt")};

// The anchors of a positions file: (table, row, column) -> value.
std::map<std::tuple<std::string, int, int>, double> anchorsOf(const std::string& path)
{
    std::map<std::tuple<std::string, int, int>, double> out;
    std::istringstream in(slurp(path));
    std::string word, table;
    int row = 0, column = 0;
    double value = 0.0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        if (l >> word && word == "anchor" && l >> table >> row >> column >> value)
            out[{table, row, column}] = value;
    }
    return out;
}

// The shipped positions are the blend of the saved point run on the positions
// it started from, with MIDI 45-60 and 63-84 on the open-hole positions and
// zeta 0.7 layer of the run or of their own restricted runs and the entries
// set by hand after it, byte for byte; and every effective position of the
// calibrated set taken unclipped, of the start elsewhere, of the own runs at
// zeta 0.7 and of the hand entries survives the shifts that restore the
// table's facts.
TEST(Blend, ShippedPositionsAreTheBlendOfTheSavedPointRun)
{
    ScratchDir dir;
    const std::string out = dir.file("positions.txt");
    testing::internal::CaptureStdout();
    const auto [rc, said] = runBlend(params("classic-start-positions.txt"), out, kShippedRule);
    const std::string summary = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << said;
    EXPECT_NE(summary.find("546 delta entries of zeta layers 0, 2 taken (42 clipped"), std::string::npos) << summary;
    EXPECT_NE(summary.find("38 notes on positions of their own, 526 delta entries held on them (19 clipped"),
              std::string::npos)
        << summary;
    EXPECT_EQ(slurp(out), slurp(params("classic-tuned-positions.txt")));
    EXPECT_NE(summary.find("entries set by hand"), std::string::npos) << summary;

    // Every entry set by hand stands as given: the breath as it is, a position
    // with a delta entry set beside it as their effective position (the shifts
    // that restore the facts move the two against each other). The layers of a
    // note it touches are left out of the checks of where the effective
    // positions come from.
    const auto hand = anchorsOf(params("classic-hand-positions.txt"));
    const auto written = anchorsOf(out);
    const auto entry = [](const auto& anchors, const char* table, int row, int note) {
        const auto it = anchors.find({table, row, note});
        return it == anchors.end() ? std::optional<double>() : std::optional<double>(it->second);
    };
    std::set<std::pair<int, int>> byHand; // (intensity layer, note)
    int effectiveChecked = 0;
    // MIDI 84 (note 41) departs from a quoted reed loss and takes every
    // position and delta entry from its own run on it, over the hand's.
    constexpr int kRerun = 41;
    for (const auto& [key, value] : hand) {
        const auto& [table, row, note] = key;
        if (note == kRerun)
            continue;
        ASSERT_TRUE(written.count(key)) << table << " " << row << " " << note;
        if (table == kPositions) {
            byHand.insert({row, note});
            for (int z = 0; z < 3; ++z)
                if (const auto d = entry(hand, kDelta, z * kLayers + row, note)) {
                    const auto wd = entry(written, kDelta, z * kLayers + row, note);
                    ASSERT_TRUE(wd.has_value());
                    EXPECT_NEAR(written.at(key) + *wd, value + *d, 2e-6)
                        << "effective position of zeta layer " << z << " layer " << row << " note " << note;
                    ++effectiveChecked;
                }
        } else if (table == kDelta) {
            byHand.insert({row % kLayers, note});
        } else {
            EXPECT_EQ(written.at(key), value) << table << " " << row << " " << note;
        }
    }
    EXPECT_GT(effectiveChecked, 0);

    const saxdata::Params voicing = saxdata::Params::load(params("classic-voicing.txt"));
    const saxdata::Params startParams = saxdata::Params::load(params("classic-start-positions.txt"));
    const saxdata::Params calParams = saxdata::Params::load(params("classic-calibrated-positions.txt"));
    const saxdata::Params outParams = saxdata::Params::load(out);
    const saxdata::Params ownParams = saxdata::Params::load(params("classic-velocity-positions.txt"));
    const auto own = saxdata::makeVoicingData(voicing, &ownParams);
    const auto start = saxdata::makeVoicingData(voicing, &startParams);
    const auto cal = saxdata::makeVoicingData(voicing, &calParams);
    const auto made = saxdata::makeVoicingData(voicing, &outParams);
    const auto effective = [](const saxdata::VoicingData& d, int z, int l, int n) {
        const int notes = d.notes;
        return d.find(kPositions)->values[std::size_t(l * notes + n - 1)] +
               d.find(kDelta)->values[std::size_t((z * kLayers + l) * notes + n - 1)];
    };
    const saxdata::Params rerunParams = saxdata::Params::load(params("classic-departed-positions.txt"));
    const auto rerun = saxdata::makeVoicingData(voicing, &rerunParams);
    for (int l = 2; l < kLayers; ++l) {
        for (int z = 0; z < 3; ++z)
            EXPECT_NEAR(effective(made, z, l, kRerun), effective(rerun, z, l, kRerun), 2e-6)
                << "the departed note's own run, zeta layer " << z << " layer " << l;
        byHand.insert({l, kRerun});
    }
    const std::set<int> kept0{1, 3, 19}, kept2{18};
    std::set<int> ownNotes; // MIDI 45-60 and 63-84
    for (int n = 2; n <= 41; ++n)
        if (n != 18 && n != 19)
            ownNotes.insert(n);
    int asCalibrated = 0, asStart = 0, asOwn = 0, positionsMoved = 0;
    for (int l = 2; l < kLayers; ++l)
        for (int n = 1; n <= made.notes; ++n) {
            if (byHand.count({l, n}))
                continue;
            const std::size_t i = std::size_t(l * made.notes + n - 1);
            positionsMoved += !ownNotes.count(n) && made.find(kPositions)->values[i] != start.find(kPositions)->values[i];
            for (int z = 0; z < 3; ++z) {
                const double e = effective(made, z, l, n);
                asCalibrated += std::fabs(e - effective(cal, z, l, n)) <= 2e-6;
                const bool taken = z != 1 && !(z == 0 && kept0.count(n)) && !(z == 2 && kept2.count(n));
                if (z == 1 && ownNotes.count(n)) {
                    EXPECT_NEAR(e, effective(own, z, l, n), 2e-6) << "zeta 0.7 of its own run, layer " << l << " note " << n;
                    ++asOwn;
                } else if (!taken) {
                    EXPECT_NEAR(e, effective(start, z, l, n), 2e-6) << "zeta " << z << " layer " << l << " note " << n;
                    ++asStart;
                }
            }
        }
    int ownByHand = 0, takenByHand = 0;
    std::erase_if(byHand, [](const auto& p) { return p.first < 2; }); // layers 0, 1: no delta entries
    for (const auto& [l, n] : byHand) {
        ownByHand += ownNotes.count(n) ? 1 : 0;
        takenByHand += (kept0.count(n) ? 0 : 1) + (kept2.count(n) ? 0 : 1);
    }
    EXPECT_GE(asCalibrated, 546 - 42 - takenByHand) << "every taken entry inside its bound";
    EXPECT_EQ(asStart, 3 * 7 * 41 - 3 * int(byHand.size()) - (546 - takenByHand) - asOwn);
    EXPECT_EQ(asOwn, 38 * 7 - ownByHand);
    EXPECT_LE(positionsMoved, 5) << "only the shifts move a position";
}

// The blend without the entries set by hand, every position and delta entry of
// MIDI 44-83 from the point run made on it and of MIDI 84 from its own run on the
// departure (two runs on notes apart): every effective position as its run left
// it survives the shifts that restore the table's facts, and the breath is the
// calibrated set's.
TEST(Blend, PointRunsOnNotesApartGiveEveryEntryOfTheirNotes)
{
    ScratchDir dir;
    const std::string out = dir.file("positions.txt");
    std::vector<std::string> rule(kShippedRule.begin(), kShippedRule.end());
    const auto hand = std::find(rule.begin(), rule.end(), "--hand");
    ASSERT_NE(hand, rule.end());
    *hand = "--rerun";
    *(hand + 1) = "1-40:" + params("classic-point-positions.txt");
    testing::internal::CaptureStdout();
    const auto [rc, said] = runBlend(params("classic-start-positions.txt"), out, rule);
    const std::string summary = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << said;
    EXPECT_NE(summary.find("entries of 41 notes from their own point runs (2)"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("set by hand"), std::string::npos) << summary;

    const saxdata::Params voicing = saxdata::Params::load(params("classic-voicing.txt"));
    const saxdata::Params outParams = saxdata::Params::load(out);
    const saxdata::Params runParams = saxdata::Params::load(params("classic-point-positions.txt"));
    const saxdata::Params departedParams = saxdata::Params::load(params("classic-departed-positions.txt"));
    const auto made = saxdata::makeVoicingData(voicing, &outParams);
    const auto run = saxdata::makeVoicingData(voicing, &runParams);
    const auto departed = saxdata::makeVoicingData(voicing, &departedParams);
    const auto effective = [](const saxdata::VoicingData& d, int z, int l, int n) {
        return d.find(kPositions)->values[std::size_t(l * d.notes + n - 1)] +
               d.find(kDelta)->values[std::size_t((z * kLayers + l) * d.notes + n - 1)];
    };
    int positionsMoved = 0;
    for (int n = 1; n <= made.notes; ++n) {
        const saxdata::VoicingData& own = n == 41 ? departed : run;
        for (int l = 2; l < kLayers; ++l) {
            for (int z = 0; z < 3; ++z)
                EXPECT_NEAR(effective(made, z, l, n), effective(own, z, l, n), 2e-6)
                    << "zeta layer " << z << " layer " << l << " note " << n;
            const std::size_t i = std::size_t(l * made.notes + n - 1);
            positionsMoved += made.find(kPositions)->values[i] != own.find(kPositions)->values[i];
        }
    }
    EXPECT_LE(positionsMoved, 5) << "only the shifts move a position";
    const auto calibrated = anchorsOf(params("classic-calibrated-positions.txt"));
    int breath = 0;
    for (const auto& [key, value] : anchorsOf(out))
        if (std::get<0>(key) == "gamma-range-table") {
            ASSERT_TRUE(calibrated.count(key)) << std::get<1>(key) << " " << std::get<2>(key);
            EXPECT_EQ(value, calibrated.at(key));
            ++breath;
        }
    EXPECT_GT(breath, 0);
}

// A missing file, an unknown zeta layer, a bad note list, a kept pair outside
// the zeta layers taken or no --zetas at all: named, a non-zero exit, and the
// output left as it was.
TEST(Blend, BadInputIsNamedAndWritesNothing)
{
    ScratchDir dir;
    const std::string out = dir.file("positions.txt");
    std::ofstream(out) << "as it was\n";
    struct Case {
        std::string base;
        std::vector<std::string> options;
        const char* said;
    };
    const std::string start = params("classic-start-positions.txt");
    // Hand files: an entry twice, a line short of its value, a quoted position moved.
    const std::string repeated = dir.file("repeated.txt"), shortLine = dir.file("short.txt"),
                      quoted = dir.file("quoted.txt");
    std::ofstream(repeated) << "anchor holes-positions-table 4 2 0.86\nanchor holes-positions-table 4 2 0.87\n";
    std::ofstream(shortLine) << "anchor holes-positions-table 4 2\n";
    std::ofstream(quoted) << "anchor holes-positions-table 4 1 0.9\n";
    const Case cases[] = {
        {dir.file("missing.txt"), kShippedRule, "cannot open"},
        {start, {"--zetas", "3"}, "unknown zeta layer \"3\""},
        {start, {"--zetas", "0,x"}, "unknown zeta layer \"x\""},
        {start, {"--zetas", "0", "--keep", "7:1"}, "unknown zeta layer \"7\""},
        {start, {"--zetas", "0", "--keep", "1:1"}, "zeta layer 1 is not among"},
        {start, {"--zetas", "0", "--keep", "0:0"}, "\"0\": expected notes"},
        {start, {"--zetas", "0", "--keep", "0:42"}, "\"42\": expected notes"},
        {start, {"--zetas", "0", "--keep", "0:5-3"}, "\"5-3\": expected notes"},
        {start, {"--zetas", "0", "--keep", "0:1,,2"}, "\"\": expected notes"},
        {start, {"--zetas", "0", "--keep", "0:a"}, "\"a\": expected notes"},
        {start, {"--zetas", "0", "--keep", "12"}, "expected Z:NOTES"},
        {start, {"--keep", "0:1"}, "--zetas Z,... is required"},
        {start, {"--zetas", "0", "--layers", "2"}, "unknown option --layers"},
        {start, {"--zetas"}, "has no value"},
        {start, {"--zetas", "0", "--positions", "32"}, "expected NOTES:POSITIONS"},
        {start, {"--zetas", "0", "--positions", "0:" + start}, "\"0\": expected notes"},
        {start, {"--zetas", "0", "--positions", "32:" + dir.file("missing.txt")}, "cannot open"},
        {start, {"--zetas", "0", "--hand", dir.file("missing.txt")}, "cannot open"},
        {start, {"--zetas", "0", "--hand", repeated}, "repeats"},
        {start, {"--zetas", "0", "--hand", shortLine}, "expected NAME LAYER NOTE VALUE"},
        {start, {"--zetas", "0", "--hand", quoted}, "is already set to 0.931202"},
        {start, {"--zetas", "0", "--rerun", "41"}, "expected NOTES:POSITIONS"},
        {start, {"--zetas", "0", "--rerun", "42:" + start}, "\"42\": expected notes"},
        {start, {"--zetas", "0", "--rerun", "41:" + dir.file("missing.txt")}, "cannot open"},
        {start, {"--zetas", "0", "--rerun", "41:" + start, "--rerun", "40:" + dir.file("missing.txt")}, "cannot open"},
        {start, {"--zetas", "0", "--rerun", "39-41:" + start, "--rerun", "40:" + start}, "note 40 is given by two runs"},
    };
    for (const Case& k : cases) {
        const auto [rc, said] = runBlend(k.base, out, k.options);
        EXPECT_NE(rc, 0) << k.said;
        EXPECT_NE(said.find(k.said), std::string::npos) << said;
        EXPECT_EQ(slurp(out), "as it was\n") << k.said;
    }
}

} // namespace
