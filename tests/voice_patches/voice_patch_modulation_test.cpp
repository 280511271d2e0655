// The vibrato, noise and growl of the one-piece saxophone patch: what a build
// passes to the engine (a recording fake), and how the generators move on the
// real engine, measured sample by sample around stand-ins for the notes.
#include "voice_patches/SaxophoneStepTable.h"
#include "voice_patches/SaxophoneSteps.h"

#include "pherin.h"
#include "tests/support/RecordedPatchCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;

// ------------------------------------------------------------ recording fake

using Call = test::RecordedPatchCall;

struct Recorder {
    std::vector<Call> calls;
    std::vector<char> tokens = std::vector<char>(4096);
    std::size_t next = 0;
};
Recorder* g_rec = nullptr;

// Every call succeeds with a fresh token, so each handle a step passes shows
// which step made it (null: no step wrote that slot).
Pherin_Root* record(const char* function, const _Pherin_Arguments* args)
{
    Call c = test::decodePatchCall(function, args);
    c.made = &g_rec->tokens[g_rec->next++ % g_rec->tokens.size()];
    g_rec->calls.push_back(c);
    return static_cast<Pherin_Root*>(const_cast<void*>(c.made));
}

const PherinCalls kRecording = {
    [](Pherin_Context*, _Pherin_Arguments* a) {
        record("set_info", a);
        return 0;
    },
    [](_Pherin_Arguments* a) { return record("controller", a); },
    [](_Pherin_Arguments* a) { return record("object", a); },
    [](Pherin_Root* object, Pherin_Root* location, const char* type) -> Pherin_Root* {
        Call c;
        c.function = "access";
        c.strings = {type};
        c.handles = {object, location};
        c.made = &g_rec->tokens[g_rec->next++ % g_rec->tokens.size()];
        g_rec->calls.push_back(c);
        return static_cast<Pherin_Root*>(const_cast<void*>(c.made));
    },
    [](_Pherin_Arguments* a) { return record("connection", a); },
    [](_Pherin_Arguments* a) { return record("point_output", a); },
    [](Pherin_Context*) { return 0; },
    []() -> Pherin_Context* { return nullptr; },
    [](Pherin_Context*) { return 0; },
    []() { return true; },
};

// The voice patch's scripts as the expression tests know them.
struct CorpusScript {
    unsigned dimension = 0;
    double period = -1.0;
    std::string inputs;
    std::string text;
};

std::map<std::string, CorpusScript> scriptCorpus()
{
    const char* root = std::getenv("STRELO_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : STRELO_BUILT_FROM) + "/tests/kernel/expression/data/voice_scripts.txt");
    std::map<std::string, CorpusScript> corpus;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@ ", 0) != 0) continue;
        char name[64] = {}, inputs[64] = {};
        CorpusScript s;
        if (std::sscanf(line.c_str() + 2, "%63s %u %lf %63s", name, &s.dimension, &s.period, inputs) != 4) continue;
        s.inputs = std::string(inputs) == "-" ? "" : inputs;
        std::getline(in, s.text);
        corpus[name] = s;
    }
    return corpus;
}

// One step of vibrato, noise and growl as the build must make it. Inputs are
// given by the step that makes them; 2, 428, 434, 438 and 444 are the sample
// period, "intensity", the note activity, "note-index" and the container of
// "note-freq" from the rest of the patch.
struct Expected {
    int step;
    const char* kind;
    const char* what;            // name stem, script name, operator; "" otherwise
    int dimension;
    std::vector<int> inputs;     // steps; for a container or follower the wrapped one
    std::vector<double> initial; // leading initial values of a "DYNAMIC" or "CONSTANT"
};

const std::vector<Expected>& expectedSteps()
{
    static const std::vector<Expected> rows = {
        {558, "DYNAMIC", "vibrato-ampl", 1, {}, {0.0}},
        {559, "DYNAMIC", "vibrato-freq", 1, {}, {4.5}},
        {560, "DYNAMIC", "vibrato-freq-automation-gate", 1, {}, {1.0}},
        {561, "DYNAMIC", "vibrato-freq-control", 1, {}, {0.0}},
        {562, "BREAKPOINT", "", 1, {561}, {}},
        {563, "CONTAINER", "", 1, {561}, {}},
        {564, "DYNAMIC", "vibrato-freq-automation-envelope", 600, {}, {0.3, 0.0, 0.0, 1.0, 0.3, 0.3}},
        {565, "DYNAMIC", "vibrato-freq-automation-info", 7, {}, {2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0}},
        {566, "CONTAINER", "", 1, {565}, {}},
        {567, "EXPRESSION", "automation-player", 2, {563, 562, 564, 565, 2}, {}},
        {568, "CONTAINER", "", 1, {567}, {}},
        {569, "DYNAMIC", "vibrato-automation-gate", 1, {}, {1.0}},
        {570, "DYNAMIC", "vibrato-control", 1, {}, {0.0}},
        {571, "BREAKPOINT", "", 1, {570}, {}},
        {572, "CONTAINER", "", 1, {570}, {}},
        {573, "ARITHMETIC", "*", 1, {559, 561}, {}},
        {574, "CONTAINER", "", 1, {573}, {}},
        {575, "DYNAMIC", "vibrato-control", 1, {}, {0.0}},
        {576, "CONTAINER", "", 1, {575}, {}},
        {577, "BREAKPOINT", "", 1, {575}, {}},
        {578, "DYNAMIC", "vibrato-noisiness", 1, {}, {0.5}},
        {579, "EXPRESSION", "vibrato-generator", 6, {574, 578, 576, 577}, {}},
        {580, "CONTAINER", "", 1, {579}, {}},
        {581, "DYNAMIC", "vibrato-ampl-automation-gate", 1, {}, {1.0}},
        {582, "DYNAMIC", "vibrato-ampl-control", 1, {}, {0.0}},
        {583, "BREAKPOINT", "", 1, {582}, {}},
        {584, "CONTAINER", "", 1, {582}, {}},
        {585, "DYNAMIC", "vibrato-ampl-automation-envelope", 600, {}, {0.3, 0.1, 0.3, 1.0, 0.0, 0.0}},
        {586, "DYNAMIC", "vibrato-ampl-automation-info", 7, {}, {2.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0}},
        {587, "CONTAINER", "", 1, {586}, {}},
        {588, "EXPRESSION", "automation-player", 2, {584, 583, 585, 586, 2}, {}},
        {589, "CONTAINER", "", 1, {588}, {}},
        {590, "ARITHMETIC", "*", 1, {558, 582}, {}},
        {591, "CONSTANT", "", 1, {}, {1.2}},
        {592, "ARITHMETIC", "*", 1, {575, 590, 591}, {}},
        {593, "EXPRESSION", "vibrato-gate", 1, {434, 576, 569, 580, 568, 563, 560, 589, 584, 581}, {}},
        {594, "DYNAMIC", "noise-freq", 1, {}, {650.0}},
        {595, "DYNAMIC", "noise-control", 1, {}, {0.0}},
        {596, "CONTAINER", "", 1, {595}, {}},
        {597, "BREAKPOINT", "", 1, {595}, {}},
        {598, "DYNAMIC", "noise-noisiness", 1, {}, {1.0}},
        {599, "EXPRESSION", "noise-generator", 6, {594, 598, 596, 597}, {}},
        {600, "EXPRESSION", "noise-smoother", 1, {595}, {}},
        {601, "DYNAMIC", "noise-level", 1, {}, {0.2}},
        {602, "DYNAMIC", "noise-automation-gate", 1, {}, {1.0}},
        {603, "DYNAMIC", "noise-control", 1, {}, {1.0}},
        {604, "CONTAINER", "", 1, {603}, {}},
        {605, "BREAKPOINT", "", 1, {603}, {}},
        {606, "DYNAMIC", "noise-automation-envelope", 600, {}, {0.0, 1.0, 0.0, 0.0}},
        {607, "DYNAMIC", "noise-automation-info", 7, {}, {1.0, 1.0, 1.0, 0.0, 0.0, 0.1, 0.1}},
        {608, "CONTAINER", "", 1, {607}, {}},
        {609, "EXPRESSION", "automation-player", 2, {604, 605, 606, 607, 2}, {}},
        {610, "CONTAINER", "", 1, {609}, {}},
        {611, "EXPRESSION", "pitch-gate", 1, {434, 604, 602, 610}, {}},
        {612, "EXPRESSION", "noise-note-factor", 1, {438}, {}},
        {613, "EXPRESSION", "noise-term", 1, {601, 600, 603, 428, 612}, {}},
        {614, "DYNAMIC", "growl-gate", 1, {}, {0.0}},
        {615, "DYNAMIC", "growl-control", 1, {}, {0.0}},
        {616, "CONTAINER", "", 1, {615}, {}},
        {617, "BREAKPOINT", "", 1, {615}, {}},
        {618, "DYNAMIC", "growl-noisiness", 1, {}, {0.0}},
        {619, "DYNAMIC", "growl-freq-factor", 1, {}, {1.1}},
        {620, "DYNAMIC", "growl-ampl", 1, {}, {1.0}},
        {621, "CONSTANT", "", 1, {}, {0.0}},
        {622, "EXPRESSION", "growl-generator", 6, {621, 618, 616, 617, 619, 444}, {}},
        {623, "CONTAINER", "", 1, {622}, {}},
        {624, "EXPRESSION", "growl-gate", 1, {434, 614, 623, 616}, {}},
        {625, "ARITHMETIC", "*", 1, {615, 620}, {}},
    };
    return rows;
}

std::string run(const std::string& letter, std::size_t n)
{
    if (n == 1) return letter;
    std::string s = "(";
    for (std::size_t i = 0; i < n; ++i) s += letter;
    return s + ")";
}

// The record format the engine must receive for an expected step.
std::string formatOf(const Expected& e)
{
    const std::string kind = e.kind;
    if (kind == "DYNAMIC") return "sid" + run("d", std::size_t(e.dimension)) + "s";
    if (kind == "CONSTANT") return "si" + run("d", std::size_t(e.dimension));
    if (kind == "CONTAINER" || kind == "BREAKPOINT") return "sip";
    if (kind == "ARITHMETIC") return "sis" + run("p", e.inputs.size());
    return "sids" + run("p", e.inputs.size());
}

class ModulationRecord : public ::testing::Test {
protected:
    void SetUp() override { g_rec = &rec; }
    void TearDown() override { g_rec = nullptr; }
    // The calls of a build of `voice`, by step number.
    std::map<int, Call> build(int voice)
    {
        rec.calls.clear();
        const std::vector<Step>& steps = saxophonePatchSteps();
        runPatchSteps(kRecording, nullptr, steps, voice);
        std::map<int, Call> byStep;
        EXPECT_EQ(rec.calls.size(), steps.size());
        for (std::size_t i = 0; i < std::min(rec.calls.size(), steps.size()); ++i)
            byStep[steps[i].number] = rec.calls[i];
        return byStep;
    }
    Recorder rec;
};

TEST_F(ModulationRecord, KindsFormatsNamesAndWiringAsTheEngineReceivesThem)
{
    const std::map<std::string, CorpusScript> corpus = scriptCorpus();
    ASSERT_FALSE(corpus.empty());
    for (int voice = 0; voice < 4; ++voice) {
        SCOPED_TRACE("voice " + std::to_string(voice));
        std::map<int, Call> calls = build(voice);
        auto madeBy = [&](int step) -> const void* { return calls.count(step) ? calls[step].made : nullptr; };
        // The handles a step passes, those that steps not in the table yet
        // would make left out on both sides.
        auto passed = [&](const Call& c, const std::vector<int>& inputs, std::size_t first) {
            std::vector<const void*> got, wanted;
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                if (!calls.count(inputs[k])) continue;
                wanted.push_back(calls[inputs[k]].made);
                got.push_back(first + k < c.handles.size() ? c.handles[first + k] : nullptr);
            }
            return std::pair{got, wanted};
        };
        for (const Expected& e : expectedSteps()) {
            SCOPED_TRACE("step " + std::to_string(e.step));
            ASSERT_TRUE(calls.count(e.step));
            const Call& c = calls[e.step];
            ASSERT_EQ(c.function, "controller");
            ASSERT_FALSE(c.strings.empty());
            EXPECT_EQ(c.strings[0], e.kind);
            EXPECT_EQ(c.format, formatOf(e));
            ASSERT_FALSE(c.ints.empty());
            EXPECT_EQ(c.ints[0], e.dimension);

            const std::string kind = e.kind;
            const auto [got, wanted] = passed(c, e.inputs, 0);
            if (kind != "DYNAMIC" && kind != "CONSTANT") {
                EXPECT_EQ(c.handles.size(), e.inputs.size());
            }
            if (kind == "DYNAMIC") {
                // Update period -1, the values, then the name with the voice's digit.
                ASSERT_EQ(c.doubles.size(), std::size_t(e.dimension) + 1);
                EXPECT_EQ(c.doubles[0], -1.0);
                for (std::size_t k = 0; k < e.initial.size(); ++k) EXPECT_EQ(c.doubles[k + 1], e.initial[k]) << k;
                EXPECT_EQ(c.strings.back(), std::string(e.what) + "_t0" + std::to_string(voice + 1));
            } else if (kind == "CONSTANT") {
                EXPECT_EQ(c.doubles, e.initial);
            } else if (kind == "ARITHMETIC") {
                EXPECT_EQ(c.strings[1], e.what);
                EXPECT_EQ(got, wanted);
            } else if (kind == "CONTAINER" || kind == "BREAKPOINT") {
                EXPECT_EQ(got, wanted);
            } else {
                // A script: its text, dimension, period and the kind of each
                // input (a container or a controller) as the corpus has them.
                ASSERT_TRUE(corpus.count(e.what)) << e.what;
                const CorpusScript& s = corpus.at(e.what);
                EXPECT_EQ(c.strings[1], s.text) << e.what;
                EXPECT_EQ(unsigned(c.ints[0]), s.dimension);
                ASSERT_EQ(c.doubles.size(), 1u);
                EXPECT_EQ(c.doubles[0], s.period);
                EXPECT_EQ(got, wanted);
                ASSERT_EQ(s.inputs.size(), e.inputs.size());
                std::string kinds;
                for (std::size_t k = 0; k < e.inputs.size(); ++k) {
                    const int in = e.inputs[k];
                    // A step outside this table's reach yet cannot be told apart.
                    if (!calls.count(in)) kinds += s.inputs[k];
                    else kinds += calls[in].strings[0] == "CONTAINER" ? 'c' : 'v';
                }
                EXPECT_EQ(kinds, s.inputs) << e.what;
            }
        }
        // The force on the reed takes the vibrato term.
        ASSERT_TRUE(calls.count(628));
        EXPECT_EQ(calls[628].handles.front(), madeBy(592));
    }
}

// ------------------------------------------------------------ the real engine

// The modulation steps of one voice in a context of their own, around
// stand-ins for what they read of the rest of the patch: the sample period,
// "intensity", the note activity (held flag, held notes, last transition, last
// velocity, armed), "note-index" and "note-freq".
class Modulation : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = pherin_get_current_context();
        ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, kRate);
        pherin_set_current_context(ctx);
    }
    void TearDown() override
    {
        pherin_destroy_context(ctx);
        pherin_set_current_context(previous);
    }

    // Builds `voice` into the context; true when every step succeeded.
    bool build(int voice = 0)
    {
        static const double armed[5] = {0.0, 0.0, 0.0, 0.0, 1.0};
        sax_steps::Table t;
        for (const Step& s : saxophonePatchSteps())
            if (s.number == 2) t.steps.push_back(s); // the sample-period script
        t.dynamic(500, "intensity_t01", 0.0);
        t.dynamics(511, "note-activity-stand-in_t01", armed, 5);
        t.dynamic(513, "note-index_t01", 1.0);
        t.dynamic(518, "note-freq_t01", 261.6256);
        t.container(519, 518);
        sax_steps::addModulationSteps(t);
        std::vector<Pherin_Root*> made;
        const StepRun r = runPatchSteps(enginePherinCalls(), ctx, t.steps, voice, &made);
        EXPECT_EQ(r.firstFailedStep, 0) << "error " << r.firstFailedCode;
        handles[voice] = made;
        return r.firstFailedStep == 0;
    }

    void send(const std::string& stem, std::vector<double> values, int voice = 0)
    {
        const std::string name = stem + "_t0" + std::to_string(voice + 1);
        pherin_message(ctx, name.c_str(), int(values.size()), values.data());
    }
    // The note activity after a press (one note held) and after the release
    // of the last note.
    void press(int voice = 0) { send("note-activity-stand-in", {1.0, 1.0, 1.0, 100.0, 1.0}, voice); }
    void release(int voice = 0) { send("note-activity-stand-in", {0.0, 0.0, -1.0, 100.0, 1.0}, voice); }
    // The instrument class's preparation: both vibrato automations off.
    void prepare(int voice = 0)
    {
        send("vibrato-ampl-automation-gate", {0.0}, voice);
        send("vibrato-freq-automation-gate", {0.0}, voice);
    }

    double value(int slot, int voice = 0, int component = 0)
    {
        return pherin_get_value(handles[voice][std::size_t(slot)], component);
    }
    // Renders `seconds` sample by sample and gives the value of each (slot,
    // component) after each sample.
    struct Probe {
        int slot;
        int component = 0;
    };
    std::vector<std::vector<double>> trace(std::vector<Probe> probes, double seconds, int voice = 0)
    {
        const int samples = int(seconds * kRate + 0.5);
        std::vector<std::vector<double>> out(probes.size());
        float buffers[4] = {};
        float* channels[4] = {&buffers[0], &buffers[1], &buffers[2], &buffers[3]};
        for (int i = 0; i < samples; ++i) {
            pherin_max_synthesis(ctx, 1, 0, 4, nullptr, channels);
            for (std::size_t k = 0; k < probes.size(); ++k)
                out[k].push_back(value(probes[k].slot, voice, probes[k].component));
        }
        return out;
    }
    std::vector<double> trace(int slot, double seconds, int voice = 0)
    {
        return trace(std::vector<Probe>{{slot}}, seconds, voice)[0];
    }
    void wait(double seconds) { trace(kVibratoTerm, seconds); }

    static constexpr int kVibratoFreqControl = 641;
    static constexpr int kVibratoControl = 654;
    static constexpr int kVibratoAmplControl = 662;
    static constexpr int kVibratoGenerator = 659;
    static constexpr int kVibratoAmplPlayer = 665;
    static constexpr int kVibratoTerm = 671;
    static constexpr int kNoiseSignal = 673;
    static constexpr int kNoiseFactor = 682;
    static constexpr int kNoiseSmoothed = 678;
    static constexpr int kNoiseGenerator = 683;
    static constexpr int kNoiseNoteFactor = 689;
    static constexpr int kNoiseTerm = 693;
    static constexpr int kGrowlControl = 694;
    static constexpr int kGrowlTerm = 703;

    Pherin_Context* previous = nullptr;
    Pherin_Context* ctx = nullptr;
    std::array<std::vector<Pherin_Root*>, 4> handles;
};

// Mean period in seconds between upward zero crossings from sample `from`.
double meanPeriod(const std::vector<double>& v, std::size_t from, int* crossings = nullptr)
{
    std::vector<double> at;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < v.size(); ++i)
        if (v[i - 1] < 0.0 && v[i] >= 0.0) at.push_back(double(i - 1) + v[i - 1] / (v[i - 1] - v[i]));
    if (crossings) *crossings = int(at.size());
    return at.size() < 2 ? 0.0 : (at.back() - at.front()) / double(at.size() - 1) / kRate;
}

double peak(const std::vector<double>& v, std::size_t from = 0)
{
    double p = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) p = std::max(p, std::abs(v[i]));
    return p;
}

TEST_F(Modulation, TheVibratoIsAUnitSineAtItsRateDrawnInRamps)
{
    // noisiness, shortest and longest ramp in seconds
    const struct {
        double noisiness, shortest, longest;
    } cases[] = {{0.0, 0.02, 0.02}, {0.7, 0.013, 0.027}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noisiness);
        TearDown();
        SetUp();
        ASSERT_TRUE(build());
        prepare();
        send("vibrato-freq", {5.0});
        send("vibrato-noisiness", {c.noisiness});
        wait(0.01);
        press();
        // The generator computes a point when its skip flag turns on.
        const auto t = trace({{kVibratoControl}, {kVibratoGenerator, 1}}, 2.0);
        const std::vector<double>& v = t[0];
        EXPECT_NEAR(meanPeriod(v, 0), 0.2, c.noisiness > 0 ? 0.02 : 0.004);
        EXPECT_LE(peak(v), 1.0 + 1e-5);
        EXPECT_GE(peak(v, v.size() / 2), 0.9);
        std::vector<std::size_t> at;
        for (std::size_t i = 1; i < v.size(); ++i)
            if (t[1][i] != 0.0 && t[1][i - 1] == 0.0) at.push_back(i);
        ASSERT_GT(at.size(), 50u);
        double shortest = 1.0, longest = 0.0;
        for (std::size_t k = 1; k < at.size(); ++k) {
            const double length = double(at[k] - at[k - 1]) / kRate;
            shortest = std::min(shortest, length);
            longest = std::max(longest, length);
        }
        EXPECT_GE(shortest, c.shortest - 2.0 / kRate);
        EXPECT_LE(longest, c.longest + 2.0 / kRate);
        if (c.noisiness > 0) {
            EXPECT_GT(longest - shortest, 0.005) << "the ramps wander";
        }
    }
}

bool allFinite(const std::vector<double>& v)
{
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Largest minus smallest value from sample `from` on.
double spread(const std::vector<double>& v, std::size_t from)
{
    const auto [lo, hi] = std::minmax_element(v.begin() + std::ptrdiff_t(from), v.end());
    return *hi - *lo;
}

// A rate that falls to 0 (or to no number at all) while the vibrato runs holds
// "vibrato-control", and with it the force on the reed, where it is; the sine
// resumes when a rate comes back.
TEST_F(Modulation, ARateOfZeroHoldsTheVibratoWhereItIs)
{
    for (double rate : {0.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(rate);
        TearDown();
        SetUp();
        ASSERT_TRUE(build());
        prepare();
        send("vibrato-freq", {5.0});
        send("vibrato-noisiness", {0.7});
        send("vibrato-ampl", {0.5});
        press();
        wait(0.33);
        send("vibrato-freq", {rate});
        const auto held = trace({{kVibratoControl}, {kVibratoTerm}}, 2.0);
        ASSERT_TRUE(allFinite(held[0]) && allFinite(held[1]));
        // The ramp under way ends within 27 ms; nothing moves after it.
        const std::size_t settled = std::size_t(0.03 * kRate);
        EXPECT_EQ(spread(held[0], settled), 0.0);
        EXPECT_EQ(spread(held[1], settled), 0.0);
        EXPECT_LE(peak(held[0]), 1.0 + 1e-5);
        EXPECT_LE(peak(held[1]), 0.6 + 1e-5);

        send("vibrato-freq", {5.0});
        const std::vector<double> resumed = trace(kVibratoControl, 1.0);
        EXPECT_NEAR(meanPeriod(resumed, 0), 0.2, 0.02);
        EXPECT_LE(peak(resumed), 1.0 + 1e-5);
        EXPECT_GE(peak(resumed), 0.9);
    }

    // From rest a rate of 0 keeps the vibrato at 0, stepping every 5 ms,
    // until a rate comes.
    TearDown();
    SetUp();
    ASSERT_TRUE(build());
    prepare();
    send("vibrato-freq", {0.0});
    send("vibrato-noisiness", {0.0});
    send("vibrato-ampl", {0.5});
    press();
    const auto rest = trace({{kVibratoControl}, {kVibratoGenerator, 1}}, 1.0);
    EXPECT_EQ(peak(rest[0]), 0.0);
    std::vector<std::size_t> steps;
    for (std::size_t i = 1; i < rest[1].size(); ++i)
        if (rest[1][i] != 0.0 && rest[1][i - 1] == 0.0) steps.push_back(i);
    ASSERT_GT(steps.size(), 100u);
    for (std::size_t k = 1; k < steps.size(); ++k)
        EXPECT_NEAR(double(steps[k] - steps[k - 1]) / kRate, 0.005, 2.0 / kRate) << k;
    send("vibrato-freq", {5.0});
    EXPECT_GE(peak(trace(kVibratoControl, 1.0)), 0.9);
}

TEST_F(Modulation, NoteGatesStartAndStopTheVibrato)
{
    ASSERT_TRUE(build());
    prepare();
    send("vibrato-freq", {5.0});
    send("vibrato-ampl", {0.5});
    press();
    wait(0.33);
    EXPECT_GT(std::abs(value(kVibratoTerm)), 0.0);

    // The release of the last note silences the term at once; the control
    // keeps its last value and the generator stops.
    release();
    const auto after = trace({{kVibratoControl}, {kVibratoTerm}}, 0.5);
    EXPECT_EQ(peak(after[1], 3), 0.0);
    EXPECT_GT(std::abs(after[0].back()), 0.0);
    EXPECT_EQ(spread(after[0], std::size_t(0.03 * kRate)), 0.0);

    // A press with the vibrato gate closed sets the control to 0 for the note.
    send("vibrato-automation-gate", {0.0});
    press();
    const auto closed = trace({{kVibratoControl}, {kVibratoTerm}}, 0.5);
    EXPECT_EQ(peak(closed[0], 3), 0.0);
    EXPECT_EQ(peak(closed[1], 3), 0.0);
}

// As built (before the instrument class closes their gates) the rate factor
// holds 0 for 0.3 s and then jumps to 1, and the depth factor reaches 0.1 at
// 0.3 s and 1 at 0.6 s: a delayed vibrato that fades in.
TEST_F(Modulation, AsBuiltTheVibratoAutomationsDelayAndFadeIn)
{
    ASSERT_TRUE(build());
    send("vibrato-ampl", {0.5});
    press();
    const auto t = trace({{kVibratoFreqControl}, {kVibratoAmplControl}, {kVibratoControl}}, 0.7);
    auto at = [&](int probe, double seconds) { return t[std::size_t(probe)][std::size_t(seconds * kRate)]; };
    const struct {
        double seconds, rate, depth;
    } rows[] = {{0.15, 0.0, 0.05}, {0.29, 0.0, 0.0967}, {0.31, 1.0, 0.13}, {0.45, 1.0, 0.55}, {0.65, 1.0, 1.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(at(0, r.seconds), r.rate);
        EXPECT_NEAR(at(1, r.seconds), r.depth, 0.005);
    }
    EXPECT_EQ(peak(std::vector<double>(t[2].begin(), t[2].begin() + std::ptrdiff_t(0.29 * kRate))), 0.0);
    EXPECT_GE(peak(t[2]), 0.9);
}

// A record asking for more points than the 600-value envelope holds plays the
// 300 it holds and stops on the last of them.
TEST_F(Modulation, TheAutomationPlayerReadsNoMorePointsThanTheEnvelopeHolds)
{
    ASSERT_TRUE(build());
    std::vector<double> envelope(600);
    for (std::size_t k = 0; k < 300; ++k) {
        envelope[2 * k] = 0.0; // at once
        envelope[2 * k + 1] = double(k + 1);
    }
    send("vibrato-ampl-automation-envelope", envelope);
    send("vibrato-ampl-automation-info", {1000.0, 1.0, 1.0, 0.0, 0.0});
    wait(0.01);
    press();
    const auto t = trace({{kVibratoAmplControl}, {kVibratoAmplPlayer}}, 0.2);
    EXPECT_EQ(t[0].back(), 300.0);
    EXPECT_EQ(t[1].back(), 0.0) << "the player has stopped";
}

TEST_F(Modulation, TheNoiseFollowsLevelIntensityAndNote)
{
    ASSERT_TRUE(build());
    // The note factor: 1 below index 16, then 0.04 less per index.
    const struct {
        double index, factor;
    } notes[] = {{1, 1.0}, {15, 1.0}, {16, 1.0}, {17, 0.96}, {30, 0.44}, {41, 0.0}};
    for (const auto& n : notes) {
        send("note-index", {n.index});
        wait(0.001);
        EXPECT_NEAR(value(kNoiseNoteFactor), n.factor, 1e-6) << n.index;
    }

    // The generator runs from the build on, drawing a point every 1 / (2 pi
    // "noise-freq") seconds on average (a sixth of a period), with a wandering
    // but bounded level.
    for (double freq : {650.0, 325.0}) {
        SCOPED_TRACE(freq);
        send("noise-freq", {freq});
        wait(0.01);
        const auto t = trace({{kNoiseSignal}, {kNoiseGenerator, 1}}, 0.5);
        ASSERT_TRUE(allFinite(t[0]));
        int points = 0;
        for (std::size_t i = 1; i < t[1].size(); ++i) points += t[1][i] != 0.0 && t[1][i - 1] == 0.0;
        EXPECT_NEAR(points / 0.5, 2.0 * M_PI * freq, 0.15 * 2.0 * M_PI * freq);
        EXPECT_LE(peak(t[0]), 1.5);
        EXPECT_GE(peak(t[0]), 0.1);
    }

    // The term: silent at intensity 0 and for the top note, else level x
    // smoothed noise x automated factor x intensity x note factor.
    press();
    wait(0.01);
    EXPECT_NEAR(value(kNoiseFactor), 1.0, 0.1 + 1e-6) << "1 with up to 10 % randomness at each press";
    const struct {
        double intensity, index;
        bool silent;
    } rows[] = {{0.0, 10, true}, {0.5, 41, true}, {0.5, 10, false}, {0.25, 30, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.intensity);
        SCOPED_TRACE(r.index);
        send("intensity", {r.intensity});
        send("note-index", {r.index});
        const auto t = trace({{kNoiseTerm}, {kNoiseSmoothed}, {kNoiseNoteFactor}, {kNoiseFactor}}, 0.1);
        if (r.silent) {
            EXPECT_EQ(peak(t[0], 2), 0.0);
            continue;
        }
        EXPECT_GT(peak(t[0], 2), 0.0);
        for (std::size_t i = 2; i < t[0].size(); ++i)
            ASSERT_NEAR(t[0][i], 0.2 * t[1][i] * t[3][i] * r.intensity * t[2][i], 1e-6) << i;
    }
}

TEST_F(Modulation, TheGrowlFollowsItsGateAndTheNote)
{
    ASSERT_TRUE(build());
    send("growl-ampl", {0.5});
    // An open gate without a note does nothing.
    send("growl-gate", {1.0});
    EXPECT_EQ(peak(trace(kGrowlControl, 0.05)), 0.0);
    send("growl-gate", {0.0});
    wait(0.01);

    // Opened while a pressed note is held, it starts at once: a unit sine at
    // 1.1 times the note frequency, scaled by "growl-ampl" in the term.
    press();
    wait(0.01);
    send("growl-gate", {1.0});
    const auto t = trace({{kGrowlControl}, {kGrowlTerm}}, 0.3);
    EXPECT_GT(peak(std::vector<double>(t[0].begin(), t[0].begin() + 100)), 0.5) << "within 100 samples";
    EXPECT_NEAR(1.0 / meanPeriod(t[0], 0), 1.1 * 261.6256, 1.1 * 261.6256 * 0.05);
    EXPECT_NEAR(peak(t[0]), 1.0, 0.02);
    for (std::size_t i = 0; i < t[0].size(); ++i) ASSERT_NEAR(t[1][i], 0.5 * t[0][i], 1e-6) << i;

    // Closing it sets the control to 0 at once.
    send("growl-gate", {0.0});
    EXPECT_EQ(peak(trace(kGrowlControl, 0.1), 3), 0.0);

    // Opened after a legato release (notes still held, last transition a
    // release) it waits for the next press.
    send("note-activity-stand-in", {1.0, 1.0, -1.0, 100.0, 1.0});
    wait(0.001);
    send("growl-gate", {1.0});
    EXPECT_EQ(peak(trace(kGrowlControl, 0.1)), 0.0);
    send("note-activity-stand-in", {1.0, 2.0, 1.0, 100.0, 1.0});
    EXPECT_GT(peak(trace(kGrowlControl, 0.05)), 0.5);
}

// Four voices in one context: a voice's messages move only its own network.
TEST_F(Modulation, FourVoicesInOneContextMoveOnlyTheirOwn)
{
    for (int voice = 0; voice < 4; ++voice) ASSERT_TRUE(build(voice));
    send("growl-gate", {1.0}, 2);
    press(2);
    std::vector<Probe> probes;
    std::vector<std::vector<double>> growl(4);
    for (int voice = 0; voice < 4; ++voice) growl[std::size_t(voice)] = trace(kGrowlControl, 0.05, voice);
    for (int voice = 0; voice < 4; ++voice) {
        if (voice == 2) {
            EXPECT_GT(peak(growl[2]), 0.5);
        } else {
            EXPECT_EQ(peak(growl[std::size_t(voice)]), 0.0) << voice;
        }
    }
}

// Raw messages that are no usable values for what the generators and players
// read (numbers that are not finite, counts of no sense, too many or no values,
// unknown names) leave the three terms finite and the vibrato within its unit
// amplitude.
TEST_F(Modulation, BadMessagesLeaveTheTermsFinite)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        const char* stem;
        std::vector<double> values;
    } rows[] = {
        {"vibrato-freq", {inf}},           {"vibrato-freq", {-inf}},          {"vibrato-freq", {nan}},
        {"vibrato-freq", {-5.0}},          {"vibrato-freq", {1e30}},          {"vibrato-freq", {}},
        {"vibrato-freq", std::vector<double>(1000, 3.0)},                     {"vibrato-noisiness", {nan}},
        {"vibrato-noisiness", {inf}},      {"vibrato-noisiness", {-inf}},     {"noise-noisiness", {nan}},
        {"noise-noisiness", {inf}},        {"growl-noisiness", {nan}},        {"growl-noisiness", {inf}},
        {"growl-gate", {nan}},             {"vibrato-automation-gate", {inf}},
        {"vibrato-freq-automation-info", {nan}},                              {"vibrato-ampl-automation-info", {1e9}},
        {"noise-automation-info", {-inf}}, {"no-such-controller", {1.0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stem);
        SCOPED_TRACE(r.values.empty() ? 0.0 : r.values[0]);
        TearDown();
        SetUp();
        ASSERT_TRUE(build());
        send("vibrato-freq", {5.0});
        send("vibrato-ampl", {0.2});
        send("intensity", {0.5});
        send("note-index", {10.0});
        send("growl-gate", {1.0});
        press();
        wait(0.1);
        send(r.stem, r.values);
        // Envelopes change only at the next note: play one.
        release();
        wait(0.01);
        press();
        const auto t = trace({{kVibratoControl}, {kVibratoTerm}, {kNoiseTerm}, {kGrowlTerm}}, 0.5);
        for (std::size_t k = 0; k < t.size(); ++k) EXPECT_TRUE(allFinite(t[k])) << "probe " << k;
        EXPECT_LE(peak(t[0]), 1.0 + 1e-5);
    }
}

} // namespace
