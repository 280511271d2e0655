// The brick and the tetrahedron: orientation repair, volumes, edges, shape
// functions, and the elastic brick as physics (rigid motions, the patch
// test, mass, exact integrals, orthotropic against isotropic data).
#include "physics_fixture.h"

#include "objects/SparseMatrix.h"

#include <cmath>
#include <memory>
#include <random>
#include <tuple>

using namespace phystest;

namespace {
class Bricks : public Physics {};

constexpr int kR[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
constexpr int kS[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
constexpr int kT[8] = {-1, -1, -1, -1, 1, 1, 1, 1};

// The unit cube [0, 1]^3 numbered as the reference brick, moved by f.
template <class F> void cube(Nodes& n, F f)
{
    for (int k = 0; k < 8; ++k) {
        double p[3] = {(kR[k] + 1) * 0.5, (kS[k] + 1) * 0.5, (kT[k] + 1) * 0.5};
        f(p);
        n.setCoordinate(k, p);
    }
}

IntVector identity8() { return ints({0, 1, 2, 3, 4, 5, 6, 7}); }

// The 24 x 24 element matrix of an elastic brick.
DoubleMatrix elementMatrix(const Hexahedra24& h, const Nodes& nodes, const Domains& d, int kind)
{
    DoubleMatrix m;
    EXPECT_TRUE(h.computeElementMatrix(kind, nodes, d, m));
    return m;
}

// K u for the 24 displacements u (component major).
std::vector<double> times(const DoubleMatrix& K, const std::vector<double>& u)
{
    std::vector<double> out(24, 0.0);
    for (unsigned i = 0; i < 24; ++i)
        for (unsigned j = 0; j < 24; ++j) out[i] += K.element(i, j) * u[j];
    return out;
}

double maxAbs(const DoubleMatrix& K)
{
    double m = 0;
    for (unsigned i = 0; i < 24; ++i)
        for (unsigned j = 0; j < 24; ++j) m = std::max(m, std::fabs(K.element(i, j)));
    return m;
}

Domains steel()
{
    Domains d(1);
    d.setPhysical(0, kPhysYoung, 2e11);
    d.setPhysical(0, kPhysPoisson, 0.3);
    d.setPhysical(0, kPhysDensity, 7800);
    return d;
}
} // namespace

TEST_F(Bricks, OrientationRepair)
{
    Nodes n(ctx, 8, 3);
    cube(n, [](double*) {});
    Hexahedra kept(0, identity8());
    kept.rearrange(n);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kept.indices[k], k);
    Hexahedra mirrored(0, ints({4, 5, 6, 7, 0, 1, 2, 3}));
    mirrored.rearrange(n);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(mirrored.indices[k], k);
    // All nodes on one point: error 113, the list kept.
    Nodes point(ctx, 8, 3);
    Hexahedra flat(0, identity8());
    ctx->clearLastError();
    flat.rearrange(point);
    EXPECT_EQ(lastError(), -113);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(flat.indices[k], k);
    // A pyramid (the face t = -1 on one point): node 5's row decides and the
    // faces are exchanged.
    Nodes pyramid(ctx, 8, 3);
    cube(pyramid, [](double* p) {
        if (p[2] == 0.0) p[0] = p[1] = 0.5;
    });
    Hexahedra apex(0, identity8());
    apex.rearrange(pyramid);
    EXPECT_EQ(apex.indices[0], 4);
    EXPECT_EQ(apex.indices[4], 0);
}

TEST_F(Bricks, VolumesEdgesAndShapeFunctions)
{
    Nodes n(ctx, 8, 3);
    cube(n, [](double*) {});
    EXPECT_NEAR(Hexahedra(0, identity8()).computeVolume(n), 1.0, 1e-15);
    EXPECT_NEAR(Hexahedra(0, ints({4, 5, 6, 7, 0, 1, 2, 3})).computeVolume(n), 1.0, 1e-15);
    Hexahedra h;
    for (auto [i, j, edge] : {std::tuple{0, 1, true}, {0, 3, true}, {0, 4, true}, {0, 2, false}, {0, 6, false},
                              {0, 0, false}})
        EXPECT_EQ(h.isContiguous(i, j), edge) << i << " " << j;
    DoubleMatrix N(1, 8);
    h.computeInterpolation(&N, 0, 0, 0);
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(N.element(0, k), 0.125);
    h.computeInterpolation(&N, 1, 1, -1);
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(N.element(0, k), k == 2 ? 1.0 : 0.0);
    // The plain brick adds nothing; neither does the elastic one's
    // geometrical stiffness; only the elastic brick has an elasticity matrix.
    SparseMatrix K(24, 24, 1);
    const Domains d = steel();
    h.computeStiffness(K, n, d, DoubleVector());
    h.computeMass(K, n, d, DoubleVector());
    Hexahedra24(Hexahedra(0, identity8())).computeGeometricalStiffness(K, n, d, DoubleVector());
    EXPECT_EQ(K.getCount(), 0);
    EXPECT_EQ(h.computeHook(d, 0), nullptr);
}

TEST_F(Bricks, ElasticityMatrices)
{
    Hexahedra24 h(Hexahedra(0, identity8()));
    Domains unit(1);
    unit.setPhysical(0, kPhysYoung, 1.0);
    unit.setPhysical(0, kPhysPoisson, 0.0);
    std::unique_ptr<DoubleMatrix> C(h.computeHook(unit, 0));
    ASSERT_TRUE(C);
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned j = 0; j < 6; ++j) EXPECT_EQ(C->element(i, j), i == j ? (i < 3 ? 1.0 : 0.5) : 0.0);
    const double E = 7e10, nu = 0.33;
    Domains iso(1), ortho(1);
    iso.setPhysical(0, kPhysYoung, E);
    iso.setPhysical(0, kPhysPoisson, nu);
    for (int k = 0; k < 3; ++k) {
        ortho.setPhysical(0, kPhysYoung, k, E);
        ortho.setPhysical(0, kPhysShearCoefficient, k, E / (2 * (1 + nu)));
    }
    for (int k = 0; k < 6; ++k) ortho.setPhysical(0, kPhysPoisson, k, nu);
    std::unique_ptr<DoubleMatrix> a(h.computeHook(iso, 0)), b(h.computeHook(ortho, 0));
    ASSERT_TRUE(a && b);
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned j = 0; j < 6; ++j) EXPECT_NEAR(b->element(i, j), a->element(i, j), 1e-9 * E) << i << j;
    // Too few orthotropic values: refused, nothing assembled.
    Domains short3(1);
    short3.setPhysical(0, kPhysYoung, 2, E);
    ctx->clearLastError();
    EXPECT_EQ(h.computeHook(short3, 0), nullptr);
    EXPECT_EQ(lastError(), -85);
    Nodes n(ctx, 8, 3);
    cube(n, [](double*) {});
    SparseMatrix K(24, 24, 1);
    h.computeStiffness(K, n, short3, DoubleVector());
    EXPECT_EQ(K.getCount(), 0);
}

// Distorted bricks hold the six rigid motions in their stiffness's null
// space, and their mass sums to 3 rho V.
TEST_F(Bricks, RigidMotionsAndMass)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.15, 0.15);
    const Domains d = steel();
    for (int trial = 0; trial < 5; ++trial) {
        Nodes n(ctx, 8, 3);
        cube(n, [&](double* p) {
            for (int a = 0; a < 3; ++a) p[a] += jitter(rng);
        });
        Hexahedra24 h(Hexahedra(0, identity8()));
        h.rearrange(n);
        const DoubleMatrix K = elementMatrix(h, n, d, 0);
        const double scale = maxAbs(K);
        // Three translations and three rotations (u = w x x).
        for (int motion = 0; motion < 6; ++motion) {
            std::vector<double> u(24, 0.0);
            for (int k = 0; k < 8; ++k) {
                const int node = h.indices[k];
                const double x[3] = {n.coordinate(node, 0), n.coordinate(node, 1), n.coordinate(node, 2)};
                double w[3] = {0, 0, 0}, v[3] = {0, 0, 0};
                if (motion < 3) {
                    v[motion] = 1.0;
                } else {
                    w[motion - 3] = 1.0;
                    v[0] = w[1] * x[2] - w[2] * x[1];
                    v[1] = w[2] * x[0] - w[0] * x[2];
                    v[2] = w[0] * x[1] - w[1] * x[0];
                }
                for (int c = 0; c < 3; ++c) u[std::size_t(8 * c + k)] = v[c];
            }
            for (double f : times(K, u)) ASSERT_LT(std::fabs(f), 1e-9 * scale) << "trial " << trial << " motion " << motion;
        }
        // The mass of a brick with flat faces (an affine image of the cube,
        // whose volume the twelve tetrahedra give exactly).
        double A[3][3];
        for (auto& r : A)
            for (double& x : r) x = jitter(rng);
        for (int a = 0; a < 3; ++a) A[a][a] += 1.0;
        Nodes flat(ctx, 8, 3);
        cube(flat, [&](double* p) {
            const double q[3] = {p[0], p[1], p[2]};
            for (int a = 0; a < 3; ++a) p[a] = A[a][0] * q[0] + A[a][1] * q[1] + A[a][2] * q[2];
        });
        Hexahedra24 g(Hexahedra(0, identity8()));
        g.rearrange(flat);
        const DoubleMatrix M = elementMatrix(g, flat, d, 1);
        double sum = 0;
        for (unsigned i = 0; i < 24; ++i)
            for (unsigned j = 0; j < 24; ++j) sum += M.element(i, j);
        EXPECT_NEAR(sum, 3 * 7800 * g.computeVolume(flat), 1e-9 * sum) << trial;
    }
}

// A cube's mass diagonal is rho integral of N_k^2, exactly (the 2-point rule
// integrates the products of trilinear functions); its stiffness diagonal
// too.
TEST_F(Bricks, ExactIntegralsOnACube)
{
    Nodes n(ctx, 8, 3);
    cube(n, [](double* p) {
        for (int a = 0; a < 3; ++a) p[a] *= 2.0;
    });
    Hexahedra24 h(Hexahedra(0, identity8()));
    Domains d(1);
    d.setPhysical(0, kPhysYoung, 1.0);
    d.setPhysical(0, kPhysPoisson, 0.0);
    d.setPhysical(0, kPhysDensity, 3.0);
    const DoubleMatrix M = elementMatrix(h, n, d, 1);
    // Side 2: the Jacobian is 1, and each axis gives the integral of
    // ((1 - r) / 2)^2, 2/3.
    const double mass = 3.0 * std::pow(8.0 / 12.0, 3);
    for (unsigned i = 0; i < 24; ++i) EXPECT_NEAR(M.element(i, i), mass, 1e-12) << i;
    // Stiffness (E = 1, nu = 0: C = diag(1, 1, 1, .5, .5, .5)) of u_x at
    // node 0: the integral of N,x^2 + .5 N,y^2 + .5 N,z^2, each 2/9.
    const DoubleMatrix K = elementMatrix(h, n, d, 0);
    const double expected = 2.0 / 9.0 * (1.0 + 0.5 + 0.5);
    EXPECT_NEAR(K.element(0, 0), expected, 1e-12);
}

// A 2 x 2 x 2 patch of distorted bricks under the displacements of a
// constant strain: the inner node is in equilibrium.
TEST_F(Bricks, ConstantStrainPatch)
{
    // 27 nodes of a 2 x 2 x 2 block, the inner one moved.
    Nodes n(ctx, 27, 3);
    auto id = [](int i, int j, int k) { return i + 3 * j + 9 * k; };
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                double p[3] = {double(i), double(j), double(k)};
                if (i == 1 && j == 1 && k == 1) {
                    p[0] += 0.21;
                    p[1] -= 0.13;
                    p[2] += 0.17;
                }
                n.setCoordinate(id(i, j, k), p);
            }
    const Domains d = steel();
    const int N = 27;
    std::vector<double> force(3 * N, 0.0);
    // u = A x with a general constant gradient A.
    const double A[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {-4e-4, 3e-4, 1.5e-3}};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                IntVector nodes(8);
                for (int c = 0; c < 8; ++c)
                    nodes[c] = id(i + (kR[c] + 1) / 2, j + (kS[c] + 1) / 2, k + (kT[c] + 1) / 2);
                Hexahedra24 h(Hexahedra(0, nodes));
                h.rearrange(n);
                const DoubleMatrix K = elementMatrix(h, n, d, 0);
                std::vector<double> u(24, 0.0);
                for (int c = 0; c < 8; ++c)
                    for (int a = 0; a < 3; ++a) {
                        double v = 0;
                        for (int b = 0; b < 3; ++b) v += A[a][b] * n.coordinate(h.indices[c], b);
                        u[std::size_t(8 * a + c)] = v;
                    }
                const std::vector<double> f = times(K, u);
                for (int c = 0; c < 8; ++c)
                    for (int a = 0; a < 3; ++a) force[std::size_t(3 * h.indices[c] + a)] += f[std::size_t(8 * a + c)];
            }
    double scale = 0;
    for (double f : force) scale = std::max(scale, std::fabs(f));
    const int inner = id(1, 1, 1);
    for (int a = 0; a < 3; ++a) EXPECT_LT(std::fabs(force[std::size_t(3 * inner + a)]), 1e-9 * scale) << a;
}

TEST_F(Bricks, Tetrahedra)
{
    Nodes n(ctx, 4, 3);
    const double c[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) n.setCoordinate(i, c[i]);
    Tetrahedron good(0, ints({0, 1, 2, 3}));
    EXPECT_NEAR(good.computeVolume(n), 1.0 / 6, 1e-15);
    good.rearrange(n);
    EXPECT_EQ(good.indices[0], 0);
    Tetrahedron swapped(0, ints({0, 2, 1, 3}));
    EXPECT_NEAR(swapped.computeVolume(n), -1.0 / 6, 1e-15);
    swapped.rearrange(n);
    EXPECT_EQ(swapped.indices[0], 2);
    EXPECT_EQ(swapped.indices[3], 0);
    EXPECT_NEAR(swapped.computeVolume(n), 1.0 / 6, 1e-15);
    Nodes plane(ctx, 4, 3);
    const double f[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    for (int i = 0; i < 4; ++i) plane.setCoordinate(i, f[i]);
    Tetrahedron flat(0, ints({0, 1, 2, 3}));
    EXPECT_EQ(flat.computeVolume(plane), 0.0);
    flat.rearrange(plane);
    EXPECT_EQ(flat.indices[1], 1);
    EXPECT_TRUE(good.isContiguous(0, 3));
    EXPECT_TRUE(good.isContiguous(3, 0));
    EXPECT_FALSE(good.isContiguous(0, 2));
    EXPECT_FALSE(good.isContiguous(1, 3));
    SparseMatrix K(4, 4, 1);
    good.computeStiffness(K, n, Domains(1), DoubleVector());
    good.computeMass(K, n, Domains(1), DoubleVector());
    EXPECT_EQ(K.getCount(), 0);
    // The mass integrand warns of a mirrored order.
    ASSERT_EQ(ctx->messages().setLevel(1), 0);
    DoubleMatrix X(4, 3), N(1, 4), dN(3, 4), Me;
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned a = 0; a < 3; ++a) X.set(i, a, c[i == 1 ? 2 : i == 2 ? 1 : i][a]);
    for (unsigned k = 0; k < 4; ++k) N.set(0, k, 0.25);
    const double dNr[3][4] = {{-1, 1, 0, 0}, {-1, 0, 1, 0}, {-1, 0, 0, 1}};
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned k = 0; k < 4; ++k) dN.set(i, k, dNr[i][k]);
    text.clear();
    good.computeIntegrandMass(&Me, &X, 1.0, 2.0, &N, &dN);
    EXPECT_NE(text.find("The jacobian determinant is negative, please double check your mesh"), std::string::npos);
    EXPECT_NEAR(Me.element(0, 0), 0.0625 * 2.0 * -1.0, 1e-15);
}
