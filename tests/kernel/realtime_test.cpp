// The synthesis path must not allocate once a model is built and has run one
// block: every operator new in the process is counted while blocks run.
#include "fakes.h"

#include "core/SynthesisManager.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace Pherin;
using namespace fakes;

namespace {

struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

void buildModel(Context* ctx)
{
    static const char* names[4] = {"g_t01", "g_t02", "g_t03", "g_t04"};
    for (int v = 0; v < 4; ++v) {
        Controller* amp = constant(ctx, {0.5}, names[v]);
        auto* obj = new VoiceObject(ctx, 200.0 + 100 * v, amp);
        new PointOutput(new Access(obj, constant(ctx, {1.0, 0.5})), nullptr, v % 2, {}, ctx);
        auto* lfo = new RecordingController(ctx, 1); // ticks every sample
        ctx->registry().registerController(lfo);
        new PointOutput(lfo, constant(ctx, {0.0}), v % 2, 0, ctx);
    }
}

long allocationsOverBlocks(Context* ctx, int blocks)
{
    static const char* names[4] = {"g_t01", "g_t02", "g_t03", "g_t04"};
    ctx->runBlock(256); // warm-up: buffers reach their size
    OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
    for (int b = 0; b < blocks; ++b) {
        const double v[2] = {0.1 * (b % 5), 0.01}; // value and ramp time
        ctx->registry().message(names[b % 4], 2, v);
        ctx->runBlock(64);
    }
    return allocations.stop();
}

} // namespace

TEST(RealTime, BlocksAllocateNothingInEitherPrecision)
{
    for (bool single : {false, true}) {
        ContextPtr ctx(makeContext());
        if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
        buildModel(ctx.get());
        EXPECT_EQ(allocationsOverBlocks(ctx.get(), 200), 0) << (single ? "float" : "double");
    }
}

TEST(RealTime, ThreadedBlocksAllocateNothing)
{
    ContextPtr ctx(makeContext());
    buildModel(ctx.get());
    ASSERT_GT(splitContext(ctx.get()), 1);
    EXPECT_EQ(allocationsOverBlocks(ctx.get(), 200), 0);
}
