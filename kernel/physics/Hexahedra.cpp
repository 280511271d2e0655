/*
 * Gives the eight-node brick its shape functions, volume and node order, and for the variant with
 * three displacements a node the 24 x 24 element matrices. Hexahedra24::computeGeneric asks
 * computeElementMatrix for the stiffness or the mass and adds it to the global matrix on success.
 * That sum runs over eight integration points: interpolation and derivatives at the point, then
 * operatorsAt for the Jacobian, then the integrand. Displacements are numbered component by
 * component, and strains and stresses run xx, yy, zz, xy, yz, xz.
 */
#include "physics/Elements.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/SparseMatrix.h"
#include "physics/Nodes.h"

#include <cmath>
#include <initializer_list>

namespace Pherin {

namespace {
// Corner k sits at (kR[k], kS[k], kT[k]) of the reference cube: 0 to 3 go round the face t = -1,
// and k + 4 lies across from k on t = 1. Corner 6 is (1, 1, 1). The interpolation, isContiguous
// and rearrange depend on this order.
constexpr int kR[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
constexpr int kS[8] = {-1, -1, 1, 1, -1, -1, 1, 1};
constexpr int kT[8] = {-1, -1, -1, -1, 1, 1, 1, 1};

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

Context* contextOf(Context* own) { return own ? own : getCurrentContext(); }
} // namespace

// ---------------------------------------------------------------- Hexahedra

Hexahedra::Hexahedra() : Element(8, 0) {}

Hexahedra::Hexahedra(int d, const IntVector& list) : Element(d, list) { keepFirst(8); }

void Hexahedra::fromIndexToRST(int node, int& r, int& s, int& t)
{
    if (node < 0 || node > 7) return;
    r = kR[node];
    s = kS[node];
    t = kT[node];
}

void Hexahedra::computeInterpolation(DoubleMatrix* N, double r, double s, double t) const
{
    if (!N) return;
    // At its own corner each factor is 2, giving 8 * 0.125 = 1. At another corner at least one
    // factor is 0. So the eight values interpolate the nodes, and they add up to 1 everywhere in
    // the brick.
    for (unsigned k = 0; k < 8; ++k)
        N->set(0, k, (1.0 + kR[k] * r) * (1.0 + kS[k] * s) * (1.0 + kT[k] * t) * 0.125);
}

void Hexahedra::computeInterpolationDerivative(DoubleMatrix* dN, double r, double s, double t) const
{
    if (!dN) return;
    for (unsigned k = 0; k < 8; ++k) {
        // Each row replaces one factor by its slope: row 0 is d/dr, row 1 d/ds, row 2 d/dt. These
        // are derivatives in reference coordinates, which operatorsAt turns into derivatives in x,
        // y and z.
        dN->set(0, k, kR[k] * (1.0 + kS[k] * s) * (1.0 + kT[k] * t) * 0.125);
        dN->set(1, k, kS[k] * (1.0 + kR[k] * r) * (1.0 + kT[k] * t) * 0.125);
        dN->set(2, k, kT[k] * (1.0 + kR[k] * r) * (1.0 + kS[k] * s) * 0.125);
    }
}

void Hexahedra::computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                 const DoubleVector&) const
{
    // The kinds passed on are 0 for stiffness, 1 for mass and 2 for geometrical stiffness.
    computeGeneric(0, K, nodes, domains);
}

void Hexahedra::computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains, const DoubleVector&) const
{
    computeGeneric(1, M, nodes, domains);
}

void Hexahedra::computeGeometricalStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                            const DoubleVector&) const
{
    computeGeneric(2, K, nodes, domains);
}

void Hexahedra::computeGeneric(int, SparseMatrix&, const Nodes&, const Domains&) const {}

bool Hexahedra::isContiguous(int i, int j) const
{
    if (i < 0 || i > 7 || j < 0 || j > 7) return false;
    // i and j are corner numbers, not mesh nodes. Each coordinate differs by 0 or 2, so a sum of 2
    // means one edge: corners 0 and 1 give 2, 0 and 2 give 4 across a face, 0 and 6 give 6 through
    // the body, and a corner with itself 0.
    return std::abs(kR[i] - kR[j]) + std::abs(kS[i] - kS[j]) + std::abs(kT[i] - kT[j]) == 2;
}

double Hexahedra::computeVolume(const Nodes& nodes) const
{
    if (indices.size() < 8) return 0.0;
    double P[8][3], c[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 8; ++k) {
        corner(nodes, k, P[k]);
        for (int a = 0; a < 3; ++a) c[a] += P[k][a];
    }
    for (double& x : c) x /= double(getNumNodes());
    static constexpr int kTriangles[12][3] = {{1, 0, 2}, {3, 0, 2}, {5, 1, 6}, {2, 1, 6}, {2, 3, 6}, {7, 3, 6},
                                              {5, 1, 4}, {0, 1, 4}, {0, 3, 4}, {7, 3, 4}, {5, 4, 6}, {7, 4, 6}};
    double volume = 0.0;
    for (const auto& tri : kTriangles) {
        const double* A = P[tri[0]];
        double CA[3], BA[3], DA[3], n[3];
        for (int a = 0; a < 3; ++a) {
            CA[a] = c[a] - A[a];
            BA[a] = P[tri[1]][a] - A[a];
            DA[a] = P[tri[2]][a] - A[a];
        }
        cross3(BA, DA, n);
        // A sixth of the triple product is the volume of the tetrahedron from the triangle to the
        // centre c. For the unit cube each is 1 * 0.5 / 6 = 1/12, and twelve make 1. The absolute
        // value evens out the mixed winding of the triangles, but the sum is right only if c sees
        // each face from inside.
        volume += std::fabs(dot3(CA, n)) * 0.16666666666666666;
    }
    return volume;
}

void Hexahedra::rearrange(const Nodes& nodes, double tolerance)
{
    if (indices.size() < 8) return;
    static constexpr int kCorners[8][4] = {{0, 1, 3, 4}, {3, 0, 2, 7}, {2, 3, 1, 6}, {1, 2, 0, 5},
                                           {5, 6, 4, 1}, {6, 7, 5, 2}, {7, 6, 3, 4}, {4, 5, 7, 0}};
    double P[8][3];
    for (int k = 0; k < 8; ++k) corner(nodes, k, P[k]);
    double x = 0.0;
    for (const auto& row : kCorners) {
        double w1[3], w2[3], w3[3], c[3];
        for (int a = 0; a < 3; ++a) {
            w1[a] = P[row[0]][a] - P[row[1]][a];
            w2[a] = P[row[0]][a] - P[row[2]][a];
            w3[a] = P[row[0]][a] - P[row[3]][a];
        }
        // The triple product is the signed volume spanned by the corner's three edges. At corner 0
        // of a unit cube w1, w2 and w3 are (-1, 0, 0), (0, -1, 0) and (0, 0, -1), and x comes to
        // 1.
        cross3(w2, w1, c);
        x = dot3(w3, c);
        // A corner flatter than the tolerance is passed over and the next one tried.
        if (std::fabs(x) >= tolerance) break;
    }
    // Written as a negation so that a NaN is refused too. On this way out the node order stays as
    // it was.
    if (!(std::fabs(x) >= 1e-13)) {
        if (Context* ctx = contextOf(context_)) ctx->errors().error(113);
        return;
    }
    // A negative value means a mirrored order. Exchanging the faces 0 to 3 and 4 to 7 mirrors it
    // back, which also turns round the sign of the determinant in operatorsAt.
    if (x < 0.0) {
        IntVector copy(indices);
        for (int j = 0; j < 4; ++j) {
            indices[j] = copy[j + 4];
            indices[j + 4] = copy[j];
        }
    }
}

// ---------------------------------------------------------------- Hexahedra24

Hexahedra24::Hexahedra24(const Hexahedra& brick) : Hexahedra(brick) {}

// Builds the 6 x 6 matrix from strains to stresses; the caller deletes it. At most one modulus
// stands for an isotropic material, more for an orthotropic one. Null, with error 85, means that
// an orthotropic domain lacks some of its constants.
DoubleMatrix* Hexahedra24::computeHook(const Domains& domains, int d) const
{
    const unsigned dim = domains.getPhysicalDimension(d, kPhysYoung);
    auto* C = new DoubleMatrix(6, 6);
    C->zero();
    if (dim <= 1) {
        const double E = domains.getPhysical(d, kPhysYoung), nu = domains.getPhysical(d, kPhysPoisson);
        // With E = 2.5 and nu = 0.25 both constants come to 1: the normal diagonal is then 3, the
        // entries beside it 1 and the shear diagonal 1. nu may not be 0.5 or -1, where a divisor
        // is 0.
        const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), mu = E / (2.0 * (1.0 + nu));
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 3; ++j) C->set(i, j, lambda);
        for (unsigned i = 0; i < 3; ++i) C->set(i, i, C->element(i, i) + 2.0 * mu);
        for (unsigned i = 3; i < 6; ++i) C->set(i, i, mu);
        return C;
    }
    if (dim < 3 || domains.getPhysicalDimension(d, kPhysPoisson) < 6 ||
        domains.getPhysicalDimension(d, kPhysShearCoefficient) < 3) {
        delete C;
        if (Context* ctx = contextOf(context_))
            ctx->errors().error(85, "an orthotropic domain needs three moduli, six Poisson ratios and three shear "
                                    "coefficients (domain %i)",
                                d);
        return nullptr;
    }
    double E[3], G[3], nu[6];
    for (unsigned k = 0; k < 3; ++k) {
        E[k] = domains.getPhysical(d, kPhysYoung, k);
        G[k] = domains.getPhysical(d, kPhysShearCoefficient, k);
    }
    // The ratios pair up as 0 with 2 for x and y, 1 with 4 for x and z, and 3 with 5 for y and z.
    // Each of the first three diagonal entries uses the pair of the other two axes.
    for (unsigned k = 0; k < 6; ++k) nu[k] = domains.getPhysical(d, kPhysPoisson, k);
    const double delta =
        std::fabs((1.0 - nu[0] * nu[2] - nu[3] * nu[5] - nu[1] * nu[4] - 2.0 * nu[2] * nu[4] * nu[5]) / (E[0] * E[1] * E[2]));
    // With all ratios 0 and positive moduli, delta is 1 / (E[0] * E[1] * E[2]) and this entry
    // comes back to E[0].
    C->set(0, 0, (1.0 - nu[3] * nu[5]) / (E[1] * E[2] * delta));
    C->set(1, 1, (1.0 - nu[1] * nu[4]) / (E[0] * E[2] * delta));
    C->set(2, 2, (1.0 - nu[0] * nu[2]) / (E[0] * E[1] * delta));
    const double c01 = (nu[2] + nu[3] * nu[4]) / (E[1] * E[2] * delta);
    const double c12 = (nu[5] + nu[0] * nu[4]) / (E[0] * E[2] * delta);
    const double c02 = (nu[1] + nu[0] * nu[3]) / (E[0] * E[1] * delta);
    C->set(0, 1, c01);
    C->set(1, 0, c01);
    C->set(1, 2, c12);
    C->set(2, 1, c12);
    C->set(0, 2, c02);
    C->set(2, 0, c02);
    C->set(3, 3, G[2]);
    C->set(4, 4, G[1]);
    C->set(5, 5, G[0]);
    return C;
}

namespace {
// J = dN X (3 x 3), its determinant and inverse; D = J^-1 dN (3 x 8).
struct PointOperators {
    double J[3][3], Jinv[3][3], det;
    double D[3][8];
};

PointOperators operatorsAt(const DoubleMatrix& X, const DoubleMatrix& dN)
{
    // Rows of J are the reference directions, columns x, y and z. A cube of edge 1 in reference
    // order has J = 0.5 I, det = 0.125 and D = 2 dN. The inverse divides by det, so it has meaning
    // only where the element has volume.
    PointOperators p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 8; ++k) s += dN.element(unsigned(i), unsigned(k)) * X.element(unsigned(k), unsigned(j));
            p.J[i][j] = s;
        }
    const double(&J)[3][3] = p.J;
    p.det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
            J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    const double inv = 1.0 / p.det;
    p.Jinv[0][0] = (J[1][1] * J[2][2] - J[1][2] * J[2][1]) * inv;
    p.Jinv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) * inv;
    p.Jinv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) * inv;
    p.Jinv[1][0] = (J[1][2] * J[2][0] - J[1][0] * J[2][2]) * inv;
    p.Jinv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) * inv;
    p.Jinv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) * inv;
    p.Jinv[2][0] = (J[1][0] * J[2][1] - J[1][1] * J[2][0]) * inv;
    p.Jinv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) * inv;
    p.Jinv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) * inv;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 8; ++k) {
            double s = 0.0;
            for (int j = 0; j < 3; ++j) s += p.Jinv[i][j] * dN.element(unsigned(j), unsigned(k));
            p.D[i][k] = s;
        }
    return p;
}

// B = S G: the six strains from the 24 nodal displacements (component
// major: 8c + k).
void strainOperator(const PointOperators& p, double B[6][24])
{
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 24; ++j) B[i][j] = 0.0;
    for (int k = 0; k < 8; ++k) {
        B[0][k] = p.D[0][k];          // du_x / dx
        B[1][8 + k] = p.D[1][k];      // du_y / dy
        B[2][16 + k] = p.D[2][k];     // du_z / dz
        // Shears are stored as the full sum of both slopes, without a half, which is why
        // computeHook puts mu and not 2 mu on the shear diagonal.
        B[3][k] = p.D[1][k];          // du_x / dy
        B[3][8 + k] = p.D[0][k];      //  + du_y / dx
        B[4][8 + k] = p.D[2][k];      // du_y / dz
        B[4][16 + k] = p.D[1][k];     //  + du_z / dy
        B[5][k] = p.D[2][k];          // du_x / dz
        B[5][16 + k] = p.D[0][k];     //  + du_z / dx
    }
}
} // namespace

void Hexahedra24::computeIntegrandStiffness(DoubleMatrix* Ke, DoubleMatrix* X, DoubleMatrix* C, DoubleMatrix* dN,
                                            DoubleMatrix*) const
{
    if (!Ke || !X || !C || !dN) return;
    const PointOperators p = operatorsAt(*X, *dN);
    double B[6][24];
    strainOperator(p, B);
    double CB[6][24];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 24; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += C->element(unsigned(i), unsigned(k)) * B[k][j];
            CB[i][j] = s;
        }
    for (unsigned i = 0; i < 24; ++i)
        for (unsigned j = 0; j < 24; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += B[k][i] * CB[k][j];
            // set overwrites all 576 entries, so Ke needs no clearing; det turns reference volume
            // into real volume.
            Ke->set(i, j, p.det * s);
        }
}

bool Hexahedra24::computeIntegrandMass(DoubleMatrix* Me, DoubleMatrix* X, double density, DoubleMatrix* N,
                                       DoubleMatrix* dN) const
{
    if (!Me || !X || !N || !dN) return false;
    const PointOperators p = operatorsAt(*X, *dN);
    double P[3][3];
    // Jinv J is the identity up to rounding. If det is 0 the inverse holds infinities or NaN, and
    // the negated test below refuses a NaN determinant as well.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += p.Jinv[i][k] * p.J[k][j];
            P[i][j] = s;
        }
    const double detP = P[0][0] * (P[1][1] * P[2][2] - P[1][2] * P[2][1]) -
                        P[0][1] * (P[1][0] * P[2][2] - P[1][2] * P[2][0]) +
                        P[0][2] * (P[1][0] * P[2][1] - P[1][1] * P[2][0]);
    if (!(std::fabs(detP) >= 1e-20)) {
        if (Context* ctx = getCurrentContext()) ctx->errors().error(0, 154, "kernel/physics/Hexahedra24");
        return false;
    }
    // Only the three blocks that join equal components are written, so the rest has to be cleared.
    Me->zero();
    // Since the shape functions add up to 1, the 64 entries of each block add up to det * density,
    // the mass this point gives to one direction.
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned l = 0; l < 8; ++l)
                Me->set(8 * c + k, 8 * c + l, p.det * density * N->element(0, k) * N->element(0, l));
    return true;
}

void Hexahedra24::computeIntegrandGeometricalStiffness(DoubleMatrix* Kg, DoubleMatrix* X, DoubleMatrix* dN,
                                                       DoubleVector* stress) const
{
    if (!Kg || !X || !dN || !stress || stress->size() < 6) return;
    const PointOperators p = operatorsAt(*X, *dN);
    const double s[6] = {stress->element(0), stress->element(1), stress->element(2),
                         stress->element(3), stress->element(4), stress->element(5)};
    // The six stresses as a symmetric tensor: entry 3 is xy, 4 yz, 5 xz.
    const double s3[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
    // (G^T Sigma G)(8c + k, 8c' + l) = delta(c, c') sum_ij D(i, k) s3(i, j) D(j, l).
    Kg->zero();
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned l = 0; l < 8; ++l) {
            double v = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) v += p.D[i][k] * s3[i][j] * p.D[j][l];
            for (unsigned c = 0; c < 3; ++c) Kg->set(8 * c + k, 8 * c + l, p.det * v);
        }
}

bool Hexahedra24::computeElementMatrix(int kind, const Nodes& nodes, const Domains& domains, DoubleMatrix& out) const
{
    // Refused before out is touched: fewer than eight nodes, or a kind other than 0 and 1. A
    // missing material matrix does the same.
    if (indices.size() < 8 || (kind != 0 && kind != 1)) return false;
    DoubleMatrix* C = nullptr;
    double density = 0.0;
    if (kind == 0) {
        C = computeHook(domains, domain);
        if (!C) return false;
    } else {
        density = domains.getPhysical(domain, kPhysDensity);
    }
    DoubleMatrix X(8, 3), N(1, 8), dN(3, 8), point(24, 24);
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned a = 0; a < 3; ++a)
            X.set(k, a, a < unsigned(nodes.dimension()) ? nodes.coordinate(indices[int(k)], int(a)) : 0.0);
    out.resize(24, 24, false);
    out.zero();
    // 1 / sqrt(3), the two-point Gauss position. Its weights are 1, so the points are added
    // without a factor.
    const double g = 0.5773502691896257;
    for (double r : {g, -g})
        for (double s : {g, -g})
            for (double t : {g, -g}) {
                computeInterpolation(&N, r, s, t);
                computeInterpolationDerivative(&dN, r, s, t);
                if (kind == 0) {
                    computeIntegrandStiffness(&point, &X, C, &dN, nullptr);
                } else if (!computeIntegrandMass(&point, &X, density, &N, &dN)) {
                    continue; // a point that fails adds nothing
                }
                out.add(point);
            }
    delete C;
    return true;
}

void Hexahedra24::computeGeneric(int kind, SparseMatrix& K, const Nodes& nodes, const Domains& domains) const
{
    DoubleMatrix Ke;
    if (computeElementMatrix(kind, nodes, domains, Ke)) addGlobal(K, Ke);
}

void Hexahedra24::computeStrain(DoubleVector& strain, const Nodes& nodes, double r, double s, double t) const
{
    // B U with U, the element's nodal displacements, zero: no strain.
    (void)nodes, (void)r, (void)s, (void)t;
    if (strain.size() < 6) strain.resize(6, false);
    strain.zero();
}

void Hexahedra24::computeStress(DoubleVector& stress, const Nodes& nodes, DoubleMatrix* C, double r, double s,
                                double t) const
{
    // computeStrain widens strain to six if stress is shorter, so both loops stop at the smaller
    // of the vector and C. Without C, stress keeps its old values.
    DoubleVector strain(stress.size());
    computeStrain(strain, nodes, r, s, t);
    if (!C) return;
    for (unsigned i = 0; i < stress.size() && i < C->getRows(); ++i) {
        double v = 0.0;
        for (unsigned j = 0; j < strain.size() && j < C->getColumns(); ++j) v += C->element(i, j) * strain.element(int(j));
        stress.set(int(i), v);
    }
}

} // namespace Pherin
