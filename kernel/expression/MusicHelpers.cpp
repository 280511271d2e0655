// Note numbers and frequencies, and the engine's uniform random numbers.
#include "core/Context.h"
#include "pherin.h"

#include <cmath>

PHERIN_EXTERN_C PHERIN_API double pherin_midi_to_freq(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

PHERIN_EXTERN_C PHERIN_API double pherin_freq_to_midi(double frequency)
{
    return 69.0 + std::round(12.0 * std::log2(frequency / 440.0));
}

PHERIN_EXTERN_C PHERIN_API double pherin_normalised_random(void)
{
    // Without a current context the thread keeps a generator of its own.
    static thread_local Pherin::Rand15 own{1};
    Pherin::Context* ctx = Pherin::getCurrentContext();
    return (ctx ? ctx->random().next() : own.next()) * (1.0 / 32767.0);
}
