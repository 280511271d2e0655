// The two-part saxophone patch's vibrato, breath noise and growl on the real
// engine (44.1 kHz, float): their oscillators' points and steps, their
// triggers at phrase boundaries, and the signals they give the reed.
#include "JazzVoice.h"

#include <numbers>

namespace {

using namespace jazztest;

// The points a stepping oscillator has reached (its output y, the end of its
// latest move) from a trace of that output, each once, and the samples at
// which each new one was set.
struct Points {
    std::vector<double> values;
    std::vector<int> at;
};
Points points(const std::vector<double>& y)
{
    Points p;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (i == 0 || y[i] != y[i - 1]) {
            p.values.push_back(y[i]);
            p.at.push_back(int(i));
        }
    return p;
}

// The turning points of a trace (where its direction changes).
std::vector<double> turningPoints(const std::vector<double>& v)
{
    std::vector<double> turns;
    for (std::size_t i = 2; i < v.size(); ++i)
        if ((v[i] - v[i - 1]) * (v[i - 1] - v[i - 2]) < 0.0) turns.push_back(v[i - 1]);
    return turns;
}

// ------------------------------------------------------------------- vibrato

// The vibrato with the values a prepared voice sends (its gate open, the two
// lanes' gates closed), and no jitter: the points follow sin(k x), one move of
// dt a step.
TEST_F(JazzVoice, TheVibratoDrawsASineOneMoveAStep)
{
    const struct {
        double rate, dt, x; // Hz, seconds a step, radians a step
    } rates[] = {{4.5, 0.02, 0.565487}, {10.0, 0.0111408, 0.7}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        rebuild(0);
        EXPECT_EQ(value(kVibratoSignal), 0.0);
        send("vibrato-freq-automation-gate", {0.0});
        send("vibrato-ampl-automation-gate", {0.0});
        send("vibrato-noisiness", {0.0});
        send("vibrato-freq", {r.rate});
        send("vibrato-ampl", {0.2});
        render(4);
        press(60, 90);
        const Points y = points(traceStep(kVibratoOscillator, unsigned(samples(12 * r.dt)), 2));
        ASSERT_GE(y.values.size(), 9u);
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(y.values[k], std::sin(double(k) * r.x), 2e-3) << "point " << k;
        for (std::size_t k = 2; k < y.at.size(); ++k)
            EXPECT_NEAR(y.at[k] - y.at[k - 1], r.dt * kRate, 1.0) << "a step lasts dt";
        EXPECT_EQ(value(kVibratoFreqControl), 1.0);
        EXPECT_EQ(value(kVibratoAmplControl), 1.0);
        EXPECT_TRUE(near(value(kVibratoSignal), value(kVibratoControl) * 0.2 * 1.2, 1e-5));
    }
}

// A rate that falls to 0 holds the vibrato where it is (it used to add
// y' x 0.005 at every step, without bound); from rest it stays 0; a rate
// that comes back resumes the sine.
TEST_F(JazzVoice, AVibratoRateOfZeroHoldsTheVibratoInPlace)
{
    send("vibrato-freq-automation-gate", {0.0});
    send("vibrato-ampl-automation-gate", {0.0});
    send("vibrato-ampl", {0.25});
    press(60, 90);
    render(unsigned(samples(0.13)));
    send("vibrato-freq", {0.0});
    render(unsigned(samples(0.03)));
    const double held = value(kVibratoControl);
    const std::vector<double> v = traceStep(kVibratoControl, unsigned(samples(2.0)));
    for (double x : v) ASSERT_EQ(x, held);
    EXPECT_LE(std::fabs(held), 1.0);
    send("vibrato-freq", {5.0});
    const std::vector<double> back = traceStep(kVibratoControl, unsigned(samples(0.5)));
    EXPECT_GT(*std::max_element(back.begin(), back.end()) - *std::min_element(back.begin(), back.end()), 1.0);
    for (double x : back) ASSERT_LE(std::fabs(x), 1.0 + 1e-6);

    // From rest at rate 0 the vibrato stays 0, then starts when a rate comes.
    rebuild(0);
    send("vibrato-freq", {0.0});
    send("vibrato-ampl", {0.25});
    press(60, 90);
    for (double x : traceStep(kVibratoControl, unsigned(samples(1.0)))) ASSERT_EQ(x, 0.0);
    send("vibrato-freq", {5.0});
    render(unsigned(samples(0.3)));
    EXPECT_NE(value(kVibratoControl), 0.0);
}

TEST_F(JazzVoice, TheVibratoFollowsPhrases)
{
    send("vibrato-freq-automation-gate", {0.0});
    send("vibrato-ampl-automation-gate", {0.0});
    send("vibrato-ampl", {0.2});
    press(60, 90);
    render(unsigned(samples(0.1)));
    EXPECT_NE(value(kVibratoSignal), 0.0);
    press(64, 90); // legato: no restart
    render(4);
    EXPECT_EQ(value(kVibratoOscillator, 0), 1.0);
    release(64);
    release(60);
    render(8);
    EXPECT_EQ(value(kVibratoSignal), 0.0) << "the phrase end drops the signal at once";
    EXPECT_EQ(value(kVibratoOscillator, 0), 0.0);

    // A phrase start with the vibrato's gate closed leaves it stopped.
    send("vibrato-automation-gate", {0.0});
    render(4);
    press(60, 90);
    render(unsigned(samples(0.2)));
    EXPECT_EQ(value(kVibratoControl), 0.0);
    send("vibrato-automation-gate", {1.0});
    render(unsigned(samples(0.2)));
    EXPECT_EQ(value(kVibratoControl), 0.0) << "until the next phrase";
}

// -------------------------------------------------------------- breath noise

TEST_F(JazzVoice, TheNoiseRunsFromTheBuildAndScalesWithTheNote)
{
    // The first step, made during the build, moves to 1.02929 whatever the jitter.
    const std::vector<double> first = traceStep(kNoiseControl, 24);
    EXPECT_NEAR(*std::max_element(first.begin(), first.end()), 1.02929, 1e-4);
    EXPECT_EQ(value(kNoiseSignal), 0.0) << "no intensity before the first note";

    // Without jitter it settles into moves between +0.286242 and -0.286242.
    send("noise-noisiness", {0.0});
    render(4410);
    const std::vector<double> ends = turningPoints(traceStep(kNoiseControl, 400));
    ASSERT_GE(ends.size(), 10u);
    for (double e : ends) EXPECT_NEAR(std::fabs(e), 0.286242, 1e-4);

    const struct {
        int midi;
        double scale;
    } notes[] = {{50, 1.0}, {59, 1.0}, {60, 0.96}, {83, 0.04}, {84, 0.0}};
    for (const auto& n : notes) {
        SCOPED_TRACE(n.midi);
        rebuild(0);
        press(n.midi, 90);
        render(256);
        EXPECT_TRUE(near(value(kNoiseNoteScale), n.scale, 1e-5));
        for (int i = 0; i < 32; ++i) {
            render(1);
            const double want = named("noise-level") * value(kSmoothedNoise) * value(kNoiseLaneControl) *
                                named("intensity") * value(kNoiseNoteScale);
            ASSERT_TRUE(near(value(kNoiseSignal), want, 1e-5));
        }
    }
}

// --------------------------------------------------------------------- growl

TEST_F(JazzVoice, TheGrowlStartsAtANoteStartWithItsGateAndStopsAtThePhraseEnd)
{
    EXPECT_EQ(value(kGrowlSignal), 0.0);
    press(60, 90);
    render(64);
    send("growl-gate", {1.0}); // the latest event was a start: at once
    const Points g = points(traceStep(kGrowlOscillator, 64, 2));
    ASSERT_GE(g.values.size(), 2u);
    EXPECT_EQ(g.values[0], 0.0) << "the first step is a move to 0";
    EXPECT_NEAR(g.values[1], 0.447214, 1e-4) << "the second to 1/sqrt(5)";
    EXPECT_TRUE(near(value(kGrowlSignal), value(kGrowlControl) * named("growl-ampl")));
    press(64, 90);
    release(64); // a release while another note sounds: still growling
    render(64);
    EXPECT_EQ(value(kGrowlOscillator, 0), 1.0);
    release(60);
    render(8);
    EXPECT_EQ(value(kGrowlControl), 0.0) << "the last release stops it at once";
    EXPECT_EQ(value(kGrowlSignal), 0.0);

    // After the release of one of several notes, the gate waits for a start.
    rebuild(0);
    press(60, 90);
    press(64, 90);
    render(64);
    release(64);
    render(64);
    send("growl-gate", {1.0});
    render(256);
    EXPECT_EQ(value(kGrowlOscillator, 0), 0.0);
    press(67, 90);
    render(64);
    EXPECT_EQ(value(kGrowlOscillator, 0), 1.0);
    // The gate closing stops it at once.
    send("growl-gate", {0.0});
    render(4);
    EXPECT_EQ(value(kGrowlControl), 0.0);

    // Without jitter each move lasts half a radian of 1.1 times the note.
    rebuild(0);
    send("growl-gate", {1.0});
    press(69, 90);
    render(256);
    const Points y = points(traceStep(kGrowlOscillator, 400, 2));
    ASSERT_GE(y.at.size(), 4u);
    const double move = 0.5 / (2 * std::numbers::pi * 1.1 * 440.0) * kRate;
    for (std::size_t k = 2; k < y.at.size(); ++k) EXPECT_NEAR(y.at[k] - y.at[k - 1], move, 1.0);
    for (double x : y.values) EXPECT_LE(std::fabs(x), 1.0 + 1e-6);
}

} // namespace
