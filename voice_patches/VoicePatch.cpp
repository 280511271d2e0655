#include "voice_patches/VoicePatch.h"

#include "voice_patches/JazzSteps.h"
#include "voice_patches/SaxophoneSteps.h"

#include <atomic>
#include <cstdio>

namespace OMVELA {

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

namespace {

// One half of the two-part build: the steps on the shared block, made on
// `context` as the current context, the caller's own given back after.
int buildHalf(const PherinCalls& calls, Pherin::Context* context, VoicePatchHandles** handles, int slot,
              const std::vector<Step>& steps, const char* half, StepRun* report)
{
    if (context == nullptr || handles == nullptr || *handles == nullptr || slot < 0 || slot > 3)
        return -1;
    VoicePatchHandles& block = **handles;
    Pherin::Context* previous = calls.currentContext();
    calls.setCurrentContext(context);
    const StepRun run = runPatchStepsInto(calls, context, steps, slot, block.handles.data(),
                                          int(block.handles.size()));
    calls.setCurrentContext(previous);
    if (run.firstFailedStep != 0)
        std::fprintf(stderr, "voice patch %d, %s half: step %d (%s) failed first (error %d)\n", slot, half,
                     run.firstFailedStep, run.firstFailedKind, run.firstFailedCode);
    if (report) *report = run;
    return run.result;
}

} // namespace

int buildVoicePatchExciter(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    return buildVoicePatchExciterWith(enginePherinCalls(), context, handles, slot, nullptr);
}

int buildVoicePatchResonator(Pherin::Context* context, VoicePatchHandles** handles, int slot)
{
    return buildVoicePatchResonatorWith(enginePherinCalls(), context, handles, slot, nullptr);
}

int buildVoicePatchExciterWith(const PherinCalls& calls, Pherin::Context* context, VoicePatchHandles** handles,
                               int slot, StepRun* report)
{
    return buildHalf(calls, context, handles, slot, jazzExciterSteps(), "exciter", report);
}

int buildVoicePatchResonatorWith(const PherinCalls& calls, Pherin::Context* context, VoicePatchHandles** handles,
                                 int slot, StepRun* report)
{
    return buildHalf(calls, context, handles, slot, jazzResonatorSteps(), "resonator", report);
}

} // namespace OMVELA
