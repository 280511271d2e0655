// The zeros of the Bessel functions J_n of the first kind, n = 0 .. 29, below
// 100 pi, each divided by pi, in ascending order, ended by {-1, -1, 0}; and
// J_n itself, the one place the engine takes it from.
#pragma once

#include "pherin_export.h"

namespace Pherin {

struct BesselZero {
    int order;  // n
    int index;  // 0 for the first zero of J_n
    double value; // the zero divided by pi
};

inline constexpr int kBesselZeroCount = 2779;

// kBesselZeroCount records and the terminating one.
PHERIN_API extern const BesselZero circ_membrane_zeros[kBesselZeroCount + 1];

// J_n(x), n >= 0.
PHERIN_API double besselJ(int n, double x);

} // namespace Pherin
