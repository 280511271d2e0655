// Modal object costs, side by side in one run:
//  1. mode-samples per second on one core: one object's free evolution
//     (recursion plus 0, 1 or 5 known-force accesses) and forced evolution
//     (0, 1 or 5 solved-force accesses), 1 to 1024 modes, double and float.
//     Goals: float, 501 modes, 5 accesses at least 5e8 mode-samples/s; float
//     at least 1.5 times double.
//  2. a location change on a 501-mode, 188-point object: the full product of
//     the modal matrix with the point weights against a "normal" location
//     (two support columns) and a "decoded" vector limited to its 8 leading
//     components. Goal: both hinted products at least 10 times faster.
//  3. coefficient recomputation on a 501-mode object, double against float:
//     every mode's coefficients, and one mode's frequency set (which
//     recomputes only that mode).
//  4. tube modes recomputed at every sample while the length ramps: closed-
//     closed cylinders and cones of 40 and 300 modes, as real-time factors
//     (the samples of sound a second of work follows). Goal: at least 1 for
//     the 40-mode cylinder.
//  5. plate and membrane modes recomputed at every sample while a parameter
//     ramps: a 100-mode plate (its modulus: frequencies alone; its
//     thickness: the shapes rescaled too) and a 400-mode membrane (its
//     tension; its radius), as real-time factors. Reported, no goal.
// Rounds alternate between the sides compared and medians are reported.
#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/DynamicEnvelopeController.h"
#include "bench_timing.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/PointObjects.h"
#include "objects/Surfaces.h"
#include "objects/Tubes.h"
#include "objects/Vector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace Pherin;

namespace {

using benchtiming::context;
using benchtiming::ContextPtr;
using benchtiming::nsPer;

// Builds a controller that holds the given numbers for good. The cast to unsigned makes the
// argument a length; elsewhere in this code a double is passed to DoubleVector as the value
// itself. The caller gets a raw pointer, and nothing here deletes it.
Controller* values(const std::vector<double>& v)
{
    DoubleVector d(unsigned(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) d.set(int(i), v[i]);
    return new ConstantController(d);
}

// Medians of alternating rounds of each body.
std::vector<double> sideBySide(const std::vector<std::function<void()>>& bodies, int repeats)
{
    // t[k] collects the timings of body k, one per round, in nanoseconds per call. The result
    // keeps the order of `bodies`, so callers pick their sides by index.
    std::vector<std::vector<double>> t(bodies.size());
    // Rounds form the outer loop, so a slow drift of the machine, such as a clock change, falls on
    // every side and not on one alone.
    for (int round = 0; round < 9; ++round)
        for (std::size_t k = 0; k < bodies.size(); ++k) t[k].push_back(nsPer(bodies[k], repeats));
    std::vector<double> medians;
    for (auto& v : t) {
        // With nine timings, index 4 is the middle one after partial ordering. The index and the
        // round count belong together: a change to one needs the other changed too.
        std::nth_element(v.begin(), v.begin() + 4, v.end());
        medians.push_back(v[4]);
    }
    return medians;
}

// A single-point object of n modes below half the rate, with `accesses`
// active force records in the chain asked for.
struct Resonator {
    SinglePoint* object;
    // Stays false unless the finished object is found to match what was asked; callers test it
    // before they time anything.
    bool built = false;
};

// Frequencies are spread from 50 in steps of 20000/n, so the highest stays under 20050 for every
// n: with n = 501 the last is 50 + 20000 * 500 / 501, about 20010. Every access sits at position
// 0, has its own connection, and lands in the known or the unknown chain according to `known`.
Resonator resonator(Context* ctx, unsigned n, int accesses, bool known)
{
    setCurrentContext(ctx); // the entities below are made in the current context
    std::vector<double> f(n), g(n), s(n);
    for (unsigned i = 0; i < n; ++i) {
        f[i] = 50.0 + 20000.0 * i / std::max(1u, n);
        g[i] = 1.0 + 0.01 * i;
        s[i] = 1.0 / (1.0 + i);
    }
    auto* o = new SinglePoint(values({double(n)}), values(f), values(g), values(s));
    for (int k = 0; k < accesses; ++k) {
        auto* a = new Access(o, values({0.0}), kAccessNormal);
        auto* c = new Connection(ctx);
        // The forces grow with k, so that the alternating signs below leave a remainder at the
        // shared point: for five accesses -0.001 + 0.002 - 0.003 + 0.004 - 0.005 = -0.003. Equal
        // forces would cancel in pairs.
        ctx->connections().setForce(c->getForceSlot(), 0.001 * (k + 1));
        o->activateForce(a->registerConnection(c, k % 2 ? 1 : -1, known));
    }
    // The count is read from the chain that the chosen pass walks; records in the other chain
    // would make the timing meaningless.
    ForceChain& chain = known ? o->knownForces() : o->unknownForces();
    return {o, o->getNumModes() == n && chain.count() == accesses && o->getPosition()->size() == n};
}

// Prints one line per size, pass and access count. The result is false when an object was not
// built as asked or its forces had no effect; a missed goal is printed and leaves the result true.
bool modeSamples()
{
    const unsigned sizes[] = {1, 4, 16, 64, 256, 501, 1024};
    bool ok = true;
    // Filled in by one configuration of the loops. If that one is skipped both stay 0, the ratio
    // becomes NaN, each comparison with a goal is false and MISSED is printed.
    double goalFloat = 0.0, goalDouble = 0.0;
    std::printf("mode-samples per second on one core (millions)\n");
    std::printf("%-7s %-6s %-9s", "modes", "pass", "accesses");
    std::printf("  %10s %10s %7s\n", "double", "float", "ratio");
    for (unsigned n : sizes) {
        for (bool known : {true, false}) {
            for (int accesses : {0, 1, 5}) {
                // Each configuration gets a fresh pair of contexts, double and single precision,
                // so no row starts from the state or the force records of the one before.
                ContextPtr d = context(false), f = context(true);
                Resonator rd = resonator(d.get(), n, accesses, known);
                Resonator rf = resonator(f.get(), n, accesses, known);
                if (!rd.built || !rf.built) {
                    std::printf("object of %u modes with %d accesses was not built as asked\n", n, accesses);
                    ok = false;
                    continue;
                }
                SinglePoint* od = rd.object;
                SinglePoint* of = rf.object;
                std::vector<std::function<void()>> bodies;
                if (known) {
                    // The precision of the method must match the context the object was made in:
                    // the object of `d` runs the plain method, that of `f` the _float one.
                    bodies = {[od] { od->computeFreeEvolution(); }, [of] { of->computeFreeEvolution_float(); }};
                } else {
                    bodies = {[od] { od->computeEvolution(); }, [of] { of->computeEvolution_float(); }};
                }
                // Repeats shrink as the work per call grows, so rows take roughly similar time:
                // 2000000 for one mode without accesses, 2000000 / (501 * 6) = 665 for 501 modes
                // with five. The floor of 200 takes over once modes times (accesses + 1) passes
                // 10000, which the sizes above do not reach.
                const int repeats = int(std::max(200u, 2000000u / (n * unsigned(accesses + 1))));
                const std::vector<double> ns = sideBySide(bodies, repeats);
                // Modes per nanosecond are thousands of millions per second, hence the factor 1e3:
                // 501 modes in 1000 ns give 501 million.
                const double md = n / ns[0] * 1e3, mf = n / ns[1] * 1e3; // millions per second
                std::printf("%-7u %-6s %-9d  %10.1f %10.1f %7.2f\n", n, known ? "free" : "forced", accesses, md, mf,
                            mf / md);
                if (n == 501 && accesses == 5 && known) {
                    goalFloat = mf;
                    goalDouble = md;
                }
                // The state moved: the work was done.
                if (accesses > 0 && od->getSpeed()->norm() == 0.0) {
                    std::printf("the forces did not reach the object\n");
                    ok = false;
                }
            }
        }
    }
    std::printf("float, 501 modes, 5 accesses: %.0f million mode-samples/s (goal >= 500) %s\n", goalFloat,
                goalFloat >= 500.0 ? "met" : "MISSED");
    std::printf("float against double there: %.2f (goal >= 1.5) %s\n", goalFloat / goalDouble,
                goalFloat / goalDouble >= 1.5 ? "met" : "MISSED");
    return ok;
}

// Times three products of the same modal matrix in one precision, then checks that the hinted ones
// agree with the full ones. The result is false for a failed build, a missing hint or differing
// values, not for a missed goal.
bool locationChange(bool single)
{
    constexpr unsigned kModes = 501, kPoints = 188;
    ContextPtr ctx = context(single);
    setCurrentContext(ctx.get());
    std::vector<Controller*> shapes;
    std::vector<double> f(kModes), g(kModes, 1.0);
    for (unsigned m = 0; m < kModes; ++m) {
        f[m] = 50.0 + 40.0 * m;
        std::vector<double> row(kPoints);
        for (unsigned p = 0; p < kPoints; ++p) row[p] = std::sin(0.01 * (m + 1) * (p + 1));
        shapes.push_back(values(row));
    }
    auto* o = new MultiplePoints(values({double(kModes)}), values(f), values(g), shapes);
    Access* normal = new Access(o, values({0.37}), kAccessNormal);
    std::vector<double> decoded(kPoints, 0.0);
    for (unsigned p = 0; p < 8; ++p) decoded[p] = 1.0 / (1.0 + p);
    Controller* limitedLoc = values(decoded);
    // The hint is set by hand and is a promise about the data: bit 2 with a leading length of 8
    // says that the components from index 8 on count for nothing. The loop above keeps it true by
    // leaving those 180 at zero.
    limitedLoc->getValue()->hintFlags |= 2u;
    limitedLoc->getValue()->leadingLength = 8;
    Access* limited = new Access(o, limitedLoc, kAccessDecoded);
    if (o->getNumModes() != kModes || o->getNumPoints() != kPoints || !normal->getLocationController() ||
        !limited->getLocationController()) {
        std::printf("location: the object or its accesses were not built\n");
        return false;
    }
    const Matrix* M = o->getModalMatrix();
    const Vector* hinted = normal->getLocationController()->getSubControllers()[0]->getValue();
    // Without this check a normal location that lost its hint would be timed as a full product and
    // show up as a mere slowdown.
    if (!(hinted->hintFlags & 1u) || hinted->supportCount != 2) {
        std::printf("location: the normal location carries no two-column hint\n");
        return false;
    }
    // Copies of the same weights with the hint bits cleared, so the product has to go through all
    // 188 columns. They serve as the baseline for timing and as the reference for the values.
    std::unique_ptr<Vector> full(ctx->newVector(hinted)), limitedFull(ctx->newVector(limitedLoc->getValue()));
    full->hintFlags = 0;
    limitedFull->hintFlags = 0;
    std::unique_ptr<Vector> out(ctx->newVector(kModes)), check(ctx->newVector(kModes));
    const std::vector<double> ns = sideBySide({[&] { out->copyFromProduct(M, full.get()); },
                                               [&] { out->copyFromProduct(M, hinted); },
                                               [&] { out->copyFromProduct(M, limitedLoc->getValue()); }},
                                              2000);
    // The hinted products give the full products' values.
    for (auto [a, b] : {std::pair{full.get(), hinted}, {limitedFull.get(), limitedLoc->getValue()}}) {
        out->copyFromProduct(M, a);
        check->copyFromProduct(M, b);
        // The tolerance is absolute near zero and relative for large values: 1e-4 at 0, 4e-4 at 3.
        // It leaves room for single-precision rounding.
        for (unsigned m = 0; m < kModes; ++m)
            if (std::fabs(out->element(int(m)) - check->element(int(m))) > 1e-4 * (1.0 + std::fabs(out->element(int(m))))) {
                std::printf("location: a hinted product differs from the full one at mode %u\n", m);
                return false;
            }
    }
    // Both ratios share the full product as numerator. By column count alone the bounds would be
    // about 188 / 2 = 94 and 188 / 8 = 23.5, so a goal of 10 leaves room for fixed costs.
    const double rn = ns[0] / ns[1], rd = ns[0] / ns[2];
    std::printf("location %-6s full: %8.0f ns   normal: %6.0f ns (x%.1f)   decoded, 8 leading: %6.0f ns (x%.1f) "
                "(goal >= 10) %s\n",
                single ? "float" : "double", ns[0], ns[1], rn, ns[2], rd, rn >= 10.0 && rd >= 10.0 ? "met" : "MISSED");
    return true;
}

bool coefficientRecomputation()
{
    constexpr unsigned kModes = 501;
    ContextPtr d = context(false), f = context(true);
    Resonator rd = resonator(d.get(), kModes, 0, true), rf = resonator(f.get(), kModes, 0, true);
    if (!rd.built || !rf.built) {
        std::printf("coefficients: the objects were not built\n");
        return false;
    }
    SinglePoint* od = rd.object;
    SinglePoint* of = rf.object;
    const double Td = d->time().getSamplePeriod(), Tf = f->time().getSamplePeriod();
    auto all = [](SinglePoint* o, double T) {
        for (unsigned i = 0; i < kModes; ++i) o->computeFilterCoefficients(i, T);
    };
    // One mode's frequency moved back and forth, so that every call changes it.
    double stepD = 0.0, stepF = 0.0;
    // The step is passed by reference and kept per object, so the frequency alternates between
    // 5001 and 5000 across calls and the caller still knows which one was set last.
    auto one = [](SinglePoint* o, double& step) {
        step = step == 0.0 ? 1.0 : 0.0;
        o->setFrequency(kModes / 2, 5000.0 + step);
    };
    // The order here fixes the indices printed below: 0 and 1 are the full recomputation in double
    // and float, 2 and 3 the single-mode set.
    const std::vector<double> ns = sideBySide({[&] { all(od, Td); }, [&] { all(of, Tf); },
                                               [&] { one(od, stepD); }, [&] { one(of, stepF); }},
                                              20);
    // The single-mode set reached the coefficients.
    const Vector* B = of->getCoefficientUpdater() ? of->getPositionCoefficients() : nullptr;
    const double before = B ? B->element(int(kModes / 2)) : 0.0;
    // One more toggle outside the timing, so the coefficient read before and the one read after
    // belong to different frequencies. The exact comparison of the frequency holds in float too,
    // since 5000 and 5001 are both represented exactly.
    one(of, stepF);
    if (!B || B->element(int(kModes / 2)) == before || of->getFrequency(kModes / 2) != 5000.0 + stepF) {
        std::printf("coefficients: a frequency set did not reach the coefficients\n");
        return false;
    }
    std::printf("coefficients of %u modes   all: double %7.1f us  float %7.1f us (float/double %.2f)\n", kModes,
                ns[0] * 1e-3, ns[1] * 1e-3, ns[1] / ns[0]);
    std::printf("one mode's frequency set  : double %7.2f us  float %7.2f us (float/double %.2f)\n", ns[2] * 1e-3,
                ns[3] * 1e-3, ns[3] / ns[2]);
    return true;
}

bool tubeRamps()
{
    // Chosen so that 1 / sqrt(density * elasticity), the wave speed, comes out at 340.
    const double density = 1.2, elasticity = 1.0 / (density * 340.0 * 340.0);
    bool ok = true;
    for (const unsigned modes : {40u, 300u}) {
        for (const double r1 : {0.01, 0.02}) {
            ContextPtr ctx = context(true);
            // Long enough for 300 modes below half the rate.
            const double L = modes > 100 ? 2.5 : 0.5;
            DoubleVector start(L);
            auto* length = new DynamicEnvelopeController(1, -1.0, &start, nullptr);
            auto* tube = new ClosedClosedTube(new ConstantController(DoubleVector(double(modes))), length,
                                              new ConstantController(DoubleVector(elasticity)),
                                              new ConstantController(DoubleVector(density)),
                                              new ConstantController(DoubleVector(0.01)),
                                              new ConstantController(DoubleVector(r1)),
                                              new ConstantController(DoubleVector(0.0)),
                                              new ConstantController(DoubleVector(1.0)));
            // A tube with fewer modes would be cheaper to recompute, and its factor would not be
            // that of the row printed.
            if (tube->getNumModes() != modes) {
                std::printf("tube ramp: %u modes asked, %u built\n", modes, tube->getNumModes());
                return false;
            }
            // The length set anew before every sample, 1 % longer over the run.
            const double f0 = tube->getFrequency(1);
            constexpr int kSamples = 2000;
            const auto t0 = std::chrono::steady_clock::now();
            int failed = 0;
            for (int n = 0; n < kSamples; ++n) {
                // Blocks of one sample make each new length take effect before the next sample.
                // The ramp starts at L itself; halfway, at n = 1000, a length of 0.5 has become
                // 0.5025.
                length->changeBreakpoint(0u, L * (1.0 + 0.01 * n / kSamples));
                failed += ctx->runBlock(1) != 0;
            }
            if (failed) std::printf("%d blocks failed: %s\n", failed, ctx->errors().detail());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // A longer tube sounds lower, so the frequency must have dropped. The negated form
            // also rejects a NaN.
            if (!(tube->getFrequency(1) < f0)) {
                std::printf("tube ramp: the modes did not follow the length\n");
                return false;
            }
            // Seconds of sound over seconds of work: at a rate of 44100, say, 2000 samples last
            // 45.4 ms, and work of 22.7 ms gives a factor of 2.
            const double factor = (kSamples / ctx->time().getSampleRate()) / seconds;
            const bool goal = modes == 40 && r1 == 0.01;
            std::printf("tube ramp %3u modes %-8s: %6.2f x real time%s\n", modes, r1 == 0.01 ? "cylinder" : "cone",
                        factor, goal ? (factor >= 1.0 ? " (goal >= 1) met" : " (goal >= 1) MISSED") : "");
        }
    }
    return ok;
}

// The real-time factor of `samples` samples with `step(n)` before each.
template <class Step> double rampFactor(Context* ctx, int samples, Step step)
{
    // The clock covers the step as well as the block, because setting the parameter is part of the
    // cost measured. Failed blocks are counted and reported after the loop, which runs on to the
    // end.
    const auto t0 = std::chrono::steady_clock::now();
    int failed = 0;
    for (int n = 0; n < samples; ++n) {
        step(n);
        failed += ctx->runBlock(1) != 0;
    }
    if (failed) std::printf("%d blocks failed: %s\n", failed, ctx->errors().detail());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (samples / ctx->time().getSampleRate()) / seconds;
}

bool surfaceRamps()
{
    // Makes a controller with one breakpoint, whose value the ramps below move through
    // changeBreakpoint; parameters that stay put use `constant`.
    auto held = [](double v) {
        DoubleVector start(v);
        return new DynamicEnvelopeController(1, -1.0, &start, nullptr);
    };
    auto constant = [](double v) { return new ConstantController(DoubleVector(v)); };
    constexpr int kSamples = 2000;
    for (const int which : {0, 1}) {
        ContextPtr ctx = context(true);
        Controller* young = held(2e11);
        Controller* thickness = held(0.002);
        auto* plate = new RectPlate(constant(100), constant(0.6), constant(0.5), thickness, constant(7800), young,
                                    constant(0.3), constant(0.0), constant(1.0), nullptr);
        // Both candidates are made the same way in either run, so the two plates differ just in
        // which controller is moved.
        Controller* ramped = which == 0 ? young : thickness;
        const double start = ramped->component(0), f0 = plate->getFrequency(0);
        if (plate->getNumModes() != 100) {
            std::printf("plate ramp: %u modes built of 100\n", plate->getNumModes());
            return false;
        }
        const double factor = rampFactor(ctx.get(), kSamples, [&](int n) {
            ramped->changeBreakpoint(0u, start * (1.0 + 0.01 * n / kSamples));
        });
        // Thin-plate frequencies grow with the thickness and with the square root of the modulus,
        // so 1 % more gives about 1 % or 0.5 % higher modes. A rise is the right test for both.
        if (!(plate->getFrequency(0) > f0)) {
            std::printf("plate ramp: the modes did not follow\n");
            return false;
        }
        std::printf("plate ramp 100 modes %-10s: %6.2f x real time\n", which == 0 ? "modulus" : "thickness", factor);
    }
    for (const int which : {0, 1}) {
        ContextPtr ctx = context(true);
        Controller* tension = held(2000.0);
        Controller* radius = held(0.3);
        auto* membrane = new CircMembrane(constant(400), radius, tension, constant(0.05), constant(0.0), constant(1.0));
        Controller* ramped = which == 0 ? tension : radius;
        const double start = ramped->component(0), f0 = membrane->getFrequency(0);
        if (membrane->getNumModes() != 400) {
            std::printf("membrane ramp: %u modes built of 400\n", membrane->getNumModes());
            return false;
        }
        const double factor = rampFactor(ctx.get(), kSamples, [&](int n) {
            ramped->changeBreakpoint(0u, start * (1.0 + 0.01 * n / kSamples));
        });
        // The direction depends on the run: more tension raises the frequencies, a larger radius
        // lowers them. Hence a test for change and not for a rise.
        if (!(membrane->getFrequency(0) != f0)) {
            std::printf("membrane ramp: the modes did not follow\n");
            return false;
        }
        std::printf("membrane ramp 400 modes %-7s: %6.2f x real time\n", which == 0 ? "tension" : "radius", factor);
    }
    return true;
}

} // namespace

// `&=` calls every benchmark even after one has failed, where && would stop at the first. The exit
// status is 1 if a check failed; missed goals appear in the output and leave it at 0.
int main()
{
    bool ok = tubeRamps();
    ok &= surfaceRamps();
    ok &= coefficientRecomputation();
    ok &= modeSamples();
    for (bool single : {false, true}) ok &= locationChange(single);
    return ok ? 0 : 1;
}
