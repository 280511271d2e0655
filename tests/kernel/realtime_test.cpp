// The synthesis path must not allocate once a model is built and has run one
// block: every operator new in the process is counted while blocks run.
#include "fakes.h"

#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/SynthesisManager.h"
#include "objects/PointObjects.h"
#include "pherin.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace Pherin;
using namespace fakes;

namespace {

// Lets unique_ptr release a context through destroyContext instead of delete.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Builds four voices, each with its own named amplitude controller and a second output driven by a
// recording controller. The names must match those in allocationsOverBlocks, or the messages there
// would not reach these controllers.
void buildModel(Context* ctx)
{
    static const char* names[4] = {"g_t01", "g_t02", "g_t03", "g_t04"};
    for (int v = 0; v < 4; ++v) {
        Controller* amp = constant(ctx, {0.5}, names[v]);
        auto* obj = new VoiceObject(ctx, 200.0 + 100 * v, amp);
        // The index v % 2 spreads the voices over outputs 0 and 1.
        new PointOutput(new Access(obj, constant(ctx, {1.0, 0.5})), nullptr, v % 2, {}, ctx);
        auto* lfo = new RecordingController(ctx, 1); // ticks every sample
        ctx->registry().registerController(lfo);
        new PointOutput(lfo, constant(ctx, {0.0}), v % 2, 0, ctx);
    }
}

// Sends one message before each block and returns how many allocations were counted. The model
// must already be built, because building it allocates.
long allocationsOverBlocks(Context* ctx, int blocks)
{
    static const char* names[4] = {"g_t01", "g_t02", "g_t03", "g_t04"};
    ctx->runBlock(256); // warm-up: buffers reach their size
    // Started only after the warm-up, and counting in all threads so that work done off the
    // calling thread is seen too.
    OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
    for (int b = 0; b < blocks; ++b) {
        // The value cycles through five steps while the name cycles through four, so over 20
        // blocks each controller receives each value.
        const double v[2] = {0.1 * (b % 5), 0.01}; // value and ramp time
        pherin_message(ctx, names[b % 4], 2, v); // converted to the context's precision
        ctx->runBlock(64);
    }
    return allocations.stop();
}

} // namespace

TEST(RealTime, BlocksAllocateNothingInEitherPrecision)
{
    for (bool single : {false, true}) {
        ContextPtr ctx(makeContext());
        // The precision is chosen before the model is built, so the objects are created under it.
        if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
        buildModel(ctx.get());
        EXPECT_EQ(allocationsOverBlocks(ctx.get(), 200), 0) << (single ? "float" : "double");
    }
}

TEST(RealTime, ThreadedBlocksAllocateNothing)
{
    ContextPtr ctx(makeContext());
    buildModel(ctx.get());
    // A split into a single part would only repeat the test above, so more than one is required
    // before counting.
    ASSERT_GT(splitContext(ctx.get()), 1);
    EXPECT_EQ(allocationsOverBlocks(ctx.get(), 200), 0);
}

namespace {

// Wraps a list of numbers in a constant controller with as many components as the list has.
Controller* values(std::initializer_list<double> v)
{
    DoubleVector d(unsigned(v.size()));
    int i = 0;
    for (double x : v) d.set(i++, x);
    return new ConstantController(d);
}

// Modal objects with forces through both chains, and a location moving
// along a multiple-points object while blocks run.
void buildModalModel(Context* ctx)
{
    auto* plate = new MultiplePoints(values({3.0}), values({100.0, 230.0, 410.0}), values({1.0, 2.0, 3.0}),
                                     {values({1.0, 0.5, 0.0, -0.5}), values({0.2, 1.0, 0.3, 0.1}),
                                      values({0.0, 0.1, 0.2, 0.3})});
    DoubleVector start(1u);
    start.set(0, 0.2);
    // The location starts at 0.2, and its name is the one the test sends messages to.
    auto* where = new DynamicEnvelopeController(1, -1.0, &start, "g_loc");
    auto* moving = new Access(plate, where, kAccessNormal);
    auto* point = new SinglePoint(values({2.0}), values({440.0, 660.0}), values({3.0, 4.0}), values({1.0, 0.5}));
    auto* fixed = new Access(point, values({0.0}), kAccessNormal);
    // Five connections on each of the two accesses make ten.
    for (int k = 0; k < 5; ++k) {
        for (Access* a : {moving, fixed}) {
            auto* c = new Connection(ctx);
            // Forces rise from 0.01 to 0.05, so none of them is zero.
            ctx->connections().setForce(c->getForceSlot(), 0.01 * (k + 1));
            // The sign alternates, starting with -1, and the last flag is true for the first three
            // connections and false for the other two, so both settings run on both objects.
            Access* r = a->registerConnection(c, k % 2 ? 1 : -1, k < 3);
            // Activation needs the access that registerConnection returned, not the one it was
            // called on.
            a->getObject()->activateForce(r);
        }
    }
    new PointOutput(plate, nullptr, 0, {}, ctx);
    new PointOutput(fixed, nullptr, 1, {}, ctx);
}

} // namespace

TEST(RealTime, ModalObjectsAllocateNothing)
{
    for (bool single : {false, true}) {
        ContextPtr ctx(makeContext());
        if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
        buildModalModel(ctx.get());
        ASSERT_EQ(ctx->runBlock(256), 0);
        OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
        for (int b = 0; b < 200; ++b) {
            // Locations step through 0.1, 0.3, 0.5, 0.7 and 0.9, so the access keeps moving and
            // stays between 0 and 1.
            const double v[2] = {0.1 + 0.2 * (b % 5), 0.002}; // location and ramp time
            pherin_message(ctx.get(), "g_loc", 2, v); // converted to the context's precision
            ASSERT_EQ(ctx->runBlock(64), 0);
        }
        EXPECT_EQ(allocations.stop(), 0) << (single ? "float" : "double");
    }
}

// Glued, driven and pushed objects whose weights switch connections in and out of the solve while blocks run.
TEST(RealTime, ConnectionSolverAllocatesNothing)
{
    for (bool single : {false, true}) {
        ContextPtr ctx(makeContext());
        if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
        // Set before the connections are made, as their constructors are given no context.
        setCurrentContext(ctx.get());
        auto* plate = new MultiplePoints(values({3.0}), values({100.0, 230.0, 410.0}), values({1.0, 2.0, 3.0}),
                                         {values({1.0, 0.5, 0.0, -0.5}), values({0.2, 1.0, 0.3, 0.1}),
                                          values({0.0, 0.1, 0.2, 0.3})});
        auto* moving = new Access(plate, values({0.2}), kAccessNormal);
        auto* point = new SinglePoint(values({2.0}), values({440.0, 660.0}), values({3.0, 4.0}), values({1.0, 0.5}));
        auto* fixed = new Access(point, values({0.0}), kAccessNormal);
        DoubleVector one(1u);
        one.set(0, 1.0);
        // One controller weights both the adhesion and the speed connection, so a single message
        // switches the two together. It starts at 1.
        auto* weight = new DynamicEnvelopeController(1, -1.0, &one, "g_w");
        new AdhereConnection(moving, fixed, weight);
        // Has no weight, so it stays in the solve while the other two drop out; this is why the
        // active count falls to 1 and not to 0.
        new ForceConnection(fixed, values({0.3}), nullptr);
        new SpeedConnection(new Access(plate, values({0.7}), kAccessNormal), values({0.01}), weight);
        new PointOutput(fixed, nullptr, 0, {}, ctx.get());
        // The warm-up runs with the weight still at 1, so the solver has already met its largest
        // case, three connections, before counting starts.
        ctx->runBlock(256);
        constexpr int kBlocks = 200;
        // Results go into fixed arrays while allocations are counted and are checked only after
        // the counter has stopped.
        double weights[kBlocks];
        int active[kBlocks];
        OMVELA::test::AllocationCounter allocations(OMVELA::test::AllocationCounter::Threads::All);
        for (int b = 0; b < kBlocks; ++b) {
            // The weight cycles through 0, 0.5 and 1. These are exact in float too, so the
            // comparison at the end can ask for equality.
            const double w = double(b % 3) * 0.5; // 0 takes both weighted connections out
            pherin_message(ctx.get(), "g_w", 1, &w); // converted to the context's precision
            ctx->runBlock(64);
            // Read after the block has run, when the message has taken effect.
            weights[b] = weight->component(0);
            active[b] = ctx->connections().getNumActiveConnections();
        }
        EXPECT_EQ(allocations.stop(), 0) << (single ? "float" : "double");
        // Also shows that switching connections in and out left no error on the context.
        EXPECT_EQ(ctx->lastError(), 0);
        // The weights arrived and switched: the force alone while they are 0,
        // all three otherwise.
        for (int b = 0; b < kBlocks; ++b) {
            ASSERT_EQ(weights[b], double(b % 3) * 0.5) << b;
            ASSERT_EQ(active[b], b % 3 == 0 ? 1 : 3) << b;
        }
    }
}
