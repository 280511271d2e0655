#pragma once
// Lip-valve physical model of the brass voices (trumpet, trombone).
//
// A C-style module: one plain record, `LipValveModel`, owned through a pointer
// by its voice, and free functions that take the record first. Three coupled
// parts are computed sample by sample in double precision (the steady
// path's reflection sums over the history in single precision, the
// precision of the history itself):
//   - the lips, a two-mode mass-spring oscillator driven by the pressure
//     difference across them and by a Bernoulli force;
//   - the air column, whose returning wave is the outgoing wave convolved with a
//     sampled reflection function, split into a near part applied directly and
//     a far part applied after the note's fractional bore delay (plus two extra
//     resonant modes on the low notes);
//   - the bell, a second-order radiation filter, a two-tap smoother and a gain.
//
// The variable steps live in the record as function pointers; swapping them is
// how the model moves between steady state and note transitions.
//
// Threads: one thread at a time (the preparing thread, then the audio thread).
// Rendering allocates nothing and takes no lock; the noise comes from the
// model's own 15-bit generator.

#include <cstdint>

#include "kernel/include/pherin_rand15.h"

namespace OMVELA {

struct FractionalDelayLine;
struct LipValveModel;
struct LipBendRange;

constexpr int kLipValveKernelCapacity = 500;
constexpr int kLipValveHistoryCapacity = 125000;
constexpr int kLipValveNoteRows = 45;
constexpr int kLipValveLowestNote = 40;
// Longest run of samples the steady path (lip_valve_steady_run) computes at once.
constexpr int kLipValveSteadyChunk = 64;

using LipValveStage = void (*)(LipValveModel*);
using LipValveBoreStage = double (*)(LipValveModel*);
using LipValveOutputStage = float (*)(LipValveModel*);
using LipValveLipHook = void (*)(LipValveModel*, double period);
using LipValveBendHook = void (*)(LipBendRange*, LipValveModel*, float value);

// Linear ramp: start until step 0, then start + k * increment, then target.
struct LinearRamp {
    double start = 0.0;
    double target = 0.0;
    int steps = 1000;
    double increment = 0.0;
};

// Attack shape: first ramp S -> P over B samples, rise to L (1 + o) over A,
// fall to L over H, then L.
struct ThreeSegmentEnvelope {
    int rise = 1;          // A
    int fall = 0;          // H
    double overshoot = 0;  // o
    double level = 0;      // L
    double firstTarget = 0;// P
    double start = 0;      // S
    int firstLength = 100; // B
};

struct BoreMode {
    double amplitude = 0.0;
    double frequency = 0.0;
    double cw = 1.0;
    double inputSign = -1.0;
    double radius = 0.998;
    double y1 = 0.0;
    double y2 = 0.0;
};

struct LipValveNoteSet {
    double lipFrequency = 0.0;
    double lipDamping = 0.0;
    int modesFlag = 0;
    double noteGain = 1.0;
    double boreFrequency = 1.0;
    double boreBend = 0.0;
    LinearRamp bendRamp;
    int bendStep = 0;
    int farEnd = 1;   // N + n
    int farStart = 0; // c + n
    int delayInt = 0; // n
    double delayFrac = 0.0; // e
    // What the delay above was last computed from (bore frequency with its
    // bend, rate, result), so an unchanged delay is not computed again, and
    // 1 / farEnd for the farEnd it was computed for.
    double delayOfFrequency = -1.0;
    double delayOfRate = 0.0;
    int delayOfInt = -1;
    double delayOfFrac = -1.0;
    double farEndInverse = 1.0;
    int farEndOfInverse = 1;
    double kernel[kLipValveKernelCapacity] = {}; // entries c .. N-1 (index 0 holds entry c)
    // The far entries c+1 .. N-1 in reverse order, so the far sum runs
    // forward through the history.
    double kernelReversed[kLipValveKernelCapacity] = {};
    BoreMode modes[2];
    // Far sums already computed for history positions this set reads in the
    // next few samples (filled and read by the far part only; a copy of the
    // set carries its kernel and these sums together).
    mutable const float* farSumItems = nullptr; // history storage they were read from
    mutable const float* farSumStart = nullptr; // position of farSums[0]
    mutable int farSumWrite = 0;                // history write index when computed
    mutable int farSumLength = -1;              // kernel entries summed
    mutable int farSumCount = 0;                // valid entries of farSums
    mutable double farSums[8] = {};
};

struct LipOscillator {
    double x = 0.0, x1 = 0.0, x2 = 0.0;
    double a1 = 0.0, minusD = 0.0, g1 = 0.0;
    double b1 = 0.0, b2 = 0.0, g2 = 0.0;
    double rest = 0.0;
    double areaScale = 5000393.664038074;
    double damping = 0.99;
    double dampingCopy = 0.0;
    int clipCounter = 0;
    double savedDamping = 0.9;
    double secondModeRatio = 1.865475;
    double width = 0.01;
    double maxWidth = 0.01;
    double baseFrequency = 486.0;
    double frequencyOffset = 0.0;
    double bendMemory = 0.0;
    double bendOffset = 0.0;
    double tanhSteepness = 126.0;
    double bernoulliWeight = 0.992;
    double flow = 0.0;
    double flowScale = 0.0;
    double forceGain = 0.00005;
    double surface = 0.0002975;
    double buzzForce = 0.0;
    double buzzFrequency = 0.0;
    ThreeSegmentEnvelope buzzEnvelope;
    std::int64_t buzzCounter = 0;
    LipValveLipHook lipHook = nullptr;
    // Inputs of the last coefficient computation (the coefficients are only
    // recomputed when one of them changed; the result is the same).
    double cachedF = -1.0, cachedD = -1.0, cachedT = -1.0;
};

// One row of the note table.
struct LipValveNoteRow {
    int modesFlag;
    double lipFrequency;
    double boreFrequency;
    double mode1Amplitude;
    double mode2Amplitude;
    double mode1Frequency;
    double mode2Frequency;
    double lipDamping;
    double gain;
    int fingering;
    // 1: a slur into the note starts it afresh (its attack from the pressure
    // already blown), for the few notes whose lips, slurred into, settle in a
    // neighbouring regime (brass-legato sweep finds them and writes
    // LipValveSlurAttacks.h, from which the factory table takes them).
    int slurAttack = 0;
};

struct LipValveNoteTable {
    LipValveNoteRow rows[kLipValveNoteRows];
};

struct LipBendRange {
    double lowerLimit = 50.0;
    double upperLimit = 2000.0;
    double baseLipFrequency = 50.0;
    double noteBoreFrequency = 95.7;
};

struct LipValveNoteControl {
    LipValveModel* model = nullptr;
    LipValveNoteTable table{};
    LipBendRange bendRange;
    int sounding = 0;
    int pressureToGain = 1;
    int noteGainSwitch = 1;
    double sampleRate = 44100.0;
    LipValveBendHook bendHook = nullptr;
};

struct VibratoOscillator {
    double amplitude = 0.0;
    double frequency = 0.0;
    double phaseOffset = 0.0;
    double rate = 1.0;
    double angularFrequency = 0.0;
    double phaseIncrement = 0.0;
    int phaseCounter = 0;
    int period = 10;
};

struct LipValveModel {
    LipOscillator* lips = nullptr;
    LipValveNoteControl* noteControl = nullptr;
    VibratoOscillator* vibratoA = nullptr; // lip frequency
    VibratoOscillator* vibratoB = nullptr; // noise
    VibratoOscillator* vibratoC = nullptr; // reflection gain

    LipValveStage envelopeStage = nullptr;
    LipValveStage injectionStage = nullptr;
    LipValveBoreStage boreStage = nullptr;
    LipValveStage blockHook = nullptr;
    LipValveStage radiationStage = nullptr;
    LipValveOutputStage outputStage = nullptr;

    double* kernel = nullptr;   // kLipValveKernelCapacity entries
    double* nearReversed = nullptr; // entries c-1 .. 0 of the kernel (the near part, reversed)
    int kernelLength = 0;       // N
    int kernelSplit = 0;        // c

    double pb = 0.0;
    double rho = 1.14;
    double logGain = 0.0;         // g
    double releaseLogGain = -0.3;
    double reflectionGain = -1.0; // G
    double smootherWeight = 1.0;
    FractionalDelayLine* history = nullptr;

    LipValveNoteSet* current = nullptr;
    LipValveNoteSet* previous = nullptr;
    LipValveNoteSet* blend = nullptr;
    LipValveNoteSet* glide = nullptr;

    double boreBaseFrequency = 95.7;
    int envelopeCounter = 0;
    int envelopeLength = 0;
    ThreeSegmentEnvelope* pressureEnvelope = nullptr;
    ThreeSegmentEnvelope* dampingEnvelope = nullptr;
    ThreeSegmentEnvelope* noiseEnvelope = nullptr;

    int releaseFlag = 1;
    int releaseCounter = 0;
    double releaseStartPressure = 0.0;
    double releaseStartLogGain = 0.0;

    double noiseLevel = 12.0;
    double noiseModulation = 0.0;

    double* radB = nullptr; // b0 b1 b2
    double* radA = nullptr; // a0 a1 a2
    double* radX = nullptr; // x[n] x[n-1] x[n-2]
    double* radY = nullptr; // y[n] y[n-1] y[n-2]
    double previousOutput = 0.0;

    double fs = 44100.0;
    double period = 1.0 / 44100.0;
    double outputGain = 47.25;
    double defaultOutputGain = 47.25;
    double noteGain = 1.0;
    double mouthPressure = 18000.0;  // pm
    double targetPressure = 18000.0;
    double rampTarget = 0.0;
    double mouthpiecePressure = 0.0; // Q
    double logGainMemory = 0.0;
    double vibratoLogGain = 0.0;
    double lipDampingOffset = 0.0;
    int crossfadeLength = 100;
    int crossfadeCounter = 0;
    int glideFlag = 0;
    int reentryCounter[3] = {0, 0, 0}; // same bore, two bores, glide
    // Far sums with four-lane vectors (set by init when the processor has
    // them; the results are the same either way).
    bool wideSums = false;
    // With wideSums, eight-lane vectors where the processor has them (the
    // results are again the same).
    bool widestSums = false;
    // Samples of the history widened to double for the sums (scratch).
    mutable double sumScratch[kLipValveKernelCapacity + 8] = {};
    // Vector parts of the near sum already computed for the next few write
    // indices (see lip_valve_near; dropped when the kernel changes).
    mutable const float* nearPartItems = nullptr;
    mutable int nearPartSplit = -1;
    mutable int nearPartWrite = 0;
    mutable int nearPartCount = 0;
    mutable double nearParts[4] = {};
    // Steady notes run through lip_valve_steady_run (set by init when the
    // processor has fused multiply-add and 256-bit vectors): the reflection
    // sums of a run of samples at once, a shorter chain from one sample to
    // the next, other rounding. Off, every sample takes the stages above.
    bool steadyKernels = false;
    // With steadyKernels, the run's sums in 512-bit vectors where the
    // processor has them (the same results).
    bool steadyWidest = false;
    // Samples the steady path has computed (diagnostics and tests).
    std::int64_t steadySamples = 0;
    // Scratch of the steady path (in the record, so its pages are touched
    // when the model is made): per-sample values of a run, the history and
    // weights of its sums in single precision, their results.
    struct SteadyScratch {
        static constexpr int kPad = 16;
        float window[kLipValveKernelCapacity + kLipValveSteadyChunk + 2 * kPad] = {};
        float weights[kLipValveKernelCapacity + kPad] = {};
        double farSums[kLipValveSteadyChunk + kPad] = {};
        double nearOld[kLipValveSteadyChunk + kPad] = {};
        double pending[kLipValveSteadyChunk + kPad] = {};
        double recent[kLipValveSteadyChunk + kPad] = {};
        double nearKernel[kLipValveSteadyChunk + kPad] = {};
        double pressureBore[kLipValveSteadyChunk] = {};
        double pressureLips[kLipValveSteadyChunk] = {};
        double scale[kLipValveSteadyChunk] = {};
        double noise[kLipValveSteadyChunk] = {};
        double buzz[kLipValveSteadyChunk] = {};
    } steady;

    Pherin::Rand15 random{1};
};

// ---- life cycle ------------------------------------------------------------
LipValveModel* lip_valve_new();
int lip_valve_init(LipValveModel* model, double rate);
int lip_valve_set_rate(LipValveModel* model, double rate, int block);
int lip_valve_destroy(LipValveModel* model);

// ---- control ---------------------------------------------------------------
int lip_valve_render(LipValveModel* model, float* out, int n);
int lip_valve_set_pressure(LipValveModel* model, double p);
int lip_valve_note_on(LipValveModel* model, int note);
int lip_valve_release(LipValveModel* model);
int lip_valve_set_vibrato_frequency(LipValveModel* model, double hz);
int lip_valve_set_mode_frequency(LipValveModel* model, int mode, double hz);
// Sets the log reflection gain g (timbre): G = -exp(g), the log gain memory takes g.
int lip_valve_set_log_gain(LipValveModel* model, double g);
// Recomputes the envelope length after an attack envelope's rise or fall changed.
int lip_valve_update_envelope_length(LipValveModel* model);

// ---- pitch-bend hooks (value 0..127, 64 = centre) --------------------------
void lip_valve_bend_lips(LipBendRange* range, LipValveModel* model, float value);
void lip_valve_bend_tube(LipBendRange* range, LipValveModel* model, float value);
void lip_valve_bend_lips_and_tube(LipBendRange* range, LipValveModel* model, float value);

// ---- stages ----------------------------------------------------------------
void lip_valve_vibrato_stage(LipValveModel* model);      // block hook of the voices
void lip_valve_attack_envelope_stage(LipValveModel* model);
double lip_valve_steady_bore_stage(LipValveModel* model);
void lip_valve_lip_buzz(LipValveModel* model, double period);

// Which bore stage is installed (for diagnostics and tests).
enum class LipValveBoreStageKind {
    Steady, SameBoreCrossfade, TwoBoreCrossfade, BoreGlide, ReentrySameBore, ReentryTwoBores, ReentryGlide, Other
};
LipValveBoreStageKind lip_valve_bore_stage_kind(const LipValveModel* model);

// ---- envelopes and ramps ---------------------------------------------------
double three_segment_envelope_value(const ThreeSegmentEnvelope& env, std::int64_t n);
double linear_ramp_value(const LinearRamp& ramp, int step);

// ---- reflection kernels ----------------------------------------------------
// Built-in kernel for a rate (chosen by its integer part); sets *length.
const double* lip_valve_kernel_for_rate(double rate, int* length);
// Loads an arbitrary kernel (at most kLipValveKernelCapacity entries) in place
// of the built-in one and refreshes the current set. Returns 1 when the
// kernel is too long or has no entry below 1e-10 in magnitude, else 0.
int lip_valve_load_kernel(LipValveModel* model, const double* values, int length);
// The split of a kernel: the last index whose entry lies strictly within +-1e-10,
// or -1 when there is none.
int lip_valve_kernel_split(const double* values, int length);

// The built-in note table (model notes 40..84).
const LipValveNoteTable& lip_valve_note_table();

} // namespace OMVELA
