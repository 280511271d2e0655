// The one-piece saxophone builder on the real engine.
#include "voice_patches/SaxophoneSteps.h"
#include "voice_patches/VoicePatch.h"

#include "pherin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

constexpr int kChannels = 4;

// Each test gets a fresh context, with the context that was current before it kept in `previous`.
// Tests either call the builder, which takes the context as an argument, or make it current
// themselves around engine calls that take none, and put the old one back afterwards.
class EngineBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = pherin_get_current_context();
        ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, 44100.0);
        // `ctx` must not stay current: a test compares the current context with `previous` after
        // building, to show that the builder restores what it found.
        pherin_set_current_context(previous);
    }
    void TearDown() override
    {
        pherin_destroy_context(ctx);
        pherin_set_current_context(previous);
    }
    // Renders `frames` samples of the four channels.
    std::vector<std::vector<float>> render(unsigned frames)
    {
        std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames, 0.0f));
        float* channels[kChannels];
        for (int c = 0; c < kChannels; ++c) channels[c] = out[std::size_t(c)].data();
        // One call renders the whole stretch, with no input channels and one separate buffer per
        // output channel.
        EXPECT_EQ(pherin_max_synthesis(ctx, frames, 0, kChannels, nullptr, channels), 0);
        return out;
    }
    // The steps of the physical patch that need nothing of the control network.
    static std::vector<Step> physicalSteps()
    {
        std::vector<Step> steps;
        // Keeps the patch's own order, since later steps may use handles that earlier ones made.
        for (const Step& s : saxophonePatchSteps())
            if (s.number < 428) steps.push_back(s);
        return steps;
    }
    // Names come back in list order with duplicates kept, so a test can count how many controllers
    // share a name. Entries the engine reports with a negative result are left out.
    std::vector<std::string> registered()
    {
        std::vector<std::string> names;
        char buffer[256];
        for (int i = 0; i < pherin_num_ctrllist(ctx); ++i)
            if (pherin_get_ctrllist(ctx, i, buffer, int(sizeof buffer)) >= 0) names.emplace_back(buffer);
        return names;
    }
    Pherin_Context* previous = nullptr;
    Pherin_Context* ctx = nullptr;
};

TEST_F(EngineBuild, ABuildThatCannotSoundLeavesTheModelEmptyAndSilent)
{
    // The failure path exists only while the valve or part of the patch is lacking; with both
    // present the builds below would succeed.
    if (enginePherinCalls().makesValve() && saxophonePatchComplete())
        GTEST_SKIP() << "the engine makes the valve and the patch is complete: the voice is built";
    for (int slot = 0; slot < 4; ++slot) EXPECT_LT(buildVoicePatch(ctx, slot), 0);
    EXPECT_EQ(pherin_get_current_context(), previous);
    EXPECT_EQ(pherin_num_ctrllist(ctx), 0);
    for (const std::vector<float>& channel : render(512))
        for (float v : channel) ASSERT_EQ(v, 0.0f);
}

TEST_F(EngineBuild, BadArgumentsRegisterNothing)
{
    // The valid slots are 0 to 3, so -1 and 4 are the nearest values outside them on either side.
    for (int slot : {-1, 4, 1 << 30}) EXPECT_EQ(buildVoicePatch(ctx, slot), -1);
    EXPECT_EQ(buildVoicePatch(nullptr, 0), -1);
    EXPECT_EQ(pherin_num_ctrllist(ctx), 0);
}

// Four voices' physical patches in one context: every step the engine can make
// without the control network succeeds, names carry the voice digit, and a
// push on one voice's tube sounds only on that voice's channel.
TEST_F(EngineBuild, FourVoicesEachWriteOnlyTheirOwnChannel)
{
    Pherin_Context* own = pherin_get_current_context();
    pherin_set_current_context(ctx);
    const std::vector<Step> steps = physicalSteps();
    std::vector<std::vector<Pherin_Root*>> handles(4);
    for (int voice = 0; voice < 4; ++voice) {
        // Each voice fills its own handle table, which the push below reads by slot.
        const StepRun run = runPatchSteps(enginePherinCalls(), ctx, steps, voice, &handles[std::size_t(voice)]);
        EXPECT_EQ(run.firstFailedStep, 0) << "voice " << voice << " error " << run.firstFailedCode;
        EXPECT_EQ(run.result, 0);
    }
    pherin_set_current_context(own);

    const std::vector<std::string> names = registered();
    for (int voice = 0; voice < 4; ++voice) {
        const std::string digit = std::to_string(voice + 1);
        for (const char* stem : {"reed-freq_t0", "hole-weight-2_t0", "mouthpiece-breakpoint_t0",
                                 "holes-positions-table_t0"}) {
            // The stem already ends in the leading zero, so voice 0 looks for "reed-freq_t01".
            const std::string name = stem + digit;
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
    }
    // This name carries no voice number, so the four voices register it once each.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tube_freqs"), 4);

    // Silent until pushed.
    for (const std::vector<float>& channel : render(256))
        for (float v : channel) ASSERT_EQ(v, 0.0f);

    for (int voice = 0; voice < 4; ++voice) {
        SCOPED_TRACE(voice);
        // Push hole A's oscillator (its access, slot 450) with a steady force and listen.
        pherin_set_current_context(ctx);
        // The format letters give the argument types in order: string, int, double. The engine
        // calls here name no context and act on the current one.
        _Pherin_Arguments* args = pherin_alloc_arguments("sid");
        pherin_fill_arguments(args, "CONSTANT", 1, 1.0);
        Pherin_Root* force = pherin_make_controller(args);
        pherin_free_arguments(args);
        args = pherin_alloc_arguments("spp");
        pherin_fill_arguments(args, "FORCE", handles[std::size_t(voice)][450], force);
        // Only the outcome is kept, so that the arguments are freed and the context restored
        // before the assertion can leave the test.
        const bool pushed = pherin_make_connection(args) != nullptr;
        pherin_free_arguments(args);
        pherin_set_current_context(own);
        ASSERT_TRUE(pushed);
        const std::vector<std::vector<float>> out = render(256);
        for (int c = 0; c < kChannels; ++c) {
            double energy = 0.0;
            for (float v : out[std::size_t(c)]) {
                ASSERT_TRUE(std::isfinite(v));
                energy += double(v) * v;
            }
            if (c == voice) {
                EXPECT_GT(energy, 0.0);
            } else if (c > voice) {
                // The constant forces stay connected, so voices pushed in earlier rounds may still
                // sound. Only channels not yet pushed must be silent: after voice 1 those are 2
                // and 3, after voice 3 there are none.
                EXPECT_EQ(energy, 0.0) << "channel " << c;
            }
        }
    }
}

} // namespace
