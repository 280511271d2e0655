// Lip-valve model cost: one second of a sustained note, rendered in the
// 64-sample blocks of the kit. The "rtf" counter is seconds of sound per
// second of computation (real-time factor).
//
// BM_BrassSideBySide times, in one run and interleaved second by second, one
// trumpet voice, its lip-valve model and its filter network on their own, one
// trombone voice, a plain digital-waveguide brass voice
// (the Synthesis ToolKit's Brass, as a reference), a trumpet slot with its
// effects, the four-slot kit and the kit at 96 kHz, and the kit's output
// stage (its limiter) on a second of the four-slot kit's mix, once played so
// loud that the limiter works on every block and once as it plays (under the
// threshold), and the output stage's phase dispersion on that second; it
// reports each one's real-time factor (median over the iterations), the
// trumpet's speed against the reference and the limiter's cost as a share of
// the kit's (limiter_vs_kit, loud; goal under 0.03), and the dispersion's. Pin it to one core: `taskset -c 2 instruments_bench
// --benchmark_filter=SideBySide`.
//
// Everything runs with denormals flushed, as the processor runs, the
// reference too (trumpet_vs_stk, the fair ratio). Beside it the reference
// also plays the trumpet's own note, which it does not speak, with denormals
// kept (trumpet_vs_stk_denormal): its state then decays into denormals, and
// a sample costs it about 18 times as much once they are there (after about
// 1.6 s), which is how a harness without the flush sees the reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "Sound/SoundBoxes/Effects/DcBlocker.h"
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "Sound/SoundBoxes/PhaseDispersion.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/TempDataFolder.h"
#include "tools/voicing/LipValveProbe.h"

#ifdef STRELO_HAVE_STK
#include <stk/Brass.h>
#endif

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
    explicit Voiced(float rate = 44100.0f)
    {
        this->prepare(nullptr, 0, rate, 64, 0);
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

// Flushes denormals to zero while it lives, as the processor does for every block.
struct NoDenormals {
    unsigned saved = _mm_getcsr();
    NoDenormals() { _mm_setcsr(saved | 0x8040u); }
    ~NoDenormals() { _mm_setcsr(saved); }
};

// Keeps denormals while it lives (the processor flushes them; a plain
// harness does not).
struct KeepDenormals {
    unsigned saved = _mm_getcsr();
    KeepDenormals() { _mm_setcsr(saved & ~0x8040u); }
    ~KeepDenormals() { _mm_setcsr(saved); }
};

// One kit slot: a voice playing a held note, the slot's high-pass under the
// audio band, then its effect section with two chorus instances and the room
// switched on (as the parameter of the room's switch does).
struct BrassSlot {
    std::unique_ptr<OMVELA::InstrumentClass> voice;
    std::unique_ptr<OMVELA::SoundBoxEffects> effects = std::make_unique<OMVELA::SoundBoxEffects>();
    OMVELA::DcBlocker dcBlocker;
    float rate;
    float buffers[4][64] = {};

    BrassSlot(bool trumpet, int note, float r) : rate(r)
    {
        if (trumpet)
            voice = std::make_unique<Voiced<OMVELA::TrumpetClass>>(rate);
        else
            voice = std::make_unique<Voiced<OMVELA::TromboneClass>>(rate);
        voice->noteOn(note, 100);
        effects->prepare(64, rate);
        effects->setChorusCount(2);
        effects->setParameter(40, 1.0f);
    }
    void render()
    {
        float* channels[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
        voice->renderBlock(channels, 64);
        dcBlocker.process(buffers[0], 64, rate, false);
        effects->process(channels, 64);
    }
    // The room is on and has placed the two instances apart: left and right differ.
    bool roomHeard() const
    {
        if (!effects->room.m_is_active)
            return false;
        for (int i = 0; i < 64; ++i)
            if (buffers[0][i] != buffers[1][i])
                return true;
        return false;
    }
};

// Four brass slots (two trumpets, two trombones) at the given rate.
struct BrassKit {
    std::vector<std::unique_ptr<BrassSlot>> slots;
    float rate;

    explicit BrassKit(float r) : rate(r)
    {
        for (int i = 0; i < 4; ++i)
            slots.push_back(std::make_unique<BrassSlot>(i < 2, i < 2 ? 62 + 4 * i : 50 + 4 * i, rate));
    }
    // One second in 64-sample blocks.
    void second()
    {
        const int blocks = static_cast<int>(rate) / 64;
        for (int b = 0; b < blocks; ++b)
            for (auto& s : slots)
                s->render();
    }
    bool roomHeard() const
    {
        return std::all_of(slots.begin(), slots.end(), [](const auto& s) { return s->roomHeard(); });
    }
};

// Four brass slots (two trumpets, two trombones), each voice followed by its
// slot's effect section with two chorus instances and the room switched on:
// one second at the rate range(0) in 64-sample blocks.
void BM_BrassKitSecond(benchmark::State& state)
{
    use_scratch_data_folder();
    NoDenormals flush;
    BrassKit kit(static_cast<float>(state.range(0)));
    for (auto _ : state) {
        kit.second();
        benchmark::DoNotOptimize(kit.slots.front()->buffers);
    }
    if (!kit.roomHeard())
        state.SkipWithError("the room did not run");
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One contender of the side-by-side run: renders one second of sound per call.
struct Contender {
    const char* name;
    std::function<void()> second;
    std::vector<double> seconds; // computation time of each call
};

void BM_BrassSideBySide(benchmark::State& state)
{
    use_scratch_data_folder();
    NoDenormals flush;
    Voiced<OMVELA::TrumpetClass> trumpet;
    trumpet.noteOn(62, 100);
    Voiced<OMVELA::TromboneClass> trombone;
    trombone.noteOn(50, 100);
    float voiceBlock[64];
    float* voiceChannels[1] = {voiceBlock};
    BrassSlot slot(true, 62, 44100.0f);
    BrassKit kit(44100.0f);
    BrassKit kit96(96000.0f);

    std::vector<Contender> contenders;
    contenders.push_back({"trumpet", [&] {
                              for (int b = 0; b < 44100 / 64; ++b)
                                  trumpet.renderBlock(voiceChannels, 64);
                          }, {}});
    // The trumpet voice's two main parts on their own: a bare lip-valve model
    // (one model sample per output sample) and a filter network fed one
    // second of the trumpet voice's own output.
    voicing::ProbeSettings probe;
    probe.note = 60;
    std::unique_ptr<OMVELA::LipValveModel, int (*)(OMVELA::LipValveModel*)> model(
        voicing::make_probe_model(probe), OMVELA::lip_valve_destroy);
    voicing::probe_prepare_note(model.get(), probe);
    OMVELA::lip_valve_note_on(model.get(), probe.note);
    std::vector<float> voiceSecond(44100 / 64 * 64);
    {
        Voiced<OMVELA::TrumpetClass> source;
        source.noteOn(62, 100);
        for (std::size_t b = 0; b < voiceSecond.size(); b += 64) {
            float* ch[1] = {voiceSecond.data() + b};
            source.renderBlock(ch, 64);
        }
    }
    OMVELA::OversampledFilterNetwork network;
    contenders.push_back({"model", [&] {
                              for (int b = 0; b < 44100 / 64; ++b)
                                  OMVELA::lip_valve_render(model.get(), voiceBlock, 64);
                          }, {}});
    contenders.push_back({"network", [&] {
                              for (std::size_t b = 0; b < voiceSecond.size(); b += 64)
                                  network.process(voiceSecond.data() + b, voiceBlock, 64);
                          }, {}});
    contenders.push_back({"trombone", [&] {
                              for (int b = 0; b < 44100 / 64; ++b)
                                  trombone.renderBlock(voiceChannels, 64);
                          }, {}});
#ifdef STRELO_HAVE_STK
    stk::Stk::setSampleRate(44100.0);
    // A note this voice speaks steadily (it is silent on many pairs of
    // frequency and amplitude); its cost per sample does not depend on it.
    stk::Brass reference(40.0);
    reference.noteOn(440.0, 0.5);
    double referencePower = 0.0;
    contenders.push_back({"stk", [&] {
                              referencePower = 0.0;
                              for (int b = 0; b < 44100 / 64; ++b) {
                                  for (float& v : voiceBlock) {
                                      v = static_cast<float>(reference.tick());
                                      referencePower += static_cast<double>(v) * v;
                                  }
                                  benchmark::DoNotOptimize(voiceBlock);
                              }
                          }, {}});
    // The trumpet's note (D4), which this voice does not speak, with
    // denormals kept.
    stk::Brass silent;
    silent.noteOn(293.66, 0.8);
    double silentPeak = 0.0;
    contenders.push_back({"stk_denormal", [&] {
                              const KeepDenormals keep;
                              silentPeak = 0.0;
                              for (int b = 0; b < 44100 / 64; ++b) {
                                  for (float& v : voiceBlock) {
                                      const double y = silent.tick();
                                      silentPeak = std::max(silentPeak, std::fabs(y));
                                      v = static_cast<float>(y);
                                  }
                                  benchmark::DoNotOptimize(voiceBlock);
                              }
                          }, {}});
#endif
    contenders.push_back({"slot", [&] {
                              for (int b = 0; b < 44100 / 64; ++b)
                                  slot.render();
                          }, {}});
    contenders.push_back({"kit", [&] { kit.second(); }, {}});
    contenders.push_back({"kit96k", [&] { kit96.second(); }, {}});
    // A second of the kit's stereo mix (each slot by its mix gain and the
    // master's 2), taken loud (its peak 9 dB over the limiter's ceiling)
    // and as played; each call limits a fresh copy in 64-sample blocks.
    const int mixLength = 44100 / 64 * 64;
    std::vector<float> mixLeft(static_cast<std::size_t>(mixLength)), mixRight(static_cast<std::size_t>(mixLength));
    {
        BrassKit source(44100.0f);
        for (int at = 0; at < mixLength; at += 64) {
            for (auto& player : source.slots)
                player->render();
            for (int j = 0; j < 64; ++j) {
                float l = 0.0f, r = 0.0f;
                for (std::size_t s = 0; s < source.slots.size(); ++s) {
                    const float g = 2.0f * OMVELA::SoundBoxKit::mixGain(s < 2 ? 0 : 2);
                    l += g * source.slots[s]->buffers[0][j];
                    r += g * source.slots[s]->buffers[1][j];
                }
                mixLeft[static_cast<std::size_t>(at + j)] = l;
                mixRight[static_cast<std::size_t>(at + j)] = r;
            }
        }
    }
    float mixPeak = 0.0f;
    for (int i = 0; i < mixLength; ++i)
        mixPeak = std::max({mixPeak, std::fabs(mixLeft[static_cast<std::size_t>(i)]), std::fabs(mixRight[static_cast<std::size_t>(i)])});
    const float loudGain = mixPeak > 0.0f ? OMVELA::OutputLimiter::kCeiling * 2.8f / mixPeak : 1.0f;
    const float quietGain = mixPeak > 0.0f ? OMVELA::OutputLimiter::kThreshold * 0.9f / mixPeak : 1.0f;
    // One limiter each: the quiet second's must not be recovering from the loud one.
    auto loudLimiter = std::make_unique<OMVELA::OutputLimiter>();
    auto quietLimiter = std::make_unique<OMVELA::OutputLimiter>();
    float limitLeft[64], limitRight[64];
    const auto limitSecond = [&](OMVELA::OutputLimiter& limiter, float gain) {
        for (int at = 0; at < mixLength; at += 64) {
            for (int j = 0; j < 64; ++j) {
                limitLeft[j] = gain * mixLeft[static_cast<std::size_t>(at + j)];
                limitRight[j] = gain * mixRight[static_cast<std::size_t>(at + j)];
            }
            limiter.process(limitLeft, limitRight, 64, 44100.0f);
            benchmark::DoNotOptimize(limitLeft);
        }
    };
    // The output stage's phase dispersion before the limiter, on the same second.
    auto dispersion = std::make_unique<OMVELA::PhaseDispersion>();
    contenders.push_back({"dispersion", [&] {
                              for (int at = 0; at < mixLength; at += 64) {
                                  for (int j = 0; j < 64; ++j) {
                                      limitLeft[j] = mixLeft[static_cast<std::size_t>(at + j)];
                                      limitRight[j] = mixRight[static_cast<std::size_t>(at + j)];
                                  }
                                  dispersion->process(limitLeft, limitRight, 64, 44100.0f);
                                  benchmark::DoNotOptimize(limitLeft);
                              }
                          }, {}});
    float loudLeast = 1.0f, quietLeast = 1.0f;
    contenders.push_back({"limiter", [&] {
                              loudLimiter->resetMeters();
                              limitSecond(*loudLimiter, loudGain);
                              loudLeast = loudLimiter->leastGain();
                          }, {}});
    contenders.push_back({"limiter_quiet", [&] {
                              quietLimiter->resetMeters();
                              limitSecond(*quietLimiter, quietGain);
                              quietLeast = quietLimiter->leastGain();
                          }, {}});

    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (Contender& c : contenders) {
            const auto a = Clock::now();
            c.second();
            c.seconds.push_back(std::chrono::duration<double>(Clock::now() - a).count());
        }
        benchmark::DoNotOptimize(voiceBlock);
    }
    if (!slot.roomHeard() || !kit.roomHeard() || !kit96.roomHeard()) {
        state.SkipWithError("the room did not run");
        return;
    }
    // The loud second keeps the limiter at work; the quiet one never moves it.
    if (!(mixPeak > 0.0f) || !(loudLeast < 0.5f) || quietLeast != 1.0f) {
        state.SkipWithError("the limiter's seconds are not loud and quiet");
        return;
    }
#ifdef STRELO_HAVE_STK
    // The reference speaks its note; on the other, its last second holds
    // nothing but denormals (or zeros).
    if (!(referencePower / 44100.0 > 1e-6)) {
        state.SkipWithError("the reference voice did not speak");
        return;
    }
    if (!(silentPeak < 1e-300)) {
        state.SkipWithError("the reference's silent note did not decay into denormals");
        return;
    }
#endif
    double trumpetTime = 0.0, stkTime = 0.0, modelTime = 0.0, networkTime = 0.0, denormalTime = 0.0;
    double kitTime = 0.0, limiterTime = 0.0, quietTime = 0.0, dispersionTime = 0.0;
    for (const Contender& c : contenders) {
        const double t = median(c.seconds);
        state.counters[std::string("rtf_") + c.name] = 1.0 / t;
        const std::string name = c.name;
        if (name == "trumpet")
            trumpetTime = t;
        if (name == "stk")
            stkTime = t;
        if (name == "model")
            modelTime = t;
        if (name == "network")
            networkTime = t;
        if (name == "stk_denormal")
            denormalTime = t;
        if (name == "kit")
            kitTime = t;
        if (name == "limiter")
            limiterTime = t;
        if (name == "limiter_quiet")
            quietTime = t;
        if (name == "dispersion")
            dispersionTime = t;
    }
    state.counters["limiter_vs_kit"] = limiterTime / kitTime;
    state.counters["limiter_quiet_vs_kit"] = quietTime / kitTime;
    state.counters["dispersion_vs_kit"] = dispersionTime / kitTime;
    state.counters["limiter_least_gain"] = loudLeast;
    if (stkTime > 0.0) {
        state.counters["trumpet_vs_stk"] = stkTime / trumpetTime;
        // The voice's parts alone against the reference: the network sets a
        // ceiling on the voice's ratio whatever the model costs.
        state.counters["model_vs_stk"] = stkTime / modelTime;
        state.counters["network_vs_stk"] = stkTime / networkTime;
    }
    if (denormalTime > 0.0)
        state.counters["trumpet_vs_stk_denormal"] = denormalTime / trumpetTime;
}

} // namespace

BENCHMARK(BM_BrassSideBySide)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_BrassKitSecond)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrassVoicesSecond)->Args({1, 0})->Args({0, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

// (rate, model note): a low note with its bore modes, a middle and a high note.
BENCHMARK(BM_LipValveSecond)->Args({44100, 42})->Args({44100, 60})->Args({44100, 79})->Args({48000, 60})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
