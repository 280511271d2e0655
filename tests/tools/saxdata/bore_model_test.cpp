// The bore model against closed-form answers: a rigid-ended cylinder.

#include "BoreModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using saxdata::Geometry;
using saxdata::Layout;

// A cylinder: mouthpiece and bore of one radius, no flare.
Geometry cylinder(double length, double radius)
{
    Geometry g;
    g.mouthpieceLength = 0.05;
    g.mouthpieceRadius = radius;
    g.boreLength = length - 0.05;
    g.boreRadiusIn = radius;
    g.boreRadiusOut = radius;
    g.flareLength = 0.0;
    g.bellRadius = radius;
    return g;
}

Layout simpleLayout(int orders)
{
    Layout l;
    l.stations = {0.0, 0.5};
    l.mouthpiecePoints = {0, 1};
    l.borePoints = 101;
    l.transverseOrders = orders;
    l.elementLength = 0.0005;
    return l;
}

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

TEST(BoreModel, CylinderPlaneModesAreHalfWavelengthSeries)
{
    const double length = 1.0, radius = 0.01;
    Geometry g = cylinder(length, radius);
    auto modes = saxdata::solvePlaneModes(g, simpleLayout(1), 12, true);
    ASSERT_EQ(modes.size(), 12u);
    EXPECT_LT(modes[0].frequency, 0.01); // the rigid column's uniform mode
    for (int k = 1; k < 12; ++k)
        EXPECT_NEAR(cents(modes[k].frequency, k * g.soundSpeed / (2.0 * length)), 0.0, 0.5) << "mode " << k;
}

TEST(BoreModel, ShapesHaveUnitModalCompliance)
{
    const double length = 1.0, radius = 0.01;
    Geometry g = cylinder(length, radius);
    Layout l = simpleLayout(1);
    auto modes = saxdata::solvePlaneModes(g, l, 4, true);
    const double volume = std::numbers::pi * radius * radius * length;
    const double rc2 = g.airDensity * g.soundSpeed * g.soundSpeed;
    // The uniform mode: shape squared times volume over rho c^2 is 1.
    for (double v : modes[0].values)
        EXPECT_NEAR(v, std::sqrt(rc2 / volume), 1e-6 * std::sqrt(rc2 / volume));
    // Mode k of a cylinder is sqrt(2) times that amplitude times cos(k pi x / L), positive at the tip.
    for (int k = 1; k < 4; ++k)
        for (int p = 0; p < l.points(); p += 17) {
            double x = l.pointPosition(g, p);
            double expected = std::sqrt(2.0 * rc2 / volume) * std::cos(k * std::numbers::pi * x / length);
            EXPECT_NEAR(modes[k].values[p], expected, 2e-3 * std::sqrt(rc2 / volume)) << "mode " << k << " point " << p;
        }
}

TEST(BoreModel, CrossModesStartAtTheCutOnFrequency)
{
    const double length = 0.5, radius = 0.03;
    Geometry g = cylinder(length, radius);
    auto modes = saxdata::solveModes(g, simpleLayout(2), 12000.0, false);
    const double cutOn = 3.83170597 * g.soundSpeed / (2.0 * std::numbers::pi * radius);
    int checked = 0;
    for (const auto& m : modes)
        if (m.order == 1) {
            double axial = m.rank * g.soundSpeed / (2.0 * length);
            EXPECT_NEAR(cents(m.frequency, std::hypot(cutOn, axial)), 0.0, 1.0) << "rank " << m.rank;
            ++checked;
        }
    EXPECT_GE(checked, 5);
    for (std::size_t i = 1; i < modes.size(); ++i)
        EXPECT_LE(modes[i - 1].frequency, modes[i].frequency);
}

} // namespace
