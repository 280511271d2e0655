/*
 * Times two paths through LiveMidiManager: a controller message going through its mappers, and a
 * note going through its timed queue. Both benchmarks make a CountingMode the manager's owner
 * before the timed loop starts; its overrides do almost nothing, which keeps the cost of a real
 * mode out of the result.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include "tests/support/FakeMode.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"

namespace {

using namespace OMVELA;

// A play mode that only counts what it is given.
class CountingMode : public test::FakeMode {
public:
    void setParameter(int, float value) override { sum += value; }
    float getParameter(int) override { return 0.5f; }
    void playNote(int, int, int) override { ++notes; }
    // Releases add to the same total as starts, so a note played and released counts as two.
    void releaseNote(int, int) override { ++notes; }
    double sum = 0.0;
    int64_t notes = 0;
};

void connect(LiveMidiMapper& m, int source, int parameter, int curve)
{
    m.setParameter(504, 0);
    m.setParameter(507, static_cast<float>(source));
    m.setParameter(508, static_cast<float>(parameter));
    m.setParameter(509, static_cast<float>(curve));
    m.setParameter(510, 0.8f);
}

// One breath controller message mapped to three parameters in four slots.
void BM_BreathControllerMapping(benchmark::State& state)
{
    // Declared before midi, so it is destroyed after the manager that holds its address.
    CountingMode mode;
    for (int& t : mode.types)
        t = 0;
    LiveMidiManager midi;
    midi.setOwner(&mode, nullptr);
    for (int s = 0; s < 4; ++s) {
        connect(midi.getMapper(s, 0), 2, 4, LiveMidiMapper::kSquareRoot);
        connect(midi.getMapper(s, 0), 2, 12, LiveMidiMapper::kLinear);
        connect(midi.getMapper(s, 0), 2, 32, LiveMidiMapper::kFourthPower);
    }
    uint8_t message[3] = {0xB0, 2, 0};
    for (auto _ : state) {
        // The mask keeps the data byte within 0 to 127: after 127, 128 & 0x7F gives 0, so
        // consecutive messages always differ in value.
        message[2] = static_cast<uint8_t>((message[2] + 1) & 0x7F);
        midi.handleMidiMessage(message, 3, 0);
    }
    benchmark::DoNotOptimize(mode.sum);
    // An item is one message, not one of the twelve connections made above.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BreathControllerMapping);

// Queue a note and play the earliest due event from a queue holding 50.
void BM_NoteQueueOneBlock(benchmark::State& state)
{
    CountingMode mode;
    LiveMidiManager midi;
    midi.setOwner(&mode, nullptr);
    for (int k = 0; k < 50; ++k)
        midi.queueNoteOn(k, 100, 1, 10000 + k);
    int time = 0;
    for (auto _ : state) {
        // Times run from 0 to 63, below the 64 passed next and far ahead of the waiting notes at
        // 10000 to 10049.
        midi.queueNoteOn(time & 0x7F, 100, 1, time % 64);
        midi.processNextEvent(64);
        ++time;
    }
    benchmark::DoNotOptimize(mode.notes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoteQueueOneBlock);

} // namespace

BENCHMARK_MAIN();
