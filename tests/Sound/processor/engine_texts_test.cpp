// Engine texts made on the audio thread wait until the message thread's
// timer, or the render host after each block, writes them: the audio thread
// never writes to a console inside a block.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestEnvironment.h"
#include "kernel/include/pherin.h"
#include "tools/render/RenderSession.h"

namespace OMVELA {
namespace {

std::mutex g_lock;
std::string g_console;
std::thread::id g_writer;

void recordConsole(const char* text)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    g_console += text;
    g_writer = std::this_thread::get_id();
}

// A processor whose engine's console goes to recordConsole.
class EngineTexts : public testing::Test {
protected:
    void SetUp() override
    {
        pherin_redirect_stderr_to_function(&recordConsole);
        pherin_redirect_stdout_to_function(&recordConsole);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        pherin_redirect_stderr_to_function(nullptr);
        pherin_redirect_stdout_to_function(nullptr);
    }
    std::unique_ptr<OmvelaAudioFilter> p = Testing::makeProcessor(44100.0, 64);
    Pherin::Context* ctx = p->soundManager().engineContext();
};

TEST_F(EngineTexts, TheTimerWritesWhatTheAudioThreadLeft)
{
    p->timerCallback(); // whatever set-up left waiting
    g_console.clear();
    int code = 0;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        for (int b = 0; b < 4; ++b) {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
            if (b == 1) { // an engine error reported on this thread, between blocks
                pherin_set_current_context(ctx);
                code = pherin_set_message_level(99);
            }
        }
    });
    audio.join();
    EXPECT_NE(code, 0);
    EXPECT_EQ(pherin_error_get_code_context(ctx), -17);
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        EXPECT_TRUE(g_console.empty()) << g_console;
    }
    p->timerCallback(); // the message thread's timer
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        EXPECT_FALSE(g_console.empty());
        EXPECT_EQ(g_writer, std::this_thread::get_id());
    }
    EXPECT_EQ(pherin_drain_texts(ctx), 0); // nothing left
}

TEST_F(EngineTexts, TheRenderHostWritesThemAfterEachBlock)
{
    Render::Options o;
    o.sampleRate = 44100.0;
    o.blockSize = 64;
    o.seconds = 0.02;
    int block = 0;
    bool waitedInBlock = false, writtenAfterNext = false;
    std::thread::id renderer;
    const std::string failed = Render::renderWithProcessor(*p, o, [&](const juce::AudioBuffer<float>&, int) {
        if (block == 3) { // a text of the engine on the render thread: it waits
            {
                const std::lock_guard<std::mutex> lock(g_lock);
                g_console.clear();
            }
            pherin_set_current_context(ctx);
            pherin_set_message_level(99);
            const std::lock_guard<std::mutex> lock(g_lock);
            waitedInBlock = g_console.empty();
            renderer = std::this_thread::get_id();
        } else if (block == 4) { // written once the next block is done
            const std::lock_guard<std::mutex> lock(g_lock);
            writtenAfterNext = !g_console.empty() && g_writer == renderer;
        }
        ++block;
        return true;
    });
    EXPECT_EQ(failed, "");
    EXPECT_GT(block, 4);
    EXPECT_TRUE(waitedInBlock);
    EXPECT_TRUE(writtenAfterNext);
}

} // namespace
} // namespace OMVELA
