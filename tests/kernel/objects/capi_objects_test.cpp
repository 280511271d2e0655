// The object C API: making objects by kind, accesses, point inputs and
// outputs, the mode, pitch and state calls, with their checks and texts.
#include "objects_fixture.h"

#include "core/InputManager.h"
#include "core/OutputManager.h"
#include "objects/objects.h"

#include <cstring>
#include <string>

using namespace objtest;
using ctrltest::D;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;
using Arg = ctrltest::Arg;

namespace {

// Fixture for the recorded calls. Tests pair made(), which reads the script's running total, with
// roots(), the number of live entities, to tell a call refused before recording from one that was
// recorded and then failed.
class ObjectApi : public Engine {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next line already works on ctx. Without
        // recording switched on, the count() checks in these tests would have nothing to count.
        Engine::SetUp();
        ctx->script().enableRecording();
    }
    // The argument record lives just for the duration of the call. The result comes back as a
    // plain Root*, so a test that casts it must name the class that matches the kind it asked for.
    Root* makeObject(std::vector<Arg> args)
    {
        Rec r(args);
        return pherin_make_object(r.a);
    }
    int made() const { return ctx->script().count("pherin_make_object"); }
    std::size_t roots() const { return ctx->registry().numRoots(); }
    // Opening and closing marks of an inline list: O(), D(100), D(200), C() passes two numbers in
    // the place of one controller.
    static Arg O() { return Arg{'('}; }
    static Arg C() { return Arg{')'}; }
};

} // namespace

TEST_P(ObjectApi, KindTableIsOrderedAndFoundInAnyCase)
{
    ASSERT_EQ(kObjectKinds, 32);
    EXPECT_TRUE(symbolTableSorted(pherin_make_object_symbols, kObjectKinds));
    // Ids run from 0 to 32 and index this vector directly, hence 33 slots. Id 31 is the one gap,
    // which leaves 32 ids for the 32 kinds; a repeated id would leave another slot false and fail
    // the loop below.
    std::vector<bool> ids(33, false);
    for (const Pherin_Symbol& s : pherin_make_object_symbols) ids[std::size_t(s.id)] = true;
    for (int id = 0; id <= 32; ++id) EXPECT_EQ(ids[std::size_t(id)], id != 31) << id;
    for (const char* name : {"SINGLE-POINT", "single-point", "Single-Point"})
        EXPECT_EQ(pherin_get_symbol(pherin_make_object_symbols, kObjectKinds, name, false)->id, 28) << name;
    EXPECT_STREQ(pherin_get_symbol(pherin_make_object_symbols, kObjectKinds, "multiple-points", false)->signature,
                 "s.pp(p)");
}

TEST_P(ObjectApi, RefusedCallsReportAndRecordNothing)
{
    Controller* f = constant({100.0, 200.0});
    // Kept as a stale pointer after the delete. The call has to recognise it as dead and answer
    // -133, both as a direct argument and inside a list.
    Controller* dead = constant({1.0});
    delete dead;
    struct Case {
        const char* what;
        std::vector<Arg> args;
        int code;
        const char* text;
    };
    // Argument totals include the kind name, so "clone" with three more gives 4 against an
    // expected 2. The third case has one argument more than the four that follow "single-point",
    // and it is reported as a failed cast, not as a wrong count. A null text means that the code
    // alone is compared.
    const Case cases[] = {
        {"unknown kind", {S("glass-harp")}, -1, "object (glass-harp) unknown\n"},
        {"too many", {S("clone"), P(f), S("again"), P(f)}, -1, "unexpected number of arguments, received 4, expected 2\n"},
        {"beyond the signature", {S("single-point"), I(1), P(f), P(f), P(f), P(f)}, -1,
         "invalid cast from 'p' to 's', please check your arguments\n"},
        {"string at p", {S("multiple-points"), I(2), S("f"), P(f), O(), P(f), C()}, -133, nullptr},
        {"dead at '.'", {S("single-point"), P(dead), P(f), P(f), P(f)}, -133, nullptr},
        {"dead in list", {S("multiple-points"), I(2), P(f), P(f), O(), P(f), P(dead), C()}, -133, nullptr},
        {"null in list", {S("multiple-points"), I(2), P(f), P(f), O(), P(f), P(nullptr), C()}, -133, nullptr},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, so that a leftover entity is blamed on the case that made
        // it.
        const std::size_t before = roots();
        EXPECT_EQ(makeObject(c.args), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.code) << c.what;
        if (c.text) {
            EXPECT_STREQ(detail().c_str(), c.text) << c.what;
        }
        // The count adds up over the whole loop, so zero here means that neither this case nor an
        // earlier one was recorded.
        EXPECT_EQ(made(), 0) << c.what;
        EXPECT_EQ(roots(), before) << c.what;
    }
    EXPECT_EQ(pherin_make_object(nullptr), nullptr);
    EXPECT_STREQ(detail().c_str(), "invalid null argument for make_object\n");
}

TEST_P(ObjectApi, SinglePointForms)
{
    Controller* three = constant({100.0, 200.0, 300.0});
    Controller* two = constant({1.0, 2.0});
    Controller* five = constant({1, 2, 3, 4, 5});
    // The mode count comes first, here as a controller holding 3.0, followed by frequencies,
    // losses and amplitudes.
    auto* o = static_cast<SinglePoint*>(makeObject({S("SINGLE-POINT"), P(constant({3.0})), P(three), P(three), P(three)}));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getNumModes(), 3u);
    EXPECT_EQ(made(), 1);

    const std::size_t before = roots();
    // Every argument has an acceptable type here, so the call gets past the signature check and
    // fails while building, when the lengths 3, 2 and 3 are compared. That is why it is recorded,
    // unlike the refusals in the previous test, and why the entity count must still return to its
    // earlier value.
    EXPECT_EQ(makeObject({S("single-point"), I(3), P(three), P(two), P(three)}), nullptr);
    EXPECT_STREQ(detail().c_str(), "single-point: the three list are not of the same length (freq 3, bw 2, amp 3)\n");
    EXPECT_EQ(made(), 2); // recorded with a null result
    EXPECT_EQ(roots(), before);

    // Plain numbers act as lists of one component, which gives one mode at 440 with a loss of 2.
    auto* one = static_cast<SinglePoint*>(makeObject({S("single-point"), D(1.0), D(440.0), D(2.0), D(1.0)}));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->getNumModes(), 1u);
    EXPECT_DOUBLE_EQ(one->getFrequency(0), 440.0);
    EXPECT_DOUBLE_EQ(one->getLoss(0), 2.0);

    // With a null mode count the object gets a count controller of its own, filled from the list
    // length: five components give 5.0 and so five modes.
    auto* counted = static_cast<SinglePoint*>(makeObject({S("single-point"), P(nullptr), P(five), P(five), P(five)}));
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->getModeCountController()->component(0), 5.0);
    EXPECT_EQ(counted->getNumModes(), 5u);

    // Inline lists may mix integers and reals: the losses I(1), I(2) are read back as doubles, so
    // mode 1 has a loss of 2.0.
    auto* lists = static_cast<SinglePoint*>(makeObject({S("single-point"), I(2), O(), D(100), D(200), C(), O(), I(1),
                                                        I(2), C(), O(), D(1), D(0.5), C()}));
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(lists->getNumModes(), 2u);
    EXPECT_DOUBLE_EQ(lists->getLoss(1), 2.0);
    EXPECT_DOUBLE_EQ(lists->getModeShape(1, 0), 0.5);

    // Leaving out trailing arguments is not an argument count error. The missing lists count as
    // empty, and it is the build that refuses them with -1.
    EXPECT_EQ(makeObject({S("single-point"), I(3), P(three)}), nullptr);
    EXPECT_STREQ(detail().c_str(), "single-point: at least one list is empty\n");
    EXPECT_EQ(lastError(), -1);
}

TEST_P(ObjectApi, MultiplePointsTakesControllersFromItsList)
{
    Controller* f = constant({100.0, 200.0, 300.0});
    Controller* g = constant({1.0, 1.0, 1.0});
    // Each shape controller stands for one mode and its components are the points, so two shapes
    // of three components make two modes over three points.
    Controller* s0 = constant({1.0, 0.0, -1.0});
    Controller* s1 = constant({0.5, 0.5, 0.5});
    Object* other = singlePoint({100.0}, {1.0}, {1.0});
    auto* o = static_cast<MultiplePoints*>(
        makeObject({S("multiple-points"), I(3), P(f), P(g), O(), P(s0), P(other), P(s1), C()}));
    ASSERT_NE(o, nullptr);
    // The object in the list is left out: two shapes, so two modes of three points.
    EXPECT_EQ(o->getNumModes(), 2u);
    EXPECT_EQ(o->getNumPoints(), 3u);
    // Mode 1 must be s1 and not the skipped object's position in the list. Point 2 tells the
    // shapes apart, since s0 holds -1.0 there and s1 holds 0.5.
    EXPECT_DOUBLE_EQ(o->getModeShape(1, 2), 0.5);

    // An empty list is refused; a huge count builds only what the controllers give.
    const std::size_t before = roots();
    EXPECT_EQ(makeObject({S("multiple-points"), I(3), P(f), P(g), O(), C()}), nullptr);
    EXPECT_EQ(lastError(), -1);
    EXPECT_EQ(roots(), before);
    // The requested count is limited to the two shapes given, so 2147483647 yields 2. Both -4 and
    // NaN fail count > 0 and yield an object with no modes, not a null result.
    for (double count : {2147483647.0, -4.0, std::nan("")}) {
        auto* big = static_cast<MultiplePoints*>(
            makeObject({S("multiple-points"), D(count), P(f), P(g), O(), P(s0), P(s1), C()}));
        ASSERT_NE(big, nullptr) << count;
        EXPECT_EQ(big->getNumModes(), count > 0 ? 2u : 0u) << count;
    }
}

TEST_P(ObjectApi, KindsWithoutABuildAnswerNullQuietly)
{
    // These kinds pass the argument check and are recorded, yet return null with the error still
    // 0. A caller therefore cannot take a null result alone as proof of an error.
    EXPECT_EQ(makeObject({S("harmonic-oscillator"), D(1.0), D(1000.0), D(0.0), D(1.0)}), nullptr);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(makeObject({S("open-open-tube"), D(1.0)}), nullptr);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(made(), 2);
}

TEST_P(ObjectApi, AccessesChecksAndLeavesNothingWhenRefused)
{
    SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 1.0}, {1.0, 0.5});
    Controller* at = constant({0.0});
    Access* a = static_cast<Access*>(pherin_make_access(o, at, "NORMAL"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getType(), kAccessNormal);
    EXPECT_EQ(static_cast<Access*>(pherin_make_access(o, at, "normal"))->getType(), kAccessNormal);
    EXPECT_EQ(ctx->script().count("pherin_make_access"), 2);
    // The access sits at point 0, so its location for mode 1 is that mode's amplitude, 0.5.
    EXPECT_DOUBLE_EQ(a->getLocation(1), 0.5);

    const std::size_t before = roots();
    struct Case {
        const char* what;
        Root* object;
        Root* location;
        const char* type;
        int code;
    };
    Controller* pair = constant({0.0, 1.0});
    SinglePoint* gone = singlePoint({1.0}, {1.0}, {1.0});
    delete gone; // nothing is made after it: its address stays unused
    // The codes separate the reasons: -133 for a dead or null handle, -80 for a live entity of the
    // wrong class, -8 for the type name and -7 for the dimension. The pair controller has two
    // components where this one-point object takes one, and "decoded" is held to the same rule.
    const Case cases[] = {
        {"dead object", gone, at, "normal", -133},
        {"null location", o, nullptr, "normal", -133},
        {"location not a controller", o, o, "normal", -80},
        {"type not accepted", o, at, "long", -8},
        {"unknown type", o, at, "sideways", -8},
        {"wrong dimension", o, pair, "normal", -7},
        {"decoded of wrong dimension", o, pair, "decoded", -7},
    };
    for (const Case& c : cases) {
        const std::size_t start = roots();
        EXPECT_EQ(pherin_make_access(c.object, c.location, c.type), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.code) << c.what;
        EXPECT_EQ(roots(), start) << c.what;
    }
    (void)before;
    // A location outside a multiple-points object's range: error 1, nothing left.
    auto* row = new MultiplePoints(constant({1.0}), constant({100.0}), constant({1.0}), {constant({1.0, 2.0})});
    // Counted after the object but before the location controller, which is why the expected total
    // below is one higher.
    const std::size_t start = roots();
    Controller* far = constant({1.5});
    EXPECT_EQ(pherin_make_access(row, far, "normal"), nullptr);
    EXPECT_EQ(lastError(), -1);
    EXPECT_EQ(roots(), start + 1); // only the caller's location remains
}

TEST_P(ObjectApi, PointOutputsAndInputs)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    // The temporary Rec lasts until the end of the full expression, so its argument pointer stays
    // valid throughout the call. The order is access, channel, gain.
    auto* out = static_cast<PointOutput*>(pherin_make_point_output(Rec({P(a), I(1), D(0.5)}).a));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getChannel(), 1);
    EXPECT_EQ(out->getGain()->component(0), 0.5);
    // A single number after the access is the channel, not the gain. 1.7 is cut to channel 1 and
    // the gain falls back to 1.0.
    auto* unity = static_cast<PointOutput*>(pherin_make_point_output(Rec({P(a), D(1.7)}).a));
    ASSERT_NE(unity, nullptr);
    EXPECT_EQ(unity->getChannel(), 1);
    EXPECT_EQ(unity->getGain()->component(0), 1.0);
    // A list after the gain becomes the selection, kept in the order given.
    auto* listed = static_cast<PointOutput*>(
        pherin_make_point_output(Rec({P(a), I(0), D(1.0), O(), I(2), I(3), C()}).a));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->getSelection(), (std::vector<int>{2, 3}));
    EXPECT_EQ(ctx->script().count("pherin_make_point_output"), 3);

    EXPECT_EQ(pherin_make_point_output(nullptr), nullptr);
    EXPECT_STREQ(detail().c_str(), "no arguments for function pherin_make_point_output");
    EXPECT_EQ(pherin_make_point_output(Rec({P(nullptr), I(0)}).a), nullptr);
    EXPECT_EQ(lastError(), -133);
    // A live object in the gain's place is refused for its class, whereas the null access above is
    // refused as a handle.
    EXPECT_EQ(pherin_make_point_output(Rec({P(a), I(0), P(o)}).a), nullptr);
    EXPECT_STREQ(detail().c_str(), "expected a controller");

    // Neither number selects a channel for an input: with 3.0 and 0.25 the channel is still 0,
    // unlike the output, where the number after the access sets it.
    auto* in = static_cast<PointInput*>(pherin_make_point_input(Rec({D(3.0), D(0.25)}).a));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->getChannel(), 0);
    EXPECT_EQ(pherin_make_point_input(Rec({I(0), P(o)}).a), nullptr);
    EXPECT_EQ(lastError(), -80);
}

TEST_P(ObjectApi, ModeSettersAndGetters)
{
    SinglePoint* o = singlePoint({100.0, 200.0, 300.0}, {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0});
    // On success the setters hand back the object they were given, and on refusal null.
    ASSERT_EQ(pherin_set_frequency(Rec({P(o), I(2), D(440.0)}).a), o);
    EXPECT_DOUBLE_EQ(pherin_get_frequency(o, 2), 440.0);
    // A real mode index is cut towards zero, so 1.9 addresses mode 1.
    ASSERT_EQ(pherin_set_frequency(Rec({P(o), D(1.9), D(220.0)}).a), o);
    EXPECT_DOUBLE_EQ(pherin_get_frequency(o, 1), 220.0);
    ASSERT_EQ(pherin_set_loss(Rec({P(o), I(0), P(constant({7.0}))}).a), o);
    EXPECT_DOUBLE_EQ(pherin_get_loss(o, 0), 7.0);
    EXPECT_EQ(ctx->script().count("pherin_set_frequency"), 2);

    // An amplitude scales the mode's weight at every access.
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    // The access was made before the amplitude was set and still follows it: mode 1 goes from 1.0
    // to 1.0 * 0.5, while mode 0 keeps its weight.
    ASSERT_EQ(pherin_set_amplitude(Rec({P(o), I(1), P(constant({0.5}))}).a), o);
    EXPECT_DOUBLE_EQ(a->getLocation(1), 0.5);
    EXPECT_DOUBLE_EQ(a->getLocation(0), 1.0);

    // A controller instead of a mode drives every mode's loss.
    Controller* losses = constant({2.0, 3.0, 4.0});
    // With no mode index, component i of the controller belongs to mode i. The engine is run
    // before the check, and mode 2 then shows the third component, 4.0.
    ASSERT_EQ(pherin_set_loss(Rec({P(o), P(losses)}).a), o);
    run(2);
    EXPECT_DOUBLE_EQ(pherin_get_loss(o, 2), 4.0);

    // Mode controllers in groups of three.
    Controller* f1 = constant({555.0});
    // The outer list holds a mode index followed by its group of three. The frequency controller
    // comes first, and null is accepted for a slot that has nothing to attach.
    ASSERT_EQ(pherin_attach_mode_controllers(Rec({P(o), O(), I(1), O(), P(f1), P(nullptr), P(nullptr), C(), C()}).a), 0);
    EXPECT_DOUBLE_EQ(pherin_get_frequency(o, 1), 555.0);
    EXPECT_EQ(pherin_attach_mode_controllers(Rec({P(o), I(0), P(f1), P(o), P(nullptr)}).a), -1);
    EXPECT_STREQ(detail().c_str(), "expected a controller");

    // Stale and wrong handles: a clear error and 0.0, never a crash.
    SinglePoint* gone = singlePoint({1.0}, {1.0}, {1.0});
    delete gone;
    // The getters have no separate failure value: 0.0 could also be a real reading, so lastError()
    // is what marks the failure.
    EXPECT_EQ(pherin_get_frequency(gone, 0), 0.0);
    EXPECT_EQ(lastError(), -133);
    // Three modes make 0 to 2 the valid indices, so 3 is the first one out of range.
    EXPECT_EQ(pherin_get_loss(o, 3), 0.0);
    EXPECT_EQ(lastError(), -126);
    EXPECT_EQ(pherin_set_frequency(Rec({P(gone), I(0), D(1.0)}).a), nullptr);
    EXPECT_EQ(lastError(), -133);
    // This handle is alive but is a controller, so it gets the class message and not the -133 of a
    // deleted object.
    EXPECT_EQ(pherin_set_frequency(Rec({P(losses), I(0), D(1.0)}).a), nullptr);
    EXPECT_STREQ(detail().c_str(), "expected a pherin object");
    EXPECT_EQ(pherin_set_num_modes(gone, 2), -133);
    EXPECT_EQ(pherin_set_num_modes(o, -1), -80);
    EXPECT_EQ(pherin_set_num_modes(o, 2147483647), -80);
    EXPECT_EQ(pherin_set_num_modes(o, 2), 0);
    EXPECT_EQ(o->getNumModes(), 2u);
    EXPECT_EQ(pherin_compute_modes(o), 0);
    EXPECT_EQ(o->getNumModes(), 3u); // rebuilt from its own mode count
    // Returns -1 and leaves the detailed code in lastError(), while pherin_set_num_modes above
    // returns the code itself. Callers must not compare the two results in the same way.
    EXPECT_EQ(pherin_reset_objects_dynamics(gone), -1);
    EXPECT_EQ(lastError(), -133);
    EXPECT_EQ(pherin_set_access_displacement(o, 1.0), -1);
    EXPECT_STREQ(detail().c_str(), "expected an access");
    EXPECT_EQ(pherin_set_access_displacement(a, 0.125), 0);
    EXPECT_NEAR(a->getPosition(), 0.125, eps());
    const double twoByOne[2] = {1.0, 0.5};
    // Sizes must be refused before the data is read, as twoByOne holds just two values. The last
    // pair multiplies to 2^32, which does not fit in 32 bits and would wrap to 0 there, so
    // checking the sign of each side is not enough.
    for (auto [rows, cols] : {std::pair{0, 2}, {-3, 2}, {2, 0}, {65536, 65536}}) {
        EXPECT_EQ(pherin_set_compiled_access(Rec({P(o), I(rows), I(cols), P(twoByOne)}).a), nullptr) << rows;
        EXPECT_EQ(lastError(), -80);
    }
    EXPECT_EQ(pherin_set_compiled_access(Rec({P(o), I(2), I(1), P(nullptr)}).a), nullptr);
    EXPECT_EQ(lastError(), -80);
    // A compiled access of two rows over the object's one point: decoded
    // locations then have two components.
    ASSERT_EQ(pherin_set_compiled_access(Rec({P(o), I(2), I(1), P(twoByOne)}).a), o);
    // Made after the compiled access is set, because the two-component location is acceptable only
    // with its two rows. The rows weigh the components as 1.0 * 1.0 + 2.0 * 0.5 = 2.0, which then
    // scales the shape of mode 0.
    Access* compiled = new Access(o, constant({1.0, 2.0}), kAccessDecoded);
    EXPECT_EQ(lastError(), 0);
    EXPECT_NEAR(compiled->getLocation(0), (1.0 * 1.0 + 2.0 * 0.5) * o->getModeShape(0, 0), eps());
}

TEST_P(ObjectApi, PitchParametersAndFreezing)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    // The parameter name must match in full: one missing letter gives -21, with the rejected word
    // quoted in the detail.
    EXPECT_EQ(pherin_set_pitch(Rec({P(o), S("stiffnes"), D(200.0)}).a), nullptr);
    EXPECT_EQ(lastError(), -21);
    EXPECT_STREQ(detail().c_str(), "'stiffnes'");
    EXPECT_EQ(pherin_set_pitch(Rec({P(o), S("MASS"), D(200.0)}).a), o); // accepted, nothing changes
    EXPECT_DOUBLE_EQ(o->getFrequency(0), 100.0);
    EXPECT_EQ(pherin_set_pitch(Rec({P(o), D(1.0), D(200.0)}).a), nullptr);
    EXPECT_STREQ(detail().c_str(), "on second argument, expected a string");

    // An unknown kind answers -1, which keeps it apart from a known kind without parameters, such
    // as "mono-two-mass", which answers 0.
    EXPECT_EQ(pherin_get_num_allowed_pitch_parameter("flute"), -1);
    EXPECT_STREQ(detail().c_str(), "object (flute) unknown\n");
    // The kinds that take a pitch list their parameters by name, in order.
    struct Listed {
        const char* kind;
        std::vector<std::string> names;
    };
    const Listed listed[] = {
        {"harmonic-oscillator", {"mass", "stiffness"}},
        {"BI-TWO-MASS", {"small-mass", "small-mass1", "large-mass", "large-mass1", "stiffness", "stiffness1"}},
        {"mono-two-mass", {}},
        {"Closed-Closed-Tube", {"length"}},
        {"closed-open-tube", {"length"}},
        {"open-open-tube", {"length"}},
    };
    for (const Listed& l : listed) {
        ASSERT_EQ(pherin_get_num_allowed_pitch_parameter(l.kind), int(l.names.size())) << l.kind;
        for (std::size_t i = 0; i < l.names.size(); ++i) {
            char name[32] = "";
            EXPECT_EQ(pherin_get_allowed_pitch_parameter(l.kind, int(i), name, sizeof name), 0);
            EXPECT_EQ(name, l.names[i]) << l.kind << " " << i;
        }
        // The index one past the last name must fail without writing to the buffer. For a kind
        // with no parameters that is already index 0.
        char untouched[8] = "x";
        EXPECT_EQ(pherin_get_allowed_pitch_parameter(l.kind, int(l.names.size()), untouched, sizeof untouched), -1);
        EXPECT_STREQ(untouched, "x");
    }
    // Five bytes hold four characters and the terminator, so "stiffness" becomes "stif". The call
    // still returns 0, so a caller gets no sign that the name was cut.
    char cut[5] = "";
    EXPECT_EQ(pherin_get_allowed_pitch_parameter("harmonic-oscillator", 1, cut, sizeof cut), 0);
    EXPECT_STREQ(cut, "stif");

    // Freezing takes the object out of the walk at rest; either call does it.
    pherin_error_clear();
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    // The force stays on for the rest of the test. It shows that a frozen object ignores it, and
    // it lets a single step after unfreezing bring the speed back.
    holdForce(a)->set(1.0);
    run(10);
    EXPECT_NE(a->getSpeed(), 0.0);
    EXPECT_EQ(pherin_freeze_object(o), 0);
    // Checked before the engine runs again: freezing itself sets the speed to zero, and the next
    // ten steps must not change that.
    EXPECT_EQ(a->getSpeed(), 0.0);
    run(10);
    EXPECT_EQ(a->getSpeed(), 0.0);
    EXPECT_EQ(pherin_unfreeze_object(o), 0);
    run(1);
    EXPECT_NE(a->getSpeed(), 0.0);
    EXPECT_EQ(pherin_freeze(o), 0);
    EXPECT_TRUE(o->isFrozen());
    EXPECT_EQ(pherin_unfreeze(o), 0);
    EXPECT_FALSE(o->isFrozen());
    // The second pair of calls does the same work but adds nothing to this name's count.
    EXPECT_EQ(ctx->script().count("pherin_freeze_object"), 1);
    EXPECT_EQ(pherin_freeze_object(constant({1.0})), -1);
}

// Tests written with TEST_P run only once their suite is instantiated, so a new fixture needs such
// a line too.
CTRL_PRECISIONS(ObjectApi);

namespace {
// Reads and writes by keyword, with the context passed explicitly. Reads return a bare double, so
// the test looks at lastError() beside the value.
class ObjectInfo : public Engine {
protected:
    double get(std::vector<Arg> args) { return pherin_get_info_scalar_with_context(ctx, Rec(args).a); }
    int set(std::vector<Arg> args) { return pherin_set_info(ctx, Rec(args).a); }
};
} // namespace

// The information keywords answer from the objects and accesses themselves.
TEST_P(ObjectInfo, KeywordsAnswerFromTheEntities)
{
    const double T = 1.0 / 44100.0, pi = 3.14159265358979323846;
    SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 2.0}, {1.0, 0.25});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    // The expected sums are built from the coefficients of each mode, using its frequency and loss
    // and the sample period of a 44100 Hz engine.
    const auto c0 = ModalObject::filterCoefficients(100.0, 1.0, T);
    const auto c1 = ModalObject::filterCoefficients(200.0, 2.0, T);
    struct Case {
        const char* what;
        std::vector<Arg> args;
        double expect;
    };
    // The access weighs the modes by 1.0 and 0.25, and sums over modes use the squares, hence the
    // factor 0.0625 on the second one. Static stiffness is the inverse of such a sum, not a sum of
    // inverses.
    const Case cases[] = {
        {"num-modes", {S("num-modes"), P(o)}, 2.0},
        {"num-points", {S("num-points"), P(o)}, 1.0},
        {"mode-frequency", {S("mode-frequency"), P(o), I(1)}, 200.0},
        {"mode-loss", {S("mode-loss"), P(o), I(0)}, 1.0},
        {"mode-shape", {S("mode-shape"), P(o), I(1), I(0)}, 0.25},
        {"mass", {S("mass"), P(o)}, 1.0},
        {"location", {S("location"), P(a), I(1)}, 0.25},
        {"decoded", {S("decoded"), P(a), I(0)}, 1.0},
        {"loc-norm", {S("loc-norm"), P(a)}, std::sqrt(1.0 + 0.0625)},
        {"admittance", {S("admittance"), P(a)}, c0.bv + 0.0625 * c1.bv},
        {"compliance", {S("compliance"), P(a)}, c0.bx + 0.0625 * c1.bx},
        {"static-stiffness", {S("static-stiffness"), P(a)}, 1.0 / (c0.winv + 0.0625 * c1.winv)},
    };
    for (const Case& c : cases) {
        const double v = get(c.args);
        EXPECT_EQ(lastError(), 0) << c.what;
        // The tolerance grows with values above 1 and is absolute below: in single precision 200.0
        // may be off by 2e-4, while 0.25 may be off by 1e-6.
        EXPECT_NEAR(v, c.expect, (isDouble() ? 1e-12 : 1e-6) * std::max(1.0, std::fabs(c.expect))) << c.what;
    }
    // Settings through the objects: a frequency, and a frequency-dependent
    // loss that makes the object its losses controller.
    ASSERT_EQ(set({S("mode-frequency"), P(o), I(0), D(150.0)}), 0);
    EXPECT_NEAR(o->getFrequency(0), 150.0, 1e-4);
    ASSERT_EQ(set({S("physical"), S("freq-loss"), P(o), D(2.0)}), 0);
    // Mode 1 is used because its frequency is still 200, only mode 0 having moved to 150. The
    // result is pi * 2 * 40000 * 1e-6, about 0.2513.
    EXPECT_NEAR(o->getLoss(1), pi * 2.0 * 200.0 * 200.0 * 1e-6, 1e-6);
    EXPECT_EQ(get({S("physical"), S("freq-loss"), P(o)}), 0.0); // a point object answers only its mass
    EXPECT_EQ(set({S("physical"), S("stiffness"), P(o), D(2.0)}), -84);
    // An oscillator answers its own parameters and its losses.
    auto* osc = new HarmonicOscillator(constant({1.0}), constant({1000.0}), constant({3.0}), constant({0.5}));
    ASSERT_EQ(set({S("physical"), S("Stiffness"), P(osc), D(4000.0)}), 0);
    EXPECT_NEAR(get({S("physical"), S("stiffness"), P(osc)}), 4000.0, 1e-3);
    EXPECT_NEAR(get({S("physical"), S("freq-loss"), P(osc)}), 3.0, 1e-6);
    EXPECT_NEAR(get({S("physical"), S("const-loss0"), P(osc)}), 0.5, 1e-6);
    // The modal frequency is checked after one engine step, once the new stiffness has reached the
    // modes. With mass 1 it is sqrt(4000) / (2 pi), about 10.07, against about 5.03 for the
    // initial 1000.
    run(1);
    EXPECT_NEAR(osc->getFrequency(0), std::sqrt(4000.0) / (2.0 * pi), 1e-4);
}

CTRL_PRECISIONS(ObjectInfo);
