/*
 * Builds the 24 by 24 stiffness, mass and geometric stiffness matrices of a four-corner shell
 * element, and answers geometric questions about it: corner order, closest point, reference
 * coordinates. The three matrix calls go through computeGeneric to computeElementMatrix, which
 * integrates in a local frame with 20 unknowns, adds a small drilling term for the rotation about
 * the normal, and turns the result to global axes. Only a matrix that was completed reaches
 * addGlobal. The integration helpers share the corner signs and one strain order (xx, yy, zz, xy,
 * yz, xz), so a change to either must be made throughout.
 */
#include "physics/Elements.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "objects/SparseMatrix.h"
#include "physics/Nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace Pherin {

namespace {
// Reference coordinates of corners 0 to 3, running round the square from (-1, -1). The shape
// functions, the triangle mapping in computeClosestDistance and the signs in physicalToRST all
// rely on this order.
constexpr int kCornerR[4] = {-1, 1, 1, -1};
constexpr int kCornerS[4] = {-1, -1, 1, 1};

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub3(const double a[3], const double b[3], double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
// The result must not share storage with an input: out[0] is written before a[0] and b[0] are last
// read.
void cross3(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double norm3(const double a[3]) { return std::sqrt(dot3(a, a)); }
// Limits to [0, 1]; a value that is not a number becomes 1.
double clamp01(double x)
{
    // Tested first because std::clamp would hand a NaN back, both of its comparisons being false.
    if (std::isnan(x)) return 1.0;
    return std::clamp(x, 0.0, 1.0);
}

} // namespace

Quadrilateral::Quadrilateral() : Element(4, 0) {}

Quadrilateral::Quadrilateral(int d, const IntVector& list) : Element(d, list) { keepFirst(4); }

void Quadrilateral::computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                     const DoubleVector& u) const
{
    computeGeneric(0, K, nodes, domains, u);
}

void Quadrilateral::computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                                const DoubleVector& u) const
{
    computeGeneric(1, M, nodes, domains, u);
}

void Quadrilateral::computeGeometricalStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                                const DoubleVector& u) const
{
    computeGeneric(2, K, nodes, domains, u);
}

// Elastic matrix in the strain order xx, yy, zz, xy, yz, xz; the caller owns it and must delete
// it. With E = 91 and nu = 0.3, c is 100, the off-diagonal terms are 30 and the shear terms 35,
// which is E / (2 (1 + nu)). A domain outside the list reads as 0, so the matrix is then all
// zeros.
DoubleMatrix* Quadrilateral::computeHook(const Domains& domains, int d) const
{
    const double E = domains.getPhysical(d, kPhysYoung), nu = domains.getPhysical(d, kPhysPoisson);
    auto* H = new DoubleMatrix(6, 6);
    H->zero();
    const double c = E / (1.0 - nu * nu);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) H->set(i, j, i == j ? c : c * nu);
    for (unsigned i = 3; i < 6; ++i) H->set(i, i, c * (1.0 - nu) * 0.5);
    return H;
}

namespace {

// 1 / sqrt(3), the abscissa of the two-point Gauss rule on [-1, 1]; both points have weight 1, so
// no weight appears in the 2 by 2 loops.
constexpr double kGauss = 0.5773502691896257;
constexpr double kShearCorrection = 0.8333333333333333;
constexpr double kTwelfth = 0.08333333333333333;
constexpr double kDrilling = 1e-5;
// Compared with the absolute value of the determinant, so that a reversed corner order alone does
// not count as no area.
constexpr double kJacobianFloor = 1e-20;

// Local degrees of freedom: kind k (u, v, w, beta x, beta y) of corner i at
// 4 k + i.
enum : int { kU = 0, kV = 4, kW = 8, kBx = 12, kBy = 16 };

// Shape functions and their derivatives by x and y at a reference point,
// from the first two coordinates of the corners; false when the Jacobian's
// determinant is below the floor.
struct PointData {
    double N[4];
    double dx[4];
    double dy[4];
    // Signed ratio of real to reference area. A 4 by 2 rectangle gives 2 at each of the four Gauss
    // points, which add up to its area of 8; corners running the other way round give -2.
    double det;
};

void shape(const double X[4][3], double r, double s, PointData& p)
{
    double dr[4], ds[4];
    for (int i = 0; i < 4; ++i) {
        p.N[i] = (1.0 + kCornerR[i] * r) * (1.0 + kCornerS[i] * s) / 4.0;
        dr[i] = kCornerR[i] * (1.0 + kCornerS[i] * s) / 4.0;
        ds[i] = kCornerS[i] * (1.0 + kCornerR[i] * r) / 4.0;
    }
    double J[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 2; ++b) {
            // Row 0 of J is the derivative of the position by r, row 1 by s. The derivatives of
            // the four shape functions sum to 0, so a common offset of the corners cancels and
            // callers need not move the origin.
            J[0][b] += dr[i] * X[i][b];
            J[1][b] += ds[i] * X[i][b];
        }
    p.det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
    // A zero determinant gives zero derivatives instead of a division by zero. Nothing is reported
    // here; a caller that has to know must test p.det.
    const double inv = p.det != 0.0 ? 1.0 / p.det : 0.0;
    for (int i = 0; i < 4; ++i) {
        p.dx[i] = (J[1][1] * dr[i] - J[0][1] * ds[i]) * inv;
        p.dy[i] = (-J[1][0] * dr[i] + J[0][0] * ds[i]) * inv;
    }
}

// out += f * B^T H B for a strain matrix B of 6 rows over the 20 local
// unknowns, given by its non-zero entries.
struct StrainRows {
    double b[6][20];
};

// Forms H B first and then B^T (H B), which takes 3120 products instead of the 14400 of a direct
// fourfold sum. It adds to out, so contributions from several points and strain parts can be
// collected in one matrix.
void addBtHB(double out[20][20], const StrainRows& B, const double H[6][6], double f)
{
    double HB[6][20];
    for (int a = 0; a < 6; ++a)
        for (int j = 0; j < 20; ++j) {
            double v = 0.0;
            for (int c = 0; c < 6; ++c) v += H[a][c] * B.b[c][j];
            HB[a][j] = v;
        }
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            double v = 0.0;
            for (int a = 0; a < 6; ++a) v += B.b[a][i] * HB[a][j];
            out[i][j] += f * v;
        }
}

// Strain matrices (rows xx, yy, zz, xy, yz, xz) of one part at a point.
void membraneRows(const PointData& p, StrainRows& B)
{
    std::fill(&B.b[0][0], &B.b[0][0] + 120, 0.0);
    for (int i = 0; i < 4; ++i) {
        B.b[0][kU + i] = p.dx[i];
        B.b[1][kV + i] = p.dy[i];
        // Row xy holds the full shear strain du/dy + dv/dx, without a factor of one half, to match
        // the shear terms of computeHook.
        B.b[3][kU + i] = p.dy[i];
        B.b[3][kV + i] = p.dx[i];
    }
}

// Same pattern as membraneRows with beta x and beta y in place of u and v. The rows give
// curvatures; the strain at height z is z times them, which is why callers weight this part by h^3
// / 12, the integral of z squared through the thickness.
void bendingRows(const PointData& p, StrainRows& B)
{
    std::fill(&B.b[0][0], &B.b[0][0] + 120, 0.0);
    for (int i = 0; i < 4; ++i) {
        B.b[0][kBx + i] = p.dx[i];
        B.b[1][kBy + i] = p.dy[i];
        B.b[3][kBx + i] = p.dy[i];
        B.b[3][kBy + i] = p.dx[i];
    }
}

// xz: dw/dx + beta x; yz: dw/dy + beta y (either or both).
void shearRows(const PointData& p, StrainRows& B, bool xz, bool yz)
{
    // Both rows are cleared first, so a strain that is not asked for stays zero and adds nothing
    // to the product.
    std::fill(&B.b[0][0], &B.b[0][0] + 120, 0.0);
    for (int i = 0; i < 4; ++i) {
        if (yz) {
            B.b[4][kW + i] = p.dy[i];
            B.b[4][kBy + i] = p.N[i];
        }
        if (xz) {
            B.b[5][kW + i] = p.dx[i];
            B.b[5][kBx + i] = p.N[i];
        }
    }
}

// The stress H B u20 of one strain matrix.
void stressOf(const StrainRows& B, const double H[6][6], const double* u20, double sigma[6])
{
    double e[6];
    for (int a = 0; a < 6; ++a) {
        double v = 0.0;
        for (int j = 0; j < 20; ++j) v += B.b[a][j] * u20[j];
        e[a] = v;
    }
    for (int a = 0; a < 6; ++a) {
        double v = 0.0;
        for (int c = 0; c < 6; ++c) v += H[a][c] * e[c];
        sigma[a] = v;
    }
}

// out += f detJ Gq^T Sigma Gq for a stress (xx, yy, zz, xy, yz, xz). The
// exact form couples u with beta x and v with beta y; the reduced form
// repeats the stress tensor on every field, the slopes of the rotations
// scaled by h.
void addGeometric(double out[20][20], const PointData& p, const double sigma[6], bool reduced, double h, double f)
{
    // The zz entry need not be zero: computeHook couples zz with xx and yy, so in-plane strains
    // give a zz stress although no strain row zz is ever filled.
    const double S[3][3] = {{sigma[0], sigma[3], sigma[5]}, {sigma[3], sigma[1], sigma[4]}, {sigma[5], sigma[4], sigma[2]}};
    // Gq: 15 rows (field x direction) over 20 unknowns, one corner block per field.
    double G[15][20] = {};
    for (int f5 = 0; f5 < 5; ++f5) {
        const double scale = (reduced && f5 >= 3) ? h : 1.0;
        for (int i = 0; i < 4; ++i) {
            G[f5 * 3 + 0][f5 * 4 + i] = p.dx[i] * scale;
            G[f5 * 3 + 1][f5 * 4 + i] = p.dy[i] * scale;
            // The third direction runs through the thickness. A rotation moves a point at height z
            // by z beta, whose derivative by z is beta itself, hence N here and zero for u, v and
            // w.
            G[f5 * 3 + 2][f5 * 4 + i] = f5 >= 3 ? p.N[i] : 0.0;
        }
    }
    double Sigma[15][15] = {};
    auto block = [&](int a, int b) {
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) Sigma[a * 3 + x][b * 3 + y] = S[x][y];
    };
    // Fields are numbered u, v, w, beta x, beta y. Blocks on the diagonal let the stress act on
    // each field alone; the pairs (0, 3) and (1, 4) are written both ways round to keep the matrix
    // symmetric.
    if (reduced) {
        for (int k = 0; k < 5; ++k) block(k, k);
    } else {
        block(0, 3);
        block(3, 0);
        block(1, 4);
        block(4, 1);
    }
    double SG[15][20];
    for (int a = 0; a < 15; ++a)
        for (int j = 0; j < 20; ++j) {
            double v = 0.0;
            for (int c = 0; c < 15; ++c) v += Sigma[a][c] * G[c][j];
            SG[a][j] = v;
        }
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            double v = 0.0;
            for (int a = 0; a < 15; ++a) v += G[a][i] * SG[a][j];
            out[i][j] += f * p.det * v;
        }
}

} // namespace

// Kind 0 is stiffness, 1 mass, 2 geometric stiffness. Global unknowns are grouped by component,
// not by corner: entry 4 a + k belongs to corner k, with a = 0 to 2 for the translations and 3 to
// 5 for the rotations. On false, out is left as it was.
bool Quadrilateral::computeElementMatrix(int kind, const Nodes& nodes, const Domains& domains, const DoubleVector& u,
                                         DoubleMatrix& out) const
{
    Context* ctx = context_ ? context_ : getCurrentContext();
    auto degenerate = [&] {
        if (ctx) ctx->errors().error(-1, "a quadrilateral is degenerated to a triangle or to a line. Please verify\n");
        return false;
    };
    if (kind < 0 || kind > 2 || indices.size() < 4 || nodes.dimension() < 3) return degenerate();
    // Indices are checked before corner() reads any node.
    for (int k = 0; k < 4; ++k)
        if (indices[k] < 0 || indices[k] >= nodes.count()) return degenerate();
    // The mass needs the 12 translations to find the rest shape, the geometric stiffness all 24
    // values to find the stresses. Plain stiffness does not read u, so it may be empty.
    if ((kind == 1 && u.size() < 12) || (kind == 2 && u.size() < 24)) {
        if (ctx) ctx->errors().error(6, "%s", "the element displacement is too short for the quadrilateral");
        return false;
    }
    DoubleMatrix* hook = computeHook(domains, domain);
    if (!hook) return false;
    double H[6][6];
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned j = 0; j < 6; ++j) H[i][j] = hook->element(i, j);
    // Copied and freed at once, so the early returns further down have nothing to release.
    delete hook;
    const double h = domains.getPhysical(domain, kPhysThickness);
    const double rho = kind == 1 ? domains.getPhysical(domain, kPhysDensity) : 0.0;

    double P[4][3], P0[4][3];
    for (int k = 0; k < 4; ++k) {
        corner(nodes, k, P[k]);
        // The nodes hold the displaced positions, so the rest position is the position minus the
        // displacement. For the other kinds P0 is just a copy of P.
        for (int a = 0; a < 3; ++a) P0[k][a] = kind == 1 ? P[k][a] - u.element(a * 4 + k) : P[k][a];
    }
    // The local frame: e1 along the first edge, e2 in the plane of the first
    // and fourth corners.
    double e1[3], e2[3], e3[3], d4[3];
    sub3(P[1], P[0], e1);
    const double n1 = norm3(e1);
    // Written as a negated comparison so that a NaN length is refused too; the separate test for
    // zero keeps the division below valid even with an epsilon of 0.
    if (!(n1 >= DoubleVector::epsilon) || n1 == 0.0) return degenerate();
    for (double& x : e1) x /= n1;
    sub3(P[3], P[0], d4);
    const double along = dot3(d4, e1);
    // Removes from the fourth corner's edge its part along e1. With e1 = (1, 0, 0) and d4 = (1, 2,
    // 0), along is 1 and e2 becomes (0, 2, 0) before it is scaled to length 1. The third corner
    // takes no part, so it may lie off this plane; shape() then uses only its projection.
    for (int a = 0; a < 3; ++a) e2[a] = d4[a] - along * e1[a];
    const double n2 = norm3(e2);
    if (!(n2 >= DoubleVector::epsilon) || n2 == 0.0) return degenerate();
    for (double& x : e2) x /= n2;
    cross3(e1, e2, e3);
    const double* R[3] = {e1, e2, e3};
    double X[4][3], X0[4][3];
    for (int k = 0; k < 4; ++k)
        for (int a = 0; a < 3; ++a) {
            X[k][a] = dot3(R[a], P[k]);
            X0[k][a] = dot3(R[a], P0[k]);
        }
    // T: local rows, global columns, element order.
    double T[24][24] = {};
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) T[i + 4 * a][i + 4 * b] = R[a][b];
            // Beta x is the rotation about e2 and beta y minus the rotation about e1, the signs
            // that make beta x and beta y displacements along e1 and e2 per unit of height. The
            // rows of T stay orthonormal, so its transpose is its inverse.
            T[i + 12][i + 12 + 4 * a] = e2[a];
            T[i + 16][i + 12 + 4 * a] = -e1[a];
            T[i + 20][i + 12 + 4 * a] = e3[a];
        }

    double K[20][20] = {};
    const double pts[2] = {kGauss, -kGauss};
    StrainRows B;
    PointData p;
    if (kind == 0) {
        for (double r : pts)
            for (double s : pts) {
                shape(X, r, s, p);
                bendingRows(p, B);
                addBtHB(K, B, H, h * h * h / 12.0 * p.det);
                membraneRows(p, B);
                addBtHB(K, B, H, h * p.det);
            }
        // Transverse shear by a selectively reduced rule: one point across
        // the direction of each shear strain.
        const struct {
            double r, s;
            bool xz;
        } shearPoints[4] = {{0.0, kGauss, true}, {kGauss, 0.0, false}, {0.0, -kGauss, true}, {-kGauss, 0.0, false}};
        // The xz strain is sampled at s = +-kGauss with r = 0, the yz strain at r = +-kGauss with
        // s = 0. One point stands for two across its direction, hence the weight 2. Full 2 by 2
        // integration would make thin plates far too stiff in bending (shear locking).
        for (const auto& q : shearPoints) {
            shape(X, q.r, q.s, p);
            shearRows(p, B, q.xz, !q.xz);
            addBtHB(K, B, H, 2.0 * kShearCorrection * h * p.det);
        }
    } else if (kind == 1) {
        for (double r : pts)
            for (double s : pts) {
                PointData p0;
                shape(X0, r, s, p0);
                shape(X, r, s, p);
                if (p.det < 0.0 && ctx)
                    ctx->messages().print(1, "The jacobian determinant is negative, please double check your mesh\n");
                // Must come before the division by p.det below.
                if (std::fabs(p.det) < kJacobianFloor) {
                    // No area at this point: it adds nothing.
                    if (ctx) ctx->errors().error(0, 556, "kernel/physics/Quadrilateral");
                    continue;
                }
                // Density times the rest area's Jacobian: the mass is that of
                // the rest shape.
                const double rhoPrime = rho * p0.det / p.det;
                // The current determinant cancels, leaving rho h p0.det. If a 2 by 2 square was
                // stretched to 4 by 2, p0.det is 1 and p.det is 2: rhoPrime is rho / 2 and mt is
                // rho h, so stretching does not change the mass.
                const double mt = p.det * h * rhoPrime;
                const double mr = (h * h * kTwelfth) * h * p.det * rhoPrime;
                bool negative = false;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const double nn = p.N[a] * p.N[b];
                        const double vt = nn * mt, vr = nn * mr;
                        // The shape functions are positive at Gauss points, so the sign comes from
                        // mt and mr; the negated form also catches NaN. The flag limits the
                        // message to one per point, and the values are added all the same.
                        if (!(vt >= 0.0) || !(vr >= 0.0)) negative = true;
                        K[kU + a][kU + b] += vt;
                        K[kV + a][kV + b] += vt;
                        K[kW + a][kW + b] += vt;
                        K[kBx + a][kBx + b] += vr;
                        K[kBy + a][kBy + b] += vr;
                    }
                if (negative) {
                    std::fputs("a mass in Quadrilateral is negative !!\n", stdout);
                    std::fflush(stdout);
                }
            }
    } else {
        // Displacements turned to the local frame. The last four rows of T, the drilling
        // rotations, are left out because no strain row uses them.
        double u20[20];
        for (int i = 0; i < 20; ++i) {
            double v = 0.0;
            for (int j = 0; j < 24; ++j) v += T[i][j] * u.element(j);
            u20[i] = v;
        }
        // The strains of the stresses are taken in the global x and y of
        // the corners.
        double XG[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a) XG[k][a] = P[k][a];
        for (double r : pts)
            for (double s : pts) {
                PointData g, g0;
                shape(XG, r, s, g);
                // The shear strains are taken at the centre for all four points, for the same
                // reason as the reduced rule of the stiffness.
                shape(XG, 0.0, 0.0, g0);
                double sf[6], sm[6], ss[6];
                bendingRows(g, B);
                stressOf(B, H, u20, sf);
                membraneRows(g, B);
                stressOf(B, H, u20, sm);
                shearRows(g0, B, true, true);
                stressOf(B, H, u20, ss);
                shape(X, r, s, p);
                // Membrane stress acts on every field; shear and bending stresses only couple
                // translations with rotations. The factors are the thickness integrals: h for a
                // stress constant through the thickness, h^3 / 12 for one that grows with z.
                addGeometric(K, p, sm, true, h, h);
                addGeometric(K, p, ss, false, h, h);
                addGeometric(K, p, sf, false, h, h * (h * h) * kTwelfth);
            }
    }

    // Drilling: a small stiffness (or inertia) on the rotation about the
    // normal, from the smallest rotary diagonal entry.
    double least = K[12][12];
    for (int i = 13; i < 20; ++i) least = std::min(least, K[i][i]);
    const double delta = kDrilling * least;
    double L[24][24] = {};
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) L[i][j] = K[i][j];
    for (int i = 20; i < 24; ++i) L[i][i] = delta;
    // Global axes: T^T L T.
    double LT[24][24];
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            double v = 0.0;
            for (int k = 0; k < 24; ++k) v += L[i][k] * T[k][j];
            LT[i][j] = v;
        }
    out.resize(24, 24, false);
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            double v = 0.0;
            for (int k = 0; k < 24; ++k) v += T[k][i] * LT[k][j];
            out.set(unsigned(i), unsigned(j), v);
        }
    // The mass is symmetric by construction, but rounding in the two products can make mirrored
    // entries differ in their last digits; averaging makes them exactly equal.
    if (kind == 1)
        for (unsigned i = 0; i < 24; ++i)
            for (unsigned j = i + 1; j < 24; ++j) {
                const double m = 0.5 * (out.element(i, j) + out.element(j, i));
                out.set(i, j, m);
                out.set(j, i, m);
            }
    return true;
}

// The element matrix is completed before anything is added, so an element that fails leaves K
// untouched.
void Quadrilateral::computeGeneric(int kind, SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                   const DoubleVector& u) const
{
    DoubleMatrix local;
    if (computeElementMatrix(kind, nodes, domains, u, local)) addGlobal(K, local);
}

void Quadrilateral::fromIndexToRST(int corner, int& r, int& s)
{
    // Any other corner leaves r and s as the caller set them.
    if (corner < 0 || corner > 3) return;
    r = kCornerR[corner];
    s = kCornerS[corner];
}

// Fills row 0 only and does not resize n, so the caller provides at least 1 by 4. At r = s = -1
// the row is 1, 0, 0, 0; at the centre each entry is 0.25.
void Quadrilateral::computeInterpolation(DoubleMatrix* n, double r, double s)
{
    if (!n) return;
    for (unsigned i = 0; i < 4; ++i) n->set(0, i, (1.0 + kCornerR[i] * r) * (1.0 + kCornerS[i] * s) / 4.0);
}

// Row 0 holds the derivatives by r, row 1 by s. Row 2 is zero as nothing varies with a third
// coordinate; d must already be 3 by 4 or larger.
void Quadrilateral::computeInterpolationDerivative(DoubleMatrix* d, double r, double s)
{
    if (!d) return;
    for (unsigned i = 0; i < 4; ++i) {
        d->set(0, i, kCornerR[i] * (1.0 + kCornerS[i] * s) / 4.0);
        d->set(1, i, kCornerS[i] * (1.0 + kCornerR[i] * r) / 4.0);
        d->set(2, i, 0.0);
    }
}

double Quadrilateral::computeInterpolationFunctionDerivativeWithRespectToCoordinateForIndex(int coordinate, int corner,
                                                                                             double r, double s)
{
    const int c = std::clamp(corner, 0, 3);
    if (coordinate == 0) return (1.0 + kCornerR[c] * r) / 4.0;
    if (coordinate == 1) return (1.0 + kCornerS[c] * s) / 4.0;
    return 0.25;
}

// Takes positions 0 to 3 in the element, not node numbers. A difference of 3 is the closing edge
// between corners 3 and 0; 2 is a diagonal, and a corner is not its own neighbour.
bool Quadrilateral::isContiguous(int a, int b) const
{
    const int d = std::abs(a - b);
    return d == 1 || d == 3;
}

// Reorders the corners into a loop without crossing edges. Corner 0 stays; the two corners seen
// from it under the widest angle become its neighbours and the remaining one goes opposite. For
// (0,0), (1,1), (1,0), (0,1) the angles are 45, 45 and 90 degrees, so the pair (2, 3) wins and the
// order becomes 0, 2, 1, 3.
void Quadrilateral::rearrange(const Nodes& nodes, double tolerance)
{
    if (indices.size() < 4) return;
    const int D = nodes.dimension();
    std::vector<double> p0(static_cast<std::size_t>(D)), d[4];
    for (int a = 0; a < D; ++a) p0[std::size_t(a)] = nodes.coordinate(indices[0], a);
    for (int j = 1; j < 4; ++j) {
        d[j].resize(static_cast<std::size_t>(D));
        for (int a = 0; a < D; ++a) d[j][std::size_t(a)] = nodes.coordinate(indices[j], a) - p0[std::size_t(a)];
    }
    auto isZero = [&](const std::vector<double>& v) {
        for (double x : v)
            if (std::fabs(x) > tolerance) return false;
        return true;
    };
    auto angle = [&](const std::vector<double>& u, const std::vector<double>& v) {
        double uv = 0.0, uu = 0.0, vv = 0.0;
        for (int a = 0; a < D; ++a) {
            uv += u[std::size_t(a)] * v[std::size_t(a)];
            uu += u[std::size_t(a)] * u[std::size_t(a)];
            vv += v[std::size_t(a)] * v[std::size_t(a)];
        }
        return std::acos(uv / std::sqrt(uu * vv));
    };
    const std::pair<int, int> pairs[3] = {{1, 2}, {1, 3}, {2, 3}};
    int order[4] = {0, 1, 2, 3};
    bool found = false;
    double best = 0.0;
    int ba = 1, bb = 2;
    for (const auto& [a, b] : pairs) {
        // Positions 1, 2 and 3 add up to 6, so this is the one not in the pair.
        const int c = 6 - a - b;
        // Tested before the angle, which would be 0 / 0 for an edge of no length.
        if (isZero(d[a]) || isZero(d[b])) {
            // A corner on corner 0 becomes the second corner.
            if (isZero(d[a])) {
                order[1] = a;
                order[2] = b;
            } else {
                order[1] = b;
                order[2] = a;
            }
            order[3] = c;
            found = false;
            // Tells the code after the loop that order is already filled.
            ba = -1;
            break;
        }
        const double x = angle(d[a], d[b]);
        if (!found || x > best || std::isnan(x)) {
            best = x;
            ba = a;
            bb = b;
            found = true;
        }
    }
    if (ba >= 0) {
        const int c = 6 - ba - bb;
        order[1] = ba;
        order[2] = c;
        order[3] = bb;
    }
    // Needed because writing in place would overwrite entries still to be read.
    IntVector old(indices);
    for (int k = 0; k < 4; ++k) indices[k] = old[order[k]];
}

// Finds the closest point on each of four triangles, which cover both ways of splitting the
// quadrilateral along a diagonal, and keeps the one at the smallest absolute distance; on a tie
// the earlier triangle stays. The distance is positive on the side the normal AB x AC points to,
// and in the plane itself. Missing coordinates of the point count as 0.
void Quadrilateral::computeClosestDistance(const Nodes& nodes, DoubleVector& point, double& distance,
                                           DoubleVector& closest, double& r, double& s) const
{
    if (indices.size() < 4) return;
    double X[4][3];
    for (int k = 0; k < 4; ++k) corner(nodes, k, X[k]);
    double P[3];
    for (int a = 0; a < 3; ++a) P[a] = unsigned(a) < point.size() ? point.element(a) : 0.0;
    static constexpr int kTriangles[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
    bool first = true;
    double kept = 0.0;
    if (closest.size() < 3) closest.resize(3, true);
    for (int t = 0; t < 4; ++t) {
        const double* A = X[kTriangles[t][0]];
        const double* B = X[kTriangles[t][1]];
        const double* C = X[kTriangles[t][2]];
        double AB[3], AC[3], BC[3], AP[3], n[3], h[3], l[3];
        sub3(B, A, AB);
        sub3(C, A, AC);
        sub3(C, B, BC);
        sub3(P, A, AP);
        cross3(AB, AC, n);
        const double L = norm3(n);
        for (int i = 0; i < 3; ++i) h[i] = -n[i] / L;
        cross3(AP, h, l);
        // Weights of B and C for the foot of the perpendicular, which is A + u AB + v AC; w is the
        // weight of A. With A at the origin, B = (1, 0, 0), C = (0, 1, 0) and P = (0.25, 0.5, 3),
        // u is 0.25 and v 0.5.
        double u = dot3(l, AC) / L, v = -dot3(l, AB) / L;
        const double w = 1.0 - u - v;
        auto positive = [](double x) { return x > 0.0 || std::isnan(x); };
        // The three signs tell where the foot lies: 7 is inside and needs no change; 1, 4 and 2
        // take corner A, B or C; 3, 5 and 6 project onto edge AC, AB or BC, clamped to its ends.
        // In the triangle above, P = (-1, 0.5, 0) gives u = -1, v = 0.5, w = 1.5, so code 3 and
        // the closest point (0, 0.5, 0).
        const int code = (positive(u) ? 4 : 0) + (positive(v) ? 2 : 0) + (positive(w) ? 1 : 0);
        switch (code) {
        case 1: u = 0.0, v = 0.0; break;
        case 2: u = 0.0, v = 1.0; break;
        case 4: u = 1.0, v = 0.0; break;
        case 3:
            v = clamp01(v + u * dot3(AB, AC) / dot3(AC, AC));
            u = 0.0;
            break;
        case 5:
            u = clamp01(u + v * dot3(AB, AC) / dot3(AB, AB));
            v = 0.0;
            break;
        case 6: {
            const double c = clamp01(((1.0 - v) * dot3(AC, BC) - u * dot3(AB, BC)) / dot3(BC, BC));
            u = c;
            v = 1.0 - c;
            break;
        }
        default: break;
        }
        double Q[3], QP[3], PQ[3];
        for (int i = 0; i < 3; ++i) Q[i] = A[i] + u * AB[i] + v * AC[i];
        sub3(Q, P, QP);
        sub3(P, Q, PQ);
        const double sign = dot3(QP, h) < 0.0 ? -1.0 : 1.0;
        const double dist = sign * norm3(PQ);
        double rr = 0.0, ss = 0.0;
        // Blends the reference coordinates of the triangle's corners with the same weights. For
        // triangle 0 these are (-1, -1), (1, -1) and (1, 1), so r = -1 + 2 u + 2 v and s = -1 + 2
        // v.
        switch (t) {
        case 0: rr = 2.0 * (u + v) - 1.0, ss = 2.0 * v - 1.0; break;
        case 1: rr = 2.0 * u - 1.0, ss = 2.0 * (u + v) - 1.0; break;
        case 2: rr = 2.0 * u - 1.0, ss = 2.0 * v - 1.0; break;
        default: rr = 1.0 - 2.0 * v, ss = 2.0 * (u + v) - 1.0; break;
        }
        if (first || std::fabs(kept) > std::fabs(dist)) {
            first = false;
            kept = dist;
            distance = dist;
            for (int i = 0; i < 3; ++i) closest.set(i, Q[i]);
            r = rr;
            s = ss;
        }
    }
}

// Inverts the bilinear map x = e - b r - d s + a r s. The third coordinate is used to eliminate
// the product r s from the other two, leaving two linear equations, so its twist a[2] must not be
// zero. The caller's point is changed whenever the axes are turned.
void Quadrilateral::physicalToRST(const Nodes& nodes, DoubleVector& point, double& r, double& s) const
{
    if (indices.size() < 4) return;
    double X[4][3];
    for (int k = 0; k < 4; ++k) corner(nodes, k, X[k]);
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = unsigned(a) < point.size() ? point.element(a) : 0.0;
    auto twist = [&](int k) { return (X[0][k] - X[1][k] + X[2][k] - X[3][k]) / 4.0; };
    // Moves each axis on by one, (x, y, z) to (z, x, y), for the corners and the point together,
    // so r and s are not affected.
    auto rotate = [&] {
        for (auto& row : X) {
            const double z = row[2];
            row[2] = row[1];
            row[1] = row[0];
            row[0] = z;
        }
        const double z = p[2];
        p[2] = p[1];
        p[1] = p[0];
        p[0] = z;
    };
    int tries = 0;
    while (twist(2) == 0.0) {
        rotate();
        // Three turns restore the first axis order, so each axis has been tried. With no twist at
        // all, as in a parallelogram, r and s are left unset.
        if (++tries == 3) {
            Context* ctx = context_ ? context_ : getCurrentContext();
            if (ctx) ctx->errors().error(-1, "code simple à écrire");
            for (int a = 0; a < 3 && unsigned(a) < point.size(); ++a) point.set(a, p[a]);
            return;
        }
    }
    for (int a = 0; a < 3 && unsigned(a) < point.size(); ++a) point.set(a, p[a]);
    double a[3], b[3], d[3], e[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = (X[0][k] - X[1][k] + X[2][k] - X[3][k]) / 4.0;
        b[k] = (X[0][k] - X[1][k] - X[2][k] + X[3][k]) / 4.0;
        d[k] = (X[0][k] + X[1][k] - X[2][k] - X[3][k]) / 4.0;
        e[k] = (X[0][k] + X[1][k] + X[2][k] + X[3][k]) / 4.0;
    }
    const double A = a[2];
    if (A == 0.0) {
        Context* ctx = context_ ? context_ : getCurrentContext();
        if (ctx) ctx->errors().error(-1, "ne travaillez pas dans le plan Z s'il vous plaît (calcul à terminer)");
    }
    const double U = (A * b[0] - a[0] * b[2]) / A, W = (A * d[0] - a[0] * d[2]) / A;
    const double V = (A * b[1] - a[1] * b[2]) / A, Y = (A * d[1] - a[1] * d[2]) / A;
    const double Z0 = (A * e[0] - a[0] * e[2] + a[0] * p[2]) / A;
    const double Z1 = (A * e[1] - a[1] * e[2] + a[1] * p[2]) / A;
    const double D = U * Y - W * V;
    // Cramer's rule on U r + W s = Z0 - p[0] and V r + Y s = Z1 - p[1]. For corners (-1,-1,1),
    // (1,-1,-1), (1,1,1), (-1,1,-1) and the point (0.5, 0.2, 0.1), U and Y are -1, V and W are 0
    // and D is 1, which gives r = 0.5 and s = 0.2.
    r = ((Z0 - p[0]) * Y - W * (Z1 - p[1])) / D;
    s = (U * (Z1 - p[1]) - V * (Z0 - p[0])) / D;
}

// Rotation built from three angles taken from the edges 0-1 and 0-3; X has a row per corner and a
// column per coordinate. Each hypot must be non-zero. Edges (2, 0, 0) and (0, 1, 0) give the
// identity. Only the leading 3 by 3 part of a larger rotation is written.
void Quadrilateral::computeLambda(const DoubleMatrix& X, DoubleMatrix& rotation)
{
    if (X.getRows() < 4 || X.getColumns() < 3) return;
    if (rotation.getRows() < 3 || rotation.getColumns() < 3) rotation.resize(3, 3, false);
    const double a = X.element(1, 0) - X.element(0, 0), b = X.element(1, 1) - X.element(0, 1),
                 c = X.element(1, 2) - X.element(0, 2), e = X.element(3, 1) - X.element(0, 1),
                 f = X.element(3, 2) - X.element(0, 2);
    const double cy = a / std::hypot(a, c), sy = c / std::hypot(a, c);
    const double cx = e / std::hypot(e, f), sx = f / std::hypot(e, f);
    const double cz = a / std::hypot(a, b), sz = -b / std::hypot(a, b);
    const double R[3][3] = {{cz * cy, sz * cy, sy},
                            {-cz * sy * sx - sz * cx, -sz * sy * sx + cz * cx, sx * cy},
                            {-cz * sy * cx + sz * sx, -sz * sy * cx - cz * sx, cx * cy}};
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) rotation.set(i, j, R[i][j]);
}

} // namespace Pherin
