// Making controllers by kind: the kind table, arguments, failures and what
// a call leaves behind.
#include "fixture.h"

#include "controllers/BreakpointController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/controllers.h"
#include "core/MessageManager.h"
#include "objects/Object.h"

#include <cstring>
#include <thread>

using namespace ctrltest;

namespace {

// One row of the expected kind table. The first test compares each field with the row at the same
// index in pherin_make_controller_symbols, so these literals repeat the library's table by hand on
// purpose.
struct KindRow {
    const char* name;
    int id;
    const char* signature;
};

// The order here is the order of the library's table, which is not the order of the ids:
// biquadratic-filter (4) follows bandlimited-noise (6), and random (36) stands between
// read-from-file (27) and signal (28). A new kind needs its row at the same index as in the
// library, or every row after it mismatches.
const KindRow kKinds[] = {
    {"access-position", 0, "sip"}, {"access-speed", 1, "sip"}, {"access-force", 2, "sip"},
    {"arithmetic", 3, "sis(p)"}, {"bandlimited-noise", 6, "sidpi"}, {"biquadratic-filter", 4, "sipp"},
    {"bilinear-filter", 5, "sipp"}, {"breakpoint", 7, "sip"}, {"connection-state", 9, "sip"},
    {"constant", 8, "si(d)"}, {"constant-second-order-filter", 10, "sidp(d)(d)(d)"}, {"container", 11, "sip"},
    {"custom", 12, "sis..."}, {"delay", 13, "sipp"}, {"dimension-mapping", 14, "si((pi...))"},
    {"dynamic", 15, "sid(d)."}, {"envelope", 16, "siiim"}, {"expression", 17, "sids(.)"},
    {"follower", 18, "sidp"}, {"foreign-call", 19, "sidx(.)"}, {"input", 20, "siis"}, {"last-sample", 21, "si"},
    {"midi", 22, "sii(...)"}, {"midi-file", 23, "sisi(...)"}, {"moment", 24, "sipip"},
    {"noise", 25, "sid(ppppp)i"}, {"osc", 26, "si(d)s..."}, {"read-from-file", 27, "sis"}, {"random", 36, "sid"},
    {"signal", 28, "si(p)"}, {"sine", 29, "si.."}, {"scale", 30, "siddddp"}, {"sound-file", 32, "sidpsddi"},
    {"spread", 31, "sidp"}, {"sum", 33, "sidp"}, {"time", 34, "si"}, {"timer", 35, "sipp"},
    {"variable-second-order-filter", 37, "sidppp"},
};

std::string upper(const char* s)
{
    std::string u(s);
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

} // namespace

TEST(ControllerKinds, TableInOrderFoundInAnyCase)
{
    // Asserted rather than expected, since the loop below indexes kKinds up to kControllerKinds
    // and would run past its end if the library had more rows.
    ASSERT_EQ(std::size(kKinds), std::size_t(kControllerKinds));
    for (int i = 0; i < kControllerKinds; ++i) {
        const Pherin_Symbol& row = pherin_make_controller_symbols[i];
        EXPECT_STREQ(row.name, kKinds[i].name) << i;
        EXPECT_EQ(row.id, kKinds[i].id) << row.name;
        EXPECT_STREQ(row.signature, kKinds[i].signature) << row.name;
        const std::string shouted = upper(kKinds[i].name);
        // The result is compared by address, so the upper-case name has to find this very row and
        // not merely one with equal contents.
        EXPECT_EQ(pherin_get_symbol(pherin_make_controller_symbols, kControllerKinds, shouted.c_str(), false), &row);
    }
    // Position stands for id in this list: "sqrt" is at index 4, and the lookup of "SQRT" below
    // must answer id 4.
    const char* ops[] = {"+", "-", "*", "/", "sqrt", "^"};
    for (int i = 0; i < kArithmeticOperators; ++i) EXPECT_STREQ(pherin_arithmetic_operators[i].name, ops[i]);
    EXPECT_EQ(pherin_get_symbol(pherin_arithmetic_operators, kArithmeticOperators, "SQRT", false)->id, 4);
}

class Make : public Engine {
protected:
    std::string stderrText() const { return ctx->messages().capturedStdErr(); }
    // One entry of the registry's list is left out of the count. The tests compare counts taken
    // before and after a step, so that fixed offset cancels.
    std::size_t controllerCount() { return ctx->registry().controllers().size() - 1; }
};
CTRL_PRECISIONS(Make);

// Missing values are filled with zeros and surplus ones dropped: dimension 3 with the single value
// 2.5 gives 2.5, 0, 0, while a list of five values for dimension 3 keeps 1, 2, 3. Values may stand
// in a list or follow one another, and an integer such as 7 is taken as 7.0.
TEST_P(Make, ConstantsTakeTheirValuesUpToTheDimension)
{
    struct Case {
        Controller* made;
        std::vector<double> expect;
    } cases[] = {
        {make({S("CONSTANT"), I(3), D(2.5)}), {2.5, 0.0, 0.0}},
        {make({S("Constant"), I(3), Open(), D(1), D(2), D(3), D(4), D(5), Close()}), {1.0, 2.0, 3.0}},
        {make({S("constant"), I(2), I(7), D(0.25)}), {7.0, 0.25}},
        {make({S("constant"), I(1), D(1.0)}), {1.0}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.made, nullptr) << detail();
        EXPECT_STREQ(c.made->getClassName(), "ConstantController");
        // Has to hold before the components are read, because the loop takes its bound from the
        // expected values.
        ASSERT_EQ(c.made->getDimension(), c.expect.size());
        for (std::size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(c.made->component(unsigned(i)), c.expect[i]);
        EXPECT_TRUE(c.made->isFrozen());
    }
    EXPECT_EQ(lastError(), 0);
}

// A trailing name enters the controller in the context's list of named controllers; without one
// the controller works but gets no entry. The names are kept and looked up with their case, unlike
// the kinds.
TEST_P(Make, DynamicNamesAndInitialValues)
{
    Controller* named = make({S("DYNAMIC"), I(1), D(-1.0), D(41.0), S("num-notes_t01")});
    ASSERT_NE(named, nullptr) << detail();
    EXPECT_EQ(pherin_get_controller_for_message(ctx, "num-notes_t01"), named);
    Controller* anonymous = make({S("dynamic"), I(1), D(-1.0), D(3.0)});
    ASSERT_NE(anonymous, nullptr) << detail();
    // Still 1 after two controllers were made, since the anonymous one is not listed.
    EXPECT_EQ(pherin_num_ctrllist(ctx), 1);
    Controller* table = make({S("dynamic"), I(3), D(-1.0), Open(), D(1), D(2), D(3), Close(), S("table_t01")});
    ASSERT_NE(table, nullptr) << detail();
    EXPECT_EQ(table->component(2), 3.0);
    char name[32];
    // Entries are counted from 0, so the second named controller is entry 1 and entry 2 is already
    // past the end, answered with -1.
    ASSERT_EQ(pherin_get_ctrllist(ctx, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "table_t01");
    EXPECT_EQ(pherin_get_ctrllist(ctx, 2, name, sizeof name), -1);
    EXPECT_EQ(pherin_get_controller_for_message(ctx, "TABLE_t01"), nullptr);
}

TEST_P(Make, ContainersHoldHandlesAndNumbers)
{
    Controller* k = make({S("constant"), I(1), D(1.0)});
    Controller* box = make({S("CONTAINER"), I(1), P(k)});
    ASSERT_NE(box, nullptr) << detail();
    EXPECT_EQ(static_cast<ContainerController*>(box)->getHeld(), k);

    // A number where a handle is wanted becomes a constant controller.
    Controller* ofNumber = make({S("container"), I(1), D(5.0)});
    ASSERT_NE(ofNumber, nullptr) << detail();
    // The held object need not be a controller, as the plain Object below shows, so it takes a
    // dynamic_cast to reach the controller's methods.
    auto* held = dynamic_cast<Controller*>(static_cast<ContainerController*>(ofNumber)->getHeld());
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->getClassName(), "ConstantController");
    EXPECT_EQ(held->component(0), 5.0);
    Controller* ofList = make({S("container"), I(1), Open(), D(6.0), Close()});
    ASSERT_NE(ofList, nullptr) << detail();
    held = dynamic_cast<Controller*>(static_cast<ContainerController*>(ofList)->getHeld());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->component(0), 6.0);

    auto* object = new Object(ctx);
    Controller* ofObject = make({S("container"), I(1), P(object)});
    ASSERT_NE(ofObject, nullptr) << detail();
    EXPECT_EQ(static_cast<ContainerController*>(ofObject)->getHeld(), object);
}

// Each refusal: the last error and the text that explains it.
TEST_P(Make, FailuresReportTheirCodeAndText)
{
    Controller* one = make({S("constant"), I(1), D(1.0)});
    Controller* three = make({S("constant"), I(3), D(1.0)});
    auto* object = new Object(ctx);
    // The address of a local int serves as a handle that is not null and yet was not made by the
    // library.
    int stranger = 0;
    struct Case {
        const char* label;
        std::vector<Arg> args;
        int error;
        const char* text;
    };
    // Counted after the valid objects above exist. The bandlimited-noise rows below pass the
    // controller itself for the bandwidth, since a number there would become a constant that
    // outlives the refused call and upsets this count.
    const auto before = controllerCount();
    // The limits lie right beside valid values. A mapping entry is a controller, a source index
    // and a target index: source 1 fails because a one-dimensional controller has index 0 alone,
    // and target 3 fails because dimension 3 ends at index 2. Taps of 3 fall below the minimum of
    // 4, while 5 passes the minimum but is odd.
    const Case cases[] = {
        {"unknown kind", {S("wobble"), I(1)}, -116, " 'wobble'"},
        {"builds nothing", {S("sine"), I(1), D(1.0), D(2.0)}, -1, "Could not make controller sine\n"},
        {"midi with a file", {S("MIDI"), I(1), S("a.mid"), I(0)}, -1, "Could not make controller midi-file\n"},
        {"negative dimension", {S("constant"), I(-1), D(1.0)}, -80, "invalid negative dimension\n"},
        {"custom alone", {S("custom")}, -100, "not enough arguments\n"},
        {"constant alone", {S("constant")}, -80, "in pherin_make_controller [constant]\n"},
        {"empty inputs", {S("arithmetic"), I(1), S("+"), Open(), Close()}, -1,
         "at least 1 input expected for arithmetic controller\n"},
        {"no inputs", {S("arithmetic"), I(1), S("+")}, -80, "too few arguments"},
        {"operator", {S("arithmetic"), I(1), S("%"), P(one)}, -1, "Unknown mathematical operation [%]\n"},
        {"power of one", {S("arithmetic"), I(1), S("^"), P(one)}, -1, "Could not make controller arithmetic\n"},
        {"input no controller", {S("arithmetic"), I(1), S("*"), P(one), P(object)}, -80,
         "expected a controller in the sub-list of controllers"},
        {"dimensions", {S("arithmetic"), I(1), S("+"), P(one), P(three)}, -1,
         "dimensions of arithmetic controller inputs mismatch"},
        {"tracked", {S("breakpoint"), I(1), P(object)}, -80, "expected a controller to be tracked"},
        {"null handle", {S("breakpoint"), I(1), P(nullptr)}, -80, "Either the object is not a Pherin object"},
        {"dead handle", {S("breakpoint"), I(1), P(&stranger)}, -80, "in pherin_make_controller [breakpoint]"},
        {"access", {S("access-speed"), I(1), P(one)}, -80, "expecting an access"},
        {"taps 3", {S("bandlimited-noise"), I(1), D(0.0), P(one), I(3)}, -1, "taps too small: 3 (minimum 4)"},
        {"taps 5", {S("bandlimited-noise"), I(1), D(0.0), P(one), I(5)}, -1, "taps has to be even: 5"},
        {"mapping source", {S("dimension-mapping"), I(3), Open(), Open(), P(one), I(1), I(0), Close(), Close()}, -130,
         "index is invalid 1"},
        {"mapping target", {S("dimension-mapping"), I(3), Open(), Open(), P(one), I(0), I(3), Close(), Close()}, -130,
         "index 3 is invalid"},
        {"mapping index", {S("dimension-mapping"), I(3), Open(), Open(), P(one), Close(), Close()}, -80,
         "expected a numerical"},
        {"dynamic short", {S("dynamic"), I(1), D(-1.0)}, -80, "too few arguments"},
        {"dynamic count", {S("dynamic"), I(2), D(-1.0), Open(), D(1.0), Close()}, -1,
         "controller's dim 2, initial vector dim 1"},
        {"custom name", {S("custom"), I(1), S("omvela-tube")}, -1, "Could not make controller custom\n"},
        {"expression", {S("expression"), I(1), D(-1.0), S("1;")}, -1, "Could not make controller expression\n"},
        // Dimensions whose values no array of the engine can hold.
        {"dimension 2^27 + 1", {S("constant"), I((1 << 27) + 1), D(1.0)}, -1, "Could not allocate for session"},
        {"dimension 2^29", {S("constant"), I(1 << 29), D(1.0)}, -1, "Could not allocate for session"},
        {"dimension 2^31 - 1", {S("constant"), I(0x7fffffff), D(1.0)}, -1, "Could not allocate for session"},
        {"dynamic 2^30", {S("dynamic"), I(1 << 30), D(-1.0), Open(), D(1.0), Close()}, -1,
         "Could not allocate for session"},
        {"expression 2^29", {S("expression"), I(1 << 29), D(-1.0), S("1")}, -1, "Could not allocate for session"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.args), nullptr) << c.label;
        EXPECT_EQ(lastError(), c.error) << c.label;
        // The text is searched for inside the captured output, so a row need give no more than the
        // telling part of a message.
        EXPECT_NE(stderrText().find(c.text), std::string::npos) << c.label << ": " << stderrText();
    }
    EXPECT_EQ(controllerCount(), before); // failed calls leave no controller behind
    // ... nor a listener: the inputs of a refused controller still change safely.
    EXPECT_TRUE(one->getListeners().empty());
    // Clears the error of the last refused row, so that what follows starts without one.
    ctx->clearLastError();
    EXPECT_EQ(pherin_set_value(one, 0, 2.0), 0);
    run(1);
    // A null argument array is reported like an unknown kind, with the same code -116 and 'null'
    // in the place of the name.
    EXPECT_EQ(pherin_make_controller(nullptr), nullptr);
    EXPECT_EQ(lastError(), -116);
    EXPECT_NE(stderrText().find(" 'null'"), std::string::npos);
}

// Numbers given for handles become constants, which stay when the call
// fails; only the caller's call is recorded (its replay makes the constants
// again), and a refused call not at all.
TEST_P(Make, NumbersForHandlesAndTheScript)
{
    ctx->script().enableRecording();
    // Taken before the breakpoint is made, so the sum further down includes it.
    const auto before = controllerCount();
    Controller* b = make({S("breakpoint"), I(1), D(5.0)});
    ASSERT_NE(b, nullptr) << detail();
    EXPECT_EQ(b->component(0), 5.0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(ctx->script().count("pherin_make_controller"), 1);
    // The script shows the number 5 as the caller gave it, not the constant controller that was
    // made from it.
    EXPECT_EQ(ctx->script().text(), "BreakpointController_1 = make_controller('breakpoint', 1, 5)\n");
    EXPECT_EQ(make({S("scale"), I(1), D(0), D(1), D(0), D(1), D(2.0)}), nullptr);
    // Three more than at the start: the breakpoint, the constant made for its 5, and the constant
    // made for the 2.0 of the refused scale call.
    EXPECT_EQ(controllerCount(), before + 3);
    EXPECT_EQ(ctx->script().count("pherin_make_controller"), 1);
    ctx->script().disableRecording();
}

// The current context belongs to a thread: a new thread has none, so the same call that works here
// returns null there. Setting the current context to null has the same effect on this thread,
// until ctx is set again.
TEST_P(Make, CallsActOnTheThreadsCurrentContext)
{
    Controller* other = nullptr;
    std::thread t([&] { other = make({S("constant"), I(1), D(1.0)}); });
    // Joining first makes the thread's write to other visible here, so the read below is not a
    // race.
    t.join();
    EXPECT_EQ(other, nullptr);
    pherin_set_current_context(nullptr);
    EXPECT_EQ(make({S("constant"), I(1), D(1.0)}), nullptr);
    pherin_set_current_context(ctx);
    EXPECT_NE(make({S("constant"), I(1), D(1.0)}), nullptr);
}
