#include "voice_patches/VoicePatch.h"

#include "voice_patches/SaxophoneSteps.h"

#include <atomic>
#include <cstdio>

namespace OMVELA {

// The two-part builders are not wired in yet: they leave the engine model
// empty, so those slots stay silent. The argument checks are final.

const char* voicePatchSuffix(int slot)
{
    static const char* const suffixes[4] = {"_t01", "_t02", "_t03", "_t04"};
    return (slot >= 0 && slot < 4) ? suffixes[slot] : "";
}

int buildVoicePatch(Pherin::Context* context, int slot)
{
    return buildVoicePatchWith(enginePherinCalls(), context, slot, nullptr);
}

int buildVoicePatchWith(const PherinCalls& calls, Pherin::Context* context, int slot, StepRun* report)
{
    if (context == nullptr || slot < 0 || slot > 3)
        return -1;
    StepRun run;
    const bool valve = calls.makesValve();
    if (!valve || !saxophonePatchComplete()) {
        // A patch that cannot sound is not built at all: the slot stays
        // silent and the model holds nothing of it. Said once per process.
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            std::fprintf(stderr, "voice patch %d: %s; nothing built\n", slot,
                         valve ? "the patch's control network is not in its step table yet"
                               : "the engine makes no \"VALVE\" connection");
        run.result = run.firstFailedCode = -1;
        run.firstFailedStep = saxophonePatchSteps().back().number;
    } else {
        // Make calls act on the current context: make the slot's context
        // current for the build, then give the thread back its own.
        Pherin::Context* previous = calls.currentContext();
        calls.setCurrentContext(context);
        run = runPatchSteps(calls, context, saxophonePatchSteps(), slot);
        calls.setCurrentContext(previous);
        if (run.firstFailedStep != 0)
            std::fprintf(stderr, "voice patch %d: step %d failed first (error %d)\n", slot, run.firstFailedStep,
                         run.firstFailedCode);
    }
    if (report) *report = run;
    return run.result;
}

int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    if (context == nullptr || handles == nullptr || *handles == nullptr || slot < 0 || slot > 3)
        return -1;
    (*handles)->used = 0;
    return 0;
}

int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    if (context == nullptr || handles == nullptr || *handles == nullptr || slot < 0 || slot > 3)
        return -1;
    if ((*handles)->used > kVoicePatchHandleCount)
        return -1;
    return 0;
}

} // namespace OMVELA
