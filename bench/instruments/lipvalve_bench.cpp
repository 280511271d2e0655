// Lip-valve model cost: one second of a sustained note, rendered in the
// 64-sample blocks of the kit. The "rtf" counter is seconds of sound per
// second of computation (real-time factor).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "tests/support/TempDataFolder.h"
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

// A voice whose every note speaks (pressure 18000, timbre 0.1, short attack).
template <class Voice>
struct Voiced : Voice {
    Voiced()
    {
        this->prepare(nullptr, 0, 44100.0f, 64, 0);
        for (int n = 0; n < OMVELA::InstrumentClass::kNoteCount; ++n) {
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    this->m_tab_pressure[a][b][n] = 18000.0f;
            this->m_tab_timbre[0][n] = this->m_tab_timbre[1][n] = 0.1f;
            for (int k = 0; k < OMVELA::InstrumentClass::kAttackKinds; ++k)
                for (int q = 0; q < 2; ++q)
                    this->m_tab_attack_pressure_time[k][q][n] = 1000;
        }
    }
};

// Keeps the configuration store away from the user's data folder.
void use_scratch_data_folder()
{
    static const OMVELA::test::TempDataFolder folder("strelo_instruments_bench");
}

// One second of voices through their whole rendering stage (resampler, mute,
// equaliser, filter network, volume) in 64-sample blocks at 44.1 kHz.
// range(0): trumpets, range(1): trombones.
void BM_BrassVoicesSecond(benchmark::State& state)
{
    use_scratch_data_folder();
    std::vector<std::unique_ptr<OMVELA::InstrumentClass>> voices;
    for (int i = 0; i < state.range(0); ++i) {
        voices.push_back(std::make_unique<Voiced<OMVELA::TrumpetClass>>());
        voices.back()->noteOn(62 + 3 * i, 100);
    }
    for (int i = 0; i < state.range(1); ++i) {
        voices.push_back(std::make_unique<Voiced<OMVELA::TromboneClass>>());
        voices.back()->noteOn(50 + 3 * i, 100);
    }
    float block[64];
    float* channels[1] = {block};
    for (auto _ : state) {
        for (int b = 0; b < 44100 / 64; ++b)
            for (auto& v : voices)
                v->renderBlock(channels, 64);
        benchmark::DoNotOptimize(block);
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Four brass slots (two trumpets, two trombones), each voice followed by its
// slot's effect section with two chorus instances and the room switched on:
// one second at 44.1 kHz in 64-sample blocks (four per 256-sample host block).
void BM_BrassKitSecond(benchmark::State& state)
{
    use_scratch_data_folder();
    std::vector<std::unique_ptr<OMVELA::InstrumentClass>> voices;
    std::vector<std::unique_ptr<OMVELA::SoundBoxEffects>> effects;
    for (int i = 0; i < 4; ++i) {
        if (i < 2)
            voices.push_back(std::make_unique<Voiced<OMVELA::TrumpetClass>>());
        else
            voices.push_back(std::make_unique<Voiced<OMVELA::TromboneClass>>());
        voices.back()->noteOn(i < 2 ? 62 + 4 * i : 50 + 4 * i, 100);
        effects.push_back(std::make_unique<OMVELA::SoundBoxEffects>());
        effects.back()->prepare(64, 44100.0f);
        effects.back()->setChorusCount(2);
        effects.back()->room.m_activated = true;
    }
    float buffers[4][64] = {};
    float* channels[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
    for (auto _ : state) {
        for (int b = 0; b < 44100 / 64; ++b)
            for (std::size_t v = 0; v < voices.size(); ++v) {
                voices[v]->renderBlock(channels, 64);
                effects[v]->process(channels, 64);
            }
        benchmark::DoNotOptimize(buffers);
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_BrassKitSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrassVoicesSecond)->Args({1, 0})->Args({0, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

// (rate, model note): a low note with its bore modes, a middle and a high note.
BENCHMARK(BM_LipValveSecond)->Args({44100, 42})->Args({44100, 60})->Args({44100, 79})->Args({48000, 60})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
