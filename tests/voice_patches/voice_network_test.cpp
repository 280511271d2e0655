// The saxophone voice's control network on the real engine (44.1 kHz, float
// precision): the note path, the note mapping, the dynamics and the pressure
// envelope, measured sample by sample through the controllers they move.
#include "voice_patches/PatchSteps.h"
#include "voice_patches/SaxophoneSteps.h"
#include "voice_patches/generated/SaxophoneData.h"

#include "pherin.h"
#include "tests/support/SoundMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
constexpr int kNotes = 41;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Slots of the patch the tests read.
enum : int {
    kReedFreq = 3,
    kReedLoss = 5,
    kPositionA = 399,
    kPositionB = 406,
    kSpeakerPosition = 409,
    kSilentPosition = 414,
    kWeightA = 420,
    kWeightB = 422,
    kSpeakerWeight = 424,
    kSilentWeight = 426,
    kBreakpoint = 395,
    kNoteActivity = 511,
    kHeldNotes = 546,
    kFlowFactor = 564,
    kPressureControl = 579,
};

// The patch's steps, with a constant 0 standing in for each modulation term
// (vibrato 671, noise 693, growl 703) that no step of the table makes yet.
std::vector<Step> soundingSteps()
{
    const std::vector<Step>& all = saxophonePatchSteps();
    std::set<int> made;
    for (const Step& s : all) made.insert(s.slot);
    std::vector<Step> steps;
    for (const Step& s : all) {
        if (s.number == 626)
            for (int slot : {671, 693, 703})
                if (!made.count(slot))
                    steps.push_back({0,
                                     StepCall::Controller,
                                     slot,
                                     {{StepArg::Text, "CONSTANT"},
                                      {StepArg::Int, nullptr, 1.0},
                                      {StepArg::Double, nullptr, 0.0}}});
        steps.push_back(s);
    }
    return steps;
}

// Attack shapes 1 to 3: (duration in seconds, level) pairs.
const std::vector<double> kShape1 = {0.0046,     0.0,     0.0032,     0.126513, 0.0032,      0.480749, 0.004,
                                     0.792814,   0.0038,  1.00367,    0.0022,   1.10488,     0.0015,   1.12596,
                                     0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};
const std::vector<double> kShape2 = {0.000753, 0.25974,  0.001142, 0.493506, 0.002284,
                                     0.662338, 0.004909, 1.33766,  0.004107, 1.0};
const std::vector<double> kShape3 = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 9.7e-05,
                                     1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  9.7e-05,  1.2987,
                                     0.000292, 0.623377, 0.000656, 1.0,      0.005638, 1.0};

const std::vector<double> kShape4 = {0.000437, 1.06493, 0.000996, 1.55844,  0.00175, 1.98701, 0.001337,
                                     1.74026,  0.000656, 1.28571, 0.00384, 0.779221, 0.00418, 1.0};
const std::vector<double> kShape5 = {0.000753, 0.25974,  0.001142, 0.493506, 0.000559, 0.909091, 9.7e-05,
                                     1.48052,  0.000219, 1.5974,   0.000316, 1.48052,  9.7e-05,  1.2987,
                                     0.00034,  0.883117, 0.000608, 1.0,      0.005638, 1.0};
const std::vector<double> kShape6 = {0.001701,   1.83117, 0.001239,   0.558442, 0.001628,    0.376623, 0.005273,
                                     1.0,        0.0038,  1.00367,    0.0022,   1.10488,     0.0015,   1.12596,
                                     0.00192426, 1.13512, 0.00161924, 1.06458,  0.000487865, 1.0};

// Equal at the engine's float precision.
bool near(double got, double want, double tolerance = 2e-6)
{
    return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}

class Voice : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = pherin_get_current_context();
        ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, kRate);
        pherin_set_current_context(ctx);
        const StepRun run = runPatchSteps(enginePherinCalls(), ctx, soundingSteps(), voice, &handles);
        ASSERT_EQ(run.firstFailedStep, 0) << "error " << run.firstFailedCode;
    }
    void TearDown() override
    {
        pherin_set_current_context(previous);
        pherin_destroy_context(ctx);
    }
    void send(const std::string& stem, std::initializer_list<double> values)
    {
        send(stem, std::vector<double>(values));
    }
    void send(const std::string& stem, const std::vector<double>& values)
    {
        pherin_message(ctx, name(stem).c_str(), int(values.size()), values.data());
    }
    std::string name(const std::string& stem) const { return stem + "_t0" + std::to_string(voice + 1); }
    void press(int note, int velocity) { send("midi-note-on", {0.0, double(note), double(velocity)}); }
    void release(int note) { send("midi-note-off", {0.0, double(note), 0.0}); }
    double at(int slot, int component = 0) { return pherin_get_value(handles[std::size_t(slot)], component); }
    double named(const std::string& stem, int component = 0)
    {
        return pherin_get_value(pherin_get_controller_for_message(ctx, name(stem).c_str()), component);
    }
    // `frames` samples of the voice's channel; `clean`: the engine reports no error.
    std::vector<float> render(unsigned frames, bool clean = true)
    {
        std::vector<float> out(frames, 0.0f);
        float* channels[1] = {out.data()};
        const int result = pherin_max_synthesis(ctx, frames, 0, 1, nullptr, channels);
        if (clean) {
            EXPECT_EQ(result, 0);
        }
        return out;
    }
    // The value of `slot` after each of the next `frames` samples.
    std::vector<double> trace(int slot, unsigned frames)
    {
        std::vector<double> values;
        for (unsigned i = 0; i < frames; ++i) {
            render(1);
            values.push_back(at(slot));
        }
        return values;
    }
    // The two holes' weights, sample by sample, and the position hole A or B
    // (`opening`) has at the first sample its weight leaves 0.
    struct Swap {
        std::vector<double> weightA, weightB;
        double openedAt = -1.0;
    };
    Swap traceSwap(unsigned frames, bool holeAOpens)
    {
        Swap s;
        for (unsigned i = 0; i < frames; ++i) {
            render(1);
            s.weightA.push_back(at(kWeightA));
            s.weightB.push_back(at(kWeightB));
            const double w = holeAOpens ? s.weightA.back() : s.weightB.back();
            if (s.openedAt < 0.0 && w > 0.0)
                s.openedAt = at(holeAOpens ? kPositionA : kPositionB);
        }
        return s;
    }
    int voice = 0;
    Pherin_Context* previous = nullptr;
    Pherin_Context* ctx = nullptr;
    std::vector<Pherin_Root*> handles;
};

// Samples from the first one that leaves `from` to the first one that equals
// `to`, both counted: a ramp over n samples gives n.
int rampLength(const std::vector<double>& v, double from, double to)
{
    int first = -1;
    for (int i = 0; i < int(v.size()); ++i) {
        if (first < 0 && !near(v[std::size_t(i)], from)) first = i;
        if (first >= 0 && near(v[std::size_t(i)], to)) return i - first + 1;
    }
    return -1;
}

int samples(double seconds)
{
    return int(std::lround(seconds * kRate));
}

// ---------------------------------------------------------------- the note path

TEST_F(Voice, ThePostBuildStateIsSilentAndWaitsForTheFirstNote)
{
    EXPECT_DOUBLE_EQ(named("note-index"), -43.0) << "the index of MIDI note 0, from the build's own runs";
    EXPECT_TRUE(near(named("note-freq"), 8.1757989));
    const double armed[5] = {0, 0, 0, 0, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(at(kNoteActivity, k), armed[k]) << k;
    EXPECT_TRUE(near(at(kFlowFactor), 0.994));
    EXPECT_EQ(at(kWeightA), 1.0);
    EXPECT_EQ(at(kWeightB), 0.0);
    EXPECT_EQ(named("gamma"), 0.0);
    EXPECT_EQ(named("pressure-control"), 0.0);
    for (float v : render(8192)) ASSERT_EQ(v, 0.0f);
}

// Every named controller of the note path, the mapping and the dynamics, as a
// build for voice 2 registers it: name, dimension and values once the build's
// own script runs are done.
TEST_F(Voice, TheRegistryHoldsTheNetworkControllersWithTheirBuildValues)
{
    TearDown();
    voice = 2;
    SetUp();
    std::vector<double> attack(kShape1);
    attack.resize(600, 0.0);
    const struct Named {
        const char* stem;
        int dimension;
        std::vector<double> values; // then zeros
    } named[] = {
        {"intensity", 1, {0.0}},
        {"velocity", 1, {0.0}},
        {"note-count", 1, {0.0}},
        {"midi-expression-coarse", 2, {}},
        {"note-index", 1, {-43.0}},
        {"midi-note", 1, {0.0}},
        {"note-freq", 1, {8.1757989}},
        {"midi-pitch-bend", 2, {}},
        {"pitch-automation-gate", 1, {}},
        {"pitch-control", 1, {1.0}},
        {"pitch-automation-envelope", 600, {0.0, 1.0, 1.0, 1.5}},
        {"pitch-automation-info", 7, {2.0, 1.0, 1.0}},
        {"pitch-control-quantised", 1, {1.0}},
        {"midi-note-on", 3, {}},
        {"midi-note-off", 3, {}},
        {"midi-note-event", 4, {}},
        {"continuous-pitch-update", 1, {}},
        {"zeta", 1, {0.7}},
        {"zeta-scaler", 1, {1.0}},
        {"zeta-automation-gate", 1, {}},
        {"zeta-control", 1, {1.0}},
        {"zeta-automation-envelope", 600, {0.0, 1.0, 0.5, 2.0, 0.5, 1.0}},
        {"zeta-automation-info", 7, {3.0, 1.0, 1.0}},
        {"zeta-interpolation-time", 1, {0.002}},
        {"gamma", 1, {}},
        {"gamma-auto-gate", 1, {1.0}},
        {"gamma-mapping-extension-factor", 2, {1.0, 1.0}},
        {"gamma-auto-mode", 1, {}},
        {"midi-expression-coarse-transition-time", 1, {0.004}},
        {"pressure-control", 1, {}},
        {"pressure-scaler-automation-attack-envelope", 600, attack},
        {"pressure-scaler-automation-attack-info", 5, {10.0, 1.0, 1.0}},
        {"pressure-automation-attack-envelope-choice", 1, {1.0}},
        {"pressure-scaler-automation-attack-info-time-scale", 1, {1.0}},
        {"pressure-automation-attack-gate", 1, {1.0}},
        {"pressure-scaler-automation-release-envelope", 40, {0.01, 0.397163, 0.03, 0.0}},
        {"pressure-scaler-automation-release-info", 5, {2.0, 1.0, 1.0}},
        {"pressure-scaler-automation-release-info-time-scale", 1, {1.0}},
        {"pressure-automation-release-gate", 1, {1.0}},
        {"pressure-user-automation-gate", 1, {}},
        {"pressure-user-control", 1, {1.0}},
        {"pressure-user-automation-envelope", 600, {0.0, 1.0}},
        {"pressure-user-automation-info", 7, {1.0, 1.0, 1.0}},
        {"hole-position-transition-time", 1, {0.0024}},
        {"hole-weight-transition-time", 1, {0.0032}},
        {"dead-hole-position-transition-time", 1, {0.004}},
        {"silent-hole-weight-transition-time", 1, {0.004}},
        {"transition-time-scaler-mode", 1, {}},
        {"transition-time-scaler", 1, {1.0}},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(name(n.stem));
        Pherin_Root* c = pherin_get_controller_for_message(ctx, name(n.stem).c_str());
        ASSERT_NE(c, nullptr);
        for (int k = 0; k < n.dimension; ++k) {
            const double want = k < int(n.values.size()) ? n.values[std::size_t(k)] : 0.0;
            ASSERT_TRUE(near(pherin_get_value(c, k), want)) << k << ": " << pherin_get_value(c, k);
        }
        pherin_redirect_stderr_to_function([](const char*) {}); // the engine reports the bad read
        pherin_get_value(c, n.dimension);
        EXPECT_NE(pherin_error_get_code_context(ctx), 0) << "no component " << n.dimension;
        pherin_redirect_stderr_to_function(nullptr);
        EXPECT_EQ(pherin_get_controller_for_message(ctx, (std::string(n.stem) + "_t01").c_str()), nullptr);
    }
    for (const char* t : {"zeta-scaler-table", "gamma-range-table", "holes-positions-delta-table"}) {
        SCOPED_TRACE(t);
        const SaxophoneVoicingTable* data = findVoicingTable(classicVoicingData(), t);
        ASSERT_NE(data, nullptr);
        Pherin_Root* c = pherin_get_controller_for_message(ctx, name(t).c_str());
        ASSERT_NE(c, nullptr);
        for (int k = 0; k < data->count; ++k) ASSERT_TRUE(near(pherin_get_value(c, k), data->values[k])) << k;
    }
}

// Sequences of note messages, one block apart (or in one block where marked),
// and what the held-note list, the counters and the sounding note show after.
TEST_F(Voice, NoteMessagesKeepAHeldListWithLastNotePriority)
{
    struct Event {
        int note;
        int velocity; // -1: a release
        bool sameBlock = false;
    };
    const struct Case {
        const char* what;
        std::vector<Event> events;
        double midiNote, noteCount, held, velocity, firstListed;
    } cases[] = {
        {"one press", {{60, 100}}, 60, 1, 1, 100, 60},
        {"a legato return to the older note", {{60, 100}, {62, 90}, {62, -1}}, 60, 3, 1, 0, 60},
        {"releasing the older note", {{60, 100}, {62, 90}, {60, -1}}, 62, 2, 1, 0, 62},
        {"releasing a note never pressed", {{60, 100}, {65, -1}}, 60, 1, 0, 0, 60},
        {"a release with nothing held", {{65, -1}}, 0, 0, 0, 0, 0},
        {"a press and its release in one run", {{60, 100}, {60, -1, true}}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const Event& e : c.events) {
            if (!e.sameBlock) render(64);
            if (e.velocity < 0) release(e.note);
            else press(e.note, e.velocity);
        }
        render(256);
        EXPECT_EQ(named("midi-note"), c.midiNote);
        EXPECT_EQ(named("note-count"), c.noteCount);
        EXPECT_EQ(at(kNoteActivity, 1), c.held);
        EXPECT_EQ(at(kNoteActivity, 0), c.held != 0 ? 1.0 : 0.0);
        EXPECT_EQ(named("velocity"), c.velocity);
        EXPECT_EQ(at(kHeldNotes, 0), c.firstListed);
        EXPECT_EQ(at(kHeldNotes, 1), 0.0);
    }
}

TEST_F(Voice, APressSetsTheNoteItsFrequencyAndIndexAndCrossFadesTheHoles)
{
    render(64);
    press(60, 100);
    const std::vector<double> weightB = trace(kWeightB, 400);
    EXPECT_EQ(named("midi-note"), 60.0);
    EXPECT_TRUE(near(named("note-freq"), 261.6256));
    EXPECT_EQ(named("note-index"), 17.0);
    const double activity[5] = {1, 1, 1, 100, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(at(kNoteActivity, k), activity[k]) << k;
    EXPECT_EQ(rampLength(weightB, 0.0, 1.0), samples(0.0032 * 0.2 * 0.1)) << "hole B opens in a tenth of 0.64 ms";
    EXPECT_EQ(at(kWeightA), 0.0);
}

// A note that starts a phrase moves the holes and the reed to it in a fifth of
// the shortest transition times, before its pressure builds, whatever the
// scaler and the interval mode; a legato note takes the scaled times, and so
// does the note a release of the newest returns to. Hole weights cross-fade
// over 3.2 ms x scale.
TEST_F(Voice, APhraseStartsWithTheHolesInPlace)
{
    send("transition-time-scaler-mode", {1.0});
    send("transition-time-scaler", {3.0});
    render(64);
    press(48, 100);
    std::vector<double> weightB = trace(kWeightB, 400);
    EXPECT_EQ(rampLength(weightB, 0.0, 1.0), samples(0.0032 * 0.2 * 0.1)) << "the first note of all";
    render(4096);
    press(60, 100); // legato, an octave up: (1 + 12 / 12) x 3
    Swap up = traceSwap(2000, true);
    EXPECT_EQ(rampLength(up.weightA, 0.0, 1.0), samples(0.0032 * 6 * 0.1));
    EXPECT_EQ(rampLength(up.weightB, 1.0, 0.0), samples(0.0032 * 6 * 0.3));
    render(4096);
    release(60); // back to 48, held all along
    Swap down = traceSwap(2000, false);
    EXPECT_EQ(rampLength(down.weightB, 0.0, 1.0), samples(0.0032 * 6 * 0.1));
    EXPECT_EQ(rampLength(down.weightA, 1.0, 0.0), samples(0.0032 * 6 * 0.3));
    render(4096);
    release(48);
    render(44100);
    press(72, 100); // a new phrase, two octaves from the last note
    std::vector<double> weightA = trace(kWeightA, 2000);
    EXPECT_EQ(rampLength(weightA, 0.0, 1.0), samples(0.0032 * 0.2 * 0.1));
}

// At most 14 notes are held: a fifteenth press only counts as a release.
TEST_F(Voice, TheHeldListKeepsFourteenNotes)
{
    for (int note = 44; note < 58; ++note) {
        press(note, 80);
        render(64);
    }
    EXPECT_EQ(at(kNoteActivity, 1), 14.0);
    press(70, 80);
    render(64);
    EXPECT_EQ(named("midi-note"), 57.0);
    EXPECT_EQ(named("velocity"), 0.0);
    EXPECT_EQ(at(kNoteActivity, 1), 13.0);
    for (int k = 0; k < 14; ++k) EXPECT_EQ(at(kHeldNotes, k), 44.0 + k);
}

TEST_F(Voice, ANoteOutsideTheTablesMovesNeitherHolesNorReed)
{
    press(30, 100);
    render(512);
    EXPECT_EQ(named("midi-note"), 30.0);
    EXPECT_EQ(named("note-index"), -13.0);
    EXPECT_EQ(at(kReedFreq), 1200.0);
    for (int slot : {kPositionA, kPositionB, kSpeakerPosition, kSilentPosition}) EXPECT_TRUE(near(at(slot), 0.9));
    EXPECT_EQ(at(kWeightB), 0.0);
}

// ---------------------------------------------------------------- the note mapping

// The values the mapping must give, computed here from the shipped tables.
struct Mapped {
    double openPosition, speakerPosition, speakerWeight, silentPosition, silentWeight, reedFreq, reedLoss, breakpoint;
};

const double* table(const char* name)
{
    const SaxophoneVoicingTable* t = findVoicingTable(classicVoicingData(), name);
    return t ? t->values : nullptr;
}

// A value of a table of `layers` intensity layers for note index n (1..41).
double layered(const double* t, int layers, int n, double intensity)
{
    if (layers == 1) return t[n - 1];
    const double x = (layers - 1) * intensity;
    const int l = std::min(layers - 2, int(std::floor(x)));
    const double w = std::min(1.0, x - l);
    return (1 - w) * t[l * kNotes + n - 1] + w * t[(l + 1) * kNotes + n - 1];
}

double zetaCorrection(int n, double intensity, double zeta)
{
    const double* d = table("holes-positions-delta-table");
    const double y = (zeta - 0.5) * 5;
    const int z = std::min(1, std::max(0, int(std::floor(y))));
    const double u = y - z;
    return (1 - u) * layered(d + z * 9 * kNotes, 9, n, intensity) + u * layered(d + (z + 1) * 9 * kNotes, 9, n, intensity);
}

Mapped expectedMapping(int note, double bend, double intensity, double zeta)
{
    const double a = 0.0425532, b = 0.957447;
    const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0) * std::pow(2.0, 2.0 * bend / 12.0);
    // The nearest note, kept on the played note's side of the register break
    // (indexes 18 and 19) and within the tables.
    const int nearest = int(std::lround(12.0 * std::log2(frequency / 440.0))) + 69 - 43;
    const int n = std::clamp(note - 43 >= 19 ? std::max(nearest, 19) : std::min(nearest, 18), 1, kNotes);
    auto raw = [&](int k) {
        Mapped m;
        m.openPosition = layered(table("holes-positions-table"), 9, k, intensity);
        m.speakerPosition = layered(table("speaker-hole-positions-table"), 1, k, intensity);
        m.speakerWeight = layered(table("speaker-hole-weights-table"), 1, k, intensity);
        m.silentPosition = layered(table("silent-hole-positions-table"), 1, k, intensity);
        m.silentWeight = layered(table("silent-hole-weights-table"), 1, k, intensity);
        m.reedFreq = layered(table("reed-freq-table"), 1, k, intensity);
        m.reedLoss = layered(table("reed-loss-table"), 3, k, intensity);
        m.breakpoint = layered(table("mouthpiece-breakpoint-table"), 3, k, intensity);
        return m;
    };
    Mapped m = raw(n);
    double correction = zetaCorrection(n, intensity, zeta);
    const double w = 12.0 * std::log2(frequency / (440.0 * std::pow(2.0, (n + 43 - 69) / 12.0)));
    const int neighbour = w > 0 ? n + 1 : n - 1;
    const bool acrossTheBreak = (n == 18 && w > 0) || (n == 19 && w <= 0);
    const bool pastTheEnd = neighbour < 1 || neighbour > kNotes;
    Mapped o = pastTheEnd ? m : raw(neighbour);
    double otherCorrection = pastTheEnd ? correction : zetaCorrection(neighbour, intensity, zeta);
    if (acrossTheBreak || pastTheEnd) {
        // The own positions a semitone on, the own speaker weight and zeta
        // correction; the reed, the mouthpiece and the dead hole 0.65 of the
        // way to the other register's across the break, the own past the ends.
        const double f = w > 0 ? 1 / 1.07 : 1.075;
        const double k = acrossTheBreak ? 0.65 : 0.0;
        auto towards = [k](double own, double other) { return own + k * (other - own); };
        o.openPosition = m.openPosition * f;
        o.speakerPosition = m.speakerPosition * f;
        o.silentPosition = m.silentPosition * f;
        o.speakerWeight = m.speakerWeight;
        o.reedLoss = towards(m.reedLoss, o.reedLoss);
        o.reedFreq = towards(m.reedFreq, o.reedFreq);
        o.breakpoint = towards(m.breakpoint, o.breakpoint);
        o.silentWeight = towards(m.silentWeight, o.silentWeight);
        otherCorrection = correction;
    }
    // A speaker hole of no weight takes the other note's place.
    if (o.speakerWeight == 0.0)
        o.speakerPosition = m.speakerPosition;
    if (m.speakerWeight == 0.0)
        m.speakerPosition = o.speakerPosition;
    const double s = std::fabs(w);
    auto mix = [s](double own, double other) { return (1 - s) * own + s * other; };
    // The open hole's place in the tube (after its zeta correction and the
    // corrector) mixes as its inverse, the pitch it gives.
    const auto place = [&](double p, double d) { return a + b * (p + d); };
    const double open = s == 0.0 ? m.openPosition
                                 : (1.0 / mix(1.0 / place(m.openPosition, correction),
                                              1.0 / place(o.openPosition, otherCorrection)) - a) / b
            - mix(correction, otherCorrection);
    m = {open,                                  mix(m.speakerPosition, o.speakerPosition),
         mix(m.speakerWeight, o.speakerWeight), mix(m.silentPosition, o.silentPosition),
         mix(m.silentWeight, o.silentWeight),   mix(m.reedFreq, o.reedFreq),
         mix(m.reedLoss, o.reedLoss),           mix(m.breakpoint, o.breakpoint)};
    correction = mix(correction, otherCorrection);
    m.openPosition = a + b * std::clamp(m.openPosition + correction, 0.001, 0.999);
    m.silentPosition = std::min(0.999, a + b * m.silentPosition);
    m.speakerPosition = std::min(0.999, a + b * m.speakerPosition);
    return m;
}

double intensityOf(int velocity, double e1 = 1.0, double e2 = 1.0)
{
    const double i0 = velocity == 1 ? 0.0 : velocity == 127 ? 1.0 : velocity / 128.0;
    return (1 - i0) * 0.25 * e1 + i0 * 0.75 * e2;
}

// Each case is a first note after the build (so hole B opens), with a bend and
// a zeta sent before it; the settled controllers must hold the table values,
// and the note index the nearest note on the played note's side of the
// register break.
TEST_F(Voice, TheMappingSetsHolesAndReedFromTheTables)
{
    ASSERT_NE(table("holes-positions-delta-table"), nullptr);
    const struct Case {
        int note, velocity;
        double bend, zeta;
    } cases[] = {
        {60, 100, 0.0, 0.7},  {44, 1, 0.0, 0.7},    {84, 127, 0.0, 0.7},  {67, 64, 0.0, 0.55},
        {70, 90, 0.0, 0.9},   {60, 100, 0.2, 0.7},  {61, 100, 0.2, 0.7},  {62, 64, -0.2, 0.7},
        {50, 30, -0.15, 0.62}, {75, 110, 0.1, 0.95}, {55, 100, 0.0, 0.45},
        // Bends that reach across the register break keep the played note's
        // register: 62 down to 61.2, 63 down to 61.4, 61 up to 62, 60 up to 61.8.
        {62, 100, -0.4, 0.7}, {63, 90, -0.8, 0.7}, {61, 100, 0.5, 0.7}, {60, 100, 0.9, 0.7},
        // Past the ends of the range: 44 down to 42.8, 45 down to 43, 84 up
        // to 86; 46 up into 47, whose speaker hole fades in at its own place.
        {44, 100, -0.6, 0.7}, {45, 64, -1.0, 0.7}, {84, 127, 1.0, 0.7}, {46, 100, 0.4, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("note " + std::to_string(c.note) + " velocity " + std::to_string(c.velocity) + " bend " +
                     std::to_string(c.bend) + " zeta " + std::to_string(c.zeta));
        TearDown();
        SetUp();
        send("midi-pitch-bend", {0.0, c.bend});
        send("zeta", {c.zeta});
        render(64);
        press(c.note, c.velocity);
        render(2048);
        const Mapped want = expectedMapping(c.note, c.bend, intensityOf(c.velocity), c.zeta);
        const double tolerance = 2e-5;
        EXPECT_EQ(named("note-index"),
                  std::clamp(c.note - 43 >= 19 ? std::max(19.0, std::round(c.note - 43 + 2 * c.bend))
                                               : std::min(18.0, std::round(c.note - 43 + 2 * c.bend)),
                             1.0, double(kNotes)));
        EXPECT_TRUE(near(at(kPositionB), want.openPosition, tolerance)) << at(kPositionB) << " " << want.openPosition;
        EXPECT_TRUE(near(at(kSpeakerPosition), want.speakerPosition, tolerance)) << at(kSpeakerPosition);
        EXPECT_TRUE(near(at(kSpeakerWeight), want.speakerWeight, tolerance)) << at(kSpeakerWeight);
        EXPECT_TRUE(near(at(kSilentPosition), want.silentPosition, tolerance)) << at(kSilentPosition);
        EXPECT_TRUE(near(at(kSilentWeight), want.silentWeight, tolerance)) << at(kSilentWeight);
        EXPECT_TRUE(near(at(kReedFreq), want.reedFreq, tolerance)) << at(kReedFreq);
        EXPECT_TRUE(near(at(kReedLoss), want.reedLoss, tolerance)) << at(kReedLoss);
        EXPECT_TRUE(near(at(kBreakpoint), want.breakpoint, tolerance)) << at(kBreakpoint);
        EXPECT_EQ(at(kWeightB), 1.0);
        EXPECT_TRUE(near(at(kPositionA), 0.9)) << "hole A, closed, keeps its place";
    }
}

// The cross-fade to the other hole lasts "hole-weight-transition-time" times
// the transition scale (the scaler, and with mode 1 the interval too): the
// hole that opens is at the new note's place before it opens, and opens in a
// tenth of that time, the other closes in three tenths of it.
TEST_F(Voice, TransitionTimesFollowTheScalerAndTheInterval)
{
    const struct Case {
        double mode, scaler;
        int from, to;
        double seconds;
    } cases[] = {
        {0, 1, 48, 60, 0.0032},   {1, 1, 48, 60, 0.0064}, {1, 1, 54, 60, 0.0048},
        {0, 2, 48, 60, 0.0064},   {1, 21, 60, 61, 0.0032 * 21 * (1 + 1 / 12.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " scaler " + std::to_string(c.scaler) + " " +
                     std::to_string(c.from) + " to " + std::to_string(c.to));
        TearDown();
        SetUp();
        send("transition-time-scaler-mode", {c.mode});
        send("transition-time-scaler", {c.scaler});
        press(c.from, 100);
        // The first note after the build fades from the index the build left (-43).
        for (int i = 0; i < 200 && at(kWeightA) != 0.0; ++i) render(256);
        render(256);
        ASSERT_EQ(at(kWeightA), 0.0);
        press(c.to, 100); // legato: hole A takes over
        const Swap swap = traceSwap(unsigned(samples(c.seconds)) + 200, true);
        EXPECT_EQ(rampLength(swap.weightA, 0.0, 1.0), samples(0.1 * c.seconds));
        EXPECT_EQ(rampLength(swap.weightB, 1.0, 0.0), samples(0.3 * c.seconds));
        EXPECT_TRUE(near(swap.openedAt, expectedMapping(c.to, 0.0, intensityOf(100), 0.7).openPosition, 2e-5))
            << swap.openedAt;
        EXPECT_EQ(at(kWeightB), 0.0);
    }
}

// A re-map on a change of intensity or zeta alone needs continuous updates.
TEST_F(Voice, IntensityAloneReMapsOnlyInContinuousMode)
{
    for (double continuous : {0.0, 1.0}) {
        SCOPED_TRACE(continuous);
        TearDown();
        SetUp();
        send("continuous-pitch-update", {continuous});
        press(60, 20);
        render(1024);
        const double loss = at(kReedLoss);
        send("midi-expression-coarse", {0.0, 120.0});
        render(1024);
        EXPECT_TRUE(near(named("intensity"), intensityOf(120)));
        const double want = expectedMapping(60, 0.0, continuous ? intensityOf(120) : intensityOf(20), 0.7).reedLoss;
        EXPECT_TRUE(near(at(kReedLoss), want, 2e-5)) << at(kReedLoss) << " from " << loss;
    }
}

// ---------------------------------------------------------------- dynamics

double gammaOf(int n, double intensity)
{
    const double* t = table("gamma-range-table");
    const double x = 4 * intensity;
    const int i = std::min(3, int(std::floor(x)));
    const double w = x - i;
    return std::max(0.0, 1 - w) * t[i * kNotes + n - 1] + w * t[(i + 1) * kNotes + n - 1];
}

double zetaScalerOf(int n, double intensity)
{
    const double* t = table("zeta-scaler-table");
    const double x = 2 * intensity;
    const int i = std::min(1, int(std::floor(x)));
    const double w = x - i;
    return std::max(0.0, 1 - w) * t[i * kNotes + n - 1] + w * t[(i + 1) * kNotes + n - 1];
}

TEST_F(Voice, VelocitySetsIntensityGammaAndTheZetaScaler)
{
    const struct Case {
        int velocity;
        double e1, e2, intensity;
    } cases[] = {{1, 1, 1, 0.25}, {127, 1, 1, 0.75}, {64, 1, 1, 0.5}, {100, 1, 1, 0.640625},
                 {1, 0, 1.4, 0.0}, {127, 0, 1.4, 1.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE("velocity " + std::to_string(c.velocity) + " factors " + std::to_string(c.e1) + ", " +
                     std::to_string(c.e2));
        TearDown();
        SetUp();
        send("gamma-mapping-extension-factor", {c.e1, c.e2});
        render(64);
        press(60, c.velocity);
        const std::vector<double> scaler = trace(552, 400);
        EXPECT_TRUE(near(named("intensity"), c.intensity)) << named("intensity");
        EXPECT_TRUE(near(named("gamma"), gammaOf(17, c.intensity))) << named("gamma");
        EXPECT_TRUE(near(named("zeta-scaler"), zetaScalerOf(17, c.intensity))) << named("zeta-scaler");
        if (!near(zetaScalerOf(17, c.intensity), 1.0)) {
            EXPECT_EQ(rampLength(scaler, 1.0, zetaScalerOf(17, c.intensity)), samples(0.002));
        }
        EXPECT_TRUE(near(at(kFlowFactor), 0.7 * 1.42 * zetaScalerOf(17, c.intensity)));
    }
}

// A soft phrase start on notes 45 to 52 begins with gamma 1.4 times the
// note's (a firmer breath), easing to it over 80 ms; fully at intensity 0.25,
// fading in from 0.1875 and out by 0.375 on 48 to 52 (from zeta 0.6, none at
// 0.5) and by 0.3125 on 45 to 47 (at zeta 0.5, none at 0.6). A legato press
// takes its own gamma at once. Velocity v plays intensity v / 128 with the
// factors (0, 4 / 3).
// Bent, a note's breath and zeta scaler move with the wheel between its own
// and the next note's on the side of the bend, as its holes do, so the
// breath is the same on both sides of the half semitone where the note index
// changes; across the register break and past the ends of the range the note
// keeps its own. The intensity stays the played note's, and a bend brings no
// push of a phrase start (46 at velocity 32, zeta 0.5, is pushed when pressed).
TEST_F(Voice, TheBreathAndTheZetaScalerFollowTheBend)
{
    const struct Case {
        int note, velocity;
        double bend, zeta;
        int index, neighbour; // the index the bend reaches and the one it mixes with
    } cases[] = {
        {60, 100, 0.1, 0.7, 17, 18},  {60, 100, 0.24, 0.7, 17, 18}, {60, 100, 0.26, 0.7, 18, 17},
        {67, 64, -0.3, 0.7, 23, 24},  {70, 120, 0.75, 0.7, 29, 28}, {61, 100, 0.6, 0.7, 18, 18},
        {62, 100, -0.5, 0.7, 19, 19}, {44, 100, -0.5, 0.7, 1, 1},   {84, 120, 0.9, 0.7, 41, 41},
        {46, 32, 0.2, 0.5, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("note " + std::to_string(c.note) + " bend " + std::to_string(c.bend));
        TearDown();
        SetUp();
        send("gamma-mapping-extension-factor", {0.0, 4.0 / 3.0});
        send("zeta", {c.zeta});
        render(64);
        press(c.note, c.velocity);
        render(8192); // past the push of a soft phrase start
        const double intensity = c.velocity / 128.0;
        ASSERT_TRUE(near(named("gamma"), gammaOf(c.note - 43, intensity), 1e-5));
        send("midi-pitch-bend", {0.0, c.bend});
        const std::vector<double> g = trace(566, 2048);
        EXPECT_EQ(named("note-index"), double(c.index));
        const double semitones = c.note + 2.0 * c.bend - (c.index + 43);
        const double w = c.neighbour == c.index ? 0.0 : std::fabs(semitones);
        const auto mixed = [&](double (*of)(int, double)) {
            return (1.0 - w) * of(c.index, intensity) + w * of(c.neighbour, intensity);
        };
        EXPECT_TRUE(near(named("intensity"), intensity)) << named("intensity");
        EXPECT_TRUE(near(named("gamma"), mixed(gammaOf), 1e-5)) << named("gamma") << " for " << mixed(gammaOf);
        EXPECT_TRUE(near(named("zeta-scaler"), mixed(zetaScalerOf), 1e-5)) << named("zeta-scaler");
        EXPECT_LE(*std::max_element(g.begin(), g.end()),
                  std::max(gammaOf(c.note - 43, intensity), mixed(gammaOf)) * (1.0 + 1e-5))
            << "no push with the bend";
    }
}

// ... and a phrase start on 44 to 49 from zeta 0.6 on, softer than intensity
// 0.6, with a softer one: 0.8 times the note's (`soften` 1), easing to it over
// 80 ms, fading in over zeta 0.55 to 0.65 and out over intensity 0.5375 to
// 0.6; the firmer push, where both would come, wins.
TEST_F(Voice, ASoftPhraseStartLowInTheRangeBeginsWithAFirmerBreath)
{
    const struct Case {
        int note, velocity;
        double zeta, accent, soften = 0.0;
    } cases[] = {{50, 32, 0.7, 1.0},       {50, 32, 0.9, 1.0},  {48, 36, 0.7, 1.0},  {52, 44, 0.7, 0.5},
                 {50, 28, 0.9, 0.5},       {51, 32, 0.55, 0.5}, {50, 32, 0.5, 0.0},  {49, 48, 0.7, 0.0, 1.0},
                 {46, 32, 0.5, 1.0},       {45, 36, 0.5, 0.5},  {46, 32, 0.55, 0.5}, {46, 32, 0.7, 0.0, 1.0},
                 {47, 40, 0.5, 0.0},       {44, 32, 0.5, 0.0},  {53, 32, 0.7, 0.0},  {60, 32, 0.5, 0.0},
                 {44, 64, 0.7, 0.0, 1.0},  {47, 72, 0.6, 0.0, 0.3}, {49, 74, 0.7, 0.0, 0.35},
                 {44, 80, 0.7, 0.0, 0.0},  {50, 64, 0.7, 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("note " + std::to_string(c.note) + " velocity " + std::to_string(c.velocity) + " zeta " +
                     std::to_string(c.zeta));
        TearDown();
        SetUp();
        send("gamma-mapping-extension-factor", {0.0, 4.0 / 3.0});
        send("zeta", {c.zeta});
        render(64);
        press(c.note, c.velocity);
        const double intensity = c.velocity / 128.0;
        const double own = gammaOf(c.note - 43, intensity);
        ASSERT_GT(own, 0.0);
        const std::vector<double> g = trace(566, unsigned(samples(0.1)));
        const double peak = *std::max_element(g.begin(), g.end());
        const auto set = std::find_if(g.begin(), g.end(), [](double v) { return v > 0.0; });
        ASSERT_NE(set, g.end());
        const double lowest = *std::min_element(set, g.end());
        EXPECT_TRUE(near(peak, own * (1.0 + 0.4 * c.accent), 2e-3 * own)) << peak << " for " << own;
        EXPECT_TRUE(near(lowest, own * (1.0 - 0.2 * c.soften), 2e-3 * own)) << lowest << " for " << own;
        EXPECT_TRUE(near(g[std::size_t(samples(0.04))], own * (1.0 + 0.2 * c.accent - 0.1 * c.soften), 2e-3 * own));
        EXPECT_TRUE(near(g.back(), own)) << g.back() << " for " << own;
        // A legato press up (to at most 55) takes the breath to half the
        // next note's and back to it in 20 ms, and never pushes it.
        press(c.note + 1, c.velocity);
        const std::vector<double> legato = trace(566, unsigned(samples(0.03)));
        const double next = gammaOf(c.note + 1 - 43, intensity);
        EXPECT_TRUE(near(legato.back(), next)) << "legato press";
        const double dipped = c.note + 1 <= 55 ? 0.5 * next : std::min(own, next);
        EXPECT_TRUE(near(*std::min_element(legato.begin(), legato.end()), dipped, 1e-3 * next)) << "legato press";
        EXPECT_LE(*std::max_element(legato.begin(), legato.end()), std::max(own, next) * (1.0 + 1e-5))
            << "legato press";
    }
}

TEST_F(Voice, TheFlowFactorIsTheProductOfTheZetaControls)
{
    send("zeta", {0.9});
    render(64);
    EXPECT_TRUE(near(at(kFlowFactor), 1.278));
}

TEST_F(Voice, TheExpressionDrivesGammaWhileANoteIsHeld)
{
    // With no note held the expression changes nothing.
    send("midi-expression-coarse", {0.0, 100.0});
    render(256);
    EXPECT_EQ(named("intensity"), 0.0);
    EXPECT_EQ(named("gamma"), 0.0);

    send("gamma-auto-gate", {0.0});
    press(60, 100);
    render(256);
    EXPECT_TRUE(near(named("gamma"), gammaOf(17, intensityOf(100))))
        << "the expression already held makes the note start set gamma";
    send("midi-expression-coarse", {0.0, 64.0});
    std::vector<double> gamma = trace(566, 400);
    EXPECT_TRUE(near(named("intensity"), 0.5));
    EXPECT_EQ(rampLength(gamma, gammaOf(17, intensityOf(100)), gammaOf(17, 0.5)), samples(0.004));
    const std::vector<float> playing = render(8192);

    send("midi-expression-coarse", {0.0, 0.0});
    gamma = trace(566, 400);
    EXPECT_EQ(rampLength(gamma, gammaOf(17, 0.5), 0.0), samples(0.004));
    EXPECT_EQ(at(kNoteActivity, 0), 1.0) << "the note stays held";
    EXPECT_TRUE(near(named("intensity"), 0.5)) << "an expression of 0 leaves the intensity";
    const std::vector<float> quiet = render(8192);
    EXPECT_LT(Measure::rms(quiet.data() + 4096, 4096), 0.05 * Measure::rms(playing.data() + 4096, 4096));
}

TEST_F(Voice, ClosingTheGammaGateSilencesGammaAtOnce)
{
    press(60, 100);
    render(256);
    ASSERT_GT(named("gamma"), 0.0);
    send("gamma-auto-gate", {0.0});
    render(1);
    EXPECT_EQ(named("gamma"), 0.0);
}

// ---------------------------------------------------------------- the pressure envelope

double attackPeak(const std::vector<double>& shape)
{
    double peak = 0;
    for (std::size_t k = 1; k < shape.size(); k += 2) peak = std::max(peak, shape[k]);
    return peak;
}

// After the last held note the release plays its two ramps: to 0.397163 in
// 10 ms, then to 0 in 30 ms.
TEST_F(Voice, TheReleaseFallsToZeroInTwoRamps)
{
    press(60, 100);
    render(4096);
    ASSERT_EQ(named("pressure-control"), 1.0);
    release(60);
    const std::vector<double> fall = trace(kPressureControl, 3000);
    EXPECT_EQ(rampLength(fall, 1.0, 0.397163), samples(0.01));
    EXPECT_EQ(fall.back(), 0.0);
    int zero = 0;
    while (fall[std::size_t(zero)] != 0.0) ++zero;
    EXPECT_NEAR(zero, samples(0.01) + samples(0.03), 3);
}

// A choice copies its shape over the envelope's head and sets the point count;
// anything but a whole number 1 to 6 is ignored.
TEST_F(Voice, TheChoiceCopiesAShapeAndIgnoresAnythingElse)
{
    auto envelope = [&](int k) { return named("pressure-scaler-automation-attack-envelope", k); };
    send("pressure-automation-attack-envelope-choice", {2.0});
    render(64);
    for (int k = 0; k < 10; ++k) EXPECT_TRUE(near(envelope(k), kShape2[std::size_t(k)])) << k;
    for (int k = 10; k < 20; ++k) EXPECT_TRUE(near(envelope(k), kShape1[std::size_t(k)])) << "kept " << k;
    EXPECT_EQ(named("pressure-scaler-automation-attack-info"), 5.0);
    press(60, 100);
    const std::vector<double> attack = trace(kPressureControl, 1500);
    EXPECT_TRUE(near(*std::max_element(attack.begin(), attack.end()), attackPeak(kShape2)));

    send("pressure-automation-attack-envelope-choice", {3.0});
    render(64);
    for (double ignored : {0.0, 7.0, 2.5, -1.0, 6.000001, 1e9, -kInf, kInf, kNaN}) {
        SCOPED_TRACE(ignored);
        send("pressure-automation-attack-envelope-choice", {ignored});
        render(64);
        for (int k = 0; k < 20; ++k) ASSERT_TRUE(near(envelope(k), kShape3[std::size_t(k)])) << k;
        EXPECT_EQ(named("pressure-scaler-automation-attack-info"), 10.0);
    }
}

// Each shape, chosen before the note, plays its levels in order over its
// durations: the first ramp ends at its level on time, the peak is the
// shape's, and the pressure settles at 1 when the shape's time is up.
TEST_F(Voice, EveryAttackShapePlaysItsRampsInOrder)
{
    const std::vector<double>* shapes[6] = {&kShape1, &kShape2, &kShape3, &kShape4, &kShape5, &kShape6};
    for (int choice = 1; choice <= 6; ++choice) {
        SCOPED_TRACE(choice);
        const std::vector<double>& shape = *shapes[choice - 1];
        TearDown();
        SetUp();
        send("pressure-automation-attack-envelope-choice", {double(choice)});
        render(64);
        press(60, 100);
        const std::vector<double> attack = trace(kPressureControl, 2000);
        const int start = int(std::find_if(attack.begin(), attack.end(), [](double v) { return v != 0.0; }) -
                              attack.begin());
        if (shape[1] != 0.0) {
            EXPECT_TRUE(near(attack[std::size_t(start + samples(shape[0]) - 1)], shape[1])) << "the first ramp";
        }
        EXPECT_TRUE(near(*std::max_element(attack.begin(), attack.end()), attackPeak(shape)));
        // It rests at 1 from the end of the first ramp after which every level is 1.
        std::size_t last = shape.size() - 1;
        while (last >= 3 && shape[last - 2] == 1.0) last -= 2;
        int total = 0;
        for (std::size_t k = 0; k < last; k += 2) total += samples(shape[k]);
        int end = int(attack.size()) - 1;
        while (end > 0 && near(attack[std::size_t(end - 1)], 1.0)) --end;
        EXPECT_GE(end, total - 2);
        EXPECT_LE(end, total + int(shape.size()));
        EXPECT_EQ(attack.back(), 1.0);
    }
}

TEST_F(Voice, AttackTimeScaleAndStartDelay)
{
    // At a phrase start a time scale of 0 or below plays the shape over a
    // fiftieth of its length at intensity 0.875 and above, a twenty-fifth up
    // to 0.625: shape 1 rises to its overshoot and settles at 1 in small
    // steps, where it used to step. Notes 49 to 54 at zeta 0.5 from intensity
    // 0.625 to 0.9375 (50 to 1) take 0.3, halfway at 0.5625, 0.96875 and zeta
    // 0.55. Notes 46 to 48 and 61 from zeta 0.6 and intensity 0.7 on (halfway
    // at zeta 0.55 and intensity 0.67) take at most 0.3 (46: 0.5) and 0.05, however slow
    // an attack is set; a quicker one stays.
    // Velocity v plays intensity 0.25 + v / 256 with the build's mapping
    // factors (1, 1), v / 128 with (0, 4 / 3), 127 counting as 128.
    const struct {
        double scale;
        int velocity;
        bool open;
        int note;
        double zeta, floor;
    } cases[] = {{0.0, 127, true, 60, 0.7, 0.02},     {-1.0, 127, true, 60, 0.7, 0.02},
                 {-1.0, 32, false, 60, 0.7, 0.04},    {-1.0, 127, false, 60, 0.7, 0.03},
                 {-1.0, 104, true, 52, 0.5, 0.3},     {-1.0, 104, true, 49, 0.5, 0.3},
                 {-1.0, 120, true, 54, 0.5, 0.3},     {-1.0, 127, true, 50, 0.5, 0.3},
                 {-1.0, 72, true, 50, 0.5, 0.17},     {-1.0, 124, true, 53, 0.5, 0.16},
                 {-1.0, 104, true, 52, 0.55, 0.1625}, {-1.0, 104, true, 52, 0.7, 0.025},
                 {-1.0, 104, true, 48, 0.5, 0.025},   {-1.0, 104, true, 55, 0.5, 0.025},
                 {-1.0, 127, true, 52, 0.5, 0.02},    {1.0, 96, true, 47, 0.7, 0.3},
                 {1.0, 127, true, 61, 0.9, 0.05},     {1.0, 86, true, 46, 0.7, 0.745},
                 {1.0, 96, true, 48, 0.55, 0.65},     {0.125, 127, true, 48, 0.7, 0.125},
                 {1.0, 127, true, 49, 0.7, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " at velocity " + std::to_string(c.velocity) + ", note " +
                     std::to_string(c.note) + ", zeta " + std::to_string(c.zeta));
        TearDown();
        SetUp();
        send("pressure-scaler-automation-attack-info-time-scale", {c.scale});
        send("zeta", {c.zeta});
        if (c.open)
            send("gamma-mapping-extension-factor", {0.0, 4.0 / 3.0});
        render(64);
        press(c.note, c.velocity);
        const std::vector<double> attack = trace(kPressureControl, unsigned(0.04 * c.floor * kRate) + 128);
        EXPECT_TRUE(near(named("pressure-scaler-automation-attack-info", 1), c.floor, 1e-5));
        const int rise = rampLength(attack, 0.0, 1.0);
        EXPECT_GE(rise, int(0.6 * 0.027 * c.floor * kRate));
        EXPECT_LE(rise, int(1.2 * 0.027 * c.floor * kRate) + 6);
        double largest = 0.0;
        for (std::size_t i = 1; i < attack.size(); ++i)
            largest = std::max(largest, std::fabs(attack[i] - attack[i - 1]));
        EXPECT_LT(largest, 0.2) << "no step";
        const double peak = *std::max_element(attack.begin(), attack.end());
        EXPECT_GT(peak, 1.1);
        EXPECT_LE(peak, attackPeak(kShape1) + 1e-6);
        EXPECT_EQ(attack.back(), 1.0);
        // The floor is for a phrase start only: a legato press, and the
        // release that returns to the held note, keep the time scale as set.
        render(4096);
        press(c.note + 4, c.velocity);
        render(64);
        EXPECT_EQ(named("pressure-scaler-automation-attack-info", 1), c.scale) << "legato press";
        release(c.note + 4);
        render(64);
        EXPECT_EQ(named("pressure-scaler-automation-attack-info", 1), c.scale) << "back to the held note";
    }

    // A start delay holds the pressure at 0, then the attack plays once.
    TearDown();
    SetUp();
    send("pressure-scaler-automation-attack-info", {10.0, 1.0, 1.0, 0.1, 0.0});
    render(64);
    press(60, 100);
    const std::vector<double> attack = trace(kPressureControl, unsigned(samples(0.1)) + 2000);
    const auto peak = std::max_element(attack.begin(), attack.end());
    EXPECT_TRUE(near(*peak, attackPeak(kShape1)));
    EXPECT_GT(peak - attack.begin(), samples(0.1));
    for (int i = 0; i < samples(0.1); ++i) ASSERT_EQ(attack[std::size_t(i)], 0.0) << i;
    EXPECT_EQ(attack.back(), 1.0);
}

// The pitch automation, gate open: the controlled factor jumps to its first
// point and ramps to 1.5 over a second, and the note frequency follows it in
// steps of 5 ms.
TEST_F(Voice, ThePitchAutomationMovesTheNoteInFiveMillisecondSteps)
{
    send("pitch-automation-gate", {1.0});
    render(64);
    press(60, 100);
    const std::vector<double> control = trace(522, unsigned(samples(0.5)));
    EXPECT_TRUE(near(control.front(), 1.0, 1e-3));
    EXPECT_TRUE(near(control.back(), 1.25, 1e-3)) << control.back();
    std::vector<double> frequency = trace(518, 1000);
    std::vector<int> changes;
    for (std::size_t i = 1; i < frequency.size(); ++i)
        if (frequency[i] != frequency[i - 1]) changes.push_back(int(i));
    ASSERT_GE(changes.size(), 3u);
    for (std::size_t k = 1; k < changes.size(); ++k) EXPECT_EQ(changes[k] - changes[k - 1], samples(0.005));
    render(unsigned(samples(0.6)));
    EXPECT_EQ(named("pitch-control"), 1.5);
    EXPECT_TRUE(near(named("note-freq"), 261.6256 * 1.5));
    EXPECT_EQ(named("note-index"), 24.0) << "the nearest note of 392 Hz is 67";
}

// The user's pressure automation as the instrument class sends it for a curve
// of three points (speed 0.5, amplitude 0.5): each segment ramps over its
// distance times 10 x speed to its value + 1 times the amplitude.
TEST_F(Voice, ThePressureUserAutomationPlaysTheClassesCurve)
{
    send("pressure-user-automation-gate", {1.0});
    send("pressure-user-automation-info", {3.0, 5.0, 0.5, 0.0, 0.0});
    send("pressure-user-automation-envelope", {0.1, 1.2, 0.3, 0.5, 0.6, 1.0, 0.01, 1.0});
    render(64);
    EXPECT_EQ(named("pressure-user-automation-info", 5), 0.0) << "five values leave the randomness";
    press(60, 100);
    // (end of the segment in seconds, its value); each ramp ends a few samples
    // after its time (one wake-up per point), and runs straight in between
    // (within the drift of a float ramp).
    const struct {
        double seconds, value;
    } points[] = {{0.0, 1.0}, {0.5, 0.6}, {2.0, 0.25}, {5.0, 0.5}};
    const std::vector<double> user = trace(613, unsigned(samples(5.0)) + 100);
    for (std::size_t k = 1; k < std::size(points); ++k) {
        SCOPED_TRACE(points[k].seconds);
        const double end = user[std::size_t(samples(points[k].seconds) + 6)];
        EXPECT_NEAR(end, points[k].value, 1e-4);
        const double middle = user[std::size_t(samples((points[k - 1].seconds + points[k].seconds) / 2))];
        EXPECT_NEAR(middle, (points[k - 1].value + points[k].value) / 2, 2e-3);
    }
    EXPECT_EQ(user.back(), 0.5f);
    release(60);
    render(64);
    EXPECT_EQ(named("pressure-user-control"), 1.0) << "the end of the note puts the factor back to 1";
}

// An automation whose record counts more points than its envelope holds plays
// the points the envelope holds, and a count that is no number plays none.
TEST_F(Voice, AnAutomationNeverReadsPastItsEnvelope)
{
    std::vector<double> envelope;
    for (int k = 1; k <= 300; ++k) {
        envelope.push_back(0.0);
        envelope.push_back(1.0 + k / 1000.0);
    }
    const struct Case {
        double count, last;
    } cases[] = {{3, 1.003}, {299, 1.299}, {300, 1.3}, {400, 1.3}, {1e9, 1.3}, {kInf, 1.3}, {kNaN, 1.0}, {-5, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TearDown();
        SetUp();
        send("zeta-automation-gate", {1.0});
        send("zeta-automation-info", {c.count, 1.0, 1.0, 0.0, 0.0});
        send("zeta-automation-envelope", envelope);
        render(64);
        press(60, 100);
        render(4096);
        EXPECT_TRUE(near(named("zeta-control"), c.last)) << named("zeta-control");
        EXPECT_EQ(at(558), 0.0) << "the player is idle at the end";
        for (float v : render(256)) ASSERT_TRUE(std::isfinite(v));
    }
}

// ---------------------------------------------------------------- bad input

// Values that are no number, to each controller the voice registers in turn
// while a note sounds: whatever the model makes of them, the output holds
// no NaN. And messages of any length and value to every controller at once
// leave it finite too.
TEST_F(Voice, BadValuesToAnyControllerNeverReachTheOutput)
{
    std::vector<std::string> names;
    char buffer[256];
    for (int i = 0; i < pherin_num_ctrllist(ctx); ++i)
        if (pherin_get_ctrllist(ctx, i, buffer, int(sizeof buffer)) >= 0) names.emplace_back(buffer);
    ASSERT_GT(names.size(), 100u);
    pherin_redirect_stderr_to_function([](const char*) {}); // the engine reports what it refuses
    const std::vector<double> nan(700, kNaN);
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        press(60, 100);
        render(256);
        pherin_message(ctx, n.c_str(), 700, nan.data());
        for (float v : render(1024, false)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    }
    for (double bad : {kInf, -kInf, 1e30, -1e30, -1.0, 0.0}) {
        SCOPED_TRACE(bad);
        TearDown();
        SetUp();
        press(60, 100);
        render(512);
        const std::vector<double> values(700, bad);
        for (const std::string& n : names)
            for (int count : {700, 1, 0}) pherin_message(ctx, n.c_str(), count, values.data());
        pherin_message(ctx, "no-such-controller_t01", 3, values.data());
        press(62, 100);
        release(60);
        for (float v : render(4096, false)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    }
    pherin_redirect_stderr_to_function(nullptr);
}

// ---------------------------------------------------------------- sound

TEST_F(Voice, SilenceThenANoteThatSpeaksAndSustains)
{
    for (float v : render(4096)) ASSERT_EQ(v, 0.0f);
    press(60, 64);
    const std::vector<float> x = render(unsigned(kRate) / 2);
    for (float v : x) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_GT(Measure::rms(x.data() + samples(0.01), std::size_t(samples(0.04))), 1e-4) << "speaks within 50 ms";
    EXPECT_LT(Measure::levelSwingDb(x, std::size_t(samples(0.1)), std::size_t(samples(0.4)), 2048), 3.0);
    const double early = Measure::autocorrelationPitch(x, std::size_t(samples(0.1)), 8192, kRate, 80, 1500);
    const double late = Measure::autocorrelationPitch(x, std::size_t(samples(0.3)), 8192, kRate, 80, 1500);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(std::fabs(Measure::cents(late, early)), 5.0) << early << " then " << late << " Hz";
    RecordProperty("pitch_hz", std::to_string(late));
}

} // namespace
