// Position connections, the spring assembly, the base's copy and its
// information default.
#include "connections_fixture.h"

#include "connections/ConnectionManager.h"
#include "connections/ElasticConnections.h"
#include "core/Context.h"
#include "objects/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace conntest;

namespace {
class Elastic : public Connections {};
CTRL_PRECISIONS(Elastic);

constexpr double kRate = 44100.0;
} // namespace

TEST_P(Elastic, PositionConnectionStartsAtAndHoldsItsTarget)
{
    struct Case {
        const char* name;
        bool twoAccesses;
        double target;
    };
    for (const Case& k : {Case{"one access", false, 0.25}, Case{"two accesses", true, -0.1}}) {
        SCOPED_TRACE(k.name);
        auto* o = oscillator(150.0, 2.0);
        Access* a = accessOn(o);
        Access* b = k.twoAccesses ? accessOn(freeMass(2.0)) : nullptr;
        o->getSpeed()->set(0, 1.0);
        if (b) b->getObject()->getSpeed()->set(0, -0.7);
        Controller* target = constant({k.target});
        auto* c = b ? new PositionConnection(a, b, target, nullptr) : new PositionConnection(a, target, nullptr);
        auto relative = [&] { return b ? a->getPosition() - b->getPosition() : a->getPosition(); };
        EXPECT_NEAR(relative(), k.target, tol());
        EXPECT_NEAR(c->computeRelativePosition(), k.target, tol());
        for (int n = 0; n < 200; ++n) {
            run(1);
            ASSERT_NEAR(relative(), k.target, tol()) << n;
        }
        // The self-influence is a compliance: one mode of shape 1 at 150 Hz.
        EXPECT_GT(c->getSolverAdmittance(), 0.0);
        EXPECT_NE(c->getForce(), 0.0);
        // A new target is reached in one sample.
        target->changeBreakpoint(0u, k.target + 0.05);
        run(1);
        EXPECT_NEAR(relative(), k.target + 0.05, tol());
        EXPECT_EQ(lastError(), 0);
        delete c;
    }
}

TEST_P(Elastic, PositionWeightHalvesTheCorrection)
{
    // A free mass drifting at speed 1 under a half-weighted position hold:
    // each sample only half the drift is taken back.
    Access* a = accessOn(freeMass(1.0));
    a->getObject()->getSpeed()->set(0, 1.0);
    new PositionConnection(a, constant({0.0}), constant({0.5}));
    run(1);
    const double free = 1.0 / kRate; // the drift of one sample
    EXPECT_NEAR(a->getPosition(), 0.5 * free, tol(free) * free + 1e-9);
}

TEST_P(Elastic, SpringMakesTwoMassesOscillateAndOutlivesItsAssembly)
{
    // Two unit masses and an inner pair of unit masses glued crosswise: each
    // side weighs 2, so the relative motion rings at sqrt(k) rad/s.
    const double f = 100.0;
    const double w = 2.0 * std::numbers::pi * f;
    Access* a = accessOn(freeMass(1.0));
    Access* b = accessOn(freeMass(1.0));
    a->getObject()->getSpeed()->set(0, 1.0);
    auto* spring = new SpringConnection(a, b, constant({w * w}), constant({0.0}), constant({0.0}), nullptr);
    ASSERT_NE(spring->getMass(), nullptr);
    EXPECT_EQ(spring->getMass()->getClassName(), std::string("MonoTwoMass"));
    EXPECT_TRUE(spring->getFirstCoupling()->isCheckedIn());
    EXPECT_FALSE(spring->isCheckedIn()); // the assembly never enters the solve
    AdhereConnection* first = spring->getFirstCoupling();
    Object* inner = spring->getMass();
    delete spring;
    ASSERT_TRUE(ctx->registry().exists(first));
    ASSERT_TRUE(ctx->registry().exists(inner));

    const int n = int(kRate / 10);
    std::vector<double> rel;
    for (int i = 0; i < n; ++i) {
        run(1);
        // No outside force: the side speeds keep their sum (half the first
        // mass's momentum spreads over its side at once).
        ASSERT_NEAR(a->getSpeed() + b->getSpeed(), 0.5, tol()) << i;
        rel.push_back(a->getSpeed() - b->getSpeed());
    }
    // Frequency from the first and last upward zero crossings.
    std::vector<double> ups;
    for (int i = 1; i < n; ++i)
        if (rel[std::size_t(i - 1)] < 0.0 && rel[std::size_t(i)] >= 0.0)
            ups.push_back(i - 1 + rel[std::size_t(i - 1)] / (rel[std::size_t(i - 1)] - rel[std::size_t(i)]));
    ASSERT_GE(ups.size(), 5u);
    const double measured = double(ups.size() - 1) * kRate / (ups.back() - ups.front());
    EXPECT_NEAR(measured, f, 0.01 * f);
    EXPECT_EQ(lastError(), 0);
}

TEST_P(Elastic, CopyTakesTheStateButNotTheSlotOrWeightAction)
{
    Access* a = accessOn(oscillator(100.0, 1.0));
    a->getObject()->getSpeed()->set(0, 1.0);
    Controller* weight = constant({0.5});
    auto* glue = new AdhereConnection(a, weight);
    ASSERT_NE(glue->getWeightAction(), nullptr);
    auto* copy = new AdhereConnection(*glue);
    EXPECT_EQ(copy->getActiveState(), -1);
    EXPECT_EQ(copy->getWeight(), weight);
    EXPECT_EQ(copy->getAccesses(), glue->getAccesses());
    EXPECT_NE(copy->getForceSlot(), glue->getForceSlot());
    EXPECT_NE(copy->getInfluenceListener(), glue->getInfluenceListener());
    EXPECT_EQ(copy->getWeightAction(), nullptr);
    EXPECT_FALSE(copy->isCheckedIn());
    delete copy;
    // The original keeps its listener, weight action and records.
    EXPECT_TRUE(ctx->registry().exists(glue->getWeightAction()));
    EXPECT_TRUE(ctx->registry().exists(glue->getInfluenceListener()));
    for (int i = 0; i < 20; ++i) run(1);
    EXPECT_NE(glue->getForce(), 0.0);
    EXPECT_EQ(lastError(), 0);
}

TEST_P(Elastic, GetInfoOfAKindWithoutAnyReportsError35)
{
    Access* a = accessOn(freeMass(1.0));
    auto* glue = new AdhereConnection(a, nullptr);
    DoubleVector out(7.0);
    EXPECT_FALSE(glue->getInfo(0, out));
    EXPECT_EQ(lastError(), -35); // stored negated, as every stopping error
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out.element(0), 7.0);
}

// A position hold and a speed drive on one object: each row of the solve is
// in its own connection's terms (compliance for the position, admittance for
// the speed), so that both are met every sample.
TEST_P(Elastic, PositionAndSpeedHeldOnOneObjectAreBothMet)
{
    auto* bar = new MultiplePoints(constant({2.0}), constant({40.0, 310.0}), constant({1.0, 3.0}),
                                   {constant({1.0, 0.6}), constant({0.8, -1.1})});
    Access* held = new Access(bar, constant({0.0}), kAccessNormal);
    Access* driven = new Access(bar, constant({1.0}), kAccessNormal);
    new PositionConnection(held, constant({0.02}), nullptr);
    new SpeedConnection(driven, constant({0.3}), nullptr);
    for (int n = 0; n < 100; ++n) {
        run(1);
        ASSERT_NEAR(held->getPosition(), 0.02, tol()) << n;
        ASSERT_NEAR(driven->getSpeed(), 0.3, tol()) << n;
    }
    EXPECT_EQ(lastError(), 0);
}
