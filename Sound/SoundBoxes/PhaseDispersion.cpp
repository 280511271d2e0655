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
            s.s1[c] = s.s2[c] = 0.0;
    }
    m_quiet = m_restSamples;
}

template <int N> void PhaseDispersion::run(float* left, float* right, int n)
{
    // Transposed direct form: y = c0 x + s1, s1 = c1 (x - y) + s2,
    // s2 = x - c0 y. Sample by sample through every section, both channels
    // side by side, the state in locals while the block lasts: the sections'
    // recurrences overlap instead of waiting on each other.
    float c0[N], c1[N], s1l[N], s2l[N], s1r[N], s2r[N];
    for (int k = 0; k < N; ++k) {
        c0[k] = static_cast<float>(m_sections[k].c0);
        c1[k] = static_cast<float>(m_sections[k].c1);
        s1l[k] = m_sections[k].s1[0];
        s2l[k] = m_sections[k].s2[0];
        s1r[k] = m_sections[k].s1[1];
        s2r[k] = m_sections[k].s2[1];
    }
    for (int j = 0; j < n; ++j) {
        float l = left[j], r = right[j];
        for (int k = 0; k < N; ++k) {
            const float yl = c0[k] * l + s1l[k];
            const float yr = c0[k] * r + s1r[k];
            s1l[k] = c1[k] * (l - yl) + s2l[k];
            s1r[k] = c1[k] * (r - yr) + s2r[k];
            s2l[k] = l - c0[k] * yl;
            s2r[k] = r - c0[k] * yr;
            l = yl;
            r = yr;
        }
        left[j] = l;
        right[j] = r;
    }
    for (int k = 0; k < N; ++k) {
        m_sections[k].s1[0] = s1l[k];
        m_sections[k].s2[0] = s2l[k];
        m_sections[k].s1[1] = s1r[k];
        m_sections[k].s2[1] = s2r[k];
    }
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
    switch (m_count) {
    case 8: run<8>(left, right, n); break;
    case 7: run<7>(left, right, n); break;
    case 6: run<6>(left, right, n); break;
    case 5: run<5>(left, right, n); break;
    case 4: run<4>(left, right, n); break;
    case 3: run<3>(left, right, n); break;
    case 2: run<2>(left, right, n); break;
    case 1: run<1>(left, right, n); break;
    default: break;
    }
    if (m_quiet >= m_restSamples)
        reset(); // what rings on after so long a silence is far under any sample's resolution
}

} // namespace OMVELA
