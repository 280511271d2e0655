// Small numeric services: a function tabulated at equal steps and read back
// by linear interpolation, a safeguarded Newton-Raphson root finder, and
// integer base-2 logarithms.
#pragma once

#include "objects/Vector.h"
#include "pherin_export.h"

#include <cstdint>

namespace Pherin {

class Context;

// fn tabulated at n equal steps over [origin, origin + width]; value(x)
// interpolates between neighbouring points. Reading costs one truncation and
// two array reads (it stands in for a transcendental function in per-sample
// loops). There is no range check: callers keep x in [origin, origin + width).
class PHERIN_API LookupTable {
public:
    LookupTable(double (*fn)(double), double origin, double width, unsigned n);
    // The same over a function that takes a parameter of the caller's.
    LookupTable(double (*fn)(double x, double parameter), double parameter, double origin, double width,
                unsigned n);
    LookupTable(const LookupTable&) = delete;
    LookupTable& operator=(const LookupTable&) = delete;

    double value(double x) const
    {
        const double t = (x - origin_) * scale_;
        const auto i = unsigned(t);
        return values_.element(int(i)) + (t - double(i)) * slopes_.element(int(i));
    }

    unsigned count() const { return count_; }
    double origin() const { return origin_; }
    double scale() const { return scale_; }
    const DoubleVector& values() const { return values_; }
    const DoubleVector& slopes() const { return slopes_; }

private:
    template <class F> void fill(F fn, double width);

    std::uint32_t count_;
    double origin_;
    double scale_;
    DoubleVector values_;
    DoubleVector slopes_;
};

// The callback of findRootNewtonRaphson: f and its derivative at x.
using RootFunction = void (*)(double x, double p1, double p2, void* data, double& f, double& df);

// A root of fn in [x1, x2]: Newton steps that fall back to bisection inside
// the bracket, at most 100 rounds. Reports (code -1, text only) to ctx's
// errors: "Root must be bracketed in rtsafe" (then answers the midpoint),
// "division by zero in rtsafe" (the search goes on), "Maximum number of
// iterations exceeded in rtsafe" (answers the last estimate).
// `failed`, when given, is set to whether the search reported.
PHERIN_API double findRootNewtonRaphson(Context* ctx, RootFunction fn, double x1, double x2, double tolerance,
                                        double p1, double p2, void* data, bool* failed = nullptr);

// floor(log2 n) for n >= 1, 0 for n = 0.
PHERIN_API int floor_log2n(unsigned n);
// ceil(log2 n) for n >= 2, 0 for n = 0 and 1.
PHERIN_API int ceil_log2n(unsigned n);

} // namespace Pherin
