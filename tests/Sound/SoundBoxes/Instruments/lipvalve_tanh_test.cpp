// The lip-valve model's inline hyperbolic tangent against the exact value
// (long double), over the whole range and at its edges. Its rational form is
// held to a relative error rather than to units in the last place: 1.5e-12
// at most (1 - tanh 14, where it gives 1), 1e-13 below 13 (any one
// coefficient off by 1e-5 of itself is off by 3.5e-9 or more).

#include <gtest/gtest.h>

#include <algorithm>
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

// Distance of `got` from the exact tanh of x, relative to it.
double relative_error(double x, double got)
{
    const long double exact = std::tanh(static_cast<long double>(x));
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / std::fabs(exact));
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
    for (double edge : {13.0, 14.0})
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

TEST(LipValveTanh, WithinItsRelativeErrorEverywhere)
{
    double worst = 0.0, worstAt = 0.0, worstBelow13 = 0.0;
    for (const double x : arguments())
        for (const double v : {x, -x}) {
            if (v == 0.0)
                continue;
            const double got = lip_valve_tanh(v);
            const double off = relative_error(v, got);
            if (off > worst) {
                worst = off;
                worstAt = v;
            }
            if (std::fabs(v) < 13.0)
                worstBelow13 = std::max(worstBelow13, off);
            ASSERT_LE(std::fabs(got), 1.0) << v;
            ASSERT_EQ(got, -lip_valve_tanh(-v)) << v; // odd, exactly
        }
    std::printf("lip_valve_tanh: worst relative error %.3g at %.17g, %.3g below 13\n", worst, worstAt, worstBelow13);
    EXPECT_LE(worst, 1.5e-12) << worstAt;
    EXPECT_LE(worstBelow13, 1e-13);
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
    // Across the branch edge, double by double (between two neighbouring
    // doubles far from it the result may round either way by a unit).
    double x = std::nextafter(14.0, 0.0);
    for (int k = 0; k < 100; ++k, x = std::nextafter(x, 100.0))
        ASSERT_LE(lip_valve_tanh(x), lip_valve_tanh(std::nextafter(x, 100.0))) << x;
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
