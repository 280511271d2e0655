// Cost of the oversampled filter network per block, for several block lengths
// and inputs.
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace OMVELA;

namespace
{
constexpr double kRate = 44100.0;

std::vector<float> makeInput(int kind, std::size_t n)
{
    std::vector<float> v(n);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        switch (kind)
        {
        case 0: v[i] = 0.0f; break;
        case 1: v[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 441.0 * t)); break;
        default: v[i] = noise(gen); break;
        }
    }
    return v;
}

// block x input (0: silence, 1: 441 Hz sine, 2: noise).
void BM_FilterNetworkBlock(benchmark::State& state)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::vector<float> x = makeInput(static_cast<int>(state.range(1)), 1 << 16);
    auto network = std::make_unique<OversampledFilterNetwork>();
    std::vector<float> out(block);
    std::size_t pos = 0;
    for (auto _ : state)
    {
        network->process(x.data() + pos, out.data(), static_cast<int32_t>(block));
        benchmark::DoNotOptimize(out.data());
        pos = (pos + block) % (x.size() - block);
    }
    // Real time at 44.1 kHz is 44100 items per second; items_per_second / 44100 is the margin.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}
BENCHMARK(BM_FilterNetworkBlock)->ArgNames({"block", "input"})->ArgsProduct({{1, 16, 64, 256, 1024}, {0, 1, 2}});
} // namespace

BENCHMARK_MAIN();
