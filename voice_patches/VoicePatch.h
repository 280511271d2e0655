#pragma once
#include <array>
#include <cstddef>

namespace Pherin { class Context; }

namespace OMVELA {

// Engine handles are opaque pointers. The two halves of the two-part builder
// share one block of them: each half keeps every handle it makes at a fixed
// entry (the exciter half in 0..313, the resonator half in 314..885), and the
// resonator half reads the exciter half's there.
using VoicePatchHandle = void*;

inline constexpr std::size_t kVoicePatchHandleCount = 896;

struct VoicePatchHandles {
    std::array<VoicePatchHandle, kVoicePatchHandleCount> handles{};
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

// Two-part builder (the jazz mouthpiece). `handles` is the address of the
// caller's pointer to the block it allocated for this slot; both halves
// receive the same address, the exciter half first. Each returns the engine's
// last error after its last make call (0 when that call succeeded), and -1
// without doing anything for a null context, a null block or a slot outside
// 0..3. A half whose step fails goes on to its end and says which step failed
// first.
int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot);
int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot);
// The same through `calls`; `report` (optional) receives the first failing step.
int buildVoicePatchExciterWith(const PherinCalls& calls, Pherin::Context* context, VoicePatchHandles** handles,
                               int slot, StepRun* report);
int buildVoicePatchResonatorWith(const PherinCalls& calls, Pherin::Context* context, VoicePatchHandles** handles,
                                 int slot, StepRun* report);

// The suffix the builders append to the controller names of a slot: "_t01".."_t04";
// empty for a slot outside 0..3.
const char* voicePatchSuffix(int slot);

} // namespace OMVELA
