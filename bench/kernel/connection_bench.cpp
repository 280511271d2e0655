// Connection solver cost, side by side in one run: per-sample time of a
// model with n glue connections against the same objects left free (the
// objects' own evolution), what the connections add (free values, the
// solve, the forces brought into the modes) and its share, and the sweeps
// each solve takes, for n = 1 to 64 in double and float, with the
// connections independent (each glues its own pair of objects) or all
// coupled (spokes on one hub object). Rounds alternate between the two
// models and medians are reported. A model whose solve gives up (the sweep
// limit of block runs) is reported as such, without times.
#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "controllers/DynamicEnvelopeController.h"
#include "bench_timing.h"
#include "core/Context.h"
#include "core/SynthesisManager.h"
#include "objects/PointObjects.h"
#include "objects/Vector.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace Pherin;

namespace {

using benchtiming::context;
using benchtiming::ContextPtr;

constexpr unsigned kModes = 32;
constexpr unsigned kBlock = 256;

Controller* values(const std::vector<double>& v)
{
    DoubleVector d(unsigned(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) d.set(int(i), v[i]);
    return new ConstantController(d);
}

// An object of kModes modes, moving, and an access on it.
Access* resonator(unsigned seed)
{
    std::vector<double> f(kModes), g(kModes), s(kModes);
    for (unsigned i = 0; i < kModes; ++i) {
        f[i] = 80.0 * (1 + seed % 5) * (i + 1);
        g[i] = 2.0 + 0.1 * i;
        s[i] = 1.0 / (1.0 + i);
    }
    auto* o = new SinglePoint(values({double(kModes)}), values(f), values(g), values(s));
    for (unsigned i = 0; i < kModes; ++i) o->getSpeed()->set(int(i), std::sin(1.0 + seed + 0.3 * i));
    return new Access(o, values({0.0}), kAccessNormal);
}

// n connections (hub: all on one object), or the same objects free.
ContextPtr model(bool single, int n, bool hub, bool connected)
{
    ContextPtr ctx = context(single);
    setCurrentContext(ctx.get());
    Access* centre = hub ? resonator(99) : nullptr;
    for (int k = 0; k < n; ++k) {
        Access* a = hub ? centre : resonator(unsigned(2 * k));
        Access* b = resonator(unsigned(2 * k + 1));
        if (connected) new AdhereConnection(a, b, nullptr);
    }
    ctx->runBlock(kBlock); // warm-up
    return ctx;
}

// Mean sweeps per solve over single samples.
double sweepsPerSolve(Context* ctx)
{
    long total = 0;
    constexpr int kSamples = 200;
    for (int i = 0; i < kSamples; ++i) {
        ctx->runBlock(1);
        total += ctx->connections().lastSweeps();
    }
    return double(total) / kSamples;
}

bool surveys()
{
    bool ok = true;
    std::printf("ns per sample: %u-mode objects with n glues against the same objects free\n", kModes);
    std::printf("%-7s %-12s %4s  %10s %10s %10s %7s %8s\n", "prec", "topology", "n", "connected", "free",
                "added", "share", "sweeps");
    for (bool single : {false, true}) {
        for (bool hub : {false, true}) {
            for (int n : {1, 2, 4, 8, 16, 32, 64}) {
                ContextPtr with = model(single, n, hub, true);
                ContextPtr without = model(single, n, hub, false);
                const char* name = hub ? "one hub" : "independent";
                if (with->lastError() != 0) { // in the warm-up
                    std::printf("%-7s %-12s %4d  the solve gave up after %d sweeps\n", single ? "float" : "double",
                                name, n, with->connections().lastSweeps());
                    continue;
                }
                const int repeats = std::max(4, 2000 / n);
                auto [tw, tf] = benchtiming::sideBySide([&] { with->runBlock(kBlock); },
                                                        [&] { without->runBlock(kBlock); }, repeats);
                tw /= kBlock;
                tf /= kBlock;
                const double sweeps = sweepsPerSolve(with.get());
                const int error = with->lastError();
                const int active = with->connections().getNumActiveConnections();
                if (error != 0) {
                    std::printf("%-7s %-12s %4d  the solve gave up after %.0f sweeps\n", single ? "float" : "double",
                                name, n, sweeps);
                    continue;
                }
                std::printf("%-7s %-12s %4d  %10.0f %10.0f %10.0f %6.0f%% %8.1f\n", single ? "float" : "double",
                            name, n, tw, tf, tw - tf, 100.0 * (tw - tf) / tw, sweeps);
                // It measured what it names: every glue was in the solve.
                if (active != n) {
                    std::printf("only %d of %d connections were solved\n", active, n);
                    ok = false;
                }
            }
        }
    }
    return ok;
}

} // namespace

int main() { return surveys() ? 0 : 1; }
