// The other reed valves: the C API's valve-family kinds and "bernouilli",
// the normalised valves' derived quantities, destruction with their parts,
// the leaky and reed valves against the plain valve, and a normalised valve
// blowing a modal closed-open tube.
#include "valve_fixture.h"

#include "connections/ReedValves.h"
#include "connections/ValveConnections.h"
#include "core/Context.h"
#include "core/MessageManager.h"
#include "objects/Tubes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace conntest;
using Arg = ctrltest::Arg;

namespace {

// Builds the reed valve kinds by keyword and by constructor, and checks their lifetime, their
// refusals, their derived quantities and their sound. The fixture's make() goes through the C API,
// and controllersOf() supplies the argument tail that suits each keyword. The later tests call the
// constructors directly and read the derived controllers, or run models sample by sample with
// blow() and compare the mouthpiece records. Contexts made by hand are selected before they run
// and destroyed at the end.
constexpr double kPi = 3.14159265358979323846;

// make() returns the raw result, so a refusal shows as null, and stderrText() gives the captured
// messages that explain it.
class ReedValves : public Connections {
protected:
    Root* make(std::vector<Arg> args)
    {
        Rec r(args);
        return pherin_make_connection(r.a);
    }
    std::string stderrText() const { return ctx->messages().capturedStdErr(); }
};
CTRL_PRECISIONS(ReedValves);

// The arguments of each kind after the acoustic access, the supply pressure
// (or gamma) first.
std::vector<Arg> controllersOf(const std::string& kind, Controller* supply, Controller* c, Controller* angle)
{
    // The angle's place differs: sixth for the leaky valve, fourth for the normalised one and
    // fifth for the rest. The match is on exact spelling, so the keyword written with capitals
    // falls through to the last list, which is the one it needs.
    if (kind == "leaky-valve") return {P(supply), P(c), P(c), P(c), P(c), P(angle), P(c), P(c)};
    if (kind == "normalised-valve") return {P(supply), P(c), P(c), P(angle), P(c)};
    return {P(supply), P(c), P(c), P(c), P(angle), P(c), P(c), P(c)};
}

} // namespace

TEST_P(ReedValves, EachKindIsBuiltAndGoesWhole)
{
    const struct {
        const char* keyword;
        const char* className;
    } kinds[] = {{"leaky-valve", "LeakyValveConnection"},
                 {"normalised-valve", "NormalisedValveConnection"},
                 {"Normalised-Leaky-Valve", "NormalisedLeakyValveConnection"},
                 {"normalised-non-stationary-valve", "NormalisedNonStationaryValveConnection"}};
    conntest::Tube t = closedOpenTube(150.0, 44100.0);
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Access* lay = accessOn(oscillator(3000.0, 9000.0));
    Controller* c = constant({0.5});
    // Zero supply, so the short runs exercise the solver without blowing the reed.
    Controller* unblown = constant({0.0});
    Controller* angle = constant({180.0});
    for (const auto& k : kinds) {
        // The form with two accesses puts the lay and its position before the mouthpiece; the
        // controllers after it are the same.
        for (const bool twoAccess : {false, true}) {
            // Counted after the shared controllers are made and before the valve, so a difference
            // is the valve's own doing.
            const std::size_t connections = ctx->registry().connections().size();
            const std::size_t controllers = ctx->registry().controllers().size();
            std::vector<Arg> args{S(k.keyword), P(reed), D(0.005)};
            if (twoAccess) {
                args.push_back(P(lay));
                args.push_back(D(-0.001));
            }
            args.push_back(P(t.mouthpiece));
            for (const Arg& a : controllersOf(k.keyword, unblown, c, angle)) args.push_back(a);
            auto* v = dynamic_cast<Connection*>(make(args));
            ASSERT_NE(v, nullptr) << k.keyword << ": " << stderrText();
            EXPECT_STREQ(v->getClassName(), k.className);
            // Three connections for one call: the valve itself, its Bernoulli flow and its
            // acousto-mechanical companion.
            EXPECT_EQ(ctx->registry().connections().size(), connections + 3) << k.keyword;
            Rec get({S("bernoulli"), P(v)});
            ASSERT_NE(pherin_get_pointer(get.a), nullptr) << k.keyword;
            EXPECT_EQ(pherin_get_pointer(get.a), v->getBernoulli());
            // The companions belong to the valve and can't be destroyed on their own. Both
            // attempts leave an error behind, which is cleared below so that the check after the
            // run sees only new ones.
            EXPECT_EQ(pherin_destroy_connection(v->getBernoulli()), -1) << k.keyword;
            EXPECT_EQ(pherin_destroy_connection(v->getAcoustoMechanical()), -1) << k.keyword;
            ctx->clearLastError();
            run(20);
            ASSERT_EQ(lastError(), 0) << k.keyword << ": " << stderrText();
            // It goes with everything it made: companions, derived controllers
            // and the angle in radians.
            ASSERT_EQ(pherin_destroy_connection(v), 0);
            EXPECT_EQ(ctx->registry().connections().size(), connections) << k.keyword;
            EXPECT_EQ(ctx->registry().controllers().size(), controllers) << k.keyword;
            // Running on after the destruction would show a solver still holding one of the
            // removed parts.
            run(5);
            EXPECT_EQ(lastError(), 0);
        }
    }
}

TEST_P(ReedValves, RefusalsBuildNothing)
{
    conntest::Tube t = closedOpenTube(150.0, 44100.0);
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Controller* c = constant({1.0});
    // A good valve and a connection of another class are made before the baseline count. The first
    // is needed for the accepted flow at the end, the second for the case that must be told apart
    // from a valve.
    Root* valve = make({S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(c)});
    ASSERT_NE(valve, nullptr) << stderrText();
    Root* adhere = make({S("adhere"), P(accessOn(oscillator(100.0, 10.0)))});
    ASSERT_NE(adhere, nullptr);
    const struct {
        std::vector<Arg> args;
        const char* text;
        const char* kind; // null: refused by the coercion, before any rule
    } cases[] = {
        {{S("normalised-valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(nullptr)},
         "some objects are null pointers, please check your arguments", "normalised-valve"},
        {{S("normalised-valve"), P(reed), D(0.0), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c)},
         "the two objects must have different initial positions", "normalised-valve"},
        {{S("leaky-valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c)}, "could not coerce arguments",
         "leaky-valve"},
        {{S("bernouilli"), P(t.mouthpiece), P(nullptr), P(c), P(c), P(c), P(c)}, "already been freed", nullptr},
        {{S("bernouilli"), P(t.mouthpiece), P(adhere), P(c), P(c), P(c), P(c)},
         "expected a valve connection as second argument", "bernouilli"},
    };
    const std::size_t connections = ctx->registry().connections().size();
    for (const auto& k : cases) {
        EXPECT_EQ(make(k.args), nullptr) << k.text;
        // Arguments that fail in the coercion leave -29 and no line naming the kind; those refused
        // later leave -1 and do name it.
        EXPECT_EQ(lastError(), k.kind ? -1 : -29) << k.text;
        EXPECT_NE(stderrText().find(k.text), std::string::npos) << k.text << " in " << stderrText();
        if (k.kind) {
            EXPECT_NE(stderrText().find(std::string("Could not make connection ") + k.kind), std::string::npos)
                << stderrText();
        }
        // A refused call must leave no half-built connection in the registry.
        EXPECT_EQ(ctx->registry().connections().size(), connections);
    }
    // A second flow on a valve is made.
    Root* flow = make({S("bernouilli"), P(t.mouthpiece), P(valve), P(c), P(c), P(c), P(c)});
    ASSERT_NE(dynamic_cast<BernouilliConnection*>(flow), nullptr) << stderrText();
    // Unlike the flow a valve makes for itself, this one is independent, so destroying it
    // succeeds.
    EXPECT_EQ(pherin_destroy_connection(flow), 0) << "not a part of the valve";
}

// The normalised valve's quantities, from the reed's stiffness, its rest
// opening and the admittance at the mouthpiece, and their limits.
TEST_P(ReedValves, NormalisedQuantitiesFollowTheirFormulas)
{
    conntest::Tube t = closedOpenTube(150.0, 44100.0);
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    // Envelope controllers, so that single quantities can be changed later and the derived ones
    // watched.
    auto dyn = [](double x) {
        DoubleVector v(x);
        return new DynamicEnvelopeController(1, -1.0, &v, nullptr);
    };
    // The constructor takes the angle in radians, as the cosine below shows, while the C API is
    // given degrees.
    Controller *gamma = dyn(0.6), *zeta = dyn(0.3), *width = dyn(0.01), *angle = dyn(0.5);
    Controller* density = constant({1.2});
    auto* v = new NormalisedValveConnection(reed, 0.002, t.mouthpiece, gamma, density, zeta, angle, width, nullptr);
    const double k = reed->computeStaticStiffness(reed), Y = t.mouthpiece->computeAdmittance(t.mouthpiece);
    auto expectAll = [&](double g, double z, double w, double th, const char* what) {
        // Substituting the area into the closing pressure cancels the stiffness and leaves 2 ·
        // 0.002² · (wY/z)² / 1.2. Doubling zeta therefore makes the area four times as large and
        // the closing pressure a quarter.
        const double area = 0.5 * std::pow(z / (w * Y), 2) * 1.2 * k / 0.002;
        // With no area the closing pressure is defined as 0 instead of being divided by zero.
        const double closing = area > 0 ? 0.002 * k / area : 0.0;
        EXPECT_NEAR(v->getReedStiffness()->component(0), k, tol(k)) << what;
        EXPECT_NEAR(v->getFrontArea()->component(0), area, tol(area)) << what;
        EXPECT_NEAR(v->getClosingPressure()->component(0), closing, tol(closing)) << what;
        EXPECT_NEAR(v->getAirPressure()->component(0), g * closing, tol(g * closing)) << what;
        // At 0.5 radian the factor is about 0.88; at pi it would be -1, turning the area's sign
        // round.
        EXPECT_NEAR(v->getEffectiveFrontArea()->component(0), area * std::cos(th), tol(area)) << what;
    };
    expectAll(0.6, 0.3, 0.01, 0.5, "as made");
    gamma->changeBreakpoint(0u, 1.0);
    angle->changeBreakpoint(0u, 0.0);
    run(2);
    expectAll(1.0, 0.3, 0.01, 0.0, "gamma 1, angle 0");
    // Gamma is the supply as a fraction of the closing pressure, so at 1 the two are equal.
    EXPECT_NEAR(v->getAirPressure()->component(0), v->getClosingPressure()->component(0), tol(1.0));
    zeta->changeBreakpoint(0u, 0.0);
    run(2);
    EXPECT_EQ(v->getFrontArea()->component(0), 0.0);
    EXPECT_EQ(v->getAirPressure()->component(0), 0.0);
    // No channel width: no area, no pressure, and nothing that is not a number.
    zeta->changeBreakpoint(0u, 0.3);
    // Zeta is restored first, so the zero width alone is what the formula would divide by.
    width->changeBreakpoint(0u, 0.0);
    run(64);
    EXPECT_EQ(v->getFrontArea()->component(0), 0.0);
    EXPECT_EQ(v->getClosingPressure()->component(0), 0.0);
    EXPECT_TRUE(std::isfinite(t.mouthpiece->getSpeed()));
    EXPECT_EQ(lastError(), 0);
    // Made at its lay: 93, with a rest opening of 0 and no pressure.
    auto* flat = new NormalisedValveConnection(accessOn(oscillator(900.0, 9000.0)), 0.0, t.mouthpiece, gamma, density,
                                               zeta, angle, constant({0.01}), nullptr);
    // A constructor can't return null, so the object is still made and the refusal is left as the
    // last error. It gets a fresh width of 0.01 because the shared one was set to 0 above, which
    // keeps the zero rest opening as the cause.
    EXPECT_EQ(lastError(), -93);
    EXPECT_EQ(flat->getAirPressure()->component(0), 0.0);
    ctx->clearLastError();
    run(16);
    EXPECT_TRUE(std::isfinite(t.mouthpiece->getSpeed()));
}

namespace {

// A reed blowing the fixture's tube, rendered: the mouthpiece pressure.
std::vector<double> blow(Context* ctx, conntest::Tube& t, int samples)
{
    // One sample per block, so two records can be compared index by index.
    std::vector<double> p;
    for (int n = 0; n < samples; ++n) {
        EXPECT_EQ(ctx->runBlock(1), 0) << ctx->errors().detail();
        p.push_back(t.mouthpiece->getSpeed());
    }
    return p;
}

} // namespace

// With no viscous term and no swept air, the leaky valve's flow is the
// valve's, within rounding; a reed is the valve with its fixed constants.
TEST(ReedValveSound, LeakyAndReedValvesMatchThePlainValve)
{
    constexpr double fs = 44100.0;
    // Shared by the models, so that they differ only in the connection under test.
    const double rho = 1.2, y0 = 0.005, width = 1.42 * 0.4;
    struct Model {
        Context* ctx;
        conntest::Tube t;
        Access* reed;
    };
    // Makes a context of its own for each model, with the same tube and reed, so no state carries
    // over from one rendering to the next.
    auto model = [&] {
        Model m{pherin_make_context(), {}, nullptr};
        pherin_set_sample_rate(m.ctx, fs);
        m.t = closedOpenTube(150.0, fs);
        m.reed = accessOn(oscillator(1200.0, 9000.0));
        return m;
    };
    auto closing = [&](Model& m, double& area) {
        const double k = m.reed->computeStaticStiffness(m.reed), Y = m.t.mouthpiece->computeAdmittance(m.t.mouthpiece);
        // The same formula as for the normalised valve, with 0.7 in place of zeta over width. The
        // area goes out through the reference and the closing pressure is returned, so area is
        // valid only after the call.
        area = 0.5 * rho * k / y0 * std::pow(0.7 / Y, 2);
        return y0 * k / area;
    };
    Model a = model(), b = model();
    double area = 0;
    // Six tenths of the closing pressure, worked out once and reused for all four models.
    const double P = 0.6 * closing(a, area);
    new ValveConnection(a.reed, y0, a.t.mouthpiece, constant({P}), constant({rho}), constant({0.0}), constant({area}),
                        constant({kPi}), constant({width}), nullptr);
    pherin_set_current_context(b.ctx);
    closing(b, area);
    // The two further controllers this class takes, compared with the plain valve, are zero, which
    // is what should make the flows agree.
    new LeakyValveConnection(b.reed, y0, b.t.mouthpiece, constant({P}), constant({rho}), constant({0.0}),
                             constant({0.0}), constant({area}), constant({kPi}), constant({width}), constant({0.0}),
                             nullptr);
    pherin_set_current_context(a.ctx);
    const std::vector<double> pa = blow(a.ctx, a.t, 4410);
    pherin_set_current_context(b.ctx);
    const std::vector<double> pb = blow(b.ctx, b.t, 4410);
    double peak = 0, worst = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        peak = std::max(peak, std::fabs(pa[i]));
        // The worst difference is judged against the peak, since the flows are computed by
        // different routes and agree only to rounding.
        worst = std::max(worst, std::fabs(pa[i] - pb[i]));
    }
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(worst, 1e-6 * peak) << "peak " << peak;

    // The reed's six-argument form: density 1.2, no lower area, angle pi, width 0.01.
    Model c = model(), d = model();
    pherin_set_current_context(c.ctx);
    // A new plain valve is needed here: the first one had a width of 0.568, while the reed's is
    // fixed at 0.01.
    closing(c, area);
    new ValveConnection(c.reed, y0, c.t.mouthpiece, constant({P}), constant({1.2}), constant({0.0}), constant({area}),
                        constant({kPi}), constant({0.01}), nullptr);
    const std::vector<double> pc = blow(c.ctx, c.t, 2205);
    pherin_set_current_context(d.ctx);
    closing(d, area);
    // The acoustic access comes first in this constructor, the other way round from the valves
    // above.
    auto* r = new ReedConnection(d.t.mouthpiece, d.reed, y0, constant({P}), constant({area}), nullptr);
    EXPECT_STREQ(r->getClassName(), "ReedConnection");
    // The angle pi gives a cosine of -1, hence the minus sign.
    EXPECT_NEAR(r->effectiveArea(), -area, 1e-12 * area);
    const std::vector<double> pd = blow(d.ctx, d.t, 2205);
    EXPECT_EQ(pc, pd) << "sample for sample";
    for (Context* x : {a.ctx, b.ctx, c.ctx, d.ctx}) pherin_destroy_context(x);
}

// A closed-open modal cylinder blown through a normalised valve on a stiff
// reed: silent below the threshold, a tone near c / 4L above it.
TEST(ReedValveSound, NormalisedValveBlowsAModalTube)
{
    constexpr double fs = 44100.0, L = 340.0 / 600.0; // c / 4L = 150 Hz
    const double density = 1.2, elasticity = 1.0 / (density * 340.0 * 340.0);
    for (const double gamma : {0.0, 0.2, 0.6}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_sample_rate(ctx, fs), 0);
        auto* tube = new ClosedOpenTube(constant({60.0}), constant({L}), constant({elasticity}), constant({density}),
                                        constant({0.008}), constant({0.008}), constant({0.0}), constant({4.0}));
        // Checks that enough of the 60 modes asked for are kept for the tube to have a tone above
        // its fundamental.
        ASSERT_GT(tube->getNumModes(), 10u);
        auto* mouth = new Access(tube, constant({0.0}), kAccessLong);
        Access* reed = accessOn(oscillator(2500.0, 3000.0));
        // Rest opening 0.0004, then the tube, gamma, density, zeta, the angle in degrees and the
        // width. At 180 degrees the reed is one that the supply pushes shut.
        Rec rec({S("normalised-valve"), P(reed), D(0.0004), P(mouth), P(constant({gamma})), P(constant({density})),
                 P(constant({0.3})), P(constant({180.0})), P(constant({0.012}))});
        auto* v = dynamic_cast<NormalisedValveConnection*>(pherin_make_connection(rec.a));
        ASSERT_NE(v, nullptr) << ctx->errors().detail();
        std::vector<double> p;
        for (int n = 0; n < int(fs); ++n) {
            ASSERT_EQ(ctx->runBlock(1), 0) << ctx->errors().detail();
            p.push_back(mouth->getSpeed());
            ASSERT_TRUE(std::isfinite(p.back())) << n;
        }
        double tail = 0;
        // The level of the last 4410 samples, a tenth of a second, when the start has had time to
        // settle.
        for (std::size_t i = p.size() - 4410; i < p.size(); ++i) tail += p[i] * p[i];
        tail = std::sqrt(tail / 4410);
        const double P0 = v->getAirPressure()->component(0);
        if (gamma < 0.5) {
            // The floor of 1 matters at gamma 0: the supply pressure is then 0 and the bound would
            // be 0 too, which no level can lie below.
            EXPECT_LT(tail, 1e-6 * std::max(P0, 1.0)) << "gamma " << gamma;
        } else {
            EXPECT_GT(tail, 0.05 * P0);
            // The pitch by upward zero crossings of the last half second.
            double mean = 0;
            // Crossings are counted about the mean, since the blown pressure may swing around a
            // value other than zero.
            for (std::size_t i = p.size() / 2; i < p.size(); ++i) mean += p[i];
            mean /= double(p.size() / 2);
            int first = -1, last = -1, count = 0;
            for (std::size_t i = p.size() / 2 + 1; i < p.size(); ++i)
                if (p[i - 1] < mean && p[i] >= mean) {
                    if (first < 0) first = int(i);
                    last = int(i);
                    ++count;
                }
            // More than ten crossings also guarantee that last lies after first, so the division
            // below is sound.
            ASSERT_GT(count, 10);
            // The crossings enclose one period fewer than their number: 11 of them 294 samples
            // apart span 2940 samples, and 10 · 44100 / 2940 = 150 Hz.
            const double f0 = (count - 1) * fs / (last - first);
            EXPECT_NEAR(f0, 150.0, 0.03 * 150.0);
        }
        pherin_destroy_context(ctx);
    }
}
