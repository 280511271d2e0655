// The whole two-part saxophone voice as the kit builds it (both halves on one
// block, 44.1 kHz, float), played by raw engine messages: silence, a note that
// speaks and sustains, four voices on their own channels, reproducible
// renders, and messages of any length and value to every name of the patch.
#include "JazzVoice.h"

#include "tests/support/SoundMeasure.h"
#include "tests/voice_patches/RenderDigest.h"
#include "tests/voice_patches/VoiceContexts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace jazztest;

using voicetest::send;

std::vector<std::vector<float>> renderAll(Pherin_Context* c, unsigned frames)
{
    return voicetest::renderChannels(c, frames);
}

// Contexts set up as the kit sets one up, with two-part voices built into them.
class Kit : public voicetest::VoiceContexts {
protected:
    Pherin_Context* make(int voices, bool multi = false, const char* precision = "float")
    {
        return makeContext(voices, multi, precision, [&](Pherin_Context* c, int v) {
            auto block = std::make_unique<VoicePatchHandles>();
            VoicePatchHandles* handles = block.get();
            StepRun exciter, resonator;
            EXPECT_EQ(buildVoicePatchExciterWith(enginePherinCalls(), c, &handles, v, &exciter), 0) << "voice " << v;
            EXPECT_EQ(buildVoicePatchResonatorWith(enginePherinCalls(), c, &handles, v, &resonator), 0) << "voice " << v;
            EXPECT_EQ(exciter.firstFailedStep + resonator.firstFailedStep, 0) << precision << ", voice " << v;
        });
    }
};

TEST_F(Kit, SilentUntilANoteThenItSpeaksSustainsAndFallsSilent)
{
    voicetest::expectSilenceThenANoteThatSustainsAndEnds(make(1), 0.05, 0.1);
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
    voicetest::expectEachVoiceOnItsOwnChannel(make(4), 52);
}

// A short phrase on four voices, with noise, growl and vibrato.
std::vector<float> phrase(Pherin_Context* c)
{
    return voicetest::phrase(c, 0.2);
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
