// A beating reed valve allocates nothing per sample, contact texts included.
#include "valve_fixture.h"

#include "core/Context.h"
#include "core/MessageManager.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace conntest;

TEST(RealTime, BeatingValveAllocatesNothing)
{
    for (const char* precision : {"double", "float"}) {
        Context* ctx = pherin_make_context();
        ASSERT_EQ(pherin_set_precision(ctx, precision), 0);
        // Naming the pressure makes it a DynamicEnvelopeController instead of a constant, so its
        // work per sample is counted too.
        Reed r = blownReed(ctx, 0.6, 44100.0, "mouth");
        ASSERT_NE(r.valve, nullptr);
        ASSERT_EQ(ctx->messages().setLevel(2), 0);
        ASSERT_EQ(pherin_defer_texts(ctx, 1), 0);
        ConsoleMgr.setStdOutRedirector([](const char*) {});
        // The first 0.1 s at 44.1 kHz runs and is drained uncounted, so allocations at the note's
        // start don't fail the test.
        ASSERT_EQ(ctx->runBlock(4410), 0);
        pherin_drain_texts(ctx);
        int switches = 0;
        OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
        // One-sample blocks expose each change of state; 8820 samples span about 30 periods near
        // 150 Hz, so closing and reopening once a period gives about 60 switches.
        for (int n = 0; n < 8820; ++n) {
            const int before = r.valve->getActiveState();
            ctx->runBlock(1);
            switches += before != r.valve->getActiveState();
        }
        // Counting stops before the drain, which belongs to the host's side.
        EXPECT_EQ(allocations.stop(), 0) << precision;
        EXPECT_GT(switches, 20) << precision; // the valve did beat
        pherin_drain_texts(ctx);
        ConsoleMgr.setStdOutRedirector(nullptr);
        EXPECT_EQ(ctx->lastError(), 0);
        pherin_destroy_context(ctx);
    }
}
