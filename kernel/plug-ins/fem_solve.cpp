// The engine's eigen-solver plug-in: the lowest modes of K x = lambda M x for
// a stiffness K and a mass M given as the upper-triangle columns of two
// symmetric matrices (compressed sparse columns, zero-based), in double
// precision whatever the entry point's precision. Dense problems
// go to LAPACK's divide-and-conquer generalised solver; larger ones to
// shift-invert Lanczos over a sparse LDL^T factorisation of K - sigma M, the
// shift a little below zero so that free models factorise.
//
// Results: the frequencies sqrt(lambda) / 2 pi in Hz, ascending (round-off
// below zero gives 0), and the vectors of unit modal mass, mode after mode;
// both arrays are made with malloc and released by the caller with free. On
// failure the reason goes to standard error and the answer is non-zero.
#include "fem_solve.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <type_traits>
#include <vector>

extern "C" {
void dsygvd_(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
             const int* ldb, double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info);
}

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

void lapack(const int* itype, const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* b,
            const int* ldb, double* w, double* work, const int* lwork, int* iwork, const int* liwork, int* info)
{
    dsygvd_(itype, jobz, uplo, n, a, lda, b, ldb, w, work, lwork, iwork, liwork, info);
}
int fail(const char* why)
{
    std::fprintf(stderr, "fem_solve: %s\n", why);
    return 1;
}

struct Progress {
    void (*call)(void*, float);
    void* bar;
    void operator()(float f) const
    {
        if (call) call(bar, f);
    }
};

// Checks one matrix's compressed columns: starts ascending from 0 to the
// count, rows inside the matrix, values finite.
template <class T> const char* checkColumns(int n, int count, const int* rows, const int* starts, const T* values)
{
    if (count < 0) return "a negative entry count";
    if (!starts || (count > 0 && (!rows || !values))) return "a matrix without its arrays";
    if (starts[0] != 0 || starts[n] != count) return "column starts that do not span the entries";
    for (int c = 0; c < n; ++c)
        if (starts[c + 1] < starts[c]) return "column starts that go back";
    for (int k = 0; k < count; ++k) {
        if (rows[k] < 0 || rows[k] >= n) return "a row index outside the matrix";
        if (!std::isfinite(double(values[k]))) return "a value that is not a finite number";
    }
    return nullptr;
}

double frequencyOf(double lambda) { return lambda > 0.0 ? std::sqrt(lambda) / kTwoPi : 0.0; }

template <class T>
int solveDense(int n, const int* rK, const int* rM, const int* cK, const int* cM, const T* vK, const T* vM, int want,
               T* values, T* vectors)
{
    std::vector<T> A(std::size_t(n) * std::size_t(n), T(0)), B(std::size_t(n) * std::size_t(n), T(0));
    // Column-major upper triangles; entries below the diagonal are not read.
    for (int c = 0; c < n; ++c) {
        for (int k = cK[c]; k < cK[c + 1]; ++k)
            if (rK[k] <= c) A[std::size_t(c) * n + std::size_t(rK[k])] += vK[k];
        for (int k = cM[c]; k < cM[c + 1]; ++k)
            if (rM[k] <= c) B[std::size_t(c) * n + std::size_t(rM[k])] += vM[k];
    }
    const int itype = 1, lquery = -1;
    int info = 0, liwork = 0;
    T wq = 0;
    std::vector<T> w(static_cast<std::size_t>(n));
    lapack(&itype, "V", "U", &n, A.data(), &n, B.data(), &n, w.data(), &wq, &lquery, &liwork, &lquery, &info);
    if (info != 0) return fail("the dense solver refused the problem's size");
    int lwork = int(wq) + 1;
    std::vector<T> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    lapack(&itype, "V", "U", &n, A.data(), &n, B.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork,
           &info);
    if (info > n) return fail("the mass matrix is not positive definite");
    if (info != 0) return fail("the dense eigen-solve did not converge");
    for (int i = 0; i < want; ++i) {
        values[i] = T(frequencyOf(double(w[std::size_t(i)])));
        std::memcpy(vectors + std::size_t(i) * n, A.data() + std::size_t(i) * n, sizeof(T) * std::size_t(n));
    }
    return 0;
}

// Shift-invert block Lanczos in the M inner product with full
// reorthogonalisation: the Ritz values of (K - sigma M)^-1 M nearest the
// top are the eigenvalues nearest sigma. Blocks of three vectors find
// repeated eigenvalues (square plates have them); the basis grows until the
// wanted Ritz pairs have converged.
int solveSparse(int n, const int* rK, const int* rM, const int* cK, const int* cM, const double* vK,
                const double* vM, int want, double* values, double* vectors, const Progress& progress)
{
    using Sparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
    auto upper = [n](const int* r, const int* c, const double* v) {
        std::vector<Eigen::Triplet<double, int>> t;
        t.reserve(std::size_t(c[n]));
        for (int j = 0; j < n; ++j)
            for (int k = c[j]; k < c[j + 1]; ++k)
                if (r[k] <= j) t.emplace_back(r[k], j, v[k]);
        Sparse s(n, n);
        s.setFromTriplets(t.begin(), t.end());
        return s;
    };
    const Sparse K = upper(rK, cK, vK), Mu = upper(rM, cM, vM);
    const Sparse M = Sparse(Mu.selfadjointView<Eigen::Upper>());
    // The shift: a small fraction below zero of the stiffness's scale
    // against the mass's.
    double kd = 0.0, md = 0.0;
    for (int j = 0; j < n; ++j) {
        kd = std::max(kd, std::fabs(K.coeff(j, j)));
        md = std::max(md, std::fabs(M.coeff(j, j)));
    }
    if (!(md > 0.0)) return fail("the mass matrix has no diagonal");
    const double sigma = -1e-6 * (kd > 0.0 ? kd / md : 1.0);
    const Sparse A = K - sigma * Mu;
    Eigen::SimplicialLDLT<Sparse, Eigen::Upper> ldlt;
    ldlt.compute(A);
    if (ldlt.info() != Eigen::Success) return fail("the shifted stiffness could not be factorised");
    for (int i = 0; i < n; ++i)
        if (!(ldlt.vectorD()[i] > 0.0)) return fail("the shifted stiffness is not positive definite");
    progress(0.2f);

    constexpr int kBlock = 3;
    const int limit = n;
    Eigen::MatrixXd V(n, 0), W(n, 0), MV(n, 0);
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    auto randomVector = [&] {
        Eigen::VectorXd r(n);
        for (int i = 0; i < n; ++i) r[i] = uniform(random);
        return Eigen::VectorXd(ldlt.solve(M * r));
    };
    // M-orthogonalises x against the basis (twice) and normalises it;
    // false when nothing is left of it.
    auto orthogonalise = [&](Eigen::VectorXd& x) {
        const double before = std::sqrt(std::max(0.0, x.dot(M * x)));
        for (int pass = 0; pass < 2; ++pass)
            if (V.cols() > 0) x -= V * (MV.transpose() * x);
        const double after = std::sqrt(std::max(0.0, x.dot(M * x)));
        if (!(after > 1e-10 * before) || !std::isfinite(after)) return false;
        x /= after;
        return true;
    };
    std::vector<Eigen::VectorXd> block;
    for (int b = 0; b < kBlock; ++b) block.push_back(randomVector());
    const int first = std::min(limit, std::max(2 * want + 20, want + 30));
    int target = first;
    Eigen::VectorXd theta;
    Eigen::MatrixXd Y;
    for (;;) {
        while (V.cols() < target) {
            std::vector<Eigen::VectorXd> next;
            for (auto& x : block) {
                if (V.cols() >= target) break;
                int tries = 0;
                while (!orthogonalise(x)) {
                    if (++tries > 3) return fail("the Krylov basis stopped growing");
                    x = randomVector();
                }
                const Eigen::VectorXd mx = M * x;
                const Eigen::VectorXd w = ldlt.solve(mx);
                const int c = int(V.cols());
                V.conservativeResize(Eigen::NoChange, c + 1);
                MV.conservativeResize(Eigen::NoChange, c + 1);
                W.conservativeResize(Eigen::NoChange, c + 1);
                V.col(c) = x;
                MV.col(c) = mx;
                W.col(c) = w;
                next.push_back(w);
            }
            block = std::move(next);
            if (block.empty()) break;
        }
        const int m = int(V.cols());
        Eigen::MatrixXd H = MV.transpose() * W;
        H = 0.5 * (H + H.transpose()).eval();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(H);
        if (eig.info() != Eigen::Success) return fail("the projected problem did not converge");
        theta = eig.eigenvalues();
        Y = eig.eigenvectors();
        bool converged = true;
        for (int i = 0; i < want && converged; ++i) {
            const int idx = m - 1 - i;
            const Eigen::VectorXd r = W * Y.col(idx) - theta[idx] * (V * Y.col(idx));
            const double res = std::sqrt(std::max(0.0, r.dot(M * r)));
            // The Ritz values are good to the square of the residual.
            if (!(res <= 1e-8 * std::fabs(theta[idx]))) converged = false;
        }
        progress(0.2f + 0.7f * float(m) / float(limit));
        if (converged || m >= limit) break;
        target = std::min(limit, m + std::max(kBlock * 4, m / 2));
        if (block.empty())
            for (int b = 0; b < kBlock; ++b) block.push_back(randomVector());
    }
    const int m = int(V.cols());
    if (m < want) return fail("fewer modes than asked for were found");
    // theta = 1 / (lambda - sigma): the largest theta are the lowest lambda.
    for (int i = 0; i < want; ++i) {
        const int idx = m - 1 - i;
        const double lambda = sigma + 1.0 / theta[idx];
        Eigen::VectorXd x = V * Y.col(idx);
        const double nx = std::sqrt(std::max(0.0, x.dot(M * x)));
        if (!(nx > 0.0)) return fail("a mode vector vanished");
        x /= nx;
        values[i] = frequencyOf(lambda);
        std::memcpy(vectors + std::size_t(i) * n, x.data(), sizeof(double) * std::size_t(n));
    }
    return 0;
}

template <class T>
int solve(int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, T* vK, T* vM, unsigned modes, int* found,
          T** values, T** vectors, void (*call)(void*, float), void* bar)
{
    const Progress progress{call, bar};
    if (!found || !values || !vectors) return fail("no place for the results");
    *found = 0;
    *values = nullptr;
    *vectors = nullptr;
    if (n <= 0) return fail("an empty problem");
    if (const char* why = checkColumns(n, nK, rK, cK, vK)) return fail(why);
    if (const char* why = checkColumns(n, nM, rM, cM, vM)) return fail(why);
    const int want = int(std::min<unsigned>(modes, unsigned(n)));
    progress(0.0f);
    if (want == 0) {
        progress(1.0f);
        return 0;
    }
    T* vals = static_cast<T*>(std::malloc(sizeof(T) * std::size_t(want)));
    T* vecs = static_cast<T*>(std::malloc(sizeof(T) * std::size_t(want) * std::size_t(n)));
    if (!vals || !vecs) {
        std::free(vals);
        std::free(vecs);
        return fail("out of memory");
    }
    int result = 0;
    try {
        // Single-precision problems are solved in double precision (their
        // values are exact there) and the answers rounded: a float solve
        // loses the rigid motions of free models in round-off.
        std::vector<double> dK(vK, vK + nK), dM(vM, vM + nM);
        std::vector<double> dv(static_cast<std::size_t>(want)), dx(std::size_t(want) * std::size_t(n));
        double* outValues = std::is_same_v<T, double> ? reinterpret_cast<double*>(vals) : dv.data();
        double* outVectors = std::is_same_v<T, double> ? reinterpret_cast<double*>(vecs) : dx.data();
        if (n > fem_solve_dense_limit())
            result = solveSparse(n, rK, rM, cK, cM, dK.data(), dM.data(), want, outValues, outVectors, progress);
        else
            result = solveDense(n, rK, rM, cK, cM, dK.data(), dM.data(), want, outValues, outVectors);
        if constexpr (!std::is_same_v<T, double>) {
            for (std::size_t i = 0; i < dv.size(); ++i) vals[i] = T(dv[i]);
            for (std::size_t i = 0; i < dx.size(); ++i) vecs[i] = T(dx[i]);
        }
    } catch (const std::bad_alloc&) {
        result = fail("out of memory");
    }
    progress(1.0f);
    if (result != 0) {
        std::free(vals);
        std::free(vecs);
        return result;
    }
    for (int i = 0; i < want; ++i)
        if (!std::isfinite(double(vals[i]))) {
            std::free(vals);
            std::free(vecs);
            return fail("a mode that is not a finite number");
        }
    *found = want;
    *values = vals;
    *vectors = vecs;
    return 0;
}

int g_denseLimit = 2000;

} // namespace

extern "C" {

int fem_solve_dense_limit(void) { return g_denseLimit; }

void fem_solve_set_dense_limit(int unknowns) { g_denseLimit = unknowns < 0 ? 0 : unknowns; }

int SolveGeneralEigenProblem(int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, double* vK, double* vM,
                             unsigned modes, int* found, double** values, double** vectors,
                             void (*progress)(void*, float), void* bar)
{
    return solve<double>(n, nK, nM, rK, rM, cK, cM, vK, vM, modes, found, values, vectors, progress, bar);
}

int SolveGeneralEigenProblemFloat(int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, float* vK, float* vM,
                                  unsigned modes, int* found, float** values, float** vectors,
                                  void (*progress)(void*, float), void* bar)
{
    return solve<float>(n, nK, nM, rK, rM, cK, cM, vK, vM, modes, found, values, vectors, progress, bar);
}

} // extern "C"
