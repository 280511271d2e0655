#pragma once
// Hyperbolic tangent of the lip-valve model's per-sample step, inline and
// without a library call, made for a short chain from argument to result
// (no exponential, one division): odd, within 1.4e-12 of the exact value
// relative to it everywhere (under 7e-14 below 13), |result| <= 1, and a NaN
// stays a NaN.
//   |x| < 14: x P(x^2) / Q(x^2), P and Q of degree 7 with P(0) = Q(0) = 1
//             (a weighted least-squares fit of the relative error on
//             [0, 14^2]), both evaluated in parallel powers of x^2;
//   beyond:   1 (1 - tanh 14 is 1.4e-12).
// The model's state passes a single-precision history every sample, whose
// rounding (6e-8) is far larger than this form's error.

#include <cmath>

namespace OMVELA {

// tanh x as the quotient num / den (den >= 1) that lip_valve_tanh divides,
// for a caller that folds the division into one of its own.
struct LipValveQuotient {
    double num;
    double den;
};

inline LipValveQuotient lip_valve_tanh_quotient(double x)
{
    const double a = std::fabs(x);
    if (!(a < 14.0))
        return {a == a ? std::copysign(1.0, x) : x, 1.0};
    const double s = x * x;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    const double p = (1.0 + 0.14783970243605085388 * s) + s2 * (0.0053889138189567583507 + 0.000072294821851258297133 * s)
        + s4 * ((3.9769900960108374839e-7 + 8.5926059110723020594e-10 * s)
            + s2 * (5.7806056472067564231e-13 + 5.2127370222718416468e-17 * s));
    const double q = (1.0 + 0.48117303576889999714 * s) + s2 * (0.032446592409700902067 + 0.00069967482316158942805 * s)
        + s4 * ((5.990380218409994388e-6 + 2.095581575513486525e-8 * s)
            + s2 * (2.6486190701035871797e-11 + 7.9669151481955808314e-15 * s));
    return {x * p, q};
}

inline double lip_valve_tanh(double x)
{
    const LipValveQuotient t = lip_valve_tanh_quotient(x);
    return t.num / t.den;
}

} // namespace OMVELA
