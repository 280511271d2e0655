#include "Sound/SoundBoxes/EngineRateDecimator.h"

#include <cmath>
#include <cstring>

namespace OMVELA {

namespace {

constexpr double kLowestEngineRate = 44100.0;
constexpr double kPassBand = 0.45;  // of the host rate
constexpr double kStopBand = 0.5;   // of the host rate
constexpr double kStopDb = 80.0;

// The modified Bessel function of the first kind, order 0 (its series).
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

} // namespace

int EngineRateDecimator::factorFor(double hostRate)
{
    if (!(hostRate > 0.0) || hostRate >= kLowestEngineRate)
        return 1;
    return std::min(kMaxFactor, static_cast<int>(std::ceil(kLowestEngineRate / hostRate - 1e-9)));
}

void EngineRateDecimator::configure(int factor)
{
    m_factor = std::clamp(factor, 1, kMaxFactor);
    std::memset(m_work, 0, sizeof m_work);
    if (m_factor == 1) {
        m_taps = 1;
        m_h[0] = 1.0f;
        return;
    }
    // Kaiser's estimates: beta for the stop band's depth, the length for
    // the transition's width (in cycles per engine sample).
    const double pi = 3.14159265358979323846;
    const double width = (kStopBand - kPassBand) / m_factor;
    const double beta = 0.1102 * (kStopDb - 8.7);
    int taps = static_cast<int>(std::ceil((kStopDb - 8.0) / (2.285 * 2.0 * pi * width))) + 1;
    taps = std::min(kMaxTaps - 1, taps | 1);
    const double cutoff = 0.5 * (kPassBand + kStopBand) / m_factor;
    const double middle = 0.5 * (taps - 1);
    double sum = 0.0;
    double h[kMaxTaps];
    for (int i = 0; i < taps; ++i) {
        const double t = i - middle;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * t) / (pi * t);
        const double r = t / middle;
        h[i] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
        sum += h[i];
    }
    for (int i = 0; i < taps; ++i)
        m_h[i] = static_cast<float>(h[i] / sum);
    m_taps = taps;
}

// Output j of the call sums the taps over the engine samples up to the last
// of its group (the work buffer holds the history first); the call's last
// taps - 1 samples become the next call's history.
void EngineRateDecimator::decimate(int channel, int frames, float* out)
{
    float* x = m_work[channel];
    const int history = m_taps - 1;
    for (int j = 0; j < frames; ++j) {
        const float* last = x + history + j * m_factor + m_factor - 1;
        double y = 0.0;
        for (int i = 0; i < m_taps; ++i)
            y += static_cast<double>(m_h[i]) * last[-i];
        out[j] = static_cast<float>(y);
    }
    std::memmove(x, x + frames * m_factor, sizeof(float) * static_cast<std::size_t>(history));
}

} // namespace OMVELA
