#pragma once
// The step tables of the two-part saxophone voice patch (the jazz
// mouthpiece). The exciter half makes the output clip level, the reed with
// its per-note tables, the position corrector and the shapes of the tube's
// modes 0 to 279; the resonator half makes the rest of the tube, the
// mouthpiece coupling, the tone holes and outputs, the control network and
// the reed's couplings to the tube. Both keep their handles in one shared
// block at fixed entries: the exciter half at the entries below, the
// resonator half's step n at entry 313 + n.
#include "voice_patches/PatchSteps.h"

#include <vector>

namespace OMVELA {

// The halves' steps in build order (299 and 500); each half's run ends with
// the engine's last error. Built once, read-only afterwards.
const std::vector<Step>& jazzExciterSteps();
const std::vector<Step>& jazzResonatorSteps();
inline constexpr int kJazzExciterSteps = 299;
inline constexpr int kJazzResonatorSteps = 500;

// Exciter entries the resonator half reads.
inline constexpr int kJazzSamplePeriodEntry = 1;
inline constexpr int kJazzNoteCountEntry = 2;      // "num-notes_t01"
inline constexpr int kJazzReedFreqContainerEntry = 4;
inline constexpr int kJazzReedLossContainerEntry = 6;
inline constexpr int kJazzReedObjectEntry = 9;
inline constexpr int kJazzReedAccessEntry = 23;
inline constexpr int kJazzReedAdmittanceEntry = 26;
inline constexpr int kJazzReedStiffnessEntry = 28;
inline constexpr int kJazzReedLossTableEntry = 31;
inline constexpr int kJazzReedFreqTableEntry = 32;
inline constexpr int kJazzPositionCorrectorEntry = 34;
inline constexpr int kJazzExciterModes = 280; // tube modes whose shapes the exciter half makes
inline constexpr int kJazzTubeModes = 501;
inline constexpr int kJazzTubePoints = 188;

// The entry of the exciter half's shape table of mode m (0..279), -1 otherwise.
int jazzModeShapeEntry(int mode);

// The entry where the resonator half keeps the handle of its step `step`.
constexpr int jazzResonatorEntry(int step)
{
    return 313 + step;
}

// Steps of the resonator half other code names.
inline constexpr int kJazzTubeStep = 231;
inline constexpr int kJazzMouthpieceLocationStep = 236;
inline constexpr int kJazzMouthpieceAccessStep = 238;
inline constexpr int kJazzMouthpieceAdmittanceStep = 239;
inline constexpr int kJazzFingeringStep = 423;
inline constexpr int kJazzValveStep = 500;

} // namespace OMVELA
