#pragma once
// Engine contexts set up as the kit sets one up, with saxophone voices built
// into them, and the raw messages and renders the voice tests play them with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "pherin.h"
#include "tests/support/SoundMeasure.h"

namespace voicetest {

namespace Measure = OMVELA::Measure;

inline constexpr double kVoiceRate = 44100.0;
inline constexpr int kVoiceChannels = 4;

// One message to the controller `stem` of voice `voice` (its name ends in the
// voice's "_t0N").
inline void send(Pherin_Context* c, int voice, const std::string& stem, std::initializer_list<double> values)
{
    const std::string name = stem + "_t0" + std::to_string(voice + 1);
    pherin_message(c, name.c_str(), int(values.size()), values.begin());
}

// `frames` samples of every output channel, rendered in 64-sample calls.
inline std::vector<std::vector<float>> renderChannels(Pherin_Context* c, unsigned frames)
{
    std::vector<std::vector<float>> out(kVoiceChannels, std::vector<float>(frames, 0.0f));
    for (unsigned done = 0; done < frames; done += 64) {
        float* at[kVoiceChannels];
        for (int k = 0; k < kVoiceChannels; ++k) at[k] = out[std::size_t(k)].data() + done;
        EXPECT_EQ(pherin_max_synthesis(c, std::min(64u, frames - done), 0, kVoiceChannels, nullptr, at), 0);
    }
    return out;
}

// A short phrase on four voices with noise and growl (and vibrato of depth
// `vibrato` unless 0): each part's channels one after another.
inline std::vector<float> phrase(Pherin_Context* c, double vibrato = 0.0)
{
    std::vector<float> all;
    for (int v = 0; v < kVoiceChannels; ++v) {
        send(c, v, "noise-level", {0.5});
        send(c, v, "growl-gate", {1.0});
        send(c, v, "growl-ampl", {0.3});
        if (vibrato != 0.0)
            send(c, v, "vibrato-ampl", {vibrato});
        send(c, v, "midi-note-on", {0.0, 50.0 + 5 * v, 70.0 + 10 * v});
    }
    for (int part = 0; part < 3; ++part) {
        for (const std::vector<float>& channel : renderChannels(c, 4096))
            all.insert(all.end(), channel.begin(), channel.end());
        for (int v = 0; v < kVoiceChannels; ++v) send(c, v, "midi-note-on", {0.0, 52.0 + 5 * v + part, 100.0});
    }
    return all;
}

// Voice 0 of `c` silent until a note (MIDI 60 at half intensity), which
// sounds between `speakFrom` and `speakTo` seconds, sustains at one level and
// one pitch, and falls silent after its release.
inline void expectSilenceThenANoteThatSustainsAndEnds(Pherin_Context* c, double speakFrom, double speakTo)
{
    const auto samples = [](double seconds) { return std::size_t(std::lround(seconds * kVoiceRate)); };
    for (const std::vector<float>& channel : renderChannels(c, 16384))
        for (float v : channel) ASSERT_EQ(v, 0.0f);

    send(c, 0, "midi-note-on", {0.0, 60.0, 64.0});
    const std::vector<float> x = renderChannels(c, unsigned(kVoiceRate))[0];
    for (float v : x) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_GT(Measure::rms(x.data() + samples(speakFrom), samples(speakTo - speakFrom)), 1e-4)
        << "speaks by " << speakTo << " s";
    EXPECT_LT(Measure::levelSwingDb(x, samples(0.2), samples(0.8), 4096), 3.0) << "sustains";
    const double early = Measure::autocorrelationPitch(x, samples(0.2), 16384, kVoiceRate, 80, 1500);
    const double late = Measure::autocorrelationPitch(x, samples(0.6), 16384, kVoiceRate, 80, 1500);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(std::fabs(Measure::cents(late, early)), 10.0) << early << " then " << late << " Hz";
    ::testing::Test::RecordProperty("pitch_hz", std::to_string(late));
    ::testing::Test::RecordProperty("rms", std::to_string(Measure::rms(x.data() + samples(0.5), 16384)));

    send(c, 0, "midi-note-off", {0.0, 60.0, 0.0});
    const std::vector<float> tail = renderChannels(c, unsigned(kVoiceRate) / 2)[0];
    EXPECT_LT(Measure::rms(tail.data() + samples(0.3), 4096), 0.01 * Measure::rms(x.data() + samples(0.5), 4096))
        << "the release falls silent";
}

// A note on each of the four voices of `c` in turn (MIDI `lowest`, then
// three semitones up each voice) sounds on that voice's channel alone.
inline void expectEachVoiceOnItsOwnChannel(Pherin_Context* c, int lowest)
{
    for (int v = 0; v < kVoiceChannels; ++v) {
        SCOPED_TRACE(v);
        send(c, v, "midi-note-on", {0.0, double(lowest + 3 * v), 90.0});
        const std::vector<std::vector<float>> out = renderChannels(c, 8192);
        for (int k = 0; k < kVoiceChannels; ++k) {
            const double level = Measure::rms(out[std::size_t(k)].data() + 4096, 4096);
            if (k == v) {
                EXPECT_GT(level, 1e-4);
            } else if (k > v) {
                EXPECT_EQ(level, 0.0) << "channel " << k;
            }
        }
    }
}

// Contexts made by a test, destroyed after it, with the caller's context put
// back; while voices are built the fixture's own context is current (the
// caller's, which a build must hand back).
class VoiceContexts : public ::testing::Test {
protected:
    using Build = std::function<void(Pherin_Context*, int voice)>;

    void SetUp() override
    {
        previous = pherin_get_current_context();
        own = pherin_make_context();
        made.push_back(own);
    }
    void TearDown() override
    {
        for (Pherin_Context* c : made) pherin_destroy_context(c);
        pherin_set_current_context(previous);
    }
    // A context as the kit sets one up (cleared, `precision`, 44.1 kHz) with
    // `voices` voices made by `build`, then split over threads when `multi`.
    Pherin_Context* makeContext(int voices, bool multi, const char* precision, const Build& build)
    {
        Pherin_Context* c = pherin_make_context();
        EXPECT_NE(c, nullptr);
        made.push_back(c);
        pherin_clear(c);
        pherin_set_precision(c, precision);
        pherin_set_sample_rate(c, kVoiceRate);
        pherin_set_current_context(own);
        for (int v = 0; v < voices; ++v) {
            build(c, v);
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

} // namespace voicetest
