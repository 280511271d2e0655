// The harmoniser's cost on the audio thread, against the time of one 64-sample
// kit block at 44.1 kHz (1.45 ms): a note routed through a four-slot kit for
// each algorithm (note-on and note-off, each through four processors), and a
// note on the chord side (recognition, scale, four context writes) beside a
// note on the melody side through the same queue.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "FakeModel.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/SoundBoxes/KitEngine.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/FakeMode.h"

namespace {

using namespace OMVELA;

constexpr double kBlockSeconds = 64.0 / 44100.0;

// Reports how many items fit into the time of one 64-sample block: the goal
// "well under 1 % of a block" is "well over 100 per block".
void reportPerBlock(benchmark::State& state, double items)
{
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["per_block"] = benchmark::Counter(items * kBlockSeconds, benchmark::Counter::kIsRate);
}

struct FourSlotKit {
    std::mutex lock;
    std::unique_ptr<SoundBoxKit> kit = std::make_unique<SoundBoxKit>();
    explicit FourSlotKit(int algorithm)
    {
        test::FakeModel::logging() = false;
        SoundBoxInstrument::setModelFactory(&test::makeFakeModel);
        kit->setEngine(&silentKitEngine());
        kit->startEngine(nullptr, reinterpret_cast<Pherin::Context*>(this), nullptr, nullptr, nullptr, nullptr, 44100.0f,
                         64, &lock, false);
        kit->setParameter(521, 59.0f);
        for (int s = 0; s < 4; ++s) {
            kit->setSlotInstrument(s, s < 2 ? 0 : 2, true);
            kit->setParameter(523 + s, static_cast<float>(algorithm));
            kit->setParameter(539 + s, static_cast<float>(s));
            kit->setParameter(527 + s, 1.0f);
            // G7 with a ninth: every chord tone, a Mixolydian key.
            kit->slot(s).setHarmonicContext(Chord{7, 0, CHORD_NINTH}, ScaleKey{7, 4});
        }
    }
    ~FourSlotKit()
    {
        kit.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
    }
};

void BM_RoutedNote(benchmark::State& state)
{
    FourSlotKit k(static_cast<int>(state.range(0)));
    SoundBoxKit& kit = *k.kit;
    // What it measures: every slot sounds a note for a key.
    kit.noteOn(72, 100, 1);
    for (int s = 0; s < 4; ++s)
        if (static_cast<test::FakeModel*>(kit.slot(s).activeModel())->sounding < 0)
            state.SkipWithError("a slot sounds nothing");
    kit.noteOff(72, 1);
    int key = 60;
    for (auto _ : state) {
        kit.noteOn(key, 100, 1);
        kit.noteOff(key, 1);
        key = key == 84 ? 60 : key + 1;
    }
    reportPerBlock(state, 2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RoutedNote)->DenseRange(0, 5)->ArgName("algorithm");

// Notes through the live MIDI queue into the kit: on the chord channel
// (chord side) or on channel 1 with the kit's slots all empty (the same
// queue and dispatch without harmonising).
void BM_QueuedNote(benchmark::State& state)
{
    const bool chordSide = state.range(0) != 0;
    FourSlotKit k(0);
    for (int s = 0; s < 4; ++s) {
        k.kit->setSlotInstrument(s, -1, true);
        k.kit->slot(s).setHarmonicContext(Chord{}, ScaleKey{});
    }
    test::FakeMode mode;
    LiveMidiManager midi;
    midi.setOwner(&mode, k.kit.get());
    mode.played.reserve(1 << 24);
    const int channel = chordSide ? 16 : 1;
    // What it measures: a chord-side note changes the slots' chord.
    midi.queueNoteOn(43, 90, channel, 0);
    midi.processNextEvent(64);
    if (chordSide != (k.kit->slot(0).harmonicChord().root == 7))
        state.SkipWithError("the chord side was not reached as intended");
    int i = 0;
    const int notes[4] = {43, 47, 50, 53};
    for (auto _ : state) {
        const int note = notes[i & 3];
        if (i & 4)
            midi.queueNoteOff(note, channel, 0);
        else
            midi.queueNoteOn(note, 90, channel, 0);
        midi.processNextEvent(64);
        ++i;
        if (mode.played.size() > (1u << 23))
            mode.played.clear();
    }
    reportPerBlock(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_QueuedNote)->Arg(0)->Arg(1)->ArgName("chord_side");

} // namespace

BENCHMARK_MAIN();
