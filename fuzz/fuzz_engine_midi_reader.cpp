// Reads arbitrary bytes as a Standard MIDI File with the engine's reader.
// It answers 1 or -1 (then with no events); its events hold channels 1 to
// 16, data bytes as read (a byte each) and deltas that are not negative, and a header
// whose seconds per tick are a finite positive number.

#include "controllers/MidiControllers.h"
#include "core/Context.h"
#include "core/SynthesisManager.h"
#include "objects/Vector.h"
#include "pherin.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
using namespace Pherin;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

Context* engine()
{
    static Context* ctx = [] {
        Context* c = pherin_make_context();
        pherin_set_message_level(0);
        return c;
    }();
    return ctx;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Context* ctx = engine();
    pherin_set_current_context(ctx);
    std::vector<MIDIEvent> events;
    const int r = parseMidiBytes(ctx, data, size, events);
    check(r == 1 || r == -1);
    check(r == 1 || events.empty());
    for (const MIDIEvent& e : events) {
        check(e.channel >= 1 && e.channel <= 16);
        check(e.delta >= 0);
        if (e.kind >= MIDIEvent::kNoteOff)
            check(e.data[0] >= 0 && e.data[0] < 256 && e.data[1] >= 0 && e.data[1] < 256);
        if (e.kind == MIDIEvent::kHeader)
            check(std::isfinite(e.secondsPerTick) && e.secondsPerTick > 0.0);
    }
    ctx->clearLastError();
    pherin_clear(ctx);
    return 0;
}
