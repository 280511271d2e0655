/*
 * Numeric helpers: a sampled function table, a bracketed root finder and integer base-2
 * logarithms. Both table constructors go through fill, which stores samples and the rise to the
 * next one. The root finder mixes Newton steps with bisection and reports failure through the
 * context and an optional flag. The two logarithms share topGroup, which finds the highest
 * non-zero group of four bits.
 */
#include "objects/LookupTable.h"

#include "core/Context.h"
#include "core/Errors.h"

#include <cmath>

namespace Pherin {

// A slope is the whole rise over one step, not divided by h. With origin 0, width 1 and four
// entries, the samples lie at 0, 0.25, 0.5 and 0.75.
template <class F> void LookupTable::fill(F fn, double width)
{
    const double h = width / double(count_);
    values_.set(0, fn(origin_));
    for (unsigned i = 1; i < count_; ++i) {
        values_.set(int(i), fn(origin_ + double(i) * h));
        slopes_.set(int(i - 1), values_.element(int(i)) - values_.element(int(i - 1)));
    }
    // The last rise needs the function at the far end, which has no entry of its own.
    slopes_.set(int(count_ - 1), fn(origin_ + width) - values_.element(int(count_ - 1)));
}

LookupTable::LookupTable(double (*fn)(double), double origin, double width, unsigned n)
    : count_(n < 1 ? 1 : n), origin_(origin), scale_(double(count_) / width), values_(count_), slopes_(count_)
{
    fill(fn, width);
}

LookupTable::LookupTable(double (*fn)(double, double), double parameter, double origin, double width, unsigned n)
    : count_(n < 1 ? 1 : n), origin_(origin), scale_(double(count_) / width), values_(count_), slopes_(count_)
{
    fill([fn, parameter](double x) { return fn(x, parameter); }, width);
}

double findRootNewtonRaphson(Context* ctx, RootFunction fn, double x1, double x2, double tolerance, double p1,
                             double p2, void* data, bool* failed)
{
    if (failed) *failed = false;
    auto report = [ctx, failed](const char* text) {
        if (failed) *failed = true;
        if (ctx) ctx->errors().error(-1, "%s", text);
    };
    double flo = 0.0, fhi = 0.0, df = 0.0;
    fn(x1, p1, p2, data, flo, df);
    fn(x2, p1, p2, data, fhi, df);
    if ((flo > 0.0 && fhi > 0.0) || (flo < 0.0 && fhi < 0.0)) {
        report("Root must be bracketed in rtsafe");
        return 0.5 * (x1 + x2);
    }
    if (flo == 0.0) return x1;
    if (fhi == 0.0) return x2;
    double lo = x1, hi = x2;
    // From here on the function is negative at lo and positive at hi, so lo may be the larger
    // number.
    if (flo >= 0.0) {
        lo = x2;
        hi = x1;
    }
    double r = 0.5 * (x1 + x2);
    double step = std::fabs(x2 - x1);
    double previous = step;
    double f = 0.0;
    fn(r, p1, p2, data, f, df);
    for (int round = 0; round < 100; ++round) {
        // Bisects when the Newton point falls outside the bracket or the step would not be at most
        // half the previous one. With lo = 0, hi = 1, r = 0.5, f = 1 and df = 1, Newton would land
        // on -0.5, and the product 0.75 > 0 catches it.
        if (((r - hi) * df - f) * ((r - lo) * df - f) > 0.0 || std::fabs(2.0 * f) > std::fabs(previous * df)) {
            previous = step;
            step = 0.5 * (hi - lo);
            r = lo + step;
            // The step is too small to change the double, so no further progress is possible.
            if (lo == r) return r;
        } else {
            previous = step;
            if (df == 0.0) {
                if (f == 0.0) return r;
                report("division by zero in rtsafe");
            } else {
                step = f / df;
            }
            const double before = r;
            r -= step;
            if (before == r) return r;
        }
        if (std::fabs(step) < tolerance) return r;
        fn(r, p1, p2, data, f, df);
        if (f < 0.0) lo = r;
        else hi = r;
    }
    report("Maximum number of iterations exceeded in rtsafe");
    return r;
}

namespace {

constexpr int kBitLengths[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};

// The group k of four bits that holds v's top bit and that group's bit length.
void topGroup(unsigned v, int& k, int& bits)
{
    k = 0;
    std::uint64_t mask = 0xF;
    // For v = 300 (0x12C) this stops at k = 2, whose group is 1 with bit length 1, so floor_log2n
    // gives 8 + 1 - 1 = 8.
    while ((std::uint64_t(v) & ~mask) != 0) {
        ++k;
        mask = (mask << 4) | 0xF;
    }
    bits = kBitLengths[(v >> (4 * k)) & 0xF];
}

} // namespace

int floor_log2n(unsigned n)
{
    if (n == 0) return 0;
    int k = 0, bits = 0;
    topGroup(n, k, bits);
    return 4 * k + bits - 1;
}

int ceil_log2n(unsigned n)
{
    if (n <= 1) return 0;
    int k = 0, bits = 0;
    // Taking n - 1 keeps exact powers from rounding up: 256 gives 255, so 4 + 4 = 8, while 257
    // gives 9.
    topGroup(n - 1, k, bits);
    return 4 * k + bits;
}

} // namespace Pherin
