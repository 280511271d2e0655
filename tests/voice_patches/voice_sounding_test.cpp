// The whole saxophone voice as the kit builds it (`buildVoicePatch`, 44.1 kHz,
// float precision), played by raw engine messages: silence, a note that
// speaks, four voices on their own channels, and reproducible renders.
#include "voice_patches/VoicePatch.h"

#include "pherin.h"
#include "tests/support/SoundMeasure.h"
#include "tests/voice_patches/RenderDigest.h"
#include "tests/voice_patches/VoiceContexts.h"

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

constexpr double kRate = voicetest::kVoiceRate;
constexpr int kChannels = voicetest::kVoiceChannels;
using voicetest::send;

std::vector<std::vector<float>> render(Pherin_Context* c, unsigned frames)
{
    return voicetest::renderChannels(c, frames);
}

class Builder : public voicetest::VoiceContexts {
protected:
    // A context as the kit sets one up, with `voices` voices built into it.
    Pherin_Context* make(int voices = 0, bool multi = false)
    {
        return makeContext(voices, multi, "float",
                           [](Pherin_Context* c, int v) { EXPECT_EQ(buildVoicePatch(c, v), 0) << "voice " << v; });
    }
};

int samples(double seconds)
{
    return int(std::lround(seconds * kRate));
}

TEST_F(Builder, SilenceUntilANoteThenItSpeaksAndSustains)
{
    voicetest::expectSilenceThenANoteThatSustainsAndEnds(make(1), 0.01, 0.05);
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

    voicetest::expectEachVoiceOnItsOwnChannel(c, 55);
}

// A short phrase on four voices, with noise and growl.
std::vector<float> phrase(Pherin_Context* c)
{
    return voicetest::phrase(c);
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
