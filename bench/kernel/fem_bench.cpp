// Finite-element shells and their modes, side by side in one run:
//  1. assembly of the stiffness and mass of n x n plates, n = 16, 32, 64
//     (microseconds per element);
//  2. the 10 lowest modes of simply supported n x n plates (bending
//     unknowns only), n = 8, 16, 32, 64, through the solver plug-in on its
//     dense path (up to 1,000 unknowns: the reference LAPACK's dense
//     solve of the 3,000 of n = 32 takes minutes) and on its sparse path,
//     against the number of unknowns;
//     where both run, their frequencies agree to 1e-8 relative, and the
//     size from which the sparse path is the faster is printed.
// Medians of five rounds in the thread's own CPU time; pin the run to one
// core (taskset -c N).
#include "bench_timing.h"

#include "core/Context.h"
#include "objects/SparseMatrix.h"
#include "objects/Vector.h"
#include "physics/Elements.h"
#include "physics/FiniteElementManager.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"
#include "services/Plugins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <time.h>
#include <vector>

using namespace Pherin;
using benchtiming::context;
using benchtiming::ContextPtr;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

template <class F> double medianSeconds(F f, int rounds = 5)
{
    std::vector<double> t;
    for (int round = 0; round < rounds; ++round) {
        const double t0 = cpuSeconds();
        f();
        t.push_back(cpuSeconds() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A unit plate of n x n quadrilaterals.
Mesh* plate(Context* ctx, int n)
{
    const int m = n + 1;
    Nodes nodes(ctx, m * m, 3);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const double p[3] = {double(i) / n, double(j) / n, 0.0};
            nodes.setCoordinate(j * m + i, p);
        }
    Elements list;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            IntVector q(4);
            q[0] = j * m + i;
            q[1] = j * m + i + 1;
            q[2] = (j + 1) * m + i + 1;
            q[3] = (j + 1) * m + i;
            auto* e = new Quadrilateral(0, q);
            list.push_back(e);
            releaseRoot(e);
        }
    return new Mesh(nodes, list);
}

Domains aluminium()
{
    Domains d;
    d.physicals.push_back(Physical(70e9, 0.3, 2700, 0.01));
    return d;
}

void assemble(const Mesh& mesh, const Domains& d, SparseMatrix& K, SparseMatrix& M)
{
    const int N = 6 * mesh.getNumNodes();
    K = SparseMatrix(N, N, 0);
    M = SparseMatrix(N, N, 0);
    DoubleVector rest(24u);
    rest.zero();
    for (int e = 0; e < mesh.getNumElements(); ++e) {
        mesh.element(e)->computeStiffness(K, *mesh.getNodes(), d, rest);
        mesh.element(e)->computeMass(M, *mesh.getNodes(), d, rest);
    }
}

// The simply supported bending problem: w, theta x, theta y of the inner
// nodes, theta x and theta y of the edge nodes.
void simplySupported(const Mesh& mesh, SparseMatrix& K, SparseMatrix& M, SparseMatrix& k, SparseMatrix& m)
{
    const Nodes& nodes = *mesh.getNodes();
    std::vector<int> index(std::size_t(6 * nodes.count()), -1);
    int n = 0;
    for (int p = 0; p < nodes.count(); ++p) {
        const double x = nodes.coordinate(p, 0), y = nodes.coordinate(p, 1);
        const bool edge = x < 1e-9 || y < 1e-9 || x > 1 - 1e-9 || y > 1 - 1e-9;
        for (int c = 2; c < 5; ++c)
            if (!(edge && c == 2)) index[std::size_t(6 * p + c)] = n++;
    }
    auto keep = [&](SparseMatrix& s, SparseMatrix& out) {
        out = SparseMatrix(n, n, 0);
        for (int i = 0; i < s.num(); ++i) {
            unsigned r = 0, c = 0;
            double v = 0;
            s.get(unsigned(i), r, c, v);
            if (index[r] >= 0 && index[c] >= 0) out.add(unsigned(index[r]), unsigned(index[c]), v);
        }
    };
    keep(K, k);
    keep(M, m);
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ContextPtr ctx = context(false);
    const Domains d = aluminium();
    std::printf("assembly of stiffness and mass (median of 5, thread CPU time)\n");
    for (int n : {16, 32, 64}) {
        Mesh* mesh = plate(ctx.get(), n);
        SparseMatrix K, M;
        const double s = medianSeconds([&] { assemble(*mesh, d, K, M); });
        std::printf("  %2d x %-2d plate: %8.2f us per element (%d elements, %d cells)\n", n, n,
                    1e6 * s / double(n * n), n * n, K.getCount() + M.getCount());
        mesh->release();
    }

    auto* setLimit = reinterpret_cast<void (*)(int)>(DynamicLoadMgr.load("fem_solve", "fem_solve_set_dense_limit"));
    auto* getLimit = reinterpret_cast<int (*)()>(DynamicLoadMgr.load("fem_solve", "fem_solve_dense_limit"));
    if (!setLimit || !getLimit) {
        std::printf("the solver plug-in is not beside the engine library\n");
        return 1;
    }
    const int saved = getLimit();
    constexpr int kDenseMost = 1000;
    std::printf("10 lowest modes of simply supported plates (median of 5)\n");
    std::printf("  %6s %9s %12s %12s %14s\n", "n", "unknowns", "dense (s)", "sparse (s)", "max rel diff");
    int crossover = -1;
    bool ok = true;
    for (int n : {8, 16, 32, 64}) {
        Mesh* mesh = plate(ctx.get(), n);
        SparseMatrix K, M, k, m;
        assemble(*mesh, d, K, M);
        simplySupported(*mesh, K, M, k, m);
        const int N = k.getColumns();
        DoubleVector fd, fs;
        DoubleMatrix sd, ss;
        double dense = -1, sparse = -1;
        if (N <= kDenseMost) {
            setLimit(1 << 30);
            dense = medianSeconds([&] { ctx->finiteElements().solve(10, k, m, &fd, &sd); });
        }
        setLimit(0);
        sparse = medianSeconds([&] { ctx->finiteElements().solve(10, k, m, &fs, &ss); });
        double diff = 0;
        if (dense >= 0) {
            for (unsigned i = 0; i < 10; ++i)
                diff = std::max(diff, std::fabs(fd.element(int(i)) - fs.element(int(i))) / fd.element(int(i)));
            if (diff > 1e-8) ok = false;
            if (crossover < 0 && sparse < dense) crossover = N;
        }
        if (dense >= 0)
            std::printf("  %6d %9d %12.4f %12.4f %14.2e\n", n, N, dense, sparse, diff);
        else
            std::printf("  %6d %9d %12s %12.4f %14s\n", n, N, "-", sparse, "-");
        mesh->release();
    }
    setLimit(saved);
    if (crossover > 0)
        std::printf("the sparse path is the faster from %d unknowns on (the plug-in switches above %d)\n", crossover,
                    saved);
    else
        std::printf("the dense path was the faster at every size it ran (the plug-in switches above %d)\n", saved);
    if (!ok) std::printf("FAIL: the two paths disagree by more than 1e-8\n");
    return ok ? 0 : 1;
}
