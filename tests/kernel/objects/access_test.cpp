// Access records and force chains: registration, activation and the walk,
// the signs of a two-point connection, the order of the sums, and the
// point-to-point quantities.
#include "objects_fixture.h"

#include "objects/WideKernels.h"

#include <cmath>

using namespace objtest;

namespace {
class Accesses : public Engine {};
} // namespace

TEST_P(Accesses, ChainLinksFollowActivation)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    std::vector<Access*> rec;
    for (int k = 0; k < 4; ++k) rec.push_back(a->registerConnection(new HeldForce(ctx), 1, false));
    EXPECT_EQ(rec[0], a); // the first connection takes the access itself, the others copies
    for (int k = 1; k < 4; ++k) EXPECT_NE(rec[std::size_t(k)], a);
    ForceChain& chain = o->unknownForces();
    struct Step {
        int slot;
        bool on;
        std::vector<int> links;
        int count;
    };
    const Step steps[] = {
        {3, true, {3, -1, -2, 0, -1}, 1},  {1, true, {1, 2, -1, 0, -1}, 2},  {3, false, {1, 0, -1, -2, -3}, 1},
        {3, false, {1, 0, -1, -2, -3}, 1}, {1, true, {1, 0, -1, -2, -3}, 1}, {4, true, {1, 3, -1, -2, 0}, 2},
        {1, false, {4, -1, -2, -3, 0}, 1},
    };
    EXPECT_EQ(chain.links.links(), (std::vector<int>{0, -1, -2, -3, -4}));
    for (const Step& s : steps) {
        Access* r = rec[std::size_t(s.slot - 1)];
        if (s.on) o->activateForce(r);
        else o->disactivateForce(r);
        EXPECT_EQ(chain.links.links(), s.links) << s.slot << (s.on ? " on" : " off");
        EXPECT_EQ(chain.count(), s.count);
    }
}

TEST_P(Accesses, TwoPointConnectionPushesApart)
{
    // One connection acting with +F at one access and -F at another on a
    // two-point object: the modal forces follow the weights and signs.
    MultiplePoints* o = new MultiplePoints(constant({2.0}), constant({0.0, 50.0}), constant({0.0, 0.0}),
                                           {constant({1.0, 1.0}), constant({1.0, -1.0})});
    ASSERT_EQ(o->getNumModes(), 2u);
    Access* left = new Access(o, constant({0.0}), kAccessNormal);
    Access* right = new Access(o, constant({1.0}), kAccessNormal);
    auto* c = new HeldForce(ctx);
    Access* r1 = left->registerConnection(c, 1, true);
    Access* r2 = right->registerConnection(c, -1, true);
    o->activateForce(r1);
    o->activateForce(r2);
    c->set(2.0);
    EXPECT_DOUBLE_EQ(r1->getAllForces(), 2.0);
    EXPECT_DOUBLE_EQ(r2->getAllForces(), -2.0);
    run(1);
    // Mode 0 (both points together) gets no net force, mode 1 gets 2F.
    EXPECT_EQ(o->getSpeed()->element(0), 0.0);
    EXPECT_NEAR(o->getSpeed()->element(1), 4.0 * o->getSpeedCoefficients()->element(1), eps(1e-4));
    EXPECT_GT(left->getSpeed(), 0.0);
    EXPECT_LT(right->getSpeed(), 0.0);
}

TEST_P(Accesses, KnownAndSolvedForcesBothEnter)
{
    // The same force through either chain moves the object alike; an
    // inactive record adds nothing.
    double speeds[3];
    for (int k = 0; k < 3; ++k) {
        SinglePoint* o = singlePoint({300.0}, {2.0}, {0.7});
        Access* a = new Access(o, constant({0.0}), kAccessNormal);
        auto* c = new HeldForce(ctx);
        Access* r = a->registerConnection(c, 1, k != 1);
        if (k < 2) o->activateForce(r);
        c->set(1.5);
        run(3);
        speeds[k] = a->getSpeed();
    }
    EXPECT_NEAR(speeds[0], speeds[1], eps(std::fabs(speeds[0])));
    EXPECT_NE(speeds[0], 0.0);
    EXPECT_EQ(speeds[2], 0.0);
}

TEST_P(Accesses, RecordsShareTheirPlace)
{
    SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 1.0}, {1.0, 0.5});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    Access* r2 = a->registerConnection(new HeldForce(ctx), 1, true);
    Access* r3 = a->registerConnection(new HeldForce(ctx), 1, true);
    ASSERT_NE(r2, r3);
    EXPECT_EQ(r3->getLocationController(), a->getLocationController());
    r3->setPosition(0.25);
    for (Access* r : {a, r2, r3}) EXPECT_NEAR(r->getPosition(), 0.25, eps());
    // Admittance and compliance are the weighted sums of the object's coefficients.
    const double w0 = 1.0, w1 = 0.5;
    EXPECT_NEAR(a->computeAdmittance(a),
                w0 * w0 * o->getSpeedCoefficients()->element(0) + w1 * w1 * o->getSpeedCoefficients()->element(1),
                eps(1e-5));
    EXPECT_NEAR(a->computeCompliance(a),
                w0 * w0 * o->getPositionCoefficients()->element(0) +
                    w1 * w1 * o->getPositionCoefficients()->element(1),
                eps(1e-9));
    EXPECT_EQ(Access::lookup("NORMAL"), kAccessNormal);
    EXPECT_EQ(Access::lookup("Decoded"), kAccessDecoded);
    EXPECT_EQ(Access::lookup("normals"), kAccessUnknown);
    EXPECT_EQ(Access::lookup(nullptr), kAccessUnknown);
}

CTRL_PRECISIONS(Accesses);

// The solver's speeds made together are the accesses' own, to the bit: on a
// tube of 37 modes (whole lanes and a remainder), places alone and several
// records of one place, more than a group of four, a second object and a
// one-mode object in between; with the wide loops and without.
TEST_P(Accesses, SpeedsMadeTogetherAreEachAccessOwn)
{
    std::vector<double> f, g;
    std::vector<Controller*> shapes;
    for (int k = 0; k < 37; ++k) {
        f.push_back(100.0 * (k + 1));
        g.push_back(1.0);
        shapes.push_back(constant({std::sin(0.3 * k + 0.1), std::cos(0.7 * k), 0.5 - 0.01 * k}));
    }
    auto* tube = new MultiplePoints(constant({37.0}), constant(f), constant(g), shapes);
    auto* other = new MultiplePoints(constant({37.0}), constant(f), constant(g), shapes);
    SinglePoint* mass = singlePoint({0.0}, {0.0}, {1.0});
    for (Object* o : {static_cast<Object*>(tube), static_cast<Object*>(other), static_cast<Object*>(mass)})
        for (unsigned k = 0; k < o->getSpeed()->size(); ++k)
            o->getSpeed()->set(int(k), std::sin(1.3 * k + (o == other ? 0.5 : o == mass ? 0.9 : 0.0)) * (1.0 + k % 3));
    std::vector<Access*> list;
    Access* shared = new Access(tube, constant({0.25}), kAccessNormal);
    list.push_back(shared);
    for (double u : {0.0, 0.4, 0.55, 0.7, 0.9, 1.0}) list.push_back(new Access(tube, constant({u}), kAccessNormal));
    list.push_back(shared->registerConnection(new HeldForce(ctx), 1, false));
    list.push_back(shared->registerConnection(new HeldForce(ctx), -1, false)); // a copy: the same weights
    list.push_back(new Access(mass, constant({0.0}), kAccessNormal));
    list.push_back(new Access(other, constant({0.3}), kAccessNormal));
    list.push_back(new Access(tube, constant({0.65}), kAccessNormal));
    const bool wasOn = wideKernelsInUse();
    for (const bool wide : {true, false}) {
        useWideKernels(wide);
        std::vector<double> together(list.size(), -1.0);
        Access::getSpeeds(list.data(), list.size(), together.data());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(together[i], list[i]->getSpeed()) << i << (wide ? " wide" : "");
            EXPECT_NE(together[i], 0.0) << i;
        }
    }
    useWideKernels(wasOn);
}
