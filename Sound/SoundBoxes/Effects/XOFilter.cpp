/*
 * Designs one second-order equaliser band and runs it on the first channel. computeCoefficients()
 * turns the type, gain, Q, frequency, note and sample period held in the members into the pending
 * set; activateCoefficients() copies that set to the active one, which processMono() filters with.
 * A sample rate must be set before a design is useful, and a changed member has no effect until
 * both steps have run again. The parameter calls do nothing here, so settings have to reach the
 * members another way.
 */
#include "Sound/SoundBoxes/Effects/XOFilter.h"

#include <cmath>

namespace OMVELA
{

// Equal temperament, A = 440 Hz at index 57, two decimals; zeros from index 100.
const float NOTE_FREQUENCY_TABLE[127] = {
    16.35f, 17.32f, 18.35f, 19.45f, 20.60f, 21.83f, 23.12f, 24.50f,
    25.96f, 27.50f, 29.14f, 30.87f, 32.70f, 34.65f, 36.71f, 38.89f,
    41.20f, 43.65f, 46.25f, 49.00f, 51.91f, 55.00f, 58.27f, 61.74f,
    65.41f, 69.30f, 73.42f, 77.78f, 82.41f, 87.31f, 92.50f, 98.00f,
    103.83f, 110.00f, 116.54f, 123.47f, 130.81f, 138.59f, 146.83f, 155.56f,
    164.81f, 174.61f, 185.00f, 196.00f, 207.65f, 220.00f, 233.08f, 246.94f,
    261.63f, 277.18f, 293.66f, 311.13f, 329.63f, 349.23f, 369.99f, 392.00f,
    415.30f, 440.00f, 466.16f, 493.88f, 523.25f, 554.37f, 587.33f, 622.25f,
    659.26f, 698.46f, 739.99f, 783.99f, 830.61f, 880.00f, 932.33f, 987.77f,
    1046.50f, 1108.73f, 1174.66f, 1244.51f, 1318.51f, 1396.91f, 1479.98f, 1567.98f,
    1661.22f, 1760.00f, 1864.66f, 1975.53f, 2093.00f, 2217.46f, 2349.32f, 2489.02f,
    2637.02f, 2793.83f, 2959.96f, 3135.96f, 3322.44f, 3520.00f, 3729.31f, 3951.07f,
    4186.01f, 4434.92f, 4698.64f, 4978.03f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};

XOFilter::XOFilter() = default;

int32_t XOFilter::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    return scope.finish();
}

void XOFilter::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
}

void XOFilter::setSampleRate(float rate)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused along
    // with zero, negative and infinite rates.
    if (!(rate > 0.0f && rate < 1e7f))
        return; // no usable rate: keep the current design
    m_sample_period = 1.0f / rate;
    // This renews the pending set only; processing goes on with the old coefficients until
    // activateCoefficients() is called.
    computeCoefficients();
}

void XOFilter::process(float** in, float** out, int32_t count)
{
    processMono(in[0], out[0], count);
}

// m_active_type is not looked at here, so a caller that wants a kNoFilter band skipped must not
// call this. The initial all-zero set would give silence, not a pass-through.
void XOFilter::processMono(const float* src, float* dst, int32_t count)
{
    const float b0 = m_active[0], b1 = m_active[1], b2 = m_active[2];
    const float a1 = m_active[4], a2 = m_active[5];
    float x1 = m_state[0], x2 = m_state[1], y1 = m_state[2], y2 = m_state[3];
    for (int32_t i = 0; i < count; ++i)
    {
        // The input is read before dst[i] is written, which is what lets src and dst be the same
        // array.
        const float x = src[i];
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // Flushing tiny outputs to zero keeps a decaying tail from circulating as denormal floats,
        // which are slow on many processors.
        if (y > -1e-35f && y < 1e-35f)
            y = 0.0f;
        dst[i] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    m_state[0] = x1;
    m_state[1] = x2;
    m_state[2] = y1;
    m_state[3] = y2;
}

void XOFilter::setParameter(int32_t, float) {}
float XOFilter::getParameter(int32_t) { return 0.0f; }
void XOFilter::getParameterName(int32_t, char*) {}
void XOFilter::getParameterText(int32_t, char*) {}

void XOFilter::computeCoefficients()
{
    // Types outside 1..4 (only possible from a damaged configuration) design nothing.
    if (m_type < kBell || m_type > kInvertedBell)
        return;

    // Decibels to amplitude: +6 dB gives about 1.995, -6 dB about 0.501.
    const float A = std::pow(10.0f, 0.05f * m_gain_db);
    float f = m_frequency;
    // With key follow on, m_frequency is an offset added to the note's frequency: note 57 and 1000
    // Hz give 1440 Hz. With it off, or for notes 100 to 126 whose table entry is 0, m_frequency
    // stands alone.
    if (m_note >= 0 && m_note < 127)
        f = (m_key_follow ? 1.0f : 0.0f) * NOTE_FREQUENCY_TABLE[m_note] + m_frequency;
    m_omega = static_cast<float>(6.283185307179586 * static_cast<double>(f));
    const float w = m_omega;
    // A Q below the smallest the parameters give (0.1) divides by zero (the
    // shipped tables hold a Q of 0) or undamps the band (a negative one):
    // it designs as that smallest Q.
    constexpr float kLowestQ = 0.1f;
    // A NaN Q fails the comparison and also becomes kLowestQ.
    const float Q = m_q >= kLowestQ ? m_q : kLowestQ;
    const float w2 = w * w;

    float N2 = 1.0f, N1 = 0.0f, N0 = w2, D2 = 1.0f, D1 = w / Q, D0 = w2;
    // Each case shapes H(s) = (N2 s^2 + N1 s + N0) / (D2 s^2 + D1 s + D0). For the bell, the s^2
    // and constant terms cancel at w, leaving N1 / D1 = A, while both ends stay at 1.
    switch (m_type)
    {
    case kBell:
        N1 = A * w / Q;
        break;
    case kLowShelf:
        N1 = std::sqrt(A) * w / Q;
        N0 = A * w2;
        break;
    case kHighShelf:
        N2 = A;
        N1 = std::sqrt(A) * w / Q;
        break;
    // The exact reciprocal of the bell: a gain of +6 dB cuts by 6 dB at w.
    default: // kInvertedBell
        N1 = w / Q;
        D1 = A * w / Q;
        break;
    }

    // Bilinear transform with k = T / 2, all divided by a0. The frequency is not prewarped, so
    // high bands land lower: 10 kHz at 44.1 kHz is centred near 8.69 kHz.
    const float k = m_sample_period / 2.0f;
    const float k2 = k * k;
    const float a0 = D2 + k * D1 + k2 * D0;
    m_pending[0] = (N2 + k * N1 + k2 * N0) / a0;
    m_pending[1] = 2.0f * (k2 * N0 - N2) / a0;
    m_pending[2] = (N2 - k * N1 + k2 * N0) / a0;
    m_pending[3] = a0;
    m_pending[4] = 2.0f * (k2 * D0 - D2) / a0;
    m_pending[5] = (D2 - k * D1 + k2 * D0) / a0;
}

void XOFilter::activateCoefficients()
{
    // A type outside 1..4 (never designed) makes the band skipped.
    m_active_type = (m_type >= kBell && m_type <= kInvertedBell) ? m_type : kNoFilter;
    for (int i = 0; i < 6; ++i)
        m_active[i] = m_pending[i];
    // The old history belongs to another recursion and could ring through the new coefficients, so
    // the band restarts from silence.
    for (float& s : m_state)
        s = 0.0f;
}

} // namespace OMVELA
