// The tabulated function, the safeguarded root finder and the integer
// logarithms.
#include "core/Context.h"
#include "core/Errors.h"
#include "objects/LookupTable.h"
#include "pherin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Pherin;

namespace {

// Checks numeric helpers against answers known in closed form. The small functions here are their
// inputs: two straight lines, which linear interpolation must reproduce up to rounding, and
// callbacks that hand the root finder a value and its derivative. Two callbacks also count their
// calls through the caller's pointer, so a test can bound the work as well as the result.
double identity(double x) { return x; }
double scaled(double x, double k) { return k * x; }

void squareMinusTwo(double x, double, double, void* calls, double& f, double& df)
{
    ++*static_cast<int*>(calls);
    f = x * x - 2.0;
    df = 2.0 * x;
}

void squareMinusFour(double x, double, double, void* calls, double& f, double& df)
{
    ++*static_cast<int*>(calls);
    f = x * x - 4.0;
    df = 2.0 * x;
}

// Ignores the counter, so a null pointer is fine here, unlike in the two callbacks above.
void flat(double, double p1, double, void*, double& f, double& df)
{
    f = p1;
    df = 0.0;
}

} // namespace

TEST(LookupTable, TabulatesAndInterpolates)
{
    LookupTable t(&identity, 0.0, 1.0, 4);
    ASSERT_EQ(t.count(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(t.values().element(i), 0.25 * i);
        // A slope is the rise across one cell, 1/4 here, not the derivative 1.
        EXPECT_DOUBLE_EQ(t.slopes().element(i), 0.25);
    }
    // 0.6 lies 0.4 into the cell starting at 0.5: 0.5 + 0.4 * 0.25.
    EXPECT_DOUBLE_EQ(t.value(0.6), 0.6);
    EXPECT_EQ(t.value(0.0), 0.0);
    // A parameter of the caller's, and an origin other than 0.
    LookupTable k(&scaled, 3.0, -2.0, 4.0, 8);
    EXPECT_EQ(k.value(-2.0), -6.0);
    EXPECT_DOUBLE_EQ(k.value(1.25), 3.75);
}

class RootFinder : public testing::Test {
protected:
    void SetUp() override { ctx = pherin_make_context(); }
    void TearDown() override { pherin_destroy_context(ctx); }
    Context* ctx = nullptr;
};

TEST_F(RootFinder, FindsBracketedRootsAndReportsTheRest)
{
    int calls = 0;
    EXPECT_NEAR(findRootNewtonRaphson(ctx, &squareMinusTwo, 0.0, 2.0, 1e-12, 0, 0, &calls), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(ctx->lastError(), 0);
    // Halving the width 2 down to 1e-12 would take about 41 steps, so bisection alone cannot pass.
    EXPECT_LT(calls, 20);

    // A bound that is a root comes back without a search.
    calls = 0;
    EXPECT_EQ(findRootNewtonRaphson(ctx, &squareMinusFour, 2.0, 3.0, 1e-12, 0, 0, &calls), 2.0);
    // One evaluation for each bound.
    EXPECT_EQ(calls, 2);

    // The values at the bounds are 2 and 7, with no sign change between.
    findRootNewtonRaphson(ctx, &squareMinusTwo, 2.0, 3.0, 1e-12, 0, 0, &calls);
    EXPECT_EQ(ctx->lastError(), -1);
    EXPECT_EQ(std::string(ctx->errors().detail()), "Root must be bracketed in rtsafe");
    ctx->clearLastError();

    // Both ends zero (flat at 0): the first bound.
    EXPECT_EQ(findRootNewtonRaphson(ctx, &flat, 1.0, 2.0, 1e-9, 0.0, 0, nullptr), 1.0);
}

TEST(IntegerLog2, FloorAndCeiling)
{
    // Zero has no logarithm; both functions must return 0 for it.
    const struct {
        unsigned n;
        int floor, ceil;
    } cases[] = {{0, 0, 0},  {1, 0, 0},  {2, 1, 1},  {3, 1, 2},           {4, 2, 2},
                 {5, 2, 3},  {15, 3, 4}, {16, 4, 4}, {17, 4, 5},          {0xffffffffu, 31, 32},
                 {0x80000001u, 31, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(floor_log2n(c.n), c.floor) << c.n;
        EXPECT_EQ(ceil_log2n(c.n), c.ceil) << c.n;
    }
}
