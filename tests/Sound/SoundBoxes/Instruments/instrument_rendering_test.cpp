// Rendering stage: resampling with the pitch correction step, model sample
// counts per block, the tune-table interpolation, volume smoothing, and the
// whole block path measured on a sine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "instrument_test_env.h"
#include "instrument_test_model.h"

namespace OMVELA::test {
namespace {

TEST(InstrumentRendering, UnitStepDelaysByThreeSamplesAtOneEighth)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    float out[64];
    const int m = model.resampleModelOutput(out, 64);
    EXPECT_EQ(m, 64);
    // Buffer: 4 history zeros, then 1, 2, 3, ... At t = 0 only x1 counts.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    for (int i = 3; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.125f * static_cast<float>(i - 2)) << i;
    // The next block carries on seamlessly from the history.
    model.resampleModelOutput(out, 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.125f * static_cast<float>(i + 62)) << i;
}

TEST(InstrumentRendering, ModelSamplesPerBlockFollowKindAndRate)
{
    struct Case {
        int kind;
        float rate;
        float step;
        int expected;
    };
    const Case cases[] = {
        {InstrumentClass::kTrumpet, 44100.0f, 1.0f, 64},  {InstrumentClass::kTrombone, 44100.0f, 1.0f, 32},
        {InstrumentClass::kTrumpet, 96000.0f, 1.0f, 32},  {InstrumentClass::kTrombone, 88200.0f, 1.0f, 16},
        {InstrumentClass::kTrumpet, 44100.0f, 1.5f, 96},  {InstrumentClass::kTrombone, 48000.0f, 1.9f, 60},
    };
    for (const Case& c : cases) {
        TestModel model(c.kind);
        model.prepare(nullptr, 0, c.rate, 64, 1);
        EXPECT_EQ(model.isHalfRate(), c.rate == 88200.0f || c.rate == 96000.0f);
        model.setResampleStep(c.step);
        float out[64];
        EXPECT_EQ(model.resampleModelOutput(out, 64), c.expected) << c.kind << " " << c.rate;
    }
}

TEST(InstrumentRendering, ExtremeStepsStayInsideTheBuffer)
{
    // Steps far above what the tune values may hold, and tiny ones: every
    // block stays within the resampler buffer, and tiny steps may need no
    // new model sample at all.
    for (float step : {6.0f, 1000.0f, 1.9f, 1e-4f, 0.0f}) {
        TestModel model(InstrumentClass::kTrumpet);
        model.prepare(nullptr, 0, 44100.0f, 64, 1);
        model.setResampleStep(step);
        float out[64];
        for (int block = 0; block < 20; ++block) {
            const int m = model.resampleModelOutput(out, 64);
            EXPECT_GE(m, 0);
            EXPECT_LE(m + InstrumentClass::kInterpPoints, InstrumentClass::kResampleCapacity - 1);
            for (float v : out)
                EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST(InstrumentRendering, ToneTableInterpolatesBilinearly)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    model.noteOn(60, 100); // model note 48
    // v(a, b) = 1 + 0.01 a + 0.001 b: bilinear interpolation is exact on it.
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            model.setTuneValue(48, 0, a, b, 1.0f + 0.01f * static_cast<float>(a) + 0.001f * static_cast<float>(b));
    model.setParameter(4, 0.5f);  // pressure: x = 4.5
    model.setParameter(12, 0.25f); // timbre: y = 2.25
    EXPECT_NEAR(model.getResampleStep(), 1.0f + 0.045f + 0.00225f, 1e-6f);
    model.setParameter(4, 1.0f);  // top row: i1 stays 9
    model.setParameter(12, 1.0f);
    EXPECT_NEAR(model.getResampleStep(), 1.0f + 0.09f + 0.009f, 1e-6f);
    // Without a note the step stays as it was.
    model.allNotesOff();
    model.setParameter(4, 0.0f);
    EXPECT_NEAR(model.getResampleStep(), 1.099f, 1e-6f);
}

TEST(InstrumentRendering, TuneValuesAreClampedToWhatTheResamplerHolds)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.setTuneValue(10, 0, 0, 0, 5.9f);
    EXPECT_FLOAT_EQ(model.getTuneValue(10, 0, 0, 0), InstrumentClass::kMaxTuneValue);
    model.setTuneValue(10, 0, 0, 1, -2.0f);
    EXPECT_FLOAT_EQ(model.getTuneValue(10, 0, 0, 1), InstrumentClass::kMinTuneValue);
    model.setTuneValue(10, 0, 0, 2, NAN);
    EXPECT_FLOAT_EQ(model.getTuneValue(10, 0, 0, 2), 1.0f);
    // Out of the table: ignored and read as 1.
    model.setTuneValue(128, 0, 0, 0, 1.5f);
    model.setTuneValue(0, 3, 0, 0, 1.5f);
    EXPECT_EQ(model.getTuneValue(0, 3, 0, 0), 1.0f);
    // The trombone reads at half the step and holds twice as much; the
    // largest value of each still renders a full block inside the buffer.
    struct Case {
        int kind;
        float highest;
    };
    for (const Case c : {Case{InstrumentClass::kTrumpet, InstrumentClass::kMaxTuneValue},
                         Case{InstrumentClass::kTrombone, InstrumentClass::kMaxTromboneTuneValue}}) {
        TestModel m(c.kind);
        m.prepare(nullptr, 0, 44100.0f, 64, 1);
        m.setTuneValue(48, 0, 0, 0, 5.9f);
        EXPECT_FLOAT_EQ(m.getTuneValue(48, 0, 0, 0), c.highest);
        m.noteOn(60, 100);
        m.setParameter(4, 0.0f);
        m.setParameter(12, 0.0f);
        m.setTuneValue(m.getCurrentNote(), 0, 0, 0, 5.9f);
        m.setParameter(4, 0.0f);
        EXPECT_FLOAT_EQ(m.getResampleStep(), c.highest);
        float out[64];
        const int n = m.resampleModelOutput(out, 64);
        EXPECT_EQ(n, static_cast<int>(64.0f * InstrumentClass::kMaxTuneValue));
        EXPECT_LE(n + InstrumentClass::kInterpPoints, InstrumentClass::kResampleCapacity - 1);
    }
    TestModel sax(InstrumentClass::kSaxophone);
    sax.setTuneValue(10, 2, 0, 0, 5.95f);
    EXPECT_FLOAT_EQ(sax.getTuneValue(10, 2, 0, 0), 5.95f);
}

TEST(InstrumentRendering, SaxophoneSetIndexStaysInsideTheTable)
{
    // Mouthpiece 0 gives set -1 and mouthpiece 3 set 2 by the plain formula.
    TestModel sax(InstrumentClass::kSaxophone);
    sax.prepare(nullptr, 0, 44100.0f, 64, 1);
    sax.noteOn(60, 100);
    for (int b = 0; b < 10; ++b)
        for (int a = 0; a < 10; ++a) {
            sax.setTuneValue(60, 0, a, b, 1.25f);
            sax.setTuneValue(60, 2, a, b, 1.5f);
        }
    struct Case {
        float mouthpiece;
        float step;
    };
    for (const Case c : {Case{0.0f, 1.25f}, Case{1.0f, 1.25f}, Case{3.0f, 1.5f}, Case{9.0f, 1.5f}}) {
        sax.mouthpiece = c.mouthpiece;
        sax.setParameter(4, 0.3f);
        EXPECT_FLOAT_EQ(sax.getResampleStep(), c.step) << c.mouthpiece;
    }
}

TEST(InstrumentRendering, GainSmoothsPerBlockAndReportsTotals)
{
    RecordingListener listener;
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(&listener, 1, 44100.0f, 64, 1);
    model.setOutputGain(1.0f);
    model.setParameter(32 + 1, 0.0f);
    const float afterSet = model.getOutputGain();
    EXPECT_FLOAT_EQ(afterSet, 0.99f);
    model.updateVolume();
    EXPECT_FLOAT_EQ(model.getOutputGain(), 0.99f * 0.99f);
    // The reported base + controller is not clamped, the total is.
    model.setParameter(156 + 1, 1.5f);
    EXPECT_FLOAT_EQ(listener.last(33), 1.5f);
    EXPECT_FLOAT_EQ(listener.last(205), 1.0f);
    EXPECT_FLOAT_EQ(model.getVolumeTotal(), 1.0f);
}

// Frequency of a block of signal by normalised autocorrelation with
// parabolic refinement.
double autocorrelationFrequency(const std::vector<float>& x, double rate, double fmin, double fmax)
{
    const int minLag = static_cast<int>(rate / fmax);
    const int maxLag = static_cast<int>(rate / fmin) + 1;
    const int n = static_cast<int>(x.size()) - maxLag - 1;
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        double num = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = 0; i < n; ++i) {
            num += static_cast<double>(x[i]) * x[i + lag];
            e0 += static_cast<double>(x[i]) * x[i];
            e1 += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        r[static_cast<std::size_t>(lag)] = num / std::sqrt(e0 * e1 + 1e-30);
    }
    // The first local maximum close to the highest one (not its multiples).
    double highest = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        highest = std::max(highest, r[static_cast<std::size_t>(lag)]);
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double v = r[static_cast<std::size_t>(lag)];
        if (v >= 0.97 * highest && v >= r[static_cast<std::size_t>(lag - 1)] && v >= r[static_cast<std::size_t>(lag + 1)]) {
            best = lag;
            break;
        }
    }
    const double a = r[static_cast<std::size_t>(best - 1)], b = r[static_cast<std::size_t>(best)],
                 c = r[static_cast<std::size_t>(best + 1)];
    const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return rate / (best + shift);
}

double level(const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += static_cast<double>(v) * v;
    return std::sqrt(e / static_cast<double>(x.size()));
}

std::vector<float> renderSine(int kind, float rate, float step, double frequency, int blocks)
{
    TestModel model(kind);
    model.prepare(nullptr, 0, rate, 64, 1);
    model.sineFrequency = frequency;
    model.noteOn(60, 100);
    model.setResampleStep(step);
    std::vector<float> out;
    float block[64];
    float* channels[1] = {block};
    for (int b = 0; b < blocks; ++b) {
        model.renderBlock(channels, 64);
        out.insert(out.end(), block, block + 64);
    }
    return out;
}

TEST(InstrumentRendering, BlockPathScalesPitchByTheStep)
{
    // A 220 Hz model sine read at step 1.2 sounds at 264 Hz; the trombone's
    // half step brings its model an octave down; at 96 kHz the model runs at
    // half the rate and the trumpet's pitch is unchanged.
    struct Case {
        int kind;
        float rate;
        float step;
        double expected;
    };
    const Case cases[] = {
        {InstrumentClass::kTrumpet, 44100.0f, 1.0f, 220.0},
        {InstrumentClass::kTrumpet, 44100.0f, 1.2f, 264.0},
        {InstrumentClass::kTrombone, 44100.0f, 1.0f, 110.0},
        {InstrumentClass::kTrumpet, 96000.0f, 1.0f, 220.0},
    };
    for (const Case& c : cases) {
        std::vector<float> out = renderSine(c.kind, c.rate, c.step, 220.0, 300);
        std::vector<float> tail(out.begin() + 200 * 64, out.end());
        const double f = autocorrelationFrequency(tail, c.rate, 60.0, 600.0);
        EXPECT_NEAR(1200.0 * std::log2(f / c.expected), 0.0, 2.0) << c.kind << " " << c.rate << " " << c.step;
        EXPECT_GT(level(tail), 0.01);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(InstrumentRendering, VolumeZeroFadesToSilence)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    model.sineFrequency = 440.0;
    model.noteOn(60, 100);
    float block[64];
    float* channels[1] = {block};
    for (int b = 0; b < 100; ++b)
        model.renderBlock(channels, 64);
    const double before = level(std::vector<float>(block, block + 64));
    model.setParameter(32, 0.0f);
    for (int b = 0; b < 1000; ++b)
        model.renderBlock(channels, 64);
    const double after = level(std::vector<float>(block, block + 64));
    EXPECT_GT(before, 0.01);
    EXPECT_LT(after, before * 1e-3); // 0.99^1000 is about -87 dB
}

TEST(InstrumentRendering, SaxophoneBlockIsTheEqualiserOutputTimesTheGain)
{
    TestModel sax(InstrumentClass::kSaxophone);
    sax.prepare(nullptr, 0, 44100.0f, 64, 1);
    sax.setParameter(32, 0.5f);
    Equalizer reference;
    reference.prepare(44100.0f, true);
    float gain = 0.995f; // the volume change itself took one smoothing step
    for (int b = 0; b < 8; ++b) {
        float block[64], expected[64], work[64];
        for (int i = 0; i < 64; ++i)
            block[i] = expected[i] = std::sin(0.05f * static_cast<float>(64 * b + i));
        float* channels[1] = {block};
        sax.renderBlock(channels, 64); // the engine's output is already in the channel
        float* in[1] = {expected};
        float* out[1] = {work};
        reference.process(in, out, 64);
        gain = 0.99f * gain + 0.01f * 0.5f;
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ(block[i], work[i] * gain) << b << " " << i;
    }
    EXPECT_TRUE(sax.renderCalls.empty()); // the saxophone is never resampled
}

TEST(InstrumentRendering, MuteRunsOnlyWhenSwitchedOn)
{
    std::vector<float> open = renderSine(InstrumentClass::kTrumpet, 44100.0f, 1.0f, 440.0, 40);
    TestModel muted(InstrumentClass::kTrumpet);
    muted.prepare(nullptr, 0, 44100.0f, 64, 1);
    muted.sineFrequency = 440.0;
    muted.setParameter(111, 2.0f); // "Bowl"
    ASSERT_TRUE(muted.getMute().m_activated);
    muted.noteOn(60, 100);
    std::vector<float> out;
    float block[64];
    float* channels[1] = {block};
    for (int b = 0; b < 40; ++b) {
        muted.renderBlock(channels, 64);
        out.insert(out.end(), block, block + 64);
    }
    double difference = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        difference += std::fabs(static_cast<double>(out[i]) - open[i]);
    }
    EXPECT_GT(difference / static_cast<double>(out.size()), 1e-3);
}

TEST(InstrumentRendering, BadBlocksAreIgnoredOrShortened)
{
    TestModel model(InstrumentClass::kTrumpet);
    model.prepare(nullptr, 0, 44100.0f, 64, 1);
    model.renderBlock(nullptr, 64);
    float* none[1] = {nullptr};
    model.renderBlock(none, 64);
    float block[64] = {};
    float* channels[1] = {block};
    model.renderBlock(channels, 0);
    model.renderBlock(channels, -5);
    EXPECT_TRUE(model.renderCalls.empty());
    model.renderBlock(channels, 64);
    EXPECT_EQ(model.renderCalls.back(), 64);
}

} // namespace
} // namespace OMVELA::test
