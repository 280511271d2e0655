// The kit's phase dispersion on its own: every frequency passes at its level,
// a pulse-like wave comes out with lower peaks, the delay the kit reports for
// it is the one a 1 kHz burst takes, and silence rings out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Sound/SoundBoxes/PhaseDispersion.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

constexpr double kRates[] = {8000.0, 44100.0, 48000.0, 96000.0, 384000.0};

// x through a fresh chain (both channels alike) in blocks of 64; the left channel.
std::vector<float> disperse(const std::vector<float>& x, double rate)
{
    std::vector<float> left = x, right = x;
    PhaseDispersion chain;
    for (std::size_t at = 0; at < x.size(); at += 64) {
        const int n = static_cast<int>(std::min<std::size_t>(64, x.size() - at));
        chain.process(left.data() + at, right.data() + at, n, static_cast<float>(rate));
    }
    EXPECT_EQ(left, right);
    return left;
}

std::vector<float> sine(double hz, double rate, double seconds)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

TEST(PhaseDispersion, EveryFrequencyPassesAtItsLevel)
{
    for (const double rate : kRates)
        for (const double hz : {60.0, 300.0, 1000.0, 2500.0, 6000.0, 15000.0}) {
            if (hz > 0.45 * rate)
                continue;
            const std::vector<float> x = sine(hz, rate, 0.5);
            const std::vector<float> y = disperse(x, rate);
            const auto from = static_cast<std::size_t>(0.2 * rate), n = x.size() - from;
            EXPECT_NEAR(Measure::toDb(Measure::rms(y.data() + from, n)), Measure::toDb(Measure::rms(x.data() + from, n)), 0.05)
                << hz << " Hz at " << rate;
        }
}

// A wave of 30 harmonics in phase (the shape of a brass note played hard)
// keeps its level and loses at least 4 dB of its peaks.
TEST(PhaseDispersion, APulseLikeWaveComesOutLowerAtItsLevel)
{
    for (const double rate : {44100.0, 96000.0}) {
        for (const double f0 : {110.0, 330.0}) {
            std::vector<float> x(static_cast<std::size_t>(0.5 * rate));
            for (std::size_t i = 0; i < x.size(); ++i) {
                double v = 0.0;
                for (int h = 1; h <= 30 && h * f0 < 0.45 * rate; ++h)
                    v += std::cos(2.0 * std::numbers::pi * h * f0 * static_cast<double>(i) / rate) / h;
                x[i] = static_cast<float>(0.1 * v);
            }
            const std::vector<float> y = disperse(x, rate);
            const auto from = static_cast<std::size_t>(0.2 * rate), n = x.size() - from;
            const auto peak = [&](const std::vector<float>& s) {
                float top = 0.0f;
                for (std::size_t i = from; i < s.size(); ++i)
                    top = std::max(top, std::fabs(s[i]));
                return Measure::toDb(top);
            };
            EXPECT_NEAR(Measure::toDb(Measure::rms(y.data() + from, n)), Measure::toDb(Measure::rms(x.data() + from, n)), 0.05);
            EXPECT_LT(peak(y), peak(x) - 4.0) << f0 << " Hz at " << rate;
        }
    }
}

// A 1 kHz burst comes out with its envelope's peak the stated group delay
// later (within a sample or two): the delay the kit adds to its latency.
TEST(PhaseDispersion, ABurstAtTheReferenceTakesTheStatedDelay)
{
    for (const double rate : kRates) {
        const double hz = PhaseDispersion::kReferenceHz;
        const double centre = 0.05 * rate, width = 0.008 * rate;
        std::vector<float> x(static_cast<std::size_t>(0.12 * rate));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i);
            x[i] = static_cast<float>(std::exp(-0.5 * std::pow((t - centre) / width, 2.0)) *
                                      std::sin(2.0 * std::numbers::pi * hz * t / rate));
        }
        const std::vector<float> y = disperse(x, rate);
        // The envelope's centre of energy, before and after.
        const auto middle = [](const std::vector<float>& s) {
            double sum = 0.0, weighted = 0.0;
            for (std::size_t i = 0; i < s.size(); ++i) {
                sum += static_cast<double>(s[i]) * s[i];
                weighted += static_cast<double>(i) * s[i] * s[i];
            }
            return weighted / sum;
        };
        const double stated = PhaseDispersion::groupDelaySamples(hz, rate);
        EXPECT_GT(stated, 0.001 * rate) << rate;
        EXPECT_NEAR(middle(y) - middle(x), stated, 2.0 + 0.02 * stated) << rate;
    }
}

TEST(PhaseDispersion, SilenceRingsOutAndThenPassesAsItIs)
{
    const double rate = 48000.0;
    PhaseDispersion chain;
    std::vector<float> l(64, 0.8f), r(64, -0.8f);
    chain.process(l.data(), r.data(), 64, static_cast<float>(rate));
    EXPECT_FALSE(chain.atRest());
    int blocks = 0;
    while (!chain.atRest() && blocks < 10000) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        chain.process(l.data(), r.data(), 64, static_cast<float>(rate));
        ++blocks;
    }
    EXPECT_LE(blocks * 64, static_cast<int>(0.11 * rate));
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    chain.process(l.data(), r.data(), 64, static_cast<float>(rate));
    EXPECT_EQ(*std::max_element(l.begin(), l.end()), 0.0f);
    EXPECT_EQ(*std::min_element(r.begin(), r.end()), 0.0f);
    EXPECT_TRUE(chain.atRest());
}

} // namespace
} // namespace OMVELA
