// A saxophone voice's engine patch in float at 44.1 kHz by blocks of 64: a
// 501-mode, 188-point tube, a one-mode reed, two one-mode hole objects, 8
// accesses and 6 connections (two two-access and two one-access adheres, a
// force on the reed, a beating valve).
// Prints: real-time factor of one voice and of four in one context, tube
// mode-samples per second, the solver's time per sample (mean and 99th
// percentile) beside the tube's own evolution per sample, sweeps per solve
// and valve switches per second.
// Goals: one voice at least 15 times real time (3.3e8 tube mode-samples/s);
// solver at most half the tube's evolution per sample; four voices at least
// 3.5 times real time. Rounds alternate between the sides compared.
// Denormal soak: after a blown second the pressure drops to zero; the block
// time in seconds 55 to 60 of the decay against seconds 1 to 2 (goal at
// most 1.2).
#include "bench_timing.h"
#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "connections/ValveConnections.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/PointObjects.h"
#include "pherin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace Pherin;

namespace {

constexpr double kRate = 44100.0;
constexpr int kModes = 501, kPoints = 188, kBlock = 64;

Controller* values(const std::vector<double>& v)
{
    DoubleVector d(unsigned(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) d.set(int(i), v[i]);
    return new ConstantController(d);
}

Access* decodedPoint(Object* o, int point)
{
    std::vector<double> at(kPoints, 0.0);
    at[std::size_t(point)] = 1.0;
    return new Access(o, values(at), kAccessDecoded);
}

struct Voice {
    MultiplePoints* tube = nullptr;
    ValveConnection* valve = nullptr;
    double closing = 0.0;
};

// Closed-open tube: odd multiples of 150 Hz below half the rate, then weak
// high modes up to 501.
Voice buildVoice(Controller* pressure = nullptr)
{
    std::vector<double> f, g;
    std::vector<Controller*> shapes;
    for (int k = 0; k < kModes; ++k) {
        const int odd = 2 * k + 1;
        const bool real = odd * 150.0 < kRate / 2;
        const double fk = real ? odd * 150.0 : 20000.0 + k;
        f.push_back(fk);
        g.push_back(0.1 + 0.6 * std::sqrt(fk));
        std::vector<double> s(kPoints);
        for (int i = 0; i < kPoints; ++i)
            s[std::size_t(i)] = (real ? 1.0 : 1e-3) * std::cos(odd * std::numbers::pi * i / (kPoints - 1) / 2);
        shapes.push_back(values(s));
    }
    Voice v;
    v.tube = new MultiplePoints(values({double(kModes)}), values(f), values(g), shapes);
    Access* mouthpiece = decodedPoint(v.tube, 0);
    Access* reed = new Access(new SinglePoint(values({1.0}), values({1200.0}), values({9000.0}), values({1.0})),
                              values({0.0}), kAccessNormal);
    auto* holeA = new SinglePoint(values({1.0}), values({1500.0}), values({6000.0}), values({1.0}));
    auto* holeB = new SinglePoint(values({1.0}), values({1700.0}), values({6000.0}), values({1.0}));
    new AdhereConnection(decodedPoint(v.tube, 120), new Access(holeA, values({0.0}), kAccessNormal), values({1.0}));
    new AdhereConnection(decodedPoint(v.tube, 140), new Access(holeB, values({0.0}), kAccessNormal), values({0.0}));
    new AdhereConnection(decodedPoint(v.tube, 100), values({0.0}));
    new AdhereConnection(decodedPoint(v.tube, 160), values({0.0}));
    new ForceConnection(reed, values({0.0}), nullptr);
    const double k = reed->computeStaticStiffness(reed);
    const double Y = mouthpiece->computeAdmittance(mouthpiece);
    const double z = 0.7 / Y, area = 0.5 * 1.2 * k / 0.005 * z * z;
    const double closing = 0.005 * k / area;
    v.closing = closing;
    v.valve = new ValveConnection(reed, 0.005, mouthpiece, pressure ? pressure : values({0.6 * closing}), values({1.2}), values({0.0}),
                                  values({area}), values({std::numbers::pi}), values({0.57}), nullptr);
    return v;
}

// Times the solve inside the run and counts sweeps and valve switches.
class TimedSolver : public ConnectionSolver {
public:
    TimedSolver(ConnectionManager& cm, ValveConnection* valve) : cm_(cm), valve_(valve) {}
    void setKnownForces(bool single) override { plain([&] { single ? cm_.setKnownForces_float() : cm_.setKnownForces(); }); }
    void solveUnknownForces(bool single) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        plain([&] { single ? cm_.solveUnknownForces_float() : cm_.solveUnknownForces(); });
        solveNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        sweeps += cm_.lastSweeps();
        ++solves;
    }
    bool updateStateAfterSolve(bool single) override
    {
        const int before = valve_->getActiveState();
        bool r = false;
        plain([&] { r = single ? cm_.updateStateAfterSolve_float() : cm_.updateStateAfterSolve(); });
        switches += before != valve_->getActiveState();
        return r;
    }
    void interpolateUnknownForces(bool single) override
    {
        plain([&] { single ? cm_.interpolateUnknownForces_float() : cm_.interpolateUnknownForces(); });
    }
    // Per-sample solve time of the last sample (for the percentile).
    double solveNs = 0;
    long sweeps = 0, solves = 0, switches = 0;

private:
    template <class F> void plain(F f)
    {
        cm_.setSolver(nullptr);
        f();
        cm_.setSolver(this);
    }
    ConnectionManager& cm_;
    ValveConnection* valve_;
};

double secondsFor(Context* ctx, int blocks)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) ctx->runBlock(kBlock);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main()
{
    const int blocks = int(2.0 * kRate / kBlock); // two seconds of sound
    // One voice, four voices, and the tube alone, alternating.
    auto one = benchtiming::context(true);
    Voice v = buildVoice();
    one->runBlock(4410);
    auto four = benchtiming::context(true);
    for (int i = 0; i < 4; ++i) buildVoice();
    four->runBlock(4410);
    auto bare = benchtiming::context(true);
    {
        Voice t = buildVoice();
        for (Connection* c : std::vector<Connection*>(bare->registry().connections()))
            if (c == t.valve) delete c; // with its parts
        for (Connection* c : std::vector<Connection*>(bare->registry().connections())) delete c;
    }
    bare->runBlock(4410);
    std::vector<double> tOne, tFour, tBare;
    for (int round = 0; round < 5; ++round) {
        tOne.push_back(secondsFor(one.get(), blocks));
        tFour.push_back(secondsFor(four.get(), blocks));
        tBare.push_back(secondsFor(bare.get(), blocks));
    }
    auto median = [](std::vector<double> x) {
        std::nth_element(x.begin(), x.begin() + long(x.size() / 2), x.end());
        return x[x.size() / 2];
    };
    const double audio = blocks * kBlock / kRate;
    const double rtOne = audio / median(tOne), rtFour = audio / median(tFour);
    const double bareNsPerSample = median(tBare) * 1e9 / (blocks * kBlock);

    // The solve, timed sample by sample.
    TimedSolver timed(one->connections(), v.valve);
    one->connections().setSolver(&timed);
    std::vector<double> perSample;
    const int samples = int(kRate);
    for (int n = 0; n < samples; ++n) {
        const double before = timed.solveNs;
        one->runBlock(1);
        perSample.push_back(timed.solveNs - before);
    }
    one->connections().setSolver(nullptr);
    std::vector<double> sorted = perSample;
    std::sort(sorted.begin(), sorted.end());
    const double mean = timed.solveNs / samples, p99 = sorted[std::size_t(0.99 * samples)];

    std::printf("one voice: %.1f x real time (goal >= 15), tube %.3g mode-samples/s (goal >= 3.3e8)\n", rtOne,
                rtOne * kRate * kModes);
    std::printf("four voices in one context: %.2f x real time (goal >= 3.5)\n", rtFour);
    std::printf("solver per sample: mean %.0f ns, 99th percentile %.0f ns; tube's own evolution %.0f ns/sample; "
                "ratio %.2f (goal <= 0.5)\n",
                mean, p99, bareNsPerSample, mean / bareNsPerSample);
    std::printf("sweeps per solve %.2f, valve switches per second %ld\n",
                timed.solves ? double(timed.sweeps) / double(timed.solves) : 0.0, timed.switches);

    // Denormal soak.
    auto soak = benchtiming::context(true);
    DoubleVector start(1u);
    start.set(0, 0.0);
    auto* mouth = new DynamicEnvelopeController(1, -1.0, &start, "mouth");
    Voice s = buildVoice(mouth);
    const double blow[2] = {0.6 * s.closing, 0.0};
    pherin_message(soak.get(), "mouth", 2, blow); // converted to the context's precision
    for (int b = 0; b < int(kRate / kBlock); ++b) soak->runBlock(kBlock);
    const double off[2] = {0.0, 0.01};
    pherin_message(soak.get(), "mouth", 2, off);
    std::vector<double> perSecond;
    int failedAt = -1;
    for (int second = 0; second < 60; ++second) {
        perSecond.push_back(secondsFor(soak.get(), int(kRate / kBlock)));
        if (soak->lastError() != 0 && failedAt < 0) failedAt = second;
    }
    double late = 0;
    for (int i = 55; i < 60; ++i) late += perSecond[std::size_t(i)] / 5;
    std::printf("last errors: one voice %d, four voices %d, soak %d\n", one->lastError(), four->lastError(),
                soak->lastError());
    // An error stops the synthesis: the soak's figure then times nothing.
    if (failedAt >= 0)
        std::printf("WARNING: the soak stopped with error %d in second %d of the decay: its figure is not valid\n",
                    soak->lastError(), failedAt);
    std::printf("denormal soak: block time in seconds 55-60 / seconds 1-2 of the decay = %.2f (goal <= 1.2)\n",
                late / perSecond[1]);
    if (timed.switches == 0) std::printf("WARNING: the valve did not beat: the figures do not measure a beating valve\n");
    return 0;
}
