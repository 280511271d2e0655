#include "physics/Elements.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/SparseMatrix.h"
#include "physics/Nodes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Pherin {

namespace {
constexpr int kCornerR[4] = {-1, 1, 1, -1};
constexpr int kCornerS[4] = {-1, -1, 1, 1};

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void sub3(const double a[3], const double b[3], double out[3])
{
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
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
    if (std::isnan(x)) return 1.0;
    return std::clamp(x, 0.0, 1.0);
}

void reportMissing(Context* ctx)
{
    if (!ctx) ctx = getCurrentContext();
    if (ctx) ctx->errors().error(125, "the quadrilateral shell's matrices are not built in this engine");
}
} // namespace

Quadrilateral::Quadrilateral() : Element(4, 0) {}

Quadrilateral::Quadrilateral(int d, const IntVector& list) : Element(d, list) { keepFirst(4); }

void Quadrilateral::computeStiffness(SparseMatrix&, const Nodes&, const Domains&, const DoubleVector&) const
{
    reportMissing(context_);
}

void Quadrilateral::computeMass(SparseMatrix&, const Nodes&, const Domains&, const DoubleVector&) const
{
    reportMissing(context_);
}

void Quadrilateral::computeGeometricalStiffness(SparseMatrix&, const Nodes&, const Domains&,
                                                const DoubleVector&) const
{
    reportMissing(context_);
}

DoubleMatrix* Quadrilateral::computeHook(const Domains&, int) const
{
    reportMissing(context_);
    return nullptr;
}

void Quadrilateral::fromIndexToRST(int corner, int& r, int& s)
{
    if (corner < 0 || corner > 3) return;
    r = kCornerR[corner];
    s = kCornerS[corner];
}

void Quadrilateral::computeInterpolation(DoubleMatrix* n, double r, double s)
{
    if (!n) return;
    for (unsigned i = 0; i < 4; ++i) n->set(0, i, (1.0 + kCornerR[i] * r) * (1.0 + kCornerS[i] * s) / 4.0);
}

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

bool Quadrilateral::isContiguous(int a, int b) const
{
    const int d = std::abs(a - b);
    return d == 1 || d == 3;
}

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
        const int c = 6 - a - b;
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
    IntVector old(indices);
    for (int k = 0; k < 4; ++k) indices[k] = old[order[k]];
}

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
        double u = dot3(l, AC) / L, v = -dot3(l, AB) / L;
        const double w = 1.0 - u - v;
        auto positive = [](double x) { return x > 0.0 || std::isnan(x); };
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

void Quadrilateral::physicalToRST(const Nodes& nodes, DoubleVector& point, double& r, double& s) const
{
    if (indices.size() < 4) return;
    double X[4][3];
    for (int k = 0; k < 4; ++k) corner(nodes, k, X[k]);
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = unsigned(a) < point.size() ? point.element(a) : 0.0;
    auto twist = [&](int k) { return (X[0][k] - X[1][k] + X[2][k] - X[3][k]) / 4.0; };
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
    r = ((Z0 - p[0]) * Y - W * (Z1 - p[1])) / D;
    s = (U * (Z1 - p[1]) - V * (Z0 - p[0])) / D;
}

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
