// The one-piece saxophone builder against a recording fake of the engine's C
// API: the call sequence, kinds, formats, records and names of a build.
#include "voice_patches/SaxophoneSteps.h"
#include "voice_patches/VoicePatch.h"
#include "tests/support/RecordedPatchCall.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

using Call = test::RecordedPatchCall;

struct Recorder {
    std::vector<Call> calls;
    std::array<char, 1024> tokens{};
    std::size_t next = 0;
    Pherin_Context* current = nullptr;
    bool valve = true;
    bool failTube = false;
};
Recorder* g_rec = nullptr;

Pherin_Root* token()
{
    return reinterpret_cast<Pherin_Root*>(&g_rec->tokens[g_rec->next++ % g_rec->tokens.size()]);
}

Pherin_Root* made(const char* function, _Pherin_Arguments* args, bool fail = false)
{
    Call c = test::decodePatchCall(function, args);
    // A handle the fake never gave is a failed call in the engine.
    for (const void* h : c.handles) fail = fail || h == nullptr;
    c.made = fail ? nullptr : token();
    g_rec->calls.push_back(c);
    return static_cast<Pherin_Root*>(const_cast<void*>(c.made));
}

const PherinCalls kFake = {
    [](Pherin_Context*, _Pherin_Arguments* a) {
        g_rec->calls.push_back(test::decodePatchCall("set_info", a));
        return 0;
    },
    [](_Pherin_Arguments* a) { return made("controller", a); },
    [](_Pherin_Arguments* a) {
        return made("object", a, g_rec->failTube && std::strcmp(a->data[0]._string, "MULTIPLE-POINTS") == 0);
    },
    [](Pherin_Root* object, Pherin_Root* location, const char* type) -> Pherin_Root* {
        Call c;
        c.function = "access";
        c.strings = {type};
        c.handles = {object, location};
        c.made = object && location ? token() : nullptr;
        g_rec->calls.push_back(c);
        return static_cast<Pherin_Root*>(const_cast<void*>(c.made));
    },
    [](_Pherin_Arguments* a) { return made("connection", a); },
    [](_Pherin_Arguments* a) { return made("point_output", a); },
    [](Pherin_Context*) { return g_rec->calls.empty() || g_rec->calls.back().made ? 0 : -1; },
    []() { return g_rec->current; },
    [](Pherin_Context* c) {
        g_rec->current = c;
        return 0;
    },
    []() { return g_rec->valve; },
};

class FakeBuild : public ::testing::Test {
protected:
    void SetUp() override { g_rec = &rec; }
    void TearDown() override { g_rec = nullptr; }
    std::vector<Call> run(int voice)
    {
        rec.calls.clear();
        last = runPatchSteps(kFake, nullptr, saxophonePatchSteps(), voice);
        return rec.calls;
    }
    Recorder rec;
    StepRun last;
};

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The controller name of a "DYNAMIC" call (its last string), or "".
std::string nameOf(const Call& c)
{
    return c.function == "controller" && c.strings.size() == 2 && c.strings[0] == "DYNAMIC" ? c.strings[1] : "";
}

const Call* find(const std::vector<Call>& calls, const std::string& function, const std::string& first)
{
    for (const Call& c : calls)
        if (c.function == function && !c.strings.empty() && c.strings[0] == first) return &c;
    return nullptr;
}

TEST_F(FakeBuild, EveryVoiceDigitNamesItsControllersAndItsChannel)
{
    for (int voice = 0; voice < 4; ++voice) {
        SCOPED_TRACE(voice);
        const std::vector<Call> calls = run(voice);
        ASSERT_FALSE(calls.empty());
        const std::string digit = "_t0" + std::to_string(voice + 1);

        // The clip level comes before anything else.
        EXPECT_EQ(calls[0].function, "set_info");
        EXPECT_EQ(calls[0].format, "sd");
        EXPECT_EQ(calls[0].strings, std::vector<std::string>{"CLIP"});
        EXPECT_EQ(calls[0].doubles, std::vector<double>{1.0});

        int named = 0;
        for (const Call& c : calls) {
            const std::string n = nameOf(c);
            if (n.empty()) continue;
            ++named;
            if (n == "tube_freqs") continue;
            EXPECT_TRUE(endsWith(n, digit)) << n;
        }
        EXPECT_GT(named, 30);
        const Call* reed = find(calls, "controller", "DYNAMIC");
        ASSERT_NE(reed, nullptr);

        // Both point outputs write the voice's channel from the hole oscillators' accesses.
        int outputs = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].function != "point_output") continue;
            ++outputs;
            EXPECT_EQ(calls[i].format, "pip");
            EXPECT_EQ(calls[i].ints, std::vector<int>{voice});
            bool fromAccess = false;
            for (const Call& c : calls)
                fromAccess = fromAccess || (c.function == "access" && c.made == calls[i].handles[0]);
            EXPECT_TRUE(fromAccess);
        }
        EXPECT_EQ(outputs, 2);

        // Script-local names keep their "_t01".
        bool width = false;
        for (const Call& c : calls)
            for (const std::string& s : c.strings) width = width || s.find("y_t01_0=in(5,1)") != std::string::npos;
        EXPECT_TRUE(width);
    }
}

TEST_F(FakeBuild, KindsFormatsAndRecordsAsTheEngineReadsThem)
{
    const std::vector<Call> calls = run(2);
    std::map<std::string, int> kinds;
    std::map<std::string, int> functions;
    std::size_t longest = 0;
    for (const Call& c : calls) {
        ++functions[c.function];
        if (c.function == "controller") ++kinds[c.strings[0]];
        longest = std::max(longest, c.format.size());
    }
    // The physical patch: reed, tube and two hole oscillators, eight accesses,
    // four hole couplings, the reed force and the valve, two outputs.
    EXPECT_EQ(functions["set_info"], 2);
    EXPECT_EQ(functions["object"], 4);
    EXPECT_EQ(functions["access"], 8);
    EXPECT_EQ(functions["connection"], 6);
    EXPECT_EQ(functions["point_output"], 2);
    // Never more of a kind than the whole patch holds.
    const std::map<std::string, int> whole = {{"CONSTANT", 365}, {"DYNAMIC", 113}, {"CONTAINER", 70},
                                              {"EXPRESSION", 43}, {"BREAKPOINT", 11}, {"ARITHMETIC", 10},
                                              {"DIMENSION-MAPPING", 2}, {"CUSTOM", 1}};
    for (const auto& [kind, count] : kinds) {
        ASSERT_TRUE(whole.count(kind)) << kind;
        EXPECT_LE(count, whole.at(kind)) << kind;
    }
    EXPECT_EQ(kinds["DIMENSION-MAPPING"], 2);
    EXPECT_EQ(kinds["CUSTOM"], 1);
    if (saxophonePatchComplete()) {
        EXPECT_EQ(kinds, whole);
    }
    // The loss broadcasts are the longest format, and the record is sized for it.
    EXPECT_EQ(longest, std::size_t(stepRecordSize(saxophonePatchSteps()).letters));
    EXPECT_EQ(longest, 3u + 5u * 336u + 1u);

    const Call* mapping = find(calls, "controller", "DIMENSION-MAPPING");
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->ints.size(), 1u + 2u * 336u);
    EXPECT_EQ(mapping->ints[0], 336);
    EXPECT_EQ(mapping->ints[2 * 335 + 2], 335); // the last output component

    // The vector limit names the tube-decoded controller.
    const Call* custom = find(calls, "controller", "CUSTOM");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->format, "sispdd");
    EXPECT_EQ(custom->strings[1], "OMVELA-TUBE-DECODED");
    const Call* limit = find(calls, "set_info", "VECTOR-LIMIT");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->format, "spi");
    EXPECT_EQ(limit->handles[0], custom->made);
    EXPECT_EQ(limit->ints, std::vector<int>{8});

    // The tube: 336 shapes of 188 points, mirrored over the mouthpiece group.
    const Call* tube = find(calls, "object", "MULTIPLE-POINTS");
    ASSERT_NE(tube, nullptr);
    EXPECT_EQ(tube->handles.size(), 3u + 336u);
    int shapes = 0;
    for (const Call& c : calls) {
        if (c.function != "controller" || c.strings[0] != "CONSTANT" || c.ints[0] != 188) continue;
        ASSERT_EQ(c.doubles.size(), 188u);
        EXPECT_EQ(c.made, tube->handles[std::size_t(3 + shapes)]) << "shapes in step order";
        for (auto [a, b] : {std::pair{0, 6}, {1, 5}, {2, 4}, {3, 7}}) EXPECT_EQ(c.doubles[a], c.doubles[b]);
        ++shapes;
    }
    EXPECT_EQ(shapes, 336);

    // The valve's record: kind, reed access, rest opening, mouthpiece access, six controllers.
    const Call* valve = find(calls, "connection", "VALVE");
    ASSERT_NE(valve, nullptr);
    EXPECT_EQ(valve->format, "spdppppppp");
    EXPECT_EQ(valve->doubles, std::vector<double>{0.005});
    EXPECT_EQ(&calls.back(), valve);
}

// The control network keeps the build's numbering: its steps sit at their
// numbers, the largest table fills the record's values exactly, the attack
// shapes are a length and a list each, and the note-event script names the
// voice's own event controller at all four places.
TEST_F(FakeBuild, TheControlNetworkKeepsItsStepsNumbersAndRecords)
{
    const std::vector<Step>& steps = saxophonePatchSteps();
    std::map<int, std::size_t> at; // step number -> index in the table and in the calls
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(at.emplace(steps[i].number, i).second);
    for (int n = 1; n <= 557; ++n) EXPECT_TRUE(at.count(n)) << "step " << n;
    for (int n = 626; n <= kSaxophonePatchSteps; ++n) EXPECT_TRUE(at.count(n)) << "step " << n;

    const std::vector<Call> calls = run(1);
    ASSERT_EQ(calls.size(), steps.size());
    const struct {
        int step;
        const char* name;
        std::size_t values;
    } tables[] = {{471, "zeta-scaler-table_t02", 123},
                  {490, "gamma-range-table_t02", 205},
                  {545, "holes-positions-delta-table_t02", 1107}};
    for (const auto& t : tables) {
        const Call& c = calls[at[t.step]];
        EXPECT_EQ(nameOf(c), t.name);
        EXPECT_EQ(c.doubles.size(), 1 + t.values) << t.name; // the update period, then the values
    }
    const Call& delta = calls[at[545]];
    EXPECT_EQ(delta.strings.size() + delta.ints.size() + delta.doubles.size(),
              std::size_t(stepRecordSize(saxophonePatchSteps()).values))
        << "the largest table is the record's largest step";

    const int lengths[6] = {20, 10, 20, 14, 20, 20};
    for (int k = 0; k < 6; ++k) {
        const Call& length = calls[at[507 + 2 * k]];
        const Call& list = calls[at[508 + 2 * k]];
        EXPECT_EQ(length.doubles, std::vector<double>{double(lengths[k])}) << "shape " << k + 1;
        EXPECT_EQ(list.ints, std::vector<int>{lengths[k]});
        ASSERT_EQ(list.doubles.size(), std::size_t(lengths[k]));
        EXPECT_EQ(list.doubles.back(), 1.0) << "every shape ends at full pressure";
    }
    // The choice script reads the choice, the record, the envelope and the six shapes.
    EXPECT_EQ(calls[at[519]].handles.size(), 15u);
    EXPECT_EQ(calls[at[519]].handles[3], calls[at[507]].made);
    EXPECT_EQ(calls[at[519]].handles[14], calls[at[518]].made);

    const std::string event = calls[at[465]].strings.at(1);
    std::size_t own = 0;
    for (std::size_t p = event.find("'midi-note-event_t02'"); p != std::string::npos;
         p = event.find("'midi-note-event_t02'", p + 1))
        ++own;
    EXPECT_EQ(own, 4u);
    EXPECT_EQ(event.find("_t01'"), std::string::npos);
    EXPECT_EQ(calls[at[557]].handles.size(), 38u) << "the note mapping's inputs";
}

// No step overwrites the handle of another: a later step that names a slot
// gets the entity the build order means by it.
TEST(PatchTable, EveryEntityKeepsASlotOfItsOwn)
{
    std::map<int, int> madeAt;
    for (const Step& s : saxophonePatchSteps()) {
        if (s.slot < 0) continue;
        EXPECT_TRUE(s.slot < kPatchHandleSlots - 10) << "step " << s.number << " slot " << s.slot;
        const auto [it, fresh] = madeAt.emplace(s.slot, s.number);
        EXPECT_TRUE(fresh) << "slot " << s.slot << " made at steps " << it->second << " and " << s.number;
    }
    if (saxophonePatchComplete()) {
        EXPECT_EQ(madeAt.size(), 635u);
    }
}

TEST_F(FakeBuild, AFailedStepIsReportedOnceAndTheBuildGoesOn)
{
    rec.failTube = true;
    const std::vector<Call> calls = run(0);
    EXPECT_EQ(last.firstFailedStep, 365);
    EXPECT_LT(last.result, 0); // the valve misses its tube access in turn
    EXPECT_EQ(calls.back().strings[0], "VALVE");
    EXPECT_EQ(calls.back().made, nullptr);
}

TEST_F(FakeBuild, TheBuilderChecksItsArgumentsAndBuildsNothingThatCannotSound)
{
    int context = 0;
    auto* ctx = reinterpret_cast<Pherin_Context*>(&context);
    for (int slot : {-1, 4, 1000}) EXPECT_EQ(buildVoicePatchWith(kFake, ctx, slot, nullptr), -1);
    EXPECT_EQ(buildVoicePatchWith(kFake, nullptr, 0, nullptr), -1);
    EXPECT_TRUE(rec.calls.empty());

    rec.valve = false;
    StepRun report;
    EXPECT_LT(buildVoicePatchWith(kFake, ctx, 0, &report), 0);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_NE(report.firstFailedStep, 0);
    EXPECT_EQ(rec.current, nullptr);

    rec.valve = true;
    buildVoicePatchWith(kFake, ctx, 1, &report);
    EXPECT_EQ(rec.current, nullptr) << "the thread's own context comes back";
    EXPECT_EQ(rec.calls.empty(), !saxophonePatchComplete());
}

// The patch's scripts are the ones the expression tests run from the corpus.
TEST(PatchScripts, MatchTheScriptCorpusByteForByte)
{
    const char* root = std::getenv("STRELO_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : STRELO_BUILT_FROM) + "/tests/kernel/expression/data/voice_scripts.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, std::string> corpus;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@ ", 0) != 0) continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        std::getline(in, corpus[name]);
    }
    for (const PatchScript& s : saxophonePatchScripts()) {
        ASSERT_TRUE(corpus.count(s.name)) << s.name;
        EXPECT_EQ(corpus[s.name], s.text) << s.name;
    }
}

// Every script the build passes is a corpus script (the texts the expression
// tests compile and run in both precisions and backends), with the corpus
// entry's dimension, period and kinds of inputs: v a controller, c a
// container, o an object the engine wraps.
TEST(PatchScripts, EveryScriptOfTheTableIsACorpusScriptOfTheSameShape)
{
    struct Entry {
        std::string text;
        int dimension;
        double period;
        std::string inputs;
    };
    const char* root = std::getenv("STRELO_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : STRELO_BUILT_FROM) + "/tests/kernel/expression/data/voice_scripts.txt");
    ASSERT_TRUE(in.good());
    std::vector<Entry> corpus;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("@ ", 0) != 0) continue;
        std::istringstream head(line.substr(2));
        std::string name;
        Entry e;
        head >> name >> e.dimension >> e.period >> e.inputs;
        if (e.inputs == "-") e.inputs.clear();
        std::getline(in, e.text);
        corpus.push_back(e);
    }
    std::map<int, char> kindOfSlot;
    for (const Step& s : saxophonePatchSteps()) {
        if (s.slot < 0) continue;
        const bool container = s.call == StepCall::Controller && std::strcmp(s.args[0].text, "CONTAINER") == 0;
        const bool entity = s.call == StepCall::Object || s.call == StepCall::Access;
        kindOfSlot[s.slot] = container ? 'c' : entity ? 'o' : 'v';
    }
    int scripts = 0;
    for (const Step& s : saxophonePatchSteps()) {
        if (s.call != StepCall::Controller || std::strcmp(s.args[0].text, "EXPRESSION") != 0) continue;
        ++scripts;
        SCOPED_TRACE("step " + std::to_string(s.number));
        std::string inputs;
        for (std::size_t a = 4; a < s.args.size(); ++a) {
            const StepArg& arg = s.args[a];
            if (arg.kind == StepArg::Slot) inputs += kindOfSlot.count(arg.slot) ? kindOfSlot[arg.slot] : '?';
            for (int k = 0; arg.kind == StepArg::Slots && k < arg.count; ++k)
                inputs += kindOfSlot.count(arg.slots[k]) ? kindOfSlot[arg.slots[k]] : '?';
        }
        // '?': a slot no step of the table makes yet (the table is still incomplete).
        auto sameInputs = [&](const std::string& want) {
            if (want.size() != inputs.size()) return false;
            for (std::size_t k = 0; k < want.size(); ++k)
                if (inputs[k] != '?' && inputs[k] != want[k]) return false;
            return true;
        };
        bool found = false;
        for (const Entry& e : corpus)
            found = found || (e.text == s.args[3].text && e.dimension == int(s.args[1].number) &&
                              e.period == s.args[2].number && sameInputs(e.inputs));
        EXPECT_TRUE(found) << "dimension " << s.args[1].number << ", period " << s.args[2].number << ", inputs "
                           << inputs << ":\n" << s.args[3].text;
    }
    EXPECT_GT(scripts, 30);
}

TEST(PatchNames, TheVoiceDigitGoesOnlyWhereANameEnds)
{
    EXPECT_EQ(voiceName("reed-freq_t01", 0), "reed-freq_t01");
    EXPECT_EQ(voiceName("reed-freq_t01", 3), "reed-freq_t04");
    EXPECT_EQ(voiceName("tube_freqs", 3), "tube_freqs");
    const std::string script = "send_message('midi-note-event_t01',1); y_t01_0 = 1; w_t01_3 = 2; "
                               "send_message('midi-note-event_t01',2); index_t01_9_nxt = 3";
    const std::string two = voiceText(script.c_str(), 1);
    EXPECT_EQ(two, "send_message('midi-note-event_t02',1); y_t01_0 = 1; w_t01_3 = 2; "
                   "send_message('midi-note-event_t02',2); index_t01_9_nxt = 3");
}

} // namespace
