#include "expression/Runtime.h"

#include "pherin.h"

#include <cmath>

float pherin_internal_sinhf(float x) { return float(std::sinh(double(x))); }
float pherin_internal_coshf(float x) { return float(std::cosh(double(x))); }
float pherin_internal_tanhf(float x) { return float(std::tanh(double(x))); }
float pherin_internal_hypotf(float x, float y) { return float(std::hypot(double(x), double(y))); }
float pherin_internal_powf(float base, float exponent) { return float(std::pow(double(base), double(exponent))); }

float pherin_internal_expf(float x)
{
    // e^x = 2^n 2^f with t = x log2(e) = n + f, |f| <= 1/2.
    const long double t = (long double)x * 1.442695040888963407359924681001892137L;
    if (std::isnan(t)) return float(t);
    if (t > 100000.0L) return HUGE_VALF;
    if (t < -100000.0L) return 0.0f;
    const long double n = std::nearbyint(t);
    const long double f = t - n;
    const long double twoF = (std::exp2(f) - 1.0L) + 1.0L;
    return float(std::ldexp(twoF, int(n)));
}

double pherin_factorial(double x)
{
    double r = 1.0;
    for (double a = x; a > 1.0; a -= 1.0) {
        r *= a;
        // Past 171 the product is infinite: stop rather than count down
        // (an infinite or huge x would never end).
        if (std::isinf(r)) return HUGE_VAL;
    }
    return r;
}

float pherin_factorial_float(float x)
{
    const float y = x + 1.0f;
    return std::tgamma(y);
}

double internal_rand() { return pherin_normalised_random(); }
double test(void*) { return 0.0; }
