/*
 * Feeds sine tones and silence through the network block by block and judges only the samples that
 * come out. The gain test compares the measured level with predictedLinearGain, which works out
 * the same response in the frequency domain from coefficients held here. The other tests look at
 * how the second harmonic scales, at the residue left by silence and at independence from block
 * length. Filter state carries over between process calls, so each run starts with a fresh
 * network.
 */
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
constexpr double kRate = 44100.0;

// The last call takes whatever is left: 44100 samples in blocks of 64 give 689 full blocks and one
// of 4. The block length must be positive, or the loop would not advance.
std::vector<float> runNetwork(OversampledFilterNetwork& n, const std::vector<float>& x, int block)
{
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(block))
        n.process(x.data() + i, y.data() + i,
                  static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - i)));
    return y;
}

// Small-signal response predicted from the linear path alone: the sample-and-hold
// upsampler, bank B at the doubled rate and the half-band decimator.
double predictedLinearGain(double freq)
{
    using cd = std::complex<double>;
    // Bank B's coefficients, as published for the linear path.
    const double p[11] = {0.999960070583304,     0.9997963281707215,   0.9989614602140269,
                          0.9947134564355903,    0.9733229634786126,   0.8711567130472798,
                          0.45466662103253586,   0.042733876251090666, 0.0008303049902506647,
                          3.334948657249843e-06, 2.769024512344298e-09};
    const double q[11] = {3.759687572509051e-07, 3.12354204970124e-06, 2.8996455195242947e-05,
                          0.0003547589042113158, 0.0037693701383552363, 0.03108386471347345,
                          0.07502124087218193,   -2.067926438399807,    14.394478187716759,
                          -28.21910924386093,    15.979587988001816};
    const double r[11] = {3.759737546344894e-07,  3.123754139791924e-06, 2.9006500145521766e-05,
                          0.00035538626590247817, 0.003803497261410969,  0.03254618590318324,
                          0.09744629505587946,    -5.519667094926068,    88.32137704882693,
                          -327.66854846457295,    298.89454702176636};
    // Radians per sample at the doubled rate, so 1 kHz gives 2 pi * 1000 / 88200, about 0.071.
    const double w = 2.0 * kPi * freq / (2.0 * kRate);
    const cd z1 = std::exp(cd(0.0, -w));
    // The constant is the direct path; the eleven first-order sections run in parallel, so their
    // complex responses are added before the magnitude is taken.
    cd h = -54.19386254167739;
    for (int k = 0; k < 11; ++k)
        h += (r[k] + q[k] * z1) / (1.0 - p[k] * z1);
    // This equals cos(w / 2), about 0.9994 at 1 kHz. The decimator gets no factor of its own, so
    // its gain counts as one here.
    const double hold = std::abs(0.5 * (1.0 + z1)); // repetition, as seen by the decimator
    return std::abs(h) * hold;
}
} // namespace

TEST(OversampledFilterNetwork, SmallSignalGainAt100HzAnd1kHz)
{
    for (double f : {100.0, 1000.0})
    {
        OversampledFilterNetwork n;
        std::vector<float> x = sine(f, kRate, 44100, 0.001);
        std::vector<float> y = runNetwork(n, x, 64);
        // Skips the first half second so that the start-up transient dies down; the slowest pole,
        // 0.99996, decays with a time constant of about 0.28 s.
        const std::size_t tail = 22050;
        const double g = toneAmplitude(y.data() + tail, y.size() - tail, f, kRate) /
                         toneAmplitude(x.data() + tail, x.size() - tail, f, kRate);
        const double expected = predictedLinearGain(f);
        std::printf("network gain at %.0f Hz: %.4f (%.2f dB), linear path predicts %.4f\n", f, g, dB(g), expected);
        EXPECT_NEAR(dB(g), dB(expected), 0.1) << f;
    }
}

// The network is second order: its second harmonic grows with the square of
// the input amplitude (about 12 dB per doubling) while the fundamental grows 6 dB.
TEST(OversampledFilterNetwork, SecondHarmonicGrowsWithTheSquareOfTheAmplitude)
{
    const double f = 441.0;
    double h2[2], h1[2];
    const double amps[2] = {0.05, 0.1};
    for (int a = 0; a < 2; ++a)
    {
        OversampledFilterNetwork n;
        std::vector<float> x = sine(f, kRate, 44100, amps[a]);
        std::vector<float> y = runNetwork(n, x, 64);
        const std::size_t tail = 22050;
        h1[a] = toneAmplitude(y.data() + tail, y.size() - tail, f, kRate);
        h2[a] = toneAmplitude(y.data() + tail, y.size() - tail, 2.0 * f, kRate);
    }
    std::printf("H1 %.3g -> %.3g, H2 %.3g -> %.3g\n", h1[0], h1[1], h2[0], h2[1]);
    // Without a floor, the ratio below could be taken between two traces of numerical noise.
    EXPECT_GT(h2[0], 1e-6);
    // Doubling the input multiplies a squared term by four, 20 log10(4) = 12.04 dB, and a linear
    // one by two, 6.02 dB.
    EXPECT_NEAR(dB(h2[1] / h2[0]), 12.04, 1.0);
    EXPECT_NEAR(dB(h1[1] / h1[0]), 6.02, 0.5);
}

TEST(OversampledFilterNetwork, SilenceGivesTinyNonDenormalOutput)
{
    OversampledFilterNetwork n;
    std::vector<float> y = runNetwork(n, std::vector<float>(44100, 0.0f), 64);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
    EXPECT_LT(peak(y.data(), y.size()), 1e-6);
    // The last 4100 samples must not be exactly zero: the network keeps a tiny residue going even
    // with silent input.
    EXPECT_GT(peak(y.data() + 40000, 4100), 0.0);
}

TEST(OversampledFilterNetwork, BlockSplitAndInPlaceDoNotChangeTheResult)
{
    // 2560 samples divide evenly by 64, 128 and 256, which the two hand-written loops below rely
    // on, as they have no shorter last block.
    std::vector<float> x = sine(300.0, kRate, 64 * 40, 0.3);
    OversampledFilterNetwork a, b, c, d;
    std::vector<float> y64 = runNetwork(a, x, 64);
    std::vector<float> y128 = runNetwork(b, x, 128);
    std::vector<float> y256(x.size());
    for (std::size_t i = 0; i < x.size(); i += 256)
        c.process(x.data() + i, y256.data() + i, 256); // longer than the largest piece
    std::vector<float> inplace(x);
    for (std::size_t i = 0; i < x.size(); i += 64)
        d.process(inplace.data() + i, inplace.data() + i, 64);
    EXPECT_EQ(y64, y128);
    EXPECT_EQ(y64, y256);
    EXPECT_EQ(y64, inplace);
}
