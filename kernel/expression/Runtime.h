// Routines that expressions reach for a few functions: single-precision forms
// computed in double precision, e to the x in extended precision, and the
// factorials.
#pragma once

#include "pherin_export.h"

PHERIN_API float pherin_internal_sinhf(float x);
PHERIN_API float pherin_internal_coshf(float x);
PHERIN_API float pherin_internal_tanhf(float x);
PHERIN_API float pherin_internal_hypotf(float x, float y);
PHERIN_API float pherin_internal_powf(float base, float exponent);
PHERIN_API float pherin_internal_expf(float x);
// x (x - 1) (x - 2) ... down to the last factor above 1; 1 for x <= 1. An
// infinite product (a huge or infinite x) answers +inf at once.
PHERIN_API double pherin_factorial(double x);
// Gamma of x + 1 (the sum formed in single precision).
PHERIN_API float pherin_factorial_float(float x);

// A number from 0 to 1, as pherin_normalised_random makes it (rand / 32767
// from the context's generator).
PHERIN_API double internal_rand();
// The routine of "ttest": 0.
PHERIN_API double test(void*);

namespace Pherin::expression {
inline double internal_rand() { return ::internal_rand(); }
inline double test(void* p) { return ::test(p); }
} // namespace Pherin::expression
