// Setting, ramping and reading controller values; named messages; freezing.
#include "fixture.h"

#include "controllers/ArithmeticController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "objects/Object.h"

#include <cmath>
#include <limits>

using namespace ctrltest;

// Sets controller values by handle, named message and breakpoint, and compares components before
// and after samples are run. Tests get a controller from dyn, with its components at 0, then pass
// argument lists through send or breakpoint, which wrap them in a Rec and return the C call's
// result. A direct set, or a ramp or breakpoint with time 0, shows at once; a message waits for
// the next sample, so those tests call run before reading. Sample counts assume 44100 samples per
// second, where 0.01 s is 441 samples.
class Values : public Engine {
protected:
    Controller* dyn(int dim, const char* name = nullptr)
    {
        // dyn(2, "x") builds "dynamic", 2, -1.0, (0.0, 0.0), "x": the brackets close the initial
        // values before the optional name.
        std::vector<Arg> args{S("dynamic"), I(dim), D(-1.0), Open()};
        for (int i = 0; i < dim; ++i) args.push_back(D(0.0));
        args.push_back(Close());
        if (name) args.push_back(S(name));
        Controller* c = make(args);
        EXPECT_NE(c, nullptr) << detail();
        return c;
    }
    int send(std::initializer_list<Arg> args)
    {
        Rec r(args);
        return pherin_send_message(r.a);
    }
    int breakpoint(std::initializer_list<Arg> args)
    {
        Rec r(args);
        return pherin_set_breakpoint(r.a);
    }
};
CTRL_PRECISIONS(Values);

TEST_P(Values, DirectCallsCheckHandleAndComponent)
{
    Controller* c = dyn(2);
    auto* object = new Object(ctx);
    struct Case {
        const char* label;
        Pherin_Root* handle;
        int component;
        int result;
    } cases[] = {
        {"in range", c, 1, 0},           {"dimension", c, 2, -85}, {"negative", c, -1, -85},
        {"null", nullptr, 0, -80},       {"object", object, 0, -80},
    };
    // With dimension 2 the valid components are 0 and 1, so 2 is the first index past the end. A
    // bad index gives -85, a null handle or a non-controller gives -80.
    for (const Case& k : cases) {
        ctx->clearLastError();
        EXPECT_EQ(pherin_set_value(k.handle, k.component, 3.0), k.result) << k.label;
        // The target equals the value just set, so this ramp is flat and the read below finds 3.0
        // with no sample run.
        EXPECT_EQ(pherin_set_value_time(k.handle, k.component, 3.0, 0.01), k.result) << k.label;
        EXPECT_EQ(lastError(), k.result) << k.label;
        ctx->clearLastError();
        const double got = pherin_get_value(k.handle, k.component);
        EXPECT_EQ(got, k.result == 0 ? 3.0 : 0.0) << k.label;
        // Setting through null reports -80 but reading through null reports -133; clearing the
        // error before the read keeps the two apart.
        EXPECT_EQ(lastError(), k.handle == nullptr ? -133 : k.result) << k.label;
    }
    EXPECT_EQ(c->component(0), 0.0);
    // Numbers that are not finite are refused, and the values stay.
    const double inf = std::numeric_limits<double>::infinity();
    // The bad number is tried as value and as time, because a ramp or breakpoint takes both.
    for (double bad : {std::nan(""), inf, -inf}) {
        EXPECT_EQ(pherin_set_value(c, 0, bad), -79) << bad;
        EXPECT_EQ(lastError(), -79) << bad;
        EXPECT_EQ(pherin_set_value_time(c, 0, bad, 0.01), -79) << bad;
        EXPECT_EQ(pherin_set_value_time(c, 0, 4.0, bad), -79) << bad;
        EXPECT_EQ(breakpoint({P(c), D(0.0), D(bad), D(1.0)}), -79) << bad;
        EXPECT_EQ(breakpoint({P(c), D(bad), D(1.0), D(1.0)}), -79) << bad;
    }
    EXPECT_EQ(c->component(0), 0.0);
    EXPECT_EQ(c->component(1), 3.0);
    Controller* gone = dyn(1);
    pherin_clear(ctx);
    // After the clear the kept pointer no longer counts as a handle: the read returns 0.0 and
    // reports the same -133 as for null.
    EXPECT_EQ(pherin_get_value(gone, 0), 0.0);
    EXPECT_EQ(lastError(), -133);
}

TEST_P(Values, SetValueTimeRampsLinearly)
{
    Controller* c = dyn(1);
    ASSERT_EQ(pherin_set_value_time(c, 0, 2.0, 0.0), 0);
    EXPECT_EQ(c->component(0), 2.0);
    ASSERT_EQ(pherin_set_value_time(c, 0, 0.0, 0.01), 0);
    // k counts the samples run since the ramp began: 1, 111, 221, 331, 441. At 111 the value is 2
    // * (1 - 111/441), about 1.497, and at 441 it reaches 0.
    for (int k = 1; k <= 441; k += 110) {
        run(k == 1 ? 1 : 110);
        EXPECT_NEAR(c->component(0), 2.0 * (1.0 - k / 441.0), isDouble() ? 1e-9 : 1e-4) << k;
    }
}

// Messages act at the next sample; one value more than the dimension is a
// ramp time in seconds (negative: at once).
TEST_P(Values, MessagesSetValuesOrRampsAtTheNextSample)
{
    Controller* c = dyn(2, "pitch_t01");
    EXPECT_EQ(send({S("pitch_t01"), D(1.0), D(2.0)}), 0);
    EXPECT_EQ(c->component(0), 0.0);
    run(1);
    EXPECT_EQ(c->component(0), 1.0);
    EXPECT_EQ(c->component(1), 2.0);

    // Three numbers for two components, so the last is a ramp time. Of its 441 samples the first
    // run uses one, which leaves 440 until the next break.
    EXPECT_EQ(send({S("pitch_t01"), D(3.0), I(4), D(0.01)}), 0);
    run(1);
    EXPECT_EQ(c->samplesToNextBreak(), 440);
    run(440);
    EXPECT_EQ(c->component(0), 3.0);
    EXPECT_EQ(c->component(1), 4.0);

    EXPECT_EQ(send({S("pitch_t01"), Open(), D(5.0), D(6.0), D(-1.0), Close()}), 0);
    run(1);
    EXPECT_EQ(c->component(0), 5.0);
    // A negative time starts no ramp, so no break is pending, shown as -1.
    EXPECT_EQ(c->samplesToNextBreak(), -1);

    // Names are exact: another case is another name.
    EXPECT_EQ(send({S("Pitch_t01"), D(9.0), D(9.0)}), 0);
    // Sending to a name that no controller has still returns 0; the unchanged 5.0 is the proof
    // that nothing arrived.
    EXPECT_EQ(send({S("pitch_T01"), D(9.0), D(9.0)}), 0);
    run(1);
    EXPECT_EQ(c->component(0), 5.0);
}

TEST_P(Values, TwoMessagesToOneControllerTakeTwoSamples)
{
    Controller* a = dyn(1, "a_t01");
    Controller* b = dyn(1, "b_t01");
    send({S("a_t01"), D(1.0)});
    send({S("a_t01"), D(2.0)});
    send({S("b_t01"), D(7.0)});
    // One sample takes the oldest waiting message of a and also the one for b, so a second message
    // queued for a does not hold b back.
    run(1);
    EXPECT_EQ(a->component(0), 1.0);
    EXPECT_EQ(b->component(0), 7.0);
    run(1);
    EXPECT_EQ(a->component(0), 2.0);
}

TEST_P(Values, ContextFirstAndMatrixForms)
{
    Controller* c = dyn(2, "reed-freq_t01");
    double row[2] = {440.0, 0.5};
    EXPECT_EQ(send({C(ctx), S("reed-freq_t01"), D(1.0), D(2.0)}), 0);
    run(1);
    EXPECT_EQ(c->component(1), 2.0);
    // The matrix form gives rows, columns and a pointer; row holds doubles under both precisions.
    EXPECT_EQ(send({C(ctx), S("reed-freq_t01"), I(1), I(2), P(row)}), 0);
    run(1);
    EXPECT_EQ(c->component(0), 440.0);
    EXPECT_EQ(c->component(1), 0.5);
    EXPECT_EQ(send({S("reed-freq_t01"), I(1), I(2), P(row)}), 0);
    EXPECT_EQ(send({S("reed-freq_t01"), S("text")}), -1); // not a number: the coercion's report
}

TEST_P(Values, BreakpointsTakeATimeAndValues)
{
    Controller* c = dyn(2);
    EXPECT_EQ(breakpoint({P(c), D(0.01), Open(), D(1.0), D(2.0), Close()}), 0);
    run(441);
    EXPECT_EQ(c->component(0), 1.0);
    EXPECT_EQ(c->component(1), 2.0);
    double m[3] = {0.0, 5.0, 6.0};
    // In a matrix the first column is the time, so {0.0, 5.0, 6.0} sets 5 and 6 at once.
    EXPECT_EQ(breakpoint({P(c), I(1), I(3), P(m)}), 0);
    EXPECT_EQ(c->component(0), 5.0);
    EXPECT_EQ(c->component(1), 6.0);

    auto* object = new Object(ctx);
    int stranger = 0;
    EXPECT_EQ(breakpoint({P(object), D(0.0), D(1.0)}), -80);
    // An object is a known handle of the wrong kind and gives -80, while the address of a local
    // int is no handle at all: -1, with -133 as the last error.
    EXPECT_EQ(breakpoint({P(&stranger), D(0.0), D(1.0)}), -1);
    EXPECT_EQ(lastError(), -133);
    EXPECT_EQ(breakpoint({P(c), D(0.0)}), -80); // a time and no values
}

// While recording, the synthesis time between two messages is recorded as
// one run; "_internal_clear" starts the count again from sample 0.
TEST_P(Values, ElapsedTimeIsRecordedAsRuns)
{
    ctx->script().enableRecording();
    Controller* c = dyn(1, "gain_t01");
    const double v = 0.5;
    EXPECT_EQ(pherin_message(ctx, "gain_t01", 1, &v), 0);
    EXPECT_EQ(ctx->script().count("pherin_run"), 0);
    run(441);
    EXPECT_EQ(pherin_message(ctx, "gain_t01", 1, &v), 0);
    EXPECT_EQ(ctx->script().count("pherin_run"), 1);
    EXPECT_NEAR(ctx->script().lastValue("pherin_run"), 0.01, 1e-12);
    EXPECT_EQ(ctx->script().count("pherin_send_message"), 2);
    EXPECT_EQ(c->component(0), 0.5);

    // The marker -5 would be lost if the internal message set or cleared the last error.
    ctx->errors().setLastError(-5);
    EXPECT_EQ(send({S("_internal_clear")}), 0);
    EXPECT_EQ(lastError(), -5); // touched nothing
    ctx->clearLastError();
    run(441);
    send({S("gain_t01"), D(1.0)});
    // 882 samples have run in all, 441 of them since the last message. The count restarted from
    // sample 0, so 0.02 s is recorded and not 0.01 s.
    EXPECT_NEAR(ctx->script().lastValue("pherin_run"), 882.0 / 44100.0, 1e-12);
    EXPECT_EQ(send({S("_internal_end_session")}), 0);
    // No sample has run since the last message, so ending the session adds no further run.
    EXPECT_EQ(ctx->script().count("pherin_run"), 2);
    ctx->script().disableRecording();
}

TEST_P(Values, FreezeAndUnfreezeFollowTheListeners)
{
    Controller* d = dyn(1);
    // sum takes d as its input and so listens to it; freezing or unfreezing d must reach sum
    // without a call on sum itself.
    Controller* sum = make({S("arithmetic"), I(1), S("+"), P(d)});
    ASSERT_NE(sum, nullptr) << detail();
    ASSERT_EQ(pherin_unfreeze(d), 0);
    EXPECT_FALSE(d->isFrozen());
    EXPECT_FALSE(sum->isFrozen());
    ASSERT_EQ(pherin_freeze(d), 0);
    EXPECT_TRUE(d->isFrozen());
    EXPECT_TRUE(sum->isFrozen());
    int stranger = 0;
    EXPECT_EQ(pherin_freeze(reinterpret_cast<Pherin_Root*>(&stranger)), -133);
}
