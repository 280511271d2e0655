#pragma once
// Hyperbolic tangent of the lip-valve model's per-sample step, inline and
// without the library call: within 3 units in the last place of the exact
// value everywhere (1.3 measured), odd, exactly +-1 where the rounded result
// is 1, and a NaN stays a NaN.
//   |x| < 1e-8: x itself;
//   |x| < 0.625: x + x^3 P(x^2) / Q(x^2), a rational fit of degrees 2 and 3;
//   beyond: 1 - 2 / (exp(2|x|) + 1), which loses at most a bit or two there;
//   |x| >= 19.1: 1 - tanh|x| is under half a unit of 1, so the result is 1.

#include <cmath>

namespace OMVELA {

inline double lip_valve_tanh(double x)
{
    const double a = std::fabs(x);
    if (a < 1e-8) // x^3 / 3 is under half a unit of x there (and -0 stays -0)
        return x;
    if (a < 0.625) {
        const double s = x * x;
        const double p = (-9.64399179425052238628e-1 * s - 9.92877231001918586564e1) * s - 1.61468768441708447952e3;
        const double q = ((s + 1.12811678491632931402e2) * s + 2.23548839060100448583e3) * s + 4.84406305325125486048e3;
        return x + x * s * (p / q);
    }
    if (a < 19.1)
        return std::copysign(1.0 - 2.0 / (std::exp(2.0 * a) + 1.0), x);
    return a == a ? std::copysign(1.0, x) : x;
}

} // namespace OMVELA
