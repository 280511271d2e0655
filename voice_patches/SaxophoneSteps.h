#pragma once
// The step table of the one-piece saxophone voice patch (classic mouthpiece).
#include "voice_patches/PatchSteps.h"

#include <vector>

namespace OMVELA {

// The build's steps in order, ending with the reed-to-tube valve. Built once,
// read-only afterwards.
const std::vector<Step>& saxophonePatchSteps();

// Whether the table holds every step of the patch (the control network's
// steps are still to come); the builder builds nothing from an incomplete one.
bool saxophonePatchComplete();
inline constexpr int kSaxophonePatchSteps = 637;

// The scripts the patch passes to the engine, by the name the patch's tests
// know them by, with their texts exactly as passed.
struct PatchScript {
    const char* name;
    const char* text;
};
const std::vector<PatchScript>& saxophonePatchScripts();

// Handle-table slots other code names.
inline constexpr int kReedAccessSlot = 23;
inline constexpr int kTubeSlot = 380;
inline constexpr int kMouthpieceAccessSlot = 397;
inline constexpr int kValveSlot = 720;

} // namespace OMVELA
