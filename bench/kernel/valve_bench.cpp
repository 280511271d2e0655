// A saxophone voice's engine patch in float at 44.1 kHz by blocks of 64: a
// 501-mode, 188-point tube, a one-mode reed, two one-mode hole objects, 8
// accesses and 6 connections (two two-access and two one-access adheres, a
// force on the reed, a beating valve).
// Prints: real-time factor of one voice (also with the float loops four
// modes at a time where eight would run, and the ratio) and of four in one
// context, tube mode-samples per second, the solver's time per sample (mean
// and 99th percentile) beside the tube's own evolution per sample, sweeps
// per solve and valve switches per second. The solve is timed inside the run
// by a clock read before and after it; the clock's own part of such an
// interval (the mean of many empty ones) is taken out of every solve.
// Goals: one voice at least 15 times real time (3.3e8 tube mode-samples/s);
// solver at most half the tube's evolution per sample; four voices at least
// 3.5 times real time. Rounds alternate between the sides compared.
// With the argument "voice" (or "four"): one voice (four voices in one
// context) for 20 s and nothing else (for a profiler); "apart": four voices
// each in its own context, run in turn.
// Soak (alone with the argument "soak"): after a blown second the pressure
// drops to zero for a minute; the state and the solver hold no subnormal,
// NaN or infinity after 30 s and 60 s, and the block time in seconds 55 to
// 60 of the decay against second 1 of a second voice's decay, timed
// alternately (goal at most 1.2).
// Exit status 1 when a figure is not valid or a soak goal is missed.
#include "bench_timing.h"
#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "connections/ValveConnections.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/PointObjects.h"
#include "objects/WideKernels.h"
#include "pherin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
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

// The clock's own part of an interval timed as TimedSolver times the solve:
// the mean of many empty intervals, read the same way. Each timed solve is
// that much too long; the solver's figures take it out.
double clockIntervalNs()
{
    constexpr int kReads = 200000;
    double sum = 0;
    for (int i = 0; i < kReads; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sum += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    return sum / kReads;
}

double secondsFor(Context* ctx, int blocks)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) ctx->runBlock(kBlock);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Contexts run in turn, `block` samples each, for `blocks` blocks of 64.
double secondsInTurn(const std::vector<benchtiming::ContextPtr>& ctx, int blocks, int block)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < kBlock / block; ++k)
            for (auto& c : ctx) c->runBlock(block);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}


// Counts of values that are not clean numbers: subnormal, NaN or infinite.
struct Unclean {
    long subnormal = 0, nonFinite = 0;
    void add(double x)
    {
        if (!std::isfinite(x)) ++nonFinite;
        else if (x != 0 && std::fabs(x) < 1.1754943508222875e-38) ++subnormal;
    }
};

// Every object's state and every solver vector of the context.
Unclean scan(Context* ctx)
{
    Unclean u;
    for (Object* o : ctx->registry().objects()) // the first entry is a placeholder
        for (Vector* v : {o ? o->getPosition() : nullptr, o ? o->getSpeed() : nullptr})
            for (unsigned i = 0; v && i < v->size(); ++i) u.add(v->element(int(i)));
    ConnectionManager& cm = ctx->connections();
    for (double f : cm.forces()) u.add(f);
    for (int slot = 0; slot < int(cm.forces().size()); ++slot) {
        u.add(cm.getValue(slot));
        u.add(cm.getSource(slot));
    }
    return u;
}

double median(std::vector<double> x)
{
    std::nth_element(x.begin(), x.begin() + long(x.size() / 2), x.end());
    return x[x.size() / 2];
}

// A voice in a context of its own whose supply pressure messages of its
// name set.
struct Soaked {
    benchtiming::ContextPtr ctx;
    Voice voice;
    Access* mouthpiece = nullptr;
    std::string name;

    explicit Soaked(const char* n) : ctx(benchtiming::context(true)), name(n)
    {
        DoubleVector start(1u);
        start.set(0, 0.0);
        voice = buildVoice(new DynamicEnvelopeController(1, -1.0, &start, n));
        if (auto* b = voice.valve->getBernoulli(); b && !b->getAccesses().empty()) mouthpiece = b->getAccesses()[0];
    }
    void pressure(double value, double ramp)
    {
        const double m[2] = {value, ramp};
        pherin_message(ctx.get(), name.c_str(), 2, m); // converted to the context's precision
    }
    // Runs a block and answers the mouthpiece's value at its end.
    double block()
    {
        ctx->runBlock(kBlock);
        return mouthpiece ? mouthpiece->getSpeed() : 0.0;
    }
    // Blows a second at 0.6 of the closing pressure and drops the pressure to
    // zero; answers the valve's switches and the level of the last half second.
    std::pair<long, double> blowThenStop()
    {
        pressure(0.6 * voice.closing, 0.0);
        TimedSolver counter(ctx->connections(), voice.valve);
        ctx->connections().setSolver(&counter);
        double sum = 0;
        const int blocks = int(kRate / kBlock);
        for (int b = 0; b < blocks; ++b) {
            const double p = block();
            if (b >= blocks / 2) sum += p * p;
        }
        ctx->connections().setSolver(nullptr);
        pressure(0.0, 0.01);
        return {counter.switches, std::sqrt(sum / (blocks - blocks / 2))};
    }
};

// The voice blown for a second, then the supply pressure at zero for a
// minute: the level falls away, no error stops the run, and no subnormal,
// NaN or infinity is left in the states or the solver after 30 s and after
// 60 s. Seconds 55 to 60 of that decay are timed block by block alternating
// with second 1 of a second voice's decay (medians, side by side against
// the machine's noise). Answers false when the soak did not measure what it
// names or missed a goal.
bool soak()
{
    const int perSecond = int(kRate / kBlock);
    Soaked old("mouth");
    const std::pair<long, double> blowing = old.blowThenStop();
    const long switches = blowing.first;
    const double blown = blowing.second;
    std::vector<double> level;
    Unclean at30;
    int failedAt = -1;
    for (int second = 0; second < 55; ++second) {
        double sum = 0;
        for (int b = 0; b < perSecond; ++b) {
            const double p = old.block();
            sum += p * p;
        }
        level.push_back(std::sqrt(sum / perSecond));
        if (old.ctx->lastError() != 0 && failedAt < 0) failedAt = second;
        if (second == 29) at30 = scan(old.ctx.get());
    }
    Soaked fresh("mouth of the fresh voice");
    fresh.blowThenStop();
    for (int b = 0; b < perSecond; ++b) fresh.block(); // second 0 of its decay
    std::vector<double> late, early;
    auto timed = [](Soaked& s, std::vector<double>& into) {
        const auto t0 = std::chrono::steady_clock::now();
        const double p = s.block();
        into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        return p;
    };
    // Five late blocks to each early one: seconds 55-60 beside second 1.
    double sum = 0;
    for (int b = 0; b < perSecond; ++b) {
        timed(fresh, early);
        for (int k = 0; k < 5; ++k) {
            const double p = timed(old, late);
            if (b * 5 + k >= 4 * perSecond) sum += p * p;
        }
    }
    level.push_back(std::sqrt(sum / perSecond));
    if (old.ctx->lastError() != 0 && failedAt < 0) failedAt = 55;
    const Unclean at60 = scan(old.ctx.get());

    auto dB = [&](double x) { return x > 0 && blown > 0 ? 20 * std::log10(x / blown) : -999.0; };
    const double ratio = median(late) / median(early);
    std::printf("soak: blown second %ld valve switches; decay level second 1 %.0f dB, second 30 %.0f dB, second 60 "
                "%.0f dB (against the blown level)\n",
                switches, dB(level[0]), dB(level[29]), dB(level.back()));
    std::printf("soak: after 30 s %ld subnormal, %ld non-finite; after 60 s %ld subnormal, %ld non-finite (goal 0)\n",
                at30.subnormal, at30.nonFinite, at60.subnormal, at60.nonFinite);
    std::printf("denormal soak: median block %.2f us in seconds 55-60, %.2f us in second 1 of a fresh decay beside "
                "it; ratio %.2f (goal <= 1.2)\n",
                median(late) * 1e6, median(early) * 1e6, ratio);
    bool valid = true;
    if (failedAt >= 0 || fresh.ctx->lastError() != 0) {
        std::printf("WARNING: the soak stopped with error %d in second %d of the decay (fresh voice %d)\n",
                    old.ctx->lastError(), failedAt, fresh.ctx->lastError());
        valid = false;
    }
    if (switches == 0) {
        std::printf("WARNING: the valve did not beat in the blown second: the soak decays nothing\n");
        valid = false;
    }
    if (!(level.back() < 1e-6 * blown)) {
        std::printf("WARNING: the note did not die away: the late blocks are no decay\n");
        valid = false;
    }
    const bool clean = at30.subnormal + at30.nonFinite + at60.subnormal + at60.nonFinite == 0;
    return valid && clean && ratio <= 1.2;
}

} // namespace

int main(int argc, char** argv)
{
    // "soak" runs the soak alone.
    if (argc > 1 && std::string_view(argv[1]) == "soak") return soak() ? 0 : 1;
    // 20 s of one voice, or of four in one context, for a profiler.
    if (argc > 1 && (std::string_view(argv[1]) == "voice" || std::string_view(argv[1]) == "four")) {
        auto ctx = benchtiming::context(true);
        const int voices = std::string_view(argv[1]) == "four" ? 4 : 1;
        for (int i = 0; i < voices; ++i) buildVoice();
        for (int b = 0; b < int(20 * kRate / kBlock); ++b) ctx->runBlock(kBlock);
        return ctx->lastError() != 0;
    }
    // 20 s of four voices each in its own context, block by block in turn:
    // the same working set as four in one context without the joint solve.
    if (argc > 1 && std::string_view(argv[1]) == "apart") {
        std::vector<benchtiming::ContextPtr> ctx;
        for (int i = 0; i < 4; ++i) {
            ctx.push_back(benchtiming::context(true));
            buildVoice();
        }
        for (int b = 0; b < int(20 * kRate / kBlock); ++b)
            for (auto& c : ctx) c->runBlock(kBlock);
        return std::any_of(ctx.begin(), ctx.end(), [](auto& c) { return c->lastError() != 0; });
    }
    const int blocks = int(2.0 * kRate / kBlock); // two seconds of sound
    // One voice, four voices, and the tube alone, alternating.
    auto one = benchtiming::context(true);
    Voice v = buildVoice();
    one->runBlock(4410);
    auto four = benchtiming::context(true);
    Voice firstOfFour;
    for (int i = 0; i < 4; ++i) {
        const Voice w = buildVoice();
        if (i == 0) firstOfFour = w;
    }
    four->runBlock(4410);
    auto bare = benchtiming::context(true);
    {
        Voice t = buildVoice();
        for (Connection* c : std::vector<Connection*>(bare->registry().connections()))
            if (c == t.valve) delete c; // with its parts
        for (Connection* c : std::vector<Connection*>(bare->registry().connections())) delete c;
    }
    bare->runBlock(4410);
    // Four voices each in its own context: the same four tubes without the
    // joint solve, run 64 samples each in turn (one tube's data hot at a
    // time) and one sample each in turn (all four touched every sample, as
    // in one context).
    std::vector<benchtiming::ContextPtr> apart;
    for (int i = 0; i < 4; ++i) {
        apart.push_back(benchtiming::context(true));
        buildVoice();
        apart.back()->runBlock(4410);
    }
    // The one voice also with the float loops four modes at a time, where
    // the processor would take eight.
    const bool wide = useWideKernels(true);
    std::vector<double> tOne, tFour, tBare, tNarrow, tApart, tApartBySample;
    for (int round = 0; round < 5; ++round) {
        tOne.push_back(secondsFor(one.get(), blocks));
        tFour.push_back(secondsFor(four.get(), blocks));
        tApart.push_back(secondsInTurn(apart, blocks, kBlock));
        tApartBySample.push_back(secondsInTurn(apart, blocks, 1));
        tBare.push_back(secondsFor(bare.get(), blocks));
        if (wide) {
            useWideKernels(false);
            tNarrow.push_back(secondsFor(one.get(), blocks));
            useWideKernels(true);
        }
    }
    const double audio = blocks * kBlock / kRate;
    const double rtOne = audio / median(tOne), rtFour = audio / median(tFour);
    const double bareNsPerSample = median(tBare) * 1e9 / (blocks * kBlock);

    // The solve, timed sample by sample, less the clock's own part of each
    // timed solve.
    const double clockNs = clockIntervalNs();
    TimedSolver timed(one->connections(), v.valve);
    one->connections().setSolver(&timed);
    std::vector<double> perSample;
    const int samples = int(kRate);
    for (int n = 0; n < samples; ++n) {
        const double before = timed.solveNs;
        const long solvesBefore = timed.solves;
        one->runBlock(1);
        perSample.push_back(timed.solveNs - before - clockNs * double(timed.solves - solvesBefore));
    }
    one->connections().setSolver(nullptr);
    const double rawMean = timed.solveNs / samples;
    timed.solveNs -= clockNs * double(timed.solves);
    // The same second of the four voices in one context.
    TimedSolver fourTimed(four->connections(), firstOfFour.valve);
    four->connections().setSolver(&fourTimed);
    const int fourSamples = samples / kBlock * kBlock;
    for (int n = 0; n < fourSamples; n += kBlock) four->runBlock(kBlock);
    four->connections().setSolver(nullptr);
    fourTimed.solveNs -= clockNs * double(fourTimed.solves);
    std::vector<double> sorted = perSample;
    std::sort(sorted.begin(), sorted.end());
    const double mean = timed.solveNs / samples, p99 = sorted[std::size_t(0.99 * samples)];

    std::printf("one voice: %.1f x real time (goal >= 15), tube %.3g mode-samples/s (goal >= 3.3e8)\n", rtOne,
                rtOne * kRate * kModes);
    if (wide)
        std::printf("one voice with the loops four modes at a time: %.1f x real time; eight at a time %.2f times faster\n",
                    audio / median(tNarrow), median(tNarrow) / median(tOne));
    std::printf("four voices in one context: %.2f x real time (goal >= 3.5)\n", rtFour);
    std::printf("four voices against one: %.2f in one context; in four contexts %.2f by blocks of %d, %.2f sample by "
                "sample\n",
                median(tFour) / median(tOne), median(tApart) / median(tOne), kBlock,
                median(tApartBySample) / median(tOne));
    std::printf("four voices in one context: solver %.0f ns/sample (one voice %.0f), sweeps per solve %.2f (one voice "
                "%.2f), solves per sample %.3f (one voice %.3f)\n",
                fourTimed.solveNs / fourSamples, mean, fourTimed.solves ? double(fourTimed.sweeps) / double(fourTimed.solves) : 0.0,
                timed.solves ? double(timed.sweeps) / double(timed.solves) : 0.0, double(fourTimed.solves) / fourSamples,
                double(timed.solves) / samples);
    std::printf("solver per sample: mean %.0f ns, 99th percentile %.0f ns; tube's own evolution %.0f ns/sample; "
                "ratio %.2f (goal <= 0.5); the clock's own %.1f ns a timed solve taken out (%.0f ns with it)\n",
                mean, p99, bareNsPerSample, mean / bareNsPerSample, clockNs, rawMean);
    std::printf("sweeps per solve %.2f, valve switches per second %ld\n",
                timed.solves ? double(timed.sweeps) / double(timed.solves) : 0.0, timed.switches);

    bool valid = true;
    for (auto& c : apart)
        if (c->lastError() != 0) {
            std::printf("WARNING: errors stopped a voice of its own context (%d): the figures time nothing\n",
                        c->lastError());
            valid = false;
        }
    if (one->lastError() != 0 || four->lastError() != 0) {
        std::printf("WARNING: errors stopped the runs (one voice %d, four voices %d): the figures time nothing\n",
                    one->lastError(), four->lastError());
        valid = false;
    }
    if (!(clockNs > 0 && clockNs < 0.5 * rawMean)) {
        std::printf("WARNING: the clock's own part (%.1f ns a solve) is not small beside the timed solve (%.0f ns): "
                    "the solver figures are not valid\n",
                    clockNs, rawMean);
        valid = false;
    }
    if (timed.switches == 0) {
        std::printf("WARNING: the valve did not beat: the figures do not measure a beating valve\n");
        valid = false;
    }
    return soak() && valid ? 0 : 1;
}
