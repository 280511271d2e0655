#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"

#include <memory>

namespace OMVELA
{

// Damped delay line of the room (4096 samples, one-pole lowpass on the read).
struct RoomLine
{
    static constexpr int kLength = 4096;
    float samples[kLength];
    int32_t writeIndex;
    float lastOutput;
    float frequency; // damping frequency
    float rate;      // the line's own rate field
    float c, oneMinusC;
    float state;
};
void room_line_init(RoomLine* l);
void room_line_set_frequency(RoomLine* l, float f);

struct OnePoleFilter
{
    float rate;
    float state;
    float frequency;
    float c, oneMinusC;
    float designedRate = 0.0f; // the rate c was last computed for (by the room's render)
};
void one_pole_set(OnePoleFilter* f, float frequency);
float one_pole_process(OnePoleFilter* f, float x);

struct RoomProcessor
{
    static constexpr int kInstances = 16;
    static constexpr int kBlock = 64;
    static constexpr int kShort = 128;

    struct Instance
    {
        float pan, smoothedPan;
        float depth, smoothedDepth, previousDepth;
        // The last kShort input samples (a ring written at w); both ears'
        // delays read it.
        float recent[kShort];
        int32_t w;
        float gA, gB;
        // The input's long line; the three taps read it at their own delays.
        RoomLine tap;
    };

    Instance inst[kInstances];
    float size, smoothedSize, colour, fs;
    RoomLine left[6], right[6];
    OnePoleFilter A2000, B2000, A60, B60, A8000, B8000;
    float directLeft[kBlock], directRight[kBlock];
    float MA[kBlock], MB[kBlock], MC[kBlock], MD[kBlock];

    // Scratch of one render: an instance's recent input followed by the block,
    // the two ears' read positions and samples in it, the taps' reads, the
    // tap filters' outputs and the late sections' reads and outputs (one row
    // per line).
    float history[kShort + kBlock];
    int32_t readNear[2][kBlock], readFar[2][kBlock];
    float readFrac[2][kBlock], nearSample[2][kBlock], farSample[2][kBlock];
    float tapReads[3][kBlock];
    float lateRows[12][kBlock];
    float lateWrites[kBlock];
    float bandLimited[2 * kBlock]; // the band limit's outputs, left and right side by side

    const float* inputs[kInstances];
    float* outputs[2];
};

void room_processor_init(RoomProcessor* r);
void room_processor_set_colour(RoomProcessor* r, float v);
void room_processor_reset(RoomProcessor* r);
// Renders count (at most 64) samples; returns whether the output still rings.
bool room_processor_render(RoomProcessor* r, int32_t count);
// Test hook: false renders with the baseline processor's vectors even where
// 256-bit ones exist (used by default; the output is the same bit for bit).
// Returns whether the wider vectors are used.
bool setRoomWideVectors(bool enabled);

// Places the instances of one slot on a stage and renders them with a small
// room into a stereo pair. Pan and depth per instance; room size and colour.
class spacializor : public Effect
{
public:
    static constexpr int kInstances = RoomProcessor::kInstances;

    spacializor();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    // Lists "mPan" and "mDepth" must hold 16 elements and the instance count
    // must lie in 0..16, else ChunkException (nothing is changed then).
    void readChunk(const char* buffer, int32_t size) override;

    void setSampleRate(float rate) override;
    // in[i] for i < m_nb_instances; out[0] left, out[1] right. In place is allowed.
    // Longer blocks than 64 samples are rendered in pieces.
    void process(float** in, float** out, int32_t count) override;
    void setParameter(int32_t id, float value) override;
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;

    // Sets pan and depth of instance k directly (stored values, as the effect section places instances).
    void placeInstance(int k, float pan, float depth);

    float mPan[kInstances];
    float mDepth[kInstances];
    float mSize = 0.5f;
    float mColour = 0.5f;
    bool m_changed = false;
    bool m_is_active = false;
    float m_sample_rate = 44100.0f;
    int32_t m_nb_instances = 0;
    std::unique_ptr<RoomProcessor> room;
    bool ringing = false;
};

} // namespace OMVELA
