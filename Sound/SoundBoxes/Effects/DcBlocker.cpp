#include "Sound/SoundBoxes/Effects/DcBlocker.h"

#include <cmath>
#include <numbers>

namespace OMVELA
{

void DcBlocker::design(float rate)
{
    m_rate = rate;
    if (!(rate > 2.0f * static_cast<float>(kCutoffHz)) || !std::isfinite(rate))
    {
        // No usable rate: pass the signal through.
        m_b0 = 1.0;
        m_b1 = m_b2 = m_a1 = m_a2 = 0.0;
        return;
    }
    // Bilinear transform of s^2 / (s^2 + sqrt(2) s + 1) with the cutoff prewarped.
    const double k = std::tan(std::numbers::pi * kCutoffHz / static_cast<double>(rate));
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    m_b0 = norm;
    m_b1 = -2.0 * norm;
    m_b2 = norm;
    m_a1 = 2.0 * (k * k - 1.0) * norm;
    m_a2 = (1.0 - std::numbers::sqrt2 * k + k * k) * norm;
}

void DcBlocker::process(float* x, int n, float rate, bool restart)
{
    if (rate != m_rate)
        design(rate);
    if (restart)
        m_x1 = m_x2 = m_y1 = m_y2 = 0.0;
    // Two outputs per step, both from the two outputs before them:
    //   y[t]     = u[t] - a1 y[t-1] - a2 y[t-2],
    //   y[t + 1] = (u[t + 1] - a1 u[t]) + (a1^2 - a2) y[t-1] + a1 a2 y[t-2],
    // with u the input terms, so the chain from one pair to the next is one
    // multiply and one addition.
    const double c1 = m_a1 * m_a1 - m_a2, c2 = m_a1 * m_a2;
    double x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const double in0 = static_cast<double>(x[i]), in1 = static_cast<double>(x[i + 1]);
        const double u0 = m_b0 * in0 + m_b1 * x1 + m_b2 * x2;
        const double u1 = m_b0 * in1 + m_b1 * in0 + m_b2 * x1;
        const double y0 = (u0 - m_a2 * y2) - m_a1 * y1;
        const double y1n = ((u1 - m_a1 * u0) + c2 * y2) + c1 * y1;
        x2 = in0;
        x1 = in1;
        y2 = y0;
        y1 = y1n;
        x[i] = static_cast<float>(y0);
        x[i + 1] = static_cast<float>(y1n);
    }
    for (; i < n; ++i)
    {
        const double in = static_cast<double>(x[i]);
        const double y = ((m_b0 * in + m_b1 * x1 + m_b2 * x2) - m_a2 * y2) - m_a1 * y1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        x[i] = static_cast<float>(y);
    }
    m_x1 = x1;
    m_x2 = x2;
    m_y1 = y1;
    m_y2 = y2;
}

} // namespace OMVELA
