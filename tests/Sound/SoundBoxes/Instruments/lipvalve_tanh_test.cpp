// The lip-valve model's inline hyperbolic tangent against the exact value
// (long double), over the whole range and at its edges.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "Sound/SoundBoxes/Instruments/LipValveTanh.h"

using namespace OMVELA;

namespace {

// Distance of `got` from the exact tanh of x, in units of the last place of
// the correctly rounded result.
double ulps_off(double x, double got)
{
    const long double exact = std::tanh(static_cast<long double>(x));
    const double rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(std::fabs(rounded), std::numeric_limits<double>::infinity()) - std::fabs(rounded);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

std::vector<double> arguments()
{
    std::vector<double> xs;
    // Every scale from the smallest normal to beyond saturation.
    for (double x = DBL_MIN; x < 64.0; x *= 1.0001)
        xs.push_back(x);
    // Dense where the value bends and around each branch edge.
    for (int i = 0; i <= 200000; ++i)
        xs.push_back(25.0 * i / 200000.0);
    for (double edge : {0.625, 19.1})
        for (int k = -50; k <= 50; ++k) {
            double x = edge;
            for (int s = 0; s < std::abs(k); ++s)
                x = std::nextafter(x, k < 0 ? 0.0 : 100.0);
            xs.push_back(x);
        }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> any(0.0, 30.0);
    for (int i = 0; i < 200000; ++i)
        xs.push_back(any(random));
    return xs;
}

} // namespace

TEST(LipValveTanh, WithinThreeUlpsOfTheExactValueEverywhere)
{
    double worst = 0.0, worstAt = 0.0;
    for (const double x : arguments())
        for (const double v : {x, -x}) {
            const double got = lip_valve_tanh(v);
            const double off = ulps_off(v, got);
            if (off > worst) {
                worst = off;
                worstAt = v;
            }
            ASSERT_EQ(got, -lip_valve_tanh(-v)) << v; // odd, exactly
        }
    std::printf("lip_valve_tanh: worst %.2f ulp at %.17g\n", worst, worstAt);
    EXPECT_LE(worst, 3.0) << worstAt;
}

// Rising (never falling) across the whole range, the branch edges included:
// the lips' force must not step back where the formula changes.
TEST(LipValveTanh, NeverFallsAsTheArgumentRises)
{
    double last = lip_valve_tanh(-30.0);
    for (double x = -30.0; x <= 30.0; x += 1.0 / 4096.0) {
        const double v = lip_valve_tanh(x);
        ASSERT_GE(v, last) << x;
        last = v;
    }
    for (double edge : {0.625, 19.1}) {
        double x = std::nextafter(edge, 0.0);
        for (int k = 0; k < 100; ++k, x = std::nextafter(x, 100.0))
            ASSERT_LE(lip_valve_tanh(x), lip_valve_tanh(std::nextafter(x, 100.0))) << x;
    }
}

TEST(LipValveTanh, ZerosInfinitiesNaNAndTinyValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(lip_valve_tanh(0.0), 0.0);
    EXPECT_FALSE(std::signbit(lip_valve_tanh(0.0)));
    EXPECT_TRUE(std::signbit(lip_valve_tanh(-0.0)));
    EXPECT_EQ(lip_valve_tanh(inf), 1.0);
    EXPECT_EQ(lip_valve_tanh(-inf), -1.0);
    EXPECT_EQ(lip_valve_tanh(DBL_MAX), 1.0);
    EXPECT_EQ(lip_valve_tanh(-DBL_MAX), -1.0);
    EXPECT_TRUE(std::isnan(lip_valve_tanh(nan)));
    EXPECT_TRUE(std::isnan(lip_valve_tanh(-nan)));
    // Below the normal range tanh x is x.
    for (double x : {DBL_MIN, DBL_MIN / 2.0, std::numeric_limits<double>::denorm_min(), 1e-200})
        EXPECT_EQ(lip_valve_tanh(x), x) << x;
    // Where the rounded value is 1, the result is exactly 1 (as the library's).
    for (double x : {19.1, 20.0, 22.0, 100.0, 1e10})
        EXPECT_EQ(lip_valve_tanh(x), std::tanh(x)) << x;
}

// The inline exponential behind the tangent, over the range the tangent
// gives it (1.25 to 38.2) and a little beyond: within 1.5 units in the last
// place of the exact value (a wrong table entry, reduction constant or
// polynomial term is off by thousands), and never falling as y rises across
// the table's steps.
TEST(LipValveTanh, InlineExponentialWithinAnUlpAndHalfOverItsRange)
{
    double worst = 0.0, worstAt = 0.0;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> any(1.0, 40.0);
    std::vector<double> ys;
    for (int i = 0; i <= 400000; ++i)
        ys.push_back(1.0 + 39.0 * i / 400000.0);
    for (int i = 0; i < 200000; ++i)
        ys.push_back(any(random));
    for (const double y : ys) {
        const long double exact = std::exp(static_cast<long double>(y));
        const double rounded = static_cast<double>(exact);
        const double ulp = std::nextafter(rounded, std::numeric_limits<double>::infinity()) - rounded;
        const double off = static_cast<double>(std::fabs(static_cast<long double>(lip_valve_exp_mid(y)) - exact) / ulp);
        if (off > worst) {
            worst = off;
            worstAt = y;
        }
    }
    std::printf("lip_valve_exp_mid: worst %.2f ulp at %.17g\n", worst, worstAt);
    EXPECT_LE(worst, 1.5) << worstAt;
    // Across every table step (y = m ln 2 / 64) from 1 to 40.
    for (int m = 93; m <= 3694; ++m) {
        double y = m * 0.010830424696249145 - 4e-15;
        for (int k = 0; k < 8; ++k, y = std::nextafter(y, 100.0))
            ASSERT_LE(lip_valve_exp_mid(y), lip_valve_exp_mid(std::nextafter(y, 100.0))) << y;
    }
}
