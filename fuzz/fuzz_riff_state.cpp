// Reads arbitrary bytes as the riff mode's saved state, in a sound manager
// with its engine and a private data folder. A read either succeeds or
// raises a ChunkException; either way the mode keeps a riff on display,
// holds its values in range, and writes a state that reads back to the
// same bytes. Riffs the state opened are closed again before the next input.

#include "FuzzDataDir.h"
#include "Riffs/Riff.h"
#include "Sound/SoundManager.h"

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

SoundManager* g_sound = nullptr;

// Closes riffs until none is left to close (one per call).
void closeUnusedRiffs(RiffManager& riffs)
{
    for (int before = -1; before != riffs.openedRiffCount();)
    {
        before = riffs.openedRiffCount();
        riffs.releaseReplacedInstruments();
    }
}

void checkMode(RiffManager& riffs)
{
    check(riffs.displayedRiff() != nullptr);
    check(riffs.isOpen(riffs.getDisplayedRiffId()) || riffs.getDisplayedRiffId().empty());
    const float tempoMode = riffs.getParameter(715);
    check(tempoMode >= 0.0f && tempoMode <= 2.0f);
    const int split = static_cast<int>(riffs.getParameter(717));
    check(split >= 11 && split <= 47);
    Riff& riff = *riffs.displayedRiff();
    check(riff.getTune() >= 0 && riff.getTune() <= kMaxKeyCode);
    check(riff.getCurrentTrack() >= 0 && riff.getCurrentTrack() < Riff::kTrackCount);
    check(riff.getTempo() >= Riff::kMinTempo && riff.getTempo() <= Riff::kMaxTempo);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeFuzzDataDir();
    static SoundManager sound;
    sound.attach(nullptr);
    g_sound = &sound;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    RiffManager& riffs = g_sound->riffMode();
    try
    {
        riffs.readChunk(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    }
    catch (const ChunkException&)
    {
    }
    checkMode(riffs);

    // A state written by the mode reads back to the same bytes once the
    // values read from hostile bytes have been settled by one round.
    std::vector<char> written = riffs.toBytes();
    riffs.readChunk(written.data(), static_cast<int32_t>(written.size()));
    checkMode(riffs);
    written = riffs.toBytes();
    riffs.readChunk(written.data(), static_cast<int32_t>(written.size()));
    checkMode(riffs);
    check(riffs.toBytes() == written);

    closeUnusedRiffs(riffs);
    return 0;
}
