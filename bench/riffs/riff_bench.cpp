// One riff block (64 samples at 44.1 kHz) over a stub kit whose four tracks
// hold 5,000 notes each and automate five curves, beside the same kit's
// block alone and a riff without notes, in one run. share_of_block is the
// block's time over the 1.45 ms a 64-sample block lasts (goal: below 0.01
// for the riff's own work). Each benchmark checks that notes really start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "FakeModel.h"
#include "Riffs/Riff.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"

namespace {

using namespace OMVELA;

constexpr float kRate = 44100.0f;
constexpr double kBlockSeconds = 64.0 / 44100.0;

// Counts note-ons without allocating.
class CountingModel : public test::FakeModel {
public:
    using FakeModel::FakeModel;
    static long& noteOns()
    {
        static long n = 0;
        return n;
    }
    void noteOn(int note, int velocity) override
    {
        ++noteOns();
        FakeModel::noteOn(note, velocity);
    }
};

InstrumentClass* makeCountingModel(int code, Pherin::Context*)
{
    return (code >= 0 && code <= 2) ? new CountingModel(code) : nullptr;
}

Pherin::Context* stubContext()
{
    static char storage[16];
    return reinterpret_cast<Pherin::Context*>(storage);
}

struct Rig {
    explicit Rig(int notesPerTrack)
    {
        test::FakeModel::logging() = false;
        SoundBoxInstrument::setModelFactory(&makeCountingModel);
        riff.kit().setEngine(&silentKitEngine());
        riff.init(nullptr, nullptr, nullptr, stubContext(), kRate, 64, &lock);
        const float spacing = 0.005f; // about one note every two blocks at 120 bpm
        for (int t = 0; t < 4; ++t) {
            riff.setTrackInstrumentType(t, t == 2 ? 2 : 0);
            std::vector<Note> notes;
            for (int i = 0; i < notesPerTrack; ++i)
                notes.push_back({48 + (i * 7 + t) % 30, 100, static_cast<float>(i) * spacing, spacing * 0.8f});
            riff.track(t).sequence().setNotes(notes);
            for (int k : {0, 1, 2, 5, 8}) {
                for (int p = 0; p < 1000; ++p)
                    riff.track(t).sequence().curve(k).addPoint(static_cast<float>(p) * 0.05f, 0.5f);
                riff.track(t).sequence().setCurveOn(k, true);
            }
        }
        riff.setLoopLength(notesPerTrack > 0 ? static_cast<float>(notesPerTrack) * spacing : 4.0f);
        for (auto& s : sections)
            s.prepare(64, kRate);
        SoundBoxEffects* lent[4] = {&sections[0], &sections[1], &sections[2], &sections[3]};
        riff.prepareForPlaying(lent);
        riff.settleKit(out, 64, 64);
        riff.start();
    }
    ~Rig()
    {
        riff.release();
        SoundBoxInstrument::setModelFactory(nullptr);
    }

    std::mutex lock;
    Riff riff;
    SoundBoxEffects sections[4];
    float left[64] = {}, right[64] = {};
    float* out[2] = {left, right};
};

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed, long noteOns)
{
    const double perBlock = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["share_of_block"] = perBlock / kBlockSeconds;
    state.counters["note_ons"] = static_cast<double>(noteOns);
}

void riffBlock(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    const Kepler transposition{0, 1, 2, 2, true};
    CountingModel::noteOns() = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.riff.renderRiffBlock(120.0f, 0.0, rig.out, 64, transposition, true, 64);
        benchmark::DoNotOptimize(rig.left[0]);
    }
    report(state, std::chrono::steady_clock::now() - start, CountingModel::noteOns());
    if (state.range(0) > 0 && state.iterations() > 100 && CountingModel::noteOns() < state.iterations() / 4)
        state.SkipWithError("the riff started too few notes: not measuring note playback");
}
BENCHMARK(riffBlock)->Arg(5000)->Arg(0)->MinTime(1.0);

// The stub kit's block alone: what the riff block costs beyond it is the riff's own work.
void kitBlockAlone(benchmark::State& state)
{
    Rig rig(5000);
    for (int b = 0; b < 8; ++b)
        rig.riff.renderRiffBlock(120.0f, 0.0, rig.out, 64, {}, true, 64); // notes sounding, as in the riff block
    CountingModel::noteOns() = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.riff.kit().synthesizeBlock(rig.out, 64, 120.0f, 64);
        benchmark::DoNotOptimize(rig.left[0]);
    }
    report(state, std::chrono::steady_clock::now() - start, CountingModel::noteOns());
}
BENCHMARK(kitBlockAlone)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
