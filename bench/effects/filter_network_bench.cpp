// Cost of the oversampled filter network per block, for several block lengths
// and inputs.
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The network's vector forms side by side in one run, alternating, on a sung
// 441 Hz tone in 64-sample blocks: the two-wide form, the 256-bit form and the
// fused form (which falls back to the 256-bit one where the processor lacks
// AVX2 and FMA; the benchmark says so). Reports each form's nanoseconds per
// output sample and the fused form's speed against the others.
void BM_FilterNetworkFormsSideBySide(benchmark::State& state)
{
    constexpr int32_t kBlock = 64;
    const std::vector<float> x = makeInput(1, 1 << 16);
    struct Form
    {
        const char* name;
        bool wide, fused;
        std::unique_ptr<OversampledFilterNetwork> network;
        std::vector<double> nsPerSample;
    };
    Form forms[] = {{"two_wide", false, false, nullptr, {}},
                    {"wide", true, false, nullptr, {}},
                    {"fused", true, true, nullptr, {}}};
    for (Form& f : forms)
        f.network = std::make_unique<OversampledFilterNetwork>(f.wide, f.fused);
    std::vector<float> out(kBlock);
    // Each form's output must be the network's (the forms agree to within a
    // float's last bits): a form that skipped work would show here.
    {
        std::vector<float> reference(x.size()), y(x.size());
        OversampledFilterNetwork plain(false, false);
        plain.process(x.data(), reference.data(), static_cast<int32_t>(x.size()));
        for (const Form& f : forms)
        {
            OversampledFilterNetwork n(f.wide, f.fused);
            n.process(x.data(), y.data(), static_cast<int32_t>(y.size()));
            double worst = 0.0;
            for (std::size_t i = 0; i < y.size(); ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(y[i] - reference[i])));
            if (!(worst < 1e-6))
            {
                state.SkipWithError("a form's output differs from the two-wide form");
                return;
            }
        }
    }
    const std::size_t samples = x.size() - x.size() % kBlock;
    for (auto _ : state)
        for (Form& f : forms)
        {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t pos = 0; pos < samples; pos += kBlock)
            {
                f.network->process(x.data() + pos, out.data(), kBlock);
                benchmark::DoNotOptimize(out.data());
            }
            const auto t1 = std::chrono::steady_clock::now();
            f.nsPerSample.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                                    static_cast<double>(samples));
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double twoWide = median(forms[0].nsPerSample), wide = median(forms[1].nsPerSample),
                 fused = median(forms[2].nsPerSample);
    state.counters["ns_two_wide"] = twoWide;
    state.counters["ns_wide"] = wide;
    state.counters["ns_fused"] = fused;
    state.counters["fused_vs_wide"] = wide / fused;
    state.counters["fused_vs_two_wide"] = twoWide / fused;
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        state.SetLabel("no AVX2+FMA: the fused form is the 256-bit one");
}
BENCHMARK(BM_FilterNetworkFormsSideBySide)->Iterations(15)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
