// Running expressions allocates nothing: voice-like scripts (per-sample
// products, a smoother, state machines setting controllers and sending
// messages) run while every allocation of the process is counted.
#include "tests/kernel/objects/objects_fixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ctrltest;

class ExpressionRealTime : public Engine {};

TEST_P(ExpressionRealTime, RunsAllocateNothing)
{
    // The name lets a script address the controller by message: the machine below sends to
    // 'level', the same controller that the product reads as its first input.
    auto dynamic = [](double v, const char* name) {
        return make({S("DYNAMIC"), I(1), D(-1.0), Open(), D(v), Close(), S(name)});
    };
    Controller* level = dynamic(0.5, "level");
    Controller* target = dynamic(0.0, "target");
    Controller* held = make({S("CONTAINER"), I(1), P(target)});
    // Each value averages a fresh random number with the previous output, so the script carries
    // state from one evaluation to the next.
    Controller* noise = make({S("EXPRESSION"), I(1), D(0.0), S(".5*(rand()+out(1))")});
    Controller* product = make({S("EXPRESSION"), I(1), D(0.0), S("in(1,1)*in(2,1)*(1+in(1,1))"), Open(), P(level),
                                P(noise), Close()});
    // Everything up to "end" belongs to the if. The state counts up to 10, the next evaluation
    // gets 11 and resets it to 0, and only then are the value set and the message sent. One cycle
    // takes eleven evaluations, and the message carries 0 / 10 = 0.
    Controller* machine = make({S("EXPRESSION"), I(2), D(0.0),
                                S("state = out(1) + 1; if state > 10 state = 0; set_value_time(in(1),0,rand(),0.001); "
                                  "send_message('level', state / 10); end; x = get_info('SAMPLE-PERIOD'); [state, x]"),
                                Open(), P(held), Close()});
    ASSERT_TRUE(noise && product && machine) << detail();
    // Runs before the counter exists, so allocations made while things start up are not counted.
    run(512);
    OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
    for (int b = 0; b < 50; ++b) run(64);
    EXPECT_EQ(allocations.stop(), 0);
}

TEST_P(ExpressionRealTime, ObjectCallsAllocateNothing)
{
    // A text rerun at every sample retunes, damps, freezes, rests and reads
    // a ringing object.
    using namespace objtest;
    SinglePoint* o = singlePoint({100.0, 300.0}, {1.0, 2.0}, {1.0, 0.5});
    Access* at = new Access(o, constant({0.0}), kAccessNormal);
    holdForce(at)->set(1.0);
    Controller* ticks = make({S("EXPRESSION"), I(1), D(0.0), S("out(1) + 1")});
    // The thresholds fall inside the counted blocks: the object is frozen from n = 2001, and above
    // 2500 each evaluation freezes it, then unfreezes and resets it.
    Controller* player = make({S("EXPRESSION"), I(2), D(0.0),
                               S("o = in(1); n = in(3,1); set_frequency(o, 0, 100 + n / 100); "
                                 "set_loss(o, 1, 2 + n / 1000); if n > 2000 freeze_object(o); end; "
                                 "if n > 2500 unfreeze_object(o); reset_objects_dynamics(o); end; "
                                 "[get_info('ADMITTANCE', in(2)), get_info('STATIC-STIFFNESS', in(2))]"),
                               Open(), P(o), P(at), P(ticks), Close()});
    ASSERT_TRUE(ticks && player) << detail();
    run(512);
    OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
    for (int b = 0; b < 50; ++b) run(64);
    EXPECT_EQ(allocations.stop(), 0);
    // It did act: the first mode was retuned at every sample.
    const double n = ticks->component(0);
    // The runs add up to 512 + 50 * 64 = 3712, so passing 3000 proves that both thresholds were
    // crossed.
    EXPECT_GT(n, 3000.0);
    // The expected value uses the tick before the last one: n = 3712 gives 100 + 3711 / 100 =
    // 137.11. One tick moves the frequency by 0.01, so the tolerance allows two ticks of offset.
    EXPECT_NEAR(o->getFrequency(0), 100.0 + (n - 1.0) / 100.0, 0.02);
    EXPECT_GT(player->component(1), 0.0);
}

CTRL_PRECISIONS(ExpressionRealTime);

} // namespace
