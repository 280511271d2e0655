// Strikes and reed valves: contact between point masses, the air flow's
// Bernoulli law, the valve's C API with its refusals, and a reed that
// blows a closed-open tube into self-oscillation.
#include "valve_fixture.h"

#include "connections/ConnectionManager.h"
#include "connections/ValveConnections.h"
#include "connections/connections.h"
#include "core/Context.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "objects/PointObjects.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace conntest;
using Arg = ctrltest::Arg;

namespace {

class Valves : public Connections {
protected:
    Root* make(std::vector<Arg> args)
    {
        Rec r(args);
        return pherin_make_connection(r.a);
    }
    std::string stderrText() const { return ctx->messages().capturedStdErr(); }
};
CTRL_PRECISIONS(Valves);

// Access speed u on a free mass m (modal speed u * sqrt(m)).
void setSpeed(Access* a, double m, double u) { a->getObject()->getSpeed()->set(0, u * std::sqrt(m)); }

// Frequency from the upward zero crossings of the mean-free signal.
double pitch(const std::vector<double>& x, double fs)
{
    double mean = 0;
    for (double v : x) mean += v;
    mean /= double(x.size());
    int first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] - mean < 0 && x[i] - mean >= 0) {
            if (first < 0) first = int(i);
            last = int(i);
            ++count;
        }
    }
    return count > 1 ? (count - 1) * fs / (last - first) : 0.0;
}

double rms(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
    return std::sqrt(s / double(to - from));
}

} // namespace

TEST_P(Valves, PointMassesReverseTheirRelativeSpeed)
{
    struct Case {
        bool pointLike;
        double after; // relative speed after contact, for an approach at -1
    };
    for (const Case c : {Case{true, 1.0}, Case{false, 0.0}}) {
        ctx->registry().clear();
        Access* a = accessOn(freeMass(1.0));
        Access* b = c.pointLike ? accessOn(freeMass(1.0))
                                : new Access(new MultiplePoints(constant({1.0}), constant({0.0}), constant({0.0}),
                                                                {constant({1.0})}),
                                             constant({1.0}), kAccessDecoded);
        auto* s = new StrikeConnection(a, 0.001, b, 0.0, nullptr);
        EXPECT_EQ(s->getContactFactor(), c.pointLike ? 2.0 : 1.0);
        setSpeed(a, 1.0, -1.0);
        run(200);
        EXPECT_NEAR(s->computeRelativeSpeed(), c.after, 1e-3) << c.pointLike;
        EXPECT_EQ(lastError(), 0);
    }
}

TEST_P(Valves, FlowFollowsBernoullisLaw)
{
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Access* air = accessOn(oscillator(300.0, 50.0));
    const double P0 = 2000.0, rho = 1.2, w = 0.01;
    auto* v = new ValveConnection(reed, 0.001, air, constant({P0}), constant({rho}), constant({0.0}),
                                  constant({1e-4}), constant({0.0}), constant({w}), nullptr);
    BernouilliConnection* b = v->getBernoulli();
    EXPECT_EQ(b->getActiveState(), -1);
    EXPECT_EQ(v->getAcoustoMechanical()->getActiveState(), -1);
    run(1);
    const double h = v->orientedGap(), Y = b->getSolverAdmittance();
    ASSERT_GT(h, 0.0);
    ASSERT_GT(Y, 0.0);
    for (double x : {0.0, 1000.0, 1999.0, 2000.0, 2500.0, -3000.0, 1e6}) {
        const double q = isDouble() ? b->computeForce(x) : double(b->computeForce_float(float(x)));
        const double p = b->getSolverValue();
        EXPECT_NEAR(p, x + Y * q, tol(p)) << x;
        const double law = rho * q * q / (2 * w * w * h * h);
        EXPECT_NEAR(std::fabs(P0 - p), law, (isDouble() ? 1e-7 : 2e-3) * std::max(1.0, law)) << x;
        EXPECT_TRUE(q == 0 || (q > 0) == (x < P0)) << x; // towards the lower pressure
    }
    // Close to the supply pressure (a note dying away at zero pressure) the
    // flow keeps its law: Y q is the root r of r^2 / a^2 + r = |P - x| with
    // a = h Y w sqrt(2 / rho), however small |P - x| is against a^2.
    {
        auto* still = new ValveConnection(accessOn(oscillator(1200.0, 9000.0)), 0.001,
                                          accessOn(oscillator(300.0, 50.0)), constant({0.0}), constant({rho}),
                                          constant({0.0}), constant({1e-4}), constant({0.0}), constant({w}), nullptr);
        run(1);
        BernouilliConnection* s = still->getBernoulli();
        const double Ys = s->getSolverAdmittance(), a = still->orientedGap() * Ys * s->flowFactor();
        ASSERT_GT(a, 0.0);
        for (double d : {1e-12, 1e-9, 1e-6, 1e-3, 1.0, 1e3}) {
            for (double side : {-1.0, 1.0}) {
                const double x = side * d * a * a;
                const double D = isDouble() ? std::fabs(x) : std::fabs(double(float(x)));
                const double r = 2 * a * D / (a + std::sqrt(a * a + 4 * D));
                const double q = isDouble() ? s->computeForce(x) : double(s->computeForce_float(float(x)));
                EXPECT_NEAR(-side * q * Ys, r, (isDouble() ? 1e-9 : 1e-5) * r) << d << " " << side;
            }
        }
    }
    // A closed gap passes nothing and leaves the pressure as it is.
    setSpeed(reed, 1.0, 0.0);
    reed->setPosition(-0.001);
    EXPECT_EQ(b->computeForce(500.0), 0.0);
    EXPECT_EQ(b->getSolverValue(), 500.0);
}

TEST_P(Valves, ApiBuildsHandsOutAndDestroysTogether)
{
    Tube t = closedOpenTube(150.0, 44100.0);
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Controller* c = constant({1.0});
    const std::size_t connections = ctx->registry().connections().size();
    const std::size_t controllers = ctx->registry().controllers().size();
    auto* v = dynamic_cast<ValveConnection*>(
        make({S("Valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(constant({180.0})), P(c)}));
    ASSERT_NE(v, nullptr) << detail();
    EXPECT_EQ(ctx->registry().connections().size(), connections + 3);
    // Degrees are the default: 180 degrees turn the area over.
    EXPECT_NEAR(v->effectiveArea(), -1.0, 1e-12);
    EXPECT_NEAR(reed->getPosition(), 0.005, 1e-12);
    Rec get({S("BERNOULLI"), P(v)});
    EXPECT_EQ(pherin_get_pointer(get.a), v->getBernoulli());
    Rec wrongKey({S("jet-speed"), P(v)});
    EXPECT_EQ(pherin_get_pointer(wrongKey.a), nullptr);
    Rec notValve({S("bernoulli"), P(c)});
    EXPECT_EQ(pherin_get_pointer(notValve.a), nullptr);
    // Its parts go only with it.
    EXPECT_EQ(pherin_destroy_connection(v->getBernoulli()), -1);
    EXPECT_EQ(pherin_destroy_connection(v->getAcoustoMechanical()), -1);
    EXPECT_EQ(ctx->registry().connections().size(), connections + 3);
    EXPECT_EQ(pherin_destroy_connection(v), 0);
    EXPECT_EQ(ctx->registry().connections().size(), connections);
    EXPECT_EQ(ctx->registry().controllers().size(), controllers + 1); // the angle constant given
    run(10);
    EXPECT_EQ(lastError(), 0);
}

TEST_P(Valves, ApiRefusalsBuildNothing)
{
    Tube t = closedOpenTube(150.0, 44100.0);
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Controller* c = constant({1.0});
    Root* dead = make({S("adhere"), P(reed)});
    ASSERT_EQ(pherin_destroy_connection(dead), 0);
    struct Case {
        std::vector<Arg> args;
        const char* text; // expected in the error text
    };
    const Case cases[] = {
        {{S("valve"), P(reed), D(0.0), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(c)},
         "the two objects must have different initial positions"},
        {{S("valve"), P(reed), D(0.01), P(reed), D(0.01), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(c)},
         "the two objects must have different initial positions"},
        {{S("valve"), P(c), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(c)},
         "some objects are null pointers, please check your arguments"},
        {{S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(reed), P(c)},
         "some objects are null pointers"},
        {{S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(nullptr), P(c)},
         "some objects are null pointers"},
        {{S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(c), P(reed)},
         "some objects are null pointers"},
        {{S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(dead), P(c), P(c), P(c)}, ""},
        {{S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c)}, "could not coerce arguments"},
        {{S("valve"), P(reed), P(c)}, ""},
    };
    const std::size_t connections = ctx->registry().connections().size();
    const std::size_t controllers = ctx->registry().controllers().size();
    for (const Case& k : cases) {
        EXPECT_EQ(make(k.args), nullptr) << k.text;
        EXPECT_EQ(lastError(), -1) << k.text;
        EXPECT_NE(stderrText().find(k.text), std::string::npos) << k.text << " in " << stderrText();
        EXPECT_NE(stderrText().find("Could not make connection valve"), std::string::npos) << stderrText();
        EXPECT_EQ(ctx->registry().connections().size(), connections);
        EXPECT_EQ(ctx->registry().controllers().size(), controllers);
    }
    EXPECT_NEAR(reed->getPosition(), 0.0, 1e-15); // the refused valves left the reed alone
    make({S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c), P(c), P(c), P(c), P(c), P(dead)});
    EXPECT_NE(stderrText().find("already been freed"), std::string::npos) << stderrText();
}

// The reed and tube, blown at pressures around the threshold of oscillation.
TEST(ValveSound, BlownReedSoundsNearTheTubesFirstMode)
{
    constexpr double fs = 44100.0;
    struct Case {
        double gamma;
        const char* expect;
    };
    for (const Case c : {Case{0.0, "silence"}, Case{0.15, "decay"}, Case{0.6, "tone"}, Case{3.0, "shut"}}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
        ASSERT_EQ(pherin_set_sample_rate(ctx, fs), 0);
        Reed r = blownReed(ctx, c.gamma, fs);
        ASSERT_NE(r.valve, nullptr) << ctx->errors().detail();
        BernouilliConnection* b = r.valve->getBernoulli();
        const double rho = 1.2, w = 1.42 * 0.4, P0 = c.gamma * r.closing;
        std::vector<double> p;
        int switches = 0, lawChecked = 0;
        double worst = 0;
        for (int n = 0; n < int(fs); ++n) {
            const int before = b->getActiveState();
            ASSERT_EQ(ctx->runBlock(1), 0);
            if (b->getActiveState() != before) ++switches;
            p.push_back(r.tube.mouthpiece->getSpeed());
            if (before == -1 && b->getActiveState() == -1 && b->getForce() != 0) {
                const double h = r.valve->orientedGap(), q = b->getForce(), pa = b->getSolverValue();
                const double law = rho * q * q / (2 * w * w * h * h);
                worst = std::max(worst, std::fabs(std::fabs(P0 - pa) - law) / std::max(law, 1e-3 * r.closing));
                ++lawChecked;
            }
            ASSERT_TRUE(std::isfinite(p.back())) << n;
        }
        const double tail = rms(p, p.size() - 4410, p.size()), head = rms(p, 0, 4410);
        const std::vector<double> end(p.end() - 22050, p.end());
        const double f0 = pitch(end, fs);
        std::printf("%s: gamma %.2f head %.3g tail %.3g pitch %.1f switches %d law checked %d worst %.2g\n",
                    c.expect, c.gamma, head, tail, f0, switches, lawChecked, worst);
        const std::string e = c.expect;
        if (e == "silence") {
            EXPECT_EQ(tail, 0.0);
            EXPECT_EQ(head, 0.0);
        } else if (e == "decay") {
            EXPECT_LT(tail, 1e-3 * std::max(head, 1e-30));
        } else if (e == "tone") {
            EXPECT_GT(tail, 0.3 * head);
            EXPECT_NEAR(1200 * std::log2(f0 / 150.0), 0.0, 100.0);
        } else {
            EXPECT_EQ(r.valve->getActiveState(), -1); // closed for good
        }
        EXPECT_LT(worst, 1e-3);
        pherin_destroy_context(ctx);
    }
}

namespace {

// Mouthpiece pressure through a point output, rendered by blocks of 64 as a
// host renders.
std::vector<double> render(Context* ctx, Access* source, double seconds)
{
    EXPECT_NE(pherin_make_point_output(Rec({P(source), ctrltest::I(0)}).a), nullptr);
    std::vector<float> block(64);
    float* out[1] = {block.data()};
    std::vector<double> all;
    const double fs = pherin_get_sample_rate(ctx);
    while (double(all.size()) < seconds * fs) {
        EXPECT_EQ(pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out), 0);
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

} // namespace

// The same reed and tube sound the same pitch in either precision and at
// either rate.
TEST(ValveSound, PitchHoldsAcrossPrecisionAndRate)
{
    struct Case {
        const char* precision;
        double fs;
    };
    double reference = 0;
    for (const Case c : {Case{"float", 44100.0}, Case{"double", 44100.0}, Case{"float", 48000.0}}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(ctx, c.precision), 0);
        ASSERT_EQ(pherin_set_sample_rate(ctx, c.fs), 0);
        Reed r = blownReed(ctx, 0.6, c.fs);
        ASSERT_NE(r.valve, nullptr);
        const std::vector<double> p = render(ctx, r.tube.mouthpiece, 1.0);
        const std::vector<double> end(p.end() - std::ptrdiff_t(c.fs / 2), p.end());
        const double f0 = pitch(end, c.fs);
        EXPECT_GT(rms(p, p.size() - 4410, p.size()), 0.0) << c.precision << c.fs;
        if (reference == 0) reference = f0;
        EXPECT_NEAR(1200 * std::log2(f0 / reference), 0.0, 5.0) << c.precision << " " << c.fs << ": " << f0;
        pherin_destroy_context(ctx);
    }
    EXPECT_NEAR(1200 * std::log2(reference / 150.0), 0.0, 100.0) << reference;
}

namespace {

// A reed blowing a closed-open tube of first mode f1 (modes below 20 kHz at
// every rate), its area and supply pressure made from the tube's admittance
// at 44.1 kHz: the same valve at every rate.
Reed rateFreeReed(double gamma, double f1)
{
    Reed r;
    r.tube = closedOpenTube(f1, 40000.0);
    r.reed = new Access(objtest::singlePoint({1200.0}, {9000.0}, {1.0}), constant({0.0}), kAccessNormal);
    const double rho = 1.2, y0 = 0.005;
    const double k = r.reed->computeStaticStiffness(r.reed);
    const double z = 0.7 / r.tube.mouthpiece->computeReferenceAdmittance(r.tube.mouthpiece);
    const double area = 0.5 * rho * k / y0 * z * z;
    r.closing = y0 * k / area;
    r.pressure = constant({gamma * r.closing});
    Rec rec({S("VALVE"), P(r.reed), D(y0), P(r.tube.mouthpiece), P(r.pressure), P(constant({rho})), P(constant({0.0})),
             P(constant({area})), P(constant({180.0})), P(constant({1.42 * 0.4}))});
    r.valve = static_cast<ValveConnection*>(pherin_make_connection(rec.a));
    return r;
}

// The frequency of a steady signal from its upward crossings of the mean,
// each placed between its two samples.
double crossingPitch(const std::vector<double>& x, double fs)
{
    double mean = 0;
    for (double v : x) mean += v;
    mean /= double(x.size());
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double a = x[i - 1] - mean, b = x[i] - mean;
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * fs / (last - first) : 0.0;
}

} // namespace

// The valve's flow is solved with the pressure at the sample's end while
// the reed is pushed by the one the sample began with, a lead of half a
// sample on the flow's own pressure; it is the reference rate's at every
// rate, so a reed blowing the same tube plays at 48, 96 and 192 kHz the
// pitch it plays at 44.1 kHz (a rate's own lead made them up to 3.3 cents
// sharper). The reed never reaches the lay here, so the contact's timing
// plays no part.
TEST(ValveSound, BlownPitchIsTheReferenceRatesAtEveryRate)
{
    struct Blow {
        double f1, gamma;
    };
    struct Rate {
        const char* precision;
        double fs;
    };
    for (const Blow b : {Blow{330.0, 0.42}, Blow{330.0, 0.5}, Blow{500.0, 0.5}}) {
        double reference = 0;
        for (const Rate c : {Rate{"float", 44100.0}, Rate{"float", 48000.0}, Rate{"float", 96000.0},
                             Rate{"double", 96000.0}, Rate{"float", 192000.0}}) {
            SCOPED_TRACE(std::to_string(b.f1) + " Hz, gamma " + std::to_string(b.gamma) + ", " + c.precision + " " +
                         std::to_string(c.fs));
            Context* ctx = pherin_make_context();
            ASSERT_EQ(pherin_set_precision(ctx, c.precision), 0);
            ASSERT_EQ(pherin_set_sample_rate(ctx, c.fs), 0);
            Reed r = rateFreeReed(b.gamma, b.f1);
            ASSERT_NE(r.valve, nullptr);
            std::vector<double> p;
            int closed = 0;
            for (int n = 0; n < int(1.5 * c.fs); ++n) {
                ASSERT_EQ(ctx->runBlock(1), 0);
                p.push_back(r.tube.mouthpiece->getSpeed());
                closed += r.valve->getActiveState() != 0;
            }
            EXPECT_EQ(closed, 0);
            const std::vector<double> end(p.end() - std::ptrdiff_t(c.fs), p.end());
            ASSERT_GT(rms(end, 0, end.size()), 0.01 * r.closing);
            const double f0 = crossingPitch(end, c.fs);
            if (reference == 0) {
                reference = f0;
                EXPECT_NEAR(1200 * std::log2(f0 / b.f1), -100.0, 100.0) << f0; // near the first mode
            }
            EXPECT_NEAR(1200 * std::log2(f0 / reference), 0.0, 0.5) << f0 << " Hz against " << reference;
            pherin_destroy_context(ctx);
        }
    }
}

namespace {
std::string* consoleText = nullptr;
void collect(const char* text)
{
    if (consoleText) *consoleText += text;
}
} // namespace

// One begin-contact text per beat, held back while the host defers texts and
// filtered by level before anything is formatted.
TEST(ValveSound, ContactTextsWaitForTheHostOnePerBeat)
{
    for (int level : {1, 2}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(ctx, "float"), 0);
        Reed r = blownReed(ctx, 0.6, 44100.0);
        ASSERT_NE(r.valve, nullptr);
        ASSERT_EQ(ctx->messages().setLevel(level), 0);
        ASSERT_EQ(pherin_defer_texts(ctx, 1), 0);
        std::string text;
        consoleText = &text;
        ConsoleMgr.setStdOutRedirector(&collect);
        int closings = 0;
        std::size_t drained = 0;
        for (int n = 0; n < 8832; ++n) {
            const int before = r.valve->getActiveState();
            ASSERT_EQ(ctx->runBlock(1), 0);
            if (before == 0 && r.valve->getActiveState() == -1) ++closings;
            if (n % 64 == 63) { // the host drains after each block
                EXPECT_EQ(text.size(), drained); // nothing written while the synthesis runs
                pherin_drain_texts(ctx);
                drained = text.size();
            }
        }
        ConsoleMgr.setStdOutRedirector(nullptr);
        consoleText = nullptr;
        std::size_t begins = 0;
        for (std::size_t at = text.find("ValveConnection: begin contact, ("); at != std::string::npos;
             at = text.find("ValveConnection: begin contact, (", at + 1))
            ++begins;
        if (level == 2) {
            EXPECT_GT(closings, 10);
            EXPECT_EQ(begins, std::size_t(closings));
        } else {
            EXPECT_EQ(begins, 0u);
        }
        pherin_destroy_context(ctx);
    }
}

// Four reed patches split over worker threads sound exactly as on one.
TEST(ConnectionMulti, ValvePatchesSoundExactlyAsOnOneThread)
{
    constexpr int kPatches = 4;
    // At 96 kHz each valve's flow reads the pressure its sample began with.
    for (const double fs : {44100.0, 96000.0}) {
        SCOPED_TRACE(fs);
        auto build = [&](Context* ctx) {
            pherin_set_current_context(ctx);
            ASSERT_EQ(pherin_set_sample_rate(ctx, fs), 0);
            ctx->outputs().setNum(kPatches);
            for (int k = 0; k < kPatches; ++k) {
                Reed r = blownReed(ctx, 0.4 + 0.15 * k, fs);
                ASSERT_NE(r.valve, nullptr);
                ASSERT_NE(pherin_make_point_output(Rec({P(r.tube.mouthpiece), ctrltest::I(k)}).a), nullptr);
            }
        };
        Context* single = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(single, "float"), 0);
        build(single);
        Context* multi = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(multi, "float"), 0);
        build(multi);
        pherin_set_current_context(multi);
        ASSERT_EQ(pherin_multi(multi), 0);
        ASSERT_EQ(multi->getSubContexts().size(), std::size_t(kPatches));
        constexpr unsigned kFrames = 64;
        std::vector<float> a(kFrames * kPatches), b(kFrames * kPatches);
        long mismatches = 0;
        double energy = 0;
        for (int blk = 0; blk < 200; ++blk) {
            ASSERT_EQ(multi->runBlock(kFrames), 0);
            ASSERT_EQ(single->runBlock(kFrames), 0);
            ASSERT_EQ(multi->outputs().copy(a.data(), kPatches, 0, kFrames), kFrames);
            ASSERT_EQ(single->outputs().copy(b.data(), kPatches, 0, kFrames), kFrames);
            for (std::size_t i = 0; i < a.size(); ++i) {
                mismatches += a[i] != b[i];
                energy += double(a[i]) * a[i];
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(energy, 0.0);
        pherin_destroy_context(single);
        pherin_destroy_context(multi);
    }
}

namespace {
bool clean(double x) { return std::isfinite(x) && (x == 0 || std::fabs(x) >= 1.1754943508222875e-38); }
bool clean(Vector* v)
{
    for (unsigned i = 0; v && i < v->size(); ++i)
        if (!clean(v->element(int(i)))) return false;
    return true;
}
} // namespace

// After a blown note the pressure drops to zero, on the bare tube and on one
// with tone holes glued to it: the note dies away to silence, no error stops
// the synthesis, and the decay leaves no subnormal, NaN or infinity in the
// objects or the solver (runs flush subnormals to zero). The long soaks are
// a benchmark.
TEST(ValveSound, ZeroPressureDiesAwayCleanly)
{
    for (const bool holes : {false, true}) {
        for (const char* precision : {"float", "double"}) {
            const std::string what = std::string(precision) + (holes ? " with holes" : " bare");
            Context* ctx = pherin_make_context();
            ASSERT_EQ(pherin_set_precision(ctx, precision), 0);
            Reed r = blownReed(ctx, 0.6, 44100.0, "mouth", holes);
            ASSERT_NE(r.valve, nullptr);
            const std::vector<double> blown = render(ctx, r.tube.mouthpiece, 1.0);
            const double level = rms(blown, blown.size() - 4410, blown.size());
            EXPECT_GT(level, 0.0) << what;
            const double off[2] = {0.0, 0.01};
            ASSERT_EQ(pherin_message(ctx, "mouth", 2, off), 0);
            std::vector<float> block(64);
            float* out[1] = {block.data()};
            std::vector<double> decay;
            for (int b = 0; b < 3 * 44100 / 64; ++b) {
                ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 1, nullptr, out), 0) << what << " block " << b;
                decay.insert(decay.end(), block.begin(), block.end());
            }
            EXPECT_EQ(ctx->lastError(), 0) << what << ": " << ctx->errors().detail();
            EXPECT_EQ(r.pressure->component(0), 0.0) << what;
            // Each half second quieter than the one before, the last one
            // silent to -120 dB.
            double previous = level;
            for (std::size_t from = 0; from + 22050 <= decay.size(); from += 22050) {
                const double now = rms(decay, from, from + 22050);
                EXPECT_LT(now, previous) << what << " at " << from;
                previous = now;
            }
            EXPECT_LT(previous, 1e-6 * level) << what;
            for (Object* o : {r.reed->getObject(), static_cast<Object*>(r.tube.object)}) {
                EXPECT_TRUE(clean(o->getPosition())) << what;
                EXPECT_TRUE(clean(o->getSpeed())) << what;
            }
            for (double f : ctx->connections().forces()) EXPECT_TRUE(clean(f)) << what << " " << f;
            for (Connection* c : ctx->registry().connections()) EXPECT_TRUE(clean(c->getSolverValue())) << what;
            for (float x : block) EXPECT_TRUE(clean(double(x))) << what;
            pherin_destroy_context(ctx);
        }
    }
}

// The flows with viscosity and with inertia, beside the steady law.
TEST_P(Valves, ResistiveAndInertialFlowsAgreeWithTheirLaws)
{
    Access* reed = accessOn(oscillator(1200.0, 9000.0));
    Access* air = accessOn(oscillator(300.0, 50.0));
    Controller* zero = constant({0.0});
    Controller* rho = constant({1.2});
    Controller* w = constant({0.01});
    const double L = 0.001;
    // No supply pressure: nothing moves, and the pressures below are
    // measured from the supply.
    auto* v = new ValveConnection(reed, 0.001, air, zero, rho, zero, constant({1e-4}), zero, w, nullptr);
    auto* viscous = new ResistiveBernoulliConnection(air, v, zero, rho, zero, w, zero, zero, nullptr);
    auto* inertial = new NonStationaryBernoulliConnection(air, v, zero, rho, w, constant({L}), zero, nullptr);
    run(2);
    const double Y = v->getBernoulli()->getSolverAdmittance(), h = v->orientedGap(), T = 1.0 / 44100.0;
    ASSERT_GT(Y, 0.0);
    std::string text;
    consoleText = &text;
    ConsoleMgr.setStdOutRedirector(&collect);
    for (double x : {-1000.0, -1.0, 0.0, 300.0, 1e5}) {
        // Without viscosity or swept air the resistive law is the steady one.
        const double q = v->getBernoulli()->computeForce(x);
        EXPECT_NEAR(viscous->computeForce(x), q, 1e-9 * std::max(1.0, std::fabs(q))) << x;
        // The inertial law: w^2 h^2 (P - p) = rho q^2 / 2 + rho L w (h (q - F0) / T - v q).
        const double F0 = inertial->getForce();
        const double qi = inertial->computeForce(x);
        ASSERT_TRUE(std::isfinite(qi)) << x;
        const double p = inertial->getSolverValue();
        EXPECT_NEAR(p, x + Y * qi, 1e-9 * std::max(1.0, std::fabs(p))) << x;
        if (x < 1e5) {
            const double lhs = w->component(0) * w->component(0) * h * h * (0.0 - p);
            const double rhs = 1.2 * qi * qi / 2 + 1.2 * L * 0.01 * (h * (qi - F0) / T - v->computeRelativeSpeed() * qi);
            EXPECT_NEAR(lhs, rhs, (isDouble() ? 1e-9 : 1e-5) * std::max(1e-12, std::fabs(lhs))) << x;
        }
    }
    // Far above the supply the inertial law has no real root: the flow is
    // held at its limit, reported once, and the run stays finite.
    EXPECT_TRUE(std::isfinite(inertial->computeForce(2e5)));
    run(100);
    ConsoleMgr.setStdOutRedirector(nullptr);
    consoleText = nullptr;
    const std::size_t at = text.find("no real flow");
    EXPECT_NE(text.find("NonStationaryBernoulliConnection: no real flow"), std::string::npos) << text;
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("no real flow", at + 1), std::string::npos) << text;
    for (Connection* c : ctx->registry().connections()) EXPECT_TRUE(std::isfinite(c->getForce()));
    EXPECT_EQ(lastError(), 0);
}

// The pressure force solved with the flow: the law ((P - p) S + T min(p, P)) w
// on the flow's value while the valve is open and on the free value at the
// access while it is closed, turned by the valve's orientation, and x + Y F
// (F unturned) left in the value vector.
TEST_P(Valves, SolvedPressureForceFollowsItsLawAndItsSource)
{
    const double P = 2000.0, S = 1e-4, T = 3e-5;
    struct Case {
        double p, law; // acoustic value, F for w = 1
    };
    const Case cases[] = {{1000.0, 0.13}, {2000.0, 0.06}, {3000.0, -0.04}};
    for (const double reedAt : {0.001, -0.001}) { // the valve's orientation set, then clear
        for (const bool weighted : {false, true}) {
            ctx->registry().clear();
            Controller* weight = weighted ? constant({0.5}) : nullptr;
            Access* reed = accessOn(oscillator(1200.0, 9000.0));
            Access* air = accessOn(oscillator(300.0, 50.0));
            auto* v = new ValveConnection(reed, reedAt, air, constant({0.0}), constant({1.2}), constant({0.0}),
                                          constant({1e-4}), constant({0.0}), constant({0.01}), nullptr);
            auto* am = new AcoustoMechanicalUnknownForceConnection(v, v->getBernoulli(), air, constant({P}),
                                                                   constant({S}), constant({T}), weight);
            EXPECT_EQ(am->getActiveState(), -1);
            EXPECT_EQ(std::string(am->getClassName()), "AcoustoMechanicalUnknownForceConnection");
            run(1);
            EXPECT_EQ(v->getAcoustoMechanical()->getSolverValue(), 0.0); // the known form writes no value
            ConnectionManager& cm = ctx->connections();
            const double w = weight ? 0.5 : 1.0, sign = v->getOrientation() ? 1.0 : -1.0, x = 0.25;
            const double Y = am->getSolverAdmittance();
            ASSERT_NE(Y, 0.0);
            EXPECT_EQ(v->getOrientation(), reedAt > 0);
            auto force = [&](double at) {
                return isDouble() ? am->computeForce(at) : double(am->computeForce_float(float(at)));
            };
            const std::string what = std::string(reedAt > 0 ? "set" : "clear") + (weight ? " weighted" : "");
            for (const Case c : cases) {
                // Open: the value the flow left.
                ASSERT_EQ(v->getActiveState(), 0);
                cm.setValue(v->getBernoulli()->getForceSlot(), c.p);
                EXPECT_NEAR(force(x), sign * c.law * w, tol(1e-3)) << what << " " << c.p;
                EXPECT_NEAR(am->getSolverValue(), x + Y * c.law * w, tol(x + Y * c.law * w)) << what << " " << c.p;
                // Closed: the free value at the access, whatever the flow left.
                setSpeed(air, 1.0, c.p);
                cm.setValue(v->getBernoulli()->getForceSlot(), 0.0);
                v->setActiveState(-1);
                EXPECT_NEAR(force(x), sign * c.law * w, tol(1e-3)) << what << " closed " << c.p;
                v->setActiveState(0);
                setSpeed(air, 1.0, 0.0);
            }
        }
    }
}

// A strike and a steady flow with the solved pressure force make a reed of
// their own that blows the tube near its first mode, as the valve does.
TEST(ValveSound, SolvedPressureForceBlowsTheTube)
{
    for (const char* precision : {"float", "double"}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(ctx, precision), 0);
        Reed r = blownReed(ctx, 0.6, 44100.0);
        ASSERT_NE(r.valve, nullptr);
        // The same reed, tube and supply, with the pressure force solved.
        const double area = -r.valve->effectiveArea(); // angle 180: the valve pushes with -A
        Tube t = closedOpenTube(150.0, 44100.0);
        Access* reed = new Access(objtest::singlePoint({1200.0}, {9000.0}, {1.0}), constant({0.0}), kAccessNormal);
        auto* strike = new StrikeConnection(reed, 0.005, 0.0, nullptr);
        auto* flow = new BernouilliConnection(t.mouthpiece, strike, r.pressure, constant({1.2}),
                                              constant({1.42 * 0.4}), constant({0.0}), nullptr);
        new AcoustoMechanicalUnknownForceConnection(strike, flow, t.mouthpiece, r.pressure, constant({-area}),
                                                    constant({0.0}), nullptr);
        std::vector<double> valve, solved;
        for (int n = 0; n < 44100; ++n) {
            ASSERT_EQ(ctx->runBlock(1), 0) << precision << " " << n;
            valve.push_back(r.tube.mouthpiece->getSpeed());
            solved.push_back(t.mouthpiece->getSpeed());
        }
        const std::vector<double> a(valve.end() - 22050, valve.end()), b(solved.end() - 22050, solved.end());
        const double fa = pitch(a, 44100.0), fb = pitch(b, 44100.0);
        std::printf("%s: valve %.2f Hz rms %.3g, solved force %.2f Hz rms %.3g\n", precision, fa, rms(a, 0, a.size()),
                    fb, rms(b, 0, b.size()));
        EXPECT_GT(rms(b, 0, b.size()), 0.3 * rms(a, 0, a.size())) << precision;
        EXPECT_NEAR(1200 * std::log2(fb / fa), 0.0, 20.0) << precision << " " << fa << " " << fb;
        pherin_destroy_context(ctx);
    }
}

TEST_P(Valves, FlowsRefuseAMissingOrUnsuitableValve)
{
    Access* air = accessOn(oscillator(300.0, 50.0));
    Controller* c = constant({1.0});
    for (Connection* notValve : {static_cast<Connection*>(nullptr), static_cast<Connection*>(new AdhereConnection(
                                                                          accessOn(freeMass(1.0)), nullptr))}) {
        auto* b = new BernouilliConnection(air, notValve, c, c, c, c, nullptr);
        EXPECT_EQ(lastError(), -80);
        EXPECT_EQ(b->getActiveState(), 0);
        ctx->clearLastError();
        auto* r = new ResistiveBernoulliConnection(air, notValve, c, c, c, c, c, c, nullptr);
        EXPECT_EQ(lastError(), -80);
        EXPECT_EQ(r->getActiveState(), 0);
        ctx->clearLastError();
        run(10);
        EXPECT_EQ(b->getForce(), 0.0);
        EXPECT_EQ(r->getForce(), 0.0);
    }
}

// Pressures, densities and areas that are not numbers, or out of range, give
// no flow or force rather than a poisoned run.
TEST_P(Valves, BadParametersNeverPoisonTheRun)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int parameter; // pressure, density, lower-pressure area, area, angle, width
        double value;
    };
    const Case cases[] = {{0, nan}, {0, inf}, {0, -inf}, {0, 1e30}, {1, nan}, {1, -1.2}, {1, 0.0}, {2, nan},
                          {2, inf}, {3, nan}, {3, inf}, {4, nan}, {5, nan}, {5, inf}, {5, -0.01}};
    for (const Case& k : cases) {
        ctx->registry().clear();
        Tube t = closedOpenTube(150.0, 44100.0);
        Access* reed = accessOn(oscillator(1200.0, 9000.0));
        double p[6] = {1000.0, 1.2, 0.0, 1e-4, 180.0, 0.01};
        p[k.parameter] = k.value;
        Controller* c[6];
        for (int i = 0; i < 6; ++i) c[i] = constant({p[i]});
        Root* v = make({S("valve"), P(reed), D(0.005), P(t.mouthpiece), P(c[0]), P(c[1]), P(c[2]), P(c[3]), P(c[4]),
                        P(c[5])});
        ASSERT_NE(v, nullptr) << k.parameter << " " << k.value;
        run(2000);
        bool finite = std::isfinite(reed->getPosition()) && std::isfinite(t.mouthpiece->getSpeed());
        for (Connection* x : ctx->registry().connections()) finite = finite && std::isfinite(x->getForce());
        EXPECT_TRUE(finite) << k.parameter << " " << k.value;
        EXPECT_EQ(lastError(), 0) << k.parameter << " " << k.value;
    }
}

// The single-precision solve applies the laws its connections prepare once
// a solve (links, strikes, the valve's flow) and sweeps two rows in
// registers; asked of each connection at every sweep and summed in the
// general loop instead, it gives the same bits. Four patches, each built
// twice: a beating valve with its tone holes (two rows); the same with a
// follower glued while the valve is closed and two oscillating masses that
// strike each other (two to four); all that with a driven speed and a reed
// on a second tube with its pressure force solved (laws only asked by call,
// one reading the value the flow leaves; up to seven); a lone mass striking
// its stop (one).
TEST(ValveSound, QuickSolveGivesTheBitsOfTheGeneralOne)
{
    struct Patch {
        Context* ctx = nullptr;
        Reed reed;
        StrikeConnection* strike = nullptr;
    };
    auto build = [](Patch& p, int kind) {
        p.ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(p.ctx, "float"), 0);
        pherin_set_current_context(p.ctx);
        if (kind == 3) {
            Access* m = accessOn(oscillator(60.0, 1.0));
            p.strike = new StrikeConnection(m, 0.0005, 0.0, nullptr);
            setSpeed(m, 1.0, -0.5);
            return;
        }
        p.reed = blownReed(p.ctx, 0.6, 44100.0, nullptr, true);
        ASSERT_NE(p.reed.valve, nullptr);
        if (kind == 0) return;
        new FollowerConnection(p.reed.valve, accessOn(oscillator(900.0, 3000.0)), nullptr);
        Access* a = accessOn(oscillator(80.0, 2.0));
        p.strike = new StrikeConnection(a, 0.001, accessOn(oscillator(110.0, 2.0)), 0.0, nullptr);
        setSpeed(a, 1.0, -1.0);
        if (kind == 1) return;
        new SpeedConnection(accessOn(oscillator(300.0, 50.0)), constant({0.01}), nullptr);
        Tube t = closedOpenTube(150.0, 44100.0);
        Access* reed = new Access(objtest::singlePoint({1200.0}, {9000.0}, {1.0}), constant({0.0}), kAccessNormal);
        auto* strike = new StrikeConnection(reed, 0.005, 0.0, nullptr);
        auto* flow = new BernouilliConnection(t.mouthpiece, strike, p.reed.pressure, constant({1.2}),
                                              constant({1.42 * 0.4}), constant({0.0}), nullptr);
        new AcoustoMechanicalUnknownForceConnection(strike, flow, t.mouthpiece, p.reed.pressure,
                                                    constant({p.reed.valve->effectiveArea()}), constant({0.0}), nullptr);
    };
    ASSERT_TRUE(ConnectionManager::useQuickSolve(true)); // the usual way
    long rows[9] = {};
    for (int kind = 0; kind < 4; ++kind) {
        Patch quick, general;
        build(quick, kind);
        build(general, kind);
        long mismatches = 0, valveSwitches = 0, strikes = 0;
        int lastValve = quick.reed.valve ? quick.reed.valve->getActiveState() : 0;
        for (int n = 0; n < 11025; ++n) {
            for (Patch* p : {&quick, &general}) {
                ConnectionManager::useQuickSolve(p == &quick);
                pherin_set_current_context(p->ctx);
                ASSERT_EQ(p->ctx->runBlock(1), 0) << kind << " " << n;
            }
            const ConnectionManager& x = quick.ctx->connections();
            const ConnectionManager& y = general.ctx->connections();
            ASSERT_EQ(x.forces().size(), y.forces().size());
            for (int s = 0; s < int(x.forces().size()); ++s) {
                mismatches += std::bit_cast<std::uint64_t>(x.forces()[std::size_t(s)])
                              != std::bit_cast<std::uint64_t>(y.forces()[std::size_t(s)]);
                mismatches += std::bit_cast<std::uint64_t>(x.getValue(s)) != std::bit_cast<std::uint64_t>(y.getValue(s));
            }
            if (quick.reed.valve) {
                mismatches += std::bit_cast<std::uint64_t>(quick.reed.tube.mouthpiece->getSpeed())
                              != std::bit_cast<std::uint64_t>(general.reed.tube.mouthpiece->getSpeed());
                valveSwitches += quick.reed.valve->getActiveState() != lastValve;
                lastValve = quick.reed.valve->getActiveState();
            }
            if (quick.strike) strikes += quick.strike->getActiveState() != 0;
            ++rows[std::min<std::size_t>(8, x.activeUnknown().size())];
        }
        ConnectionManager::useQuickSolve(true);
        EXPECT_EQ(mismatches, 0) << kind;
        if (kind < 3) {
            EXPECT_GT(valveSwitches, 10) << kind;
        }
        if (kind > 0) {
            EXPECT_GT(strikes, 0) << kind;
        }
        pherin_destroy_context(quick.ctx);
        pherin_destroy_context(general.ctx);
    }
    for (std::size_t n = 1; n <= 5; ++n) EXPECT_GT(rows[n], 0) << n << " rows"; // solves of one to five and more
}
