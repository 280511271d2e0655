#pragma once
// Pitch, level and steadiness of a rendered tone, measured two independent
// ways: normalised autocorrelation with parabolic refinement, and the peak of
// a zero-padded Hann-windowed spectrum with quadratic (log-magnitude)
// interpolation. Header-only, no dependency on the synthesis code.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace voicing {

struct PitchResult {
    double acfHz = 0.0;     // autocorrelation estimate (0 when no period found)
    double fftHz = 0.0;     // spectral peak estimate near the autocorrelation one
    double acfPeak = 0.0;   // normalised correlation at the chosen lag (periodicity)
    double rmsDb = -300.0;  // level of the analysed span
    bool finite = true;     // no NaN or infinity in the span
};

inline double cents(double f, double ref)
{
    return 1200.0 * std::log2(f / ref);
}

inline void fft_in_place(std::vector<std::complex<double>>& a)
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
        const double ang = -2.0 * M_PI / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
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

inline double rms_db(const float* x, std::size_t n)
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i]) * x[i];
    const double r = std::sqrt(s / std::max<std::size_t>(1, n));
    return r > 0.0 ? 20.0 * std::log10(r) : -300.0;
}

// Autocorrelation pitch of x[0..n) between fmin and fmax: the shortest lag
// whose normalised correlation peak reaches 0.9 of the best one (so that an
// octave-down period is not chosen), refined by a parabola.
inline double acf_pitch(const float* x, std::size_t n, double fs, double fmin, double fmax, double* peakOut)
{
    const int minLag = std::max(2, static_cast<int>(fs / fmax));
    const int maxLag = std::min(static_cast<int>(n / 2), static_cast<int>(fs / fmin) + 2);
    if (maxLag <= minLag + 2)
        return 0.0;
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    const std::size_t span = n - static_cast<std::size_t>(maxLag + 1);
    // Cross-correlation of the first span samples with the whole signal, by FFT.
    std::size_t size = 1;
    while (size < n + span)
        size <<= 1;
    std::vector<std::complex<double>> fa(size, 0.0), fb(size, 0.0);
    for (std::size_t i = 0; i < span; ++i)
        fa[i] = x[i];
    for (std::size_t i = 0; i < n; ++i)
        fb[i] = x[i];
    fft_in_place(fa);
    fft_in_place(fb);
    for (std::size_t i = 0; i < size; ++i)
        fa[i] = std::conj(std::conj(fa[i]) * fb[i]);
    fft_in_place(fa); // inverse through conjugation; real part / size
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * x[i];
    const double e0 = prefix[span];
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        const auto l = static_cast<std::size_t>(lag);
        const double s = fa[l].real() / static_cast<double>(size);
        const double e1 = prefix[l + span] - prefix[l];
        r[l] = (e0 > 0.0 && e1 > 0.0) ? s / std::sqrt(e0 * e1) : 0.0;
    }
    double best = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[static_cast<std::size_t>(lag)]);
    if (best <= 0.2)
        return 0.0;
    auto refine = [&](int lag) {
        const double a = r[static_cast<std::size_t>(lag - 1)];
        const double b = r[static_cast<std::size_t>(lag)];
        const double c = r[static_cast<std::size_t>(lag + 1)];
        const double den = a - 2.0 * b + c;
        return lag + (den != 0.0 ? 0.5 * (a - c) / den : 0.0);
    };
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[static_cast<std::size_t>(lag - 1)];
        const double b = r[static_cast<std::size_t>(lag)];
        const double c = r[static_cast<std::size_t>(lag + 1)];
        if (b >= a && b >= c && b >= 0.9 * best) {
            if (peakOut)
                *peakOut = b;
            // Refine on the furthest whole multiple of the period in range:
            // the interpolation error is shared among k periods.
            const double period = refine(lag);
            const int k = static_cast<int>((maxLag - 2) / period);
            double refined = period;
            if (k >= 2) {
                const int centre = static_cast<int>(std::lround(k * period));
                int at = centre;
                for (int d = -2; d <= 2; ++d)
                    if (r[static_cast<std::size_t>(centre + d)] > r[static_cast<std::size_t>(at)])
                        at = centre + d;
                if (at > minLag && at < maxLag)
                    refined = refine(at) / k;
            }
            return fs / refined;
        }
    }
    return 0.0;
}

// Spectral peak nearest to `guess` (within +-6 %), Hann window, zero padding to
// at least 8 x n, quadratic interpolation of the log magnitude.
inline double fft_peak(const float* x, std::size_t n, double fs, double guess)
{
    std::size_t size = 1;
    while (size < 8 * n)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        a[i] = x[i] * w;
    }
    fft_in_place(a);
    const double binHz = fs / static_cast<double>(size);
    const auto lo = static_cast<std::size_t>(std::max(2.0, guess * 0.94 / binHz));
    const auto hi = std::min(size / 2 - 2, static_cast<std::size_t>(guess * 1.06 / binHz) + 1);
    std::size_t k = lo;
    double m = -1.0;
    for (std::size_t i = lo; i <= hi; ++i)
        if (std::abs(a[i]) > m) {
            m = std::abs(a[i]);
            k = i;
        }
    const double l = std::log(std::abs(a[k - 1]) + 1e-300);
    const double c = std::log(std::abs(a[k]) + 1e-300);
    const double r = std::log(std::abs(a[k + 1]) + 1e-300);
    const double den = l - 2.0 * c + r;
    const double delta = den != 0.0 ? 0.5 * (l - r) / den : 0.0;
    return (static_cast<double>(k) + delta) * binHz;
}

// Measures x[start .. start + length).
inline PitchResult measure_pitch(const std::vector<float>& x, double fs, std::size_t start, std::size_t length,
    double fmin = 40.0, double fmax = 2500.0)
{
    PitchResult res;
    if (start + length > x.size())
        length = x.size() > start ? x.size() - start : 0;
    const float* p = x.data() + start;
    for (std::size_t i = 0; i < length; ++i)
        if (!std::isfinite(p[i])) {
            res.finite = false;
            return res;
        }
    res.rmsDb = rms_db(p, length);
    if (length < 1024 || res.rmsDb < -120.0)
        return res;
    res.acfHz = acf_pitch(p, length, fs, fmin, fmax, &res.acfPeak);
    if (res.acfHz > 0.0)
        res.fftHz = fft_peak(p, length, fs, res.acfHz);
    return res;
}

// Level spread (max - min, dB) over consecutive windows of `window` samples.
inline double level_spread_db(const std::vector<float>& x, std::size_t start, std::size_t length, std::size_t window)
{
    double lo = 1e9, hi = -1e9;
    for (std::size_t s = start; s + window <= start + length && s + window <= x.size(); s += window) {
        const double db = rms_db(x.data() + s, window);
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    return hi >= lo ? hi - lo : 0.0;
}

// Harmonics of f within 40 dB of the strongest one (peak magnitudes of a
// Hann-windowed spectrum within +-30 % of f around each multiple of f).
inline int harmonics_within_40db(const std::vector<float>& x, double fs, std::size_t start, std::size_t length, double f)
{
    if (!(f > 0.0) || start + length > x.size() || length < 2)
        return 0;
    std::size_t size = 1;
    while (size < length)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < length; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1)));
    fft_in_place(a);
    const double bin = fs / static_cast<double>(size);
    std::vector<double> peaks;
    for (int h = 1; h * f < fs / 2 - 100.0; ++h) {
        const auto lo = static_cast<std::size_t>((h * f - 0.3 * f) / bin);
        const auto hi = static_cast<std::size_t>((h * f + 0.3 * f) / bin);
        double m = 0.0;
        for (std::size_t k = lo; k <= hi && k < size / 2; ++k)
            m = std::max(m, std::abs(a[k]));
        peaks.push_back(m);
    }
    const double top = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
    int count = 0;
    for (double m : peaks)
        count += m > 0.0 && 20.0 * std::log10(m / top) > -40.0;
    return count;
}

} // namespace voicing
