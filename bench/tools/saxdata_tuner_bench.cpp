// The linear tuner: seconds to solve every open-hole entry (41 notes x 9 intensity
// layers) of the classic mouthpiece, one whole run per iteration.

#include "CompiledData.h"
#include "LinearTuner.h"

#include <benchmark/benchmark.h>

namespace {

void BM_TuneClassicOpenHoles(benchmark::State& state)
{
    auto tube = saxdata::compiledTube("classic");
    auto voicing = saxdata::compiledVoicing("classic");
    saxdata::PatchConstants constants;
    std::size_t cells = 0;
    for (auto _ : state) {
        auto result = saxdata::tuneOpenHoles(tube, voicing, constants, {});
        cells = result.cells.size();
        benchmark::DoNotOptimize(result.cells.data());
    }
    if (cells != 41u * 9u) {
        state.SkipWithError("the run did not cover 41 notes x 9 layers");
        return;
    }
    state.counters["notes"] = 41;
    state.counters["seconds_per_note"] =
        benchmark::Counter(41.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TuneClassicOpenHoles)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
