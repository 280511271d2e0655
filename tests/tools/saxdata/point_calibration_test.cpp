// The render-and-tune loop over the calibration points (intensity l/8 at zeta
// 0.5, 0.7 and 0.9): a point's free entry moves the right way within its
// bound, quoted entries stay, an upper note that speaks is tuned too, the
// delta table's facts come back by shifts that keep every effective position,
// the result does not depend on the thread count, and the command writes its
// files or none.

#include "CalibrationLoop.h"
#include "Commands.h"
#include "Params.h"
#include "PointCalibration.h"
#include "RunJobs.h"
#include "VoiceRender.h"

#include <gtest/gtest.h>

#include "tests/support/SourceDir.h"

#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kPositions = "holes-positions-table";
constexpr const char* kDelta = "holes-positions-delta-table";

std::string params(const std::string& file)
{
    return (OMVELA::test::sourceDir() / "tools/saxdata/params" / file).string();
}

saxdata::PointLoopSetup classicSetup()
{
    return saxdata::pointLoopSetupFrom(saxdata::Params::load(params("classic-voicing.txt")), 44);
}

double valueAfter(const saxdata::PointLoopSetup& setup, const saxdata::PointLoopResult& r, const saxdata::EntryKey& k)
{
    const auto it = r.values.find(k);
    return it != r.values.end() ? it->second : saxdata::startValue(setup, k);
}

const saxdata::PointResult* find(const std::vector<saxdata::PointResult>& points, int note, saxdata::PointSpec p)
{
    for (const auto& r : points)
        if (r.note == note && r.point == p)
            return &r;
    return nullptr;
}

// A render that fails inside a worker (an edit the patch refuses, a build that
// fails) reaches the caller as the error it is, the first in job order,
// whatever the thread count; it does not end the program.
TEST(PointCalibration, AJobThatThrowsReachesTheCaller)
{
    std::vector<std::function<int()>> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back([i]() -> int {
            if (i == 2 || i == 4)
                throw saxdata::ParamError("job " + std::to_string(i));
            return i;
        });
    for (const int threads : {1, 3}) {
        std::string error;
        try {
            saxdata::runJobs<int>(jobs, threads);
        } catch (const saxdata::ParamError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "job 2") << threads << " threads";
    }
    jobs.erase(jobs.begin() + 2);
    jobs.erase(jobs.begin() + 3);
    EXPECT_EQ(saxdata::runJobs<int>(jobs, 3), (std::vector<int>{0, 1, 3, 5}));
}

TEST(PointCalibration, PointsAndTheirVelocities)
{
    const auto points = saxdata::allCalibrationPoints();
    EXPECT_EQ(points.size(), 23u) << "intensity 2/8 .. 8/8 at three zetas, 0 and 1/8 at zeta 0.7";
    struct Case {
        saxdata::PointSpec point;
        int velocity;
    } const cases[] = {{{0, 1}, 1}, {{1, 1}, 16}, {{4, 0}, 64}, {{8, 2}, 127}, {{4, 1, true}, 72}, {{7, 1, true}, 120}};
    for (const Case& c : cases)
        EXPECT_EQ(saxdata::pointVelocity(c.point), c.velocity) << c.point.layer;
    EXPECT_EQ(saxdata::pointZeta(0), 0.5);
    EXPECT_EQ(saxdata::pointZeta(1), static_cast<double>(0.7f)) << "as the class sends it, in single precision";
    EXPECT_EQ(saxdata::pointZeta(2), static_cast<double>(0.9f));
}

// The points a player's velocities reach outside expert mode: velocity v
// plays intensity 0.25 + 0.5 x (0.75 v + 32) / 128, velocities 20 .. 127 in
// steps of 8 at each zeta, each point filed under the layer below it.
TEST(PointCalibration, VelocityPointsSitBetweenTheLayersAPlayerReaches)
{
    const auto points = saxdata::plainVelocityPoints();
    ASSERT_EQ(points.size(), 45u);
    for (const saxdata::PointSpec& p : points) {
        const double i = saxdata::pointIntensity(p);
        EXPECT_NEAR(i, 0.25 + 0.5 * (0.75 * p.plain + 32.0) / 128.0, 1e-7) << p.plain;
        EXPECT_EQ(p.layer, static_cast<int>(std::floor(8.0 * i))) << p.plain;
        EXPECT_EQ(saxdata::pointVelocity(p), p.plain);
    }
    EXPECT_EQ(points.front().plain, 20);
    EXPECT_EQ(points[13].plain, 124);
    EXPECT_EQ(points[14].plain, 127);
    EXPECT_NEAR(saxdata::pointIntensity(points.front()), 0.43359375, 1e-9);
    EXPECT_NEAR(saxdata::pointIntensity(points[14]), 0.7470703125, 1e-9);
    EXPECT_DOUBLE_EQ(saxdata::pointIntensity({5, 1, true}), 11.0 / 16.0);

    // Played as the factory keyboard set-up plays the factory sound: outside
    // expert mode (no expert breath mapping), its noise, the pressure and the
    // attack (the velocity's square root) the velocity sets, then the note-on
    // with the velocity value 0.75 v + 32, five blocks in.
    const auto script = saxdata::pointScript(61, saxdata::plainPoint(100, 1));
    ASSERT_GE(script.size(), 2u);
    const auto& note = script.back();
    const auto& attack = script[script.size() - 2];
    EXPECT_EQ(note.controller, "midi-note-on");
    EXPECT_EQ(note.values, (std::vector<double>{0.0, 61.0, 107.0}));
    EXPECT_DOUBLE_EQ(note.time, 320.0 / 44100.0);
    EXPECT_EQ(attack.controller, "pressure-scaler-automation-attack-info-time-scale");
    EXPECT_NEAR(attack.values.at(0), 0.774713, 1e-6) << "as the processor's slot sends it for velocity 100";
    EXPECT_EQ(attack.time, note.time);
    std::map<std::string, std::vector<double>> last;
    for (const auto& m : script)
        last[m.controller] = m.values;
    EXPECT_EQ(last["gamma-mapping-extension-factor"], (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(last["noise-level"], (std::vector<double>{static_cast<double>(0.1f * 0.7f)}));
    EXPECT_EQ(last["midi-expression-coarse"], (std::vector<double>{0.0, 100.0}));
}

// MIDI 47 on the tables of an earlier run, started from rest: at intensity 1/4 and zeta 0.7 it
// plays in its register (some 60 cents flat), and halfway up to 3/8 at zeta
// 0.5 an octave high, out of its register. Searched with the points between
// the layers (iterations 1: the search stays where it starts), the open-hole
// entry of layer 2 moves until every point halfway to its neighbouring layers
// speaks in the register; without them it stays.
TEST(PointCalibration, AnEntryMovesUntilThePointsBetweenTheLayersStayInTheirRegister)
{
    saxdata::PointLoopSetup setup = classicSetup();
    setup.firstNote = setup.lastNote = 4;
    setup.points = {{2, 1}};
    setup.iterations = 1;
    setup.threads = 4;
    // Every entry of layers 1 to 3 the points read.
    const std::map<saxdata::EntryKey, double> fixture = {
        {{kPositions, 1, 4}, 0.757692}, {{kPositions, 2, 4}, 0.795016}, {{kPositions, 3, 4}, 0.759481},
        {{kDelta, 1, 4}, 0.0},          {{kDelta, 2, 4}, 0.0},          {{kDelta, 3, 4}, 0.004013},
        {{kDelta, 10, 4}, 0.0},         {{kDelta, 11, 4}, 0.0},         {{kDelta, 12, 4}, 0.0},
        {{kDelta, 19, 4}, 0.0},         {{kDelta, 20, 4}, -0.029281},   {{kDelta, 21, 4}, -0.001124},
    };
    setup.start = fixture;
    std::vector<saxdata::PointSpec> halfway;
    for (int z = 0; z < 3; ++z)
        for (int l = 1; l <= 2; ++l)
            halfway.push_back({l, z, true});
    const auto inRegister = [](const std::vector<saxdata::CalibrationPoint>& points) {
        int n = 0;
        for (const auto& p : points)
            n += p.speaks && p.inRegister;
        return n;
    };
    const auto before = saxdata::measurePoints(setup, 4, halfway);
    ASSERT_LT(inRegister(before), 6) << "the fixture starts with a point between out of its register";

    setup.between = false;
    const saxdata::PointLoopResult plain = saxdata::runPointLoop(setup);
    EXPECT_EQ(plain.values.count({kPositions, 2, 4}), 0u) << "in its register at its point, the entry stays";

    setup.between = true;
    const saxdata::PointLoopResult r = saxdata::runPointLoop(setup);
    ASSERT_EQ(r.values.count({kPositions, 2, 4}), 1u) << "the entry moves";
    const saxdata::PointResult* after = find(r.after, 4, {2, 1});
    ASSERT_TRUE(after != nullptr);
    EXPECT_TRUE(after->measured.speaks && after->measured.inRegister);
    saxdata::PointLoopSetup moved = setup;
    moved.start[{kPositions, 2, 4}] = r.values.at({kPositions, 2, 4});
    EXPECT_EQ(inRegister(saxdata::measurePoints(moved, 4, halfway)), 6);
}

// MIDI 57 at intensity 3/8 and zeta 0.5, started with its delta entry 0.03
// (the effective position some 80 cents long): the entry comes down within
// its zeta layer's bound and the point lands within 5 cents; the position the
// three zetas share is not touched, and 2 and 4 threads give the same values.
// Note 1's positions are quoted: at zeta 0.7 its delta entry is searched, within
// the zeta-0.7 layer's narrow bound, and the position stays.
TEST(PointCalibration, ZetaHalfPointMovesItsDeltaWithinItsBound)
{
    saxdata::PointLoopSetup setup = classicSetup();
    setup.firstNote = setup.lastNote = 14;
    setup.points = {{3, 0}};
    setup.iterations = 5;
    const saxdata::EntryKey delta{kDelta, 3, 14};
    setup.start[delta] = 0.03;
    std::vector<std::map<saxdata::EntryKey, double>> values;
    for (const int threads : {2, 4}) {
        setup.threads = threads;
        const saxdata::PointLoopResult r = saxdata::runPointLoop(setup);
        const saxdata::PointResult* before = find(r.before, 14, {3, 0});
        const saxdata::PointResult* after = find(r.after, 14, {3, 0});
        ASSERT_TRUE(before && after);
        ASSERT_TRUE(before->measured.speaks && before->measured.inRegister);
        ASSERT_LT(before->measured.cents, -30.0) << "the fixture starts flat";
        const double moved = valueAfter(setup, r, delta);
        EXPECT_LT(moved, 0.03) << "flat shortens the effective tube";
        EXPECT_GE(moved, setup.delta[0].lo);
        EXPECT_LE(moved, setup.delta[0].hi);
        EXPECT_TRUE(after->measured.inRegister);
        EXPECT_LT(std::fabs(after->measured.cents), 5.0);
        EXPECT_EQ(after->entry, "holes-positions-delta-table[3,14]");
        EXPECT_EQ(r.values.count({kPositions, 3, 14}), 0u) << "zeta 0.5 moves no position";
        values.push_back(r.values);
    }
    EXPECT_EQ(values[0], values[1]);

    saxdata::PointLoopSetup quoted = classicSetup();
    quoted.firstNote = quoted.lastNote = 1;
    quoted.points = {{4, 1}};
    quoted.iterations = 3;
    quoted.threads = 2;
    const saxdata::PointLoopResult q = saxdata::runPointLoop(quoted);
    for (int l = 0; l < 9; ++l)
        EXPECT_EQ(q.values.count({kPositions, l, 1}), 0u) << "quoted position of layer " << l << " moved";
    const double d1 = valueAfter(quoted, q, {kDelta, 9 + 4, 1});
    EXPECT_GE(d1, quoted.delta[1].lo);
    EXPECT_LE(d1, quoted.delta[1].hi);
    EXPECT_EQ(find(q.after, 1, {4, 1})->entry, "holes-positions-delta-table[13,1]");
}

// An upper note that speaks in its register: MIDI 76 at intensity 1/4 and zeta
// 0.7, its open hole started most of the way to its lower neighbour's (some
// 60 cents flat): the hole is shortened until the note lands within 5 cents,
// between its neighbours.
TEST(PointCalibration, UpperNoteThatSpeaksIsTunedBetweenItsNeighbours)
{
    saxdata::PointLoopSetup setup = classicSetup();
    setup.firstNote = setup.lastNote = 33;
    setup.points = {{2, 1}};
    setup.iterations = 5;
    setup.threads = 2;
    // The search alone: halfway to its neighbouring layers the upper register
    // still speaks on the resonance below, wherever this entry stands.
    setup.between = false;
    const double lower = saxdata::startValue(setup, {kPositions, 2, 32});
    const double upper = saxdata::startValue(setup, {kPositions, 2, 34});
    const double compiled = saxdata::startValue(setup, {kPositions, 2, 33});
    ASSERT_LT(compiled, lower);
    ASSERT_GT(compiled, upper);
    const double start = compiled + 0.6 * (lower - compiled);
    setup.start[{kPositions, 2, 33}] = start;
    const saxdata::PointLoopResult r = saxdata::runPointLoop(setup);
    const saxdata::PointResult* before = find(r.before, 33, {2, 1});
    const saxdata::PointResult* after = find(r.after, 33, {2, 1});
    ASSERT_TRUE(before && after);
    ASSERT_TRUE(before->measured.speaks && before->measured.inRegister);
    ASSERT_LT(before->measured.cents, -30.0) << "the fixture starts flat";
    const double moved = valueAfter(setup, r, {kPositions, 2, 33});
    EXPECT_LT(moved, start);
    EXPECT_GT(moved, upper);
    EXPECT_LT(moved, lower);
    EXPECT_TRUE(after->measured.speaks && after->measured.inRegister);
    EXPECT_LT(std::fabs(after->measured.cents), 5.0);
}

// Without a single render: a start that has lost the zeta-0.5 layer's quoted
// maximum (every holder lowered) and one zero of the table's count. The
// repair puts the maximum back and the count right by shifting positions
// against their delta entries, so that every effective position (position +
// delta, each zeta) stays where it was; quoted positions stay, the falling
// order holds and every entry moved stays within its bound.
TEST(PointCalibration, TableFactsComeBackByShiftsThatKeepEveryEffectivePosition)
{
    saxdata::PointLoopSetup setup = classicSetup();
    setup.points.clear();
    // Every compiled holder of the maximum lowered, and a zero of the zeta-0.7 layer raised.
    int holders = 0, zeroNote = -1;
    for (int l = 0; l < 9; ++l)
        for (int n = 1; n <= 41; ++n) {
            if (saxdata::startValue(setup, {kDelta, l, n}) == setup.delta[0].quotedMax) {
                setup.start[{kDelta, l, n}] = 0.03;
                ++holders;
            }
            if (zeroNote < 0 && l == 3 && saxdata::startValue(setup, {kDelta, 9 + l, n}) == 0.0 &&
                !setup.fixedPositions.count({l, n}))
                zeroNote = n;
        }
    ASSERT_GT(holders, 0);
    ASSERT_GT(zeroNote, 0);
    setup.start[{kDelta, 9 + 3, zeroNote}] = 0.001;

    const saxdata::PointLoopResult r = saxdata::runPointLoop(setup);
    EXPECT_TRUE(r.after.empty());
    double top = -1.0;
    int zeros = 0;
    for (int z = 0; z < 3; ++z)
        for (int l = 0; l < 9; ++l)
            for (int n = 1; n <= 41; ++n) {
                const double d = valueAfter(setup, r, {kDelta, z * 9 + l, n});
                zeros += d == 0.0;
                if (z == 0)
                    top = std::max(top, d);
                if (r.values.count({kDelta, z * 9 + l, n})) {
                    EXPECT_GE(d, setup.delta[std::size_t(z)].lo) << z << " " << l << " " << n;
                    EXPECT_LE(d, setup.delta[std::size_t(z)].hi) << z << " " << l << " " << n;
                }
                const double before =
                    saxdata::startValue(setup, {kPositions, l, n}) + saxdata::startValue(setup, {kDelta, z * 9 + l, n});
                const double after = valueAfter(setup, r, {kPositions, l, n}) + d;
                EXPECT_NEAR(after, before, 2e-6) << "effective position of zeta layer " << z << ", layer " << l
                                                 << ", note " << n;
            }
    EXPECT_EQ(top, setup.delta[0].quotedMax);
    EXPECT_EQ(zeros, setup.zeroCount);
    for (const auto& [l, n] : setup.fixedPositions)
        EXPECT_EQ(r.values.count({kPositions, l, n}), 0u) << l << " " << n;
    for (int l = 0; l < 9; ++l)
        for (int n = 2; n <= 41; ++n) {
            if (n == setup.registerBreak + 1)
                continue;
            EXPECT_LT(valueAfter(setup, r, {kPositions, l, n}), valueAfter(setup, r, {kPositions, l, n - 1}))
                << l << " " << n;
        }
    std::string log;
    for (const std::string& line : r.log)
        log += line + "\n";
    EXPECT_NE(log.find("extreme 0.0337211 of zeta layer 0 placed"), std::string::npos) << log;
    EXPECT_NE(log.find("zero count 459 -> 460"), std::string::npos) << log;
}

struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("saxdata-points-" + std::to_string(::getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
    std::string file(const std::string& name, const std::string& text = {}) const
    {
        if (!text.empty())
            std::ofstream(path / name) << text;
        return (path / name).string();
    }
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One point through the command: the report names it, the positions file
// anchors every free position and every delta entry outside the zero layers,
// and keeps every other anchor. A start that breaks the falling order, which
// the loop leaves where neither entry moved, fails the voicing checks and
// writes nothing; so does a bad point list.
TEST(PointCalibration, CommandWritesTheReportAndTheAnchorsOrNothing)
{
    ScratchDir dir;
    const std::string report = dir.file("report.txt"), positions = dir.file("positions.txt");
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"loop",    "classic",        params("classic-patch.txt"),
                                      params("classic-voicing.txt"), params("classic-tuned-positions.txt"),
                                      report,    positions,        "--notes",
                                      "8-8",     "--iterations",   "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        testing::internal::CaptureStderr();
        const int rc = saxdata::runCommand(args);
        return std::make_pair(rc, testing::internal::GetCapturedStderr());
    };
    ASSERT_EQ(run({"--points", "3:0,3:1"}).first, 0);
    const std::string text = slurp(report);
    EXPECT_NE(text.find("\n8\t51\t3\t0.5\t48\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\n8\t51\t3\t0.7\t48\t"), std::string::npos) << text;
    const saxdata::Params after = saxdata::Params::load(positions);
    std::map<std::string, int> count;
    for (const auto& e : after.entries("anchor"))
        ++count[e.words[0]];
    EXPECT_EQ(count[kPositions], 369 - 18) << "every position but the quoted ones and the set's own anchor";
    EXPECT_EQ(count[kDelta], 3 * 7 * 41) << "every delta entry outside the zero layers";
    std::map<std::string, int> given;
    for (const auto& e : saxdata::Params::load(params("classic-tuned-positions.txt")).entries("anchor"))
        ++given[e.words[0]];
    ASSERT_GT(given["gamma-range-table"], 0);
    EXPECT_EQ(count["gamma-range-table"], given["gamma-range-table"]) << "the other anchors kept";
    fs::remove(report);
    fs::remove(positions);

    const double above = saxdata::compiledTableValue("classic", kPositions, 4, 7);
    const std::string crossing = dir.file("start.txt", saxdata::format("anchor %s 4 8 %.6g\n", kPositions, above * 1.01));
    const auto [rc, said] = run({"--points", "4:1", "--start", crossing, "--between", "off"});
    EXPECT_NE(rc, 0);
    EXPECT_NE(said.find("falls in each register"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(positions));

    // A note list plays those notes alone.
    ASSERT_EQ(run({"--points", "3:1", "--notes", "8,10", "--between", "off"}).first, 0);
    const std::string listed = slurp(report);
    EXPECT_NE(listed.find("\n8\t51\t3\t0.7\t48\t"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n10\t53\t3\t0.7\t48\t"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\n9\t52\t"), std::string::npos) << listed;
    fs::remove(report);
    fs::remove(positions);

    for (const char* bad : {"9:1", "3:3", "3", "2.5:x", "all,3:1", "v0:1", "v100:3", "v100"}) {
        const auto [code, message] = run({"--points", bad});
        EXPECT_NE(code, 0) << bad;
        EXPECT_NE(message.find("--points"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(report)) << bad;
    }
}

} // namespace
