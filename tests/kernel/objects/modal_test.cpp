// Modes advance by the exact solution over each sample: from an initial
// state and under a held force the sampled motion is the closed form, in
// every damping regime and continuously across critical damping.
#include "objects_fixture.h"

#include "core/MessageManager.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <thread>

using namespace objtest;

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

struct Mode {
    const char* what;
    double f, g;
    // The largest error of the float motion over one second.
    double floatBound = 2e-5;
};

// Slow modes first: in float they carry low parts, the quick ones after
// them (six of them, a group of four and two single steps) step plainly.
// Frequencies are whole floats, so that the float modes ring at them.
const Mode kModes[] = {
    {"free", 0.0, 0.0},
    {"free, lossy", 0.0, 5.0},
    {"over-damped", 50.0, 2000.0},
    {"critical", 100.0, kTwoPi * 100.0},
    {"just over critical", 100.0, kTwoPi * 100.0 * (1.0 + 1e-9)},
    {"just under critical", 100.0, kTwoPi * 100.0 * (1.0 - 1e-9)},
    {"under-damped", 440.0, 3.0},
    {"slow, lossless", 777.75, 0.0},
    {"middle", 3456.5, 1.0},
    {"lossless", 5000.0, 0.0},
    // Close to 10 periods in 49 samples, the float step rounds its products
    // alike period after period: the phase drifts by a few 1e-5 in a second.
    {"quick, nearly periodic", 9000.0, 2.0, 6e-5},
    {"quicker", 14000.0, 30.0},
    {"quick, lossless", 18000.0, 0.0},
    {"near Nyquist", 20000.0, 10.0},
};

class Modal : public Engine {};

// Runs one object whose modes are `modes`, each of shape a at one access,
// from (x0, v0) under the force F held at the access (in the known or the
// solved chain), and compares every sample of each mode with its closed
// form; answers each mode's largest error of position and speed, relative
// to the largest magnitude of each over the motion. The modes share the
// four-wide steps and the single steps of the last few modes.
std::vector<double> worstErrors(Context* ctx, const std::vector<Mode>& modes, double a, double x0, double v0, double F,
                                unsigned samples, bool known = true)
{
    std::vector<double> f, g;
    for (const Mode& m : modes) {
        f.push_back(m.f);
        g.push_back(m.g);
    }
    SinglePoint* o = singlePoint(f, g, std::vector<double>(modes.size(), a));
    Access* at = new Access(o, constant({0.0}), kAccessNormal);
    holdForce(at, known)->set(F);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        o->getPosition()->set(int(i), x0);
        o->getSpeed()->set(int(i), v0);
    }
    const double T = 1.0 / 44100.0;
    std::vector<double> xError(modes.size()), vError(modes.size()), xScale(modes.size()), vScale(modes.size());
    for (unsigned n = 1; n <= samples; ++n) {
        EXPECT_EQ(ctx->runBlock(1), 0);
        for (std::size_t i = 0; i < modes.size(); ++i) {
            const State exact = closedForm(modes[i].f, modes[i].g, x0, v0, a * F, (long double)(n) * T);
            xScale[i] = std::max(xScale[i], double(std::fabs(exact.x)));
            vScale[i] = std::max(vScale[i], double(std::fabs(exact.v)));
            xError[i] = std::max(xError[i], double(std::fabs(o->getPosition()->element(int(i)) - exact.x)));
            vError[i] = std::max(vError[i], double(std::fabs(o->getSpeed()->element(int(i)) - exact.v)));
        }
    }
    std::vector<double> worst(modes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) worst[i] = std::max(xError[i] / xScale[i], vError[i] / vScale[i]);
    return worst;
}

} // namespace

TEST_P(Modal, SampledMotionIsTheClosedForm)
{
    const unsigned samples = isDouble() ? 2000 : 44100;
    // The float state of a slow mode carries what each sum rounds off, so
    // that a mode of zero frequency (a long sum of small steps) and a mode
    // held off its rest by a force keep the precision of their steps; the
    // float coefficients keep each mode's frequency and decay. Over one
    // second the motion stays within a few 1e-6 (see floatBound).
    const std::vector<Mode> modes(std::begin(kModes), std::end(kModes));
    struct Start {
        const char* what;
        double a, x0, v0, F;
        bool known;
        double floatBound = 0.0; // when larger than the mode's own
    };
    const Start starts[] = {
        {"from a state", 1.0, 1e-3, 0.5, 0.0, true},
        {"under a force", 1.0, 0.0, 0.0, 2.0, true},
        {"both", 0.5, -2e-3, 0.1, -3.0, true},
        // A solved force adds to the state after the step: a mode held off its
        // rest by it has its increments rounded in two parts every sample and
        // drifts by up to about 1e-4 in a second.
        {"under a solved force", 1.0, 0.0, 0.0, 2.0, false, 1.5e-4},
        {"both, the force solved", 0.5, -2e-3, 0.1, -3.0, false},
    };
    for (const Start& s : starts) {
        const std::vector<double> worst = worstErrors(ctx, modes, s.a, s.x0, s.v0, s.F, samples, s.known);
        for (std::size_t i = 0; i < modes.size(); ++i)
            EXPECT_LT(worst[i], isDouble() ? 1e-12 : std::max(modes[i].floatBound, s.floatBound))
                << modes[i].what << " " << s.what;
    }
}

TEST_P(Modal, HeldForceIntegratesOrSettles)
{
    // A loss-free mode at 0 Hz behind a weight a: the access moves a^2 F t^2 / 2.
    const double a = 0.5, F = 3.0;
    SinglePoint* free = singlePoint({0.0}, {0.0}, {a});
    Access* at = new Access(free, constant({0.0}), kAccessNormal);
    HeldForce* pushing = holdForce(at);
    pushing->set(F);
    const unsigned n = 4410;
    run(n);
    const double t = n / 44100.0;
    EXPECT_NEAR(at->getPosition(), a * a * F * t * t / 2.0, (isDouble() ? 1e-12 : 1e-5) * a * a * F * t * t / 2.0);

    // A damped mode settles at the static displacement a^2 F / w^2.
    const double f = 200.0, g = 300.0;
    SinglePoint* spring = singlePoint({f}, {g}, {a});
    Access* at2 = new Access(spring, constant({0.0}), kAccessNormal);
    HeldForce* holding = holdForce(at2);
    holding->set(F);
    run(44100);
    const double w = kTwoPi * f;
    EXPECT_NEAR(at2->getPosition(), a * a * F / (w * w), (isDouble() ? 1e-12 : 1e-5) * a * a * F / (w * w));
    EXPECT_NEAR(at2->computeStaticStiffness(at2), w * w / (a * a), 1e-6 * w * w / (a * a));

    // Reset, without a force, both rest exactly: nothing of the motion is left over.
    pushing->set(0.0);
    holding->set(0.0);
    for (Access* x : {at, at2}) x->getObject()->resetDynamics();
    run(100);
    for (Access* x : {at, at2}) {
        EXPECT_EQ(x->getPosition(), 0.0);
        EXPECT_EQ(x->getSpeed(), 0.0);
    }
}

CTRL_PRECISIONS(Modal);

// Coefficients are continuous across critical damping and stay finite for
// any loss, however large either way, and for data that are not numbers.
TEST(ModalCoefficients, ContinuousAcrossCriticalAndAlwaysFinite)
{
    const double T = 1.0 / 44100.0;
    for (double f : {1.0, 100.0, 3000.0}) {
        const double w = kTwoPi * f;
        const auto at = ModalObject::filterCoefficients(f, w, T);
        for (double eps : {1e-12, 1e-9, 1e-6}) {
            for (double side : {-1.0, 1.0}) {
                const auto near = ModalObject::filterCoefficients(f, w * (1.0 + side * eps), T);
                const double tol = 10.0 * eps + 1e-12;
                EXPECT_NEAR(near.A, at.A, tol) << f << " " << side * eps;
                EXPECT_NEAR(near.B, at.B, tol * T);
                EXPECT_NEAR(near.C, at.C, tol * w * w * T);
                EXPECT_NEAR(near.D, at.D, tol);
                EXPECT_NEAR(near.bx, at.bx, tol * T * T);
            }
        }
    }
    const double nan = std::nan("");
    for (auto [f, g] : {std::pair{100.0, 1e9}, {1e-3, 1e12}, {nan, 1.0}, {100.0, nan}, {1e6, 1e300}, {0.0, 1e300},
                        {0.0, 1e-30}, {HUGE_VAL, 1.0}, {200.5, -2.2e9}, {1e-3, -1e12}, {0.0, -1e300}, {41.8, 3.14159e265}, {3.14159e265, 1.0}, {-1e300, 0.0}}) {
        const auto c = ModalObject::filterCoefficients(f, g, T);
        for (double v : {c.A, c.B, c.C, c.D, c.bx, c.bv, c.winv}) EXPECT_TRUE(std::isfinite(v)) << f << " " << g;
    }
    // A free mode: B = T, bx = T^2/2, D = 1; with loss g the speed decays by e^(-2gT).
    const auto free = ModalObject::filterCoefficients(0.0, 0.0, T);
    EXPECT_EQ(free.B, T);
    EXPECT_EQ(free.bx, T * T / 2.0);
    EXPECT_EQ(free.D, 1.0);
    EXPECT_DOUBLE_EQ(ModalObject::filterCoefficients(0.0, 7.0, T).D, std::exp(-14.0 * T));
}

// The mode setters' ranges and rules.
TEST_P(Modal, ModeSettersCheckTheirRanges)
{
    SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 1.0}, {1.0, 0.5});
    const double B1 = o->getSpeedCoefficients()->element(1);
    o->setFrequency(1, -1.0); // ignored, the coefficients are computed again
    EXPECT_DOUBLE_EQ(o->getFrequency(1), 200.0);
    EXPECT_EQ(o->getSpeedCoefficients()->element(1), B1);
    EXPECT_EQ(lastError(), 0);
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    };
    const Case cases[] = {
        {"frequency of mode 2", [o] { o->setFrequency(2, 1.0); }, -126},
        {"loss of mode 2", [o] { o->setLoss(2, 1.0); }, -126},
        {"shape of mode 2", [o] { o->setModeShape(2, 0, 1.0); }, -126},
        {"shape at point 1", [o] { o->setModeShape(1, 1, 1.0); }, -127},
        {"get shape at point 1", [o] { o->getModeShape(0, 1); }, -127},
        {"amplitude of mode 5", [o] { o->setAmplitude(5, 1.0); }, -126},
    };
    for (const Case& c : cases) {
        pherin_error_clear();
        c.call();
        EXPECT_EQ(lastError(), c.code) << c.what;
    }
    // A shape change reaches the accesses at once.
    pherin_error_clear();
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    o->setModeShape(1, 0, 2.0);
    EXPECT_DOUBLE_EQ(a->getLocation(1), 2.0);
    // A frequency at or above half the rate is set, with a notice only.
    o->setFrequency(0, 30000.0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_DOUBLE_EQ(o->getFrequency(0), 30000.0);
    // Attaching beyond the last mode changes nothing.
    o->attachController(7, constant({1.0}), nullptr, nullptr);
    EXPECT_TRUE(o->getModeParameterControllers().empty());
}

TEST_P(Modal, UpdatersFollowOnlyChangesAndTheSpectrumIsTheModes)
{
    SinglePoint* o = singlePoint({100.0, 300.0}, {2.0, 2.0}, {1.0, 0.0});
    Controller* losses = constant({1.0, 1.0});
    o->setLoss(losses);
    EXPECT_NEAR(o->getLoss(0), 1.0, eps());
    o->setLoss(0, 5.0); // by hand: a constant input does not take it back
    run(10);
    EXPECT_NEAR(o->getLoss(0), 5.0, eps());
    losses->changeBreakpoint(0u, 3.0);
    run(1);
    EXPECT_NEAR(o->getLoss(0), 3.0, eps());

    // |H|^2 between two accesses at the only sounding mode's point.
    new Access(o, constant({0.0}), kAccessNormal);
    const double w = kTwoPi * 50.0, wi = kTwoPi * 100.0, g = 3.0;
    const double D = (wi * wi - w * w) * (wi * wi - w * w) + (g * w) * (g * w);
    EXPECT_NEAR(o->getSpectralDensity(1, 1, 50.0), 1.0 / D, 1e-6 / D);
    EXPECT_EQ(o->getSpectralDensity(0, 1, 50.0), 0.0); // slot 0 holds no access
}

namespace {
// What the console received, and on which thread, since the last clear.
struct Written {
    std::string text;
    std::thread::id by;
};
Written& written()
{
    static Written w;
    return w;
}
} // namespace

// A mode driven above half the rate during a run warns once, and the text
// waits in the deferred queue for the host's thread; at level 0 nothing is
// even queued.
TEST_P(Modal, NyquistNoticeIsDeferredAndGivenOncePerCrossing)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    Controller* frequency = constant({100.0});
    o->setFrequency(frequency);
    run(1);
    ASSERT_EQ(pherin_defer_texts(ctx, 1), 0);
    ConsoleMgr.setStdOutRedirector([](const char* text) {
        written().text += text;
        written().by = std::this_thread::get_id();
    });
    written().text.clear();
    auto runFrom = [&](double f) {
        frequency->changeBreakpoint(0u, f);
        std::thread runner([&] { EXPECT_EQ(ctx->runBlock(4), 0); });
        runner.join();
    };
    runFrom(30000.0);
    runFrom(25000.0); // still above: no second notice
    EXPECT_DOUBLE_EQ(o->getFrequency(0), 25000.0);
    EXPECT_TRUE(written().text.empty());
    EXPECT_EQ(pherin_drain_texts(ctx), 2); // the stamp and the notice
    EXPECT_NE(written().text.find("mode number 0 exceeds shannon limit"), std::string::npos) << written().text;
    EXPECT_EQ(written().by, std::this_thread::get_id());

    ASSERT_EQ(ctx->messages().setLevel(0), 0);
    runFrom(100.0);
    runFrom(30000.0);
    EXPECT_DOUBLE_EQ(o->getFrequency(0), 30000.0);
    EXPECT_EQ(pherin_drain_texts(ctx), 0);
    ASSERT_EQ(pherin_defer_texts(ctx, 0), 0);
    ConsoleMgr.setStdOutRedirector(nullptr);
    EXPECT_EQ(lastError(), 0);
}
