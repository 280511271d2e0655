#pragma once
// Helpers shared by the two halves of the lip-valve model (not for voices).

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"

namespace OMVELA {

// Lip coefficients from F0 + offset, the damping and the period.
void lip_valve_lip_coefficients(LipValveModel* m);
// Bore delay of a set for bore frequency f (plus the set's bore bend).
void lip_valve_set_bore_delay(LipValveModel* m, LipValveNoteSet* set, double f);
// Copies kernel entries c .. N-1 into the set.
void lip_valve_copy_kernel(LipValveModel* m, LipValveNoteSet* set);
// Near and far parts of the returning pressure for a set.
double lip_valve_near(const LipValveModel* m, const LipValveNoteSet* set);
double lip_valve_far(const LipValveModel* m, const LipValveNoteSet* set);
// The set's two bore modes when its modes flag is 1, else 0 (advances them).
double lip_valve_modes(LipValveModel* m, LipValveNoteSet* set);
// Lips to (F, d, gain): F0, d + damping offset, note gain, coefficients.
void lip_valve_lips_to(LipValveModel* m, double F, double d, double gain);
// Makes the envelopes, the note control and the vibrato oscillators.
int lip_valve_init_notes(LipValveModel* m);
// Clipping of the lip position (with its damping while clipped).
void lip_valve_clip(LipOscillator* l);

// What the steady path needs of the block lip_valve_render is in.
struct LipValveBlock {
    int n = 0;               // samples in the block
    double rampStep = 0.0;   // pressure ramp per sample after the attack
    bool attackRunning = false;
    int releaseLength = 1;
};
// Computes up to `limit` samples, from position i0 of the block, through the
// steady path (LipValveSteady.cpp) when the model is in a steady note and
// uses it; returns the samples done (0: the stages take the next sample).
int lip_valve_steady_run(LipValveModel* m, float* out, int i0, int limit, const LipValveBlock& block);

// Rate change of one vibrato oscillator.
void lip_valve_vibrato_set_rate(VibratoOscillator* o, double rate);

} // namespace OMVELA
