#pragma once
#include <array>
#include <cstddef>

namespace Pherin { class Context; }

namespace OMVELA {

// Engine handles are opaque pointers; the block holds one per entity the
// exciter half of the two-part builder makes, for the resonator half to use.
using VoicePatchHandle = void*;

inline constexpr std::size_t kVoicePatchHandleCount = 896;

struct VoicePatchHandles {
    std::array<VoicePatchHandle, kVoicePatchHandleCount> handles{};
    std::size_t used = 0; // entries filled by the exciter half
};

// One-piece builder: the complete patch of one slot (index 0..3) in `context`.
// Every controller that takes messages is named "<base>_t0<slot+1>".
// Returns 0, or a negative engine error code. Nothing is built for a null
// context or a slot outside 0..3.
int buildVoicePatch(Pherin::Context* context, int slot);

struct PherinCalls;
struct StepRun;
// The one-piece builder making its engine calls through `calls`; `report`
// (optional) receives the first failing step.
int buildVoicePatchWith(const PherinCalls& calls, Pherin::Context* context, int slot, StepRun* report);

// Two-part builder. `handles` is the address of the caller's pointer to the
// block it allocated for this slot; both halves receive the same address.
int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot);
int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot);

// The suffix the builders append to the controller names of a slot: "_t01".."_t04";
// empty for a slot outside 0..3.
const char* voicePatchSuffix(int slot);

} // namespace OMVELA
