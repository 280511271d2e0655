/*
 * Builds the 44.1 kHz kernel from fixed head and tail values and a parametric middle, solving one
 * recovery constant so that the entries reach the wanted sum, then samples the result for other
 * rates. fit_rebound turns the tail into a Gaussian, fill lays out one trial kernel with it, and
 * build_kernel_44k bisects over fill. resample_kernel works from that finished kernel, and
 * check_kernel tests the table for a given rate. An exact zero marks the split, so the entries
 * after it are kept away from zero.
 */
#include "ReflectionKernel.h"

#include <cmath>

namespace voicing {

namespace {

constexpr int kLength44 = 278;
constexpr int kSplit44 = 94;
constexpr int kMinIndex = 13;
constexpr double kMinValue = -14.7226;

// Fixed head: entries 0..9, the approach to the minimum (10..12) and the minimum.
constexpr double kHead[14] = {48.8296, 73.0629, 51.549, 34.3988, 20.9143, 10.4507, 2.46275, -3.50958, -7.85298,
    -10.891, -12.75, -13.95, -14.55, kMinValue};

// Fixed tail: the last six entries.
constexpr double kTail[6] = {0.400533, 0.334012, 0.274508, 0.223061, 0.180281, 0.146382};

struct Rebound {
    double logPeak, centre, twoSigma2;
};

// Gaussian through the tail (least-squares parabola on the log values).
Rebound fit_rebound()
{
    // s[k] sums t^k and ty[k] sums t^k * y over the six points, so s[0] is 6 and s[1] is 0 + 1 +
    // ... + 5 = 15.
    double s[5] = {}, ty[3] = {};
    for (int i = 0; i < 6; ++i) {
        const double t = i; // relative to entry 272
        const double y = std::log(kTail[i]);
        double p = 1.0;
        for (int k = 0; k < 5; ++k) {
            s[k] += p;
            if (k < 3)
                ty[k] += p * y;
            p *= t;
        }
    }
    // Normal equations for y = c0 + c1 t + c2 t^2.
    double M[3][4] = {{s[0], s[1], s[2], ty[0]}, {s[1], s[2], s[3], ty[1]}, {s[2], s[3], s[4], ty[2]}};
    // No pivoting is needed: the normal matrix of a parabola through six distinct points is
    // positive definite, so no pivot is zero.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double f = M[j][i] / M[i][i];
            for (int k = i; k < 4; ++k)
                M[j][k] -= f * M[i][k];
        }
    double c[3];
    for (int i = 2; i >= 0; --i) {
        double v = M[i][3];
        for (int k = i + 1; k < 3; ++k)
            v -= M[i][k] * c[k];
        c[i] = v / M[i][i];
    }
    // c2 < 0: centre = -c1 / (2 c2), 2 sigma^2 = -1 / c2
    Rebound r;
    r.twoSigma2 = -1.0 / c[2];
    const double centreRel = -c[1] / (2.0 * c[2]);
    r.centre = 272.0 + centreRel;
    // The parabola's value at its vertex, c0 - c1^2 / (4 c2), written with the centre.
    r.logPeak = c[0] - c[2] * centreRel * centreRel;
    return r;
}

// Divides by lobeWidth and floorDecay, so both must be nonzero. With the default shape the lobe is
// -10 at t = 150 and about -6.07 one width away, at t = 154.
double far_value(const KernelShape& s, const Rebound& rb, double t)
{
    const double dl = t - s.lobeCentre;
    const double lobe = s.lobeSign * s.lobeDepth * std::exp(-dl * dl / (2.0 * s.lobeWidth * s.lobeWidth));
    const double dr = t - rb.centre;
    const double rebound = std::exp(rb.logPeak - dr * dr / rb.twoSigma2);
    const double fl = t > kSplit44 ? s.floorLevel * std::exp(-(t - kSplit44) / s.floorDecay) : 0.0;
    return lobe + rebound + fl;
}

void fill(const KernelShape& s, const Rebound& rb, double tau, std::vector<double>& k)
{
    k.assign(kLength44, 0.0);
    for (int i = 0; i < kLength44; ++i) {
        double v;
        if (i <= kMinIndex)
            v = kHead[i];
        else
            v = kMinValue * std::exp(-(i - kMinIndex) / tau) + far_value(s, rb, i);
        k[static_cast<std::size_t>(i)] = v;
    }
    // The tail and the split go in last, over the formula's values, so they stay exact whatever
    // tau is.
    for (int i = 0; i < 6; ++i)
        k[static_cast<std::size_t>(kLength44 - 6 + i)] = kTail[i];
    k[kSplit44] = 0.0;
}

double sum(const std::vector<double>& k)
{
    double s = 0.0;
    for (double v : k)
        s += v;
    return s;
}

} // namespace

const std::vector<KernelRate>& kernel_rates()
{
    static const std::vector<KernelRate> rates = {
        {8000, 8000.0, 54, 17},
        {11025, 11025.0, 74, 24},
        {16000, 16000.0, 107, 34},
        {44100, 44100.0, 278, 94},
        {48000, 48000.0, 304, 103},
        {0, 32000.0, 204, 68},
    };
    return rates;
}

bool build_kernel_44k(const KernelShape& shape, std::vector<double>& out, double* tauOut)
{
    const Rebound rb = fit_rebound();
    // The recovery term is negative and dies away more slowly as tau grows, so the sum falls as
    // tau rises. The target must lie between the sums at the two ends; otherwise out is left
    // holding a trial kernel and tauOut is untouched.
    double lo = 0.2, hi = 80.0;
    fill(shape, rb, lo, out);
    if (sum(out) < kKernelSum)
        return false;
    fill(shape, rb, hi, out);
    if (sum(out) > kKernelSum)
        return false;
    for (int it = 0; it < 80; ++it) {
        const double mid = 0.5 * (lo + hi);
        fill(shape, rb, mid, out);
        // Too large a sum calls for a longer recovery, so the lower bound moves up.
        if (sum(out) > kKernelSum)
            lo = mid;
        else
            hi = mid;
    }
    const double tau = 0.5 * (lo + hi);
    fill(shape, rb, tau, out);
    if (tauOut)
        *tauOut = tau;
    // Keep every far entry clear of the split threshold.
    for (int i = kSplit44 + 1; i < kLength44; ++i) {
        // check_kernel takes the last entry within 1e-10 of zero as the split, so a smaller entry
        // here would be mistaken for it.
        double& v = out[static_cast<std::size_t>(i)];
        if (std::fabs(v) < 1e-9)
            v = v < 0.0 ? -1e-9 : 1e-9;
    }
    double& before = out[kSplit44 - 1];
    if (std::fabs(before) < 1e-9)
        before = before < 0.0 ? -1e-9 : 1e-9;
    return true;
}

std::vector<double> resample_kernel(const std::vector<double>& k44, const KernelRate& rate)
{
    if (rate.rate == 44100)
        return k44;
    const int n44 = static_cast<int>(k44.size());
    const double ratio = std::pow(k44[static_cast<std::size_t>(n44 - 1)] / k44[static_cast<std::size_t>(n44 - 2)], 1.0);
    auto at = [&](int i) {
        if (i < 0)
            return k44[0];
        if (i < n44)
            return k44[static_cast<std::size_t>(i)];
        // Each step past the end multiplies by the ratio of the last two entries, about 0.812 for
        // the fixed tail. At 8000 Hz the last entry, 53, falls at t = 292.2, beyond entry 277.
        return k44[static_cast<std::size_t>(n44 - 1)] * std::pow(ratio, i - (n44 - 1));
    };
    std::vector<double> k(static_cast<std::size_t>(rate.length), 0.0);
    for (int i = 0; i < rate.length; ++i) {
        const double t = i * 44100.0 / rate.sampleRate;
        const int j = static_cast<int>(std::floor(t));
        const double f = t - j;
        // Catmull-Rom through j-1 .. j+2
        const double p0 = at(j - 1), p1 = at(j), p2 = at(j + 1), p3 = at(j + 2);
        double v = p1
            + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0)));
        if (j >= n44 - 1)
            v = at(j) * std::pow(ratio, f);
        k[static_cast<std::size_t>(i)] = v;
    }
    k[0] = k44[0];
    // At 8000 Hz entry 17 falls at t = 93.7, not 94, so interpolation alone gives no exact zero
    // here.
    k[static_cast<std::size_t>(rate.split)] = 0.0;
    for (int i = rate.split + 1; i < rate.length; ++i) {
        double& v = k[static_cast<std::size_t>(i)];
        if (std::fabs(v) < 1e-9)
            v = v < 0.0 ? -1e-9 : 1e-9;
    }
    return k;
}

// The length is tested first because the later tests index by it. Fixed values are compared
// exactly, which works at 44100 because resample_kernel returns that kernel unchanged.
const char* check_kernel(const std::vector<double>& k, const KernelRate& rate)
{
    if (static_cast<int>(k.size()) != rate.length)
        return "length";
    if (k[0] != 48.8296)
        return "first entry";
    int split = -1;
    for (int i = rate.length - 1; i >= 0; --i)
        if (k[static_cast<std::size_t>(i)] > -1e-10 && k[static_cast<std::size_t>(i)] < 1e-10) {
            split = i;
            break;
        }
    if (split != rate.split)
        return "split";
    if (rate.rate == 44100) {
        for (int i = 0; i < 10; ++i)
            if (k[static_cast<std::size_t>(i)] != kHead[i])
                return "head";
        // With the next test this makes entry 13 the minimum; a lobe deep enough to undercut the
        // dip fails here.
        for (int i = 0; i < rate.length; ++i)
            if (k[static_cast<std::size_t>(i)] < kMinValue)
                return "minimum";
        if (k[kMinIndex] != kMinValue)
            return "minimum";
        for (int i = 0; i < 6; ++i)
            if (k[static_cast<std::size_t>(rate.length - 6 + i)] != kTail[i])
                return "tail";
        if (std::fabs(sum(k) - kKernelSum) > 0.05)
            return "sum";
    }
    return "";
}

} // namespace voicing
