// Contacts that catch and let go: the pluck's contact rules, the felt
// hammer's law and its strike, and the acoustic side hole's coupling.
#include "connections_fixture.h"

#include "connections/ContactConnections.h"
#include "connections/ConnectionManager.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/MessageManager.h"
#include "objects/Tubes.h"
#include "objects/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace conntest;

namespace {

std::string* g_text = nullptr;
void collect(const char* t)
{
    if (g_text) *g_text += t;
}

// A free mass m moving at u (its one mode's speed is u sqrt(m)).
Access* movingMass(double m, double u)
{
    SinglePoint* o = freeMass(m);
    o->getSpeed()->set(0, u * std::sqrt(m));
    return accessOn(o);
}

Controller* held(double v)
{
    auto* c = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    c->resize(1);
    c->changeBreakpoint(0u, v);
    return c;
}

class Contacts : public Connections {
protected:
    void SetUp() override
    {
        Connections::SetUp();
        g_text = &text;
        ConsoleMgr.setStdOutRedirector(&collect);
        ASSERT_EQ(ctx->messages().setLevel(2), 0);
    }
    void TearDown() override
    {
        ConsoleMgr.setStdOutRedirector(nullptr);
        g_text = nullptr;
        Connections::TearDown();
    }
    std::size_t count(const std::string& what) const
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string text;
};
CTRL_PRECISIONS(Contacts);

} // namespace

// The contact rules, one state update at a time.
TEST_P(Contacts, PluckContactRules)
{
    struct Case {
        const char* what;
        double position, position2, speed; // the plectrum's speed, the string at rest
        double force;                      // the solved force after the contact began
        int expect;                        // the update after it: 0 holds, -1 ends
        const char* message;
    };
    const double T = 1.0 / 44100.0;
    const Case cases[] = {
        {"a force at the threshold holds", -1e-6, 0.0, 1.0, -5.0, 0, nullptr},
        {"beyond it the plectrum passes", -1e-6, 0.0, 1.0, -5.0001, -1, "pluck: end contact! (perforation)"},
        {"side 0: no force holds", -1e-6, 0.0, 1.0, 0.0, 0, nullptr},
        {"side 0: a pull bounces", -1e-6, 0.0, 1.0, 0.5, -1, "pluck: end contact! (bounce)"},
        {"side 1: no force holds", 1e-6, 0.0, -1.0, 0.0, 0, nullptr},
        {"side 1: a push bounces", 1e-6, 0.0, -1.0, -0.5, -1, "pluck: end contact! (bounce)"},
    };
    for (const Case& c : cases) {
        text.clear();
        Access* plectrum = movingMass(0.01, c.speed);
        Access* string = accessOn(oscillator(200.0, 1.0));
        auto* p = new PluckConnection(plectrum, c.position, string, c.position2, constant({5.0}), nullptr);
        ASSERT_TRUE(p->isCheckedIn()) << c.what;
        // A relative position that crosses 0 within the sample begins it.
        ASSERT_LT(p->computeRelativePosition() * (p->computeRelativePosition() + p->computeRelativeSpeed() * T), 0.0);
        EXPECT_EQ(p->updateStateAfterSolve(), 1) << c.what;
        EXPECT_EQ(p->getActiveState(), -1);
        EXPECT_EQ(p->getSide(), c.position > c.position2 ? 1 : 0) << c.what;
        EXPECT_NE(text.find("pluck: contact"), std::string::npos) << text;
        ctx->connections().setForce(p->getForceSlot(), c.force);
        EXPECT_EQ(p->updateStateAfterSolve(), c.expect) << c.what;
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        }
        delete p;
    }
    // A relative position of exactly 0 begins nothing; a release asked while
    // free is not kept.
    auto* p = new PluckConnection(movingMass(0.01, 1.0), 0.0, accessOn(oscillator(200.0, 1.0)), 0.0,
                                  constant({5.0}), nullptr);
    EXPECT_EQ(p->updateStateAfterSolve(), 0);
    p->reset();
    EXPECT_FALSE(p->releasePending());
    // Two point-like objects double the force for the same relative speed.
    EXPECT_EQ(p->getStiffnessFactor(), 2.0);
    std::vector<Controller*> shapes{constant({1.0, 0.5})};
    auto* line = new MultiplePoints(constant({1.0}), constant({200.0}), constant({1.0}), shapes);
    auto* q = new PluckConnection(movingMass(0.01, 1.0), -1e-3, new Access(line, constant({0.0}), kAccessNormal), 0.0,
                                  constant({5.0}), nullptr);
    EXPECT_EQ(q->getStiffnessFactor(), 1.0);
    // No threshold: error 80 and no part in the solve.
    ctx->clearLastError();
    auto* bad = new PluckConnection(movingMass(0.01, 1.0), -1e-3, accessOn(freeMass(1.0)), 0.0, nullptr, nullptr);
    EXPECT_EQ(lastError(), -80);
    EXPECT_FALSE(bad->isCheckedIn());
}

// A heavy plectrum sweeping through a light string catches it, carries it
// until the string's pull exceeds the threshold, and lets it ring.
TEST_P(Contacts, APluckedStringRings)
{
    Access* plectrum = movingMass(100.0, 0.05); // driven: its speed hardly changes
    // 10 g at 200 Hz (not point-like: the catch is the plain adhere law).
    std::vector<Controller*> shape{constant({10.0, 10.0})};
    auto* s = new MultiplePoints(constant({1.0}), constant({200.0}), constant({1.0}), shape);
    Access* string = new Access(s, constant({0.0}), kAccessNormal);
    new PluckConnection(plectrum, -2e-4, string, 0.0, constant({50.0}), nullptr);
    std::vector<double> x;
    for (int n = 0; n < 8820; ++n) {
        run(1);
        x.push_back(string->getPosition());
    }
    EXPECT_EQ(count("pluck: contact"), 1u) << text;
    EXPECT_EQ(count("pluck: end contact! (perforation)"), 1u) << text;
    // Released, the string swings at its own frequency.
    int crossings = 0;
    double peak = 0;
    for (std::size_t i = 4410; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) ++crossings;
        peak = std::max(peak, std::fabs(x[i]));
    }
    EXPECT_NEAR(crossings, 20, 1);
    // Let go at 50 N against k = 0.01 (2 pi 200)^2: 3.2 mm.
    EXPECT_GT(peak, 2.5e-3);
    EXPECT_LT(peak, 4.5e-3);
}

// The felt law's own rules: whole exponents, no force without compression,
// an exponent changed mid-contact, the memory's decay while free, and what
// cannot be built.
TEST_P(Contacts, FeltLawRules)
{
    Access* hammer = movingMass(0.01, -1.0);
    Access* target = accessOn(oscillator(100.0, 1.0));
    Controller* exponent = held(2.0);
    auto* f = new FeltConnection(hammer, 1e-4, target, 0.0, constant({0.0}), constant({1e8}), exponent,
                                 constant({0.1}), constant({1e-3}), nullptr);
    ASSERT_EQ(lastError(), 0) << detail();
    EXPECT_TRUE(f->getOrientation());
    EXPECT_TRUE(f->isIntegerExponent());
    EXPECT_EQ(f->getRoundedExponent(), 2);
    EXPECT_EQ(f->computeForce(-1e-3), 0.0);
    double F = 0, dF = 0;
    // u = 1e-4 - 0: f = K u^2 - F at F = 0.
    FeltConnection::characteristic(0.0, 1e-4, 0.0, f, F, dF);
    EXPECT_NEAR(F, 1e8 * 1e-8, 1e-9);
    exponent->changeBreakpoint(0u, 2.5);
    run(1);
    EXPECT_FALSE(f->isIntegerExponent());
    FeltConnection::characteristic(0.0, 1e-4, 0.0, f, F, dF);
    EXPECT_NEAR(F, 1e8 * std::pow(1e-4, 2.5) - 1e8 * 0.1 * 1e3 * f->getMemory()[0], 1e-9);
    struct Bad {
        const char* what;
        Access *first, *second;
        double p1, p2;
        Controller* stiffness;
        int error;
    };
    Access* c = accessOn(freeMass(1.0));
    const Bad bad[] = {
        {"the same access twice", c, c, 1e-3, 0.0, constant({1e8}), -108},
        {"equal positions", c, accessOn(freeMass(1.0)), 0.0, 0.0, constant({1e8}), -93},
        {"a NaN position", c, accessOn(freeMass(1.0)), std::nan(""), 0.0, constant({1e8}), -93},
        {"no stiffness", c, accessOn(freeMass(1.0)), 1e-3, 0.0, nullptr, -80},
    };
    for (const Bad& x : bad) {
        ctx->clearLastError();
        auto* h = new FeltConnection(x.first, x.p1, x.second, x.p2, constant({0.0}), x.stiffness, constant({2.0}),
                                     constant({0.1}), constant({1e-3}), nullptr);
        EXPECT_EQ(lastError(), x.error) << x.what;
        EXPECT_FALSE(h->isCheckedIn()) << x.what;
        EXPECT_EQ(h->computeForce(1e-3), 0.0) << x.what;
    }
}

// A light hammer thrown at a heavy mass on a spring: the felt catches it,
// pushes it back, lets go; the mass rings. Its memory then decays by
// exp(-T / tau) a sample.
TEST_P(Contacts, AFeltHammerStrikesAndRebounds)
{
    const double T = 1.0 / 44100.0, tau = 1e-3;
    Access* hammer = movingMass(0.01, -1.0);
    Access* target = accessOn(oscillator(100.0, 1.0));
    auto* f = new FeltConnection(hammer, 2e-4, target, 0.0, constant({0.0}), constant({1e9}), constant({2.5}),
                                 constant({0.05}), constant({tau}), nullptr);
    double maxForce = 0;
    int contactSamples = 0;
    for (int n = 0; n < 2000; ++n) {
        run(1);
        if (f->getActiveState() == -1) {
            ++contactSamples;
            maxForce = std::max(maxForce, f->getForce());
        }
    }
    EXPECT_EQ(count("felt: begin contact! (step "), 1u) << text;
    EXPECT_EQ(count("felt: end contact! (step "), 1u) << text;
    EXPECT_GT(maxForce, 0.0); // compressive: it pushes the hammer up
    EXPECT_GT(contactSamples, 3);
    EXPECT_LT(contactSamples, 200);
    // Rebound: the hammer now rises, slower than it came (the mass took some).
    const double up = hammer->getSpeed();
    EXPECT_GT(up, 0.1);
    EXPECT_LT(up, 1.0);
    EXPECT_GT(std::fabs(target->getSpeed()) + std::fabs(target->getPosition()), 0.0);
    const double m0 = f->getMemory()[0];
    run(1);
    // (in single precision the decay factor is stored as a float)
    EXPECT_NEAR(f->getMemory()[0], m0 * std::exp(-T / tau), (isDouble() ? 1e-9 : 1e-6) * m0);
}

// The felt's row is signed as its compression: struck from above or from
// below, with the struck mass tied to another by an adhere coupling, the
// motion is the same mirrored.
TEST_P(Contacts, FeltStrikesMirrorWithOtherConnections)
{
    std::vector<double> trace[2];
    for (int side = 0; side < 2; ++side) {
        const double s = side == 0 ? 1.0 : -1.0;
        Access* hammer = movingMass(0.01, -s * 1.0);
        SinglePoint* struck = freeMass(0.1);
        Access* target = accessOn(struck);
        Access* tie = accessOn(oscillator(300.0, 5.0));
        new AdhereConnection(accessOn(struck), tie, nullptr);
        new FeltConnection(hammer, s * 2e-4, target, 0.0, constant({0.0}), constant({1e9}), constant({2.0}),
                           constant({0.0}), constant({1e-3}), nullptr);
        for (int n = 0; n < 600; ++n) {
            run(1);
            trace[side].push_back(hammer->getSpeed());
        }
    }
    double peak = 0;
    for (double v : trace[0]) peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < trace[0].size(); ++i)
        ASSERT_NEAR(trace[1][i], -trace[0][i], (isDouble() ? 1e-8 : 1e-4) * peak) << i;
    EXPECT_GT(trace[0].back(), 0.0); // it rebounded
}

// The side hole: a chimney joined to its host with strength opening x 100
// (x weight); shut, the host rings as without it.
TEST_P(Contacts, AcousticHoleCouplesItsChimney)
{
    auto tube = [] {
        const double rho = 1.2, c = 340.0;
        return new ClosedOpenTube(constant({12.0}), constant({0.3}), constant({1.0 / (rho * c * c)}),
                                  constant({rho}), constant({0.008}), constant({0.008}), constant({0.0}),
                                  constant({0.0}));
    };
    auto* opening = held(0.01);
    Tube* host = tube();
    auto* hole = new AcousticHoleConnection(new Access(host, constant({0.6}), kAccessLong), opening, nullptr, nullptr);
    ASSERT_EQ(lastError(), 0) << detail();
    EXPECT_STREQ(hole->getClassName(), "AcousticHoleConnection");
    EXPECT_FALSE(hole->isCheckedIn());
    ASSERT_NE(hole->getCoupling(), nullptr);
    EXPECT_TRUE(hole->getCoupling()->isCheckedIn());
    // The chimney: a closed-open centimetre, its first mode at c / 4L.
    auto* chimney = dynamic_cast<ClosedOpenTube*>(hole->getChimney());
    ASSERT_NE(chimney, nullptr);
    ASSERT_GE(chimney->getNumModes(), 1u);
    const double c = 1.0 / std::sqrt(7.14e-6 * 1.2);
    EXPECT_NEAR(chimney->getFrequency(0), c / (4 * 0.01), 1e-5 * c / 0.04);
    Controller* strength = hole->getCoupling()->getWeightController();
    ASSERT_NE(strength, nullptr);
    EXPECT_EQ(strength->component(0), 1.0); // 0.01 x 100: full adhesion
    opening->changeBreakpoint(0u, 0.004);
    run(1);
    EXPECT_NEAR(strength->component(0), 0.4, 1e-6);
    // With a weight, the product of three.
    auto* weighted = new AcousticHoleConnection(new Access(host, constant({0.2}), kAccessLong), held(0.01), nullptr,
                                                constant({0.5}));
    EXPECT_NEAR(weighted->getCoupling()->getWeightController()->component(0), 0.5, 1e-6);

    // Shut (opening 0): the host rings exactly as a host with no hole; the
    // spare controller changes nothing.
    std::vector<double> with, without;
    for (int k = 0; k < 2; ++k) {
        Tube* t = tube();
        Access* at = new Access(t, constant({0.2}), kAccessLong);
        Access* ear = new Access(t, constant({0.7}), kAccessLong);
        if (k == 0) new AcousticHoleConnection(new Access(t, constant({0.5}), kAccessLong), held(0.0), held(3.0), nullptr);
        (k == 0 ? with : without) = objtest::struckAt(at, ear, 400);
    }
    for (std::size_t i = 0; i < with.size(); ++i) ASSERT_NEAR(with[i], without[i], 1e-12 + 1e-9 * std::fabs(without[i])) << i;

    // Nothing to place it on: error 80, nothing built.
    ctx->clearLastError();
    auto* none = new AcousticHoleConnection(nullptr, opening, nullptr, nullptr);
    EXPECT_EQ(lastError(), -80);
    EXPECT_EQ(none->getChimney(), nullptr);
    EXPECT_EQ(none->getCoupling(), nullptr);
}
