// Oscillator and two-mass objects: modes from masses and stiffnesses, pitch
// adjustment, physical parameters; and how every object rings: the pitch and
// decay measured from its motion.
#include "objects_fixture.h"

#include <cmath>
#include <functional>

using namespace objtest;

namespace {
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
class Oscillators : public Engine {
protected:
    // Tolerance of a value derived from stored parameters.
    double near(double x) const { return (isDouble() ? 1e-9 : 2e-6) * std::max(1.0, std::fabs(x)); }
};

// Frequency of a recorded motion from its upward zero crossings (linear
// interpolation between samples).
double measuredPitch(const std::vector<double>& x, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
        if (x[n - 1] < 0.0 && x[n] >= 0.0) {
            const double t = double(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}
} // namespace

TEST_P(Oscillators, HarmonicOscillatorRingsAtItsPitch)
{
    const double k = (kTwoPi * 100.0) * (kTwoPi * 100.0);
    Controller* mass = constant({1.0});
    Controller* stiffness = constant({k});
    auto* o = new HarmonicOscillator(mass, stiffness, constant({0.0}), constant({2.0 / 3.14159265358979323846}));
    ASSERT_EQ(o->getNumModes(), 1u);
    EXPECT_NEAR(o->getFrequency(0), 100.0, near(100.0));
    EXPECT_NEAR(o->getLoss(0), 2.0, near(2.0));
    EXPECT_NEAR(o->getModeShape(0, 0), 1.0, eps());
    EXPECT_DOUBLE_EQ(o->getPhysical(kPhysMass), 1.0);
    EXPECT_TRUE(o->isPointLike());

    // Struck: the motion's pitch and decay are the mode's.
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    o->getSpeed()->set(0, 1.0);
    std::vector<double> x;
    for (int n = 0; n < 44100; ++n) {
        run(1);
        x.push_back(a->getPosition());
    }
    // Float coefficients move a slow mode by a few hundredths of a hertz.
    EXPECT_NEAR(measuredPitch(x, 44100.0), 100.0, isDouble() ? 0.001 : 0.05);
    double early = 0.0, late = 0.0;
    for (int n = 0; n < 441; ++n) early = std::max(early, std::fabs(x[std::size_t(n)]));
    for (int n = 44100 - 441; n < 44100; ++n) late = std::max(late, std::fabs(x[std::size_t(n)]));
    EXPECT_NEAR(std::log(early / late) / (1.0 - 0.01), 2.0, 0.02); // amplitude decays as e^(-g t)

    // Pitch by mass or by stiffness.
    o->adjustPitch(200.0, kPhysMass);
    run(1);
    EXPECT_NEAR(mass->component(0), 0.25, near(0.25));
    EXPECT_NEAR(o->getFrequency(0), 200.0, near(200.0));
    o->adjustPitch(400.0, kPhysStiffness);
    run(1);
    EXPECT_NEAR(stiffness->component(0), 4.0 * k, near(4.0 * k));
    EXPECT_NEAR(o->getFrequency(0), 400.0, near(400.0));
    o->adjustPitch(100.0, kPhysSmallMass);
    EXPECT_EQ(lastError(), -21);
    // Zero or negative pitch, zero or negative mass: a clear error or a mode at rest.
    pherin_error_clear();
    o->adjustPitch(0.0, kPhysMass);
    EXPECT_EQ(lastError(), -21);
    pherin_error_clear();
    mass->changeBreakpoint(0u, 0.0);
    run(1);
    EXPECT_EQ(o->getFrequency(0), 0.0);
    EXPECT_EQ(o->getModeShape(0, 0), 0.0);
    mass->changeBreakpoint(0u, -1.0);
    run(1);
    for (Vector* v : {o->getPositionCoefficients(), o->getSpeedCoefficients()})
        EXPECT_TRUE(std::isfinite(v->element(0)));
    std::vector<int> allowed;
    HarmonicOscillator::getAllowedPitchParameters(allowed);
    EXPECT_EQ(allowed, (std::vector<int>{kPhysMass, kPhysStiffness}));
}

TEST_P(Oscillators, TwoMassesOnOneSpring)
{
    auto* o = new MonoTwoMass(constant({1.0}), constant({1.0}), constant({1.0}), constant({0.0}), constant({0.0}));
    ASSERT_EQ(o->getNumModes(), 2u);
    EXPECT_NEAR(o->getFrequency(1), std::sqrt(2.0) / kTwoPi, near(1.0));
    EXPECT_EQ(o->getFrequency(0), 0.0);
    const double r = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(o->getModeShape(0, 0), r, eps());
    EXPECT_NEAR(o->getModeShape(0, 1), r, eps());
    EXPECT_NEAR(o->getModeShape(1, 0), r, eps());
    EXPECT_NEAR(o->getModeShape(1, 1), -r, eps());
    EXPECT_DOUBLE_EQ(o->getPhysical(kPhysMass), 2.0);
    EXPECT_DOUBLE_EQ(o->getPhysical(kPhysStiffness), 1.0);
    // An access between the two masses: weights 1 - u and u.
    Access* a = new Access(o, constant({0.25}), kAccessTrans0);
    EXPECT_NEAR(a->getLocation(1), 0.75 * r - 0.25 * r, eps());
    new Access(o, constant({0.25}), kAccessNormal);
    EXPECT_EQ(lastError(), -8);
}

TEST_P(Oscillators, TwoMassesOnTwoSprings)
{
    struct Case {
        double m1, m2, k0, k1;
        unsigned modes;
    };
    const double w = kTwoPi * 1000.0, high = kTwoPi * 30000.0;
    const Case cases[] = {
        {1.0, 1.0, w * w / 2, w * w / 2, 4},       // both below half the rate
        {1.0, 1.0, high * high / 2, w * w / 2, 3}, // the first above
        {1.0, 1.0, high * high / 2, high * high / 2, 2},
        {0.0, 1.0, 1.0, 1.0, 2}, // a zero mass: two free modes with unit shapes
    };
    for (const Case& c : cases) {
        auto* o = new BiTwoMass(constant({c.m1}), constant({c.m2}), constant({c.k0}), constant({c.k1}),
                                constant({0.0}), constant({0.0}), constant({1.0}), constant({2.0}));
        ASSERT_EQ(o->getNumModes(), c.modes) << c.m1 << " " << c.k0;
        EXPECT_EQ(o->getNumPoints(), 4u);
        if (c.modes >= 3) {
            EXPECT_NEAR(o->getFrequency(2), 1000.0, near(1000.0));
        }
        if (c.m1 == 0.0) {
            EXPECT_EQ(o->getModeShape(0, 0), 1.0);
            EXPECT_EQ(o->getModeShape(1, 3), 1.0);
            EXPECT_EQ(o->getLoss(1), 2.0);
        }
    }
    // Pitch through the second spring.
    Controller* k1 = constant({1.0});
    auto* o = new BiTwoMass(constant({1.0}), constant({3.0}), constant({1.0}), k1, constant({0.0}), constant({0.0}),
                            constant({0.0}), constant({0.0}));
    o->adjustPitch(50.0, kPhysStiffness1);
    run(1);
    EXPECT_NEAR(k1->component(0), (kTwoPi * 50) * (kTwoPi * 50) * 0.75, near(1e5));
    EXPECT_NEAR(o->getFrequency(3), 50.0, near(50.0));
    // A pitch that a mass cannot reach (its denominator w^2 m2 - k0 is 0) is refused.
    auto* stuck = new BiTwoMass(constant({1.0}), constant({1.0}), constant({kTwoPi * kTwoPi}), constant({1.0}),
                                constant({0.0}), constant({0.0}), constant({0.0}), constant({0.0}));
    stuck->adjustPitch(2.0, kPhysSmallMass);
    EXPECT_EQ(lastError(), 0);
    stuck->adjustPitch(isDouble() ? 1.0 : 2.0, kPhysSmallMass);
    if (isDouble()) {
        EXPECT_EQ(lastError(), -21);
    }
    stuck->adjustPitch(-5.0, kPhysLargeMass);
    EXPECT_EQ(lastError(), -21);
}

// A clone starts from a copy of the object's state and rings exactly as the
// object does, on state of its own; kinds without a copy refuse (error 28).
TEST_P(Oscillators, ACloneRingsAsTheObject)
{
    struct Kind {
        const char* what;
        std::function<SimpleObject*()> make;
    };
    const Kind kinds[] = {
        {"single point", [] { return singlePoint({100.0, 440.0}, {1.0, 3.0}, {1.0, 0.5}); }},
        {"multiple points",
         [] {
             return new MultiplePoints(constant({2.0}), constant({150.0, 700.0}), constant({2.0, 2.0}),
                                       {constant({1.0, 0.2}), constant({0.5, -0.5})});
         }},
        {"harmonic oscillator",
         [] { return new HarmonicOscillator(constant({0.01}), constant({1e4}), constant({0.0}), constant({1.0})); }},
        {"two masses, one spring",
         [] {
             return new MonoTwoMass(constant({0.01}), constant({0.02}), constant({1e4}), constant({0.0}),
                                    constant({1.0}));
         }},
        {"two masses, two springs",
         [] {
             return new BiTwoMass(constant({0.01}), constant({0.02}), constant({1e4}), constant({2e4}),
                                  constant({0.0}), constant({0.0}), constant({1.0}), constant({1.0}));
         }},
    };
    for (const Kind& k : kinds) {
        SimpleObject* o = k.make();
        const unsigned n = o->getNumModes();
        ASSERT_GT(n, 0u) << k.what;
        for (unsigned m = 0; m < n; ++m) {
            o->getPosition()->set(int(m), 1e-3 * (m + 1));
            o->getSpeed()->set(int(m), 0.1);
        }
        run(5);
        Object* c = o->clone();
        ASSERT_NE(c, nullptr) << k.what;
        EXPECT_STREQ(c->getClassName(), o->getClassName());
        ASSERT_EQ(c->getNumModes(), n);
        ASSERT_NE(c->getPosition(), o->getPosition());
        const double start = o->getPosition()->element(0);
        double moved = 0.0;
        for (int sample = 0; sample < 300; ++sample) {
            run(1);
            for (unsigned m = 0; m < n; ++m) {
                ASSERT_EQ(c->getPosition()->element(int(m)), o->getPosition()->element(int(m))) << k.what;
                ASSERT_EQ(c->getSpeed()->element(int(m)), o->getSpeed()->element(int(m))) << k.what;
            }
            moved = std::max(moved, std::fabs(o->getPosition()->element(0) - start));
        }
        EXPECT_GT(moved, 1e-5) << k.what << ": the object did not ring";
        // The clone's state is its own.
        c->resetDynamics();
        run(1);
        EXPECT_NE(o->getPosition()->element(0), 0.0) << k.what;
        EXPECT_EQ(c->getPosition()->element(0), 0.0) << k.what;
    }
    pherin_error_clear();
    auto* plain = new ModalObject(ctx);
    EXPECT_EQ(plain->clone(), nullptr);
    EXPECT_EQ(lastError(), -28);
}

CTRL_PRECISIONS(Oscillators);
