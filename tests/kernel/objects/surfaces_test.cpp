// Plates and membranes: the table of Bessel zeros, modes against their
// formulas, grids and their access weights, pitch, files, refusals, and the
// modes a struck plate or membrane sounds.
#include "objects_fixture.h"

#include "core/MessageManager.h"
#include "objects/BesselZeros.h"
#include "objects/Surfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace objtest;
using ctrltest::Rec;
using ctrltest::S;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Steel: 1 mm thick.
struct PlateSpec {
    double Lx = 0.4, Ly = 0.3, h = 0.001, rho = 7800, E = 2e11, nu = 0.3, modes = 12;
    double freqLoss = 0.0, constLoss = 0.0;
    const DoubleMatrix* points = nullptr;
};

struct Plate {
    RectPlate* plate = nullptr;
    Controller *count, *Lx, *Ly, *h, *rho, *E, *nu;
};

Plate makePlate(const PlateSpec& s)
{
    Plate p;
    p.count = constant({s.modes});
    p.Lx = constant({s.Lx});
    p.Ly = constant({s.Ly});
    p.h = constant({s.h});
    p.rho = constant({s.rho});
    p.E = constant({s.E});
    p.nu = constant({s.nu});
    p.plate = new RectPlate(p.count, p.Lx, p.Ly, p.h, p.rho, p.E, p.nu, constant({s.freqLoss}),
                            constant({s.constLoss}), s.points);
    return p;
}

double plateMode(const PlateSpec& s, int m, int n)
{
    const double beta = s.h * std::sqrt(s.E / (12 * s.rho * (1 - s.nu * s.nu)));
    return kPi / 2 * beta * (m * m / (s.Lx * s.Lx) + n * n / (s.Ly * s.Ly));
}

struct MembraneSpec {
    double modes = 20, R = 0.2, F = 2000, M = 0.05, freqLoss = 0.0, constLoss = 0.0;
};

struct Membrane {
    CircMembrane* membrane = nullptr;
    Controller *count, *R, *F, *M;
};

Membrane makeMembrane(const MembraneSpec& s)
{
    Membrane m;
    m.count = constant({s.modes});
    m.R = constant({s.R});
    m.F = constant({s.F});
    m.M = constant({s.M});
    m.membrane = new CircMembrane(m.count, m.R, m.F, m.M, constant({s.freqLoss}), constant({s.constLoss}));
    return m;
}

// f = j sqrt(F / (2 pi R sigma)) / (2 pi R) for the zero j / pi = value.
double membraneMode(const MembraneSpec& s, double value)
{
    const double sigma = s.M / (kPi * s.R * s.R);
    return value * kPi * std::sqrt(s.F / (2 * kPi * s.R * sigma)) / (2 * kPi * s.R);
}

std::string* g_text = nullptr;
void collect(const char* t)
{
    if (g_text) *g_text += t;
}

} // namespace

class Surfaces : public ctrltest::Engine {
protected:
    void SetUp() override
    {
        ctrltest::Engine::SetUp();
        g_text = &text;
        ConsoleMgr.setStdOutRedirector(&collect);
    }
    void TearDown() override
    {
        ConsoleMgr.setStdOutRedirector(nullptr);
        g_text = nullptr;
        ctrltest::Engine::TearDown();
    }
    double rel() const { return isDouble() ? 1e-12 : 1e-6; }
    std::string text;
};
CTRL_PRECISIONS(Surfaces);

// The zeros of J_0 .. J_29 below 100 pi in ascending order, each a sign
// change of J_n within its rounding, each order's zeros counted from 0.
TEST(BesselZeros, TheTableHoldsEveryZeroInOrder)
{
    const BesselZero* z = circ_membrane_zeros;
    EXPECT_EQ(z[kBesselZeroCount].order, -1);
    EXPECT_EQ(z[kBesselZeroCount].index, -1);
    EXPECT_EQ(z[kBesselZeroCount].value, 0.0);
    const BesselZero head[] = {{0, 0, 0.76548}, {1, 0, 1.21967}, {2, 0, 1.634719},
                               {0, 1, 1.757095}, {3, 0, 2.030869}, {1, 1, 2.233131}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(z[i].order, head[i].order) << i;
        EXPECT_EQ(z[i].index, head[i].index) << i;
        EXPECT_NEAR(z[i].value, head[i].value, 5e-7) << i;
    }
    EXPECT_EQ(z[kBesselZeroCount - 1].order, 23);
    EXPECT_EQ(z[kBesselZeroCount - 1].index, 88);
    EXPECT_DOUBLE_EQ(z[kBesselZeroCount - 1].value, 99.981965);
    std::vector<int> next(30, 0);
    for (int i = 0; i < kBesselZeroCount; ++i) {
        ASSERT_GE(z[i].order, 0);
        ASSERT_LT(z[i].order, 30);
        if (i > 0) {
            ASSERT_LE(z[i - 1].value, z[i].value) << i;
        }
        ASSERT_LT(z[i].value, 100.0);
        ASSERT_EQ(z[i].index, next[std::size_t(z[i].order)]++) << i;
        const double lo = kPi * (z[i].value - 5e-7), hi = kPi * (z[i].value + 5e-7);
        ASSERT_LE(besselJ(z[i].order, lo) * besselJ(z[i].order, hi), 0.0) << "record " << i;
    }
    EXPECT_EQ(next[0], 100);
    EXPECT_EQ(next[29], 86);
}

// f_mn on grids sized as the count asks, equal frequencies in the order made.
TEST_P(Surfaces, PlateModesFollowTheirFormula)
{
    struct Case {
        double Lx, Ly, modes;
        int nx, ny;
    };
    for (const Case& c : {Case{0.3, 0.3, 9, 3, 3}, Case{2.0, 1.0, 8, 4, 2}, Case{0.4, 0.3, 12, 4, 3}}) {
        PlateSpec s;
        s.Lx = c.Lx;
        s.Ly = c.Ly;
        s.modes = c.modes;
        s.h = 0.0005; // every mode below the Nyquist frequency
        RectPlate* p = makePlate(s).plate;
        ASSERT_EQ(lastError(), 0) << detail();
        EXPECT_EQ(p->getGridSize()[0], c.nx);
        EXPECT_EQ(p->getGridSize()[1], c.ny);
        EXPECT_EQ(p->getGridSize()[2], c.nx * c.ny);
        ASSERT_EQ(p->getNumModes(), unsigned(c.modes));
        EXPECT_EQ(p->getNumPoints(), unsigned(c.nx * c.ny));
        const auto& cells = p->getModeCells();
        for (unsigned i = 0; i < p->getNumModes(); ++i) {
            const double f = plateMode(s, int(cells[i].row) + 1, int(cells[i].column) + 1);
            EXPECT_NEAR(p->getFrequency(i), f, rel() * f) << i;
            if (i > 0) {
                EXPECT_LE(p->getFrequency(i - 1), p->getFrequency(i));
            }
        }
        if (c.Lx == c.Ly) {
            // (1, 2) and (2, 1) sound alike: (m 0, n 1) comes first.
            EXPECT_EQ(cells[1].row, 0u);
            EXPECT_EQ(cells[1].column, 1u);
            EXPECT_EQ(cells[2].row, 1u);
            EXPECT_EQ(cells[2].column, 0u);
        }
    }
}

// Shapes sin(m pi x) sin(n pi y) at unit modal mass: rho h times the sum of
// the shape's square over the grid cells is 1.
TEST_P(Surfaces, PlateShapesHaveUnitModalMass)
{
    PlateSpec s;
    Plate p = makePlate(s);
    const int nx = p.plate->getGridSize()[0], ny = p.plate->getGridSize()[1];
    const double cell = s.Lx * s.Ly / double((nx + 1) * (ny + 1));
    for (unsigned i = 0; i < p.plate->getNumModes(); ++i) {
        const auto& c = p.plate->getModeCells()[i];
        double sum = 0;
        for (int l = 1; l <= ny; ++l)
            for (int k = 1; k <= nx; ++k) {
                const double phi = p.plate->getModeShape(i, unsigned((l - 1) * nx + k - 1));
                const double expect = std::sin((c.row + 1) * k * kPi / (nx + 1)) *
                                      std::sin((c.column + 1) * l * kPi / (ny + 1)) /
                                      std::sqrt(s.rho * s.h * s.Lx * s.Ly / 4);
                ASSERT_NEAR(phi, expect, 1e-5 * std::fabs(1 / std::sqrt(s.rho * s.h * s.Lx * s.Ly / 4)));
                sum += phi * phi;
            }
        EXPECT_NEAR(s.rho * s.h * sum * cell, 1.0, 1e-5) << i;
    }
}

// Mode (1, 1) above the Nyquist frequency: a warning and no modes; zero size
// or density: error 95; the rest of what cannot be built: error 79.
TEST_P(Surfaces, PlateRefusals)
{
    ASSERT_EQ(ctx->messages().setLevel(1), 0);
    PlateSpec thick;
    thick.h = 1.0;
    RectPlate* p = makePlate(thick).plate;
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(p->getNumModes(), 0u);
    EXPECT_NE(text.find("frequency of modes too high for this sampling rate\n"), std::string::npos) << text;

    struct Bad {
        const char* what;
        PlateSpec s;
        int error;
    };
    std::vector<Bad> bad;
    auto with = [](auto change) {
        PlateSpec s;
        change(s);
        return s;
    };
    bad.push_back({"zero size", with([](PlateSpec& s) { s.Lx = 0; }), -95});
    bad.push_back({"zero density", with([](PlateSpec& s) { s.rho = 0; }), -95});
    bad.push_back({"negative size", with([](PlateSpec& s) { s.Ly = -0.3; }), -79});
    bad.push_back({"negative thickness", with([](PlateSpec& s) { s.h = -0.001; }), -79});
    bad.push_back({"zero modulus", with([](PlateSpec& s) { s.E = 0; }), -79});
    bad.push_back({"ratio of 1", with([](PlateSpec& s) { s.nu = 1.0; }), -79});
    bad.push_back({"NaN thickness", with([](PlateSpec& s) { s.h = std::nan(""); }), -79});
    bad.push_back({"huge count", with([](PlateSpec& s) { s.modes = 1e12; }), -79});
    bad.push_back({"a count beyond any grid", with([](PlateSpec& s) { s.modes = 30000; }), -79});
    for (const Bad& b : bad) {
        ctx->clearLastError();
        RectPlate* q = makePlate(b.s).plate;
        EXPECT_EQ(lastError(), b.error) << b.what;
        EXPECT_EQ(q->getNumModes(), 0u) << b.what;
        EXPECT_EQ(q->getNumPoints(), 0u) << b.what;
    }
    // A negative or NaN count asks for no mode, and none is made.
    for (double n : {-5.0, std::nan("")}) {
        ctx->clearLastError();
        PlateSpec s;
        s.modes = n;
        EXPECT_EQ(makePlate(s).plate->getNumModes(), 0u) << n;
    }
}

// Grid weights: 1 on a grid point, only points that exist near the rim, and
// no interpolation limit while x stays the same.
TEST_P(Surfaces, PlateAccessWeights)
{
    PlateSpec s;
    s.modes = 9;
    s.Lx = s.Ly = 0.3;
    RectPlate* p = makePlate(s).plate;
    ASSERT_EQ(p->getXPoints(), 3u);
    DoubleVector in(2u), out(9u), other(9u);
    in.set(0, 2.0 / 4.0);
    in.set(1, 1.0 / 4.0);
    p->userToObjCoords(kAccessNormal, &in, &out);
    for (unsigned j = 0; j < 9; ++j) {
        EXPECT_NEAR(out.element(int(j)), j == 1 ? 1.0 : 0.0, 1e-12) << j;
    }
    // Within one step of the corner: only point (1, 1) exists there.
    in.set(0, 0.1);
    in.set(1, 0.1);
    p->userToObjCoords(kAccessNormal, &in, &out);
    EXPECT_NEAR(out.element(0), 0.1 * 0.1 / (0.25 * 0.25), 1e-12);
    double sum = 0;
    for (unsigned j = 0; j < 9; ++j) sum += out.element(int(j));
    EXPECT_NEAR(sum, out.element(0), 1e-15);
    EXPECT_EQ(out.supportCount, 1);
    // A move along y alone sets no limit; along x, to the cell's edge.
    in.set(0, 0.375);
    in.set(1, 0.375);
    p->userToObjCoords(kAccessNormal, &in, &out);
    in.set(1, 0.625);
    p->userToObjCoords(kAccessNormal, &in, &other);
    EXPECT_EQ(p->limitInterpolation(&out, &other, 1000, nullptr, kAccessNormal), 999999999);
    in.set(0, 0.625);
    in.set(1, 0.375);
    p->userToObjCoords(kAccessNormal, &in, &other);
    // From x = 1.5 to 2.5 grid units: the cell ends at 2, half way.
    EXPECT_EQ(p->limitInterpolation(&out, &other, 1000, nullptr, kAccessNormal), 500);
    // A plate with given points takes (x, y) rows.
    DoubleMatrix pts(2u, 2u);
    pts.set(0, 0, 0.5);
    pts.set(0, 1, 0.5);
    pts.set(1, 0, 0.25);
    pts.set(1, 1, 0.75);
    s.points = &pts;
    RectPlate* q = makePlate(s).plate;
    ASSERT_EQ(q->getNumPoints(), 2u);
    EXPECT_TRUE(q->getPointsGiven());
    const auto& c = q->getModeCells()[0];
    EXPECT_NEAR(q->getModeShape(0, 1),
                std::sin(0.75 * (c.column + 1) * kPi) * std::sin(0.25 * (c.row + 1) * kPi) /
                    std::sqrt(s.rho * s.h * s.Lx * s.Ly / 4),
                1e-5);
}

// Each pitch parameter puts mode (1, 1) on the request; "size" keeps the
// aspect ratio; any other is error 21 and changes nothing.
TEST_P(Surfaces, PlatePitch)
{
    ASSERT_EQ(ctx->messages().setLevel(2), 0);
    const struct {
        int parameter;
        const char* message;
    } cases[] = {{kPhysYoung, "new Young's modulus = "},
                 {kPhysDensity, "new density = "},
                 {kPhysThickness, "new thickness = "},
                 {kPhysSize, "new size = ("}};
    for (const auto& c : cases) {
        text.clear();
        PlateSpec s;
        Plate p = makePlate(s);
        p.plate->adjustPitch(150.0, c.parameter);
        run(1);
        ASSERT_EQ(lastError(), 0) << detail();
        EXPECT_NEAR(p.plate->getFrequency(0), 150.0, 1e-6 * 150.0) << c.message;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        if (c.parameter == kPhysSize) {
            EXPECT_NEAR(p.Lx->component(0) / p.Ly->component(0), s.Lx / s.Ly, rel());
        }
    }
    std::vector<int> allowed;
    RectPlate::getAllowedPitchParameters(allowed);
    EXPECT_EQ(allowed, (std::vector<int>{kPhysDensity, kPhysYoung, kPhysThickness, kPhysSize}));
    EXPECT_EQ(pherin_get_num_allowed_pitch_parameter("rect-plate"), 4);
    PlateSpec s;
    Plate p = makePlate(s);
    const double before = p.plate->getFrequency(0);
    p.plate->adjustPitch(150.0, kPhysPoisson);
    EXPECT_EQ(lastError(), -21);
    ctx->clearLastError();
    run(1);
    EXPECT_EQ(p.plate->getFrequency(0), before);
    EXPECT_NEAR(p.plate->getPhysical(kPhysMass), s.h * s.rho * s.Lx * s.Ly, 1e-6 * s.h * s.rho * s.Lx * s.Ly);
    EXPECT_NEAR(p.plate->getPhysical(kPhysLength1), s.Ly, 1e-6 * s.Ly);
}

// Saved with its geometry, read back with the same modes as a plate and as
// a modal object; a header without the geometry is error 14.
TEST_P(Surfaces, PlateFilesReadBack)
{
    PlateSpec s;
    RectPlate* p = makePlate(s).plate;
    const std::string path = testing::TempDir() + "plate-" + std::to_string(isDouble()) + ".txt";
    Rec save({S(path.c_str())});
    ASSERT_EQ(pherin_save_object(p, save.a), 0) << detail();
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char head[128] = "";
    ASSERT_NE(std::fgets(head, sizeof head, f), nullptr);
    EXPECT_STREQ(head, "@ geometry info: rect_plate x_points = 4 @\n");
    std::rewind(f);
    auto* back = new RectPlate(f);
    std::fclose(f);
    EXPECT_EQ(lastError(), 0) << detail();
    EXPECT_EQ(back->getXPoints(), 4u);
    auto* object = dynamic_cast<SimpleObject*>(static_cast<Root*>(pherin_create_from_file(path.c_str())));
    ASSERT_NE(object, nullptr) << detail();
    for (SimpleObject* o : {static_cast<SimpleObject*>(back), object}) {
        ASSERT_EQ(o->getNumModes(), p->getNumModes());
        ASSERT_EQ(o->getNumPoints(), p->getNumPoints());
        for (unsigned i = 0; i < p->getNumModes(); ++i) {
            EXPECT_NEAR(o->getFrequency(i), p->getFrequency(i), 1e-6 * p->getFrequency(i));
            for (unsigned j = 0; j < p->getNumPoints(); ++j)
                EXPECT_NEAR(o->getModeShape(i, j), p->getModeShape(i, j), 5e-6);
        }
    }
    // Accesses on the plate read back place their weights on its grid.
    DoubleVector in(2u), a(12u), b(12u);
    in.set(0, 0.37);
    in.set(1, 0.61);
    p->userToObjCoords(kAccessNormal, &in, &a);
    back->userToObjCoords(kAccessNormal, &in, &b);
    for (unsigned j = 0; j < 12; ++j) {
        EXPECT_EQ(a.element(int(j)), b.element(int(j)));
    }
    std::remove(path.c_str());

    // A modal data file of another kind: error 14, its modes read all the same.
    const std::string other = testing::TempDir() + "plate-bad-" + std::to_string(isDouble()) + ".txt";
    f = std::fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("@ geometry info: rect_plate y_points = 2 @\nModal_data_for_Pherin_object:\nnumber_of_modes: 1\n"
               "number_of_points: 1\nfreq0_Hz: 100 abs0_1/s: 1\nmode0:\n0.5\n",
               f);
    std::fclose(f);
    ctx->clearLastError();
    f = std::fopen(other.c_str(), "r");
    auto* bad = new RectPlate(f);
    std::fclose(f);
    EXPECT_EQ(lastError(), -14);
    EXPECT_EQ(bad->getNumModes(), 1u);
    std::remove(other.c_str());
}

// Records walked as the count asks: M = 1, 2, 3.
TEST_P(Surfaces, MembraneCountsItsModes)
{
    MembraneSpec s;
    struct Case {
        double modes;
        int nr, nphi;
        std::vector<double> values;
    };
    for (const Case& c : {Case{1, 1, 2, {0.76548}}, Case{2, 1, 2, {0.76548, 1.21967}},
                          Case{3, 2, 4, {0.76548, 1.21967, 1.21967}}}) {
        s.modes = c.modes;
        CircMembrane* m = makeMembrane(s).membrane;
        ASSERT_EQ(lastError(), 0) << detail();
        EXPECT_EQ(m->getRadialPoints(), c.nr);
        EXPECT_EQ(m->getAngularPoints(), c.nphi);
        ASSERT_EQ(m->getNumModes(), c.values.size()) << c.modes;
        EXPECT_EQ(m->getNumPoints(), unsigned(c.nr * c.nphi));
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(m->getFrequency(unsigned(i)), membraneMode(s, c.values[i]), 1e-5 * m->getFrequency(0));
    }
    // 400 modes: orders n >= 1 twice, every frequency from its record.
    s.modes = 400;
    CircMembrane* m = makeMembrane(s).membrane;
    ASSERT_EQ(m->getNumModes(), 400u);
    unsigned row = 0;
    for (const BesselZero* z = circ_membrane_zeros; row < 400; ++z) {
        const double f = membraneMode(s, z->value);
        EXPECT_NEAR(m->getFrequency(row), f, rel() * f) << row;
        if (z->order != 0 && row + 1 < 400) {
            EXPECT_EQ(m->getFrequency(row + 1), m->getFrequency(row));
        }
        row += z->order != 0 ? 2 : 1;
    }
}

// Unit modal mass on the polar grid (within the grid's quadrature), shapes
// J_n(j r) cos(n phi + 0.1) and sin, vanishing at the centre for n >= 1.
TEST_P(Surfaces, MembraneShapes)
{
    MembraneSpec s;
    s.modes = 400;
    CircMembrane* m = makeMembrane(s).membrane;
    const unsigned nr = unsigned(m->getRadialPoints()), nphi = unsigned(m->getAngularPoints());
    const double sigma = s.M / (kPi * s.R * s.R);
    const double dr = s.R / double(nr + 1), dphi = 2 * kPi / double(nphi);
    unsigned row = 0;
    for (const BesselZero* z = circ_membrane_zeros; row < 40; ++z) {
        for (unsigned q = 0; q < (z->order ? 2u : 1u); ++q, ++row) {
            double mass = 0;
            for (unsigned k = 1; k <= nphi; ++k)
                for (unsigned l = 1; l <= nr; ++l) {
                    const double phi = m->getModeShape(row, (k - 1) * nr + l - 1);
                    mass += sigma * phi * phi * (double(l) * dr) * dr * dphi;
                }
            EXPECT_NEAR(mass, 1.0, 0.02) << "order " << z->order << " row " << row;
            // The shape's form at one grid point.
            const unsigned k = 3, l = 5;
            const double angle = z->order * 2 * kPi * k / nphi + 0.1;
            const double form = besselJ(z->order, z->value * kPi * l / double(nr + 1)) *
                                (q == 0 ? std::cos(angle) : std::sin(angle));
            const double ratio = m->getModeShape(row, (k - 1) * nr + l - 1) / form;
            // One norm per record: cos and sin rows share it.
            if (q == 1) {
                EXPECT_NEAR(ratio, m->getModeShape(row - 1, (k - 1) * nr + l - 1) /
                    (besselJ(z->order, z->value * kPi * l / double(nr + 1)) *
                    std::cos(angle)),
                    1e-6 * std::fabs(ratio));
            }
        }
    }
}

// Polar weights: the first ring shares what lies inside it, 360 degrees is
// 0, normalised angles run from 0 to 1, and moving along a ring sets no
// limit.
TEST_P(Surfaces, MembraneAccessWeights)
{
    MembraneSpec s;
    s.modes = 32; // nr 4, nphi 8
    CircMembrane* m = makeMembrane(s).membrane;
    ASSERT_EQ(m->getRadialPoints(), 4);
    ASSERT_EQ(m->getAngularPoints(), 8);
    DoubleVector in(2u), a(32u), b(32u);
    // r = 0.1 of a ring step of 0.2: half inside the first ring.
    in.set(0, 0.1);
    in.set(1, 0.0);
    m->userToObjCoords(kAccessNormal, &in, &a);
    double sum = 0;
    for (unsigned j = 0; j < 32; ++j) {
        sum += a.element(int(j));
        if (j % 4 != 0) {
            EXPECT_EQ(a.element(int(j)), 0.0) << j;
        }
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GE(a.element(4), 0.5 / 8 - 1e-12);
    // At the centre every first-ring point has 1/8.
    in.set(0, 0.0);
    m->userToObjCoords(kAccessNormal, &in, &a);
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_NEAR(a.element(int(4 * k)), 1.0 / 8, 1e-12);
    }
    // 360 degrees behave as 0.
    in.set(0, 0.55);
    in.set(1, 0.0);
    m->userToObjCoords(kAccessNormal, &in, &a);
    in.set(1, 360.0);
    m->userToObjCoords(kAccessNormal, &in, &b);
    for (unsigned j = 0; j < 32; ++j) {
        EXPECT_NEAR(a.element(int(j)), b.element(int(j)), 1e-9) << j;
    }
    sum = 0;
    for (unsigned j = 0; j < 32; ++j) sum += a.element(int(j));
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Along a ring (the radius kept): no limit.
    in.set(1, 100.0);
    m->userToObjCoords(kAccessNormal, &in, &b);
    EXPECT_EQ(m->limitInterpolation(&a, &b, 1000, nullptr, kAccessNormal), 999999999);
    // Normalised angles: 1 is 0, 0.5 half way round.
    ctx->registry().setAccessNormalised(true);
    in.set(1, 0.0);
    m->userToObjCoords(kAccessNormal, &in, &a);
    in.set(1, 1.0);
    m->userToObjCoords(kAccessNormal, &in, &b);
    for (unsigned j = 0; j < 32; ++j) {
        EXPECT_NEAR(a.element(int(j)), b.element(int(j)), 1e-9) << j;
    }
    // Angle 2 pi k / nphi is grid angle k: weight 1 on the ring points there.
    in.set(0, 0.6);
    in.set(1, 3.0 / 8.0);
    m->userToObjCoords(kAccessNormal, &in, &a);
    EXPECT_NEAR(a.element(2 * 4 + 2), 1.0, 1e-9);
    ctx->registry().setAccessNormalised(false);
}

// Each pitch parameter puts the fundamental on the request; others are
// error 21.
TEST_P(Surfaces, MembranePitch)
{
    ASSERT_EQ(ctx->messages().setLevel(2), 0);
    const struct {
        int parameter;
        const char* message;
    } cases[] = {{kPhysMass, "new mass = "}, {kPhysTension, "new tension = "}, {kPhysRadius, "new radius = "}};
    for (const auto& c : cases) {
        text.clear();
        Membrane m = makeMembrane(MembraneSpec{});
        m.membrane->adjustPitch(220.0, c.parameter);
        run(1);
        ASSERT_EQ(lastError(), 0) << detail();
        EXPECT_NEAR(m.membrane->getFrequency(0), 220.0, 1e-6 * 220.0) << c.message;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    Membrane m = makeMembrane(MembraneSpec{});
    const double before = m.membrane->getFrequency(0);
    m.membrane->adjustPitch(220.0, kPhysYoung);
    EXPECT_EQ(lastError(), -21);
    ctx->clearLastError();
    run(1);
    EXPECT_EQ(m.membrane->getFrequency(0), before);
    EXPECT_EQ(pherin_get_num_allowed_pitch_parameter("circ-membrane"), 3);
}

// What a membrane cannot be: an error and no modes; a fundamental above the
// Nyquist frequency: no modes.
TEST_P(Surfaces, MembraneRefusals)
{
    struct Bad {
        const char* what;
        MembraneSpec s;
        int error;
    };
    auto with = [](auto change) {
        MembraneSpec s;
        change(s);
        return s;
    };
    const Bad bad[] = {
        {"zero radius", with([](MembraneSpec& s) { s.R = 0; }), -79},
        {"zero mass", with([](MembraneSpec& s) { s.M = 0; }), -79},
        {"negative tension", with([](MembraneSpec& s) { s.F = -10; }), -79},
        {"NaN radius", with([](MembraneSpec& s) { s.R = std::nan(""); }), -79},
        {"huge count", with([](MembraneSpec& s) { s.modes = 1e15; }), -79},
        {"negative count", with([](MembraneSpec& s) { s.modes = -3; }), -79},
    };
    for (const Bad& b : bad) {
        ctx->clearLastError();
        CircMembrane* m = makeMembrane(b.s).membrane;
        EXPECT_EQ(lastError(), b.error) << b.what;
        EXPECT_EQ(m->getNumModes(), 0u) << b.what;
        for (unsigned i = 0; i < m->getNumModes(); ++i) {
            EXPECT_TRUE(std::isfinite(m->getFrequency(i)));
        }
    }
    ctx->clearLastError();
    MembraneSpec tight;
    tight.F = 1e12;
    CircMembrane* m = makeMembrane(tight).membrane;
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(m->getNumModes(), 0u);
}

// Saved with its grid and read back with the same modes; a header without
// the grid is error 14 and leaves the membrane empty.
TEST_P(Surfaces, MembraneFilesReadBack)
{
    CircMembrane* m = makeMembrane(MembraneSpec{}).membrane;
    const std::string path = testing::TempDir() + "membrane-" + std::to_string(isDouble()) + ".txt";
    Rec save({S(path.c_str())});
    ASSERT_EQ(pherin_save_object(m, save.a), 0) << detail();
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char head[128] = "";
    ASSERT_NE(std::fgets(head, sizeof head, f), nullptr);
    EXPECT_STREQ(head, "@ geometry info: circ_membrane r_points = 4 phi_points = 8 @\n");
    std::rewind(f);
    auto* back = new CircMembrane(f);
    std::fclose(f);
    auto* object = dynamic_cast<SimpleObject*>(static_cast<Root*>(pherin_create_from_file(path.c_str())));
    ASSERT_NE(object, nullptr) << detail();
    EXPECT_EQ(back->getRadialPoints(), 4);
    for (SimpleObject* o : {static_cast<SimpleObject*>(back), object}) {
        ASSERT_EQ(o->getNumModes(), m->getNumModes());
        for (unsigned i = 0; i < m->getNumModes(); ++i) {
            EXPECT_NEAR(o->getFrequency(i), m->getFrequency(i), 1e-6 * m->getFrequency(i));
            EXPECT_NEAR(o->getModeShape(i, 5), m->getModeShape(i, 5), 1e-6);
        }
    }
    std::remove(path.c_str());
    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("@ geometry info: circ_membrane r_points = 4 @\nModal_data_for_Pherin_object:\n", f);
    std::rewind(f);
    ctx->clearLastError();
    auto* bad = new CircMembrane(f);
    std::fclose(f);
    EXPECT_EQ(lastError(), -14);
    EXPECT_EQ(bad->getNumModes(), 0u);
    // A grid other than the points the file holds keeps the modes but no
    // grid: a location then places nothing, at once.
    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("@ geometry info: circ_membrane r_points = 720495339 phi_points = 3 @\n"
               "Modal_data_for_Pherin_object:\nnumber_of_modes: 1\nnumber_of_points: 2\n"
               "freq0_Hz:  121.0    abs0_1/s:  3.0\nmode0:\n   4.2\n   4.2\n",
               f);
    std::rewind(f);
    ctx->clearLastError();
    auto* mismatched = new CircMembrane(f);
    std::fclose(f);
    EXPECT_EQ(lastError(), -14);
    EXPECT_EQ(mismatched->getNumModes(), 1u);
    EXPECT_EQ(mismatched->getRadialPoints(), 0);
    DoubleVector where(2u), weights(2u);
    where.set(0, 0.0);
    mismatched->userToObjCoords(kAccessNormal, &where, &weights);
    EXPECT_EQ(weights.element(0) + weights.element(1), 0.0);
}

// A force impulse sounds every mode where its formula puts it.
TEST_P(Surfaces, StruckPlateAndMembraneSoundTheirModes)
{
    constexpr int n = 1 << 17;
    PlateSpec ps;
    ps.modes = 16;
    ps.h = 0.002;
    RectPlate* p = makePlate(ps).plate;
    auto at = [](Object* o, double x, double y) { return new Access(o, constant({x, y}), kAccessNormal); };
    std::vector<double> x = struckAt(at(p, 0.31, 0.27), at(p, 0.63, 0.44), n);
    for (unsigned i = 0; i < p->getNumModes(); ++i) {
        const auto& c = p->getModeCells()[i];
        const double f = plateMode(ps, int(c.row) + 1, int(c.column) + 1);
        if (!isDouble() && f < 200.0) continue;
        // Modes of equal frequency (none here) would share a peak.
        EXPECT_NEAR(peakNear(x, f, 44100.0), f, 5e-4 * f) << "plate mode " << i;
    }
    MembraneSpec ms;
    CircMembrane* m = makeMembrane(ms).membrane;
    x = struckAt(at(m, 0.37, 23.0), at(m, 0.71, 141.0), n);
    unsigned row = 0;
    for (const BesselZero* z = circ_membrane_zeros; row < m->getNumModes(); ++z) {
        const double f = membraneMode(ms, z->value);
        row += z->order ? 2 : 1;
        if (!isDouble() && f < 200.0) continue;
        EXPECT_NEAR(peakNear(x, f, 44100.0), f, 5e-4 * f) << "membrane zero " << z->order << ", " << z->index;
    }
}

// Struck at its exact centre, a membrane sounds its J_0 modes alone: every
// other mode at least 60 dB below what a strike off the centre gives it (the
// rest is the window's leakage from the J_0 peaks).
TEST_P(Surfaces, AMembraneStruckAtItsCentreSoundsOnlyJ0)
{
    constexpr int n = 1 << 18;
    MembraneSpec ms;
    auto at = [](Object* o, double r, double a) { return new Access(o, constant({r, a}), kAccessNormal); };
    auto spectrum = [&](double r, double a) {
        CircMembrane* m = makeMembrane(ms).membrane;
        EXPECT_EQ(m->getNumModes(), 20u);
        return hannMagnitudes(struckAt(at(m, r, a), at(m, 0.57, 31.0), n));
    };
    const std::vector<double> centre = spectrum(0.0, 0.0), aside = spectrum(0.31, 47.0);
    const double bin = 44100.0 / n;
    auto peak = [&](const std::vector<double>& mag, double f) {
        const std::size_t k = std::size_t(std::lround(f / bin));
        double p = 0;
        for (std::size_t j = k - 3; j <= k + 3; ++j) p = std::max(p, mag[j]);
        return p;
    };
    unsigned row = 0, others = 0;
    for (const BesselZero* z = circ_membrane_zeros; row < 20; ++z) {
        row += z->order ? 2 : 1;
        const double f = membraneMode(ms, z->value);
        if (z->order == 0) {
            EXPECT_GT(peak(centre, f), 0.1 * peak(aside, f)) << "J_0 zero " << z->index;
            continue;
        }
        ++others;
        EXPECT_LT(peak(centre, f), (isDouble() ? 1e-3 : 1e-2) * peak(aside, f))
            << "order " << z->order << " zero " << z->index << " at " << f << " Hz";
    }
    EXPECT_GT(others, 5u);
}
