#pragma once
// Hyperbolic tangent of the lip-valve model's per-sample step, inline and
// without a library call: within 3 units in the last place of the exact
// value everywhere (about 1.5 measured), odd, exactly +-1 where the rounded
// result is 1, and a NaN stays a NaN.
//   |x| < 1e-8: x itself;
//   |x| < 0.625: x + x^3 P(x^2) / Q(x^2), a rational fit of degrees 2 and 3;
//   beyond: 1 - 2 / (exp(2|x|) + 1), which loses at most a bit or two there,
//           with the exponential computed inline (lip_valve_exp_mid);
//   |x| >= 19.1: 1 - tanh|x| is under half a unit of 1, so the result is 1.

#include <bit>
#include <cmath>
#include <cstdint>

namespace OMVELA {

namespace lip_valve_detail {

// 2^(i/64) for i = 0..63, each correctly rounded.
inline constexpr double kExp2Sixtyfourths[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

} // namespace lip_valve_detail

// e^y for 1 <= y <= 40 (what the tangent below needs), within about one unit
// in the last place: y = (64k + i) ln 2 / 64 + r with |r| <= ln 2 / 128, so
// e^y = 2^k 2^(i/64) e^r, e^r from its Taylor polynomial of degree 5 (the
// first term left out is below 4e-17 of the result).
inline double lip_valve_exp_mid(double y)
{
    constexpr double kSixtyfourOverLn2 = 0x1.71547652b82fep+6;
    constexpr double kStepHigh = 0x1.62e42fefa2000p-7; // ln 2 / 64 to 40 bits: n times it is exact
    constexpr double kStepLow = 0x1.9ef35793c7673p-47; // the rest of ln 2 / 64
    constexpr double kShift = 0x1.8p52;                 // adding it rounds to a whole number
    const double t = y * kSixtyfourOverLn2 + kShift;
    const double n = t - kShift;
    const auto bits = std::bit_cast<std::uint64_t>(t); // n in the low bits
    const double r = (y - n * kStepHigh) - n * kStepLow;
    const double r2 = r * r;
    const double q = r + r2 * ((0.5 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0) + r * (1.0 / 120.0)));
    const std::uint64_t k = (bits >> 6) & 0xffffu;
    const double scale = std::bit_cast<double>(
        std::bit_cast<std::uint64_t>(lip_valve_detail::kExp2Sixtyfourths[bits & 63u]) + (k << 52));
    return scale + scale * q;
}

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
        return std::copysign(1.0 - 2.0 / (lip_valve_exp_mid(2.0 * a) + 1.0), x);
    return a == a ? std::copysign(1.0, x) : x;
}

} // namespace OMVELA
