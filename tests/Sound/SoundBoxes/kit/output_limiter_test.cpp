// The kit's output stage on its own: what passes untouched, what it does to
// loud material at every rate (never over its ceiling, no flat tops, gain
// ramps of at least a millisecond), bad samples, and when it is at rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "Sound/SoundBoxes/OutputLimiter.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

constexpr double kRates[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};

struct Stereo {
    std::vector<float> left, right;
};

// Runs x through a fresh stage in blocks of `block` samples.
Stereo limit(OutputLimiter& stage, Stereo x, double rate, int block = 64)
{
    const int n = static_cast<int>(x.left.size());
    for (int at = 0; at < n; at += block) {
        const int count = std::min(block, n - at);
        stage.process(x.left.data() + at, x.right.data() + at, count, static_cast<float>(rate));
    }
    return x;
}

float peakOf(const Stereo& s)
{
    float top = 0.0f;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        top = std::max({top, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return top;
}

TEST(OutputLimiter, ItsConstantsAgreeAndItsDelayIsFixedByTheRate)
{
    EXPECT_NEAR(OutputLimiter::kThreshold, std::pow(10.0, OutputLimiter::kThresholdDb / 20.0), 1e-7);
    EXPECT_NEAR(OutputLimiter::kCeiling, std::pow(10.0, OutputLimiter::kCeilingDb / 20.0), 1e-7);
    for (const double rate : kRates) {
        const int d = OutputLimiter::delaySamples(rate);
        // The gain's ramp spans the look-ahead: at least a millisecond and a
        // half, and short enough to be a small part of the latency.
        EXPECT_GE(d + 1, 0.0015 * rate) << rate;
        EXPECT_LE(d, 0.0025 * rate) << rate;
        EXPECT_EQ(d, OutputLimiter::delaySamples(rate)) << rate;
    }
    // Rates outside the range the processor accepts take the nearest end.
    EXPECT_EQ(OutputLimiter::delaySamples(1000.0), OutputLimiter::delaySamples(8000.0));
    EXPECT_EQ(OutputLimiter::delaySamples(1.0e9), OutputLimiter::delaySamples(384000.0));
    EXPECT_EQ(OutputLimiter::delaySamples(std::numeric_limits<double>::quiet_NaN()),
              OutputLimiter::delaySamples(44100.0));
}

// The knee: nothing at or below the threshold; above it the output peak
// rises with the input's and approaches the ceiling, never within 0.1 % of
// it, whatever comes in.
TEST(OutputLimiter, TheKneeRisesTowardsTheCeilingWithoutReachingIt)
{
    EXPECT_EQ(OutputLimiter::kneeGain(0.0f), 1.0f);
    EXPECT_EQ(OutputLimiter::kneeGain(0.5f), 1.0f);
    EXPECT_EQ(OutputLimiter::kneeGain(OutputLimiter::kThreshold), 1.0f);
    float previous = OutputLimiter::kThreshold;
    for (float db = OutputLimiter::kThresholdDb + 0.01f; db < 300.0f; db += 0.37f) {
        const float peak = std::pow(10.0f, db / 20.0f);
        const float out = peak * OutputLimiter::kneeGain(peak);
        if (db < 60.0f) {
            EXPECT_GT(out, previous) << db << " dBFS";
        }
        EXPECT_LT(out, OutputLimiter::kCeiling * 0.999f) << db << " dBFS";
        previous = out;
    }
    // Just over the threshold the knee is soft: slope 1 there.
    const float just = OutputLimiter::kThreshold * 1.001f;
    EXPECT_NEAR(just * OutputLimiter::kneeGain(just), just, 1e-5f);
}

// Material at or under the threshold comes out exactly as it went in, its
// fixed delay later, and the meters say the stage never acted.
TEST(OutputLimiter, QuietMaterialPassesBitForBitDelayed)
{
    for (const double rate : kRates) {
        for (const int block : {1, 64, 500}) {
            const int n = static_cast<int>(0.05 * rate);
            Stereo in{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
            for (int i = 0; i < n; ++i) {
                const double t = i / rate;
                in.left[static_cast<std::size_t>(i)] = static_cast<float>(0.7 * std::sin(2.0 * std::numbers::pi * 220.0 * t));
                in.right[static_cast<std::size_t>(i)] = OutputLimiter::kThreshold * static_cast<float>(std::cos(2.0 * std::numbers::pi * 331.0 * t));
            }
            OutputLimiter stage;
            const Stereo out = limit(stage, in, rate, block);
            const int d = OutputLimiter::delaySamples(rate);
            bool same = true;
            for (int i = 0; i < n; ++i) {
                const float l = i >= d ? in.left[static_cast<std::size_t>(i - d)] : 0.0f;
                const float r = i >= d ? in.right[static_cast<std::size_t>(i - d)] : 0.0f;
                same = same && out.left[static_cast<std::size_t>(i)] == l && out.right[static_cast<std::size_t>(i)] == r;
            }
            EXPECT_TRUE(same) << rate << " Hz, blocks of " << block;
            EXPECT_EQ(stage.leastGain(), 1.0f) << rate;
            EXPECT_NEAR(stage.inputPeak(), OutputLimiter::kThreshold, 1e-6f) << rate;
        }
    }
}

struct LoudCase {
    const char* what;
    double hz;      // 0: noise
    double overDb;  // peak over the ceiling
    bool fromSilence;
};

// Loud material of every kind at every rate: no sample over the ceiling, no
// run of 3 or more samples within 0.1 % of it, no NaN.
TEST(OutputLimiter, LoudMaterialStaysUnderTheCeilingWithoutFlatTops)
{
    const LoudCase cases[] = {
        {"low note a little over", 55.0, 1.0, false},   {"low note far over", 55.0, 24.0, false},
        {"mid note over", 440.0, 6.0, false},            {"high note far over", 3520.0, 40.0, false},
        {"onset from silence", 130.0, 18.0, true},       {"noise burst", 0.0, 12.0, true},
        {"chord of two notes", -1.0, 9.0, false},
    };
    for (const double rate : kRates) {
        for (const LoudCase& c : cases) {
            const int n = static_cast<int>(0.4 * rate);
            const double amplitude = OutputLimiter::kCeiling * std::pow(10.0, c.overDb / 20.0);
            Stereo in{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
            std::mt19937 random(7);
            std::uniform_real_distribution<double> uniform(-1.0, 1.0);
            for (int i = 0; i < n; ++i) {
                const double t = i / rate;
                double l = 0.0, r = 0.0;
                if (c.hz > 0.0 && c.hz < rate / 2.0) {
                    l = amplitude * std::sin(2.0 * std::numbers::pi * c.hz * t);
                    r = amplitude * std::sin(2.0 * std::numbers::pi * c.hz * t + 0.4);
                } else if (c.hz == 0.0) {
                    l = amplitude * uniform(random);
                    r = amplitude * uniform(random);
                } else {
                    l = r = 0.5 * amplitude * (std::sin(2.0 * std::numbers::pi * 196.0 * t) +
                                               std::sin(2.0 * std::numbers::pi * 293.7 * t));
                }
                if (c.fromSilence && t < 0.1)
                    l = r = 0.0;
                in.left[static_cast<std::size_t>(i)] = static_cast<float>(l);
                in.right[static_cast<std::size_t>(i)] = static_cast<float>(r);
            }
            OutputLimiter stage;
            const Stereo out = limit(stage, in, rate);
            const float top = peakOf(out);
            EXPECT_TRUE(std::isfinite(top)) << c.what << " at " << rate;
            EXPECT_LT(top, OutputLimiter::kCeiling) << c.what << " at " << rate;
            for (const auto* channel : {&out.left, &out.right})
                EXPECT_LT(Measure::longestRunNear(channel->data(), channel->size(), OutputLimiter::kCeiling, 0.001), 3u)
                    << c.what << " at " << rate;
            EXPECT_LT(stage.leastGain(), 1.0f) << c.what << " at " << rate;
        }
    }
}

// The gain, seen on a constant input that steps up from the threshold to
// 15 dB over the ceiling and back: it comes down along a ramp whose middle
// 80 % takes at least a millisecond and is done when the step leaves the
// stage (the output never passes the knee's value), holds, then recovers
// with a time constant of about 150 ms.
TEST(OutputLimiter, TheGainRampsOverAMillisecondAndRecoversSlowly)
{
    for (const double rate : kRates) {
        const int n = static_cast<int>(1.2 * rate);
        const int up = static_cast<int>(0.1 * rate), down = static_cast<int>(0.3 * rate);
        const float loud = OutputLimiter::kCeiling * std::pow(10.0f, 15.0f / 20.0f);
        Stereo in{std::vector<float>(static_cast<std::size_t>(n), 0.5f), std::vector<float>(static_cast<std::size_t>(n), 0.5f)};
        for (int i = up; i < down; ++i)
            in.left[static_cast<std::size_t>(i)] = in.right[static_cast<std::size_t>(i)] = loud;
        OutputLimiter stage;
        const Stereo out = limit(stage, in, rate);
        const int d = OutputLimiter::delaySamples(rate);
        // The gain applied to each input sample.
        std::vector<double> gain(static_cast<std::size_t>(n - d));
        for (int i = 0; i + d < n; ++i)
            gain[static_cast<std::size_t>(i)] = out.left[static_cast<std::size_t>(i + d)] / in.left[static_cast<std::size_t>(i)];
        const double final = OutputLimiter::kneeGain(loud);
        const auto crossing = [&](double level) {
            for (std::size_t i = 0; i < gain.size(); ++i)
                if (gain[i] <= level)
                    return static_cast<double>(i);
            return -1.0;
        };
        const double t10 = crossing(1.0 - 0.1 * (1.0 - final)), t90 = crossing(1.0 - 0.9 * (1.0 - final));
        ASSERT_GE(t10, 0.0) << rate;
        EXPECT_GE((t90 - t10) / rate, 0.001) << rate;
        // Down in time: on the step and all through it, exactly the knee's value at most.
        for (int i = up; i < down; ++i)
            ASSERT_LE(gain[static_cast<std::size_t>(i)], final * 1.000001) << rate << " at " << i;
        // Before the step the gain starts moving no sooner than the look-ahead.
        EXPECT_GE(t10, up - d - 1) << rate;
        // Held 20 ms after the step, then recovering: a third of the way
        // back after about 60 ms more, nearly all of it within 0.8 s.
        const auto at = [&](double seconds) { return gain[static_cast<std::size_t>(down + static_cast<int>(seconds * rate))]; };
        EXPECT_NEAR(at(0.015), final, 1e-4) << rate;
        const double third = at(0.02 + 0.06);
        EXPECT_GT(third, final + 0.2 * (1.0 - final)) << rate;
        EXPECT_LT(third, final + 0.5 * (1.0 - final)) << rate;
        EXPECT_GT(at(0.85), 0.99) << rate;
    }
}

// Samples that are not finite enter as silence; the stage goes on.
TEST(OutputLimiter, NonFiniteSamplesEnterAsSilence)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3.0e38f};
    for (const float b : bad) {
        const double rate = 48000.0;
        const int n = 4800;
        Stereo in{std::vector<float>(n, 0.3f), std::vector<float>(n, 0.3f)};
        in.left[100] = b;
        in.right[2000] = b;
        OutputLimiter stage;
        const Stereo out = limit(stage, in, rate);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(out.left[static_cast<std::size_t>(i)])) << b << " at " << i;
            ASSERT_TRUE(std::isfinite(out.right[static_cast<std::size_t>(i)])) << b << " at " << i;
        }
        EXPECT_LE(peakOf(out), 0.3f) << b;
        EXPECT_EQ(out.left.back(), 0.3f) << b; // the gain is 1 again
    }
}

// At rest only once the delay line holds silence and the gain is back at 1:
// from then on silence in gives silence out and changes nothing.
TEST(OutputLimiter, AtRestOnceSilentAndRecovered)
{
    const double rate = 44100.0;
    OutputLimiter stage;
    Stereo loud{std::vector<float>(4410, 2.0f), std::vector<float>(4410, -2.0f)};
    limit(stage, loud, rate);
    EXPECT_FALSE(stage.atRest());
    Stereo silence{std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)};
    limit(stage, silence, rate);
    EXPECT_FALSE(stage.atRest()) << "the gain is still down";
    int blocks = 0;
    while (!stage.atRest() && blocks < 100000) {
        limit(stage, silence, rate);
        ++blocks;
    }
    EXPECT_LT(blocks * 64 / rate, 3.0);
    const Stereo out = limit(stage, silence, rate);
    EXPECT_EQ(peakOf(out), 0.0f);
    EXPECT_TRUE(stage.atRest());

    // A single quiet sample wakes it until the delay line has let it out.
    Stereo tick{std::vector<float>(64, 0.0f), std::vector<float>(64, 0.0f)};
    tick.left[63] = 0.1f;
    limit(stage, tick, rate);
    EXPECT_FALSE(stage.atRest());
    Stereo after = limit(stage, silence, rate);
    after = limit(stage, silence, rate);
    EXPECT_TRUE(stage.atRest());
    stage.resetMeters();
    EXPECT_EQ(stage.inputPeak(), 0.0f);
    EXPECT_EQ(stage.leastGain(), 1.0f);
}

} // namespace
} // namespace OMVELA
