// The whole saxophone voice as the kit builds it (`buildVoicePatch`, 44.1 kHz,
// float precision), played by raw engine messages: silence, a note that
// speaks, four voices on their own channels, and reproducible renders.
#include "voice_patches/VoicePatch.h"

#include "pherin.h"
#include "tests/support/SoundMeasure.h"
#include "tests/voice_patches/RenderDigest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
constexpr int kChannels = 4;

void send(Pherin_Context* c, int voice, const std::string& stem, std::initializer_list<double> values)
{
    const std::string name = stem + "_t0" + std::to_string(voice + 1);
    pherin_message(c, name.c_str(), int(values.size()), values.begin());
}

std::vector<std::vector<float>> render(Pherin_Context* c, unsigned frames)
{
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames, 0.0f));
    float* channels[kChannels];
    for (int k = 0; k < kChannels; ++k) channels[k] = out[std::size_t(k)].data();
    for (unsigned done = 0; done < frames; done += 64) {
        float* at[kChannels];
        for (int k = 0; k < kChannels; ++k) at[k] = channels[k] + done;
        EXPECT_EQ(pherin_max_synthesis(c, std::min(64u, frames - done), 0, kChannels, nullptr, at), 0);
    }
    return out;
}

class Builder : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = pherin_get_current_context();
        own = pherin_make_context(); // the caller's own, current while it builds
        made.push_back(own);
    }
    void TearDown() override
    {
        for (Pherin_Context* c : made) pherin_destroy_context(c);
        pherin_set_current_context(previous);
    }
    // A context as the kit sets one up, with `voices` voices built into it.
    Pherin_Context* make(int voices = 0, bool multi = false)
    {
        Pherin_Context* c = pherin_make_context();
        EXPECT_NE(c, nullptr);
        made.push_back(c);
        pherin_clear(c);
        pherin_set_precision(c, "float");
        pherin_set_sample_rate(c, kRate);
        pherin_set_current_context(own);
        for (int v = 0; v < voices; ++v) {
            EXPECT_EQ(buildVoicePatch(c, v), 0) << "voice " << v;
            EXPECT_EQ(pherin_get_current_context(), own) << "the caller's context comes back";
        }
        if (multi) {
            EXPECT_EQ(pherin_multi(c), 0);
        }
        return c;
    }
    Pherin_Context* previous = nullptr;
    Pherin_Context* own = nullptr;
    std::vector<Pherin_Context*> made;
};

int samples(double seconds)
{
    return int(std::lround(seconds * kRate));
}

TEST_F(Builder, SilenceUntilANoteThenItSpeaksAndSustains)
{
    Pherin_Context* c = make(1);
    for (const std::vector<float>& channel : render(c, 16384))
        for (float v : channel) ASSERT_EQ(v, 0.0f);

    send(c, 0, "midi-note-on", {0.0, 60.0, 64.0});
    const std::vector<float> x = render(c, unsigned(kRate))[0];
    for (float v : x) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_GT(Measure::rms(x.data() + samples(0.01), std::size_t(samples(0.04))), 1e-4) << "speaks within 50 ms";
    EXPECT_LT(Measure::levelSwingDb(x, std::size_t(samples(0.2)), std::size_t(samples(0.8)), 4096), 3.0)
        << "sustains";
    const double early = Measure::autocorrelationPitch(x, std::size_t(samples(0.2)), 16384, kRate, 80, 1500);
    const double late = Measure::autocorrelationPitch(x, std::size_t(samples(0.6)), 16384, kRate, 80, 1500);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(std::fabs(Measure::cents(late, early)), 10.0) << early << " then " << late << " Hz";
    RecordProperty("pitch_hz", std::to_string(late));
    RecordProperty("rms", std::to_string(Measure::rms(x.data() + samples(0.5), 16384)));

    send(c, 0, "midi-note-off", {0.0, 60.0, 0.0});
    const std::vector<float> tail = render(c, unsigned(kRate) / 2)[0];
    EXPECT_LT(Measure::rms(tail.data() + samples(0.3), 4096), 0.01 * Measure::rms(x.data() + samples(0.5), 4096))
        << "the release falls silent";
}

// The upper register speaks in its own register, at soft and hard playing and
// at the timbre's middle and top: the pitch, searched from two octaves below,
// within 50 cents of the note (the vented upper notes used to fall to a
// resonance an octave or more below at zeta 0.7 and 0.9).
TEST_F(Builder, UpperNotesSpeakInTheirRegister)
{
    struct Point {
        int midi, velocity;
        double zeta;
    } const points[] = {{64, 43, 0.7}, {66, 85, 0.9}, {71, 43, 0.7}, {71, 85, 0.9},
                        {73, 64, 0.7}, {76, 127, 0.9}, {79, 43, 0.7}, {82, 85, 0.9}};
    for (const Point& p : points) {
        SCOPED_TRACE("MIDI " + std::to_string(p.midi) + ", velocity " + std::to_string(p.velocity) + ", zeta " +
                     std::to_string(p.zeta));
        Pherin_Context* c = make(1);
        send(c, 0, "zeta", {p.zeta});
        render(c, 64);
        send(c, 0, "midi-note-on", {0.0, double(p.midi), double(p.velocity)});
        const std::vector<float> x = render(c, unsigned(samples(0.8)))[0];
        const double target = Measure::noteFrequency(p.midi);
        const double f = Measure::autocorrelationPitch(x, std::size_t(samples(0.4)), std::size_t(samples(0.4)), kRate,
                                                       target / 4.2, target * 2.9);
        ASSERT_GT(f, 0.0) << "speaks";
        EXPECT_LT(std::fabs(Measure::cents(f, target)), 50.0) << f << " Hz for " << target << " Hz";
    }
}

// Four voices after one clear: every name carries its voice's digit, and a
// note on one voice sounds on that voice's channel alone.
TEST_F(Builder, FourVoicesEachSoundOnlyOnTheirOwnChannel)
{
    Pherin_Context* c = make(4);
    std::vector<std::string> names;
    char buffer[256];
    for (int i = 0; i < pherin_num_ctrllist(c); ++i)
        if (pherin_get_ctrllist(c, i, buffer, int(sizeof buffer)) >= 0) names.emplace_back(buffer);
    std::size_t perVoice[kChannels] = {};
    for (const std::string& n : names)
        for (int v = 0; v < kChannels; ++v)
            perVoice[v] += n.size() > 4 && n.compare(n.size() - 4, 4, "_t0" + std::to_string(v + 1)) == 0;
    EXPECT_EQ(std::count(names.begin(), names.end(), "tube_freqs"), 4);
    EXPECT_EQ(perVoice[0] + perVoice[1] + perVoice[2] + perVoice[3] + 4, names.size());
    for (int v = 0; v < kChannels; ++v) EXPECT_EQ(perVoice[v], perVoice[0]) << "voice " << v;

    for (int v = 0; v < kChannels; ++v) {
        SCOPED_TRACE(v);
        send(c, v, "midi-note-on", {0.0, 55.0 + 3 * v, 90.0});
        const std::vector<std::vector<float>> out = render(c, 8192);
        for (int k = 0; k < kChannels; ++k) {
            const double level = Measure::rms(out[std::size_t(k)].data() + 4096, 4096);
            if (k == v) {
                EXPECT_GT(level, 1e-4);
            } else if (k > v) {
                EXPECT_EQ(level, 0.0) << "channel " << k;
            }
        }
    }
}

// A short phrase on four voices, with noise and growl.
std::vector<float> phrase(Pherin_Context* c)
{
    std::vector<float> all;
    for (int v = 0; v < kChannels; ++v) {
        send(c, v, "noise-level", {0.5});
        send(c, v, "growl-gate", {1.0});
        send(c, v, "growl-ampl", {0.3});
        send(c, v, "midi-note-on", {0.0, 50.0 + 5 * v, 70.0 + 10 * v});
    }
    for (int part = 0; part < 3; ++part) {
        for (const std::vector<float>& channel : render(c, 4096)) all.insert(all.end(), channel.begin(), channel.end());
        for (int v = 0; v < kChannels; ++v) send(c, v, "midi-note-on", {0.0, 52.0 + 5 * v + part, 100.0});
    }
    return all;
}


// The same messages give the same samples: in two contexts of one process,
// with the model split over threads (each part drawing from its own
// generator) or not, and in another process.
TEST_F(Builder, RendersAreReproducible)
{
    voicetest::expectReproducibleRenders([&](bool split) { return make(4, split); }, phrase, "STRELO_VOICE_DIGEST_ONLY",
                                         "Builder.RendersAreReproducible");
}

} // namespace
