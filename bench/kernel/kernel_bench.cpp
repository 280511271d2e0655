// Cost of one sample of the engine loop with 1, 4 and 16 objects and
// controllers, in double and float precision.
#include "bench_model.h"

#include "core/SynthesisManager.h"

#include <benchmark/benchmark.h>

using namespace benchmodel;

static void BM_MakeSample(benchmark::State& state)
{
    const int n = int(state.range(0));
    const bool single = state.range(1) != 0;
    ContextPtr ctx(makeContext());
    if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
    // Voices sit at multiples of 110, and the last argument alternates between 0 and 1.
    for (int i = 0; i < n; ++i) addVoice(ctx.get(), 16, 110.0 * (i + 1), i % 2);
    constexpr unsigned kBlock = 64;
    for (auto _ : state) {
        ctx->runBlock(kBlock);
        benchmark::DoNotOptimize(ctx->outputs().bufferData()[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    // The rate divides samples by elapsed time and the inversion turns that into seconds per
    // sample: 64000 samples in 6.4 ms give 1e-7, printed as 100n.
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(single ? "float" : "double");
}
// The product of both lists gives six runs, each size in double and in float.
BENCHMARK(BM_MakeSample)->ArgsProduct({{1, 4, 16}, {0, 1}})->ArgNames({"objects", "float"});

BENCHMARK_MAIN();
