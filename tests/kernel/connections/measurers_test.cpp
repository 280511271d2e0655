// Access measurers read the state just computed at every sample: the
// displacement, the speed and the forces the connections apply.
#include "connections_fixture.h"

#include "controllers/AccessControllers.h"

#include <algorithm>

using namespace conntest;
using ctrltest::I;
using ctrltest::make;
using ctrltest::P;
using ctrltest::S;

namespace {
class Measurers : public Connections {};
CTRL_PRECISIONS(Measurers);
} // namespace

TEST_P(Measurers, ReadWhatTheAccessDoesAfterEachSample)
{
    auto* o = oscillator(150.0, 2.0);
    Access* a = accessOn(o);
    o->getPosition()->set(0, 0.25);
    o->getSpeed()->set(0, 1.0);
    Controller* pos = make({S("access-position"), I(1), P(a)});
    Controller* speed = make({S("access-speed"), I(1), P(a)});
    ASSERT_NE(pos, nullptr);
    ASSERT_NE(speed, nullptr);
    EXPECT_NEAR(pos->component(0), 0.25, eps()); // at once
    EXPECT_EQ(speed->component(0), 0.0);         // until the first sample
    // A controller computed only from a measurement follows it every sample.
    Controller* twice = make({S("arithmetic"), I(1), S("*"), P(speed), P(constant({2.0}))});
    ASSERT_NE(twice, nullptr);
    EXPECT_TRUE(twice->isMeasurer());
    for (int n = 0; n < 20; ++n) {
        run(1);
        ASSERT_NEAR(pos->component(0), a->getPosition(), eps()) << n;
        ASSERT_NEAR(speed->component(0), a->getSpeed(), eps()) << n;
        ASSERT_NEAR(twice->component(0), 2.0 * a->getSpeed(), eps()) << n;
    }
    a->setPosition(3.0);
    run(1);
    EXPECT_NEAR(pos->component(0), a->getPosition(), eps());
    EXPECT_GT(pos->component(0), 2.0);
    // The controller, then the access's dependents.
    std::vector<Root*> seen;
    std::vector<Root*> deps = speed->getDependents(seen);
    ASSERT_FALSE(deps.empty());
    EXPECT_EQ(deps.front(), speed);
    EXPECT_NE(std::find(deps.begin(), deps.end(), o), deps.end());
}

TEST_P(Measurers, ForceNeedsAConnectionAtTheAccess)
{
    Access* a = accessOn(freeMass(1.0));
    EXPECT_EQ(make({S("access-force"), I(1), P(a)}), nullptr);
    EXPECT_EQ(lastError(), -1); // error 4 first, then the call's own failure
    auto* push = new ForceConnection(a, constant({0.5}), nullptr);
    Controller* f = make({S("access-force"), I(1), P(a)});
    ASSERT_NE(f, nullptr);
    new AdhereConnection(a, nullptr);
    run(2);
    // The push and the glue that holds the mass: they cancel.
    EXPECT_DOUBLE_EQ(push->getForce(), 0.5);
    EXPECT_NEAR(f->component(0), 0.0, tol(0.5 * 44100.0));
    EXPECT_NEAR(a->getSpeed(), 0.0, tol());
    // Once its connections are gone the access has none acting on it again.
    Access* c = accessOn(freeMass(1.0));
    Root* glue = pherin_make_connection(ctrltest::Rec({S("adhere"), P(c)}).a);
    ASSERT_NE(glue, nullptr);
    ASSERT_EQ(pherin_destroy_connection(glue), 0);
    EXPECT_EQ(c->getConnection(), nullptr);
    EXPECT_EQ(c->getAllForces(), 0.0);
    EXPECT_EQ(make({S("access-force"), I(1), P(c)}), nullptr);
}
