// The chorus's pitch analysis alone (one call per pitch period of the input),
// and four choruses of two instances each on one brass-like tone, per 64-sample block.

#include "Sound/SoundBoxes/Effects/Chorus.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace OMVELA;

namespace
{
constexpr int32_t kWindow = 317; // decimated analysis window at 44100 Hz

std::vector<float> analysisInput(int signal)
{
    std::vector<float> x(2 * kWindow);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = signal == 0 ? static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 110.0 * static_cast<double>(i) / 22050.0))
                           : noise(gen);
    return x;
}

// Arg 0: fused sums (2, where present), the widest plain sums present (1) or four-lane ones (0).
void BM_ChorusAutocorrelation(benchmark::State& state)
{
    const bool fused = setChorusFusedSums(state.range(0) == 2);
    const bool wide = setChorusWideVectors(state.range(0) != 0);
    if (state.range(0) == 2 && !fused)
    {
        state.SkipWithError("no fused multiply-adds on 512-bit vectors here");
        return;
    }
    const std::vector<float> x = analysisInput(0);
    std::vector<double> r(kWindow);
    for (auto _ : state)
    {
        ensemble_autocorrelation(x.data(), kWindow, r.data());
        benchmark::DoNotOptimize(r.data());
    }
    state.SetLabel(fused ? "fused" : (wide ? "widest plain" : "4 lanes"));
    setChorusWideVectors(true);
    setChorusFusedSums(true);
}
BENCHMARK(BM_ChorusAutocorrelation)->Arg(2)->Arg(1)->Arg(0);

// Arg 0: 110 Hz sine or noise.
void BM_ChorusPitchDetector(benchmark::State& state)
{
    const std::vector<float> x = analysisInput(static_cast<int>(state.range(0)));
    std::vector<double> r(kWindow);
    double value = 0.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(detectPitchPeriod(x.data(), kWindow, 0.1, 0.3, r.data(), &value));
}
BENCHMARK(BM_ChorusPitchDetector)->Arg(0)->Arg(1);

// Four choruses, two instances each, on a 233 Hz tone with twelve harmonics:
// time per 64-sample block (budget 1451 us).
void BM_ChorusKit(benchmark::State& state)
{
    constexpr int kSlots = 4, kBlock = 64;
    const double rate = 44100.0;
    std::vector<float> tone(static_cast<std::size_t>(rate) * 4);
    for (std::size_t i = 0; i < tone.size(); ++i)
    {
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin(2.0 * 3.141592653589793 * h * 233.08 * static_cast<double>(i) / rate + 0.7 * h) / h;
        tone[i] = static_cast<float>(s / 6.0);
    }
    setParkMillerSeed(5);
    std::unique_ptr<Chorus> choruses[kSlots];
    for (auto& c : choruses)
    {
        c = std::make_unique<Chorus>();
        c->prepare(kBlock, static_cast<float>(rate));
        c->setParameter(81, 0.5f);
        c->m_nb_instances = 2;
    }
    std::vector<float> out(2 * kBlock);
    float* o[2] = {out.data(), out.data() + kBlock};
    std::size_t pos = 0;
    for (auto _ : state)
    {
        float* in = tone.data() + pos;
        for (auto& c : choruses)
            c->process(&in, o, kBlock);
        benchmark::DoNotOptimize(out.data());
        pos = (pos + kBlock) % (tone.size() - kBlock);
    }
}
BENCHMARK(BM_ChorusKit);
} // namespace

BENCHMARK_MAIN();
