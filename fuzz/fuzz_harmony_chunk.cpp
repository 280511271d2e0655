// Reads arbitrary bytes as a harmonisation chunk into a stub kit (four slots
// of models that log their notes, an engine that computes silence), then
// plays the rest of the input as notes and chords through the four note
// processors. A read either succeeds or raises a ChunkException; a chunk
// written afterwards reads back to the same bytes; no note outside 0..127
// reaches a model, and an all-notes-off after the last release leaves
// nothing sounding.

#include "FuzzDataDir.h"
#include "Sound/SoundBoxes/KitEngine.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "harmony/ChordRecognizer.h"
#include "tests/Sound/SoundBoxes/kit/FakeModel.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace OMVELA;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

Pherin::Context* stubContext()
{
    static char storage[16];
    return reinterpret_cast<Pherin::Context*>(storage);
}

std::mutex g_lock;
// Made once: starting a kit reads the configuration library, too slow per input.
std::unique_ptr<SoundBoxKit> g_kits[2];

test::FakeModel& model(SoundBoxKit& kit, int slot)
{
    return *static_cast<test::FakeModel*>(kit.slot(slot).activeModel());
}

// Every note a model was given lies in 0..127; the logs are emptied.
void checkLogs(SoundBoxKit& kit)
{
    for (int s = 0; s < 4; ++s) {
        for (const std::string& line : model(kit, s).log) {
            if (line == "all off")
                continue;
            const int note = std::atoi(line.c_str() + line.find(' ') + 1);
            check(note >= 0 && note <= 127);
        }
        model(kit, s).log.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeFuzzDataDir();
    SoundBoxInstrument::setModelFactory(&test::makeFakeModel);
    for (auto& kit : g_kits) {
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&silentKitEngine());
        kit->startEngine(nullptr, stubContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &g_lock, false);
        for (int s = 0; s < 4; ++s)
            kit->setSlotInstrument(s, s < 2 ? 0 : 2, true);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    // The first two bytes give the chunk's length; the rest after it are notes.
    const size_t chunkSize = std::min(size - 2, static_cast<size_t>(data[0] | data[1] << 8));
    const char* chunk = reinterpret_cast<const char*>(data + 2);
    SoundBoxKit& kit = *g_kits[0];
    try {
        kit.readHarmonizerChunk(chunk, static_cast<int32_t>(chunkSize));
    } catch (const ChunkException&) {
        return 0;
    }
    checkLogs(kit);

    // A chunk written by us reads back to the same bytes.
    std::vector<char> written(static_cast<size_t>(kit.harmoniser().getChunkSize()));
    written.resize(static_cast<size_t>(kit.writeHarmonizerChunk(written.data(), static_cast<int32_t>(written.size()))));
    g_kits[1]->readHarmonizerChunk(written.data(), static_cast<int32_t>(written.size()));
    check(g_kits[1]->harmoniser().toBytes() == kit.harmoniser().toBytes());
    checkLogs(*g_kits[1]);

    // Notes: byte pairs (note, channel and on/off); channel 16 feeds the chord.
    ChordRecognizer chord;
    bool held[16][128] = {};
    for (size_t i = 2 + chunkSize; i + 1 < size; i += 2) {
        const int note = data[i] & 0x7F;
        const int channel = 1 + (data[i + 1] & 0x0F);
        const bool on = (data[i + 1] & 0x80) != 0;
        if (channel == 16) {
            chord.setNote(note, on);
            const Chord c = findChordRoot(chord);
            for (int s = 0; s < 4; ++s)
                kit.slot(s).setHarmonicContext(c, scaleForChord(c));
        }
        if (on)
            kit.noteOn(note, 1 + (data[i] >> 7) * 100, channel);
        else
            kit.noteOff(note, channel);
        held[channel - 1][note] = on;
        checkLogs(kit);
    }
    for (int c = 0; c < 16; ++c)
        for (int n = 0; n < 128; ++n)
            if (held[c][n]) {
                if (c == 15) {
                    chord.setNote(n, false);
                    const Chord now = findChordRoot(chord);
                    for (int s = 0; s < 4; ++s)
                        kit.slot(s).setHarmonicContext(now, scaleForChord(now));
                }
                kit.noteOff(n, c + 1);
            }
    checkLogs(kit);
    kit.allNotesOff();
    for (int s = 0; s < 4; ++s)
        check(model(kit, s).sounding == -1);
    checkLogs(kit);
    return 0;
}
