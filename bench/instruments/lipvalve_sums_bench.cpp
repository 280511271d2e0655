// Lip-valve reflection sums: one second of a sustained note through the bare
// model with the sums in two-lane vectors (range(2) = 0) or four-lane vectors
// where the processor has them (range(2) = 1; the far sums then take eight
// lanes where the processor has 512-bit vectors), and the near and far parts
// alone, sample by sample, over a history that grows as in rendering.

#include <benchmark/benchmark.h>

#include <vector>

#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Instruments/LipValveInternal.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"

namespace {

// range(0): rate, range(1): model note, range(2): wide sums allowed.
void BM_LipValveSumsSecond(benchmark::State& state)
{
    voicing::ProbeSettings s;
    s.rate = static_cast<double>(state.range(0));
    s.note = static_cast<int>(state.range(1));
    OMVELA::LipValveModel* m = voicing::make_probe_model(s);
    m->wideSums = m->wideSums && state.range(2) != 0;
    voicing::probe_prepare_note(m, s);
    OMVELA::lip_valve_note_on(m, s.note);
    std::vector<float> block(64);
    const int blocks = static_cast<int>(s.rate / 64.0);
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b)
            OMVELA::lip_valve_render(m, block.data(), 64);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(m->wideSums ? (m->widestSums ? "four and eight lanes" : "four lanes") : "two lanes");
    OMVELA::lip_valve_destroy(m);
}

// Near plus far part of the current set for one second of samples at 44.1 kHz
// (the history advances one sample per step); range(0): wide sums allowed.
void BM_LipValveNearFar(benchmark::State& state)
{
    voicing::ProbeSettings s;
    s.note = 60;
    OMVELA::LipValveModel* m = voicing::make_probe_model(s);
    m->wideSums = m->wideSums && state.range(0) != 0;
    voicing::probe_prepare_note(m, s);
    OMVELA::lip_valve_note_on(m, s.note);
    std::vector<float> warm;
    voicing::probe_render(m, warm, 4410, 64);
    const OMVELA::LipValveNoteSet* set = m->current;
    float v = 0.25f;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < 44100; ++i) {
            sum += OMVELA::lip_valve_near(m, set) + OMVELA::lip_valve_far(m, set);
            OMVELA::fractionalDelayLineAppend(m->history, v);
            v = -v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(m->wideSums ? (m->widestSums ? "four and eight lanes" : "four lanes") : "two lanes");
    OMVELA::lip_valve_destroy(m);
}

} // namespace

BENCHMARK(BM_LipValveSumsSecond)
    ->Args({44100, 60, 0})
    ->Args({44100, 60, 1})
    ->Args({48000, 79, 0})
    ->Args({48000, 79, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LipValveNearFar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
