#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"

#include "pherin_rand15.h"

#include <atomic>
#include <cstdint>

namespace OMVELA
{

// Four-point Lagrange weights at fractional positions k / 1024 (samples at -1, 0, 1, 2).
const float (&lagrangeTable())[1024][4];
// Raised cosine 0.5 - 0.5 cos(i 2 pi / 8192).
const float (&hannTable())[8192];

// Process-wide minimal-standard generator (16807, modulus 2^31 - 1). Seeded
// from the clock when the first chorus is built; returns the new state 1..2^31 - 2.
int32_t nextParkMillerRandom();
// Test hook: fixes the generator's state (values outside 1..2^31 - 2 are mapped into it).
void setParkMillerSeed(uint32_t seed);

struct EnsembleGrain
{
    double mark = 0.0;       // time of the window's peak
    double rise = 0.0;       // mark minus the time of the first sample
    double nextPeriod = 0.0; // distance to the next mark
    float* samples = nullptr; // first sample; 4 zero samples precede it
    int32_t length = 0;
    EnsembleGrain* next = nullptr;
    EnsembleGrain* prev = nullptr;
    EnsembleGrain* freeNext = nullptr;
};

// Returns the period in (decimated) samples and writes the detector value to *value.
double detectPitchPeriod(const float* x, int32_t n, double margin, double threshold, double* r, double* value);
using PitchDetector = double (*)(const float* x, int32_t n, double margin, double threshold, double* r,
                                 double* value);

struct EnsembleVoice
{
    double t = 0.0;
    double ratio = 1.0;
    double timingValue = 0.0;
    double timingSlope = 0.0;
    double pitchValue = 1.0;
    double pitchSlope = 0.0;
    double pitchTarget = 0.0;
    EnsembleGrain* grain = nullptr;
    // The voice's output window (voiceLength floats) slides through storage
    // (outputCapacity floats); everything in storage past the window is zero.
    float* output = nullptr;
    float* storage = nullptr;
};

// Pitch-synchronous overlap-add ensemble: grains of two periods cut at pitch
// marks, re-synthesised per voice with wandering pitch and timing and a fixed
// transposition of the grain content. Everything is allocated by
// ensemble_configure; ensemble_process allocates nothing.
struct EnsembleKernel
{
    static constexpr int kVoices = 4;

    double rate = 44100.0;
    int decimationShift = 1;
    double fmin = 70.0;
    double fmax = 2100.0;
    double historyMs = 1000.0;
    double margin = 0.1;
    double voicingThreshold = 0.3;
    double unvoicedPeriod = 128.0;
    int32_t W = 0;
    int32_t blockSize = 0;

    // The buffered input and its averages start at input and decimated: the
    // window slides forward through its allocation as analyses consume it and
    // moves back to the start only when the allocation's end comes near.
    float* input = nullptr;     // 3 W + 2^s + block size floats from input on
    float* decimated = nullptr; // input averaged in groups of 2^s (room for half of it)
    int32_t inputCapacity = 0;
    float* inputStorage = nullptr;     // inputAllocation floats
    float* decimatedStorage = nullptr; // inputAllocation / 2 + 1 floats
    int32_t inputAllocation = 0;
    double* correlation = nullptr; // W
    int32_t voiceLength = 0;       // 5 W
    int32_t outputCapacity = 0;    // 10 W: the window moves back to the start once every 5 W samples
    int32_t grainCount = 0;
    int32_t grainCapacity = 0; // floats per grain buffer
    EnsembleGrain* grains = nullptr;
    float* grainMemory = nullptr;
    // Grains come back from the oldest end of the list as soon as no voice can
    // reach them any more (see takeGrain), so the few in use stay in the caches;
    // never-used grains are taken only when none can come back.
    EnsembleGrain* freeHead = nullptr; // never-used grains
    EnsembleGrain* oldest = nullptr;   // oldest complete grain
    EnsembleGrain* newest = nullptr;   // newest complete grain
    EnsembleGrain* open = nullptr;     // grain still receiving its falling half

    int32_t buffered = 0;
    double received = 0.0;
    double bufferStart = 0.0;
    double T = 0.0;

    double timingRange = 120.0;
    double timingSlopeMin = 0.1;
    double timingSlopeMax = 0.2;
    double pitchDepth = 20.0;
    double pitchLegMin = 44100.0;
    double pitchLegMax = 88200.0;

    EnsembleVoice voices[kVoices];

    // The analysis's pitch detector; tests put another one in to compare outputs.
    PitchDetector detector = detectPitchPeriod;
};

EnsembleKernel* ensemble_init(double rate);
// Returns false when a buffer cannot be allocated.
bool ensemble_configure(EnsembleKernel* k, int32_t blockSize, double rate);
void ensemble_set_detune(EnsembleKernel* k, int voice, double cents);
void ensemble_process(EnsembleKernel* k, const float* x, int32_t count, int nv, float* const* outputs);
void ensemble_destroy(EnsembleKernel* k);
// r[k] = sum over j < n of x[j] x[j + k] for k < n, each a running single-precision
// sum over j in order; reads x[0 .. 2n - 2].
double ensemble_autocorrelation(const float* x, int32_t n, double* r);
// Test hook: false keeps the autocorrelation on four-lane vectors even where
// wider ones exist (the widest present are used by default). Returns whether
// wider ones are used.
bool setChorusWideVectors(bool enabled);
// Test hook: the autocorrelation's vector width, 4, 8 or 16 lanes, held to
// what the processor has. Returns the width in use.
int setChorusVectorLanes(int lanes);
// Whether the autocorrelation adds each product without rounding it first
// (fused multiply-adds; the default where the processor has 512-bit
// vectors). Each lag is still one running sum in order, but it differs from
// the plain sum in its last bits, so detected periods move by far less than
// a hundredth of a sample. False keeps the plain sums, at the width
// setChorusVectorLanes gives. Returns whether the fused sums are used.
bool setChorusFusedSums(bool enabled);
void ensemble_timing_walk(EnsembleVoice* v, double a, double b, double c, double d);
void ensemble_pitch_walk(EnsembleVoice* v, double a, double b, double c, double d);

// Spreads one slot's mono signal into up to four instances (separate output
// channels). m_activated is the ready flag set by prepare.
class Chorus : public Effect
{
public:
    static constexpr int kMaxInstances = 4;
    static constexpr int kBlock = 64;

    Chorus();
    ~Chorus() override;
    Chorus(const Chorus&) = delete;
    Chorus& operator=(const Chorus&) = delete;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    // An instance count outside 1..4 is a ChunkException.
    void readChunk(const char* buffer, int32_t size) override;

    // Builds a new kernel for the block size and rate and hands it to the audio
    // side in one pointer exchange; the kernel it replaces is deleted by a later
    // prepare, collectRetired or the destructor, never on the audio thread.
    void prepare(int32_t blockSize, float rate);
    void setSampleRate(float rate) override;
    // count above 64 is processed in pieces; out[i] for i < instances.
    void process(float** in, float** out, int32_t count) override;
    // The humanisation ids (one per slot): the spread (0..1).
    void setParameter(int32_t id, float value) override;
    // The spread a sound keeps (0..1, saved in the chunk; negative: none, the
    // kernel keeps the settings prepare gives it). Taken up by the audio side
    // at its next block, and again after every prepare.
    void setSpread(float value);
    float spread() const { return m_spread.load(std::memory_order_relaxed); }
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;

    // Channels written by the last process call (1 when the input was passed through).
    int32_t lastOutputCount() const { return m_last_outputs; }

    // Deletes kernels the audio side has let go of (message thread).
    void collectRetired();
    // The kernel the audio side runs (adopting a pending one); for tests and tools.
    EnsembleKernel* kernel();

    int32_t m_block_size = 0;
    // Atomic: prepare (message thread) resets it while the audio side may be running.
    std::atomic<int32_t> m_nb_instances{1};
    float m_sample_rate = 44100.0f;
    float m_instance_buffers[kMaxInstances][kBlock] = {};
    bool m_changed = false;

    Pherin::Rand15 m_rand;

private:
    void adoptPending();
    void applySpread(float x);
    void storeSpread(float value);
    // The settings prepare gives a new kernel.
    static void applyPreparedSettings(EnsembleKernel* k);

    std::atomic<float> m_spread{-1.0f};
    std::atomic<bool> m_spread_pending{false};

    EnsembleKernel* m_kernel = nullptr; // audio side
    int32_t m_last_outputs = 1;
    std::atomic<EnsembleKernel*> m_pending{nullptr};
    static constexpr int kRetiredSlots = 4;
    std::atomic<EnsembleKernel*> m_retired[kRetiredSlots] = {};
};

} // namespace OMVELA
