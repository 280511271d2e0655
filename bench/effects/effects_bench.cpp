// Cost of each effect unit per 64-sample block at 44100 Hz. Besides Google
// Benchmark's mean, every benchmark reports its worst block and the real-time
// budget of one block (64 / 44100 s = 1451 us) as counters.

#include "Sound/SoundBoxes/Effects/Automatization.h"
#include "Sound/SoundBoxes/Effects/Chorus.h"
#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/Effects/Spacializor.h"
#include "Sound/SoundBoxes/Effects/XOFilter.h"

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
constexpr int kBlock = 64;
constexpr double kRate = 44100.0;
constexpr double kBudgetUs = 1e6 * kBlock / kRate;

// The values index the signals array in source() and are passed as benchmark arguments by
// BM_Chorus, so a new signal needs a larger array there as well.
enum Signal
{
    kSine110,
    kSine441,
    kNoise,
};

// Ten seconds of input, read block after block (wrapping).
const std::vector<float>& source(Signal s)
{
    static std::vector<float> signals[3];
    std::vector<float>& v = signals[s];
    // Each signal is generated once, on first request, and then shared by later benchmarks. The
    // fixed seed gives the same noise in every run.
    if (v.empty())
    {
        v.resize(static_cast<std::size_t>(kRate) * 10);
        std::mt19937 gen(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            if (s == kNoise)
                v[i] = noise(gen);
            else
                v[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * (s == kSine110 ? 110.0 : 441.0) * t));
        }
    }
    return v;
}

// Times every block; reports mean and worst block against the budget.
template <typename F>
void runTimed(benchmark::State& state, Signal signal, F&& block)
{
    // Fetched before the loop, so generating the signal is never timed.
    const std::vector<float>& x = source(signal);
    std::vector<float> in(kBlock);
    std::size_t pos = 0;
    double worst = 0.0, total = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        // The effect gets a scratch copy, so one that writes to its input cannot spoil the shared
        // signal. The copy lies outside t0 to t1 but inside the benchmark loop, which makes the
        // library's own mean larger than mean_us.
        std::copy(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos) + kBlock, in.begin());
        // The modulus keeps a full block readable: with 441000 samples pos is at most 440935, so a
        // copy ends by 440999. The wrap does not return to 0: after 440896 comes 440960 % 440936 =
        // 24, so the next pass reads shifted blocks.
        pos = (pos + kBlock) % (x.size() - kBlock);
        const auto t0 = std::chrono::steady_clock::now();
        block(in.data());
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        // A single maximum over the run, so one interruption by the operating system is enough to
        // raise it; compare it over several runs.
        worst = std::max(worst, us);
        total += us;
        ++blocks;
    }
    state.counters["mean_us"] = blocks ? total / static_cast<double>(blocks) : 0.0;
    state.counters["worst_us"] = worst;
    state.counters["budget_us"] = kBudgetUs;
    // A mean of 14.5 us, for example, is about 1% of the 1451 us budget. The test on blocks avoids
    // dividing by zero when no iteration ran.
    state.counters["mean_pct_budget"] = blocks ? 100.0 * total / static_cast<double>(blocks) / kBudgetUs : 0.0;
    state.counters["worst_pct_budget"] = 100.0 * worst / kBudgetUs;
}

void BM_Equalizer(benchmark::State& state)
{
    auto eq = std::make_unique<Equalizer>();
    for (int k = 0; k < 4; ++k)
    {
        // The four bands get types 1, 2, 3, 1 at 300, 600, 900 and 1200 Hz, all written before
        // prepare() is called.
        eq->m_materiau_filter_type[0][k] = 1 + k % 3;
        eq->m_materiau_filter_gain[0][k] = 6.0f;
        eq->m_materiau_filter_freq[0][k] = 300.0f * static_cast<float>(k + 1);
        eq->m_materiau_filter_Q[0][k] = 1.0f;
    }
    eq->prepare(static_cast<float>(kRate), true);
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        // process() takes arrays of channel pointers; the addresses of in and o serve as arrays of
        // one channel.
        float* o = out.data();
        eq->process(&in, &o, kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_Equalizer);

void BM_Mute(benchmark::State& state)
{
    auto m = std::make_unique<Mute>();
    // The benchmark argument goes straight into parameter 111, so the three registered runs time
    // the values 1, 4 and 5.
    m->setParameter(111, static_cast<float>(state.range(0)));
    m->setMutePosition(0.7f);
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        float* o = out.data();
        m->process(&in, &o, kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_Mute)->Arg(1)->Arg(4)->Arg(5);

void BM_Materiau(benchmark::State& state)
{
    auto m = std::make_unique<Materiau>();
    m->prepare(static_cast<float>(kRate), kBlock);
    m->applyMaterial(1);
    m->setFrequency(220.0);
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        float* o = out.data();
        m->process(&in, &o, kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_Materiau);

void BM_OversampledFilterNetwork(benchmark::State& state)
{
    auto n = std::make_unique<OversampledFilterNetwork>();
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        n->process(in, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_OversampledFilterNetwork);

// Chorus: instances x signal (0: 110 Hz sine, 1: 441 Hz sine, 2: noise).
void BM_Chorus(benchmark::State& state)
{
    // Seeded before the chorus exists, so random draws made while it is built or prepared also
    // start from the same point in each run.
    setParkMillerSeed(99);
    auto c = std::make_unique<Chorus>();
    c->prepare(kBlock, static_cast<float>(kRate));
    c->setParameter(81, 0.5f);
    c->m_nb_instances = static_cast<int32_t>(state.range(0));
    // Four output buffers are supplied for both instance counts, so the pointer array stays valid
    // whether 2 or 4 instances run.
    std::vector<std::vector<float>> out(4, std::vector<float>(kBlock));
    float* o[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    runTimed(state, static_cast<Signal>(state.range(1)), [&](float* in) {
        c->process(&in, o, kBlock);
        benchmark::DoNotOptimize(out[0].data());
    });
}
BENCHMARK(BM_Chorus)->ArgNames({"instances", "signal"})->ArgsProduct({{2, 4}, {kSine110, kSine441, kNoise}});

void BM_Room(benchmark::State& state)
{
    auto s = std::make_unique<spacializor>();
    s->setSampleRate(static_cast<float>(kRate));
    s->setParameter(40, 1.0f);
    const int n = static_cast<int>(state.range(0));
    s->m_nb_instances = n;
    std::vector<float> l(kBlock), r(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        // All four inputs point at the same block, so the runs with 1 and 4 instances differ in
        // instance count and not in signal.
        float* ins[4] = {in, in, in, in};
        float* outs[2] = {l.data(), r.data()};
        s->process(ins, outs, kBlock);
        benchmark::DoNotOptimize(l.data());
    });
}
BENCHMARK(BM_Room)->Arg(1)->Arg(4);

void BM_SoundBoxEffects(benchmark::State& state)
{
    setParkMillerSeed(99);
    auto fx = std::make_unique<SoundBoxEffects>();
    fx->prepare(kBlock, static_cast<float>(kRate));
    fx->setChorusCount(static_cast<int32_t>(state.range(0)));
    fx->setParameter(81, 0.5f);
    fx->setParameter(40, 1.0f);
    std::vector<std::vector<float>> b(4, std::vector<float>(kBlock));
    runTimed(state, kSine441, [&](float* in) {
        // process() works in place, so b[0] is refilled for each block; the other three buffers
        // keep what the previous call left. This copy of 64 floats falls within the timed span.
        std::copy(in, in + kBlock, b[0].begin());
        float* p[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
        fx->process(p, kBlock);
        benchmark::DoNotOptimize(b[0].data());
    });
}
BENCHMARK(BM_SoundBoxEffects)->Arg(1)->Arg(4);

void BM_XOFilter(benchmark::State& state)
{
    auto f = std::make_unique<XOFilter>();
    f->m_type = XOFilter::kBell;
    f->m_gain_db = 6.0f;
    f->setSampleRate(static_cast<float>(kRate));
    // Called last, once type, gain and sample rate are set.
    f->activateCoefficients();
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        f->processMono(in, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_XOFilter);

// 64 appends and interpolated reads, as the resonator uses the line.
void BM_FractionalDelayLine(benchmark::State& state)
{
    FractionalDelayLine* line = new FractionalDelayLine{};
    fractionalDelayLineMake(line, 2000, 100.5f);
    std::vector<float> out(kBlock);
    runTimed(state, kSine441, [&](float* in) {
        for (int i = 0; i < kBlock; ++i)
        {
            fractionalDelayLineAppend(line, in[i]);
            // Taken again after every append, since appending moves writeIndex. There is no wrap
            // handling here, so the 101 items before writeIndex must lie contiguously in memory.
            const float* h = line->items + line->writeIndex - 101;
            // Halfway between the items 101 and 100 places behind writeIndex, which is the delay
            // of 100.5 given above; neighbours 1 and 3 would give 2.
            out[static_cast<std::size_t>(i)] = h[0] + 0.5f * (h[1] - h[0]);
        }
        benchmark::DoNotOptimize(out.data());
    });
    fractionalDelayLineFree(&line);
}
BENCHMARK(BM_FractionalDelayLine);

// One automation value per block (what a slot asks for), curve of 64 points.
void BM_Automatization(benchmark::State& state)
{
    Automatization a;
    a.setActive(true);
    a.setLoop(true);
    for (int i = 0; i < 64; ++i)
        a.m_enveloppe.addPoint(static_cast<float>(i) / 64.0f, static_cast<float>(i % 7) / 7.0f);
    int32_t elapsed = 0;
    // The input block is ignored; only updateTiming() and getValue() are timed. Advancing elapsed
    // by a block each time makes successive calls ask for new positions on the looping curve.
    runTimed(state, kSine441, [&](float*) {
        a.updateTiming();
        benchmark::DoNotOptimize(a.getValue(120.0f, elapsed));
        elapsed += kBlock;
    });
}
BENCHMARK(BM_Automatization);
} // namespace

BENCHMARK_MAIN();
