// Four independent voices: one thread against one worker per voice, for
// blocks of 32, 64, 256 and 1024 frames. Reports the speed-up and the 99th
// percentile of the block time.
#include "bench_model.h"

#include "core/Multi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace benchmodel;

namespace {

constexpr int kVoices = 4;
constexpr unsigned kModes = 96;

struct Timing {
    double mean = 0;
    double p99 = 0;
};

Timing timeBlocks(Context* ctx, unsigned frames, int blocks)
{
    std::vector<double> t(static_cast<std::size_t>(blocks));
    for (int i = 0; i < 16; ++i) ctx->runBlock(frames); // warm-up
    for (int i = 0; i < blocks; ++i) {
        const auto a = std::chrono::steady_clock::now();
        ctx->runBlock(frames);
        t[std::size_t(i)] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
    }
    Timing r;
    for (double x : t) r.mean += x;
    r.mean /= blocks;
    std::sort(t.begin(), t.end());
    r.p99 = t[std::size_t(double(blocks - 1) * 0.99)];
    return r;
}

void BM_MultiVoices(benchmark::State& state)
{
    const unsigned frames = unsigned(state.range(0));
    const int blocks = int(std::max(200u, 400000u / frames));
    Timing single, multi;
    for (auto _ : state) {
        ContextPtr one(makeContext());
        ContextPtr split(makeContext());
        for (int v = 0; v < kVoices; ++v) {
            addVoice(one.get(), kModes, 110.0 * (v + 1), v);
            addVoice(split.get(), kModes, 110.0 * (v + 1), v);
        }
        splitContext(split.get());
        single = timeBlocks(one.get(), frames, blocks);
        multi = timeBlocks(split.get(), frames, blocks);
        state.SetIterationTime(multi.mean * 1e-6);
    }
    state.counters["single_mean_us"] = single.mean;
    state.counters["single_p99_us"] = single.p99;
    state.counters["multi_mean_us"] = multi.mean;
    state.counters["multi_p99_us"] = multi.p99;
    state.counters["speedup"] = single.mean / multi.mean;
}

} // namespace

BENCHMARK(BM_MultiVoices)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->ArgName("frames")->Iterations(1)->UseManualTime();

BENCHMARK_MAIN();
