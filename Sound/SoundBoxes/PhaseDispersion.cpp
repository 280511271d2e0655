#include "Sound/SoundBoxes/PhaseDispersion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace OMVELA {

double PhaseDispersion::centreHz(int k, double rate)
{
    if (k < 0 || k >= kSections || !(rate > 0.0))
        return 0.0;
    const double f = kLowestHz * std::pow(kHighestHz / kLowestHz, (k + 0.5) / kSections);
    return f < 0.4 * rate ? f : 0.0;
}

namespace {

// The all-pass of the usual biquad design (numerator the mirrored
// denominator) at centre f: y = c0 (x - y2) + c1 (x1 - y1) + x2.
void allPassCoefficients(double f, double rate, double q, double& c0, double& c1)
{
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    c0 = (1.0 - alpha) / (1.0 + alpha);
    c1 = -2.0 * std::cos(w) / (1.0 + alpha);
}

} // namespace

double PhaseDispersion::groupDelaySamples(double hz, double rate)
{
    if (!(rate > 0.0) || !(hz > 0.0) || hz >= 0.5 * rate)
        return 0.0;
    // Minus the derivative of the phase, by a central difference.
    const auto phase = [rate](double f) {
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
        std::complex<double> h = 1.0;
        for (int k = 0; k < kSections; ++k) {
            const double centre = centreHz(k, rate);
            if (centre <= 0.0)
                continue;
            double c0 = 0.0, c1 = 0.0;
            allPassCoefficients(centre, rate, kQ, c0, c1);
            h *= (c0 + c1 * z + z * z) / (1.0 + c1 * z + c0 * z * z);
        }
        return h;
    };
    const double df = 1e-3 * hz;
    const double turn = std::arg(phase(hz + df) / phase(hz - df));
    return -turn / (2.0 * std::numbers::pi * 2.0 * df) * rate;
}

void PhaseDispersion::configure(float rate)
{
    m_rate = rate;
    m_count = 0;
    for (int k = 0; k < kSections; ++k) {
        const double f = centreHz(k, rate);
        if (f <= 0.0)
            continue;
        Section& s = m_sections[m_count++];
        s = Section{};
        allPassCoefficients(f, rate, kQ, s.c0, s.c1);
    }
    m_restSamples = static_cast<int>(std::ceil(kRestSeconds * rate));
    reset();
}

void PhaseDispersion::reset()
{
    for (Section& s : m_sections) {
        for (int c = 0; c < 2; ++c)
            s.x1[c] = s.x2[c] = s.y1[c] = s.y2[c] = 0.0;
    }
    m_quiet = m_restSamples;
}

void PhaseDispersion::process(float* left, float* right, int n, float rate)
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;
    if (rate != m_rate)
        configure(rate);
    bool silent = true;
    for (int j = 0; j < n && silent; ++j)
        silent = left[j] == 0.0f && right[j] == 0.0f;
    if (silent && m_quiet >= m_restSamples)
        return; // the sections have rung out: silence passes as it is
    m_quiet = silent ? std::min(m_quiet + n, m_restSamples) : 0;
    float* channels[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        float* x = channels[c];
        for (int k = 0; k < m_count; ++k) {
            Section& s = m_sections[k];
            double x1 = s.x1[c], x2 = s.x2[c], y1 = s.y1[c], y2 = s.y2[c];
            const double c0 = s.c0, c1 = s.c1;
            for (int j = 0; j < n; ++j) {
                const double in = x[j];
                const double y = c0 * (in - y2) + c1 * (x1 - y1) + x2;
                x2 = x1;
                x1 = in;
                y2 = y1;
                y1 = y;
                x[j] = static_cast<float>(y);
            }
            s.x1[c] = x1;
            s.x2[c] = x2;
            s.y1[c] = y1;
            s.y2[c] = y2;
        }
    }
    if (m_quiet >= m_restSamples)
        reset(); // what rings on after so long a silence is far under any sample's resolution
}

} // namespace OMVELA
