#pragma once
// Measurements of rendered sound for tests: pitch by two independent
// estimators (normalised autocorrelation with parabolic refinement, and the
// peak of a zero-padded Hann spectrum with quadratic interpolation), harmonic
// levels, spectral centroid, RMS levels in windows. Knows nothing of how the
// sound was made.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace OMVELA::Measure {

inline double cents(double f, double reference)
{
    if (!(f > 0.0) || !(reference > 0.0))
        return NAN;
    return 1200.0 * std::log2(f / reference);
}

// Equal temperament, A4 = 440 Hz.
inline double noteFrequency(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

inline std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

inline double rms(const float* x, std::size_t n)
{
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(n));
}

inline double toDb(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-30));
}

// Longest run of consecutive samples whose magnitude lies within `tolerance`
// (a fraction) of `level` or above it: a flat top where a signal is held at
// a ceiling.
inline std::size_t longestRunNear(const float* x, std::size_t n, double level, double tolerance)
{
    const double near = level * (1.0 - tolerance);
    std::size_t run = 0, longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        run = std::fabs(static_cast<double>(x[i])) >= near ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Largest minus smallest RMS level (dB) of consecutive windows of x[start, start + n).
inline double levelSwingDb(const std::vector<float>& x, std::size_t start, std::size_t n, std::size_t window)
{
    double lo = 1e300, hi = -1e300;
    for (std::size_t w = start; w + window <= start + n && w + window <= x.size(); w += window) {
        const double db = toDb(rms(x.data() + w, window));
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    return hi >= lo ? hi - lo : 0.0;
}

// Samples from `from` until a note first reaches `fraction` of its held RMS
// level `heldRms`: the centre of the first `window`-sample window (stepped by
// a sixteenth of it, centres from `from` on) whose RMS gets there; -1 when
// none does within `limit` samples.
inline long riseSamples(const std::vector<float>& x, std::size_t from, double heldRms, double fraction,
                        std::size_t window, std::size_t limit)
{
    const std::size_t step = std::max<std::size_t>(1, window / 16);
    for (std::size_t centre = std::max(from, window / 2); centre <= from + limit && centre + window / 2 <= x.size();
         centre += step)
        if (rms(x.data() + centre - window / 2, window) >= fraction * heldRms)
            return static_cast<long>(centre - from);
    return -1;
}

// Normalised autocorrelation of x[0, n) at every lag below maxLag:
// r(t) = sum x[i] x[i+t] / sqrt(sum x[i]^2 sum x[i+t]^2), over the overlap.
inline std::vector<double> normalisedAutocorrelation(const float* x, std::size_t n, std::size_t maxLag)
{
    maxLag = std::min(maxLag, n);
    const std::size_t size = powerOfTwoAtLeast(2 * n);
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[i];
    fft(a);
    for (auto& c : a)
        c = std::norm(c);
    // Inverse through the forward transform of the conjugate (the power spectrum is real).
    fft(a);
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * x[i];
    std::vector<double> r(maxLag, 0.0);
    for (std::size_t t = 0; t < maxLag; ++t) {
        const double head = prefix[n - t];          // x[0, n - t)
        const double tail = prefix[n] - prefix[t];  // x[t, n)
        const double d = std::sqrt(head * tail);
        r[t] = d > 0.0 ? a[t].real() / static_cast<double>(size) / d : 0.0;
    }
    return r;
}

// Vertex of the parabola through (-1, a), (0, b), (1, c), as an offset from 0.
inline double parabolicOffset(double a, double b, double c)
{
    const double d = a - 2.0 * b + c;
    if (d == 0.0)
        return 0.0;
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

// Fundamental by normalised autocorrelation: the first lag whose peak comes
// within 10 % of the best peak over lags for lowHz..highHz, then refined on the
// peak near a multiple of that period (about 1000 samples away), where a
// parabola through three lags resolves the period far more finely.
inline double autocorrelationPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate,
                                   double lowHz, double highHz)
{
    if (start + n > x.size() || n < 64)
        return 0.0;
    const std::size_t minLag = std::max<std::size_t>(2, static_cast<std::size_t>(rate / highHz));
    const std::size_t maxLag = static_cast<std::size_t>(rate / lowHz) + 2;
    const std::size_t span = std::max<std::size_t>(maxLag, 1100) * 2;
    if (span >= n / 2)
        return 0.0;
    const std::vector<double> r = normalisedAutocorrelation(x.data() + start, n, span);
    double best = 0.0;
    for (std::size_t t = minLag; t <= maxLag; ++t)
        best = std::max(best, r[t]);
    if (!(best > 0.2))
        return 0.0;
    std::size_t lag = 0;
    for (std::size_t t = minLag; t <= maxLag; ++t) {
        if (r[t] >= 0.9 * best && r[t] >= r[t - 1] && r[t] >= r[t + 1]) {
            lag = t;
            break;
        }
    }
    if (lag == 0)
        return 0.0;
    const double coarse = static_cast<double>(lag) + parabolicOffset(r[lag - 1], r[lag], r[lag + 1]);
    const int k = std::max(1, static_cast<int>(1000.0 / coarse));
    const double expected = coarse * k;
    std::size_t peak = static_cast<std::size_t>(std::lround(expected));
    for (std::size_t t = peak > 3 ? peak - 3 : 1; t <= peak + 3 && t + 1 < r.size(); ++t)
        if (r[t] > r[peak])
            peak = t;
    if (peak + 1 >= r.size() || peak < 1)
        return 0.0;
    const double refined = static_cast<double>(peak) + parabolicOffset(r[peak - 1], r[peak], r[peak + 1]);
    return rate * k / refined;
}

// Magnitude spectrum of a Hann-windowed piece, zero-padded to at least
// `minimumSize` points; bin k is k * rate / size Hz.
inline std::vector<double> hannSpectrum(const std::vector<float>& x, std::size_t start, std::size_t n,
                                        std::size_t minimumSize = 0)
{
    const std::size_t size = powerOfTwoAtLeast(std::max(n, minimumSize));
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n && start + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        a[i] = w * x[start + i];
    }
    fft(a);
    std::vector<double> m(size / 2);
    for (std::size_t k = 0; k < m.size(); ++k)
        m[k] = std::abs(a[k]);
    return m;
}

// Fundamental by the largest spectral peak between lowHz and highHz of a
// Hann window zero-padded eight times, refined by a parabola through the
// log magnitudes of the three bins around it.
inline double spectralPeakPitch(const std::vector<float>& x, std::size_t start, std::size_t n, double rate,
                                double lowHz, double highHz)
{
    if (start + n > x.size() || n < 64)
        return 0.0;
    const std::vector<double> m = hannSpectrum(x, start, n, 8 * n);
    const double bin = rate / static_cast<double>(2 * m.size());
    const std::size_t lo = std::max<std::size_t>(1, static_cast<std::size_t>(lowHz / bin));
    const std::size_t hi = std::min(m.size() - 2, static_cast<std::size_t>(highHz / bin) + 1);
    std::size_t peak = lo;
    for (std::size_t k = lo; k <= hi; ++k)
        if (m[k] > m[peak])
            peak = k;
    if (!(m[peak] > 0.0) || peak == lo || peak == hi)
        return 0.0;
    const double a = std::log(m[peak - 1] + 1e-300), b = std::log(m[peak]), c = std::log(m[peak + 1] + 1e-300);
    return (static_cast<double>(peak) + parabolicOffset(a, b, c)) * bin;
}

// Peak-to-peak pitch swing (cents) of x over [from, to) seconds, tracked by
// spectralPeakPitch in 40 ms windows 10 ms apart, searched within a factor
// 1.3 of hz; 0 where fewer than two windows find a pitch.
inline double pitchSwing(const std::vector<float>& x, double from, double to, double rate, double hz)
{
    const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    double lo = 1e9, hi = -1e9;
    for (double t = from; t + 0.04 < to; t += 0.01) {
        const double f = spectralPeakPitch(x, at(t), at(0.04), rate, hz / 1.3, hz * 1.3);
        if (f <= 0.0)
            continue;
        lo = std::min(lo, cents(f, hz));
        hi = std::max(hi, cents(f, hz));
    }
    return hi > lo ? hi - lo : 0.0;
}

// Levels (dB, relative to the strongest) of harmonics 1, 2, ... of f below
// the Nyquist frequency: the largest magnitude within 0.3 f of each.
inline std::vector<double> harmonicLevelsDb(const std::vector<float>& x, std::size_t start, std::size_t n,
                                            double rate, double f)
{
    std::vector<double> levels;
    if (!(f > 0.0) || start + n > x.size())
        return levels;
    const std::vector<double> m = hannSpectrum(x, start, n);
    const double bin = rate / static_cast<double>(2 * m.size());
    for (int h = 1; (h + 0.3) * f < rate / 2.0; ++h) {
        const auto a = static_cast<std::size_t>((h - 0.3) * f / bin);
        const auto b = std::min(m.size() - 1, static_cast<std::size_t>((h + 0.3) * f / bin));
        double peak = 0.0;
        for (std::size_t k = a; k <= b; ++k)
            peak = std::max(peak, m[k]);
        levels.push_back(peak);
    }
    if (levels.empty())
        return levels;
    const double top = *std::max_element(levels.begin(), levels.end());
    for (double& l : levels)
        l = top > 0.0 && l > 0.0 ? 20.0 * std::log10(l / top) : -400.0;
    return levels;
}

inline int harmonicsWithinDb(const std::vector<double>& levelsDb, double db)
{
    int count = 0;
    for (double l : levelsDb)
        count += l > -db;
    return count;
}

// Spectral centroid (Hz) of a Hann-windowed piece.
inline double spectralCentroid(const std::vector<float>& x, std::size_t start, std::size_t n, double rate)
{
    const std::vector<double> m = hannSpectrum(x, start, n);
    const double bin = rate / static_cast<double>(2 * m.size());
    double num = 0.0, den = 0.0;
    for (std::size_t k = 1; k < m.size(); ++k) {
        num += m[k] * static_cast<double>(k) * bin;
        den += m[k];
    }
    return den > 0.0 ? num / den : 0.0;
}

} // namespace OMVELA::Measure
