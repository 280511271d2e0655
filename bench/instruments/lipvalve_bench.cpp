// Lip-valve model cost: one second of a sustained note, rendered in the
// 64-sample blocks of the kit. The "rtf" counter is seconds of sound per
// second of computation (real-time factor).

#include <benchmark/benchmark.h>

#include <vector>

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"

namespace {

void BM_LipValveSecond(benchmark::State& state)
{
    voicing::ProbeSettings s;
    s.rate = static_cast<double>(state.range(0));
    s.note = static_cast<int>(state.range(1));
    OMVELA::LipValveModel* m = voicing::make_probe_model(s);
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
    OMVELA::lip_valve_destroy(m);
}

} // namespace

// (rate, model note): a low note with its bore modes, a middle and a high note.
BENCHMARK(BM_LipValveSecond)->Args({44100, 42})->Args({44100, 60})->Args({44100, 79})->Args({48000, 60})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
