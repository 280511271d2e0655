// The whole two-part saxophone voice as the kit builds it (both halves on one
// block, 44.1 kHz, float), played by raw engine messages: silence, a note that
// speaks and sustains, four voices on their own channels, reproducible
// renders, and messages of any length and value to every name of the patch.
#include "JazzVoice.h"

#include "tests/support/SoundMeasure.h"
#include "tests/voice_patches/RenderDigest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace jazztest;

constexpr int kChannels = 4;

std::vector<std::vector<float>> renderAll(Pherin_Context* c, unsigned frames)
{
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames, 0.0f));
    for (unsigned done = 0; done < frames; done += 64) {
        float* at[kChannels];
        for (int k = 0; k < kChannels; ++k) at[k] = out[std::size_t(k)].data() + done;
        EXPECT_EQ(pherin_max_synthesis(c, std::min(64u, frames - done), 0, kChannels, nullptr, at), 0);
    }
    return out;
}

void send(Pherin_Context* c, int voice, const std::string& stem, std::initializer_list<double> values)
{
    const std::string name = stem + "_t0" + std::to_string(voice + 1);
    pherin_message(c, name.c_str(), int(values.size()), values.begin());
}

// Contexts set up as the kit sets one up, with two-part voices built into them.
class Kit : public ::testing::Test {
protected:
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
    Pherin_Context* make(int voices, bool multi = false, const char* precision = "float")
    {
        Pherin_Context* c = pherin_make_context();
        EXPECT_NE(c, nullptr);
        made.push_back(c);
        pherin_clear(c);
        pherin_set_precision(c, precision);
        pherin_set_sample_rate(c, kRate);
        pherin_set_current_context(own);
        for (int v = 0; v < voices; ++v) {
            auto block = std::make_unique<VoicePatchHandles>();
            VoicePatchHandles* handles = block.get();
            StepRun exciter, resonator;
            EXPECT_EQ(buildVoicePatchExciterWith(enginePherinCalls(), c, &handles, v, &exciter), 0) << "voice " << v;
            EXPECT_EQ(buildVoicePatchResonatorWith(enginePherinCalls(), c, &handles, v, &resonator), 0) << "voice " << v;
            EXPECT_EQ(exciter.firstFailedStep + resonator.firstFailedStep, 0) << precision << ", voice " << v;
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

TEST_F(Kit, SilentUntilANoteThenItSpeaksSustainsAndFallsSilent)
{
    Pherin_Context* c = make(1);
    for (const std::vector<float>& channel : renderAll(c, 16384))
        for (float v : channel) ASSERT_EQ(v, 0.0f);

    send(c, 0, "midi-note-on", {0.0, 60.0, 64.0}); // half intensity
    const std::vector<float> x = renderAll(c, unsigned(kRate))[0];
    for (float v : x) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_GT(Measure::rms(x.data() + samples(0.05), std::size_t(samples(0.05))), 1e-4) << "speaks within 100 ms";
    EXPECT_LT(Measure::levelSwingDb(x, std::size_t(samples(0.2)), std::size_t(samples(0.8)), 4096), 3.0)
        << "sustains";
    const double early = Measure::autocorrelationPitch(x, std::size_t(samples(0.2)), 16384, kRate, 80, 1500);
    const double late = Measure::autocorrelationPitch(x, std::size_t(samples(0.6)), 16384, kRate, 80, 1500);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(std::fabs(Measure::cents(late, early)), 10.0) << early << " then " << late << " Hz";
    RecordProperty("pitch_hz", std::to_string(late));
    RecordProperty("rms", std::to_string(Measure::rms(x.data() + samples(0.5), 16384)));

    send(c, 0, "midi-note-off", {0.0, 60.0, 0.0});
    const std::vector<float> tail = renderAll(c, unsigned(kRate) / 2)[0];
    EXPECT_LT(Measure::rms(tail.data() + samples(0.3), 4096), 0.01 * Measure::rms(x.data() + samples(0.5), 4096))
        << "the release falls silent";
}

// Every step of both halves is made in double precision too (each script
// compiles there), and the voice speaks.
TEST_F(Kit, TheVoiceBuildsAndSpeaksInDoublePrecision)
{
    Pherin_Context* c = make(1, false, "double");
    send(c, 0, "midi-note-on", {0.0, 55.0, 90.0});
    const std::vector<float> x = renderAll(c, 8192)[0];
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(Measure::rms(x.data() + 4096, 4096), 1e-4);
}

TEST_F(Kit, FourVoicesEachSoundOnlyOnTheirOwnChannel)
{
    Pherin_Context* c = make(4);
    for (int v = 0; v < kChannels; ++v) {
        SCOPED_TRACE(v);
        send(c, v, "midi-note-on", {0.0, 52.0 + 3 * v, 90.0});
        const std::vector<std::vector<float>> out = renderAll(c, 8192);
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

// A short phrase on four voices, with noise, growl and vibrato.
std::vector<float> phrase(Pherin_Context* c)
{
    std::vector<float> all;
    for (int v = 0; v < kChannels; ++v) {
        send(c, v, "noise-level", {0.5});
        send(c, v, "growl-gate", {1.0});
        send(c, v, "growl-ampl", {0.3});
        send(c, v, "vibrato-ampl", {0.2});
        send(c, v, "midi-note-on", {0.0, 50.0 + 5 * v, 70.0 + 10 * v});
    }
    for (int part = 0; part < 3; ++part) {
        for (const std::vector<float>& channel : renderAll(c, 4096)) all.insert(all.end(), channel.begin(), channel.end());
        for (int v = 0; v < kChannels; ++v) send(c, v, "midi-note-on", {0.0, 52.0 + 5 * v + part, 100.0});
    }
    return all;
}


// The same messages give the same samples: in two contexts of one process,
// with the model split over threads or not, and in another process.
TEST_F(Kit, RendersAreReproducible)
{
    voicetest::expectReproducibleRenders([&](bool split) { return make(4, split); }, phrase, "STRELO_JAZZ_DIGEST_ONLY",
                                         "Kit.RendersAreReproducible");
}

// ---------------------------------------------------------------- bad input

std::vector<std::string> names(Pherin_Context* c)
{
    std::vector<std::string> out;
    char buffer[256];
    for (int i = 0; i < pherin_num_ctrllist(c); ++i)
        if (pherin_get_ctrllist(c, i, buffer, int(sizeof buffer)) >= 0) out.emplace_back(buffer);
    return out;
}

// Values that are no number, to each name of the patch in turn while a note
// sounds, then messages of any length and value to every name at once: the
// output is never anything but finite samples within the clip level.
TEST_F(JazzVoice, BadValuesToAnyNameNeverReachTheOutput)
{
    const std::vector<std::string> all = names(ctx);
    ASSERT_GT(all.size(), 100u);
    pherin_redirect_stderr_to_function([](const char*) {}); // the engine reports what it refuses
    const std::vector<double> nan(1300, kNaN);
    for (const std::string& n : all) {
        SCOPED_TRACE(n);
        rebuild(0);
        press(60, 100);
        render(256);
        pherin_message(ctx, n.c_str(), 1300, nan.data());
        pherin_message(ctx, n.c_str(), 1, nan.data());
        // A value that is not a number written straight into a hole's position
        // or weight, or a mode amplitude, is refused by the engine, which stops
        // the block (the kit clears the error and reports it once); every other
        // name goes through the patch's scripts and keeps the engine running.
        const bool direct = n.find("tube-hole-access-position") == 0 || n.find("hole-weight") == 0 ||
                            n == name("hole-ampl") || n == name("reed-ampl");
        for (float v : render(1024, !direct)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
        press(64, 100);
        for (float v : render(1024, !direct)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    }
    for (double bad : {kInf, -kInf, 1e30, -1e30, -1.0, 0.0, 2.5, 1e9}) {
        SCOPED_TRACE(bad);
        rebuild(0);
        press(60, 100);
        render(512);
        const std::vector<double> values(1300, bad);
        for (const std::string& n : all)
            for (int count : {1300, 601, 2, 1, 0}) pherin_message(ctx, n.c_str(), count, values.data());
        pherin_message(ctx, "no-such-controller_t01", 3, values.data());
        press(62, 100);
        release(60);
        for (float v : render(4096, false)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    }
    pherin_redirect_stderr_to_function(nullptr);
}

// A curve of more points than an envelope holds, bends past the range's
// ends: the lanes play at most their 300 points, every position stays on
// the tube, and the voice keeps sounding.
TEST_F(JazzVoice, LongCurvesAndFarBendsKeepTheVoicePlaying)
{
    std::vector<double> envelope;
    for (int k = 0; k < 400; ++k) {
        envelope.push_back(0.0005);
        envelope.push_back(k % 2 ? 1.2 : 0.8);
    }
    envelope.push_back(0.01);
    envelope.push_back(1.0);
    for (const char* lane : {"zeta", "pressure-user"}) {
        send(std::string(lane) + "-automation-gate", {1.0});
        send(std::string(lane) + "-automation-info", {400.0, 1.0, 1.0, 0.0, 0.0});
        send(std::string(lane) + "-automation-envelope", envelope);
    }
    send("pressure-scaler-automation-attack-info", {1e6, 1.0, 1.0, 0.0, 0.0});
    press(60, 90);
    std::vector<float> x = render(unsigned(samples(0.5)));
    for (float v : x) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    EXPECT_LE(value(kZetaControl + 6, 0), 301.0) << "the player's step stays within the envelope";
    for (double bend : {1.0, -1.0, 1e6, -1e6, kNaN}) {
        send("midi-pitch-bend", {0.0, bend});
        render(1024);
        for (int s : {kPosition1, kPosition2, kPosition3, kPosition4}) {
            EXPECT_GE(value(s), 0.0);
            EXPECT_LE(value(s), 1.0);
        }
    }
    send("midi-pitch-bend", {0.0, 0.0});
    send("pressure-scaler-automation-attack-info", {10.0, 1.0, 1.0, 0.0, 0.0}); // its zeros ended on no pressure
    release(60);
    render(4096);
    press(60, 90);
    x = render(unsigned(samples(0.5)));
    EXPECT_GT(Measure::rms(x.data() + samples(0.3), 4096), 1e-4) << "still playing";
}

} // namespace
