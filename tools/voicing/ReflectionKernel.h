#pragma once
// The bore's reflection function and its sampled kernels.
//
// The function is defined on the 44.1 kHz time axis (t in samples at 44100 Hz):
//   - a fixed head (mouthpiece response): the first ten entries, a dip to its
//     minimum at entry 13;
//   - a near recovery  -dip * exp(-(t - 13) / tau) with tau solved so that the
//     44.1 kHz kernel sums to kKernelSum;
//   - the bell reflection lobe: sign * depth * exp(-(t - centre)^2 / (2 width^2));
//   - a late positive rebound whose flank is the fixed tail of the kernel,
//     and a small positive floor so no far entry vanishes.
// The 44.1 kHz kernel is that function sampled at integer t (with the fixed
// entries exact and an exact zero at the split); every other rate samples the
// cubic interpolant of the 44.1 kHz kernel (decaying geometrically past it).

#include <vector>

namespace voicing {

struct KernelShape {
    double lobeSign = -1.0;
    double lobeCentre = 150.0;  // in 44.1 kHz samples
    double lobeWidth = 4.0;     // Gaussian sigma, 44.1 kHz samples
    double lobeDepth = 10.0;    // peak magnitude
    double floorLevel = 0.05;   // positive floor at the split, decaying
    double floorDecay = 60.0;
};

struct KernelRate {
    int rate;     // integer part of the sample rate (0: every other rate)
    double sampleRate; // rate the table is sampled at
    int length;   // N
    int split;    // c
};

// The six tables: 8000, 11025, 16000, 44100, 48000 and the shared one.
const std::vector<KernelRate>& kernel_rates();

constexpr double kKernelSum = 40.2;

// Builds the 44.1 kHz kernel; returns false when no near recovery meets the sum.
// tauOut receives the solved recovery constant.
bool build_kernel_44k(const KernelShape& shape, std::vector<double>& out, double* tauOut = nullptr);

// Samples the reflection function (given by its 44.1 kHz kernel) for a rate.
std::vector<double> resample_kernel(const std::vector<double>& k44, const KernelRate& rate);

// Checks the fixed values, the split and the sum; returns an empty string when
// every check holds, else what failed.
const char* check_kernel(const std::vector<double>& k, const KernelRate& rate);

} // namespace voicing
