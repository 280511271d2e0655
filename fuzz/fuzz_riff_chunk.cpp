// Reads arbitrary bytes as a riff chunk over a stub kit (models that write a
// known level, an engine that computes silence). A read either succeeds or
// raises a ChunkException. A riff that was read holds values in range,
// plays a few blocks with finite output, and writes a chunk that reads back
// to the same bytes.

#include "FuzzDataDir.h"
#include "Riffs/Riff.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/KitEngine.h"
#include "tests/Sound/SoundBoxes/kit/FakeModel.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

std::unique_ptr<Riff> newRiff()
{
    auto riff = std::make_unique<Riff>();
    riff->kit().setEngine(&silentKitEngine());
    riff->init(nullptr, nullptr, nullptr, stubContext(), 44100.0f, 64, nullptr);
    return riff;
}

SoundBoxEffects g_sections[4];
// Made once: starting a kit reads the configuration library, too slow per input.
std::unique_ptr<Riff> g_riffs[3];

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeFuzzDataDir();
    test::FakeModel::logging() = false;
    SoundBoxInstrument::setModelFactory(&test::makeFakeModel);
    for (auto& s : g_sections)
        s.prepare(64, 44100.0f);
    for (auto& r : g_riffs)
        r = newRiff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    Riff* riff = g_riffs[0].get();
    try
    {
        riff->readChunk(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    }
    catch (const ChunkException&)
    {
        return 0;
    }
    check(riff->getTune() >= 0 && riff->getTune() <= kMaxKeyCode);
    check(riff->getCurrentTrack() >= 0 && riff->getCurrentTrack() < Riff::kTrackCount);
    check(riff->getTempo() >= Riff::kMinTempo && riff->getTempo() <= Riff::kMaxTempo);
    check(riff->getLoopLength() >= Riff::kMinLoopLength && riff->getLoopLength() <= Riff::kMaxLoopLength);
    for (int t = 0; t < Riff::kTrackCount; ++t)
        for (const Note& n : riff->track(t).sequence().getNotes())
            check(n == Sequence::sanitized(n));

    // A chunk written by us reads back to the same bytes.
    const std::vector<char> written = riff->toBytes();
    g_riffs[1]->readChunk(written.data(), static_cast<int32_t>(written.size()));
    const std::vector<char> again = g_riffs[1]->toBytes();
    g_riffs[2]->readChunk(again.data(), static_cast<int32_t>(again.size()));
    check(g_riffs[2]->toBytes() == again);

    // A few blocks, transposed as far as keys go.
    SoundBoxEffects* lent[4] = {&g_sections[0], &g_sections[1], &g_sections[2], &g_sections[3]};
    riff->prepareForPlaying(lent);
    riff->start();
    Kepler k;
    k.setFrom(riff->getTune());
    k.setTo(size % 36);
    k.enabled = true;
    float left[64], right[64];
    float* out[2] = {left, right};
    for (int b = 0; b < 32; ++b)
    {
        riff->renderRiffBlock(b % 3 == 0 ? -1.0f : 400.0f, 0.0, out, 64, k, true, 64);
        for (int i = 0; i < 64; ++i)
            check(std::isfinite(left[i]) && std::isfinite(right[i]));
    }
    riff->stop();
    riff->release();
    return 0;
}
