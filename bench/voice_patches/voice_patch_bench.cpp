// The cost of building one saxophone voice's physical patch (reed, tube with
// its 336 mode shapes, holes and outputs) into a fresh context, against the
// time of 20 blocks of 64 samples at 44.1 kHz: the counter "of_20_blocks" is
// the build's share of that span (below 1 meets the goal).
#include "voice_patches/SaxophoneSteps.h"

#include "pherin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using namespace OMVELA;

void physicalPatchBuild(benchmark::State& state)
{
    std::vector<Step> steps;
    for (const Step& s : saxophonePatchSteps())
        if (s.number < 428) steps.push_back(s);
    Pherin_Context* own = pherin_get_current_context();
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        Pherin_Context* ctx = pherin_make_context();
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, 44100.0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const StepRun run = runPatchSteps(enginePherinCalls(), ctx, steps, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        pherin_destroy_context(ctx);
        pherin_set_current_context(own);
        state.ResumeTiming();
        if (run.firstFailedStep != 0) {
            state.SkipWithError("a step of the physical patch failed");
            return;
        }
    }
    const double budget = 20.0 * 64.0 / 44100.0;
    state.counters["of_20_blocks"] = seconds / double(state.iterations()) / budget;
    state.counters["steps"] = double(steps.size());
}
BENCHMARK(physicalPatchBuild)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
