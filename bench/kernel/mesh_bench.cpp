// Finite-element meshes, side by side in one run:
//  1. the merge of a 100 x 100 quadrilateral grid cut into four meshes (ms);
//  2. a rotation sweep of a line of 100 and of 200 nodes in 360 steps, each
//     image looked up among the points made so far. Goal: twice the nodes
//     in at most 2.2 times the time;
//  3. writing a mesh of about 10^5 nodes in the text format (MB/s).
// Medians of five rounds (seven for the sweeps), in the thread's own CPU
// time, so that a busy machine's other work is not counted.
#include "bench_timing.h"

#include "core/Context.h"
#include "objects/Vector.h"
#include "physics/Elements.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numbers>
#include <sstream>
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

template <class F> double medianSeconds(F f)
{
    std::vector<double> t;
    for (int round = 0; round < 5; ++round) {
        const double t0 = cpuSeconds();
        f();
        t.push_back(cpuSeconds() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

// The quadrilaterals of the grid cells [i0, i1) x [j0, j1) of a grid of
// unit cells.
Mesh* gridPart(Context* ctx, int i0, int i1, int j0, int j1)
{
    const int nx = i1 - i0 + 1, ny = j1 - j0 + 1;
    Nodes nodes(ctx, nx * ny, 3);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double p[3] = {double(i0 + i), double(j0 + j), 0.0};
            nodes.setCoordinate(j * nx + i, p);
        }
    Elements list;
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            IntVector q(4);
            q[0] = j * nx + i;
            q[1] = j * nx + i + 1;
            q[2] = (j + 1) * nx + i + 1;
            q[3] = (j + 1) * nx + i;
            auto* e = new Quadrilateral(0, q);
            list.push_back(e);
            releaseRoot(e);
        }
    return new Mesh(nodes, list);
}

Mesh* line(Context* ctx, int n)
{
    Nodes nodes(ctx, n, 3);
    for (int i = 0; i < n; ++i) {
        const double p[3] = {1.0 + i, 0.0, 0.0};
        nodes.setCoordinate(i, p);
    }
    Elements list;
    for (int i = 0; i + 1 < n; ++i) {
        IntVector b(2);
        b[0] = i;
        b[1] = i + 1;
        auto* e = new Beam(0, b);
        list.push_back(e);
        releaseRoot(e);
    }
    return new Mesh(nodes, list);
}

} // namespace

int main()
{
    bool ok = true;
    ContextPtr ctx = context(false);
    Mesh* parts[4] = {gridPart(ctx.get(), 0, 50, 0, 50), gridPart(ctx.get(), 50, 100, 0, 50),
                      gridPart(ctx.get(), 0, 50, 50, 100), gridPart(ctx.get(), 50, 100, 50, 100)};
    int nodes = 0, elements = 0;
    const double merge = medianSeconds([&] {
        Mesh merged(4, parts);
        nodes = merged.getNumNodes();
        elements = merged.getNumElements();
    });
    if (nodes != 101 * 101 || elements != 100 * 100) {
        std::printf("merge: %d nodes and %d elements, not 10201 and 10000\n", nodes, elements);
        ok = false;
    }
    std::printf("merge of a 100 x 100 grid in four meshes: %8.2f ms\n", merge * 1e3);

    // The two sizes in alternate rounds, so that both meet the machine as
    // it is; the ratio is the median of each round's.
    const int sizes[2] = {100, 200};
    std::vector<double> times[2], ratios;
    bool madeRight = true;
    for (int round = 0; round < 9; ++round) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            DoubleVector axis(3u), centre(3u);
            axis.zero();
            centre.zero();
            axis.set(2, 1.0);
            Mesh* m = line(ctx.get(), sizes[k]);
            const double t0 = cpuSeconds();
            m->duplicate(kRotation, 360, axis, centre, std::numbers::pi / 180.0);
            t[k] = cpuSeconds() - t0;
            madeRight = madeRight && m->getNumElements() == 360 * (sizes[k] - 1);
            delete m;
            times[k].push_back(t[k]);
        }
        ratios.push_back(t[1] / t[0]);
    }
    if (!madeRight) {
        std::printf("sweep: not 360 elements for each beam\n");
        ok = false;
    }
    for (auto* v : {&times[0], &times[1], &ratios}) std::sort(v->begin(), v->end());
    for (int k = 0; k < 2; ++k)
        std::printf("rotation sweep of %3d nodes in 360 steps: %8.2f ms\n", sizes[k], times[k][4] * 1e3);
    const double ratio = ratios[4];
    std::printf("twice the nodes: %.2f times the time (goal <= 2.2) %s\n", ratio, ratio <= 2.2 ? "met" : "MISSED");

    Mesh* big = gridPart(ctx.get(), 0, 315, 0, 315); // 316^2 = 99856 nodes
    std::size_t bytes = 0;
    const double write = medianSeconds([&] {
        std::ostringstream out;
        out << *big;
        bytes = out.str().size();
    });
    std::printf("writing %d nodes (%.1f MB): %8.1f MB/s\n", big->getNumNodes(), bytes / 1e6, bytes / 1e6 / write);
    return ok ? 0 : 1;
}
