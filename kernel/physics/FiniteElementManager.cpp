#include "physics/FiniteElementManager.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Matrix.h"
#include "objects/SparseMatrix.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace Pherin {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A dense symmetric matrix of order n from the compressed-column arrays of
// one triangle (or both).
std::vector<double> denseFrom(SparseMatrix& s, int n)
{
    int count = 0;
    int *rows = nullptr, *starts = nullptr;
    double* values = nullptr;
    s.allocExternalFormat(count, rows, starts, values);
    s.toExternalFormat(count, rows, starts, values);
    std::vector<double> a(std::size_t(n) * std::size_t(n), 0.0);
    for (int c = 0; c < std::min(n, s.getColumns()); ++c)
        for (int k = starts[c]; k < starts[c + 1]; ++k) {
            const int r = rows[k];
            if (r < 0 || r >= n) continue;
            a[std::size_t(r) * n + c] = values[k];
            a[std::size_t(c) * n + r] = values[k];
        }
    SparseMatrix::freeExternalFormat(rows, starts, values);
    return a;
}

// Lower Cholesky factor in place; false when the matrix is not positive definite.
bool cholesky(std::vector<double>& a, int n)
{
    for (int j = 0; j < n; ++j) {
        double d = a[std::size_t(j) * n + j];
        for (int k = 0; k < j; ++k) d -= a[std::size_t(j) * n + k] * a[std::size_t(j) * n + k];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        a[std::size_t(j) * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double v = a[std::size_t(i) * n + j];
            for (int k = 0; k < j; ++k) v -= a[std::size_t(i) * n + k] * a[std::size_t(j) * n + k];
            a[std::size_t(i) * n + j] = v / d;
        }
        for (int k = j + 1; k < n; ++k) a[std::size_t(j) * n + k] = 0.0;
    }
    return true;
}

// Eigenvalues and vectors (columns of v) of a symmetric matrix by cyclic Jacobi rotations.
void jacobi(std::vector<double>& a, int n, std::vector<double>& v)
{
    v.assign(std::size_t(n) * n, 0.0);
    for (int i = 0; i < n; ++i) v[std::size_t(i) * n + i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int p = 0; p < n; ++p) {
            diag += a[std::size_t(p) * n + p] * a[std::size_t(p) * n + p];
            for (int q = p + 1; q < n; ++q) off += a[std::size_t(p) * n + q] * a[std::size_t(p) * n + q];
        }
        if (off <= 1e-30 * diag || off == 0.0) return;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[std::size_t(p) * n + q];
                if (apq == 0.0) continue;
                const double app = a[std::size_t(p) * n + p], aqq = a[std::size_t(q) * n + q];
                const double theta = (aqq - app) / (2.0 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a[std::size_t(k) * n + p], akq = a[std::size_t(k) * n + q];
                    a[std::size_t(k) * n + p] = c * akp - s * akq;
                    a[std::size_t(k) * n + q] = s * akp + c * akq;
                }
                for (int k = 0; k < n; ++k) {
                    const double apk = a[std::size_t(p) * n + k], aqk = a[std::size_t(q) * n + k];
                    a[std::size_t(p) * n + k] = c * apk - s * aqk;
                    a[std::size_t(q) * n + k] = s * apk + c * aqk;
                }
                for (int k = 0; k < n; ++k) {
                    const double vkp = v[std::size_t(k) * n + p], vkq = v[std::size_t(k) * n + q];
                    v[std::size_t(k) * n + p] = c * vkp - s * vkq;
                    v[std::size_t(k) * n + q] = s * vkp + c * vkq;
                }
            }
    }
}

} // namespace

int FiniteElementManager::solve(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes)
{
    auto fail = [this](const char* text) {
        if (context_) context_->errors().error(-1, "%s", text);
        return -1;
    };
    const int order = K.getColumns();
    if (order != K.getRows() || order != M.getRows() || order != M.getColumns() || order <= 0)
        return fail("the stiffness and mass matrices must be square and of one size");
    if (order > kMaxDenseUnknowns) return fail("the eigen-problem is too large for the dense solver");
    if (!values || !shapes) return fail("no storage for the modes");
    std::vector<double> k = denseFrom(K, order), l = denseFrom(M, order);
    if (!cholesky(l, order)) return fail("the mass matrix is not positive definite");
    // C = L^-1 K L^-T, column by column: solve L Y = K, then L C^T = Y^T.
    std::vector<double> y = k;
    for (int c = 0; c < order; ++c)
        for (int i = 0; i < order; ++i) {
            double s = y[std::size_t(i) * order + c];
            for (int j = 0; j < i; ++j) s -= l[std::size_t(i) * order + j] * y[std::size_t(j) * order + c];
            y[std::size_t(i) * order + c] = s / l[std::size_t(i) * order + i];
        }
    std::vector<double> cm(std::size_t(order) * order, 0.0);
    for (int r = 0; r < order; ++r)
        for (int i = 0; i < order; ++i) {
            double s = y[std::size_t(r) * order + i];
            for (int j = 0; j < i; ++j) s -= l[std::size_t(i) * order + j] * cm[std::size_t(r) * order + j];
            cm[std::size_t(r) * order + i] = s / l[std::size_t(i) * order + i];
        }
    for (int i = 0; i < order; ++i)
        for (int j = i + 1; j < order; ++j) {
            const double m = 0.5 * (cm[std::size_t(i) * order + j] + cm[std::size_t(j) * order + i]);
            cm[std::size_t(i) * order + j] = cm[std::size_t(j) * order + i] = m;
        }
    std::vector<double> vec;
    jacobi(cm, order, vec);
    std::vector<int> rank(static_cast<std::size_t>(order));
    std::iota(rank.begin(), rank.end(), 0);
    std::stable_sort(rank.begin(), rank.end(), [&](int a, int b) {
        return cm[std::size_t(a) * order + a] < cm[std::size_t(b) * order + b];
    });
    const unsigned modes = std::min<unsigned>(n, unsigned(order));
    values->resize(modes, false);
    shapes->resize(modes, unsigned(order), false);
    for (unsigned m = 0; m < modes; ++m) {
        const int e = rank[m];
        const double lambda = cm[std::size_t(e) * order + e];
        values->set(int(m), lambda > 0.0 ? std::sqrt(lambda) / kTwoPi : 0.0);
        // x = L^-T y: unit modal mass follows from the orthonormal y.
        std::vector<double> x(static_cast<std::size_t>(order));
        for (int i = order; i-- > 0;) {
            double s = vec[std::size_t(i) * order + e];
            for (int j = i + 1; j < order; ++j) s -= l[std::size_t(j) * order + i] * x[std::size_t(j)];
            x[std::size_t(i)] = s / l[std::size_t(i) * order + i];
        }
        for (int i = 0; i < order; ++i) shapes->set(m, unsigned(i), x[std::size_t(i)]);
    }
    return int(modes);
}

} // namespace Pherin
