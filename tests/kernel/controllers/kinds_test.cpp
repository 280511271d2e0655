// Arithmetic, scale, mapping and matrix controllers; action controllers and
// the application's two custom controllers.
#include "fixture.h"

#include "controllers/ActionController.h"
#include "controllers/ArithmeticController.h"
#include "controllers/DimensionMappingController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/custom_Omvela.h"
#include "core/Multi.h"
#include "objects/Matrix.h"
#include "objects/Object.h"

#include <cmath>
#include <limits>

using namespace ctrltest;

namespace {

// The dimension equals the number of values given, and the values are set before the controller is
// built from them.
Controller* constant(std::vector<double> values)
{
    DoubleVector v(unsigned(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v.set(int(i), values[i]);
    return new ConstantController(v);
}

// Includes every component, so a comparison with a list also fails when the dimension differs.
std::vector<double> valueOf(const Controller* c)
{
    std::vector<double> v;
    for (unsigned i = 0; i < c->getDimension(); ++i) v.push_back(c->component(i));
    return v;
}

} // namespace

// Adds nothing to the engine fixture; it gives these tests a suite name of their own to
// instantiate.
class Kinds : public Engine {};
CTRL_PRECISIONS(Kinds);

// Element-wise operations, inputs taken left to right.
TEST_P(Kinds, ArithmeticOperators)
{
    Controller* a = constant({8.0, 9.0});
    Controller* b = constant({2.0, 3.0});
    // The zero in the second component exercises division by zero and a zero exponent.
    Controller* c = constant({4.0, 0.0});
    const double inf = std::numeric_limits<double>::infinity();
    // A single input passes through unchanged, even for "-" and "/". With three, "-" gives 8 - 2 -
    // 4 = 2 and "/" gives 8 / 2 / 4 = 1, then 9 / 3 / 0 = infinity. SQRT uses its first input and
    // "^" its first two: 2^4 = 16 and 3^0 = 1, with the extra input ignored.
    struct Case {
        const char* op;
        std::vector<Controller*> inputs;
        std::vector<double> expect;
    } cases[] = {
        {"+", {a}, {8.0, 9.0}},        {"-", {a}, {8.0, 9.0}},          {"*", {a}, {8.0, 9.0}},
        {"/", {a}, {8.0, 9.0}},        {"+", {a, b, c}, {14.0, 12.0}},  {"-", {a, b, c}, {2.0, 6.0}},
        {"*", {a, b, c}, {64.0, 0.0}}, {"/", {a, b, c}, {1.0, inf}},    {"SQRT", {c, a}, {2.0, 0.0}},
        {"^", {b, c, a}, {16.0, 1.0}},
    };
    for (const Case& k : cases) {
        std::vector<Arg> args{S("ARITHMETIC"), I(2), S(k.op), Open()};
        for (Controller* in : k.inputs) args.push_back(P(in));
        args.push_back(Close());
        Controller* made = make(args);
        ASSERT_NE(made, nullptr) << k.op << detail();
        // Dividing by zero yields infinity as a normal value and must not raise an engine error.
        EXPECT_EQ(lastError(), 0) << k.op;
        EXPECT_EQ(valueOf(made), k.expect) << k.op << " over " << k.inputs.size();
    }
    Controller* plain = make({S("arithmetic"), I(2), S("*"), P(a), P(b)}); // inputs without parentheses
    ASSERT_NE(plain, nullptr) << detail();
    EXPECT_EQ(valueOf(plain), (std::vector<double>{16.0, 27.0}));
}

// An arithmetic controller follows a ramping input along its line.
TEST_P(Kinds, ArithmeticFollowsARamp)
{
    Controller* d = make({S("dynamic"), I(1), D(-1.0), D(0.0), S("level_t01")});
    Controller* k = constant({2.0});
    Controller* product = make({S("arithmetic"), I(1), S("*"), P(d), P(k)});
    ASSERT_NE(product, nullptr) << detail();
    // The ramp lasts exactly 100 samples at 44.1 kHz, so the four blocks of 25 below cover it from
    // start to end.
    pherin_set_value_time(d, 0, 1.0, 100.0 / 44100.0);
    for (int n = 0; n < 100; n += 25) {
        run(25);
        // The product is compared with the input's value at the same moment, not with an ideal
        // line, so what is tested is that it keeps up with its input. The tolerance is a hundred
        // times that of one stored component.
        EXPECT_NEAR(product->component(0), 2.0 * d->component(0), eps(2.0) * 100) << n;
    }
    // At the end of the ramp the target is met exactly, so 1.0 times 2.0 needs no tolerance.
    EXPECT_EQ(product->component(0), 2.0);
}

TEST_P(Kinds, ScaleMapsWithoutClamping)
{
    Controller* in = constant({0.5, 2.0});
    std::vector<Controller*> inputs{in};
    // Maps 0..1 onto 10..20. The input 0.5 gives 15, and 2.0 lies outside the input range and
    // carries on along the same line to 30.
    auto* s = new ScaleController(2, 0.0, 1.0, 10.0, 20.0, inputs);
    ASSERT_TRUE(s->isValid());
    EXPECT_EQ(valueOf(s), (std::vector<double>{15.0, 30.0}));
    // An input range of zero width divides by zero. The result is not finite, yet no error is set.
    auto* flat = new ScaleController(2, 1.0, 1.0, 10.0, 20.0, inputs);
    EXPECT_FALSE(std::isfinite(flat->component(0)));
    EXPECT_EQ(lastError(), 0);
    Controller* one = constant({1.0});
    // One component against a declared dimension of 2 makes the controller invalid and sets error
    // -109; the constructor still returns an object, which is deleted below.
    std::vector<Controller*> wrong{one};
    auto* bad = new ScaleController(2, 0.0, 1.0, 0.0, 1.0, wrong);
    EXPECT_FALSE(bad->isValid());
    EXPECT_EQ(lastError(), -109);
    EXPECT_EQ(bad->getIndex(), 0u);
    delete bad;
}

TEST_P(Kinds, DimensionMappingAndMatrix)
{
    Controller* in = constant({1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    // Each inner group is an input, a source index and then the target indices, all counted from
    // 0. Source 2 holds 3.0 and goes to targets 0 and 1; target 2 is not named and stays 0.
    Controller* map = make({S("DIMENSION-MAPPING"), I(3), Open(), Open(), P(in), I(2), I(0), I(1), Close(), Close()});
    ASSERT_NE(map, nullptr) << detail();
    EXPECT_EQ(valueOf(map), (std::vector<double>{3.0, 3.0, 0.0}));
    // Later groups win; a double index is truncated.
    Controller* two = make({S("dimension-mapping"), I(2), Open(), Open(), P(in), I(0), I(0), I(1), Close(), Open(),
                            P(in), D(5.9), I(1), Close(), Close()});
    ASSERT_NE(two, nullptr) << detail();
    EXPECT_EQ(valueOf(two), (std::vector<double>{1.0, 6.0}));

    // The six values fill the matrix row by row, so element (1, 0) is the fourth value and (1, 2)
    // the sixth.
    auto* m = new MatrixController(2, 3, in);
    EXPECT_EQ(m->getMatrix()->element(0, 2), 3.0);
    EXPECT_EQ(m->getMatrix()->element(1, 0), 4.0);
    EXPECT_EQ(m->getMatrix()->element(1, 2), 6.0);
}

namespace {
// The callbacks are plain functions without captured state, so they report through these globals.
// A test must reset them before it counts.
int ran = 0;
int resizedTo = -1;
void countRun(Controller*, void*) { ++ran; }
void noteResize(void*, int n) { resizedTo = n; }
} // namespace

TEST_P(Kinds, ActionRunsAtConstructionAndOnInputChanges)
{
    ran = 0;
    Controller* d = make({S("dynamic"), I(1), D(-1.0), D(0.0)});
    auto* a = new ActionController(0, d, &countRun, nullptr, nullptr);
    // The constructor itself runs the action once, before any block is computed.
    EXPECT_EQ(ran, 1);
    run(5);
    // Five samples with an unchanged input add no run; the change of value below adds exactly one.
    EXPECT_EQ(ran, 1);
    pherin_set_value(d, 0, 1.0);
    run(5);
    EXPECT_EQ(ran, 2);
    a->resize(5); // no resizer: nothing
    run(1);
    EXPECT_EQ(ran, 2);

    ran = 0;
    resizedTo = -1;
    // With no input to watch, the action runs for each sample: once at construction and three
    // times in run(3) make 4.
    auto* every = new ActionController(&countRun, &noteResize, nullptr);
    run(3);
    EXPECT_EQ(ran, 4);
    every->resize(5);
    EXPECT_EQ(resizedTo, 5);
}

// Entities that a controller holds stay in its group when the model splits.
TEST_P(Kinds, HeldEntitiesAreDependents)
{
    auto* object = new Object(ctx);
    auto* other = new Object(ctx);
    // The object is passed only as the action's user data, yet it must be found as a dependent.
    auto* a = new ActionController(&countRun, nullptr, object);
    std::vector<Root*> seen;
    std::vector<Root*> deps = a->getDependents(seen);
    EXPECT_NE(std::find(deps.begin(), deps.end(), object), deps.end());
    std::vector<Root*> already{object};
    // An entity already in the list passed in is not added a second time.
    EXPECT_EQ(a->getDependents(already).size(), 1u);
    // A pointer to ordinary data is no entity, so it must not turn up among the dependents.
    int record = 0;
    auto* plain = new ActionController(&countRun, nullptr, &record);
    std::vector<Root*> none;
    EXPECT_EQ(plain->getDependents(none).size(), 1u);

    // The object is reached indirectly: it sits in a container, and the container is an input of
    // the arithmetic controller.
    Controller* box = make({S("container"), I(1), P(other)});
    ASSERT_NE(box, nullptr);
    Controller* user = make({S("arithmetic"), I(1), S("+"), P(box)});
    ASSERT_NE(user, nullptr);
    user->setUserDefined(true);
    const auto groups = findGroups(ctx);
    // Becomes true if at least one group contains both the controller and the object; which group
    // it is does not matter.
    bool together = false;
    for (const auto& g : groups)
        together |= std::count(g.begin(), g.end(), user) && std::count(g.begin(), g.end(), other);
    EXPECT_TRUE(together);
}

// Weights of the tube's decoded access: section weights fall along the
// sections and add up to sqrt(c); no input gives anything but numbers.
TEST_P(Kinds, TubeDecodedWeights)
{
    Controller* mouth = make({S("dynamic"), I(1), D(-1.0), D(1.0), S("mouthpiece-breakpoint_t01")});
    // Lays out 4 sections by 2 channels, which fill the first 8 of the 188 components.
    Controller* tube = make({S("CUSTOM"), I(188), S("OMVELA-TUBE-DECODED"), P(mouth), D(4.0), D(2.0)});
    ASSERT_NE(tube, nullptr) << detail();
    // For 0.5 each channel gets half of sqrt(0.5), about 0.3536, split 4:3:2:1 into 0.1414,
    // 0.1061, 0.0707 and 0.0354. For 0.1 the whole share, 0.1581, falls to the first section.
    // Zero, negative and NaN inputs give all zeros.
    struct Case {
        double c;
        double sections[4];
    } cases[] = {
        {1.0, {0.125, 0.125, 0.125, 0.125}},
        {0.5, {0.1414, 0.1061, 0.0707, 0.0354}},
        {0.3, {0.1565, 0.0913, 0.0261, 0.0}},
        {0.1, {0.1581, 0.0, 0.0, 0.0}},
        {0.0, {0.0, 0.0, 0.0, 0.0}},
        {-0.5, {0.0, 0.0, 0.0, 0.0}},
        {std::nan(""), {0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& k : cases) {
        // Straight into the controller: the C API refuses the NaN, the engine's
        // own controllers may still compute one.
        mouth->changeBreakpoint(0, k.c);
        run(1);
        double sum = 0.0;
        for (int o = 0; o < 4; ++o) {
            EXPECT_NEAR(tube->component(unsigned(o)), k.sections[o], 5e-5) << k.c << " section " << o;
            // The second channel starts at component 4 and repeats the first exactly.
            EXPECT_EQ(tube->component(unsigned(o + 4)), tube->component(unsigned(o))) << k.c;
            // Counts each section twice, once for each channel.
            sum += 2.0 * tube->component(unsigned(o));
        }
        // Components past the 4 by 2 grid must stay at zero.
        for (unsigned i = 8; i < 188; ++i) ASSERT_EQ(tube->component(i), 0.0) << k.c;
        // The condition is false for NaN as well as for zero and negative inputs, so the square
        // root is taken only where it is defined.
        if (k.c > 0.0) {
            EXPECT_NEAR(sum, std::sqrt(k.c), 1e-5) << k.c;
        }
    }
    // Four letters: 4 sections by 2 channels.
    Controller* plain = make({S("custom"), I(8), S("omvela-tube-decoded"), P(mouth)});
    ASSERT_NE(plain, nullptr) << detail();
    // The last case above left NaN in this input, so it is set to 1.0 again before the new
    // controller is read.
    pherin_set_value(mouth, 0, 1.0);
    run(1);
    EXPECT_NEAR(plain->component(7), 0.125, 1e-6);
}

TEST_P(Kinds, TubeDecodedRefusals)
{
    Controller* mouth = constant({1.0});
    auto* object = new Object(ctx);
    // The grid must fit the dimension: 4 by 2 needs 8 components and 7 are refused. Zero sections,
    // half a channel and NaN are refused too, as is one grid size without the other. A refusal
    // means a null result and error -1.
    struct Case {
        const char* label;
        std::vector<Arg> args;
    } cases[] = {
        {"grid beyond the dimension", {S("custom"), I(7), S("omvela-tube-decoded"), P(mouth), D(4.0), D(2.0)}},
        {"no sections", {S("custom"), I(8), S("omvela-tube-decoded"), P(mouth), D(0.0), D(2.0)}},
        {"no channels", {S("custom"), I(8), S("omvela-tube-decoded"), P(mouth), D(4.0), D(0.5)}},
        {"NaN sections", {S("custom"), I(8), S("omvela-tube-decoded"), P(mouth), D(std::nan("")), D(2.0)}},
        {"five letters", {S("custom"), I(8), S("omvela-tube-decoded"), P(mouth), D(4.0)}},
        {"input no controller", {S("custom"), I(8), S("omvela-tube-decoded"), P(object)}},
        {"input a number", {S("custom"), I(8), S("omvela-tube-decoded"), D(1.0)}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(make(k.args), nullptr) << k.label;
        EXPECT_EQ(lastError(), -1) << k.label;
    }
}

// Wires one message handler to controllers that the tests can read and set, so each test states
// the held notes, sends an event and looks at the results.
class HeldNotes : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        // Four components, one for each number of an event, filled by messages sent under this
        // name.
        events = make({S("dynamic"), I(4), D(-1.0), Open(), D(0), D(0), D(0), D(0), Close(), S("midi-event_t01")});
        // Two components are needed because the number of held notes is kept in the second one.
        count = make({S("dynamic"), I(2), D(-1.0), D(0.0), D(0.0)});
        returns = make({S("dynamic"), I(1), D(-1.0), D(0.0)});
        current = make({S("dynamic"), I(1), D(-1.0), D(0.0)});
        velocity = make({S("dynamic"), I(1), D(-1.0), D(0.0)});
        std::vector<Arg> args{S("CUSTOM"), I(16), S("OMVELA-MIDI-MESSAGE-HANDLER"), P(events)};
        // The handler tells these four apart by position only, so their order must not change.
        // Each is wrapped in a container, while the event controller is passed bare, both as input
        // and as last argument.
        for (Controller* c : {count, returns, current, velocity}) args.push_back(P(box(c)));
        args.push_back(P(events));
        handler = make(args);
        ASSERT_NE(handler, nullptr) << detail();
    }
    Controller* box(const void* h) { return make({S("container"), I(1), P(h)}); }
    // Sets the held list and count, then plays one event.
    void play(std::vector<double> held, int type, int note, int vel = 90)
    {
        // Writes the held notes straight into the handler's own value, with 0 in the unused
        // places, so a test can start from a list without playing the notes before it.
        for (unsigned i = 0; i < 16; ++i) handler->getValue()->set(int(i), i < held.size() ? held[i] : 0.0);
        pherin_set_value(count, 1, double(held.size()));
        // The order is type, a second number left at 0, note and velocity. In these tests type 1
        // starts a note and type 2 releases one.
        const double e[4] = {double(type), 0.0, double(note), double(vel)};
        pherin_message(ctx, "midi-event_t01", 4, e);
        // One sample lets the handler act on the event before the test reads the results.
        run(1);
    }
    std::vector<double> list(std::size_t n) const
    {
        std::vector<double> v;
        for (unsigned i = 0; i < n; ++i) v.push_back(handler->component(i));
        return v;
    }

    Controller *events = nullptr, *count = nullptr, *returns = nullptr, *current = nullptr, *velocity = nullptr;
    Controller* handler = nullptr;
};
CTRL_PRECISIONS(HeldNotes);

TEST_P(HeldNotes, NoteSequences)
{
    // The rows run in order on one handler. Only the held list and count are set anew, so the
    // current note and the returns value carry over from row to row. Releasing 60 from {60, 64}
    // moves 64 to the front, yet the current note stays 60.
    struct Case {
        const char* label;
        std::vector<double> held;
        int type, note;
        std::vector<double> list;
        double current, returns;
    } cases[] = {
        {"first note", {}, 1, 60, {60, 0, 0}, 60, 0},
        {"release the last", {60, 64}, 2, 64, {60, 0, 0}, 60, 1},
        {"release the first", {60, 64}, 2, 60, {64, 0, 0}, 60, 1},
        {"not held", {60, 64}, 2, 67, {60, 64, 0}, 60, 1},
        {"other type", {60}, 3, 62, {60, 0, 0}, 60, 1},
    };
    for (const Case& k : cases) {
        play(k.held, k.type, k.note);
        EXPECT_EQ(list(3), k.list) << k.label;
        EXPECT_EQ(current->component(0), k.current) << k.label;
        EXPECT_EQ(returns->component(0), k.returns) << k.label;
    }
    EXPECT_EQ(velocity->component(0), 90.0);
}

TEST_P(HeldNotes, CountsOutOfRangeOnlySetTheVelocity)
{
    for (double n : {14.0, -1.0, std::nan(""), 1e300}) {
        // Cleared so that a 61 found below must come from this round's first event.
        pherin_set_value(current, 0, 0.0);
        play({}, 1, 61, 33);
        // The count is spoiled after a normal note and before the next event. That event must
        // change the velocity from 33 to 44 and leave 61 as the current note, although it carries
        // note 72.
        count->changeBreakpoint(1, n); // the C API would refuse the NaN
        const double e[4] = {1.0, 0.0, 72.0, 44.0};
        pherin_message(ctx, "midi-event_t01", 4, e);
        run(1);
        EXPECT_EQ(current->component(0), 61.0) << n;
        EXPECT_EQ(velocity->component(0), 44.0) << n;
    }
}

TEST_P(HeldNotes, Refusals)
{
    Controller* small = make({S("dynamic"), I(3), D(-1.0), D(0), D(0), D(0)});
    Controller* one = make({S("dynamic"), I(1), D(-1.0), D(0.0)});
    auto* object = new Object(ctx);
    // Properly wrapped controllers, so each refused record below differs from a good one in a
    // single argument, apart from the last, which stops after its input.
    Controller* boxes[4] = {box(count), box(returns), box(current), box(velocity)};
    // Builds a full argument list in which only the event controller and the first two containers
    // vary.
    auto record = [&](Controller* ev, Controller* b0, Controller* b1) {
        return std::vector<Arg>{S("custom"), I(16), S("omvela-midi-message-handler"), P(ev), P(b0), P(b1),
                                P(boxes[2]), P(boxes[3]), P(ev)};
    };
    // Covers an event with three components instead of four, a bare controller where a container
    // belongs, a container holding something other than a controller, and a count without its
    // second component.
    struct Case {
        const char* label;
        std::vector<Arg> args;
    } cases[] = {
        {"small event", record(small, boxes[0], boxes[1])},
        {"count not in a container", record(events, count, boxes[1])},
        {"container of an object", record(events, box(object), boxes[1])},
        {"count of one component", record(events, box(one), boxes[1])},
        {"missing arguments", {S("custom"), I(16), S("omvela-midi-message-handler"), P(events)}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(make(k.args), nullptr) << k.label;
        EXPECT_EQ(lastError(), -1) << k.label;
    }
}
