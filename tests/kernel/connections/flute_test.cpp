// The labium and the flute it makes with a jet and a modal pipe; the tap
// hole's slit flow.
#include "connections_fixture.h"

#include "connections/ConnectionManager.h"
#include "connections/FlueConnections.h"
#include "connections/ValveConnections.h"
#include "core/MessageManager.h"
#include "objects/Tubes.h"
#include "objects/WaveGuides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace conntest;
using ctrltest::D;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

// Builds a flute and a tap hole on modal closed-open tubes, runs them sample by sample and checks
// the sound and the connections' internal state. flute() wires a pipe, a jet and a labium
// together; play() then records the speed at the mouth access, which stands for the pressure, and
// rmsOf() and fundamental() reduce that record to a level and a pitch. The Labium fixture serves
// the tests on refused arguments, the vortex and the slit flow. tapHole() returns the hole
// together with the controller that opens it, so a test can shut and reopen it between runs.
constexpr double kPi = 3.14159265358979323846;

// A recorder-like flute through the C API: a closed-open cylinder of length
// L (its closed end is the mouth), a jet 1 mm high, 12 mm wide, the labium
// 4 mm away, and the labium connection.
struct Flute {
    // Sits at position 0 of the pipe, its closed end. The labium acts through it and play() reads
    // it.
    Access* mouth = nullptr;
    Jet* jet = nullptr;
    // Stays null when the connection is refused or is of another class, so tests assert on it
    // before using the rest.
    LabiumConnection* labium = nullptr;
};
Flute flute(double supply, double L, Controller* noise = nullptr)
{
    // The pipe, its access and the jet must exist before the labium, which takes pointers to them.
    // Without a noise controller a constant zero stands in, which keeps the run deterministic and
    // lets the unblown case be exactly silent.
    Flute f;
    const double rho = 1.2, c = 340.0;
    // The fourth argument is the elasticity 1/(rho c²), here about 7.21e-6, so that the wave speed
    // 1/sqrt(rho · elasticity) comes out at 340 m/s.
    Rec tube({S("closed-open-tube"), I(40), D(L), D(1.0 / (rho * c * c)), D(rho), D(0.008), D(0.008), D(0.3),
              D(1.0)});
    Root* pipe = static_cast<Root*>(pherin_make_object(tube.a));
    f.mouth = static_cast<Access*>(pherin_make_access(pipe, constant({0.0}), "long"));
    Rec jet({S("jet"), D(supply), D(rho), D(c), D(0.02), D(0.012), D(0.001), D(0.004), D(0.0002), D(1.0)});
    f.jet = dynamic_cast<Jet*>(static_cast<Root*>(pherin_make_object(jet.a)));
    Rec lab({S("labium"), P(f.mouth), P(f.jet), P(noise ? noise : constant({0.0})), P(constant({1.0, 1.0, 0.0})),
             P(constant({0.001}))});
    f.labium = dynamic_cast<LabiumConnection*>(static_cast<Root*>(pherin_make_connection(lab.a)));
    return f;
}

// The pressure at the mouth, sample by sample.
std::vector<double> play(Context* ctx, Access* mouth, int samples)
{
    // Blocks of one sample give one reading per computed step. A failed block is reported but
    // doesn't stop the loop, so the result still has the requested length.
    std::vector<double> p;
    for (int n = 0; n < samples; ++n) {
        EXPECT_EQ(ctx->runBlock(1), 0) << ctx->errors().detail();
        p.push_back(mouth->getSpeed());
    }
    return p;
}

double rmsOf(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    // The range is half open, and to must exceed from, or the division is 0/0.
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
    return std::sqrt(s / double(to - from));
}

// The fundamental: the first strong peak of the autocorrelation of the last
// half second.
double fundamental(const std::vector<double>& x, double fs)
{
    // The window is 22050 samples, half a second at 44100 Hz whatever fs says. The record must be
    // at least that long, because the unsigned subtraction would wrap otherwise.
    const std::size_t n = 22050, start = x.size() - n;
    // The mean is taken out first: a steady pressure offset would keep the correlation high at all
    // lags and hide the peaks.
    double mean = 0;
    for (std::size_t i = start; i < x.size(); ++i) mean += x[i];
    mean /= double(n);
    auto r = [&](std::size_t lag) {
        double s = 0;
        for (std::size_t i = start; i + lag < x.size(); ++i) s += (x[i] - mean) * (x[i + lag] - mean);
        return s;
    };
    const double r0 = r(0);
    // Starting at 20 steps over the maximum at lag 0. At 44100 Hz the lags 20 to 399 cover about
    // 2205 Hz down to 110 Hz.
    for (std::size_t lag = 20; lag < 400; ++lag) {
        const double a = r(lag - 1), b = r(lag), c = r(lag + 1);
        // A peak must reach half the energy at lag 0, which passes over weak ripples. The parabola
        // through the three points then refines the lag: with a = 0.8, b = 1 and c = 0.9 the shift
        // is 0.5 · (-0.1)/(-0.3), about 0.17 sample. As b > a and b >= c, the denominator can't be
        // zero. Silence has no such peak and gives 0.
        if (b > a && b >= c && b > 0.5 * r0) return fs / (double(lag) + 0.5 * (a - c) / (a - 2 * b + c));
    }
    return 0.0;
}

} // namespace

TEST(Flute, SpeaksNearHalfAWavelengthAndClimbsWithThePressure)
{
    // For these values c/(2L) is about 567 Hz, so the softer breath must sound between roughly 482
    // and 567 Hz.
    constexpr double fs = 44100.0, L = 0.3, c = 340.0;
    double previous = 0.0;
    // The order matters: the run at 300 is compared with the pitch that the run at 50 left in
    // previous. The silent run leaves previous alone.
    for (const double supply : {0.0, 50.0, 300.0}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_sample_rate(ctx, fs), 0);
        Flute f = flute(supply, L);
        ASSERT_NE(f.labium, nullptr) << ctx->errors().detail();
        const std::vector<double> p = play(ctx, f.mouth, int(fs * 1.5));
        for (double v : p) ASSERT_TRUE(std::isfinite(v));
        if (supply == 0.0) {
            EXPECT_EQ(rmsOf(p, 0, p.size()), 0.0) << "no breath, no sound";
        } else {
            // Steady from 0.5 s on.
            const double a = rmsOf(p, 22050, 44100), b = rmsOf(p, 44100, 66150);
            EXPECT_GT(a, 1.0) << supply;
            // Half a decibel between the two later half seconds means a ratio of about 0.94 to
            // 1.06, so a note still growing or dying away fails.
            EXPECT_LT(std::fabs(20 * std::log10(b / a)), 0.5) << supply;
            const double f0 = fundamental(p, fs);
            if (supply == 50.0) {
                EXPECT_GE(f0, 0.85 * c / (2 * L));
                EXPECT_LE(f0, 1.0 * c / (2 * L));
            } else {
                EXPECT_GT(f0, 1.5 * previous) << "a higher register";
            }
            previous = f0;
        }
        pherin_destroy_context(ctx);
    }
}

// Shared by the labium and slit flow tests. make() hands back whatever the C API returns, null
// included, because a refusal is the expected result in some of them.
class Labium : public Connections {
protected:
    Root* make(std::vector<ctrltest::Arg> args)
    {
        Rec r(args);
        return pherin_make_connection(r.a);
    }
    std::string stderrText() const { return ctx->messages().capturedStdErr(); }
};
CTRL_PRECISIONS(Labium);

TEST_P(Labium, ChecksItsArgumentsInOrder)
{
    // A complete flute comes first, since it supplies the valid mouth and jet that the cases below
    // reuse.
    Flute f = flute(100.0, 0.3);
    ASSERT_NE(f.labium, nullptr);
    Controller* one = constant({1.0});
    Controller* two = constant({1.0, 2.0});
    Controller* three = constant({1.0, 1.0, 0.0});
    // Each case spoils a single argument and leaves the other four valid, so the message can be
    // put down to that argument alone.
    const struct {
        std::vector<ctrltest::Arg> args;
        const char* text;
    } cases[] = {
        {{S("labium"), P(one), P(f.jet), P(one), P(three), P(one)}, "expecting an access as first argument"},
        {{S("labium"), P(f.mouth), P(one), P(one), P(three), P(one)}, "expected a Jet object as second argument"},
        {{S("labium"), P(f.mouth), P(f.jet), P(f.mouth), P(three), P(one)}, "expected a controller as third argument"},
        {{S("labium"), P(f.mouth), P(f.jet), P(two), P(three), P(one)}, "expected 1 dimension for noise controller"},
        {{S("labium"), P(f.mouth), P(f.jet), P(one), P(f.mouth), P(one)}, "expected a controller as fourth argument"},
        {{S("labium"), P(f.mouth), P(f.jet), P(one), P(two), P(one)},
         "expected 3 dimensions for vortex transition factor controller"},
        {{S("labium"), P(f.mouth), P(f.jet), P(one), P(three), P(f.mouth)},
         "expected a controller for vortex transition time"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(make(k.args), nullptr) << k.text;
        // The code is -1 for all seven refusals; only the captured text tells which rule was
        // broken.
        EXPECT_EQ(lastError(), -1);
        EXPECT_NE(stderrText().find(k.text), std::string::npos) << k.text << " in " << stderrText();
        EXPECT_NE(stderrText().find("Could not make connection labium"), std::string::npos);
    }
}

TEST_P(Labium, HalfCircleAndTheVortex)
{
    // The expected numbers fit f = (theta - sin theta)/(2 pi) - r, with df its slope in theta. At
    // theta = pi and r = 0 that gives f = 0.5 and df = 1/pi; at a full turn with r = 1 the two
    // terms cancel.
    const struct {
        double theta, r, f;
    } cases[] = {{0.0, 0.0, 0.0}, {kPi, 0.0, 0.5}, {2 * kPi, 1.0, 0.0}, {-2 * kPi, -1.0, 0.0}};
    for (const auto& k : cases) {
        double f = 0, df = 0;
        LabiumConnection::half_circle(k.theta, k.r, 0.0, nullptr, f, df);
        EXPECT_NEAR(f, k.f, 1e-12) << k.theta;
        EXPECT_NEAR(df, (1 - std::cos(k.theta)) / (2 * kPi), 1e-12);
    }
    // A blown flute with a vortex factor: the vortex arms at the onset, and a
    // pulse, once shed, ends.
    Rec tube({S("closed-open-tube"), I(40), D(0.3), D(1.0 / (1.2 * 340.0 * 340.0)), D(1.2), D(0.008), D(0.008), D(0.3),
              D(1.0)});
    Root* pipe = static_cast<Root*>(pherin_make_object(tube.a));
    auto* mouth = static_cast<Access*>(pherin_make_access(pipe, constant({0.0}), "long"));
    Rec jetArgs({S("jet"), D(300.0), D(1.2), D(340.0), D(0.02), D(0.012), D(0.001), D(0.004), D(0.0002), D(1.0)});
    auto* jet = dynamic_cast<Jet*>(static_cast<Root*>(pherin_make_object(jetArgs.a)));
    // Built by hand because flute() fixes the third transition factor at 0 and the time at 0.001;
    // here they are 0.5 and 0.0005.
    auto* lab = dynamic_cast<LabiumConnection*>(
        make({S("labium"), P(mouth), P(jet), P(constant({0.0})), P(constant({1.0, 1.0, 0.5})), P(constant({0.0005}))}));
    ASSERT_NE(lab, nullptr) << stderrText();
    bool armed = false, pulsed = false, ended = false;
    for (int n = 0; n < 4410; ++n) {
        run(1);
        // These flags latch: armed and pulsed record that a state was seen at some sample, and
        // ended needs an inactive sample after an active one.
        armed = armed || lab->isVortexArmed();
        if (lab->isVortexActive()) pulsed = true;
        else if (pulsed) ended = true;
        ASSERT_TRUE(std::isfinite(lab->getPressure())) << n;
    }
    EXPECT_TRUE(armed);
    // Shedding a pulse isn't required in this short run, but one that starts has to finish within
    // it.
    if (pulsed) {
        EXPECT_TRUE(ended) << "a pulse lasts its duration";
    }
    EXPECT_EQ(lastError(), 0);
}

namespace {

// A tap hole on a modal tube, opened by a controller.
struct Hole {
    TapHoleConnection* hole;
    Controller* opening;
    Access* at;
};
Hole tapHole(double opening, double rho = 1.2)
{
    // The tube keeps its own density of 1.2; the rho parameter reaches the hole alone.
    Rec tube({S("closed-open-tube"), I(20), D(0.4), D(1.0 / (1.2 * 340.0 * 340.0)), D(1.2), D(0.008), D(0.008),
              D(0.3), D(1.0)});
    Root* pipe = static_cast<Root*>(pherin_make_object(tube.a));
    auto* at = static_cast<Access*>(pherin_make_access(pipe, constant({0.6}), "long"));
    DoubleVector h(opening);
    // An envelope controller rather than a constant, so that changeBreakpoint() can move the
    // opening while the model runs.
    auto* o = new DynamicEnvelopeController(1, -1.0, &h, nullptr);
    auto* hole =
        new TapHoleConnection(at, o, constant({0.003}), constant({0.004}), constant({rho}), constant({1.8e-5}), nullptr);
    return {hole, o, at};
}

} // namespace

TEST_P(Labium, TapHoleSlitFlow)
{
    Hole h = tapHole(0.001);
    // The geometry, as written.
    const Controller* g = h.hole->getGeometry();
    // l is the circumference at the mean of the two radii, 2 pi · 0.0035, about 0.022. The third
    // component then comes to about -4.75e-9, which is why its tolerance is scaled by 1e-8.
    const double r0 = 0.003, r1 = 0.004, l = kPi * (r0 + r1);
    EXPECT_NEAR(g->component(0), kPi * r1 * r1, tol(1e-4) * 1e-4);
    EXPECT_NEAR(g->component(1), l * l, tol() * l * l);
    EXPECT_NEAR(g->component(2), -12 * 1.8e-5 * (r1 - r0) * l, tol() * 1e-8);
    EXPECT_NEAR(g->component(3), 2 * -0.438 * 1.2, tol());
    EXPECT_EQ(h.hole->getActiveState(), 1) << "open from the start";
    run(1);
    // The two forms of the law meet where the small-argument form takes over.
    double worst = 0;
    for (double x : {-1e-3, -1e-6, -1e-9, 0.0, 1e-9, 1e-6, 1e-3}) {
        // The two arguments lie a hair apart: 1e-15 at zero and about 1e-12 at 1e-3. A step in the
        // law between them would show as a large difference.
        const double a = h.hole->slitFlow(x), b = h.hole->slitFlow(x * (1 + 1e-9) + 1e-15);
        worst = std::max(worst, std::fabs(a - b));
    }
    EXPECT_LT(worst, 1e-9);
    // Shut: out of the solve, nothing flows.
    h.opening->changeBreakpoint(0u, 0.0);
    run(2);
    EXPECT_EQ(h.hole->getActiveState(), 0);
    // The argument is far from zero, so an exact 0 shows that the shut hole ignores it.
    EXPECT_EQ(h.hole->computeForce(3.0), 0.0);
    h.opening->changeBreakpoint(0u, 0.002);
    run(2);
    EXPECT_EQ(h.hole->getActiveState(), 1);
    EXPECT_EQ(lastError(), 0);
    // No density: the slit passes nothing, and nothing turns to NaN.
    Hole thin = tapHole(0.001, 0.0);
    run(20);
    EXPECT_EQ(thin.hole->slitFlow(2.0), 0.0);
    EXPECT_TRUE(std::isfinite(thin.at->getSpeed()));
}

// A tap hole opening and shutting beside a blown valve: both stay in the
// solve in the order they came.
TEST(TapHoleSound, BesideAnEngagedValve)
{
    Context* ctx = pherin_make_context();
    ASSERT_EQ(pherin_set_sample_rate(ctx, 44100.0), 0);
    Rec tube({S("closed-open-tube"), I(30), D(0.5), D(1.0 / (1.2 * 340.0 * 340.0)), D(1.2), D(0.008), D(0.008), D(0.3),
              D(1.0)});
    Root* pipe = static_cast<Root*>(pherin_make_object(tube.a));
    auto* mouth = static_cast<Access*>(pherin_make_access(pipe, constant({0.0}), "long"));
    Access* reed = accessOn(oscillator(2500.0, 3000.0));
    Rec valve({S("normalised-valve"), P(reed), D(0.0004), P(mouth), P(constant({0.6})), P(constant({1.2})),
               P(constant({0.3})), P(constant({180.0})), P(constant({0.012}))});
    ASSERT_NE(pherin_make_connection(valve.a), nullptr) << ctx->errors().detail();
    auto* side = static_cast<Access*>(pherin_make_access(pipe, constant({0.7}), "long"));
    DoubleVector h(0.0);
    auto* opening = new DynamicEnvelopeController(1, -1.0, &h, nullptr);
    auto* hole = new TapHoleConnection(side, opening, constant({0.003}), constant({0.004}), constant({1.2}),
                                       constant({1.8e-5}), nullptr);
    for (int n = 0; n < 22050; ++n) {
        // The opening flips every 2205 samples, 50 ms: even stretches set 0.002 and odd ones 0.
        // The first flip comes before the first sample, so the hole starts open despite its
        // initial 0.
        if (n % 2205 == 0) opening->changeBreakpoint(0u, (n / 2205) % 2 ? 0.0 : 0.002);
        ASSERT_EQ(ctx->runBlock(1), 0) << n << ": " << ctx->errors().detail();
        ASSERT_TRUE(std::isfinite(mouth->getSpeed())) << n;
    }
    EXPECT_LT(ctx->connections().getNumActiveConnections(), 10);
    (void)hole;
    pherin_destroy_context(ctx);
}
