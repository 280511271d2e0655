// The connection solver with kinematic connections: what the masses do
// (held still, glued, driven, pushed), the weights, state changes and the
// solver's limits, in both precisions.
#include "connections_fixture.h"

#include "connections/ConnectionManager.h"
#include "connections/ElasticConnections.h"
#include "connections/SolverKernels.h"
#include "controllers/ActionController.h"
#include "controllers/ConnectionControllers.h"
#include "core/MessageManager.h"
#include "core/SynthesisManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

using namespace conntest;

namespace {
class Solver : public Connections {};
CTRL_PRECISIONS(Solver);

constexpr double kT = 1.0 / 44100.0;

// Access speed u on a free mass m (modal speed u * sqrt(m)).
void setSpeed(Access* a, double m, double u) { a->getObject()->getSpeed()->set(0, u * std::sqrt(m)); }

// A glue whose engagement the test switches; the change is seen after the
// solve and may happen inside the sample.
class Switch : public UnknownForceConnection {
public:
    Switch(Access* a, int initial, Controller* weight = nullptr) : UnknownForceConnection(a, weight)
    {
        state_ = initial;
        checkIn();
    }
    int wanted = 0;
    double fraction = 1.0;
    int updateStateAfterSolve() override
    {
        if (wanted == state_) return 0;
        const int old = state_;
        state_ = wanted;
        stateChanged_ = fraction < 1.0;
        stateFraction_ = fraction;
        return old == 0 ? 1 : -1;
    }
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }
};
} // namespace

TEST_P(Solver, AdhereHoldsOneAccessStill)
{
    auto* o = oscillator(100.0, 1.0);
    Access* a = accessOn(o);
    o->getSpeed()->set(0, 1.0);
    auto* c = new AdhereConnection(a, nullptr);
    for (int n = 0; n < 100; ++n) {
        run(1);
        ASSERT_NEAR(a->getSpeed(), 0.0, tol()) << n;
    }
    // The force is what cancels the free speed: on a one-mode object its
    // self-influence is the speed coefficient.
    EXPECT_GT(c->getSolverAdmittance(), 0.0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(ctx->connections().getNumActiveConnections(), 1);
}

TEST_P(Solver, AdhereBetweenMovingMassesIsInelastic)
{
    // Masses 1 and 2 at speeds 1 and -0.5; a force of 2 x weight 3 pushes the first.
    const double m1 = 1.0, m2 = 2.0;
    Access* a = accessOn(freeMass(m1));
    Access* b = accessOn(freeMass(m2));
    setSpeed(a, m1, 1.0);
    setSpeed(b, m2, -0.5);
    const double p0 = m1 * 1.0 + m2 * -0.5;
    const double e0 = 0.5 * m1 * 1.0 + 0.5 * m2 * 0.25;
    auto* glue = new AdhereConnection(a, b, nullptr);
    auto* push = new ForceConnection(a, constant({2.0}), constant({3.0}));
    for (int n = 1; n <= 50; ++n) {
        run(1);
        ASSERT_NEAR(a->getSpeed(), b->getSpeed(), tol()) << n;
        // Only the known force changes the momentum, whatever the glue does.
        ASSERT_NEAR(m1 * a->getSpeed() + m2 * b->getSpeed(), p0 + 6.0 * kT * n, tol()) << n;
    }
    EXPECT_DOUBLE_EQ(push->getForce(), 6.0);
    // Equal and opposite: the records of the glue carry +F and -F.
    EXPECT_EQ(glue->getAccesses()[0]->getSignValue(), 1.0);
    EXPECT_EQ(glue->getAccesses()[1]->getSignValue(), -1.0);
    EXPECT_NE(glue->getForce(), 0.0);
    const double u = a->getSpeed();
    EXPECT_LT(0.5 * (m1 + m2) * u * u, e0); // energy went into the glue
}

TEST_P(Solver, SpeedConnectionHoldsItsTarget)
{
    auto* o = oscillator(200.0, 3.0);
    Access* a = accessOn(o);
    Controller* target = constant({0.3});
    auto* c = new SpeedConnection(a, target, nullptr);
    for (int n = 0; n < 50; ++n) {
        run(1);
        ASSERT_NEAR(a->getSpeed(), 0.3, tol()) << n;
    }
    target->changeBreakpoint(0u, -0.2);
    run(2);
    EXPECT_NEAR(a->getSpeed(), -0.2, tol());
    EXPECT_NEAR(c->getState(1), -0.2, tol()); // the vertical speed
    EXPECT_EQ(c->getState(0), c->getForce());
    EXPECT_EQ(c->getState(2), 0.0);
}

TEST_P(Solver, ChainsOfConnectionsConverge)
{
    // Three masses glued in a row, the first driven at a speed: one speed for all.
    std::vector<Access*> acc;
    for (double m : {1.0, 3.0, 0.5}) acc.push_back(accessOn(freeMass(m)));
    new AdhereConnection(acc[0], acc[1], nullptr);
    new AdhereConnection(acc[1], acc[2], nullptr);
    new SpeedConnection(acc[0], constant({0.7}), nullptr);
    run(1);
    EXPECT_GT(ctx->connections().lastSweeps(), 0);
    run(19);
    for (Access* a : acc) EXPECT_NEAR(a->getSpeed(), 0.7, tol());
    EXPECT_EQ(lastError(), 0);
}

TEST_P(Solver, IncompatibleConnectionsReportNonConvergence)
{
    Access* a = accessOn(freeMass(1.0));
    new SpeedConnection(a, constant({1.0}), nullptr);
    new SpeedConnection(a, constant({-1.0}), nullptr);
    // The forces drift apart by the same step each sweep, so their relative
    // change falls slowly: with no tolerance at all it never settles.
    ctx->connections().setTolerance(0.0);
    // Runs of blocks are in buffer mode and give up sooner than sample runs;
    // both count the last sweep.
    struct Case {
        bool bufferMode;
        int sweeps;
    };
    for (const Case& k : {Case{true, ConnectionManager::kMaxSweepsBuffered + 1},
                          Case{false, ConnectionManager::kMaxSweeps + 1}}) {
        SCOPED_TRACE(k.bufferMode ? "buffer mode" : "sample mode");
        ctx->clearLastError();
        ctx->synthesis().reset(); // the error stopped the last run
        EXPECT_NE(ctx->synthesis().runSamples(1, k.bufferMode), 0);
        EXPECT_EQ(lastError(), -1);
        EXPECT_NE(detail().find("maximum number of iterations exceeded in connection solver"), std::string::npos);
        EXPECT_EQ(ctx->connections().lastSweeps(), k.sweeps);
    }
}

TEST_P(Solver, AccessThatCannotMoveGetsNoForce)
{
    // All-zero weights: the self-influence is 0; the force stays 0, never inf or NaN.
    Access* still = new Access(objtest::singlePoint({0.0}, {0.0}, {0.0}), constant({0.0}), kAccessNormal);
    Access* free = accessOn(freeMass(1.0));
    setSpeed(free, 1.0, 1.0);
    auto* alone = new AdhereConnection(still, nullptr);
    auto* pair = new AdhereConnection(still, free, nullptr);
    run(3);
    EXPECT_EQ(alone->getForce(), 0.0);
    EXPECT_TRUE(std::isfinite(pair->getForce()));
    EXPECT_TRUE(std::isfinite(free->getSpeed()));
}

TEST_P(Solver, WeightsScaleAndSwitchTheConnection)
{
    struct Step {
        double weight;
        bool active;
        double scale; // force relative to the unweighted law
    };
    // 0.5 -> 0 -> 0.5 scales, leaves, comes back scaled; 1 stops the
    // scaling, and after 0 the connection comes back unscaled: the scaling
    // resumes at the next change to a value other than 1.
    const Step steps[] = {{0.5, true, 0.5},   {0.0, false, 0.0}, {0.5, true, 0.5}, {1.0, true, 1.0},
                          {0.0, false, 0.0},  {0.25, true, 1.0}, {0.3, true, 0.3}};
    Access* a = accessOn(freeMass(1.0));
    Controller* w = constant({0.5});
    auto* c = new AdhereConnection(a, w);
    for (const Step& s : steps) {
        w->changeBreakpoint(0u, s.weight);
        run(1); // the weight's action runs in the controller walk at the end of the sample
        // A free unit mass at speed 1: the full law stops it in one sample.
        setSpeed(a, 1.0, 1.0);
        run(1);
        EXPECT_EQ(ctx->connections().activeUnknown().size(), s.active ? 1u : 0u) << s.weight;
        EXPECT_EQ(c->getWeightState(), s.active ? 0 : -1) << s.weight;
        EXPECT_NEAR(a->getSpeed(), 1.0 - s.scale, tol()) << s.weight;
        EXPECT_NEAR(c->getForce() * kT, -s.scale, tol()) << s.weight;
    }
}

TEST_P(Solver, WeightHalvesTheForce)
{
    for (double w : {1.0, 0.5}) {
        Access* a = accessOn(freeMass(1.0));
        setSpeed(a, 1.0, 1.0);
        auto* c = new AdhereConnection(a, w == 1.0 ? nullptr : constant({w}));
        run(1);
        // A free unit mass at speed 1 stopped in one sample: F = -1/T, scaled by w.
        EXPECT_NEAR(c->getForce() * kT, -w, tol());
        EXPECT_NEAR(a->getSpeed(), 1.0 - w, tol());
        delete c;
    }
}

TEST_P(Solver, FollowerFollowsItsLeader)
{
    Access* a = accessOn(freeMass(1.0));
    Access* b = accessOn(freeMass(1.0));
    auto* leader = new Switch(a, 0);
    auto* f = new FollowerConnection(leader, b, nullptr);
    EXPECT_EQ(f->getActiveState(), 0);
    EXPECT_EQ(f->updateStateAfterSolve(), 0);
    leader->setActiveState(-1);
    EXPECT_EQ(f->updateStateAfterSolve(), 1);
    leader->setActiveState(0);
    EXPECT_EQ(f->updateStateAfterSolve(), -1);
    // Through the solver, in either precision: engaged one solve after its leader.
    setSpeed(b, 1.0, 1.0);
    leader->wanted = -1;
    run(1);
    EXPECT_EQ(f->getActiveState(), -1);
    run(1);
    EXPECT_NEAR(b->getSpeed(), 0.0, tol());
    leader->wanted = 0;
    run(1);
    EXPECT_EQ(f->getActiveState(), 0);
    EXPECT_EQ(ctx->connections().activeUnknown().size(), 0u);
}

TEST_P(Solver, StateChangeInsideTheSampleIsInterpolated)
{
    // Engaging at half the sample: after the second solve the force is halved.
    Access* a = accessOn(freeMass(1.0));
    setSpeed(a, 1.0, 1.0);
    auto* s = new Switch(a, 0);
    s->wanted = -1;
    s->fraction = 0.5;
    run(1);
    EXPECT_NEAR(a->getSpeed(), 0.5, tol());
    EXPECT_FALSE(s->getStateChanged());
    // Disengaging at a quarter: the last force times 0.25 is applied at once
    // and the force is then 0.
    setSpeed(a, 1.0, 1.0);
    s->wanted = 0;
    s->fraction = 0.25;
    run(1);
    EXPECT_EQ(s->getForce(), 0.0);
    EXPECT_NEAR(a->getSpeed(), 1.0 + 0.25 * -1.0, tol());
}

TEST_P(Solver, FloatRaisesTheTolerance)
{
    if (isDouble()) {
        EXPECT_EQ(ctx->connections().getTolerance(), 1e-9);
        return;
    }
    EXPECT_EQ(ctx->connections().getTolerance(), 1e-7);
    ctx->connections().setTolerance(1e-9); // a later setting stays
    EXPECT_EQ(ctx->connections().getTolerance(), 1e-9);
}

TEST_P(Solver, ActivationIsIdempotentAndRespectsTheWeight)
{
    Access* a = accessOn(freeMass(1.0));
    Controller* w = constant({1.0});
    auto* s = new Switch(a, -1, w);
    s->wanted = -1;
    const auto& active = ctx->connections().activeUnknown();
    ASSERT_EQ(active.size(), 1u);
    ctx->connections().activate(s); // already there: nothing changes
    EXPECT_EQ(active.size(), 1u);
    // The weight holds it off; it disengages and engages again meanwhile:
    // the engagement is only recorded.
    w->changeBreakpoint(0u, 0.0);
    run(1);
    EXPECT_EQ(s->getWeightState(), -1);
    s->wanted = 0;
    run(1);
    s->wanted = -1;
    run(1);
    EXPECT_EQ(s->getActiveState(), -1);
    EXPECT_TRUE(active.empty());
    // The weight lets go: it comes back once.
    w->changeBreakpoint(0u, 0.5);
    run(1);
    EXPECT_EQ(active.size(), 1u);
    w->changeBreakpoint(0u, 0.25);
    run(1);
    EXPECT_EQ(active.size(), 1u);
    setSpeed(a, 1.0, 1.0);
    run(1);
    EXPECT_NEAR(a->getSpeed(), 0.75, tol());
}

TEST_P(Solver, AnyNonZeroStateIsEngagedInCheckInOrder)
{
    // A state of 1 (as a tap hole keeps) beside engaged -1 connections: all
    // are solved, in the order they were made.
    std::vector<Access*> acc;
    std::vector<Connection*> made;
    for (int k = 0; k < 4; ++k) {
        acc.push_back(accessOn(freeMass(1.0 + k)));
        setSpeed(acc.back(), 1.0 + k, 1.0);
    }
    made.push_back(new AdhereConnection(acc[0], acc[1], nullptr));
    made.push_back(new Switch(acc[1], 1));
    made.push_back(new AdhereConnection(acc[2], nullptr));
    made.push_back(new Switch(acc[3], 1));
    static_cast<Switch*>(made[1])->wanted = 1;
    static_cast<Switch*>(made[3])->wanted = 1;
    const auto& active = ctx->connections().activeUnknown();
    ASSERT_EQ(active.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(active[i], made[i]);
    run(2);
    for (Access* x : acc) EXPECT_NEAR(x->getSpeed(), 0.0, tol());
}

TEST_P(Solver, ConnectionControllersFollowTheirConnection)
{
    // The influence of an access: T / Y, 0 where the access cannot move.
    Access* a = accessOn(oscillator(300.0, 5.0));
    auto* influence = new InfluenceController(a);
    EXPECT_NEAR(influence->component(0), kT / a->computeAdmittance(a), eps(influence->component(0)));
    Access* still = new Access(objtest::singlePoint({0.0}, {0.0}, {0.0}), constant({0.0}), kAccessNormal);
    EXPECT_EQ((new InfluenceController(still))->component(0), 0.0);

    // The state of a connection as 1 or 0, at every change, waking its listeners.
    auto* s = new Switch(accessOn(freeMass(1.0)), 0);
    auto* state = new ConnectionStateController(s);
    EXPECT_EQ(s->getStateListener(), state);
    EXPECT_EQ(state->component(0), 0.0);
    s->wanted = -1;
    run(1);
    EXPECT_EQ(state->component(0), 1.0);
    s->wanted = 0;
    run(1);
    EXPECT_EQ(state->component(0), 0.0);
}

TEST_P(Solver, MovingAccessKeepsItsGlue)
{
    // The glue's location moves along a bar of points: its influences are
    // recomputed and it keeps holding the access still.
    auto* bar = new MultiplePoints(constant({3.0}), constant({100.0, 230.0, 410.0}), constant({1.0, 2.0, 3.0}),
                                   {constant({1.0, 0.5, 0.0, -0.5}), constant({0.2, 1.0, 0.3, 0.1}),
                                    constant({0.0, 0.1, 0.2, 0.3})});
    bar->getSpeed()->set(0, 1.0);
    bar->getSpeed()->set(1, -0.5);
    Controller* where = constant({0.2});
    Access* a = new Access(bar, where, kAccessNormal);
    auto* glue = new AdhereConnection(a, nullptr);
    ASSERT_NE(glue->getInfluenceListener(), nullptr);
    run(2);
    EXPECT_NEAR(a->getSpeed(), 0.0, tol());
    const double before = glue->getSolverAdmittance();
    where->changeBreakpoint(0u, 0.9);
    run(1); // the location and its listener change in the walk at the end of the sample
    EXPECT_FALSE(glue->influenceValid());
    bar->getSpeed()->set(2, 0.7);
    run(1);
    EXPECT_TRUE(glue->influenceValid());
    EXPECT_NE(glue->getSolverAdmittance(), before);
    EXPECT_NEAR(a->getSpeed(), 0.0, tol());
    EXPECT_EQ(lastError(), 0);
}

// A glue that engages after another glue's access moved while it was held
// off solves with the influences between them as they are now: both accesses
// stand still, engagement after engagement.
TEST_P(Solver, GlueEngagedAfterAMoveSolvesWithTodaysInfluences)
{
    auto* bar = new MultiplePoints(constant({3.0}), constant({100.0, 230.0, 410.0}), constant({1.0, 2.0, 3.0}),
                                   {constant({1.0, 0.5, 0.0, -0.5}), constant({0.2, 1.0, 0.3, 0.1}),
                                    constant({0.0, 0.1, 0.2, 0.3})});
    Controller* where = constant({0.2});
    Access* a = new Access(bar, where, kAccessNormal);
    Access* b = new Access(bar, constant({0.5}), kAccessNormal);
    new AdhereConnection(a, nullptr);
    Controller* held = constant({0.0});
    auto* other = new AdhereConnection(b, held);
    run(2);
    for (const double at : {0.9, 0.1, 0.7}) {
        held->changeBreakpoint(0u, 0.0);
        run(1);
        EXPECT_EQ(ctx->connections().activeUnknown().size(), 1u);
        where->changeBreakpoint(0u, at);
        run(2);
        held->changeBreakpoint(0u, 1.0);
        run(1);
        ASSERT_EQ(ctx->connections().activeUnknown().size(), 2u) << at;
        EXPECT_EQ(other->getWeightState(), 0);
        bar->getSpeed()->set(0, 1.0);
        bar->getSpeed()->set(1, -0.5);
        bar->getSpeed()->set(2, 0.7);
        run(1);
        // Held to the solver's convergence (the two glues are strongly
        // coupled); influences out of date miss by the speeds' own size.
        EXPECT_NEAR(a->getSpeed(), 0.0, 1e-3) << at;
        EXPECT_NEAR(b->getSpeed(), 0.0, 1e-3) << at;
    }
    EXPECT_EQ(lastError(), 0);
}

// The manager makes the influences of a row together; each must be the value
// the connections answer one at a time, to the bit, after every move of the
// shared locations: glues on one place and on two, a position link (its
// influences are compliances), accesses on the same object and on others,
// two locations moving at once (a pair of rows remade in one pass), and a
// second tube coupled to nothing of the first (its pairs are exactly zero).
// Tubes of 3, 13 and 37 modes take the sums' lane form in full lanes, a part
// and a remainder.
TEST_P(Solver, InfluencesMadeTogetherAreThoseMadeOneAtATime)
{
    for (const int modes : {3, 13, 37}) {
        SCOPED_TRACE(modes);
        const auto tube = [modes](double detune) {
            std::vector<double> f, g;
            std::vector<Controller*> shapes;
            for (int k = 0; k < modes; ++k) {
                f.push_back(100.0 * (2 * k + 1) * detune);
                g.push_back(1.0 + k);
                std::vector<double> s;
                for (int i = 0; i < 4; ++i) s.push_back(std::cos((2 * k + 1) * 0.7 * i + 0.1 * k) / (1.0 + 0.1 * k));
                shapes.push_back(constant(s));
            }
            return new MultiplePoints(constant({double(modes)}), constant(f), constant(g), shapes);
        };
        auto* bar = tube(1.0);
        auto* other = tube(1.3);
        Controller* where = constant({0.2});
        Controller* there = constant({0.7});
        Access* moving = new Access(bar, where, kAccessNormal);
        Access* second = new Access(bar, there, kAccessNormal);
        Access* b = new Access(bar, constant({0.5}), kAccessNormal);
        Access* c = new Access(bar, constant({0.8}), kAccessNormal);
        Access* mass = accessOn(freeMass(2.0));
        Access* apart = new Access(other, constant({0.4}), kAccessNormal);
        std::vector<UnknownForceConnection*> all{
            new AdhereConnection(moving, nullptr),     new AdhereConnection(b, nullptr),
            new AdhereConnection(moving, mass, nullptr), new AdhereConnection(c, moving, nullptr),
            new PositionConnection(b, c, constant({0.0}), nullptr), new PositionConnection(moving, constant({0.0}), nullptr),
            new AdhereConnection(mass, nullptr),       new AdhereConnection(second, c, nullptr),
            new AdhereConnection(apart, nullptr)};
        ConnectionManager& cm = ctx->connections();
        for (const auto& at : {std::pair{0.2, 0.7}, {0.9, 0.1}, {0.35, 0.35}, {0.0, 1.0}}) {
            where->changeBreakpoint(0u, at.first);
            there->changeBreakpoint(0u, at.second);
            run(2);
            for (UnknownForceConnection* p : all)
                for (UnknownForceConnection* q : all) {
                    const int i = p->getForceSlot(), j = q->getForceSlot();
                    // Row i in p's terms: p's partial influences at q's accesses.
                    const double alone = q->computeMutualInfluence(p);
                    if (i == j) EXPECT_EQ(cm.getDiagonal(i), alone) << at.first << " " << i;
                    else EXPECT_EQ(cm.getInfluence(i, j), alone) << at.first << " " << i << "," << j;
                }
        }
        EXPECT_NE(cm.getInfluence(all[0]->getForceSlot(), all[1]->getForceSlot()), 0.0);
        EXPECT_NE(cm.getInfluence(all[4]->getForceSlot(), all[5]->getForceSlot()), 0.0);
        EXPECT_NE(cm.getInfluence(all[7]->getForceSlot(), all[0]->getForceSlot()), 0.0);
        EXPECT_EQ(cm.getInfluence(all[8]->getForceSlot(), all[0]->getForceSlot()), 0.0);
        EXPECT_EQ(lastError(), 0);
        for (UnknownForceConnection* p : all) delete p;
    }
}

namespace {
std::string g_console;
std::thread::id g_writer;
void recordConsole(const char* text)
{
    g_console += text;
    g_writer = std::this_thread::get_id();
}
} // namespace

TEST_P(Solver, DeferredTextsAreWrittenByTheDrainingThread)
{
    Access* a = accessOn(freeMass(1.0));
    new SpeedConnection(a, constant({1.0}), nullptr);
    new SpeedConnection(a, constant({-1.0}), nullptr);
    ASSERT_EQ(pherin_defer_texts(ctx, 1), 0);
    ConsoleMgr.setStdErrRedirector(&recordConsole);
    g_console.clear();
    // The run computes on a thread of its own: its error text only waits.
    std::thread runner([&] { ctx->runBlock(1); });
    runner.join();
    EXPECT_EQ(lastError(), -1);
    EXPECT_TRUE(g_console.empty());
    EXPECT_EQ(pherin_drain_texts(ctx), 2); // the stamp and the error
    EXPECT_NE(g_console.find("maximum number of iterations exceeded in connection solver"), std::string::npos);
    EXPECT_EQ(g_writer, std::this_thread::get_id());
    EXPECT_EQ(pherin_drain_texts(ctx), 0);
    ASSERT_EQ(pherin_defer_texts(ctx, 0), 0);
    ConsoleMgr.setStdErrRedirector(nullptr);
}

TEST(SolverKernel, FourAtATimeSumMatchesTheDoubleSum)
{
    // Every remainder after the blocks of four, with values of mixed sign
    // and size.
    std::vector<float> a, b;
    for (int k = 0; k < 13; ++k) {
        a.push_back(float(std::sin(1.3 * k + 0.2) * std::pow(10.0, k % 3 - 1)));
        b.push_back(float(std::cos(0.7 * k) * 3.0));
    }
    for (std::size_t n = 0; n <= a.size(); ++n) {
        double exact = 0.0, size = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            exact += double(a[k]) * double(b[k]);
            size += std::fabs(double(a[k]) * double(b[k]));
        }
        EXPECT_NEAR(dotFour(a.data(), b.data(), n), exact, 1e-6 * std::max(1.0, size)) << n;
    }
}

// The lane sums of the free values: every remainder after whole blocks of
// lanes, in both precisions, against the exact sum.
TEST(SolverKernel, LaneSumsMatchTheExactSum)
{
    auto check = [](auto zero, double tolerance) {
        using T = decltype(zero);
        std::vector<T> a, b;
        for (int k = 0; k < 53; ++k) {
            a.push_back(T(std::sin(1.3 * k + 0.2) * std::pow(10.0, k % 3 - 1)));
            b.push_back(T(std::cos(0.7 * k) * 3.0));
        }
        for (std::size_t n = 0; n <= a.size(); ++n) {
            long double exact = 0, size = 0;
            for (std::size_t k = 0; k < n; ++k) {
                exact += (long double)a[k] * (long double)b[k];
                size += std::fabs((long double)a[k] * (long double)b[k]);
            }
            EXPECT_NEAR(double(dotLanes(a.data(), b.data(), n)), double(exact),
                        tolerance * std::max(1.0, double(size)))
                << sizeof(T) << " " << n;
        }
    };
    check(0.0f, 1e-6);
    check(0.0, 1e-15);
}

// A batch of weighted sums answers each the bits of that sum made alone,
// whatever pivots the batch shares them by: accesses on objects of 21, 13
// and 5 modes (whole lanes, a remainder, all remainder), three of them on
// one object; every ordered pair with either access's admittance or
// compliance coefficients, in several orders and prefixes of the batch, and
// batches whose most shared weights are the second access's.
TEST_P(Solver, WeightedBatchesEqualOneSumAtATime)
{
    auto object = [](int modes, double phase) {
        std::vector<double> f, g, shape;
        for (int k = 0; k < modes; ++k) {
            f.push_back(110.0 * (k + 1));
            g.push_back(1.0 + 0.1 * k);
            shape.push_back(std::sin(1.7 * k + phase) * std::pow(10.0, k % 3 - 1));
        }
        return objtest::singlePoint(f, g, shape);
    };
    Object* big = object(21, 0.3);
    const std::vector<Access*> accesses{accessOn(big),          accessOn(big),          accessOn(big),
                                        accessOn(object(21, 1.1)), accessOn(object(13, 0.7)), accessOn(object(5, 2.0))};
    struct Sum {
        std::size_t a, b;
        bool compliance;
    };
    std::vector<Sum> every;
    for (std::size_t a = 0; a < accesses.size(); ++a)
        for (std::size_t b = 0; b < accesses.size(); ++b)
            for (bool compliance : {false, true}) every.push_back({a, b, compliance});
    std::vector<std::vector<Sum>> batches;
    for (std::size_t start : {0u, 7u, 23u})
        for (std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(9), std::size_t(31), std::size_t(64), every.size()}) {
            std::vector<Sum> batch;
            for (std::size_t k = 0; k < count; ++k) batch.push_back(every[(start + k * 5) % every.size()]);
            batches.push_back(batch);
        }
    // The accesses on one object against one partner: the partner's weights
    // are in every sum, on the second side.
    batches.push_back({{0, 3, false}, {1, 3, false}, {2, 3, false}});
    batches.push_back({{0, 4, true}, {1, 4, true}, {2, 4, true}, {3, 0, false}, {1, 5, false}, {2, 4, false}});
    for (std::size_t n = 0; n < batches.size(); ++n) {
        std::vector<Access::WeightedTerm> terms;
        std::vector<double> alone;
        for (const Sum& s : batches[n]) {
            Access* a = accesses[s.a];
            Access* b = accesses[s.b];
            Object* o = a->getObject();
            terms.push_back({a, s.compliance ? o->getPositionCoefficients() : o->getSpeedCoefficients(), b, 0.0});
            alone.push_back(s.compliance ? a->computeCompliance(b) : a->computeAdmittance(b));
        }
        Access::computeWeighted(terms.data(), terms.size());
        for (std::size_t k = 0; k < terms.size(); ++k)
            EXPECT_EQ(terms[k].value, alone[k]) << "batch " << n << " sum " << k;
    }
}

TEST_P(Solver, ManyConnectionsSolveToTheExactForces)
{
    // Six masses at rest glued to a heavy hub that is driven at 0.7: after
    // one sample each glue carries its mass's momentum and the drive all of
    // it (a block of four rows and three left over in the single-precision
    // sum).
    const double hub = 10.0;
    const std::vector<double> masses{1.0, 2.0, 0.5, 1.5, 3.0, 0.8};
    Access* centre = accessOn(freeMass(hub));
    std::vector<Access*> acc;
    std::vector<Connection*> glues;
    for (double m : masses) {
        acc.push_back(accessOn(freeMass(m)));
        glues.push_back(new AdhereConnection(centre, acc.back(), nullptr));
    }
    auto* drive = new SpeedConnection(centre, constant({0.7}), nullptr);
    run(1);
    EXPECT_EQ(lastError(), 0);
    EXPECT_GT(ctx->connections().lastSweeps(), 1);
    double total = hub;
    for (double m : masses) total += m;
    const double scale = total * 0.7 / kT;
    // The sweeps stop once the forces change by less than the square root of
    // the tolerance: the results are that close, in either precision.
    const double rel = 10.0 * std::sqrt(ctx->connections().getTolerance());
    EXPECT_NEAR(drive->getForce(), scale, rel * scale);
    for (std::size_t k = 0; k < glues.size(); ++k) {
        // The glue pulls its second access forward (force -F on it).
        EXPECT_NEAR(-glues[k]->getForce(), masses[k] * 0.7 / kT, rel * scale) << k;
        EXPECT_NEAR(acc[k]->getSpeed(), 0.7, rel) << k;
    }
}
