// The two-part saxophone builder (jazz mouthpiece) against a recording fake of
// the engine's C API: each half's calls in order with their kinds, formats,
// records and names, the fixed entries of the shared block, the wiring of the
// handles, and what a failing step leaves.
#include "voice_patches/JazzSteps.h"
#include "voice_patches/VoicePatch.h"
#include "voice_patches/generated/SaxophoneData.h"
#include "tests/support/RecordedPatchCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

using Call = test::RecordedPatchCall;

struct Recorder {
    std::vector<Call> calls;
    std::vector<char> tokens = std::vector<char>(2048);
    std::size_t next = 0;
    Pherin_Context* current = nullptr;
    // Calls that fail: function + first string ("object SINGLE-POINT").
    std::set<std::string> failing;
    bool scribble = true; // the fake writes over each format it is given
};
Recorder* g_rec = nullptr;

Call decode(const char* function, _Pherin_Arguments* args)
{
    Call c = test::decodePatchCall(function, args);
    c.current = g_rec->current;
    // The engine writes into the format while it checks the arguments: the
    // builder must hand it a writable copy and write the next step's afresh.
    if (g_rec->scribble)
        for (char* f = args->format; *f; ++f) *f = 'x';
    return c;
}

Pherin_Root* record(const char* function, _Pherin_Arguments* args)
{
    Call c = decode(function, args);
    bool fail = g_rec->failing.count(c.function + " " + (c.strings.empty() ? "" : c.strings[0])) > 0;
    for (const void* h : c.handles) fail = fail || h == nullptr; // a null handle: refused by the engine
    c.made = fail ? nullptr : &g_rec->tokens[g_rec->next++ % g_rec->tokens.size()];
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
        c.current = g_rec->current;
        c.strings = {type};
        c.handles = {object, location};
        c.made = object && location && !g_rec->failing.count("access " + std::string(type))
                     ? &g_rec->tokens[g_rec->next++ % g_rec->tokens.size()]
                     : nullptr;
        g_rec->calls.push_back(c);
        return static_cast<Pherin_Root*>(const_cast<void*>(c.made));
    },
    [](_Pherin_Arguments* a) { return record("connection", a); },
    [](_Pherin_Arguments* a) { return record("point_output", a); },
    [](Pherin_Context*) {
        // The last make call's outcome, as the engine's last error.
        int code = 0;
        for (auto c = g_rec->calls.rbegin(); c != g_rec->calls.rend(); ++c)
            if (c->function != "error") {
                code = c->function == "set_info" || c->made ? 0 : -1;
                break;
            }
        Call e;
        e.function = "error";
        g_rec->calls.push_back(e);
        return code;
    },
    []() { return g_rec->current; },
    [](Pherin_Context* c) {
        g_rec->current = c;
        return 0;
    },
    []() { return true; },
};

// One letter per call: K constant, D dynamic, C container, E expression,
// B breakpoint, R arithmetic, M dimension mapping, U custom, O object,
// A access, N connection, P point output, I set_info, Q the error query.
char kindLetter(const Call& c)
{
    if (c.function == "error") return 'Q';
    if (c.function == "set_info") return 'I';
    if (c.function == "object") return 'O';
    if (c.function == "access") return 'A';
    if (c.function == "connection") return 'N';
    if (c.function == "point_output") return 'P';
    static const std::map<std::string, char> kinds = {{"CONSTANT", 'K'},  {"DYNAMIC", 'D'},    {"CONTAINER", 'C'},
                                                      {"EXPRESSION", 'E'}, {"BREAKPOINT", 'B'}, {"ARITHMETIC", 'R'},
                                                      {"DIMENSION-MAPPING", 'M'}, {"CUSTOM", 'U'}};
    const auto it = kinds.find(c.strings.empty() ? "" : c.strings[0]);
    return it == kinds.end() ? '?' : it->second;
}

std::string nameOf(const Call& c)
{
    return kindLetter(c) == 'D' ? c.strings.back() : "";
}

class TwoPart : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec;
        block = std::make_unique<VoicePatchHandles>();
        handles = block.get();
    }
    void TearDown() override { g_rec = nullptr; }
    // Both halves for `voice`; the calls of each half.
    void build(int voice)
    {
        rec.calls.clear();
        exciterResult = buildVoicePatchExciterWith(kRecording, context(), &handles, voice, &exciter);
        exciterCalls = rec.calls;
        rec.calls.clear();
        resonatorResult = buildVoicePatchResonatorWith(kRecording, context(), &handles, voice, &resonator);
        resonatorCalls = rec.calls;
        steps.clear();
        for (const Call& c : resonatorCalls)
            if (c.function != "error") steps.push_back(c);
    }
    Pherin::Context* context() { return reinterpret_cast<Pherin::Context*>(&contextToken); }
    // The handle the resonator half's step `step` made.
    const void* made(int step) const { return steps.at(std::size_t(step - 1)).made; }
    const Call& step(int number) const { return steps.at(std::size_t(number - 1)); }
    const void* entry(int e) const { return block->handles[std::size_t(e)]; }

    Recorder rec;
    char contextToken = 0;
    std::unique_ptr<VoicePatchHandles> block;
    VoicePatchHandles* handles = nullptr;
    std::vector<Call> exciterCalls, resonatorCalls;
    std::vector<Call> steps; // the resonator half's calls but for the engine's error reads
    StepRun exciter, resonator;
    int exciterResult = 0, resonatorResult = 0;
};

// ------------------------------------------------------------- exciter half

TEST_F(TwoPart, TheExciterHalfMakesItsThreeHundredCallsInOrder)
{
    build(0);
    ASSERT_EQ(exciterCalls.size(), 300u);
    EXPECT_EQ(exciterResult, 0);
    EXPECT_EQ(exciter.firstFailedStep, 0);
    std::string kinds;
    for (const Call& c : exciterCalls) kinds += kindLetter(c);
    EXPECT_EQ(kinds, "IEDDCDCKDOKAEEDCDCK" + std::string(280, 'K') + "Q");

    EXPECT_EQ(exciterCalls[0].format, "sd");
    EXPECT_EQ(exciterCalls[0].strings, std::vector<std::string>{"CLIP"});
    EXPECT_EQ(exciterCalls[0].doubles, std::vector<double>{1.0});

    // The reed's 17 calls: format, values after the keyword, name.
    const struct {
        const char* format;
        std::vector<double> doubles;
        const char* text; // the name or the script
    } reed[] = {
        {"sids", {-1.0}, "get_info('SAMPLE-PERIOD')"},
        {"sidds", {-1.0, 41.0}, "num-notes_t01"},
        {"sidds", {-1.0, 1200.0}, "reed-freq_t01"},
        {"sip", {}, nullptr},
        {"sidds", {-1.0, 9000.0}, "reed-loss_t01"},
        {"sip", {}, nullptr},
        {"sid", {1.0}, nullptr},
        {"sidds", {-1.0, 1.0}, "reed-ampl_t01"},
        {"spppp", {}, "SINGLE-POINT"},
        {"sid", {1.0}, nullptr},
        {"", {}, "NORMAL"},
        {"sids(ppp)", {-1.0}, "get_info('STATIC-STIFFNESS',in(1))"},
        {"sids(ppp)", {-1.0}, "get_info('ADMITTANCE',in(1))"},
        {nullptr, {}, "reed-freq-table_t01"},
        {"sip", {}, nullptr},
        {nullptr, {}, "reed-loss-table_t01"},
        {"sip", {}, nullptr},
    };
    for (std::size_t k = 0; k < std::size(reed); ++k) {
        SCOPED_TRACE("reed call " + std::to_string(k + 1));
        const Call& c = exciterCalls[1 + k];
        if (reed[k].format) {
            EXPECT_EQ(c.format, reed[k].format);
        }
        if (!reed[k].doubles.empty()) {
            EXPECT_EQ(c.doubles, reed[k].doubles);
        }
        if (reed[k].text) {
            EXPECT_EQ(c.strings.back(), reed[k].text);
        }
    }
    // The tables: 41 frequencies and 123 losses, quoted values at both ends.
    const Call& freqs = exciterCalls[14];
    const Call& losses = exciterCalls[16];
    EXPECT_EQ(freqs.format, "sid(" + std::string(41, 'd') + ")s");
    EXPECT_EQ(losses.format, "sid(" + std::string(123, 'd') + ")s");
    ASSERT_EQ(freqs.doubles.size(), 42u);
    ASSERT_EQ(losses.doubles.size(), 124u);
    EXPECT_EQ(freqs.doubles[1], 1200.0);
    EXPECT_EQ(freqs.doubles[13], 1204.35);
    EXPECT_EQ(freqs.doubles[41], 1804.35);
    EXPECT_EQ(losses.doubles[1], 20869.6);
    EXPECT_EQ(losses.doubles[41 + 1], 9000.0);
    EXPECT_EQ(losses.doubles[82 + 21], 486.957);
    EXPECT_EQ(losses.doubles[123], 834.783);

    // The position corrector holds the six-digit literals, not 2/47 and 45/47.
    EXPECT_EQ(exciterCalls[18].format, "si(dd)");
    EXPECT_EQ(exciterCalls[18].doubles, (std::vector<double>{0.0425532, 0.957447}));

    // Mode shapes 0..279 in mode order, as the compiled data holds them.
    const SaxophoneTubeData& tube = jazzTubeData();
    ASSERT_EQ(tube.modes, kJazzTubeModes);
    for (int m = 0; m < kJazzExciterModes; ++m) {
        const Call& c = exciterCalls[std::size_t(19 + m)];
        ASSERT_EQ(c.format, "si(" + std::string(188, 'd') + ")") << "mode " << m;
        ASSERT_EQ(c.ints, std::vector<int>{188});
        ASSERT_TRUE(std::equal(c.doubles.begin(), c.doubles.end(), tube.shapes + std::size_t(m) * 188)) << "mode " << m;
    }
    EXPECT_EQ(exciterCalls[19].doubles[0], 5440.47);
    EXPECT_EQ(exciterCalls[20].doubles[0], 19601.6);
    // The largest record: 190 slots, 192 letters.
    const StepRecordSize size = stepRecordSize(jazzExciterSteps());
    EXPECT_EQ(size.values, 190);
    EXPECT_EQ(size.letters, 192);
}

TEST_F(TwoPart, TheExciterHalfFillsItsFixedEntriesOnceAndLeavesTheOthers)
{
    static char untouched;
    block->handles.fill(&untouched);
    build(0);
    std::set<int> written;
    for (int e = 0; e < int(kVoicePatchHandleCount); ++e)
        if (entry(e) != &untouched && e < 314) written.insert(e);
    EXPECT_EQ(written.size(), 298u);
    for (int e : {10, 11, 15, 21, 24, 25, 27, 29}) EXPECT_EQ(entry(e), &untouched) << e;
    for (int e = 886; e < 896; ++e) EXPECT_EQ(entry(e), &untouched) << e;

    // Each make call's handle sits at its entry: the reed's in the order of
    // its calls, the corrector at 34, mode m's shape at the mapped entry.
    const int reedEntries[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 22, 23, 28, 26, 32, 30, 31, 0};
    for (int k = 0; k < 17; ++k) EXPECT_EQ(entry(reedEntries[k]), exciterCalls[std::size_t(1 + k)].made) << k;
    EXPECT_EQ(entry(34), exciterCalls[18].made);
    const struct {
        int mode, entry;
    } shapes[] = {{0, 35},  {1, 40},   {2, 36},   {3, 37},   {4, 39},   {5, 41},   {14, 50},  {15, 33},
                  {16, 51}, {55, 90},  {56, 92},  {57, 91},  {58, 93},  {99, 134}, {100, 38}, {101, 135},
                  {111, 145}, {112, 147}, {113, 146}, {114, 148}, {269, 303}, {270, 304}, {279, 313}};
    for (const auto& s : shapes) {
        EXPECT_EQ(jazzModeShapeEntry(s.mode), s.entry) << "mode " << s.mode;
        EXPECT_EQ(entry(s.entry), exciterCalls[std::size_t(19 + s.mode)].made) << "mode " << s.mode;
    }
    std::set<int> shapeEntries;
    for (int m = 0; m < kJazzExciterModes; ++m) shapeEntries.insert(jazzModeShapeEntry(m));
    EXPECT_EQ(shapeEntries.size(), 280u);
    EXPECT_EQ(*shapeEntries.begin(), 33);
    EXPECT_EQ(*shapeEntries.rbegin(), 313);
    EXPECT_EQ(shapeEntries.count(34), 0u);

    // The reed wiring: the object from its four controllers, the access on it,
    // the two expressions over the access, the reed's frequency and loss.
    const Call& object = exciterCalls[9];
    EXPECT_EQ(object.handles, (std::vector<const void*>{entry(7), entry(3), entry(5), entry(8)}));
    EXPECT_EQ(exciterCalls[11].handles, (std::vector<const void*>{entry(9), entry(22)}));
    for (int k : {12, 13})
        EXPECT_EQ(exciterCalls[std::size_t(k)].handles, (std::vector<const void*>{entry(23), entry(3), entry(5)}));
    EXPECT_EQ(exciterCalls[4].handles, std::vector<const void*>{entry(3)});
    EXPECT_EQ(exciterCalls[17].handles, std::vector<const void*>{entry(31)});
}

// The six names carry the voice digit, the rest of every call is the same
// for every voice.
TEST_F(TwoPart, EachVoiceNamesItsControllersWithItsOwnDigit)
{
    const char* stems[6] = {"num-notes", "reed-freq", "reed-loss", "reed-ampl", "reed-freq-table", "reed-loss-table"};
    std::vector<Call> first;
    for (int voice = 0; voice < 4; ++voice) {
        SCOPED_TRACE(voice);
        build(voice);
        std::vector<std::string> names;
        for (const Call& c : exciterCalls)
            if (!nameOf(c).empty()) names.push_back(nameOf(c));
        ASSERT_EQ(names.size(), 6u);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(names[std::size_t(k)], std::string(stems[k]) + "_t0" + std::to_string(voice + 1));
        if (voice == 0) first = exciterCalls;
        ASSERT_EQ(exciterCalls.size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(exciterCalls[i].format, first[i].format);
            EXPECT_EQ(exciterCalls[i].doubles, first[i].doubles);
            EXPECT_EQ(exciterCalls[i].ints, first[i].ints);
        }
    }
}

// ------------------------------------------------------------ resonator half

// The half's steps in the binding order, section by section, one letter a
// call (see kindLetter), then the closing error query.
std::string resonatorKinds()
{
    const std::string lane = "DDCBDDCECE", vibratoLane = "DDBCDDCEC";
    return std::string(221, 'K') + "DDDDMMRRRO"                                             // tube 1-231
           + "DCDCUIAE"                                                                     // mouthpiece 232-239
           + "DADADADA" + "DD" + "DCDCDCDC" + "DCDCDC" + "KKOKANRP" + "KOKANRP" + "DDDNN"   // holes 240-283
           + "DCDCDCDCDC"                                                                   // fingering 284-293
           + "DCDCDCECDCDCKDCDC"                                                            // notes 294-310
           + "D" + lane + "DCEEE"                                                           // pitch 311-326
           + "DCDCEDED"                                                                     // notes 327-334
           + "DCDCDC" + lane + "KRDDCDCDEDDEDE"                                             // embouchure 335-364
           + "DBCDCDCD" + std::string(12, 'K') + "EDEDKECDDCDEDECE" + lane                  // pressure 365-410
           + "DCDDDDDDCCCCE"                                                                // fingering 411-423
           + "DD" + vibratoLane + "DRCDCBDEC" + vibratoLane + "RKRE"                        // vibrato 424-456
           + "DDCBDEED" + lane + "EE"                                                       // noise 457-476
           + "DDCBDDDKECER"                                                                 // growl 477-488
           + "DEENKKKEEEKN"                                                                 // reed coupling 489-500
           + "Q";
}

// Every "DYNAMIC" name of the half in build order (voice-0 form).
const std::vector<std::string>& resonatorNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> stems = {
            "tube-num-modes", "tube_freqs", "tube-freq-loss", "tube-const-loss", "mouthpiece-breakpoint-table",
            "mouthpiece-breakpoint", "tube-hole-access-position-2", "tube-hole-access-position-3",
            "tube-hole-access-position-1", "tube-hole-access-position-4", "hole-radius", "hole-angle", "hole-weight-2",
            "hole-weight-3", "hole-weight-1", "hole-weight-4", "hole-freq", "hole-loss", "hole-ampl",
            "silent-hole-freq", "silent-hole-loss", "silent-hole-ampl", "holes-positions-table",
            "silent-hole-positions-table", "silent-hole-weights-table", "speaker-hole-positions-table",
            "speaker-hole-weights-table", "intensity", "velocity", "note-count", "midi-expression-coarse", "note-index",
            "midi-note", "note-freq", "midi-pitch-bend", "pitch-automation-gate", "pitch-control",
            "pitch-automation-envelope", "pitch-automation-info", "pitch-control-quantised", "midi-note-on",
            "midi-note-off", "midi-note-event", "continuous-pitch-update", "zeta", "zeta-scaler-table", "zeta-scaler",
            "zeta-automation-gate", "zeta-control", "zeta-automation-envelope", "zeta-automation-info",
            "zeta-interpolation-time", "gamma", "gamma-range-table", "gamma-auto-gate",
            "gamma-mapping-extension-factor", "gamma-auto-mode", "midi-expression-coarse-transition-time",
            "pressure-control", "pressure-scaler-automation-attack-envelope",
            "pressure-scaler-automation-attack-info", "pressure-automation-attack-envelope-choice",
            "pressure-scaler-automation-attack-info-time-scale", "pressure-automation-attack-gate",
            "pressure-scaler-automation-release-envelope", "pressure-scaler-automation-release-info",
            "pressure-scaler-automation-release-info-time-scale", "pressure-automation-release-gate",
            "pressure-user-automation-gate", "pressure-user-control", "pressure-user-automation-envelope",
            "pressure-user-automation-info", "holes-positions-delta-table", "hole-position-transition-time",
            "hole-weight-transition-time", "dead-hole-position-transition-time", "silent-hole-weight-transition-time",
            "transition-time-scaler-mode", "transition-time-scaler", "vibrato-ampl", "vibrato-freq",
            "vibrato-freq-automation-gate", "vibrato-freq-control", "vibrato-freq-automation-envelope",
            "vibrato-freq-automation-info", "vibrato-automation-gate", "vibrato-control", "vibrato-noisiness",
            "vibrato-ampl-automation-gate", "vibrato-ampl-control", "vibrato-ampl-automation-envelope",
            "vibrato-ampl-automation-info", "noise-freq", "noise-control", "noise-noisiness", "noise-level",
            "noise-automation-gate", "noise-control", "noise-automation-envelope", "noise-automation-info",
            "growl-gate", "growl-control", "growl-noisiness", "growl-freq-factor", "growl-ampl", "reed-force-weight"};
        for (std::string& s : stems)
            if (s != "tube_freqs") s += "_t01";
        return stems;
    }();
    return names;
}

TEST_F(TwoPart, TheResonatorHalfMakesItsStepsInTheBindingOrder)
{
    build(0);
    ASSERT_EQ(resonatorCalls.size(), 501u);
    EXPECT_EQ(resonatorResult, 0);
    EXPECT_EQ(resonator.firstFailedStep, 0);
    std::string kinds;
    for (const Call& c : resonatorCalls) kinds += kindLetter(c);
    const std::string want = resonatorKinds();
    ASSERT_EQ(want.size(), 501u);
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(kinds[i], want[i]) << "step " << i + 1 << ": " << kinds.substr(i, 12) << " for " << want.substr(i, 12);

    std::vector<std::string> names;
    for (const Call& c : resonatorCalls)
        if (!nameOf(c).empty()) names.push_back(nameOf(c));
    EXPECT_EQ(names, resonatorNames());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 105u) << "noise-control twice";
    EXPECT_EQ(jazzResonatorSteps().size(), std::size_t(kJazzResonatorSteps));

    // The record of the two broadcasts is the half's largest: 1505 slots and
    // a format of 2509 letters.
    const StepRecordSize size = stepRecordSize(jazzResonatorSteps());
    EXPECT_EQ(size.values, 1505);
    EXPECT_EQ(size.letters, 2509);
    std::string mapping = "si(";
    for (int k = 0; k < 501; ++k) mapping += "(pii)";
    mapping += ")";
    for (int step : {226, 227}) {
        const Call& c = resonatorCalls[std::size_t(step - 1)];
        EXPECT_EQ(c.format, mapping);
        EXPECT_EQ(c.ints[1 + 2 * 500 + 1], 500) << "the last output component";
    }
}

// Handles go to entries 314..885, one each; later steps find them there, and
// the exciter half's are read from its fixed entries.
TEST_F(TwoPart, TheResonatorHalfKeepsItsHandlesAndWiresThemThroughTheBlock)
{
    static char untouched;
    block->handles.fill(&untouched);
    build(0);
    std::set<const void*> tokens;
    for (int step = 1; step <= kJazzResonatorSteps; ++step) {
        const Call& c = resonatorCalls[std::size_t(step - 1)];
        if (c.function == "set_info") {
            EXPECT_EQ(step, 237);
            EXPECT_EQ(entry(jazzResonatorEntry(step)), &untouched);
            continue;
        }
        EXPECT_GE(jazzResonatorEntry(step), 314);
        EXPECT_LE(jazzResonatorEntry(step), 885);
        EXPECT_EQ(entry(jazzResonatorEntry(step)), c.made) << "step " << step;
        tokens.insert(c.made);
    }
    EXPECT_EQ(tokens.size(), 499u);
    for (int e = 886; e < 896; ++e) EXPECT_EQ(entry(e), &untouched);

    // The tube: 501 shapes in mode order, the exciter's 280 first.
    const Call& tube = resonatorCalls[230];
    ASSERT_EQ(tube.format, "sppp(" + std::string(501, 'p') + ")");
    EXPECT_EQ(tube.handles[0], made(222));
    EXPECT_EQ(tube.handles[1], made(223));
    EXPECT_EQ(tube.handles[2], made(230));
    for (int m = 0; m < kJazzExciterModes; ++m) ASSERT_EQ(tube.handles[std::size_t(3 + m)], entry(jazzModeShapeEntry(m)));
    for (int m = kJazzExciterModes; m < kJazzTubeModes; ++m)
        ASSERT_EQ(tube.handles[std::size_t(3 + m)], made(m - 279)) << "mode " << m;
    const SaxophoneTubeData& data = jazzTubeData();
    EXPECT_TRUE(std::equal(resonatorCalls[0].doubles.begin(), resonatorCalls[0].doubles.end(), data.shapes + 280 * 188));
    EXPECT_EQ(resonatorCalls[222].doubles.size(), 502u);
    EXPECT_EQ(resonatorCalls[222].doubles[1 + 500], data.frequencies[500]);
    EXPECT_EQ(resonatorCalls[229].strings[1], "+");

    // The mouthpiece: the decoder on the breakpoint, its vector limit, the access.
    const Call& decoder = resonatorCalls[235];
    EXPECT_EQ(decoder.format, "sispdd");
    EXPECT_EQ(decoder.strings[1], "OMVELA-TUBE-DECODED");
    EXPECT_EQ(decoder.handles, std::vector<const void*>{made(234)});
    EXPECT_EQ(decoder.doubles, (std::vector<double>{4.0, 2.0}));
    EXPECT_EQ(resonatorCalls[236].format, "spi");
    EXPECT_EQ(resonatorCalls[236].handles, std::vector<const void*>{made(236)});
    EXPECT_EQ(resonatorCalls[236].ints, std::vector<int>{8});
    EXPECT_EQ(resonatorCalls[237].handles, (std::vector<const void*>{made(231), made(236)}));
    EXPECT_EQ(resonatorCalls[237].strings, std::vector<std::string>{"DECODED"});

    // Inputs of the wide scripts and of the couplings, by the steps that make them.
    const struct {
        int step;
        std::vector<int> inputs; // steps of this half; negative: an exciter entry
    } wiring[] = {
        {362, {300, 304, 231, 358, 356, 355, 295, -2, 360, 361, 337, 340, 353, 303}},
        {364, {302, 305, 231, 356, 355, 363, -2, 360, 295, 337, 340, 301, 353}},
        {423, {305, 413, 251, 253, 284, 420, 421, 422, 340, 415, 416, 414, -34, 288, 257, -2, 299, 309, 306,
               301, 292, 290, 335, 286, 235, 232, -4, -32, 294, -6, -31, 417, 418, 255, 419, 337, 334, 411}},
        {385, {372, 371, 369, 373, 374, 375, 376, 377, 378, 379, 380, 381, 382, 383, 384}},
        {390, {367, 366, 368, 370, 389, 301, -1}},
        {456, {300, 439, 435, 443, 434, 429, 426, 452, 447, 444}},
        {492, {-23, 490, 491}},
        {496, {-28, 238, 493, 239, 495}},
        {498, {497, 365, 402, 354, 476, 488}},
        {500, {-23, 238, 498, 493, 499, 496, 494, 352}},
    };
    for (const auto& w : wiring) {
        SCOPED_TRACE("step " + std::to_string(w.step));
        std::vector<const void*> want;
        for (int i : w.inputs) want.push_back(i < 0 ? entry(-i) : made(i));
        EXPECT_EQ(resonatorCalls[std::size_t(w.step - 1)].handles, want);
    }
    EXPECT_EQ(resonatorCalls[499].format, "spdppppppp");
    EXPECT_EQ(resonatorCalls[499].doubles, std::vector<double>{0.005});
    EXPECT_EQ(resonatorCalls[422].format, "sids(" + std::string(38, 'p') + ")");
    EXPECT_EQ(resonatorCalls[422].ints, std::vector<int>{7});
}

TEST_F(TwoPart, EachVoiceGetsItsDigitItsChannelAndItsOwnNoteEvents)
{
    for (int voice : {0, 3}) {
        SCOPED_TRACE(voice);
        build(voice);
        const std::string digit = "_t0" + std::to_string(voice + 1);
        for (const Call& c : resonatorCalls) {
            const std::string n = nameOf(c);
            if (!n.empty() && n != "tube_freqs") {
                EXPECT_EQ(n.substr(n.size() - 4), digit) << n;
            }
            if (c.function == "point_output") {
                EXPECT_EQ(c.ints, std::vector<int>{voice});
            }
        }
        const std::string event = resonatorCalls[330].strings.at(1);
        std::size_t own = 0;
        for (std::size_t p = event.find("'midi-note-event" + digit + "'"); p != std::string::npos;
             p = event.find("'midi-note-event" + digit + "'", p + 1))
            ++own;
        EXPECT_EQ(own, 4u);
        // Script variables keep their "_t01".
        EXPECT_NE(resonatorCalls[495].strings.at(1).find("y_t01_0=in(5,1)"), std::string::npos);
        EXPECT_NE(resonatorCalls[422].strings.at(1).find("index_t01_9"), std::string::npos);
    }
}

// ------------------------------------------------------------------ failures

// A step the engine refuses leaves a null handle that later steps pass on;
// the build goes to its end, reports the first failure (half, step, kind,
// code) and returns the last call's outcome.
TEST_F(TwoPart, AFailedStepIsReportedOnceAndTheBuildGoesOn)
{
    rec.failing = {"object SINGLE-POINT"};
    build(1);
    EXPECT_EQ(exciterCalls.size(), 301u) << "300 calls and the error read for the report";
    EXPECT_EQ(exciter.firstFailedStep, 10); // the reed object, after the clip level
    EXPECT_STREQ(exciter.firstFailedKind, "SINGLE-POINT");
    EXPECT_EQ(exciter.firstFailedCode, -1);
    EXPECT_EQ(entry(9), nullptr);
    EXPECT_EQ(entry(23), nullptr) << "the access on the missing reed is refused";
    EXPECT_EQ(exciterResult, 0) << "the last shape table was made";

    // The resonator half: the hole oscillators fail too, and so do the force
    // and the valve on the missing reed access; the result is the valve's.
    EXPECT_EQ(resonator.firstFailedStep, 266);
    EXPECT_STREQ(resonator.firstFailedKind, "SINGLE-POINT");
    EXPECT_EQ(resonatorCalls.back().function, "error");
    EXPECT_EQ(made(492), nullptr) << "FORCE";
    EXPECT_EQ(made(500), nullptr) << "VALVE";
    EXPECT_LT(resonatorResult, 0);
}

TEST_F(TwoPart, ABuildWhoseLastStepSucceedsReturnsZeroButReportsTheFirstFailure)
{
    rec.failing = {"controller CUSTOM"};
    build(0);
    EXPECT_EQ(resonator.firstFailedStep, 236);
    EXPECT_STREQ(resonator.firstFailedKind, "CUSTOM");
    EXPECT_EQ(made(238), nullptr) << "the access without its location";
    EXPECT_EQ(made(500), nullptr) << "the valve without its access";
    EXPECT_LT(resonatorResult, 0);

    rec.failing = {"controller BREAKPOINT"};
    build(0);
    EXPECT_EQ(resonator.firstFailedStep, 315);
    EXPECT_STREQ(resonator.firstFailedKind, "BREAKPOINT");
    EXPECT_NE(made(500), nullptr);
    EXPECT_EQ(resonatorResult, 0) << "the valve was made";
}

// A null exciter entry (a half that could not make its reed access) makes the
// couplings that take it fail; everything else is made.
TEST_F(TwoPart, ANullExciterEntryRefusesOnlyTheStepsThatTakeIt)
{
    build(0);
    block->handles[std::size_t(kJazzReedAccessEntry)] = nullptr;
    rec.calls.clear();
    StepRun run;
    const int result = buildVoicePatchResonatorWith(kRecording, context(), &handles, 0, &run);
    EXPECT_EQ(rec.calls.size(), 502u) << "every step, the error read for the report and the query";
    EXPECT_EQ(run.firstFailedStep, 492);
    EXPECT_STREQ(run.firstFailedKind, "FORCE");
    EXPECT_LT(result, 0);
    int refused = 0;
    for (const Call& c : rec.calls) refused += c.function != "error" && c.function != "set_info" && !c.made;
    EXPECT_EQ(refused, 2) << "the force and the valve";
}

TEST_F(TwoPart, BadArgumentsBuildNothingAndTheCallersContextComesBack)
{
    int other = 0;
    auto* previous = reinterpret_cast<Pherin_Context*>(&other);
    rec.current = previous;
    VoicePatchHandles* none = nullptr;
    for (int slot : {-1, 4, 1000}) {
        EXPECT_EQ(buildVoicePatchExciterWith(kRecording, context(), &handles, slot, nullptr), -1);
        EXPECT_EQ(buildVoicePatchResonatorWith(kRecording, context(), &handles, slot, nullptr), -1);
    }
    EXPECT_EQ(buildVoicePatchExciterWith(kRecording, nullptr, &handles, 0, nullptr), -1);
    EXPECT_EQ(buildVoicePatchExciterWith(kRecording, context(), nullptr, 0, nullptr), -1);
    EXPECT_EQ(buildVoicePatchResonatorWith(kRecording, context(), &none, 0, nullptr), -1);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(rec.current, previous);

    // A build makes the slot's context current and gives the thread its own back.
    build(2);
    for (const std::vector<Call>* half : {&exciterCalls, &resonatorCalls})
        for (const Call& c : *half)
            if (c.function != "error") {
                ASSERT_EQ(c.current, static_cast<const void*>(context())) << c.function;
            }
    EXPECT_EQ(rec.current, previous);
}

} // namespace
