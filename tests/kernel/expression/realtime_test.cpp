// Running expressions allocates nothing: voice-like scripts (per-sample
// products, a smoother, state machines setting controllers and sending
// messages) run while every allocation of the process is counted.
#include "tests/kernel/controllers/fixture.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace ctrltest;

class ExpressionRealTime : public Engine {};

TEST_P(ExpressionRealTime, RunsAllocateNothing)
{
    auto dynamic = [](double v, const char* name) {
        return make({S("DYNAMIC"), I(1), D(-1.0), Open(), D(v), Close(), S(name)});
    };
    Controller* level = dynamic(0.5, "level");
    Controller* target = dynamic(0.0, "target");
    Controller* held = make({S("CONTAINER"), I(1), P(target)});
    Controller* noise = make({S("EXPRESSION"), I(1), D(0.0), S(".5*(rand()+out(1))")});
    Controller* product = make({S("EXPRESSION"), I(1), D(0.0), S("in(1,1)*in(2,1)*(1+in(1,1))"), Open(), P(level),
                                P(noise), Close()});
    Controller* machine = make({S("EXPRESSION"), I(2), D(0.0),
                                S("state = out(1) + 1; if state > 10 state = 0; set_value_time(in(1),0,rand(),0.001); "
                                  "send_message('level', state / 10); end; x = get_info('SAMPLE-PERIOD'); [state, x]"),
                                Open(), P(held), Close()});
    ASSERT_TRUE(noise && product && machine) << detail();
    run(512);
    OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
    for (int b = 0; b < 50; ++b) run(64);
    EXPECT_EQ(allocations.stop(), 0);
}

CTRL_PRECISIONS(ExpressionRealTime);

} // namespace
