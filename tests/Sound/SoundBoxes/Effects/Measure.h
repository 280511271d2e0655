/*
 * Makes test sines and reduces sample buffers to single figures such as level, peak, tone
 * amplitude or period. The functions keep no state, and the sums run in double so that long float
 * buffers lose little precision.
 */
#pragma once

// Small signal measurements shared by the effect tests.

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace fxtest
{

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(double freq, double rate, std::size_t n, double amp = 0.5)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amp * std::sin(2.0 * kPi * freq * static_cast<double>(i) / rate));
    return v;
}

inline double rms(const float* x, std::size_t n)
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

inline double peak(const float* x, std::size_t n)
{
    double p = 0.0;
    // fmax skips a NaN operand, so NaN samples do not show up in the peak.
    for (std::size_t i = 0; i < n; ++i)
        p = std::fmax(p, std::fabs(static_cast<double>(x[i])));
    return p;
}

inline bool allFiniteNormal(const float* x, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        if (!std::isfinite(x[i]))
            return false;
        if (x[i] != 0.0f && std::fpclassify(x[i]) == FP_SUBNORMAL)
            return false;
    }
    return true;
}

// Amplitude of the component at freq (single-bin DFT over whole periods of the tail).
inline double toneAmplitude(const float* x, std::size_t n, double freq, double rate)
{
    // A tone of amplitude 0.5 over whole periods in 1000 samples gives a correlation of 250; the
    // factor 2 / n turns it back into 0.5.
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double ph = 2.0 * kPi * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(ph);
        im += x[i] * std::sin(ph);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// Period in samples by normalised autocorrelation with parabolic refinement,
// searched between minLag and maxLag.
inline double periodByAutocorrelation(const float* x, std::size_t n, int minLag, int maxLag)
{
    // Lags minLag - 1 and maxLag + 1 are filled too, because the refinement reads both neighbours
    // of the best lag; minLag must therefore be at least 1.
    std::vector<double> r(static_cast<std::size_t>(maxLag) + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double s = 0.0, e0 = 0.0, e1 = 0.0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < n; ++i)
        {
            s += static_cast<double>(x[i]) * x[i + lag];
            e0 += static_cast<double>(x[i]) * x[i];
            e1 += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        // The small constant prevents 0 / 0 on silence.
        r[static_cast<std::size_t>(lag)] = s / std::sqrt(e0 * e1 + 1e-30);
    }
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)])
            best = lag;
    const double a = r[static_cast<std::size_t>(best) - 1], b = r[static_cast<std::size_t>(best)],
                 c = r[static_cast<std::size_t>(best) + 1];
    const double den = a - 2.0 * b + c;
    // Neighbours 0.8 and 0.9 around a peak of 1.0 give 0.5 x (-0.1) / (-0.3), so the period lies
    // about 0.17 samples above best.
    return best + (den != 0.0 ? 0.5 * (a - c) / den : 0.0);
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace fxtest
