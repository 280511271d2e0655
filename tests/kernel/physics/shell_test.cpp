// The quadrilateral shell's matrices: the element alone (frame, rigid
// motions, mass totals, degenerate corners) and the modes of textbook plates
// and strips against their analytic frequencies, solved through the
// context's front and the shipped solver plug-in.
#include "shell_fixture.h"

#include <algorithm>
#include <numbers>

using namespace phystest;

namespace {

constexpr double kPi = std::numbers::pi;

class Shell : public Physics {};

DoubleVector zeros(unsigned n)
{
    DoubleVector v(n);
    v.zero();
    return v;
}

// The element matrix of a quadrilateral over the given corners.
DoubleMatrix elementMatrix(Context* ctx, const std::vector<std::vector<double>>& corners, int kind,
                           const Domains& d, const DoubleVector& u, bool* made = nullptr)
{
    Nodes* nodes = nodesOf(ctx, corners);
    Quadrilateral q(0, ints({0, 1, 2, 3}));
    DoubleMatrix m;
    const bool ok = q.computeElementMatrix(kind, *nodes, d, u, m);
    if (made) *made = ok;
    releaseRoot(nodes);
    return m;
}

TEST_F(Shell, SquareFrameMassAndSymmetry)
{
    const double rho = 2700, h = 0.01;
    const Domains d = material(70e9, 0.3, rho, h);
    const std::vector<std::vector<double>> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    const DoubleMatrix M = elementMatrix(ctx, square, 1, d, zeros(24));
    ASSERT_EQ(M.getRows(), 24u);
    auto block = [&](int a, int b) {
        double s = 0;
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = 0; j < 4; ++j) s += M.element(unsigned(4 * a) + i, unsigned(4 * b) + j);
        return s;
    };
    const double rot = rho * h * h * h / 12.0;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(block(k, k), 4 * rho * h, 1e-9 * rho * h) << k;
        for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(M.element(unsigned(4 * k) + i, unsigned(4 * k) + i), 4.0 / 9.0 * rho * h, 1e-9 * rho * h);
    }
    for (int k = 3; k < 5; ++k) EXPECT_NEAR(block(k, k), 4 * rot, 1e-9 * rot) << k;
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b)
            if (a != b) {
                EXPECT_EQ(block(a, b), 0.0) << a << " " << b;
            }
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j)
            EXPECT_NEAR(M.element(20 + i, 20 + j), i == j ? 1e-5 * 4.0 / 9.0 * rot : 0.0, 1e-12 * rot);
    // The frame is the global one: a rotation about y is beta x, so the
    // bending stiffness of theta y on a corner equals that of theta x by
    // symmetry of the square, and rotations do not couple to the drilling.
    const DoubleMatrix K = elementMatrix(ctx, square, 0, d, zeros(24));
    EXPECT_NEAR(K.element(12, 12), K.element(16, 16), 1e-9 * K.element(12, 12));
    for (unsigned i = 0; i < 24; ++i)
        for (unsigned j = 0; j < 24; ++j) EXPECT_NEAR(K.element(i, j), K.element(j, i), 1e-12 * K.element(0, 0));
    // Nothing couples the drilling to the bending rotations.
    for (unsigned i = 12; i < 20; ++i) EXPECT_EQ(K.element(20, i), 0.0);
}

// The six rigid motions (translations; rotations with the rotation
// unknowns following) give no force, and the mass of any shape is
// rho h area, for skewed, stretched and tilted elements.
TEST_F(Shell, RigidMotionsAndMassTotals)
{
    const double rho = 2700, h = 0.01;
    const Domains d = material(70e9, 0.3, rho, h);
    const struct {
        const char* name;
        std::vector<std::vector<double>> corners;
        double area;
    } table[] = {
        {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1.0},
        {"skewed", {{0, 0, 0}, {2, 0, 0}, {2.7, 1, 0}, {0.7, 1, 0}}, 2.0},
        {"stretched trapezoid", {{0, 0, 0}, {3, 0, 0}, {2, 0.5, 0}, {1, 0.5, 0}}, 1.0},
        {"tilted", {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 0}}, std::sqrt(2.0)},
        // o + a s + b t, o = (0.1, 0.2, 0.3), s = (1, 0.2, 0.4), t = (0.3, 1,
        // -0.5), (a, b) = (0, 0), (2, 0), (1.6, 1.1), (0.3, 1): a skewed
        // quadrilateral in a general plane.
        {"quadrilateral in a general plane", {{0.1, 0.2, 0.3}, {2.1, 0.6, 1.1}, {2.03, 1.62, 0.39}, {0.7, 1.26, -0.08}}, 0.0},
    };
    for (const auto& c : table) {
        bool made = false;
        const DoubleMatrix K = elementMatrix(ctx, c.corners, 0, d, zeros(24), &made);
        ASSERT_TRUE(made) << c.name;
        double scale = 0;
        for (unsigned i = 0; i < 24; ++i) scale = std::max(scale, std::fabs(K.element(i, i)));
        // The element's normal: rotations about it are rigid with the
        // drilling unknown left still (the drilling spring is the element's
        // own, tied to no other unknown).
        double e3[3];
        {
            const auto& p = c.corners;
            double a[3], b[3];
            for (int j = 0; j < 3; ++j) a[j] = p[1][std::size_t(j)] - p[0][std::size_t(j)], b[j] = p[3][std::size_t(j)] - p[0][std::size_t(j)];
            e3[0] = a[1] * b[2] - a[2] * b[1], e3[1] = a[2] * b[0] - a[0] * b[2], e3[2] = a[0] * b[1] - a[1] * b[0];
            const double l = std::sqrt(e3[0] * e3[0] + e3[1] * e3[1] + e3[2] * e3[2]);
            for (double& x : e3) x /= l;
        }
        // Translations along each axis, rotations about each axis through the
        // first corner.
        for (int motion = 0; motion < 6; ++motion) {
            double x[24] = {};
            for (int k = 0; k < 4; ++k) {
                if (motion < 3) {
                    x[motion * 4 + k] = 1.0;
                    continue;
                }
                const int a = motion - 3;
                double w[3] = {0, 0, 0};
                w[a] = 1.0;
                double r[3];
                for (int j = 0; j < 3; ++j) r[j] = c.corners[std::size_t(k)][std::size_t(j)] - c.corners[0][std::size_t(j)];
                const double u[3] = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
                const double normal = w[0] * e3[0] + w[1] * e3[1] + w[2] * e3[2];
                for (int j = 0; j < 3; ++j) {
                    x[j * 4 + k] = u[j];
                    x[(3 + j) * 4 + k] = w[j] - normal * e3[j];
                }
            }
            double force = 0, norm = 0;
            for (unsigned i = 0; i < 24; ++i) {
                double f = 0;
                for (unsigned j = 0; j < 24; ++j) f += K.element(i, j) * x[j];
                force = std::max(force, std::fabs(f));
                norm = std::max(norm, std::fabs(x[i]));
            }
            EXPECT_LE(force, 1e-9 * scale * norm) << c.name << " motion " << motion;
        }
        if (c.area > 0) {
            const DoubleMatrix M = elementMatrix(ctx, c.corners, 1, d, zeros(24));
            for (int k = 0; k < 3; ++k) {
                double s = 0;
                for (unsigned i = 0; i < 4; ++i)
                    for (unsigned j = 0; j < 4; ++j) s += M.element(unsigned(4 * k) + i, unsigned(4 * k) + j);
                EXPECT_NEAR(s, rho * h * c.area, 1e-9 * rho * h * c.area) << c.name << " " << k;
            }
        }
    }
}

// A displacement that stretches the element keeps the mass of the rest
// shape; a stress-free state has no geometrical stiffness.
TEST_F(Shell, StretchedMassAndUnstressedGeometry)
{
    const double rho = 1000, h = 0.002;
    const Domains d = material(2e9, 0.25, rho, h);
    // The current shape is 3 x 2; the displacement brings it back to the
    // unit square.
    const std::vector<std::vector<double>> current = {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 0}};
    DoubleVector u = zeros(24);
    const double back[4][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        u.set(k, back[k][0]);
        u.set(4 + k, back[k][1]);
    }
    const DoubleMatrix M = elementMatrix(ctx, current, 1, d, u);
    for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = 0; j < 4; ++j) s += M.element(unsigned(4 * k) + i, unsigned(4 * k) + j);
        EXPECT_NEAR(s, rho * h * 1.0, 1e-12 * rho * h) << k;
    }
    const DoubleMatrix G = elementMatrix(ctx, current, 2, d, zeros(24));
    for (unsigned i = 0; i < 24; ++i)
        for (unsigned j = 0; j < 24; ++j) EXPECT_EQ(G.element(i, j), 0.0);
    // A stretch along x gives a geometrical stiffness of the transverse
    // motion: positive on w's diagonal.
    DoubleVector pull = zeros(24);
    pull.set(1, 0.01);
    pull.set(2, 0.01);
    const DoubleMatrix Gs = elementMatrix(ctx, current, 2, d, pull);
    EXPECT_GT(Gs.element(8, 8), 0.0);
}

TEST_F(Shell, DegenerateCornersAddNothing)
{
    const Domains d = material(70e9, 0.3, 2700, 0.01);
    const struct {
        const char* name;
        std::vector<std::vector<double>> corners;
        int kind;
    } table[] = {
        {"second corner on the first", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0},
        {"second corner on the first, mass", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1},
        {"second corner on the first, geometry", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2},
        {"fourth corner on the first edge", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}}, 0},
        {"an unknown kind", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 3},
    };
    for (const auto& c : table) {
        ctx->errors().clearLastError();
        Nodes* nodes = nodesOf(ctx, c.corners);
        Quadrilateral q(0, ints({0, 1, 2, 3}));
        SparseMatrix K(24, 24, 0);
        q.computeGeneric(c.kind, K, *nodes, d, zeros(24));
        EXPECT_EQ(K.getCount(), 0) << c.name;
        EXPECT_EQ(lastError(), -1) << c.name;
        EXPECT_NE(errText().find("degenerated to a triangle or to a line"), std::string::npos) << c.name;
        releaseRoot(nodes);
    }
}

// ---------------------------------------------------------------- plates

constexpr double kE = 70e9, kNu = 0.3, kRho = 2700, kH = 0.01;

double plateScale()
{
    const double D = kE * kH * kH * kH / (12 * (1 - kNu * kNu));
    return std::sqrt(D / (kRho * kH)) / (2 * kPi);
}

enum class Edges { Simple, Clamped, Cantilever };

// Bending only: in-plane and drilling unknowns fixed everywhere.
std::vector<double> plateModes(Context* ctx, int n, Edges edges, unsigned count)
{
    Mesh* m = plateMesh(1.0, 1.0, n, n);
    if (!m) return {};
    const Domains d = material(kE, kNu, kRho, kH);
    const Nodes& nodes = *m->getNodes();
    auto fixed = [&](int k, int c) {
        if (c == 0 || c == 1 || c == 5) return true;
        const double x = nodes.coordinate(k, 0), y = nodes.coordinate(k, 1);
        const bool edge = x < 1e-9 || y < 1e-9 || x > 1 - 1e-9 || y > 1 - 1e-9;
        switch (edges) {
        case Edges::Simple: return edge && c == 2;
        case Edges::Clamped: return edge;
        case Edges::Cantilever: return x < 1e-9;
        }
        return false;
    };
    return solveModes(ctx, *m, d, count, fixed).hz;
}

TEST_F(Shell, PlateModesAgainstThinPlateTheory)
{
    const double s = plateScale();
    // Simply supported: omega_mn = pi^2 (m^2 + n^2) sqrt(D / rho h) on the unit square.
    auto ss = [&](int a, int b) { return kPi * kPi * double(a * a + b * b) * s; };
    const double want[4] = {ss(1, 1), ss(1, 2), ss(2, 1), ss(2, 2)};
    const std::vector<double> got = plateModes(ctx, 16, Edges::Simple, 4);
    ASSERT_EQ(got.size(), 4u) << detail();
    for (int i = 0; i < 4; ++i) EXPECT_LT(relative(got[std::size_t(i)], want[i]), 0.02) << i << ": " << got[std::size_t(i)];
    // Clamped all round (35.985) and cantilever (3.4917): the first mode.
    const double clamped = 35.985 * s, cantilever = 3.4917 * s;
    const std::vector<double> c16 = plateModes(ctx, 16, Edges::Clamped, 1);
    const std::vector<double> k16 = plateModes(ctx, 16, Edges::Cantilever, 1);
    ASSERT_EQ(c16.size(), 1u);
    ASSERT_EQ(k16.size(), 1u);
    EXPECT_LT(relative(c16[0], clamped), 0.015) << c16[0];
    EXPECT_LT(relative(k16[0], cantilever), 0.015) << k16[0];
    // Halving the elements from 4 x 4 cuts the error at least threefold.
    for (Edges e : {Edges::Simple, Edges::Clamped}) {
        const double ref = e == Edges::Simple ? want[0] : clamped;
        double previous = 0;
        for (int n : {4, 8, 16}) {
            const std::vector<double> f = plateModes(ctx, n, e, 1);
            ASSERT_EQ(f.size(), 1u);
            const double err = relative(f[0], ref);
            if (previous > 0) {
                EXPECT_GE(previous / err, 3.0) << "n " << n << " error " << err;
            }
            previous = err;
        }
    }
}

// ---------------------------------------------------------------- strips

// A 1 m x 0.1 m strip (nu = 0): bending as an Euler-Bernoulli beam.
TEST_F(Shell, StripBendingAgainstEulerBernoulli)
{
    const double L = 1.0, b = 0.1;
    const Domains d = material(kE, 0.0, kRho, kH);
    const double beam = std::sqrt(kE * kH * kH / (12 * kRho)) / (2 * kPi * L * L);
    const struct {
        const char* name;
        bool cantilever;
        double first, second; // (beta L)^2
    } table[] = {
        {"cantilever", true, 1.8751040687 * 1.8751040687, 4.6940911330 * 4.6940911330},
        {"simply supported", false, kPi * kPi, 4 * kPi * kPi},
    };
    for (const auto& c : table) {
        Mesh* m = plateMesh(L, b, 40, 2);
        ASSERT_NE(m, nullptr) << detail();
        const Nodes& nodes = *m->getNodes();
        auto fixed = [&](int k, int comp) {
            if (comp == 0 || comp == 1 || comp == 5) return true;
            const double x = nodes.coordinate(k, 0);
            if (c.cantilever) return x < 1e-9;
            return (x < 1e-9 || x > L - 1e-9) && comp == 2;
        };
        const Modes modes = solveModes(ctx, *m, d, 2, fixed);
        ASSERT_EQ(modes.count, 2) << detail();
        EXPECT_LT(relative(modes.hz[0], c.first * beam), 0.01) << c.name << " " << modes.hz[0];
        EXPECT_LT(relative(modes.hz[1], c.second * beam), 0.01) << c.name << " " << modes.hz[1];
    }
}

// Free axial modes: n c / 2 L, the strip flat and turned. A mode is axial
// when nearly all its kinetic energy is along the strip.
std::vector<double> axialModes(Context* ctx, double ax, double ay, double az, double degrees, int wanted)
{
    const double L = 1.0;
    Mesh* m = plateMesh(L, 0.1, 20, 1);
    if (!m) return {};
    if (degrees != 0 && !turn(m, ax, ay, az, degrees)) return {};
    // The strip's axis after the turn (about x it stays along x).
    const Nodes& nodes = *m->getNodes();
    const double t = degrees * kPi / 180.0;
    const double axis[3] = {az != 0 ? std::cos(t) : 1.0, az != 0 ? std::sin(t) : 0.0, 0.0};
    const Domains d = material(kE, 0.0, kRho, kH);
    Modes modes = solveModes(ctx, *m, d, unsigned(6 * nodes.count()), [](int, int) { return false; });
    std::vector<double> axial;
    for (int i = 0; i < modes.count && int(axial.size()) < wanted; ++i) {
        if (modes.hz[std::size_t(i)] < 1.0) continue; // rigid motions
        double along = 0, all = 0;
        for (int k = 0; k < nodes.count(); ++k) {
            double u[3];
            for (int a = 0; a < 3; ++a) u[a] = modes.shapes.element(unsigned(i), unsigned(modes.index[std::size_t(6 * k + a)]));
            const double p = u[0] * axis[0] + u[1] * axis[1] + u[2] * axis[2];
            along += p * p;
            all += u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        }
        if (along > 0.95 * all) axial.push_back(modes.hz[std::size_t(i)]);
    }
    return axial;
}

TEST_F(Shell, FreeAxialModesFlatAndTurned)
{
    const double c = std::sqrt(kE / kRho), L = 1.0;
    const std::vector<double> flat = axialModes(ctx, 0, 0, 1, 0, 2);
    ASSERT_EQ(flat.size(), 2u) << detail();
    for (int n = 1; n <= 2; ++n)
        EXPECT_LT(relative(flat[std::size_t(n - 1)], n * c / (2 * L)), 0.005) << n << ": " << flat[std::size_t(n - 1)];
    const std::vector<double> aboutZ = axialModes(ctx, 0, 0, 1, 30, 2);
    const std::vector<double> aboutX = axialModes(ctx, 1, 0, 0, 30, 2);
    ASSERT_EQ(aboutZ.size(), 2u);
    ASSERT_EQ(aboutX.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LT(relative(aboutZ[i], flat[i]), 1e-3) << i;
        EXPECT_LT(relative(aboutX[i], flat[i]), 1e-3) << i;
    }
}

} // namespace
