// What vibrato, growl and breath noise cost a sounding saxophone voice: two
// voices in contexts of their own play the same note, one plain and one with
// all three modulations, rendered block by block in alternation so that both
// see the same machine. Counters: each voice's real-time factor (audio time /
// render time) and "modulated_over_plain", the ratio of their render times.
#include "voice_patches/SaxophoneSteps.h"

#include "pherin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
constexpr unsigned kBlock = 64;

struct Voice {
    Pherin_Context* ctx = nullptr;
    std::vector<Pherin_Root*> handles;
    double seconds = 0.0;
    bool built = false;

    explicit Voice(bool modulated)
    {
        Pherin_Context* own = pherin_get_current_context();
        ctx = pherin_make_context();
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, kRate);
        pherin_set_current_context(ctx);
        built = runPatchSteps(enginePherinCalls(), ctx, saxophonePatchSteps(), 0, &handles).firstFailedStep == 0;
        pherin_set_current_context(own);
        for (const char* gate : {"zeta-automation-gate_t01", "noise-automation-gate_t01", "pitch-automation-gate_t01",
                                 "vibrato-ampl-automation-gate_t01", "vibrato-freq-automation-gate_t01"})
            send(gate, 0.0);
        send("noise-level_t01", modulated ? 0.5 : 0.0);
        if (modulated) {
            send("vibrato-ampl_t01", 0.2);
            send("vibrato-freq_t01", 5.0);
            send("growl-gate_t01", 1.0);
            send("growl-ampl_t01", 0.5);
        }
        const double on[3] = {0.0, 60.0, 107.0};
        pherin_message(ctx, "midi-note-on_t01", 3, on);
        for (int i = 0; i < 100; ++i) render();
    }
    ~Voice() { pherin_destroy_context(ctx); }
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void send(const char* name, double v) { pherin_message(ctx, name, 1, &v); }
    void render()
    {
        float buffers[4][kBlock];
        float* channels[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
        pherin_max_synthesis(ctx, kBlock, 0, 4, nullptr, channels);
    }
    void timedRender()
    {
        const auto start = std::chrono::steady_clock::now();
        render();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double value(int slot)
    {
        Pherin_Context* own = pherin_get_current_context();
        pherin_set_current_context(ctx);
        const double v = pherin_get_value(handles[std::size_t(slot)], 0);
        pherin_set_current_context(own);
        return v;
    }
};

void modulatedVoice(benchmark::State& state)
{
    if (!saxophonePatchComplete()) {
        state.SkipWithError("the builder does not build the whole voice yet");
        return;
    }
    Voice plain(false), modulated(true);
    if (!plain.built || !modulated.built) {
        state.SkipWithError("a step of the voice failed");
        return;
    }
    long blocks = 0;
    for (auto _ : state) {
        plain.timedRender();
        modulated.timedRender();
        ++blocks;
    }
    // The modulated voice runs all three modulations and the plain one none.
    const int vibratoTerm = 671, growlTerm = 703, noiseTerm = 693;
    if (plain.value(vibratoTerm) != 0.0 || plain.value(growlTerm) != 0.0 || plain.value(noiseTerm) != 0.0 ||
        modulated.value(vibratoTerm) == 0.0 || modulated.value(growlTerm) == 0.0 ||
        modulated.value(noiseTerm) == 0.0) {
        state.SkipWithError("the voices do not modulate as set up");
        return;
    }
    const double audio = double(blocks) * kBlock / kRate;
    state.counters["plain_rt_factor"] = audio / plain.seconds;
    state.counters["modulated_rt_factor"] = audio / modulated.seconds;
    state.counters["modulated_over_plain"] = modulated.seconds / plain.seconds;
}
BENCHMARK(modulatedVoice)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
