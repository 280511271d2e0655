#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "FakeKitEngine.h"
#include "Sound/SoundBoxes/KitEngineLink.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "pherin.h"

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// The engine's start-up cleans its output folder: point it at a private one.
class RealEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("strelo-kit-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        const char* tmp = std::getenv("TMP");
        m_hadTmp = tmp != nullptr;
        if (m_hadTmp)
            m_oldTmp = tmp;
        setenv("TMP", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadTmp)
            setenv("TMP", m_oldTmp.c_str(), 1);
        else
            unsetenv("TMP");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::filesystem::path m_dir;
    bool m_hadTmp = false;
    std::string m_oldTmp;
};

} // namespace

TEST_F(RealEngineTest, SetUpAndBlocksThroughTheEngineLibrary)
{
    CapturingReporter reporter;
    Pherin_Context* context = pherin_make_context();
    ASSERT_NE(context, nullptr);
    std::mutex lock;
    KitEngineLink link; // the engine library's C API
    ASSERT_TRUE(link.start(context, &lock));
    const SlotEngineInfo slots[4] = {{-1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}};
    link.rebuild(slots, 48000.0f);
    EXPECT_TRUE(reporter.messages.empty()) << reporter.messages.front();
    EXPECT_EQ(pherin_get_sample_rate(context), 48000.0);

    float buf[4][100];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    for (auto& channel : buf)
        for (float& v : channel)
            v = 7.0f;
    EXPECT_EQ(link.synthesize(100, out), 0);
    for (auto& channel : buf)
        for (float v : channel)
            EXPECT_EQ(v, 0.0f); // an empty model is silent
    pherin_destroy_context(context);
}

// A failed block leaves the engine's error set, which blocks every later
// block; the kit clears it on its own context and leaves others alone.
TEST_F(RealEngineTest, AFailedBlockClearsTheErrorOfItsOwnContextOnly)
{
    CapturingReporter reporter;
    Pherin_Context* mine = pherin_make_context();
    Pherin_Context* other = pherin_make_context(); // now the current context
    std::mutex lock;
    KitEngineLink link;
    ASSERT_TRUE(link.start(mine, &lock));

    // Put both contexts into error.
    EXPECT_NE(pherin_set_precision(mine, "no such precision"), 0);
    EXPECT_NE(pherin_set_precision(other, "no such precision"), 0);
    ASSERT_NE(pherin_error_get_code_context(mine), 0);

    float buf[4][64];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    EXPECT_NE(link.synthesize(64, out), 0);
    EXPECT_EQ(pherin_error_get_code_context(mine), 0);
    EXPECT_NE(pherin_error_get_code_context(other), 0);
    EXPECT_EQ(link.synthesize(64, out), 0); // the next block runs again
    link.deliverReports();
    EXPECT_EQ(reporter.messages.size(), 1u);

    pherin_destroy_context(other);
    pherin_destroy_context(mine);
}

// Two kits of one process set up on the same thread: the calls without a
// context argument must reach this kit's context, not the one made last.
TEST_F(RealEngineTest, SetUpLeavesTheOtherKitsContextAlone)
{
    CapturingReporter reporter;
    Pherin_Context* mine = pherin_make_context();
    Pherin_Context* other = pherin_make_context(); // now the current context
    EXPECT_NE(pherin_set_precision(other, "no such precision"), 0);
    const int otherError = pherin_error_get_code_context(other);
    ASSERT_NE(otherError, 0);

    std::mutex lock;
    KitEngineLink link;
    ASSERT_TRUE(link.start(mine, &lock));
    const SlotEngineInfo slots[4] = {{1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}, {-1, 0.0f}};
    link.rebuild(slots, 44100.0f);

    // The other context's error is still there: nothing entered it.
    EXPECT_EQ(pherin_error_get_code_context(other), otherError);
    EXPECT_EQ(pherin_error_get_code_context(mine), 0);
    EXPECT_EQ(pherin_get_sample_rate(mine), 44100.0);

    pherin_destroy_context(other);
    pherin_destroy_context(mine);
}

TEST(KitEngineMessagePrinter, PrintsTextMessagesAndAlwaysAnswersZero)
{
    _Pherin_Arguments* text = pherin_alloc_arguments("si");
    char name[] = "gate";
    pherin_fill_arguments(text, name, 3);
    _Pherin_Arguments* number = pherin_alloc_arguments("d");
    pherin_fill_arguments(number, 1.5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kitEngineMessagePrinter(nullptr, text), 0);
    EXPECT_EQ(kitEngineMessagePrinter(nullptr, number), 0);
    EXPECT_EQ(kitEngineMessagePrinter(nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message name is 'gate'\n");
    pherin_free_arguments(text);
    pherin_free_arguments(number);
}

// A kit driving the engine library: start, set-up for engine slots, blocks.
TEST_F(RealEngineTest, AKitRunsTheEngineLibrary)
{
    CapturingReporter reporter;
    Pherin_Context* context = pherin_make_context();
    std::mutex lock;
    {
        SoundBoxKit kit;
        kit.startEngine(nullptr, context, nullptr, nullptr, nullptr, nullptr, 44100.0f, 100, &lock, false);
        kit.setSlotInstrument(0, 4, true);
        kit.setSlotInstrument(1, 0, true);
        EXPECT_TRUE(reporter.messages.empty()) << reporter.messages.front();
        float left[64], right[64];
        float* out[2] = {left, right};
        kit.noteOn(60, 100, 1);
        for (int b = 0; b < 20; ++b)
            kit.synthesizeBlock(out, 64, 120.0f, 100);
        for (float v : left)
            EXPECT_TRUE(std::isfinite(v));
        kit.releaseReplacedInstruments();
        EXPECT_TRUE(reporter.messages.empty()) << reporter.messages.front();
        EXPECT_EQ(kit.engineLink().failedBlocks(), 0);
    }
    pherin_destroy_context(context);
}

// A saxophone slot set to the jazz mouthpiece gets the two-part patch: both
// halves under one hold of the lock, on the slot's names and channel, and it
// plays on raw messages without a failed block.
TEST_F(RealEngineTest, AJazzMouthpieceSlotPlaysTheTwoPartPatch)
{
    CapturingReporter reporter;
    Pherin_Context* context = pherin_make_context();
    ASSERT_NE(context, nullptr);
    std::mutex lock;
    KitEngineLink link;
    ASSERT_TRUE(link.start(context, &lock));
    const SlotEngineInfo slots[4] = {{-1, 0.0f}, {1, 1.0f}, {-1, 0.0f}, {-1, 0.0f}};
    link.rebuild(slots, 44100.0f);
    EXPECT_TRUE(reporter.messages.empty()) << reporter.messages.front();
    Pherin_Context* previous = pherin_get_current_context();
    pherin_set_current_context(context);
    Pherin_Root* freqs = pherin_get_controller_for_message(context, "tube_freqs");
    ASSERT_NE(freqs, nullptr);
    EXPECT_EQ(pherin_get_value(freqs, 500), double(float(20264.4))) << "the jazz tube's 501 modes, in float";
    EXPECT_NE(pherin_get_controller_for_message(context, "reed-loss-table_t02"), nullptr);
    EXPECT_EQ(pherin_get_controller_for_message(context, "reed-loss-table_t01"), nullptr);
    pherin_set_current_context(previous);

    const double note[3] = {0.0, 62.0, 90.0};
    pherin_message(context, "midi-note-on_t02", 3, note);
    float buf[4][64];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    double energy[4] = {};
    for (int b = 0; b < 200; ++b) {
        ASSERT_EQ(link.synthesize(64, out), 0);
        for (int k = 0; k < 4; ++k)
            for (float v : buf[k]) {
                ASSERT_TRUE(std::isfinite(v));
                energy[k] += double(v) * v;
            }
    }
    EXPECT_GT(energy[1], 0.0) << "the slot's own channel";
    EXPECT_EQ(energy[0] + energy[2] + energy[3], 0.0);
    EXPECT_EQ(link.failedBlocks(), 0);
    pherin_destroy_context(context);
}
