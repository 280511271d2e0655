#pragma once

#include "Sound/SoundBoxes/Effects/Effect.h"

namespace OMVELA
{

// Note frequencies for key follow: 440 * 2^((i - 57) / 12) rounded to two
// decimals for i in 0..99 (C0 = 16.35 Hz at 0), 0 for 100..126.
extern const float NOTE_FREQUENCY_TABLE[127];

// One equaliser band: a second-order section designed from an analog prototype
// by the bilinear transform, run as a direct-form-I biquad on channel 0.
// Designing only changes the pending coefficient set; the owner decides when it
// becomes the active one (activateCoefficients, which also clears the state).
class XOFilter : public Effect
{
public:
    enum Type : int32_t
    {
        kNoFilter = 0,
        kBell = 1,
        kLowShelf = 2,
        kHighShelf = 3,
        kInvertedBell = 4,
    };

    XOFilter();

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void setSampleRate(float rate) override;
    void process(float** in, float** out, int32_t count) override;
    void setParameter(int32_t id, float value) override;
    float getParameter(int32_t id) override;
    void getParameterName(int32_t id, char* text) override;
    void getParameterText(int32_t id, char* text) override;

    void computeCoefficients();
    void activateCoefficients();

    // Filters count samples of src into dst (may be the same array) with the active set.
    void processMono(const float* src, float* dst, int32_t count);

    float m_q = 0.68f;
    float m_frequency = 1000.0f;
    float m_omega = 6283.1853f;
    float m_gain_db = 0.0f;
    int32_t m_type = 0;
    int32_t m_active_type = 0;
    int32_t m_note = -1;
    float m_sample_period = 0.0f;
    float m_pending[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}; // b0 b1 b2 a0 a1 a2
    float m_active[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float m_state[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // x1 x2 y1 y2
    bool m_key_follow = true;
};

} // namespace OMVELA
