/*
 * Runs small networks of tracing and recording fakes through whole samples and checks what the
 * loop did: the order of its steps, which controllers tick, when a block stops, and what reaches
 * the input and output buffers. The tests build a fresh Context, attach objects to it, mostly
 * drive it by runBlock, run or makeSample, and then read the trace, tick counts, step count or
 * buffer. Within a sample the outputs are taken before the controller walk, so a value set in a
 * tick is heard one sample later. The trace is shared by all contexts and has to be cleared before
 * the part under test.
 */
#include "fakes.h"

#include "core/InputManager.h"
#include "core/OutputManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Pherin;
using namespace fakes;

namespace {

// Contexts are released through destroyContext and not by delete, so the unique_ptr needs this
// deleter; it also runs when an ASSERT leaves a test early.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Returns the steps of two samples, split by "|": the first made directly with makeSample, the
// second through runBlock. The frozen object F is there so that its absence from both halves shows
// that frozen objects are passed over. With secondSolve the solver's changeState is set, which
// adds a second solve and an interp step to each sample.
std::vector<std::string> sampleTrace(bool single, bool secondSolve)
{
    ContextPtr ctx(makeContext());
    if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
    TracingSolver solver;
    solver.changeState = secondSolve;
    ctx->connections().setSolver(&solver);
    new TracingObject(ctx.get(), "A");
    auto* frozenObj = new TracingObject(ctx.get(), "F");
    new TracingObject(ctx.get(), "B");
    frozenObj->freeze();
    auto* m = new MeasuringController(ctx.get(), 1, "M");
    ctx->registry().registerController(m);
    auto* c = new RecordingController(ctx.get(), 1, "C");
    ctx->registry().registerController(c, "c_t01");
    new TracingVisual(ctx.get());
    const double v = 0.5;
    ctx->registry().message("c_t01", 1, &v);
    // Drops whatever the setup traced. The message is already waiting at this point, so msg:C
    // turns up in the first sample and not in the second.
    trace().clear();
    if (single) ctx->synthesis().makeSample<float>(); // one sample by hand, in the context's form
    else ctx->synthesis().makeSample<double>();
    std::vector<std::string> t = trace();
    trace().clear();
    ctx->runBlock(1); // through a run: the context's precision decides
    t.push_back("|");
    t.insert(t.end(), trace().begin(), trace().end());
    // The solver is a local declared after ctx and so dies before it; taking it off keeps the
    // context from being destroyed with a pointer to a dead solver.
    ctx->connections().setSolver(nullptr);
    return t;
}

} // namespace

TEST(SampleLoop, StepsRunInOrderForEachPrecision)
{
    using V = std::vector<std::string>;
    // M ticks twice a sample: once before the visual, as the measuring controller, and once more
    // in the controller walk, where C follows it. The waiting message is applied after the visual
    // and before that walk.
    EXPECT_EQ(sampleTrace(false, false),
              (V{"known", "free:A", "free:B", "solve", "update", "evol:A", "evol:B", "tick:M", "visual", "msg:C",
                 "tick:M", "tick:C", "|", "known", "free:A", "free:B", "solve", "update", "evol:A", "evol:B",
                 "tick:M", "visual", "tick:M", "tick:C"}));
    EXPECT_EQ(sampleTrace(false, true),
              (V{"known", "free:A", "free:B", "solve", "update", "solve", "interp", "evol:A", "evol:B", "tick:M",
                 "visual", "msg:C", "tick:M", "tick:C", "|", "known", "free:A", "free:B", "solve", "update",
                 "solve", "interp", "evol:A", "evol:B", "tick:M", "visual", "tick:M", "tick:C"}));
    const V single = sampleTrace(true, true);
    // For single precision only the half made by runBlock is compared. Should the separator be
    // missing, find returns the end, tail is empty and the comparison fails.
    const V tail(single.begin() + std::ptrdiff_t(std::find(single.begin(), single.end(), "|") - single.begin()),
                 single.end());
    EXPECT_EQ(tail, (V{"|", "known_f", "free_f:A", "free_f:B", "solve_f", "update_f", "solve_f", "interp_f",
                       "evol_f:A", "evol_f:B", "tick:M", "visual", "tick:M", "tick:C"}));
}

TEST(SampleLoop, ControllerMadeDuringATickJoinsAfterTheWalk)
{
    ContextPtr ctx(makeContext());
    // The lambda captures nothing, so it reaches the new controller through a static. That
    // outlives the test, hence the reset on the next line for repeated runs in one process.
    static RecordingController* made = nullptr;
    made = nullptr;
    auto* maker = new RecordingController(ctx.get(), 1);
    maker->onTick = [](RecordingController* self) {
        if (made) return;
        made = new RecordingController(self->getContext(), 1, "new");
        self->getContext()->registry().registerController(made, "ignored", true);
    };
    ctx->registry().registerController(maker);
    ctx->runBlock(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ticks, 0);                    // not ticked in the sample that made it
    EXPECT_GT(made->getIndex(), maker->getIndex()); // but registered when the walk ended
    EXPECT_EQ(ctx->registry().getControllerWithName("ignored"), nullptr); // the name of a deferred call is not kept
    ctx->runBlock(1);
    EXPECT_EQ(made->ticks, 1);
}

TEST(SampleLoop, ControllerThatFreezesItselfIsSteppedOver)
{
    ContextPtr ctx(makeContext());
    auto* a = new RecordingController(ctx.get(), 1, "a");
    auto* self = new RecordingController(ctx.get(), 1, "self");
    auto* b = new RecordingController(ctx.get(), 1, "b");
    for (Controller* c : {static_cast<Controller*>(a), static_cast<Controller*>(self), static_cast<Controller*>(b)})
        ctx->registry().registerController(c);
    // The freeze happens while the walk stands on this very controller. It has already ticked in
    // sample 1, and the walk must still find b after it; sample 2 then holds a and b only.
    self->onTick = [](RecordingController* me) { me->freeze(); };
    trace().clear();
    ctx->runBlock(2);
    EXPECT_EQ(trace(), (std::vector<std::string>{"tick:a", "tick:self", "tick:b", "tick:a", "tick:b"}));
}

TEST(SampleLoop, BlockLengthsFollowTheSampleRate)
{
    ContextPtr ctx(makeContext());
    new PointOutput(constant(ctx.get(), {0.25}), nullptr, 0, 0, ctx.get());
    struct Case {
        double rate;
        double seconds;
        unsigned frames;
    };
    // 64.0 / 44100 has no exact binary value, so its product with the rate can miss 64 slightly,
    // and the block must still have exactly 64 frames. 96000 x 0.001 gives 96, and zero seconds
    // give an empty block that still returns 0.
    const Case cases[] = {{44100, 64.0 / 44100, 64}, {48000, 64.0 / 48000, 64}, {44100, 0.0, 0}, {96000, 1e-3, 96}};
    for (const Case& c : cases) {
        ctx->time().setSampleRate(c.rate, false);
        ctx->synthesis().reset();
        EXPECT_EQ(ctx->synthesis().run(c.seconds, true), 0);
        EXPECT_EQ(ctx->outputs().getCurrentNumFrames(), c.frames) << c.rate;
    }
    // A rate set with true is fixed: the later call with false leaves 48000 in place. In the loop
    // above each call with false took effect, because no rate had been fixed yet.
    ctx->time().setSampleRate(48000, true);
    ctx->time().setSampleRate(44100, false);
    EXPECT_EQ(ctx->time().getSampleRate(), 48000.0);
}

namespace {
// Raises error 49 in each evolution step, which comes before the controller walk, to show how the
// loop treats a failure met in the middle of a sample.
class FailingObject : public Object {
public:
    using Object::Object;
    void computeEvolution() override { getContext()->error(49); }
};
} // namespace

TEST(SampleLoop, AnErrorEndsTheBlockAfterItsSample)
{
    ContextPtr ctx(makeContext());
    new FailingObject(ctx.get());
    auto* c = new RecordingController(ctx.get(), 1);
    ctx->registry().registerController(c);
    testing::internal::CaptureStderr();
    // The failure comes back negated. The sample it happened in is completed, controller walk
    // included, so there is 1 tick and 1 step instead of 64.
    EXPECT_EQ(ctx->runBlock(64), -49);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->ticks, 1);
    EXPECT_EQ(ctx->time().getStep(), 1);
    EXPECT_NE(err.find("failed to solve system of connections"), std::string::npos);
    EXPECT_EQ(ctx->runBlock(64), -49); // the latch holds until someone clears it
    EXPECT_EQ(c->ticks, 1);
}

TEST(SampleLoop, TimedRunStopsOnRequestWithUserStop)
{
    ContextPtr ctx(makeContext());
    auto* c = new RecordingController(ctx.get(), 1);
    c->onTick = [](RecordingController* me) {
        // Asks for the stop from inside sample 100. That sample is finished, the step count ends
        // at 100, and the target time is pulled back from 1 s to the time reached.
        if (me->ticks == 100) me->getContext()->synthesis().stop();
    };
    ctx->registry().registerController(c);
    testing::internal::CaptureStdout();
    const int rc = ctx->synthesis().run(1.0, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(ctx->time().getStep(), 100);
    EXPECT_DOUBLE_EQ(ctx->time().getTargetTime(), ctx->time().getTime());
    EXPECT_NE(out.find("** Interrupt caught - halted at previous sample! **"), std::string::npos);
    // The request is used up by the run that obeyed it, or a later run would stop at once.
    EXPECT_FALSE(ctx->synthesis().stopRequested());
}

TEST(SampleLoop, RunsSetFlushToZeroAndRestoreIt)
{
    ContextPtr ctx(makeContext());
    static unsigned seen = 0;
    auto* c = new RecordingController(ctx.get(), 1);
    // Reads the mode from inside a tick, since the run puts the old one back before it returns.
    c->onTick = [](RecordingController*) { seen = DenormalGuard::current(); };
    ctx->registry().registerController(c);
    const unsigned before = DenormalGuard::current();
    ctx->runBlock(4);
    EXPECT_EQ(seen & 0x8040u, 0x8040u);
    EXPECT_EQ(DenormalGuard::current(), before);
}

TEST(SampleLoop, OutputBufferIsARing)
{
    ContextPtr ctx(makeContext());
    auto* src = new RecordingController(ctx.get(), 1);
    // Outputs read the value before the tick changes it, so sample s stores s - 1. With N
    // positions, sample N + 1 lands on position 0 with value N, and sample N + 2 on position 1
    // with N + 1.
    src->onTick = [](RecordingController* me) { me->getValue()->set(0, me->ticks); };
    ctx->registry().registerController(src);
    new PointOutput(src, nullptr, 0, 0, ctx.get());
    OutputManager& out = ctx->outputs();
    // The room made for a host's longest block when the channels were set.
    const std::size_t frames = out.getCapacity();
    EXPECT_GE(frames, OutputManager::kReservedFrames);
    out.open(4);
    EXPECT_EQ(out.getCapacity(), frames);
    for (std::size_t i = 0; i < frames + 2; ++i) ctx->synthesis().makeSample<double>();
    const float* b = out.bufferData();
    EXPECT_EQ(out.getWritePosition(), 2u);
    EXPECT_EQ(b[0], float(frames)); // the samples after the last position went to positions 0 and 1
    EXPECT_EQ(b[1], float(frames + 1));
    EXPECT_EQ(b[2], 2.0f);
}

TEST(InputsOutputs, ChannelCountsGrowWithPointInputsAndOutputs)
{
    ContextPtr ctx(makeContext());
    EXPECT_EQ(ctx->inputs().getNum(), 1u);
    // Channel numbers count from 0, so input channel 3 needs 4 channels and output channel 5 needs
    // 6. A count of 1025 inputs or 2049 outputs is refused with -79 and the old count stays.
    new PointInput(3, nullptr, ctx.get());
    EXPECT_EQ(ctx->inputs().getNum(), 4u);
    EXPECT_EQ(ctx->outputs().getNum(), 1u);
    new PointOutput(constant(ctx.get(), {1.0}), nullptr, 5, 0, ctx.get());
    EXPECT_EQ(ctx->outputs().getNum(), 6u);
    EXPECT_EQ(ctx->inputs().setNum(1025), -79);
    EXPECT_EQ(ctx->inputs().getNum(), 4u);
    EXPECT_EQ(ctx->outputs().setNum(2049), -79);
    EXPECT_EQ(ctx->outputs().getNum(), 6u);
}

TEST(InputsOutputs, InputsReachPointInputsAndMissingChannelsReadZero)
{
    ContextPtr ctx(makeContext());
    auto* in0 = new PointInput(0, constant(ctx.get(), {2.0}), ctx.get());
    auto* in1 = new PointInput(1, nullptr, ctx.get());
    float left[3] = {0.1f, 0.2f, 0.3f};
    float* channels[] = {left};
    ctx->synthesis().reset();
    ctx->inputs().copy(channels, 3, 1); // one caller channel for two engine channels
    for (int i = 0; i < 3; ++i) {
        ctx->synthesis().makeSample<double>();
        EXPECT_NEAR(in0->getValue(), 2.0 * left[i], 1e-6);
        EXPECT_EQ(in1->getValue(), 0.0);
    }
    // Interleaved frames (1, -1) and (2, -2): channel 1 takes the second value of each pair, one
    // frame per sample.
    const float inter[] = {1, -1, 2, -2};
    ctx->synthesis().reset();
    ctx->inputs().copy(inter, 2, 0, 2);
    ctx->synthesis().makeSample<double>();
    EXPECT_EQ(in1->getValue(), -1.0);
    ctx->synthesis().makeSample<double>();
    EXPECT_EQ(in1->getValue(), -2.0);
}

TEST(InputsOutputs, CopyOutClipsAndZeroesExtraChannels)
{
    ContextPtr ctx(makeContext());
    auto* src = new RecordingController(ctx.get(), 1);
    src->onTick = [](RecordingController* me) {
        static const double seq[] = {0.8, -0.9, 0.3, 0.0};
        me->getValue()->set(0, seq[(me->ticks - 1) % 4]);
    };
    ctx->registry().registerController(src);
    // The first sample stores the value from before the first tick, so it has to be set here. The
    // sequence follows one sample behind: 0.1, 0.8, -0.9, 0.3, of which the middle two are clipped
    // to 0.5 and -0.5.
    src->getValue()->set(0, 0.1);
    new PointOutput(src, nullptr, 0, 0, ctx.get());
    ctx->outputs().setClip(0.5);
    EXPECT_EQ(ctx->outputs().getClip(), 0.5);
    ASSERT_EQ(ctx->runBlock(4), 0);
    float a[4], b[4] = {9, 9, 9, 9};
    float* planar[] = {a, b};
    ctx->outputs().copy(planar, 4, 2);
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{0.1f, 0.5f, -0.5f, 0.3f}));
    EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>(4, 0.0f)));

    struct Case {
        unsigned stride;
        unsigned from;
        unsigned frames;
        unsigned copied;
        std::vector<float> expect;
    };
    const Case cases[] = {
        {1, 0, 4, 4, {0.1f, 0.5f, -0.5f, 0.3f}},
        {2, 0, 2, 2, {0.1f, 0.1f, 0.5f, 0.5f}},             // one channel into a stereo stride
        {3, 1, 2, 2, {0.5f, 0, 0, -0.5f, 0, 0}},           // other strides: first channel, rest zero
        {1, 2, 4, 2, {-0.5f, 0.3f, 0, 0}},                 // frames beyond the written ones are zero
    };
    for (const Case& c : cases) {
        // Filled with 7 so that places the copy skipped would show. In the last case the start at
        // frame 2 of 4 leaves 2 frames to copy, which is the count returned, and the other two
        // become zeros.
        std::vector<float> dst(c.stride * c.frames, 7.0f);
        EXPECT_EQ(ctx->outputs().copy(dst.data(), c.stride, c.from, c.frames), c.copied) << c.stride;
        EXPECT_EQ(dst, c.expect) << c.stride << " " << c.from;
    }
    EXPECT_EQ(ctx->outputs().getMaxAbsSample(), 0.5f);
}

TEST(InputsOutputs, AccessOutputsOnOneObjectShareOneProduct)
{
    for (bool single : {false, true}) {
        ContextPtr ctx(makeContext());
        if (single) ctx->setVectorPrecision(Vector::FloatPrecision);
        auto* obj = new TracingObject(ctx.get(), "o", 3);
        obj->speed_->set(0, 1.0);
        obj->speed_->set(1, 2.0);
        obj->speed_->set(2, 3.0);
        obj->setNormalizationController(constant(ctx.get(), {0.5}));
        auto* a1 = new Access(obj, constant(ctx.get(), {1.0, 0.0, 0.0}));
        auto* a2 = new Access(obj, constant(ctx.get(), {0.0, 1.0, 1.0}));
        // The first two outputs read one object without a selection and so share one product with
        // a row each; the third names a selection and stays a point output of its own.
        new PointOutput(a1, constant(ctx.get(), {2.0}), 0, {}, ctx.get());
        new PointOutput(a2, nullptr, 1, {}, ctx.get());
        new PointOutput(a2, nullptr, 2, {2}, ctx.get()); // a selection: ticked on its own
        OutputManager& out = ctx->outputs();
        ASSERT_EQ(out.getNumObjectOutputs(), 1);
        EXPECT_EQ(out.objectOutput(1)->selection->getRows(), 2u);
        EXPECT_EQ(out.getNumActivePointOutputs(), 1);
        ASSERT_EQ(ctx->runBlock(1), 0);
        const float* b = out.bufferData();
        // Gain x normalisation x weighted speeds: 2 x 0.5 x 1 = 1, then 1 x 0.5 x (2 + 3) = 2.5,
        // and 3 x 0.5 = 1.5.
        EXPECT_FLOAT_EQ(b[0], 2.0f * 0.5f * 1.0f);
        EXPECT_FLOAT_EQ(b[1], 1.0f * 0.5f * (2.0f + 3.0f));
        EXPECT_FLOAT_EQ(b[2], 3.0f * 0.5f); // a selection is normalised by the access itself

        // A frozen object's output leaves the walk and comes back with it.
        obj->freeze();
        EXPECT_EQ(obj->getContext()->registry().getNumActiveObjects(), 0);
        ASSERT_EQ(ctx->runBlock(1), 0);
        obj->unfreeze();
        ASSERT_EQ(ctx->runBlock(1), 0);
        EXPECT_FLOAT_EQ(out.bufferData()[0], 1.0f);
    }
}

TEST(InputsOutputs, GainChangesReachTheGainMatrix)
{
    ContextPtr ctx(makeContext());
    auto* obj = new TracingObject(ctx.get(), "o", 1);
    obj->speed_->set(0, 1.0);
    auto* gain = new RecordingController(ctx.get(), 1, "", -1);
    gain->getValue()->set(0, 1.0);
    ctx->registry().registerController(gain, "gain", false);
    new PointOutput(new Access(obj, constant(ctx.get(), {1.0})), gain, 0, {}, ctx.get());
    ASSERT_EQ(ctx->runBlock(1), 0);
    EXPECT_FLOAT_EQ(ctx->outputs().bufferData()[0], 1.0f);
    const double v = 3.0;
    ctx->registry().message("gain", 1, &v);
    ASSERT_EQ(ctx->runBlock(2), 0); // applied in sample 1's walk, in the matrix from sample 2
    EXPECT_FLOAT_EQ(ctx->outputs().bufferData()[0], 1.0f);
    EXPECT_FLOAT_EQ(ctx->outputs().bufferData()[1], 3.0f);
}

namespace {
int g_refreshes = 0;
void countRefresh() { ++g_refreshes; }
} // namespace

TEST(SampleLoop, TimedRunRefreshesTheHostDisplay)
{
    ContextPtr ctx(makeContext());
    auto* c = new RecordingController(ctx.get(), 1);
    c->onTick = [](RecordingController* me) {
        if (me->ticks == 10) RefreshMgr.request();
    };
    ctx->registry().registerController(c);
    g_refreshes = 0;
    RefreshMgr.setRefresher(&countRefresh);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctx->synthesis().run(0.01, false), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // RefreshMgr is global and outlives the test; without this it would keep the counter as its
    // refresher in later tests.
    RefreshMgr.setRefresher(nullptr);
    EXPECT_EQ(g_refreshes, 2); // the requested one, then once at the end
    EXPECT_EQ(ctx->time().getStep(), 441);
    EXPECT_NE(out.find("finished computing"), std::string::npos);
}

TEST(InputsOutputs, SaveWritesTheWrittenFramesOrReportsTheFile)
{
    ContextPtr ctx(makeContext());
    new PointOutput(constant(ctx.get(), {0.5}), nullptr, 1, 0, ctx.get()); // two channels
    ASSERT_EQ(ctx->runBlock(10), 0);
    const std::string good = testing::TempDir() + "pherin_k1_save.raw";
    struct Case {
        const char* path;
        int rc;
    };
    const Case cases[] = {{nullptr, -40}, {"", -40}, {"/nonexistent-dir/x.raw", -40}, {good.c_str(), 0}};
    for (const Case& c : cases) {
        ctx->clearLastError();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(ctx->outputs().save(c.path), c.rc) << (c.path ? c.path : "null");
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.rc != 0) {
            EXPECT_NE(err.find("cannot open output file for writing"), std::string::npos);
        }
    }
    std::FILE* f = std::fopen(good.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    float data[32];
    // Asks for more than expected so that a file that is too long shows. 10 frames x 2 channels
    // are 20 floats, interleaved, with silence in channel 0 and 0.5 in channel 1.
    const std::size_t n = std::fread(data, sizeof(float), 32, f);
    std::fclose(f);
    std::remove(good.c_str());
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(data[0], 0.0f);
    EXPECT_EQ(data[1], 0.5f);
}
