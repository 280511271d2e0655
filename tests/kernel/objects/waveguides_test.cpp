// Delay-line tubes, filter objects, the radiator and the jet: their
// recursions sample by sample, their coordinates, pitch and refusals.
#include "objects_fixture.h"

#include "connections/KinematicConnections.h"
#include "controllers/DelayControllers.h"
#include "core/MessageManager.h"
#include "core/TimeManager.h"
#include "objects/JetReceptivityTable.h"
#include "objects/WaveGuides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace objtest;
using ctrltest::D;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A force the test sets before each sample, at an access.
struct Push {
    Controller* force;
    Access* at;
};
// Builds a one-value force starting at 0, an access at the given place and the connection that
// applies the one to the other. The value holds until the test changes it, so an impulse needs a
// second change back to 0.
Push pushAt(Object* o, double location, int type)
{
    DoubleVector zero(1u);
    auto* f = new DynamicEnvelopeController(1, -1.0, &zero, nullptr);
    auto* a = new Access(o, constant({location}), type);
    new ForceConnection(a, f, nullptr);
    return {f, a};
}

} // namespace

class WaveGuides : public ctrltest::Engine {
protected:
    double rel() const { return isDouble() ? 1e-12 : 1e-6; }
};
CTRL_PRECISIONS(WaveGuides);

TEST_P(WaveGuides, CylinderRingsFollowTheDelay)
{
    Controller* length = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    // The controller starts without a value, so it must be given its size before the breakpoint
    // can be set.
    length->resize(1);
    length->changeBreakpoint(0u, 0.34);
    auto* tube = new CylindricalTube(length, constant({0.01}), constant({1.2}), constant({340.0}), constant({0.0}));
    run(1);
    // 0.34 m at 340 m/s takes 1 ms, or 44.1 samples, which becomes 44. The ring holds the way
    // there and back, twice that.
    EXPECT_EQ(tube->delaySamples(), 44u);
    EXPECT_EQ(tube->ringLength(), 88u);
    length->changeBreakpoint(0u, 0.17);
    run(1);
    EXPECT_EQ(tube->ringLength(), 44u);
    length->changeBreakpoint(0u, 0.001);
    run(1);
    // 0.001 m is only 0.13 samples. The delay is held at 1 at least, as a ring of length 0 could
    // not carry a wave.
    EXPECT_EQ(tube->delaySamples(), 1u);
    EXPECT_EQ(tube->ringLength(), 2u);
    // No connection: it stays at rest.
    EXPECT_EQ(tube->getSpeed()->element(0), 0.0);
    EXPECT_EQ(tube->getSpeed()->element(1), 0.0);
    EXPECT_EQ(tube->getNumPoints(), 2u);
}

// A one-sample unit force at end 0 is Zc at once there and comes back at
// end 1 exactly N samples later as 2 alpha Zc.
TEST_P(WaveGuides, AnImpulseCrossesTheTube)
{
    const double L = 0.34, r = 0.01, rho = 1.2, c = 340.0, loss = 20.0;
    auto* tube = new CylindricalTube(constant({L}), constant({r}), constant({rho}), constant({c}), constant({loss}));
    Push p = pushAt(tube, 0.0, kAccessLong);
    auto* far = new Access(tube, constant({1.0}), kAccessLong);
    // Zc is about 1.3e6 for this bore. alpha is the loss over one crossing, exp(-20 * 0.34 / 340)
    // = exp(-0.02), or about 0.98.
    const double Zc = rho * c / (kPi * r * r), alpha = std::exp(-loss * L / c);
    EXPECT_NEAR(tube->getImpedance()->component(0), Zc, Zc * rel());
    std::vector<double> near, away;
    for (int n = 0; n < 100; ++n) {
        // Set before each sample: 1 for the first and 0 from then on. Left alone, the force would
        // stay at 1 and act as a step.
        p.force->changeBreakpoint(0u, n == 0 ? 1.0 : 0.0);
        run(1);
        near.push_back(p.at->getSpeed());
        away.push_back(far->getSpeed());
    }
    EXPECT_NEAR(near[0], Zc, Zc * rel());
    for (int n = 0; n < 100; ++n) {
        // The wave has crossed once, hence one alpha, and the far end doubles it by reflecting it
        // without loss. Before and after this sample, up to the next event at 88, the far end must
        // be exactly silent.
        if (n == 44) {
            EXPECT_NEAR(away[std::size_t(n)], 2 * alpha * Zc, 2 * Zc * rel()) << n;
        } else if (n < 88) {
            EXPECT_EQ(away[std::size_t(n)], 0.0) << n;
        }
    }
    // and back at end 0 after the round trip, alpha^2 times twice.
    EXPECT_NEAR(near[88], 2 * alpha * alpha * Zc, 2 * Zc * rel());

    // The fractional tube: a delay of 20.5 samples arrives split between the
    // samples around it, the same total.
    const double Lf = 20.5 * c / 44100.0;
    // No loss here, so alpha is 1 and the whole arrival must add up to 2 Zc.
    auto* frac = new CylindricalTubeFractionalDelay(constant({Lf}), constant({r}), constant({rho}), constant({c}),
                                                    constant({0.0}));
    // The places need not be exact ends: 0.2 counts as end 0 and 0.8 as end 1.
    Push q = pushAt(frac, 0.2, kAccessLong);
    auto* end1 = new Access(frac, constant({0.8}), kAccessLong);
    std::vector<double> arrived;
    for (int n = 0; n < 40; ++n) {
        q.force->changeBreakpoint(0u, n == 0 ? 1.0 : 0.0);
        run(1);
        arrived.push_back(end1->getSpeed());
    }
    // The moment divided by the total is the mean arrival time. Forty samples hold the first
    // arrival only, since the next one at this end comes after three crossings, at 61.5.
    double total = 0, moment = 0;
    for (int n = 0; n < 40; ++n) {
        total += arrived[std::size_t(n)];
        moment += n * arrived[std::size_t(n)];
    }
    EXPECT_NEAR(total, 2 * Zc, 2 * Zc * (isDouble() ? 1e-9 : 1e-5));
    EXPECT_NEAR(moment / total, 20.5, 0.51) << "arrives 20 or 21 samples after";
    for (int n = 0; n < 19; ++n) EXPECT_EQ(arrived[std::size_t(n)], 0.0) << n;
}

TEST_P(WaveGuides, TubeCoordinatesPitchAndRefusals)
{
    auto* tube = new CylindricalTube(constant({0.5}), constant({0.01}), constant({1.2}), constant({340.0}),
                                     constant({0.0}));
    DoubleVector in(1u), out(2u);
    const struct {
        double x;
        // The ends divide the tube at its middle, with 0.5 itself going to end 1. NaN must be
        // refused too, although it compares neither below 0 nor above 1.
        int end; // -1: refused
    } cases[] = {{0.0, 0}, {0.4999, 0}, {0.5, 1}, {1.0, 1}, {-0.01, -1}, {1.01, -1}, {std::nan(""), -1}};
    for (const auto& k : cases) {
        // 7 is a value no access writes, so it shows whether a refused position touched the
        // output. Here it must not, whereas the modal tubes clear theirs.
        out.set(0, 7.0);
        out.set(1, 7.0);
        in.set(0, k.x);
        ctx->clearLastError();
        tube->userToObjCoords(kAccessLong, &in, &out);
        if (k.end < 0) {
            EXPECT_EQ(lastError(), -1) << k.x;
            EXPECT_EQ(out.element(0), 7.0) << "left as it was";
        } else {
            EXPECT_EQ(out.element(k.end), 1.0) << k.x;
            EXPECT_EQ(out.element(1 - k.end), 0.0) << k.x;
        }
    }
    ctx->clearLastError();
    auto* normal = new Access(tube, constant({0.0}), kAccessNormal);
    // The delay-line tube takes longitudinal accesses only. The error comes from making the
    // access, before any connection is tried.
    EXPECT_EQ(lastError(), -8);
    (void)normal;
    ctx->clearLastError();
    tube->adjustPitch(440.0, kPhysLength);
    // The pitch is that of a quarter wave: 340 / (4 * 440) = 0.193182 m. The radius does not
    // affect it, so tuning by radius is refused.
    EXPECT_NEAR(tube->getLengthController()->component(0), 0.193182, 1e-6);
    tube->adjustPitch(440.0, kPhysRadius);
    EXPECT_EQ(lastError(), -21);
    // A clone rings on its own.
    auto* copy = static_cast<CylindricalTube*>(tube->clone());
    ASSERT_NE(copy, nullptr);
    // The clone shares its parameters with the original, down to the same impedance controller.
    // Only the travelling waves must be separate, or each tube would sound in the other.
    EXPECT_EQ(copy->getImpedance(), tube->getImpedance());
    auto* frac = new CylindricalTubeFractionalDelay(constant({0.5}), constant({0.01}), constant({1.2}),
                                                    constant({340.0}), constant({0.0}));
    auto* twin = static_cast<CylindricalTubeFractionalDelay*>(frac->clone());
    EXPECT_NE(twin->getForceDelayLine(), frac->getForceDelayLine()) << "delay lines of its own";
}

TEST_P(WaveGuides, FilterObjectsFollowTheirRecursions)
{
    const std::vector<double> xs{1.0, 2.0, -3.0, 0.5, 0.0, 0.0, 4.0};
    const struct {
        bool second;
        std::vector<double> c;
        // Bilinear coefficients are b0, b1, a1 and biquadratic ones b0, b1, b2, a1, a2, with the
        // feedback terms subtracted. The rows are the input unchanged, delayed by one sample,
        // delayed by two, and its running sum, where a1 = -1 adds the last output: 1, 3, 0, 0.5.
        std::vector<double> want;
    } cases[] = {
        {false, {1, 0, 0}, {1, 2, -3, 0.5, 0, 0, 4}},
        {false, {0, 1, 0}, {0, 1, 2, -3, 0.5, 0, 0}},
        {true, {0, 0, 1, 0, 0}, {0, 0, 1, 2, -3, 0.5, 0}},
        {true, {1, 0, 0, -1, 0}, {1, 3, 0, 0.5, 0.5, 0.5, 4.5}},
    };
    for (const auto& k : cases) {
        Controller* coefficients = constant(k.c);
        Object* o = k.second ? static_cast<Object*>(new BiquadraticFilterObject(coefficients))
                             : static_cast<Object*>(new BilinearFilterObject(coefficients));
        Push p = pushAt(o, 0.0, kAccessNormal);
        ASSERT_EQ(lastError(), 0);
        for (std::size_t i = 0; i < xs.size(); ++i) {
            p.force->changeBreakpoint(0u, xs[i]);
            run(1);
            EXPECT_NEAR(p.at->getSpeed(), k.want[i], 1e-6 * 8) << o->getClassName() << " sample " << i;
        }
    }
    // A new coefficient acts from the next sample, the state kept; with no
    // input the output decays by the recursion alone.
    auto* c = new DynamicEnvelopeController(3, -1.0, nullptr, nullptr);
    c->resize(3);
    c->changeBreakpoint(0u, 1.0);
    // a1 = -0.5 is subtracted, so each output adds half the one before. The impulse gives 1 and
    // then 0.5.
    c->changeBreakpoint(2u, -0.5);
    auto* f = new BilinearFilterObject(c);
    Push p = pushAt(f, 0.0, kAccessNormal);
    p.force->changeBreakpoint(0u, 1.0);
    run(1);
    p.force->changeBreakpoint(0u, 0.0);
    run(1);
    EXPECT_NEAR(p.at->getSpeed(), 0.5, 1e-6);
    c->changeBreakpoint(2u, -0.25);
    run(1);
    // 0.25 times the kept output 0.5. A filter that cleared its state on a new coefficient would
    // give 0 here.
    EXPECT_NEAR(p.at->getSpeed(), 0.125, 1e-6);
    ctx->clearLastError();
    new Access(f, constant({0.0}), kAccessLong);
    EXPECT_EQ(lastError(), -8) << "a filter takes normal accesses only";
}

TEST_P(WaveGuides, RadiatorCoefficients)
{
    auto* angle = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    angle->resize(1);
    auto* rad = new Radiator(constant({0.01}), angle, constant({1.0}), constant({340.0}));
    // This points at the controller's current values, so later checks through b see each new angle
    // without fetching it again.
    const Vector* b = rad->getCoefficients()->getValue();
    const double T = 1.0 / 44100.0, w = 1.3529 * 340.0 / 0.01;
    EXPECT_NEAR(w, 45998.6, 0.1);
    const double tol = isDouble() ? 1e-9 : 1e-6;
    EXPECT_NEAR(b->element(4), std::exp(-2 * 0.8592 * w * T), tol);
    EXPECT_NEAR(std::sqrt(b->element(4)), 0.4081, 1e-4);
    // The two feedback coefficients describe a pair of complex poles: sqrt(a2) is their radius and
    // this is their angle. The radius must stay below 1 for the output to die away.
    EXPECT_NEAR(std::acos(-b->element(3) / (2 * std::sqrt(b->element(4)))), 0.5337, 1e-4);
    // The three input coefficients cancel, so a constant flow gives no output once the poles have
    // decayed.
    EXPECT_NEAR(b->element(0) + b->element(1) + b->element(2), 0.0, tol * std::fabs(b->element(0)));
    // Copied as numbers because b changes with the controller. The next checks need the values
    // from angle 0.
    const double a1 = b->element(3), a2 = b->element(4), b0 = b->element(0);
    angle->changeBreakpoint(0u, kPi / 2);
    run(1);
    EXPECT_EQ(b->element(3), a1) << "the angle moves the numerator only";
    EXPECT_EQ(b->element(4), a2);
    // The level goes with (1 + cos(angle)) / 2: 1 on the axis, one half at pi / 2 and 0 behind.
    EXPECT_NEAR(b->element(0), b0 / 2, tol * b0);
    angle->changeBreakpoint(0u, kPi);
    run(1);
    EXPECT_NEAR(b->element(0), 0.0, 1e-14 * b0) << "1 + cos(pi) is 0";
    // A constant flow radiates nothing in the end.
    angle->changeBreakpoint(0u, 0.0);
    Push p = pushAt(rad, 0.0, kAccessNormal);
    p.force->changeBreakpoint(0u, 1.0);
    double peak = 0;
    for (int n = 0; n < 400; ++n) {
        run(1);
        peak = std::max(peak, std::fabs(p.at->getSpeed()));
    }
    EXPECT_GT(peak, 0.0);
    // Switching the flow on makes a short sound. With a pole radius of about 0.41 it has long
    // faded below a millionth of its peak after 400 samples.
    EXPECT_LT(std::fabs(p.at->getSpeed()), 1e-6 * peak);
    // No opening: silence.
    auto* shut = new Radiator(constant({0.0}), constant({0.0}), constant({1.0}), constant({340.0}));
    // A radius of 0 would be a divisor in the formula for w above. The coefficients must be 0, not
    // infinite or NaN.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(shut->getCoefficients()->component(unsigned(k)), 0.0);
}

namespace {

struct JetRig {
    Jet* jet;
    Controller* pressure;
};
JetRig makeJet(double P, double l = 0.02, double W = 0.004)
{
    // A double argument makes a vector holding that value, while 1u elsewhere makes one of that
    // size. The jet thus starts with its pressure already set.
    DoubleVector p(P);
    auto* pressure = new DynamicEnvelopeController(1, -1.0, &p, nullptr);
    auto* jet = new Jet(pressure, constant({1.2}), constant({340.0}), constant({l}), constant({0.012}),
                        constant({0.001}), constant({W}), constant({0.0002}), constant({1.0}));
    return {jet, pressure};
}

// The table row the jet's coefficients now hold (-1: none).
int rowOf(const Jet* jet)
{
    const Controller* c = jet->getFilterCoefficients();
    // Two coefficients have to agree before a row counts as found, one within an absolute and one
    // within a relative tolerance. The search returns the first such row.
    for (int i = 0; i < kJetReceptivityRows; ++i)
        if (std::fabs(c->component(3) - kJetReceptivity[i][4]) < 1e-7 &&
            std::fabs(c->component(0) - kJetReceptivity[i][0]) < 1e-6 * kJetReceptivity[i][0])
            return i;
    return -1;
}

} // namespace

TEST_P(WaveGuides, JetVelocitiesAndTableRows)
{
    JetRig still = makeJet(0.0);
    ASSERT_TRUE(still.jet->isValid());
    run(10);
    EXPECT_EQ(still.jet->getJetSpeed()->component(0), 0.0);
    EXPECT_EQ(still.jet->getJetSpeed()->component(1), 0.0);
    EXPECT_EQ(still.jet->getJetFlow(), 0.0);
    // Without flow the first row is in use, not the -1 of a jet whose coefficients match no row.
    EXPECT_EQ(rowOf(still.jet), 0);

    // 600 Pa: both velocities toward sqrt(2 P / rho), the row toward 306.
    JetRig blown = makeJet(600.0);
    // A tenth of a second, enough to come close to the final speed sqrt(1000), or 31.6 m/s. The
    // second velocity is held to 1 percent but the first only to 5.
    run(4410);
    const double U = std::sqrt(2 * 600.0 / 1.2);
    EXPECT_NEAR(blown.jet->getJetSpeed()->component(1), U, 0.01 * U);
    EXPECT_NEAR(blown.jet->getJetSpeed()->component(0), U, 0.05 * U);
    EXPECT_NEAR(rowOf(blown.jet), 306, 2);
    // 45 m/s reads the last row; 0.5 m/s the first.
    blown.pressure->changeBreakpoint(0u, 0.5 * 1.2 * 45.0 * 45.0);
    run(4410);
    // 45 m/s takes 1215 Pa. Speeds beyond the table must stop at its last row and not read past
    // it.
    EXPECT_EQ(rowOf(blown.jet), 389);
    blown.pressure->changeBreakpoint(0u, 0.5 * 1.2 * 0.25);
    // A full second this time, ten times as long as the rise, to let the jet fall to 0.5 m/s under
    // only 0.15 Pa.
    run(44100);
    EXPECT_EQ(rowOf(blown.jet), 0);

    // A jet velocity that would fall below 0 stops at 0.
    JetRig quick = makeJet(540.0, 1e-5);
    // The very short flue makes the jet react fast, so 200 samples bring it up to speed. Taking
    // the pressure away then slows it so strongly within one sample that the limit at 0 is what
    // acts.
    run(200);
    quick.pressure->changeBreakpoint(0u, 0.0);
    run(1);
    EXPECT_EQ(quick.jet->getJetSpeed()->component(1), 0.0);
    // A long jet raises its convection line's capacity.
    JetRig longJet = makeJet(0.0, 0.02, 0.6);
    run(2);
    EXPECT_NEAR(longJet.jet->getDelayCapacity()->component(0), 1.5 * 0.6 / 0.7, 1e-6);
    EXPECT_EQ(lastError(), 0);

    // A flue of no length: reported every sample, the jet held.
    JetRig none = makeJet(600.0, 0.0);
    // Called directly, not through run, so that the failing return value can be checked.
    EXPECT_EQ(ctx->runBlock(1), -1);
    EXPECT_NE(detail().find("too close to zero"), std::string::npos);
    EXPECT_EQ(none.jet->getJetSpeed()->component(1), 0.0);
}

TEST_P(WaveGuides, JetsAndRadiatorsThroughTheCApi)
{
    Rec jetArgs({S("jet"), D(300.0), D(1.2), D(340.0), D(0.02), D(0.012), D(0.001), D(0.004), D(0.0002), D(1.0)});
    auto* jet = dynamic_cast<Jet*>(static_cast<Root*>(pherin_make_object(jetArgs.a)));
    ASSERT_NE(jet, nullptr) << detail();
    Rec speed({S("jet-speed"), P(jet)});
    // The pointer must be the jet's own controller, not a copy, so that others can follow its
    // speed.
    EXPECT_EQ(pherin_get_pointer(speed.a), jet->getJetSpeed());
    Rec nan({S("jet"), D(std::nan("")), D(1.2), D(340.0), D(0.02), D(0.012), D(0.001), D(0.004), D(0.0002), D(1.0)});
    EXPECT_EQ(pherin_make_object(nan.a), nullptr);
    EXPECT_NE(detail().find("invalid number given as intial pressure"), std::string::npos) << detail();
    int jets = 0;
    // Entries of the registry may be null, hence the test before the cast. Only the first jet,
    // made above, may be counted.
    for (Object* o : ctx->registry().objects()) jets += o && dynamic_cast<Jet*>(o) ? 1 : 0;
    EXPECT_EQ(jets, 1) << "nothing of the refused jet left in the run";
    Rec short8({S("jet"), D(300.0), D(1.2), D(340.0), D(0.02), D(0.012), D(0.001), D(0.004), D(0.0002)});
    EXPECT_EQ(pherin_make_object(short8.a), nullptr);
    // The name counts as an argument: nine given means eight numbers, one short.
    EXPECT_NE(detail().find("received 9, expected 10"), std::string::npos) << detail();

    Rec radiatorArgs({S("radiator"), D(0.01), D(90.0), D(1.0), D(340.0)});
    auto* rad = dynamic_cast<Radiator*>(static_cast<Root*>(pherin_make_object(radiatorArgs.a)));
    ASSERT_NE(rad, nullptr) << detail();
    // 90 degrees became pi / 2: half the level of the axis.
    auto* onAxis = new Radiator(constant({0.01}), constant({0.0}), constant({1.0}), constant({340.0}));
    // The C call takes the angle in degrees and the class in radians. Had 90 been passed on as
    // radians, 1 + cos(90) would give about 0.28 of the axis level instead of one half.
    EXPECT_NEAR(rad->getCoefficients()->component(0), onAxis->getCoefficients()->component(0) / 2,
                1e-6 * onAxis->getCoefficients()->component(0));
}
