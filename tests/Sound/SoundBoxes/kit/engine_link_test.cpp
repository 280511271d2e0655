/*
 * Checks the calls the engine link makes on a fake engine that logs them as strings. A link is
 * given its engine first, then started with a context and a lock; after that, rebuild sets the
 * engine up for four slots and synthesize asks it for blocks. Failures during start and rebuild
 * reach the reporter directly, while those from synthesize wait for deliverReports. The tests
 * compare the log and the messages with exact lists, so a changed order or an extra call fails
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "Sound/SoundBoxes/KitEngineLink.h"

using namespace OMVELA;
using namespace OMVELA::test;
using Calls = std::vector<std::string>;

namespace {

class EngineLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start reads this variable, and a value of "1" left in the environment would add a
        // "record+" call to the expected lists.
        unsetenv("STRELO_DEBUG");
        engine.lock = &lock;
        link.setEngine(&engine);
    }
    void TearDown() override { unsetenv("STRELO_DEBUG"); }

    void startAndForget()
    {
        // A failed ASSERT leaves this helper but not the test that called it. Clearing the log
        // afterwards removes the calls made by start.
        ASSERT_TRUE(link.start(fakeContext(), &lock));
        engine.calls.clear();
    }

    // Members are destroyed in reverse order, so the link goes before the engine and the lock it
    // points to.
    std::mutex lock;
    FakeKitEngine engine;
    KitEngineLink link;
    CapturingReporter reporter;
};

SlotEngineInfo slot(int code, float mouthpiece = 0.0f) { return SlotEngineInfo{code, mouthpiece}; }

} // namespace

TEST_F(EngineLinkTest, RebuildMakesTheEngineCallsInOrderEachUnderTheLock)
{
    startAndForget();
    // Slot 0 takes the two-part path, slot 2 the one-piece patch; code 0 and the empty slot cause
    // no engine call and no callback.
    const SlotEngineInfo slots[4] = {slot(1, 1.0f), slot(0), slot(4), slot(-1)};
    std::vector<int> prepared;
    link.rebuild(slots, 48000.0f, [&](int i) {
        prepared.push_back(i);
        // The callback logs into the engine's own list, which pins its place: after the common
        // set-up and before the patches of its slot.
        engine.calls.push_back("slot" + std::to_string(i) + engine.mark());
    });
    EXPECT_EQ(engine.calls, (Calls{"clear+", "precision+", "bits16+", "getRate-", "setRate48000+", "printer+",
                                   "slot0-", "exciter0+", "resonator0+", "errorCode+",
                                   "slot2-", "patch2+", "multi+"}));
    EXPECT_EQ(prepared, (std::vector<int>{0, 2}));
    EXPECT_TRUE(engine.resonatorSawSameBlock);
    EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(EngineLinkTest, MultiRunsUnlessSlotZeroHoldsCodeThreeOrSix)
{
    startAndForget();
    struct Case { int slot0; bool multi; };
    for (const Case c : {Case{-1, true}, Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false},
                         Case{4, true}, Case{5, true}, Case{6, false}}) {
        engine.calls.clear();
        // Code 2 in the last slot adds no engine call, so the end of the log depends on slot 0
        // alone.
        const SlotEngineInfo slots[4] = {slot(c.slot0), slot(-1), slot(-1), slot(2)};
        link.rebuild(slots, 44100.0f);
        EXPECT_EQ(!engine.calls.empty() && engine.calls.back() == "multi+", c.multi) << c.slot0;
        EXPECT_EQ(engine.calls.front(), "clear+");
    }
}

TEST_F(EngineLinkTest, EngineSlotsWithoutModelGetTheOnePiecePatch)
{
    startAndForget();
    // Codes 3..6 have no model: their parameter 111 reads 0.
    const SlotEngineInfo slots[4] = {slot(5), slot(6), slot(3), slot(1, 0.0f)};
    link.rebuild(slots, 44100.0f);
    EXPECT_EQ(engine.calls, (Calls{"clear+", "precision+", "bits16+", "getRate-", "setRate44100+", "printer+",
                                   "patch0+", "patch1+", "patch2+", "patch3+", "multi+"}));
}

TEST_F(EngineLinkTest, FailuresAreReportedAndTheSetUpGoesOn)
{
    // A null message means the failure must stay unreported. Names in failing carry no lock mark,
    // unlike those in the log.
    struct Case {
        const char* failing;
        const char* message;
        bool printerCalled;
    };
    const Case cases[] = {
        {"clear", "Pherin Error: Could not clear script", true},
        {"setRate44100", "Pherin Error: could not set new sample rate", false},
        {"printer", "Pherin Error: could not set foreign message sender", true},
        {"multi", "Pherin Error: Could not execute multi script", true},
        // Results that are not failures.
        {"precision", nullptr, true},
        {"bits16", nullptr, true},
        {"errorCode", nullptr, true},
        {"patch1", nullptr, true},
    };
    for (const auto& c : cases) {
        // A new engine and link for each case keep one failure from leaking into the next; the
        // reporter is shared, so its messages are cleared instead.
        FakeKitEngine fresh;
        fresh.lock = &lock;
        fresh.failing = {c.failing};
        KitEngineLink l;
        l.setEngine(&fresh);
        ASSERT_TRUE(l.start(fakeContext(), &lock));
        reporter.messages.clear();
        // Slot 0 goes through the two-part path and slot 1 through the one-piece patch, so both
        // "errorCode" and "patch1" have a call to fail.
        const SlotEngineInfo slots[4] = {slot(1, 2.0f), slot(1), slot(-1), slot(-1)};
        l.rebuild(slots, 44100.0f);
        if (c.message)
            EXPECT_EQ(reporter.messages, (Calls{c.message})) << c.failing;
        else
            EXPECT_TRUE(reporter.messages.empty()) << c.failing;
        auto has = [&](const std::string& s) {
            for (auto& call : fresh.calls)
                if (call == s) return true;
            return false;
        };
        // Only a failed sample rate skips the printer; the patches and the multi script still run
        // after it.
        EXPECT_EQ(has("printer+"), c.printerCalled) << c.failing;
        EXPECT_TRUE(has("patch1+")) << c.failing;
        EXPECT_EQ(fresh.calls.back(), "multi+") << c.failing;
    }
}

TEST_F(EngineLinkTest, StartReportsAFailedInitialisationAndKeepsNoContext)
{
    engine.failing = {"initialize"};
    EXPECT_FALSE(link.start(fakeContext(), &lock));
    EXPECT_EQ(link.context(), nullptr);
    EXPECT_EQ(reporter.messages, (Calls{"Pherin Error: initialisation of Pherin failed"}));
    EXPECT_EQ(engine.calls, (Calls{"initialize+"}));

    // Without a context a rebuild touches nothing and rendering asks nothing.
    const SlotEngineInfo slots[4] = {slot(1), slot(1), slot(1), slot(1)};
    link.rebuild(slots, 44100.0f);
    float buf[4][64];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    EXPECT_EQ(link.synthesize(64, out), KitEngineLink::kNoContext);
    // The single call is the failed "initialize+" from start, so neither rebuild nor synthesize
    // reached the engine.
    EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(EngineLinkTest, StartWithoutContextIsReported)
{
    EXPECT_FALSE(link.start(nullptr, &lock));
    EXPECT_EQ(reporter.messages, (Calls{"Pherin Error: could not make a context"}));
}

TEST_F(EngineLinkTest, RecordingOnlyForDebugSetToExactlyOne)
{
    struct Case { std::optional<std::string> value; bool recording; };
    // "1 " and "11" would pass a prefix or number test, and "" differs from unset; the comparison
    // has to be with the whole string.
    const Case cases[] = {{std::nullopt, false}, {"1", true}, {"1 ", false}, {"11", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("STRELO_DEBUG", c.value->c_str(), 1);
        else
            unsetenv("STRELO_DEBUG");
        FakeKitEngine fresh;
        fresh.lock = &lock;
        KitEngineLink l;
        l.setEngine(&fresh);
        ASSERT_TRUE(l.start(fakeContext(), &lock));
        EXPECT_EQ(fresh.calls, c.recording ? (Calls{"initialize+", "record+"}) : (Calls{"initialize+"}))
            << (c.value ? *c.value : "<unset>");
    }
}

TEST_F(EngineLinkTest, AFailedBlockClearsThatContextsErrorAndIsReportedOncePerSetUp)
{
    startAndForget();
    float buf[4][64];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    engine.synthesisResult = -1;
    EXPECT_EQ(link.synthesize(64, out), -1);
    EXPECT_EQ(link.synthesize(64, out), -1);
    // Each failed block clears the error, even though the report is made once.
    EXPECT_EQ(engine.clearedContexts, (std::vector<Pherin::Context*>{fakeContext(), fakeContext()}));
    EXPECT_TRUE(reporter.messages.empty()); // nothing shown from the audio thread
    link.deliverReports();
    // The second delivery finds nothing pending, so the count stays at one message for two failed
    // blocks.
    link.deliverReports();
    ASSERT_EQ(reporter.messages.size(), 1u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(reporter.messages[0].rfind("Pherin Error: ", 0), 0u);
    EXPECT_EQ(link.failedBlocks(), 2);

    // A new set-up arms the report again.
    const SlotEngineInfo slots[4] = {slot(1), slot(-1), slot(-1), slot(-1)};
    link.rebuild(slots, 44100.0f);
    // The engine still fails here; without the rebuild this third failure would add no message.
    link.synthesize(64, out);
    link.deliverReports();
    EXPECT_EQ(reporter.messages.size(), 2u);

    engine.synthesisResult = 0;
    engine.calls.clear();
    EXPECT_EQ(link.synthesize(64, out), 0);
    // A good block makes one engine call and no error clearing.
    EXPECT_EQ(engine.calls, (Calls{"synth64+"}));
}

TEST_F(EngineLinkTest, TheAudioThreadNeverWaitsForTheLock)
{
    startAndForget();
    float buf[4][64];
    float* out[4] = {buf[0], buf[1], buf[2], buf[3]};
    // The test's own thread holds the lock, so synthesize has to give up at once with kBusy; a
    // blocking lock here could never be granted.
    std::unique_lock<std::mutex> held(lock);
    EXPECT_EQ(link.synthesize(64, out), KitEngineLink::kBusy);
    // A busy block must not reach the engine at all, since another thread may be changing it under
    // the lock.
    EXPECT_TRUE(engine.calls.empty());
}
