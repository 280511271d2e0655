/*
 * Drives the engine's C functions against a small model of known values and compares return codes,
 * results, printed errors and rendered samples. Small builders turn C++ values into argument
 * records, and the fixture makes a fresh context with fake entities for each test, so settings do
 * not leak from one to the next. Two large tables cover reading and writing by keyword; the later
 * tests render blocks, send messages, split the context and call from several threads. A failed
 * call leaves a latched error on its context that blocks synthesis until a clear or a later
 * successful call, which is why the order of calls matters in many places.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <limits>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "capi_fakes.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "connections/ConnectionManager.h"
#include "pherin.h"
#include "services/Shells.h"

using namespace capifakes;
using k2test::ConsoleCapture;

namespace {

// One argument of a record.
struct Arg {
    // The letter says which member of the value is valid, so the two must be set together; the
    // four builders below do that.
    char letter;
    _Pherin_Value v;
};
Arg S(const char* s)
{
    Arg a{'s', {}};
    a.v._string = const_cast<char*>(s);
    return a;
}
Arg I(int i)
{
    Arg a{'i', {}};
    a.v._int = i;
    return a;
}
Arg D(double d)
{
    Arg a{'d', {}};
    a.v._double = d;
    return a;
}
// The slot holds a plain void pointer, so const is cast away here. That lets the tables take any
// entity, or an address that is none.
Arg P(const void* p)
{
    Arg a{'p', {}};
    a.v._ptr = const_cast<void*>(p);
    return a;
}

struct Rec {
    _Pherin_Arguments* a = nullptr;
    Rec(std::initializer_list<Arg> args) : Rec(std::vector<Arg>(args)) {}
    explicit Rec(const std::vector<Arg>& args)
    {
        std::string format;
        for (const Arg& x : args)
            format += x.letter;
        a = pherin_alloc_arguments(format.c_str());
        int i = 0;
        for (const Arg& x : args)
            a->data[i++] = x.v;
    }
    ~Rec() { pherin_free_arguments(a); }
    Rec(const Rec&) = delete;
    Rec& operator=(const Rec&) = delete;
};

// The kind decides which field counts: text for 's', number otherwise. The other one keeps its
// empty or zero start value.
struct Got {
    int code;
    char kind;
    double number;
    std::string text;
};

Got get(Context* ctx, std::initializer_list<Arg> args)
{
    Rec r(args);
    // One buffer serves both kinds of answer: its first double holds a number, or its bytes hold a
    // terminated text. The size is passed in bytes.
    double result[32] = {};
    char kind = '?';
    Got g{};
    g.code = pherin_get_info(ctx, &kind, result, int(sizeof result), r.a);
    g.kind = kind;
    if (kind == 's')
        g.text = reinterpret_cast<const char*>(result);
    else
        g.number = result[0];
    return g;
}

int set(Context* ctx, std::initializer_list<Arg> args)
{
    Rec r(args);
    return pherin_set_info(ctx, r.a);
}

class CApi : public ::testing::Test {
protected:
    // The context comes first because all the entities need it. Both accesses share one object and
    // one location, but the connection knows just the first, so tests can tell apart what depends
    // on the access itself. The controller gain has a name and location has none.
    void SetUp() override
    {
        ctx = pherin_make_context();
        obj = new FakeModal(ctx, 3, 2);
        obj->setNormalizationController(constant(ctx, {4.0}));
        location = constant(ctx, {0.5, 0.25, 0.0});
        access = new FakeAccess(obj, location);
        other = new FakeAccess(obj, location);
        connection = new FakeConnection(ctx, access);
        gain = constant(ctx, {1.0, 2.0, 3.0}, "gain_t01");
    }
    // The entities made with new are not deleted one by one here; they were made for this context,
    // and it is what gets destroyed.
    void TearDown() override { pherin_destroy_context(ctx); }

    std::string err() const { return ConsoleCapture::err(); }

    ConsoleCapture console;
    Context* ctx = nullptr;
    FakeModal* obj = nullptr;
    Controller* location = nullptr;
    FakeAccess* access = nullptr;
    FakeAccess* other = nullptr;
    FakeConnection* connection = nullptr;
    Controller* gain = nullptr;
};

} // namespace

TEST_F(CApi, EveryInformationKeywordAnswers)
{
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int code;
        double number; // checked when code is 0 and text is null
        const char* text;
    };
    // Read from the engine instead of written as a number, so the table does not depend on the
    // default.
    const double tolerance = ctx->connections().getTolerance();
    // Most numbers follow from the fakes. The location (0.5, 0.25, 0) has the norm root of 0.25 +
    // 0.0625 = 0.3125, and mode 2 has the frequency 100 * 3 = 300. A double index is cut, not
    // rounded: 1.9 reads component 1, which is 0.25. Codes differ by cause: a wrong kind of handle
    // gives -80 in many rows, a mode index out of range -126, a point index -127.
    const std::vector<Case> cases = {
        {"admittance self", {S("admittance"), P(access)}, 0, 1.5, nullptr},
        {"admittance pair", {S("ADMITTANCE"), P(access), P(other)}, 0, 2.5, nullptr},
        {"admittance conn", {S("admittance"), P(connection)}, 0, 0.0625, nullptr},
        {"admittance ctl", {S("admittance"), P(gain)}, -80, 0, nullptr},
        {"auto-normalise", {S("auto-normalise")}, 0, 1.0, nullptr},
        {"bounding-box-max", {S("bounding-box-max"), P(obj), I(0)}, -83, 0, nullptr},
        {"bounding-box-min", {S("bounding-box-min"), P(obj), I(0)}, -83, 0, nullptr},
        {"cct-ovrel", {S("cct-ovrel")}, -117, 0, nullptr},
        {"cct-quarpel", {S("cct-quarpel")}, -117, 0, nullptr},
        {"clip", {S("clip")}, 0, 0.0, nullptr},
        {"compliance", {S("compliance"), P(access)}, 0, 3.5, nullptr},
        {"compliance pair", {S("compliance"), P(access), P(other)}, 0, 4.5, nullptr},
        {"connection fv", {S("connection"), P(connection), S("force-vertical")}, 0, 20.0, nullptr},
        {"connection sh", {S("connection"), P(connection), S("speed-horizontal")}, 0, 23.0, nullptr},
        {"connection rp", {S("connection"), P(connection), S("relative-position")}, 0, -0.75, nullptr},
        {"connection rs", {S("connection"), P(connection), S("relative-speed")}, 0, 0.375, nullptr},
        {"connection other", {S("connection"), P(connection), S("bogus")}, 0, 0.0, nullptr},
        {"connection short", {S("connection"), P(connection)}, -1, 0, nullptr},
        {"connection access", {S("connection"), P(access), S("force-vertical")}, -80, 0, nullptr},
        {"decoded", {S("decoded"), P(access), I(1)}, 0, 11.0, nullptr},
        {"decoded range", {S("decoded"), P(access), I(3)}, -126, 0, nullptr},
        {"element-node", {S("element-node"), P(obj), I(1), I(1)}, -83, 0, nullptr},
        {"force", {S("force"), P(connection)}, 0, 9.0, nullptr},
        {"force access", {S("force"), P(access)}, -80, 0, nullptr},
        {"indices-range", {S("indices-range"), P(obj), I(1), I(2), I(3)}, -117, 0, nullptr},
        {"loc-norm", {S("loc-norm"), P(access)}, 0, std::sqrt(0.3125), nullptr},
        {"location", {S("location"), P(access), I(1)}, 0, 0.25, nullptr},
        {"location range", {S("location"), P(access), I(-1)}, -126, 0, nullptr},
        {"location double index", {S("location"), P(access), D(1.9)}, 0, 0.25, nullptr},
        {"mass", {S("mass"), P(obj)}, 0, 0.02, nullptr},
        {"max-sample", {S("max-sample")}, 0, 0.0, nullptr},
        {"message-level", {S("message-level")}, 0, 1.0, nullptr},
        {"message-name", {S("message-name"), P(gain)}, 0, 0, "gain_t01"},
        {"message-name unnamed", {S("message-name"), P(location)}, 0, 0, ""},
        {"message-name object", {S("message-name"), P(obj)}, -80, 0, nullptr},
        {"modal-norm", {S("modal-norm"), P(obj)}, 0, 0.25, nullptr},
        {"modal-speed-component", {S("modal-speed-component"), P(obj), I(2)}, 0, 1.5, nullptr},
        {"modal-speed-component range", {S("modal-speed-component"), P(obj), I(3)}, -126, 0, nullptr},
        {"modal-speed-norm", {S("modal-speed-norm"), P(obj)}, 0, std::sqrt(3.5), nullptr},
        {"mode-frequency", {S("mode-frequency"), P(obj), I(2)}, 0, 300.0, nullptr},
        {"mode-frequency range", {S("mode-frequency"), P(obj), I(3)}, -126, 0, nullptr},
        {"mode-frequency ctl", {S("mode-frequency"), P(gain), I(0)}, -80, 0, nullptr},
        {"mode-loss", {S("mode-loss"), P(obj), I(1)}, 0, 0.1, nullptr},
        {"mode-shape", {S("mode-shape"), P(obj), I(1), I(1)}, 0, 1.01, nullptr},
        {"mode-shape point", {S("mode-shape"), P(obj), I(1), I(2)}, -127, 0, nullptr},
        {"mode-shape mode", {S("mode-shape"), P(obj), I(5), I(0)}, -126, 0, nullptr},
        {"num-dimensions", {S("num-dimensions"), P(gain)}, 0, 3.0, nullptr},
        {"num-dimensions object", {S("num-dimensions"), P(obj)}, -80, 0, nullptr},
        {"num-elements", {S("num-elements"), P(obj)}, -83, 0, nullptr},
        {"num-modes", {S("num-modes"), P(obj)}, 0, 3.0, nullptr},
        {"num-nodes", {S("num-nodes"), P(obj)}, -83, 0, nullptr},
        {"num-outputs", {S("num-outputs")}, 0, double(ctx->outputs().getNum()), nullptr},
        {"num-points", {S("num-points"), P(obj)}, 0, 2.0, nullptr},
        {"num-points ctl", {S("num-points"), P(gain)}, -83, 0, nullptr},
        {"physical", {S("physical"), S("mass"), P(obj)}, 0, 0.02, nullptr},
        {"physical other", {S("physical"), S("STIFFNESS"), P(obj)}, 0, 0.0, nullptr},
        {"physical unknown", {S("physical"), S("bogus"), P(obj)}, -79, 0, nullptr},
        {"position access", {S("position"), P(access)}, 0, 0.125, nullptr},
        {"position conn", {S("position"), P(connection)}, 0, -0.75, nullptr},
        {"position ctl", {S("position"), P(gain)}, -80, 0, nullptr},
        {"progress-bar-interface", {S("progress-bar-interface")}, 0, 0, "graphical-internal"},
        {"progress-bar-state", {S("progress-bar-state")}, 0, 0.0, nullptr},
        {"record", {S("record"), I(0)}, 0, 0.0, nullptr},
        {"remote-plotter", {S("remote-plotter"), I(0)}, 0, 0.0, nullptr},
        {"sample-period", {S("sample-period")}, 0, 1.0 / 44100.0, nullptr},
        {"sample-rate", {S("sample-rate")}, 0, 44100.0, nullptr},
        {"script-language", {S("script-language")}, -117, 0, nullptr},
        {"signal-handled", {S("signal-handled"), I(0)}, 0, 0.0, nullptr},
        {"solver-tolerance", {S("solver-tolerance"), D(0)}, 0, tolerance, nullptr},
        {"speed access", {S("speed"), P(access)}, 0, 0.5, nullptr},
        {"speed conn", {S("speed"), P(connection)}, 0, 0.375, nullptr},
        {"speed ctl", {S("speed"), P(gain)}, -80, 0, nullptr},
        {"static-stiffness", {S("static-stiffness"), P(access)}, 0, 5.5, nullptr},
        {"static-stiffness pair", {S("static-stiffness"), P(access), P(other)}, 0, 6.5, nullptr},
        {"test", {S("test"), P(connection)}, 0, 42.0, nullptr},
        {"test access", {S("test"), P(access)}, -80, 0, nullptr},
        {"time", {S("time")}, 0, 0.0, nullptr},
        {"time-sample", {S("time-sample")}, 0, 0.0, nullptr},
        {"type", {S("type"), P(obj)}, 0, 0, "FakeModal"},
        {"type null", {S("type"), P(nullptr)}, -133, 0, nullptr}, // a null handle is no live handle
        {"value", {S("value"), P(gain), I(2)}, 0, 3.0, nullptr},
        {"value range", {S("value"), P(gain), I(3)}, -11, 0, nullptr},
        {"value object", {S("value"), P(obj), I(0)}, -80, 0, nullptr},
        {"value-for-message", {S("value-for-message"), S("gain_t01"), I(1)}, 0, 2.0, nullptr},
        {"value-for-message unknown", {S("value-for-message"), S("nobody"), I(0)}, -1, 0, nullptr},
        {"value-for-message range", {S("value-for-message"), S("gain_t01"), I(3)}, -11, 0, nullptr},
        {"vector-limit", {S("vector-limit"), P(gain), I(0)}, 0, 3.0, nullptr},
        {"vector-limit object", {S("vector-limit"), P(obj), I(0)}, 0, 0.0, nullptr},
        {"volume", {S("volume"), P(obj)}, 0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        // Without this the error text of an earlier row would satisfy the check for a message.
        ConsoleCapture::clearErr();
        Rec r(c.args);
        double result[32] = {};
        // The question mark is no valid answer, so the checks of kind below show that the call
        // wrote it, on failure too.
        char kind = '?';
        const int code = pherin_get_info(ctx, &kind, result, int(sizeof result), r.a);
        EXPECT_EQ(code, c.code) << c.what << ": " << err();
        // The same code stays on the context after the call. It does not disturb the next row,
        // whose call starts by clearing it.
        EXPECT_EQ(pherin_error_get_code_context(ctx), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(kind, 'd') << c.what;
            EXPECT_EQ(result[0], 0.0) << c.what; // a failed get leaves 0
            EXPECT_NE(err(), "") << c.what;
        } else if (c.text != nullptr) {
            EXPECT_EQ(kind, 's') << c.what;
            EXPECT_STREQ(reinterpret_cast<const char*>(result), c.text) << c.what;
        } else {
            EXPECT_EQ(kind, 'd') << c.what;
            EXPECT_DOUBLE_EQ(result[0], c.number) << c.what;
        }
    }
}

TEST_F(CApi, EveryKeywordIsKnownInAnyCase)
{
    const char* names[] = {
        "admittance", "auto-normalise", "bounding-box-max", "bounding-box-min", "cct-ovrel", "cct-quarpel",
        "clip", "compliance", "connection", "decoded", "element-node", "force", "indices-range", "loc-norm",
        "location", "mass", "max-sample", "message-level", "message-name", "modal-norm", "modal-speed-component",
        "modal-speed-norm", "mode-frequency", "mode-loss", "mode-shape", "num-dimensions", "num-elements",
        "num-modes", "num-nodes", "num-outputs", "num-points", "physical", "position", "progress-bar-interface",
        "progress-bar-state", "record", "remote-plotter", "sample-period", "sample-rate", "script-language",
        "signal-handled", "solver-tolerance", "speed", "static-stiffness", "test", "time", "time-sample", "type",
        "value", "value-for-message", "vector-limit", "volume",
    };
    // Guards the list itself: a name dropped by accident changes the count and stops the test.
    ASSERT_EQ(sizeof names / sizeof names[0], 52u);
    for (const char* n : names) {
        std::string upper(n);
        // The character goes through unsigned char because toupper is undefined for negative
        // values other than EOF.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The keyword is sent alone, so many of these calls fail for lack of arguments. That is
        // accepted: the check is that the failure does not say the keyword is unknown, for reading
        // and for writing.
        for (const std::string& spelled : {std::string(n), upper}) {
            ConsoleCapture::clearErr();
            get(ctx, {S(spelled.c_str())});
            EXPECT_EQ(err().find("unknown keyword for info"), std::string::npos) << spelled;
            ConsoleCapture::clearErr();
            set(ctx, {S(spelled.c_str())});
            EXPECT_EQ(err().find("unknown keyword for set info"), std::string::npos) << spelled;
        }
    }
    // the recorder was never switched on by these probes
    pherin_set_info(ctx, Rec({S("record"), I(0)}).a);
}

TEST_F(CApi, SettingsTakeEffect)
{
    // Each row writes with one record and reads back with another. They may use different
    // keywords, as when the mass is set through physical and read through mass, so a row also
    // shows that both reach the same value.
    struct Case {
        const char* what;
        std::vector<Arg> setArgs;
        std::vector<Arg> getArgs;
        double expect;
    };
    const std::vector<Case> cases = {
        {"auto-normalise", {S("auto-normalise"), I(0)}, {S("auto-normalise")}, 0.0},
        {"clip", {S("CLIP"), D(1.0)}, {S("clip")}, 1.0},
        {"clip from int", {S("clip"), I(2)}, {S("clip")}, 2.0},
        {"message-level", {S("message-level"), I(3)}, {S("message-level")}, 3.0},
        {"mode-frequency", {S("mode-frequency"), P(obj), I(1), D(250.0)}, {S("mode-frequency"), P(obj), I(1)}, 250.0},
        {"mode-loss", {S("mode-loss"), P(obj), I(0), D(0.5)}, {S("mode-loss"), P(obj), I(0)}, 0.5},
        {"mode-shape", {S("mode-shape"), P(obj), I(1), I(1), D(7.5)}, {S("mode-shape"), P(obj), I(1), I(1)}, 7.5},
        {"physical", {S("physical"), S("mass"), P(obj), D(0.5)}, {S("mass"), P(obj)}, 0.5},
        {"position", {S("position"), P(access), D(0.3)}, {S("position"), P(access)}, 0.3},
        {"progress-bar-state", {S("progress-bar-state"), I(1)}, {S("progress-bar-state")}, 1.0},
        {"remote-plotter", {S("remote-plotter"), I(1)}, {S("remote-plotter"), I(0)}, 1.0},
        {"sample-rate", {S("sample-rate"), D(22050.0)}, {S("sample-rate")}, 22050.0},
        {"signal-handled", {S("signal-handled"), I(1)}, {S("signal-handled"), I(0)}, 1.0},
        {"solver-tolerance", {S("solver-tolerance"), D(1e-9)}, {S("solver-tolerance"), D(0)}, 1e-9},
        {"value", {S("value"), P(gain), I(1), D(9.0)}, {S("value"), P(gain), I(1)}, 9.0},
        {"value-for-message", {S("value-for-message"), S("gain_t01"), I(0), D(5.0)}, {S("value"), P(gain), I(0)}, 5.0},
        {"vector-limit", {S("vector-limit"), P(gain), I(2)}, {S("vector-limit"), P(gain), I(0)}, 2.0},
        // A limit is a hint for products: the dimension stays.
        {"vector-limit keeps the dimension", {S("vector-limit"), P(gain), I(2)}, {S("num-dimensions"), P(gain)}, 3.0},
    };
    for (const Case& c : cases) {
        Rec s(c.setArgs);
        // Stops at a failed write, because the read after it would compare an old value.
        ASSERT_EQ(pherin_set_info(ctx, s.a), 0) << c.what << ": " << err();

        Rec g(c.getArgs);
        EXPECT_DOUBLE_EQ(pherin_get_info_scalar_with_context(ctx, g.a), c.expect) << c.what;
    }
    set(ctx, {S("signal-handled"), I(0)});
}

TEST_F(CApi, SettingErrors)
{
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int code;
        const char* text; // expected in standard error
    };
    // The rows move from unknown and read-only keywords to bad ranges, kinds, counts and handles.
    // The address of ctx stands for a pointer that is no entity and gives -133, while a null
    // handle gives -80 here. Reading the type of a null handle gives -133 instead, so the two
    // directions do not share that code.
    const std::vector<Case> cases = {
        {"unknown", {S("frobnicate"), D(1)}, -1, "unknown keyword for set info 'frobnicate'"},
        {"get only", {S("time"), D(1)}, -1, "keyword not implemented yet time"},
        {"get only 2", {S("admittance"), P(access)}, -1, "keyword not implemented yet admittance"},
        {"level", {S("message-level"), I(7)}, -17, "bad message level (must be 0, 1, 2 or 3)"},
        {"mode range", {S("mode-frequency"), P(obj), I(9), D(1)}, -126, "the mode number must lie between"},
        {"not modal", {S("mode-frequency"), P(gain), I(0), D(1)}, -80, "invalid argument type for function"},
        {"point range", {S("mode-shape"), P(obj), I(1), I(9), D(1)}, -127, "the point number must lie between"},
        {"position ctl", {S("position"), P(gain), D(1)}, -80, "expected an access"},
        {"interface", {S("progress-bar-interface"), S("bogus")}, -1, "unknown interface bogus"},
        {"language", {S("script-language"), S("fortran")}, -1, "unknown language fortran"},
        {"rate zero", {S("sample-rate"), D(0.0)}, -79, "invalid sample rate"},
        {"rate beyond any model", {S("sample-rate"), D(1e300)}, -79, "invalid sample rate"},
        {"value dim", {S("value"), P(gain), I(3), D(1)}, -85, "the dimension is invalid"},
        {"vfm null", {S("value-for-message"), S(nullptr), I(0), D(1)}, -79, "invalid arguments for function"},
        {"vfm unknown", {S("value-for-message"), S("nobody"), I(0), D(1)}, -1,
         "Could not find controller with message 'nobody'"},
        {"vfm dim", {S("value-for-message"), S("gain_t01"), I(3), D(1)}, -11, "bad controller dimension"},
        {"limit", {S("vector-limit"), P(gain), I(5)}, -85, "the dimension is invalid"},
        {"missing value", {S("clip")}, -132, "wrong number of arguments"},
        {"string value", {S("clip"), S("loud")}, -1, "invalid cast from 's' to 'd'"},
        {"dead handle", {S("num-modes"), P(&ctx), I(3)}, -133, "Either the object is not a Pherin object"},
        {"null handle", {S("num-modes"), P(nullptr), I(3)}, -80, "invalid argument type for function"},
    };
    for (const Case& c : cases) {
        ConsoleCapture::clearErr();
        Rec r(c.args);
        // Code and text are both compared, because several causes share one code: -1 covers
        // unknown keywords, names and casts alike.
        EXPECT_EQ(pherin_set_info(ctx, r.a), c.code) << c.what << ": " << err();
        EXPECT_NE(err().find(c.text), std::string::npos) << c.what << ": " << err();
    }
    // A value that could not be converted was taken as 0.
    EXPECT_EQ(get(ctx, {S("clip")}).number, 0.0);
    // The rate refused above left the old one.
    EXPECT_EQ(pherin_get_sample_rate(ctx), 44100.0);
}

TEST_F(CApi, BadRecordsAreRefused)
{
    struct Case {
        const char* what;
        const char* format; // null: no record at all
        bool nullKeyword;
        const char* getText;
        const char* setText;
    };
    // The first three rows have no string in slot 0, for three different reasons. The last has the
    // right letter but a null pointer behind it, and must be reported as an unknown keyword, not
    // read.
    const Case cases[] = {
        {"no record", nullptr, false, "expecting a string as first argument", "expecting a string as first argument"},
        {"empty format", "", false, "expecting a string as first argument", "expecting a string as first argument"},
        {"number first", "di", false, "expecting a string as first argument", "expecting a string as first argument"},
        {"null keyword", "s", true, "unknown keyword for info", "unknown keyword for set info '(null)'"},
    };
    for (const Case& c : cases) {
        _Pherin_Arguments* a = nullptr;
        if (c.format != nullptr) {
            a = pherin_alloc_arguments(c.format);
            if (c.nullKeyword)
                a->data[0]._string = nullptr;
        }
        ConsoleCapture::clearErr();
        // Starts at 9 so that the zero found afterwards must have been written by the refused
        // call.
        double result[4] = {9.0};
        char kind = '?';
        EXPECT_EQ(pherin_get_info(ctx, &kind, result, 32, a), -1) << c.what;
        EXPECT_EQ(kind, 'd');
        EXPECT_EQ(result[0], 0.0);
        EXPECT_NE(err().find(c.getText), std::string::npos) << c.what << ": " << err();
        ConsoleCapture::clearErr();
        EXPECT_EQ(pherin_set_info(ctx, a), -1) << c.what;
        EXPECT_NE(err().find(c.setText), std::string::npos) << c.what << ": " << err();
        // In the first row there is no record, so this call gets null and has to accept it.
        pherin_free_arguments(a);
    }
    // A get with no result buffers still answers its code.
    EXPECT_EQ(pherin_get_info(ctx, nullptr, nullptr, 0, Rec({S("clip")}).a), 0);
}

TEST_F(CApi, GetChecksArgumentCountAndKinds)
{
    ConsoleCapture::clearErr();
    // The signature repeats, so the count check is what refuses this one.
    EXPECT_EQ(get(ctx, {S("mass"), P(obj), S("mass"), P(obj)}).code, -1);
    // The counts leave out the keyword: after the first mass come three values, where one is
    // expected.
    EXPECT_NE(err().find("wrong number of arguments (actual 3, expected 1) for get-info (mass)\n"), std::string::npos);
    ConsoleCapture::clearErr();
    // For clip the signature is a single s. Repeated, it asks for a string in the second slot, so
    // the number there is reported as a failed cast.
    EXPECT_EQ(get(ctx, {S("clip"), D(1)}).code, -1);
    EXPECT_NE(err().find("invalid cast from 'd' to 's'"), std::string::npos);
    ConsoleCapture::clearErr();
    EXPECT_EQ(get(ctx, {S("record")}).code, -1);
    EXPECT_NE(err().find("too few arguments"), std::string::npos);
    ConsoleCapture::clearErr();
    // A number where a handle belongs is treated as a handle that is not live, not as a failed
    // cast.
    EXPECT_EQ(get(ctx, {S("num-modes"), D(3.0)}).code, -133);
    ConsoleCapture::clearErr();
    EXPECT_EQ(get(ctx, {S("value"), P(gain), S("two")}).code, -1);
    EXPECT_NE(err().find("invalid cast from 's' to 'i'"), std::string::npos);
}

TEST_F(CApi, FreedControllerDimensionIsWrongKind)
{
    Controller* gone = constant(ctx, {1.0});
    delete gone;
    // The pointer serves as a bare address here: the engine must find out that it is no longer
    // known without reading the freed memory. This keyword reports it as the wrong kind, -80, and
    // not as a dead handle, -133.
    EXPECT_EQ(get(ctx, {S("num-dimensions"), P(gone)}).code, -80);
}

TEST_F(CApi, TextResultsAndTheirBuffers)
{
    char buffer[64];
    EXPECT_EQ(pherin_get_info_string("type", obj, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "FakeModal");
    // A size of 5 leaves room for four characters and the terminator, so gain_t01 is cut to gain
    // and the call still succeeds.
    EXPECT_EQ(pherin_get_info_string("message-name", gain, buffer, 5), 0);
    EXPECT_STREQ(buffer, "gain"); // cut to fit, always terminated
    // A numeric answer is turned into text by this function, so the caller need not know the kind.
    EXPECT_EQ(pherin_get_info_string("num-modes", obj, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "3");
    EXPECT_EQ(pherin_get_info_string("no-such", obj, buffer, sizeof buffer), -1);
    // With no buffer the call still reports whether the question could be answered.
    EXPECT_EQ(pherin_get_info_string("type", obj, nullptr, 0), 0);

    Rec r({S("sample-rate")});
    EXPECT_EQ(pherin_get_info_scalar(r.a), 44100.0);
    Rec t({S("type"), P(obj)});
    EXPECT_EQ(pherin_get_info_scalar(t.a), 0.0); // text is not a number
    EXPECT_EQ(pherin_get_info_scalar_with_context(nullptr, r.a), 0.0);
}

TEST_F(CApi, PositionResetsTheConnectionsOfTheAccess)
{
    // Sits on the second access, which has the same object and location as the first. If the reset
    // were chosen by object, this connection would be restarted too.
    auto* unrelated = new FakeConnection(ctx, other);
    ASSERT_EQ(set(ctx, {S("position"), P(access), D(0.5)}), 0);
    EXPECT_EQ(access->position, 0.5);
    EXPECT_EQ(connection->resets, 1);
    EXPECT_EQ(unrelated->resets, 0);
}

TEST_F(CApi, NumModesRecomputesTheObject)
{
    ASSERT_EQ(set(ctx, {S("num-modes"), P(obj), I(8)}), 0);
    // The new count reaches the object through compute, which the fake merely notes. A negative
    // count is refused with -79.
    EXPECT_EQ(obj->computedWith, 8);
    EXPECT_EQ(set(ctx, {S("num-modes"), P(obj), I(-2)}), -79);
}

TEST_F(CApi, LockedSampleRateIgnoresLaterRates)
{
    // Setting the rate by keyword locks it. The plain setter below still returns 0, but its 48000
    // has no effect, and the sample period follows the locked rate.
    ASSERT_EQ(set(ctx, {S("sample-rate"), D(22050.0)}), 0);
    EXPECT_EQ(pherin_set_sample_rate(ctx, 48000.0), 0);
    EXPECT_EQ(pherin_get_sample_rate(ctx), 22050.0);
    EXPECT_DOUBLE_EQ(get(ctx, {S("sample-period")}).number, 1.0 / 22050.0);
}

TEST_F(CApi, RecordingAndThePrecisionRule)
{
    ASSERT_EQ(set(ctx, {S("record"), I(1)}), 0);
    EXPECT_TRUE(ctx->script().recordingEnabled());
    EXPECT_EQ(ctx->script().count("pherin_set_info"), 0); // the switch itself is not recorded
    EXPECT_EQ(get(ctx, {S("record"), I(0)}).number, 1.0);

    // Clearing starts a new script while recording stays on. Precision may then be set several
    // times in a row, as float and double below; the rule bites once another command, here the
    // sample rate, has come in between.
    ASSERT_EQ(pherin_clear(ctx), 0);
    EXPECT_EQ(pherin_set_precision(ctx, "float"), 0);
    EXPECT_EQ(pherin_set_precision(ctx, "double"), 0);
    EXPECT_EQ(pherin_set_sample_rate(ctx, 44100.0), 0);
    ConsoleCapture::clearErr();
    EXPECT_EQ(pherin_set_precision(ctx, "float"), -135);
    EXPECT_NE(err().find("the command to set the precision must be the first one issued after 'new'"),
              std::string::npos);
    // The refused call must leave the precision at double, the last one accepted.
    EXPECT_TRUE(ctx->isDoublePrecision());

    // Any further set_info call is recorded.
    EXPECT_EQ(set(ctx, {S("clip"), D(1.0)}), 0);
    EXPECT_EQ(ctx->script().count("pherin_set_info"), 1);
    ASSERT_EQ(set(ctx, {S("record"), I(0)}), 0);
    EXPECT_FALSE(ctx->script().recordingEnabled());
    EXPECT_EQ(pherin_set_precision(ctx, "float"), 0); // no rule while not recording
}

TEST_F(CApi, BlockCopiesTheModelChannelAndZeroesTheRest)
{
    // From here on the fixture's entities are gone from the model, so obj, access and gain must
    // not be used after a clear. Tests that render build what they need afterwards.
    ASSERT_EQ(pherin_clear(ctx), 0);
    ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
    // The pointer is not kept: the output enters the context by itself, as the channel count below
    // shows. The two numbers are the channel and the component of the source controller.
    new PointOutput(constant(ctx, {0.5}), nullptr, 0, 0, ctx);
    ASSERT_EQ(pherin_get_num_output_channels(ctx), 1);

    // Both buffers start at 7, so the zeros on the right prove that the unused channel was written
    // and not just skipped.
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    float* out[2] = {left.data(), right.data()};
    ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 2, nullptr, out), 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_FLOAT_EQ(left[i], 0.5f) << i;
        EXPECT_EQ(right[i], 0.0f) << i;
    }
    EXPECT_EQ(get(ctx, {S("num-outputs")}).number, 1.0);

    // The clip level bounds what the caller receives.
    ASSERT_EQ(set(ctx, {S("clip"), D(0.25)}), 0);
    // The source still gives 0.5, but the level of 0.25 caps what arrives. Two blocks of 64 frames
    // then add up to 128 on the clock.
    ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 2, nullptr, out), 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(left[i], 0.25f) << i;

    // The clock advanced by the frames computed.
    EXPECT_EQ(get(ctx, {S("time-sample")}).number, 128.0);
}

// A clipped block holds every sample inside the clip level, one that is not a
// number included; without a clip level the values pass as they are.
TEST_F(CApi, AClippedBlockHoldsNoNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // With the level at 0.5, a NaN becomes 0, the infinities become 0.5 and -0.5, and 0.25 passes
    // unchanged because it is already inside.
    const struct {
        double value;
        float clipped;
    } cases[] = {{double(nan), 0.0f}, {double(inf), 0.5f}, {-double(inf), -0.5f}, {0.25, 0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Removes the output of the previous case, which would otherwise add to the same channel.
        ASSERT_EQ(pherin_clear(ctx), 0);
        ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
        new PointOutput(constant(ctx, {c.value}), nullptr, 0, 0, ctx);
        std::vector<float> left(16, 7.0f);
        float* out[1] = {left.data()};
        ASSERT_EQ(pherin_max_synthesis(ctx, 16, 0, 1, nullptr, out), 0);
        // Compares whether both are NaN, because a NaN is not equal to itself and a direct
        // comparison would fail.
        EXPECT_EQ(std::isnan(left[0]), std::isnan(c.value)) << "no clip level";
        ASSERT_EQ(set(ctx, {S("clip"), D(0.5)}), 0);
        ASSERT_EQ(pherin_max_synthesis(ctx, 16, 0, 1, nullptr, out), 0);
        for (float v : left) EXPECT_EQ(v, c.clipped);
    }
}

TEST_F(CApi, MessagesReachNamedControllersAtTheNextBlock)
{
    // The message values are doubles for both precisions, so in a float context the engine has to
    // convert them on the way.
    for (const char* precision : {"double", "float"}) {
        ASSERT_EQ(pherin_clear(ctx), 0);
        ASSERT_EQ(pherin_set_precision(ctx, precision), 0);
        // Must be made after the clear, which would have dropped it together with its name.
        Controller* g = constant(ctx, {0.0, 0.0}, "growl-ampl_t01");
        new PointOutput(g, nullptr, 0, 1, ctx);
        const double values[2] = {0.25, 0.75};
        EXPECT_EQ(pherin_message(ctx, "growl-ampl_t01", 2, values), 0);
        // A name that nobody registered is no error: the message is dropped and the next block
        // still runs.
        EXPECT_EQ(pherin_message(ctx, "nobody_t01", 2, values), 0);
        std::vector<float> left(32, 0.0f);
        float* out[1] = {left.data()};
        ASSERT_EQ(pherin_max_synthesis(ctx, 32, 0, 1, nullptr, out), 0);
        EXPECT_EQ(g->component(0), 0.25) << precision;
        EXPECT_EQ(g->component(1), 0.75) << precision;
        // The output reads component 1, so the last sample shows the second message value.
        EXPECT_FLOAT_EQ(left[31], 0.75f) << precision;
    }
}

TEST_F(CApi, RawMessagesAreTakenAsGiven)
{
    ASSERT_EQ(pherin_clear(ctx), 0);
    ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
    Controller* g = constant(ctx, {0.0}, "zeta_t02");
    // A float, to match the precision set above: the raw variant takes the memory as it is and
    // does not convert, so the sender must know the precision of the context.
    float v = 0.5f;
    EXPECT_EQ(pherin_message_raw(ctx, "zeta_t02", 1, &v), 0);
    std::vector<float> left(8);
    float* out[1] = {left.data()};
    ASSERT_EQ(pherin_max_synthesis(ctx, 8, 0, 1, nullptr, out), 0);
    EXPECT_EQ(g->component(0), 0.5);
}

namespace {
// Records how often the sender ran and with which format, so a test can tell which of two data
// pointers was handed over.
struct SenderLog {
    int calls = 0;
    std::string lastFormat;
};
int logSender(void* data, _Pherin_Arguments* args)
{
    auto* log = static_cast<SenderLog*>(data);
    ++log->calls;
    log->lastFormat = args && args->format ? args->format : "";
    // An unusual value, so that the caller can see it is passed through unchanged.
    return 7;
}
} // namespace

TEST_F(CApi, ForeignMessageSender)
{
    SenderLog first, second;
    ASSERT_EQ(pherin_set_foreign_message_sender(ctx, &first, logSender), 0);
    Rec r({S("note"), D(60)});
    EXPECT_EQ(ctx->registry().sendForeignMessage(r.a), 7);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.lastFormat, "sd");
    // New data, no new function: the function stays.
    ASSERT_EQ(pherin_set_foreign_message_sender(ctx, &second, nullptr), 0);
    // The 7 shows that the old function still runs. The counts show that it now gets the new data:
    // first stays at 1 and second rises to 1.
    EXPECT_EQ(ctx->registry().sendForeignMessage(r.a), 7);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(CApi, ClearEmptiesTheModelAndRestoresDefaults)
{
    set(ctx, {S("auto-normalise"), I(0)});
    set(ctx, {S("message-level"), I(3)});
    // Three levels are in play: 1 at the start, 3 as set above and 2 as the new default. Reading 2
    // after the clear shows that the default is used, not the old setting.
    pherin_set_default_message_level(ctx, 2);
    ASSERT_EQ(pherin_clear(ctx), 0);
    EXPECT_EQ(get(ctx, {S("auto-normalise")}).number, 1.0);
    EXPECT_EQ(get(ctx, {S("message-level")}).number, 2.0);
    EXPECT_EQ(get(ctx, {S("num-outputs")}).number, 0.0);
    // The object is gone, and its address is merely looked up, not followed.
    EXPECT_FALSE(ctx->registry().exists(obj));
    EXPECT_TRUE(ctx->isDoublePrecision());
    // Does the same as the clear above but takes no context, so it relies on ctx being current.
    ASSERT_EQ(pherin_new(), 0); // same on the current context
}

TEST_F(CApi, RunRejectsNegativeTimes)
{
    ConsoleCapture::clearErr();
    EXPECT_EQ(pherin_run(-1.0), -1);
    EXPECT_NE(err().find("invalid negative time for run"), std::string::npos);
    // A NaN is not below zero, so a plain test for negative times would let it through.
    EXPECT_EQ(pherin_run(std::nan("")), -1);
    // The errors above requested a stop; a new run is not cut short by it.
    EXPECT_EQ(pherin_run(0.001), 0);
    // At 44100 frames per second 0.001 seconds are 44.1 frames, and the fraction is dropped. The
    // two refused runs add nothing to the clock.
    EXPECT_EQ(get(ctx, {S("time-sample")}).number, 44.0);
    EXPECT_GE(get(ctx, {S("max-sample")}).number, 0.0);
}

TEST_F(CApi, OversizedBlocksAreRefused)
{
    std::vector<float> l(16);
    float* out[1] = {l.data()};
    // The shift gives 33554432 frames, while the buffer holds 16. The refusal must therefore come
    // before anything is written.
    EXPECT_EQ(pherin_max_synthesis(ctx, 1u << 25, 0, 1, nullptr, out), -79);
    EXPECT_NE(err().find("too many frames for one block"), std::string::npos);
    EXPECT_EQ(pherin_max_synthesis(ctx, 16, 0, 1, nullptr, out), -1); // latched
    // Clears the latch without touching the model, so the same call succeeds right after.
    pherin_error_clear();
    EXPECT_EQ(pherin_max_synthesis(ctx, 16, 0, 1, nullptr, out), 0);
}

TEST_F(CApi, SetNumberOfChannels)
{
    // Takes no context and so works on the current one, whose count is read back below.
    EXPECT_EQ(pherin_set_number_of_channels(2), 0);
    EXPECT_EQ(pherin_get_num_output_channels(ctx), 2);
    EXPECT_EQ(pherin_set_number_of_channels(-1), -79);
}

TEST_F(CApi, InputValuesSetAndSummed)
{
    ASSERT_EQ(ctx->inputs().setNum(2), 0);
    EXPECT_EQ(pherin_get_num_input_channels(ctx), 2);
    // Setting replaces the value and summing adds to it: 0.5 + 0.25 = 0.75 on channel 1.
    EXPECT_EQ(pherin_set_input(ctx, 1, 0.5), 0);
    EXPECT_EQ(pherin_sum_input(ctx, 1, 0.25), 0);
    EXPECT_EQ(ctx->inputs().value(1), 0.75);
    // Channels past the count are ignored.
    EXPECT_EQ(pherin_set_input(ctx, 2, 9.0), 0);
    EXPECT_EQ(pherin_sum_input(ctx, -1, 9.0), 0);
    EXPECT_EQ(pherin_sum_input(ctx, 7, 9.0), 0);

    float a[2] = {1.0f, 2.0f}, b[2] = {10.0f, 20.0f};
    float* p[2] = {a, b};
    // Adds one frame, the sample each pointer stands on, and moves every pointer in p forward by
    // one, so a host can call it once per sample. Channel 1 already held 0.75 and becomes 10.75;
    // channel 0 goes from 0 to 1.
    EXPECT_EQ(pherin_input_sum(ctx, 2, p), 0);
    EXPECT_EQ(p[0], a + 1);
    EXPECT_EQ(p[1], b + 1);
    EXPECT_EQ(ctx->inputs().value(0), 1.0);
    EXPECT_EQ(ctx->inputs().value(1), 10.75);
    EXPECT_EQ(pherin_input_sum(ctx, 2, nullptr), -79);

    EXPECT_EQ(pherin_clear_input_output_buffers(ctx), 0);
    // The clear sets the input values back to 0 but is not a clear of the model.
    EXPECT_EQ(ctx->inputs().value(1), 0.0);
}

TEST_F(CApi, OutputValuesOfTheCurrentSample)
{
    ASSERT_EQ(pherin_clear(ctx), 0);
    new PointOutput(constant(ctx, {0.5}), nullptr, 0, 0, ctx);
    new PointOutput(constant(ctx, {-0.25}), nullptr, 1, 0, ctx);
    std::vector<float> l(16), r(16);
    float* out[2] = {l.data(), r.data()};
    ASSERT_EQ(pherin_max_synthesis(ctx, 16, 0, 2, nullptr, out), 0);
    // After a block these calls give the values of its last computed sample; channels outside the
    // model read as 0.
    EXPECT_EQ(pherin_get_output(ctx, 0), 0.5);
    EXPECT_EQ(pherin_get_output(ctx, 1), -0.25);
    EXPECT_EQ(pherin_get_output(ctx, 2), 0.0);
    EXPECT_EQ(pherin_get_output(ctx, -1), 0.0);
    float x[3] = {}, y[3] = {}, z[3] = {9, 9, 9};
    float* p[3] = {x, y, z};
    // Writes one sample per channel and advances the pointers, the counterpart of the input sum.
    // The third channel has no output, so its 9 must be overwritten with 0, and its pointer still
    // moves.
    EXPECT_EQ(pherin_output_get(ctx, 3, p), 0);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_EQ(y[0], -0.25f);
    EXPECT_EQ(z[0], 0.0f);
    EXPECT_EQ(p[2], z + 1);
}

TEST_F(CApi, MultiGivesTheSameBlocksAsOneThread)
{
    // Builds the same model from scratch each time, so the two runs differ in nothing but the call
    // to pherin_multi.
    auto render = [&](bool multi) {
        pherin_clear(ctx);
        pherin_set_precision(ctx, "float");
        // The sources 0.1, 0.2 and 0.3 go to channels 0, 1 and 0. Channel 0 thus mixes two
        // outputs, which the split must add up as one thread does.
        for (int k = 0; k < 3; ++k) {
            Controller* src = constant(ctx, {0.1 * (k + 1)});
            new PointOutput(src, nullptr, k % 2, 0, ctx);
        }
        if (multi) {
            EXPECT_EQ(pherin_multi(ctx), 0);
        }
        std::vector<float> l(128), r(128);
        float* out[2] = {l.data(), r.data()};
        std::vector<float> all;
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(pherin_max_synthesis(ctx, 128, 0, 2, nullptr, out), 0);
            // Each block appends 128 left samples and then 128 right ones, so index 128 of the
            // result is the first sample of the right channel.
            all.insert(all.end(), l.begin(), l.end());
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    };
    const std::vector<float> single = render(false);
    const std::vector<float> split = render(true);
    ASSERT_EQ(single.size(), split.size());
    for (std::size_t i = 0; i < single.size(); ++i)
        ASSERT_FLOAT_EQ(single[i], split[i]) << i;
    EXPECT_FLOAT_EQ(single[0], 0.4f);   // channel 0: 0.1 + 0.3
    EXPECT_FLOAT_EQ(single[128], 0.2f); // channel 1
}

// Scripts draw from the generator of the context being computed, whatever
// context the calling thread holds current.
TEST_F(CApi, ABlockDrawsFromItsOwnContextsGenerator)
{
    // Hides the fixture's access of the same name. Making this context also makes it current, so
    // render has to select ctx itself before it builds anything.
    Pherin_Context* other = pherin_make_context();
    auto render = [&](Pherin_Context* current) {
        pherin_clear(ctx);
        pherin_set_precision(ctx, "float");
        // The make calls below take no context and would otherwise put the controllers and the
        // output into whichever context is current.
        pherin_set_current_context(ctx);
        _Pherin_Arguments* a = pherin_alloc_arguments("sids");
        pherin_fill_arguments(a, "EXPRESSION", 1, 0.0, "rand()");
        Pherin_Root* noise = pherin_make_controller(a);
        pherin_free_arguments(a);
        a = pherin_alloc_arguments("sid");
        pherin_fill_arguments(a, "CONSTANT", 1, 1.0);
        Pherin_Root* one = pherin_make_controller(a);
        pherin_free_arguments(a);
        a = pherin_alloc_arguments("pip");
        pherin_fill_arguments(a, noise, 0, one);
        EXPECT_NE(pherin_make_point_output(a), nullptr);
        pherin_free_arguments(a);
        // Switches after the model is built and just before the block, so that the current context
        // can influence nothing but the computation.
        pherin_set_current_context(current);
        std::vector<float> l(256);
        float* out[1] = {l.data()};
        EXPECT_EQ(pherin_max_synthesis(ctx, 256, 0, 1, nullptr, out), 0);
        EXPECT_EQ(pherin_get_current_context(), current) << "the caller's context comes back";
        return l;
    };
    const std::vector<float> own = render(ctx);
    // Makes sure that the noise really varies; with a constant signal the comparisons below would
    // prove nothing.
    EXPECT_NE(own[0], own[1]);
    // Equal samples are possible because each render starts with a clear that restarts the
    // generator of ctx. Numbers taken from the generator of the other context, or none with a null
    // current context, would show up here.
    EXPECT_EQ(render(other), own);
    EXPECT_EQ(render(nullptr), own);
    pherin_destroy_context(other);
}

TEST_F(CApi, MessagesWhileRecordingAreAppliedAndRecorded)
{
    ASSERT_EQ(set(ctx, {S("record"), I(1)}), 0);
    // Recording outlasts the clear. The controller is made after it, so that its name is still
    // known when the message arrives.
    ASSERT_EQ(pherin_clear(ctx), 0);
    Controller* g = constant(ctx, {0.0}, "noise-level_t03");
    const double v = 0.125;
    EXPECT_EQ(pherin_message(ctx, "noise-level_t03", 1, &v), 0);
    // The message enters the script under this name, not under the name of the function that was
    // called. The block below shows that it is applied as well.
    EXPECT_EQ(ctx->script().count("pherin_send_message"), 1);
    std::vector<float> l(8);
    float* out[1] = {l.data()};
    ASSERT_EQ(pherin_max_synthesis(ctx, 8, 0, 1, nullptr, out), 0);
    EXPECT_EQ(g->component(0), 0.125);
    set(ctx, {S("record"), I(0)});
}

TEST_F(CApi, MessagesFromOtherThreadsDuringBlocks)
{
    ASSERT_EQ(pherin_clear(ctx), 0);
    ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
    Controller* a = constant(ctx, {0.0}, "pressure_t01");
    Controller* b = constant(ctx, {0.0, 0.0}, "pitch_t01");
    new PointOutput(a, nullptr, 0, 0, ctx);

    std::atomic<bool> go{true};
    // Sends without a pause until told to stop. The first value runs from base to base + 0.099, so
    // for pressure_t01, with base 0, all values sent lie between 0 and 0.1.
    auto writer = [&](const char* name, int n, double base) {
        double v[2] = {base, base};
        int k = 0;
        while (go.load()) {
            v[0] = base + (k % 100) * 0.001;
            pherin_message(ctx, name, n, v);
            ++k;
        }
    };
    std::thread t1(writer, "pressure_t01", 1, 0.0);
    std::thread t2(writer, "pitch_t01", 2, 1.0);
    std::vector<float> l(64);
    float* out[1] = {l.data()};
    int corrupt = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out), 0);
        // Written as a negated range test so that a NaN, for which both comparisons are false,
        // counts as corrupt too.
        for (float x : l)
            if (!(x >= 0.0f && x <= 0.1f))
                ++corrupt; // only values that were sent may appear
    }
    EXPECT_EQ(corrupt, 0);
    go.store(false);
    // Both writers must have ended before the final messages are sent, or a late one of theirs
    // could overwrite them.
    t1.join();
    t2.join();
    // Unpaced writers may fill the ring (those messages are dropped); once
    // it has drained, the next messages arrive whole.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out), 0);
    // These values lie outside what the writers sent, at most 0.099 and 1.099, so finding them
    // proves that the last messages arrived and not older ones.
    const double last1 = 0.5, last2[2] = {1.5, 1.5};
    EXPECT_EQ(pherin_message(ctx, "pressure_t01", 1, &last1), 0);
    EXPECT_EQ(pherin_message(ctx, "pitch_t01", 2, last2), 0);
    ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out), 0);
    EXPECT_FLOAT_EQ(float(a->component(0)), 0.5f);
    EXPECT_FLOAT_EQ(float(b->component(0)), 1.5f);
    EXPECT_FLOAT_EQ(float(b->component(1)), 1.5f);
    for (float x : l)
        EXPECT_TRUE(std::isfinite(x));
}

TEST_F(CApi, SubContextTextWaitsForTheParentsFlush)
{
    // Built from ctx as its parent. Its text is held back and its error code is its own, so until
    // the flush the parent shows neither.
    auto* sub = new Context(*ctx);
    ConsoleCapture::clearOut();
    ConsoleCapture::clearErr();
    sub->messages().print(16, "from a worker %d\n", 3);
    sub->errors().error(56, 0, nullptr);
    EXPECT_EQ(ConsoleCapture::out(), "");
    EXPECT_EQ(ConsoleCapture::err(), "");
    EXPECT_EQ(sub->errors().getLastError(), -56);
    EXPECT_EQ(ctx->errors().getLastError(), 0);
    // The parent's flush is the point where the held text of its sub-contexts is printed.
    ctx->registry().flushMessages();
    EXPECT_EQ(ConsoleCapture::out(), "from a worker 3\n");
    EXPECT_NE(ConsoleCapture::err().find("*** ERROR: empty argument\n***\n"), std::string::npos);
    // The parent's captured error text holds what its worker reported.
    char text[256];
    // Reading the captured text takes no context argument, so the parent must be current.
    Pherin::setCurrentContext(ctx);
    ASSERT_EQ(pherin_error_get_string(0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("empty argument"), std::string::npos);
    // Deleted here, while the parent is still alive; TearDown destroys the parent afterwards.
    delete sub;
}

namespace {
// Throws when a value is set, to check that an exception does not cross the C boundary.
class ThrowingController : public Controller {
public:
    explicit ThrowingController(Context* ctx) : Controller(ctx, 1u) {}
    void changeBreakpoint(unsigned, double) override { throw std::runtime_error("no room for the breakpoint"); }
};
} // namespace

TEST_F(CApi, ExceptionsBecomeEngineErrors)
{
    auto* c = new ThrowingController(ctx);
    ctx->registry().registerController(c);
    ConsoleCapture::clearErr();
    // The exception ends as the engine error -71 with its text in the message, so a C caller sees
    // an ordinary failed call.
    EXPECT_EQ(set(ctx, {S("value"), P(c), I(0), D(1.0)}), -71);
    EXPECT_NE(err().find("*** ERROR: internal error\n"), std::string::npos);
    EXPECT_NE(err().find("no room for the breakpoint"), std::string::npos);
}

// Every call clears its context's error on entry: threads that read one
// context at once, while another thread reports errors on it, leave the
// error text whole and race on nothing (run under ThreadSanitizer).
TEST(CApiThreads, GettersOnOneContextFromSeveralThreads)
{
    // This test has no fixture, so it silences the console itself; the reporter alone causes 2000
    // error messages.
    Pherin::ConsoleMgr.setStdErrRedirector([](const char*) {});
    Pherin::ConsoleMgr.setStdOutRedirector([](const char*) {});
    Context* ctx = pherin_make_context();
    ASSERT_NE(ctx, nullptr);
    Pherin::setCurrentContext(ctx);
    // The threads spin on this flag, so they all begin after the last one was made and really
    // overlap.
    std::atomic<bool> go{false};
    std::atomic<int> wrongAnswers{0};
    auto reader = [&] {
        while (!go.load())
            std::this_thread::yield();
        // Deliberately small, so longer error text has to be cut. A length of 64 or more would
        // mean that the terminator is missing.
        char text[64];
        for (int i = 0; i < 20000; ++i) {
            if (pherin_get_num_output_channels(ctx) < 0 || pherin_get_sample_rate(ctx) <= 0.0)
                wrongAnswers.fetch_add(1);
            // The answer is not checked, because the reporter may set or clear the error at any
            // moment. The call is made for its access to the shared state.
            pherin_error_get_code_context(ctx);
            pherin_error_get_string(0, text, sizeof text);
            if (std::strlen(text) >= sizeof text || pherin_error_get_character(-1) != 0)
                wrongAnswers.fetch_add(1);
            pherin_error_num_characters();
        }
    };
    // Each call is refused, so it both prints and replaces the error text the readers are copying.
    auto reporter = [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 2000; ++i)
            pherin_set_message_level(9); // refused: an error printed on the context
    };
    std::vector<std::thread> threads;
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    threads.emplace_back(reporter);
    go.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrongAnswers.load(), 0);

    // Afterwards the text of the last error is there whole, and the next call clears it.
    EXPECT_EQ(pherin_set_message_level(9), -17);
    char text[256];
    ASSERT_EQ(pherin_error_get_string(0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("*** ERROR"), std::string::npos) << text;
    EXPECT_EQ(pherin_error_num_characters(), static_cast<int>(std::strlen(text)));
    // The character comes back as a number from 0 to 255, hence the cast: a plain char could be
    // negative.
    EXPECT_EQ(pherin_error_get_character(0), static_cast<unsigned char>(text[0]));
    EXPECT_EQ(pherin_set_message_level(1), 0);
    EXPECT_EQ(pherin_error_num_characters(), -1);
    pherin_destroy_context(ctx);
    // Done after the context is destroyed, so what it prints while closing is silenced too.
    Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
    Pherin::ConsoleMgr.setStdOutRedirector(nullptr);
}

// After a split the entities live in the sub-contexts, but their handles stay
// live through the parent: reading or setting a value must neither fail as a
// dead handle nor leave an error that stops every later block.
TEST_F(CApi, HandlesStayLiveThroughASplitContext)
{
    pherin_clear(ctx);
    pherin_set_precision(ctx, "float");
    Controller* a = constant(ctx, {0.125}, "split_a");
    new PointOutput(a, nullptr, 0, 0, ctx);
    // The two outputs share no controller, so the model falls into two independent parts and the
    // split gives two sub-contexts.
    new PointOutput(constant(ctx, {0.25}, "split_b"), nullptr, 1, 0, ctx);
    ASSERT_EQ(pherin_multi(ctx), 0);
    ASSERT_EQ(ctx->getSubContexts().size(), 2u);
    // The C handle is the address of the controller itself, as the lookup by message name
    // confirms.
    auto* h = reinterpret_cast<Pherin_Root*>(a);
    EXPECT_EQ(pherin_get_controller_for_message(ctx, "split_a"), h);

    EXPECT_DOUBLE_EQ(pherin_get_value(h, 0), 0.125);
    EXPECT_EQ(pherin_error_get_code_context(ctx), 0);
    // Written through the parent after the split, and it must reach the sub-context that computes
    // the controller: the left channel changes to 0.5 and the right one keeps 0.25.
    EXPECT_EQ(pherin_set_value(h, 0, 0.5), 0);
    std::vector<float> l(64), r(64);
    float* out[2] = {l.data(), r.data()};
    ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 2, nullptr, out), 0);
    EXPECT_FLOAT_EQ(l[63], 0.5f);
    EXPECT_FLOAT_EQ(r[63], 0.25f);

    // A handle that is no entity at all is still refused, and the refusal
    // clears with the next call as anywhere else.
    int notAnEntity = 0;
    // The address of a local int is a valid pointer but no entity. The call answers 0.0, which
    // could also be a true value, so the error code is what tells the difference.
    EXPECT_EQ(pherin_get_value(reinterpret_cast<Pherin_Root*>(&notAnEntity), 0), 0.0);
    EXPECT_EQ(pherin_error_get_code_context(ctx), -133);
    EXPECT_DOUBLE_EQ(pherin_get_value(h, 0), 0.5);
    // Runs because the successful read above has cleared the refusal; with the error still latched
    // the block would be refused.
    EXPECT_EQ(pherin_max_synthesis(ctx, 64, 0, 2, nullptr, out), 0);
}
