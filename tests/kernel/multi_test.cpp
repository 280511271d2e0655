#include "fakes.h"

#include "core/MessageManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "core/SynthesisManager.h"
#include "pherin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <tuple>
#include <memory>
#include <string>

using namespace Pherin;
using namespace fakes;

namespace {

struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

constexpr int kVoices = 4;

// Four voices that share nothing, one output channel each; `amp0`, when
// given, is the first voice's amplitude (it holds 0.5).
void buildVoices(Context* ctx, Controller* amp0 = nullptr)
{
    static const char* names[kVoices] = {"amp_t01", "amp_t02", "amp_t03", "amp_t04"};
    for (int v = 0; v < kVoices; ++v) {
        Controller* amp = v == 0 && amp0 ? amp0 : constant(ctx, {0.5 + 0.1 * v}, names[v]);
        auto* obj = new VoiceObject(ctx, 220.0 * (v + 1) + 17.0, amp);
        obj->setNormalizationController(constant(ctx, {0.8}));
        auto* access = new Access(obj, constant(ctx, {1.0, 0.5}));
        new PointOutput(access, constant(ctx, {1.0 + v}), v, {}, ctx);
    }
}

} // namespace

TEST(Multi, IndependentVoicesSplitIntoGroups)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    EXPECT_EQ(findGroups(ctx.get()).size(), 4u);
    ASSERT_EQ(splitContext(ctx.get()), 4);
    EXPECT_EQ(CurrentContext, ctx.get());
    ASSERT_EQ(ctx->getSubContexts().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        Context* sub = ctx->getSubContexts()[std::size_t(i)];
        EXPECT_EQ(sub->getIndex(), i);
        EXPECT_EQ(sub->registry().objects().size(), 2u); // sentinel + its voice
        EXPECT_EQ(sub->outputs().getNum(), 4u);
    }
    EXPECT_EQ(splitContext(ctx.get()), 4); // a second split changes nothing
    EXPECT_EQ(ctx->getSubContexts().size(), 4u);

    // The named table of the parent still finds every voice's controller,
    // and the message goes to the ring of the sub-context that holds it.
    Controller* amp3 = ctx->registry().getControllerWithName("amp_t03");
    ASSERT_NE(amp3, nullptr);
    EXPECT_EQ(amp3->getContext(), ctx->getSubContexts()[2]);
    const double v = 0.75;
    ASSERT_TRUE(ctx->registry().message("amp_t03", 1, &v));
    EXPECT_FALSE(ctx->getSubContexts()[2]->registry().ringIsEmpty());
    ASSERT_EQ(ctx->runBlock(64), 0);
    EXPECT_EQ(amp3->component(0), 0.75);

    ctx->registry().clear();
    EXPECT_TRUE(ctx->getSubContexts().empty());
    EXPECT_EQ(ctx->synthesis().workers(), nullptr);
    EXPECT_EQ(ctx->lastError(), 0);
}

TEST(Multi, ConnectedModelIsOneGroup)
{
    ContextPtr ctx(makeContext());
    Controller* shared = constant(ctx.get(), {1.0});
    new PointOutput(shared, nullptr, 0, 0, ctx.get());
    new PointOutput(shared, nullptr, 1, 0, ctx.get());
    EXPECT_EQ(splitContext(ctx.get()), 1);
    EXPECT_EQ(ctx->runBlock(16), 0);
    EXPECT_EQ(ctx->outputs().getCurrentNumFrames(), 16u);
    EXPECT_FLOAT_EQ(ctx->outputs().bufferData()[0], 1.0f);
}

// Who computes the first group (the caller or a worker) must not change a sample.
class MultiExact : public testing::TestWithParam<bool> {};

TEST_P(MultiExact, ThreadedBlocksEqualTheSumOfTheGroups)
{
    ContextPtr multi(makeContext());
    buildVoices(multi.get());
    ContextPtr single(makeContext());
    buildVoices(single.get());
    ASSERT_EQ(splitContext(multi.get()), 4);
    multi->synthesis().workers()->callerRunsFirstGroup = GetParam();

    constexpr int kBlocks = 10000;
    constexpr unsigned kFrames = 64;
    std::vector<float> a(kFrames * kVoices), b(kFrames * kVoices);
    long mismatches = 0;
    double energy = 0.0;
    static const char* names[kVoices] = {"amp_t01", "amp_t02", "amp_t03", "amp_t04"};
    for (int blk = 0; blk < kBlocks; ++blk) {
        if (blk % 97 == 0) {
            const double v = 0.1 * (blk % 7);
            multi->registry().message(names[blk % 4], 1, &v);
            single->registry().message(names[blk % 4], 1, &v);
        }
        ASSERT_EQ(multi->runBlock(kFrames), 0);
        ASSERT_EQ(single->runBlock(kFrames), 0);
        ASSERT_EQ(multi->outputs().copy(a.data(), kVoices, 0, kFrames), kFrames);
        ASSERT_EQ(single->outputs().copy(b.data(), kVoices, 0, kFrames), kFrames);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) ++mismatches;
            energy += double(a[i]) * a[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(energy, 1.0); // the voices do sound
    EXPECT_NEAR(multi->time().getTime(), single->time().getTime(), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Multi, MultiExact, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("CallerComputesFirstGroup")
                                            : std::string("WorkersComputeEveryGroup");
                         });

TEST(Multi, BufferRoundsLeaveTheFirstGroupToTheCaller)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), 4);
    MultiWorkers& mw = *ctx->synthesis().workers();
    mw.takeOverLateGroups = false; // every worker computes its own group
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ctx->runBlock(16), 0);
    EXPECT_EQ(mw.workers[0]->rounds.load(), 0);
    for (std::size_t k = 1; k < mw.workers.size(); ++k) EXPECT_EQ(mw.workers[k]->rounds.load(), 5);
    // The caller's current context is what it was.
    EXPECT_EQ(CurrentContext, ctx.get());
    // Its group did advance with the others.
    for (Context* sub : ctx->getSubContexts()) EXPECT_EQ(sub->time().getStep(), 80);

    mw.callerRunsFirstGroup = false;
    ASSERT_EQ(ctx->runBlock(16), 0);
    for (std::size_t k = 0; k < mw.workers.size(); ++k) EXPECT_EQ(mw.workers[k]->rounds.load(), k == 0 ? 1 : 6);
}

namespace {
// Holds the thread that takes SIGUSR1 in the handler until released (at
// most for 3 s, so that a caller that waits for it fails rather than
// hangs): a worker that lost its core for as long as the test wants.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
void holdThread(int)
{
    g_held.store(true);
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!g_release.load()) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 3) break;
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    g_held.store(false);
}

struct HeldWorker {
    explicit HeldWorker(std::thread& t)
    {
        struct sigaction act{};
        act.sa_handler = holdThread;
        sigemptyset(&act.sa_mask);
        sigaction(SIGUSR1, &act, &saved);
        g_release.store(false);
        pthread_kill(t.native_handle(), SIGUSR1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!g_held.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    ~HeldWorker()
    {
        release();
        while (g_held.load()) std::this_thread::yield();
        sigaction(SIGUSR1, &saved, nullptr);
    }
    void release() { g_release.store(true); }
    struct sigaction saved{};
};

// Runs a block of both and counts the samples in which they differ.
long blockMismatches(Context* multi, Context* single, unsigned frames)
{
    std::vector<float> a(std::size_t(frames) * kVoices), b(a.size());
    if (multi->runBlock(frames) != 0 || single->runBlock(frames) != 0) return -1;
    multi->outputs().copy(a.data(), kVoices, 0, frames);
    single->outputs().copy(b.data(), kVoices, 0, frames);
    long n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}
} // namespace

// A worker that has not started its group when the caller is done with its
// own loses the round to the caller: the block does not wait for it (nor
// wakes it), the output stays the single thread's, and the worker, once
// back, skips the rounds it lost and computes the next. A round longer than
// any the worker computed is taken over as well: the group's output room is
// made for the longest host block when the model is split, so the caller
// never grows it.
TEST(Multi, TheCallerTakesOverTheGroupOfALateWorker)
{
    ContextPtr multi(makeContext());
    buildVoices(multi.get());
    ContextPtr single(makeContext());
    buildVoices(single.get());
    ASSERT_EQ(splitContext(multi.get()), kVoices);
    MultiWorkers& mw = *multi->synthesis().workers();
    MultiWorkers::Worker& late = *mw.workers[2];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0);
    {
        HeldWorker hold(late.thread);
        ASSERT_TRUE(g_held.load());
        const long rounds = late.rounds.load(), takeovers = late.takeovers.load();
        for (int i = 0; i < 20; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0) << "block " << i;
        EXPECT_EQ(late.rounds.load(), rounds);
        EXPECT_EQ(late.takeovers.load(), takeovers + 20);
        for (std::size_t k = 1; k < mw.workers.size(); ++k) // every group every round, by its worker or the caller
            EXPECT_EQ(mw.workers[k]->rounds.load() + mw.workers[k]->takeovers.load(), 23);

        // A longer block than any before: taken over too.
        EXPECT_GE(late.sub->outputs().getCapacity(), OutputManager::kReservedFrames);
        EXPECT_EQ(blockMismatches(multi.get(), single.get(), 2048), 0);
        EXPECT_EQ(late.rounds.load(), rounds);
        EXPECT_EQ(late.takeovers.load(), takeovers + 21);
    }
    // Back, the worker computes its group again.
    mw.takeOverLateGroups = false;
    const long rounds = late.rounds.load();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0);
    EXPECT_EQ(late.rounds.load(), rounds + 5);
    EXPECT_EQ(multi->lastError(), 0);
}

namespace {
// While set, the first group's amplitude holds the thread that computes it
// (the caller) at every sample until this worker's round has been claimed
// (at most 0.2 s): the caller comes too late to take the worker's group over.
std::atomic<MultiWorkers::Worker*> g_claimAwaited{nullptr};
void awaitClaim(RecordingController*)
{
    MultiWorkers::Worker* w = g_claimAwaited.load();
    if (!w) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (w->claimed.load() != w->begin.posts() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}
} // namespace

// A worker done with its group takes over the group of a late worker, as
// the caller does once done with its own: here the caller is still busy,
// the held worker's group is computed by one of the other two every round,
// and the output stays the single thread's.
TEST(Multi, AWorkerTakesOverTheGroupOfALateWorker)
{
    auto build = [](Context* ctx) {
        // The first voice's amplitude (the caller's group) waits as above.
        auto* amp = new RecordingController(ctx, 1);
        amp->getValue()->set(0, 0.5);
        ctx->registry().registerController(amp);
        amp->onTick = awaitClaim;
        buildVoices(ctx, amp);
    };
    ContextPtr multi(makeContext());
    build(multi.get());
    ContextPtr single(makeContext());
    build(single.get());
    ASSERT_EQ(splitContext(multi.get()), kVoices);
    MultiWorkers& mw = *multi->synthesis().workers();
    MultiWorkers::Worker& late = *mw.workers[2];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0);
    {
        HeldWorker hold(late.thread);
        ASSERT_TRUE(g_held.load());
        const long rounds = late.rounds.load(), takeovers = late.takeovers.load();
        const long steals = mw.workers[1]->steals.load() + mw.workers[3]->steals.load();
        const long heldSteals = mw.workers[0]->steals.load() + late.steals.load();
        g_claimAwaited.store(&late);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0) << "block " << i;
        g_claimAwaited.store(nullptr);
        EXPECT_EQ(late.rounds.load(), rounds);
        EXPECT_EQ(late.takeovers.load(), takeovers + 20);
        // The held worker's group by the other two (and maybe each other's,
        // when one of them starts late), never by the caller.
        EXPECT_GE(mw.workers[1]->steals.load() + mw.workers[3]->steals.load(), steals + 20);
        EXPECT_EQ(mw.workers[0]->steals.load() + late.steals.load(), heldSteals);
    }
    // Back, the worker computes its group again.
    const long rounds = late.rounds.load();
    mw.takeOverLateGroups = false;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 32), 0);
    EXPECT_EQ(late.rounds.load(), rounds + 5);
    EXPECT_EQ(multi->lastError(), 0);
}

// Where the process may run on one processor only, a split gives its groups
// no threads (they would only take turns on it): the caller computes every
// group of every block, buffer-mode and timed, to the single thread's bits;
// the groups are still there, each a sub-context of its own. With threads
// turned off by hand it is the same on any machine.
TEST(Multi, OnOneProcessorTheCallerComputesEveryGroup)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    for (const bool oneProcessor : {true, false}) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &saved)) {
                CPU_SET(c, &one);
                break;
            }
        }
        const bool wanted = oneProcessor ? useWorkerThreads(true) : useWorkerThreads(false);
        if (oneProcessor) {
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        }
        EXPECT_EQ(processorsAvailable(), oneProcessor ? 1 : CPU_COUNT(&saved));
        ContextPtr multi(makeContext());
        buildVoices(multi.get());
        ContextPtr single(makeContext());
        buildVoices(single.get());
        ASSERT_EQ(splitContext(multi.get()), kVoices);
        sched_setaffinity(0, sizeof saved, &saved);
        useWorkerThreads(wanted);
        MultiWorkers& mw = *multi->synthesis().workers();
        for (auto& w : mw.workers) {
            EXPECT_FALSE(w->threaded);
            EXPECT_TRUE(w->thread.joinable()); // it built the group, and waits to end
        }
        for (int i = 0; i < 20; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 64), 0) << "block " << i;
        mw.callerRunsFirstGroup = false;
        ASSERT_EQ(blockMismatches(multi.get(), single.get(), 64), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(multi->synthesis().run(0.01, false), 0);
        EXPECT_EQ(single->synthesis().run(0.01, false), 0);
        testing::internal::GetCapturedStdout();
        for (Context* sub : multi->getSubContexts()) EXPECT_EQ(sub->time().getStep(), single->time().getStep());
    }
}

// A voice of a split model put at rest computes nothing: its channel is
// silent, its state stands still (its clock moves on with the others), the
// other voices sound as on one thread, and a message sent to it meanwhile is
// applied. Awake again it sounds from where it stood. A channel that no
// group writes alone cannot rest (nor can anything of an unsplit model);
// the engine keyword "output-rest" sets and reads the same.
TEST(Multi, ARestingVoiceComputesNothingAndWakesWhereItStood)
{
    ContextPtr multi(makeContext());
    buildVoices(multi.get());
    ContextPtr single(makeContext());
    buildVoices(single.get());
    EXPECT_EQ(restOutputChannel(single.get(), 2, true), -1);
    EXPECT_EQ(outputChannelRests(single.get(), 2), -1);
    ASSERT_EQ(splitContext(multi.get()), kVoices);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(blockMismatches(multi.get(), single.get(), 64), 0);
    Context* voice = multi->getSubContexts()[2];
    ASSERT_EQ(restOutputChannel(multi.get(), 2, true), 0);
    EXPECT_EQ(outputChannelRests(multi.get(), 2), 1);
    EXPECT_EQ(outputChannelRests(multi.get(), 1), 0);
    EXPECT_EQ(restOutputChannel(multi.get(), 7, true), -1);
    EXPECT_EQ(outputChannelRests(multi.get(), 7), -1);
    Object* object = voice->registry().objects()[1];
    const double before = object->getSpeed()->element(0);
    const std::int64_t step = voice->time().getStep();
    Controller* amp3 = multi->registry().getControllerWithName("amp_t03");
    const double louder = 0.9;
    ASSERT_TRUE(multi->registry().message("amp_t03", 1, &louder));
    std::vector<float> a(64 * kVoices), b(a.size());
    for (int blk = 0; blk < 10; ++blk) {
        ASSERT_EQ(multi->runBlock(64), 0);
        ASSERT_EQ(single->runBlock(64), 0);
        multi->outputs().copy(a.data(), kVoices, 0, 64);
        single->outputs().copy(b.data(), kVoices, 0, 64);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i % kVoices == 2) ASSERT_EQ(a[i], 0.0f) << "block " << blk;
            else ASSERT_EQ(a[i], b[i]) << "block " << blk;
        }
    }
    EXPECT_EQ(object->getSpeed()->element(0), before);
    EXPECT_EQ(voice->time().getStep(), step + 640);
    EXPECT_EQ(amp3->component(0), louder);
    // Woken through the engine's keyword: it sounds again.
    _Pherin_Arguments* args = pherin_alloc_arguments("sii");
    pherin_fill_arguments(args, "output-rest", 2, 0);
    EXPECT_EQ(pherin_set_info(multi.get(), args), 0);
    pherin_free_arguments(args);
    EXPECT_EQ(outputChannelRests(multi.get(), 2), 0);
    // Read through the keyword: 0 awake, -1 for a channel that cannot rest.
    for (auto [context, channel, state] : {std::tuple{multi.get(), 2, 0.0}, std::tuple{single.get(), 2, -1.0}}) {
        _Pherin_Arguments* ask = pherin_alloc_arguments("si");
        pherin_fill_arguments(ask, "output-rest", channel);
        double value = 7.0;
        char kind = 0;
        EXPECT_EQ(pherin_get_info(context, &kind, &value, 1, ask), 0);
        EXPECT_EQ(value, state);
        pherin_free_arguments(ask);
    }
    ASSERT_EQ(multi->runBlock(64), 0);
    multi->outputs().copy(a.data(), kVoices, 0, 64);
    EXPECT_NE(object->getSpeed()->element(0), before);
    double energy = 0.0;
    for (std::size_t i = 2; i < a.size(); i += kVoices) energy += double(a[i]) * a[i];
    EXPECT_GT(energy, 0.0);
}

TEST(Multi, WorkersSetTheirOwnFlushToZero)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), 4);
    MultiWorkers& mw = *ctx->synthesis().workers();
    mw.takeOverLateGroups = false; // every worker computes its own group
    ASSERT_EQ(ctx->runBlock(8), 0);
    for (std::size_t k = 1; k < mw.workers.size(); ++k) EXPECT_EQ(mw.workers[k]->mxcsr.load() & 0x8040u, 0x8040u);
    // A timed run hands every group to its worker, the first one included.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctx->synthesis().run(0.001, false), 0);
    testing::internal::GetCapturedStdout();
    for (auto& w : mw.workers) EXPECT_EQ(w->mxcsr.load() & 0x8040u, 0x8040u);
}

namespace {
class GroupFailure : public Object {
public:
    using Object::Object;
    void computeEvolution() override
    {
        if (++samples == 10) getContext()->error(78);
    }
    int samples = 0;
};

std::string* g_text = nullptr;
void captureText(const char* t) { *g_text += t; }
} // namespace

TEST(Multi, AnErrorInOneGroupStopsTheBlockAndReachesTheParent)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    auto* bad = new GroupFailure(ctx.get());
    bad->setUserDefined(false);
    auto* seed = constant(ctx.get(), {0.0});
    new PointOutput(seed, nullptr, 0, 0, ctx.get());
    // Tie the failing object to that output's group through a user-defined controller.
    struct Tie : Controller {
        Tie(Context* c, Root* o) : Controller(c, 1), obj(o) {}
        std::vector<Root*> getDependents(std::vector<Root*>& all) override
        {
            std::vector<Root*> r = Controller::getDependents(all);
            std::vector<Root*> more = obj->getDependents(all);
            r.insert(r.end(), more.begin(), more.end());
            return r;
        }
        Root* obj;
    };
    auto* tie = new Tie(ctx.get(), bad);
    tie->setUserDefined(true);
    ctx->registry().registerController(tie);
    ASSERT_EQ(splitContext(ctx.get()), 6);

    std::string err;
    g_text = &err;
    ConsoleMgr.setStdErrRedirector(&captureText);
    const int rc = ctx->runBlock(64);
    ConsoleMgr.setStdErrRedirector(nullptr);
    EXPECT_EQ(rc, -78);
    EXPECT_EQ(ctx->lastError(), -78);
    EXPECT_EQ(bad->samples, 10);
    // The worker printed through the parent's ring; the parent wrote it.
    EXPECT_NE(err.find("internal error in connection solver"), std::string::npos);
    for (Context* sub : ctx->getSubContexts()) EXPECT_LE(sub->time().getStep(), 64);
}

namespace {
// Reports through the calling thread's current context, as the vector and
// matrix helpers do when a numerical check fails.
class CurrentContextFailure : public ModalObject {
public:
    explicit CurrentContextFailure(Context* ctx) : ModalObject(ctx), speed_(ctx->newVector(1u)) {}
    ~CurrentContextFailure() override { delete speed_; }
    void computeEvolution() override
    {
        if (++samples == 5 && CurrentContext) CurrentContext->error(78);
    }
    void computeEvolution_float() override { computeEvolution(); }
    Vector* getSpeed() override { return speed_; }
    unsigned getNumModes() const override { return 1; }
    int samples = 0;

private:
    Vector* speed_;
};
} // namespace

TEST(Multi, ErrorsReportedThroughTheCurrentContextStopTheBlock)
{
    // The failing group first (the caller computes it) and last (a worker does).
    for (const bool first : {true, false}) {
        ContextPtr ctx(makeContext());
        if (!first) buildVoices(ctx.get());
        auto* bad = new CurrentContextFailure(ctx.get());
        new PointOutput(bad, nullptr, 0, {}, ctx.get());
        if (first) buildVoices(ctx.get());
        ASSERT_EQ(splitContext(ctx.get()), 5);
        ASSERT_EQ(bad->getContext(), ctx->getSubContexts()[first ? 0 : 4]);
        ConsoleMgr.setStdErrRedirector([](const char*) {});
        const int rc = ctx->runBlock(64);
        ConsoleMgr.setStdErrRedirector(nullptr);
        EXPECT_EQ(rc, -78) << (first ? "first group" : "last group");
        EXPECT_EQ(bad->samples, 5);
        EXPECT_EQ(CurrentContext, ctx.get());
    }
}

TEST(Multi, ClearEndsTheWorkersAndRestoresTheParentAsCurrent)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), 4);
    setCurrentContext(ctx->getSubContexts()[1]);
    ctx->registry().clear();
    EXPECT_EQ(CurrentContext, ctx.get());
    EXPECT_TRUE(ctx->getSubContexts().empty());
    // The context is usable again: a new model, a new split.
    buildVoices(ctx.get());
    EXPECT_EQ(splitContext(ctx.get()), 4);
    EXPECT_EQ(ctx->runBlock(32), 0);
}

TEST(Multi, WorkersTakeTheCallersSchedulingPolicy)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), 4);
    int policy = 0;
    sched_param saved{};
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &saved), 0);
    sched_param batch{};
    if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) != 0) GTEST_SKIP() << "SCHED_BATCH refused here";
    // Every worker runs a round: the caller hands the first group over too.
    ctx->synthesis().workers()->callerRunsFirstGroup = false;
    EXPECT_EQ(ctx->runBlock(16), 0);
    for (auto& w : ctx->synthesis().workers()->workers) {
        int p = -1;
        sched_param prm{};
        ASSERT_EQ(pthread_getschedparam(w->thread.native_handle(), &p, &prm), 0);
        EXPECT_EQ(p, SCHED_BATCH);
    }
    pthread_setschedparam(pthread_self(), policy, &saved);
    EXPECT_EQ(ctx->runBlock(16), 0);
    for (auto& w : ctx->synthesis().workers()->workers) {
        int p = -1;
        sched_param prm{};
        ASSERT_EQ(pthread_getschedparam(w->thread.native_handle(), &p, &prm), 0);
        EXPECT_EQ(p, policy);
    }
}

TEST(Multi, TimedRunsOfASplitModelMergeTheGroups)
{
    ContextPtr multi(makeContext());
    buildVoices(multi.get());
    ContextPtr single(makeContext());
    buildVoices(single.get());
    ASSERT_EQ(splitContext(multi.get()), 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(multi->synthesis().run(0.05, false), 0);
    EXPECT_EQ(single->synthesis().run(0.05, false), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(multi->outputs().getCurrentNumFrames(), single->outputs().getCurrentNumFrames());
    EXPECT_EQ(multi->outputs().getCurrentNumFrames(), 2205u);
    const float* a = multi->outputs().bufferData();
    const float* b = single->outputs().bufferData();
    long mismatches = 0;
    for (std::size_t i = 0; i < 2205u * kVoices; ++i)
        if (a[i] != b[i]) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    EXPECT_DOUBLE_EQ(multi->time().getTime(), single->time().getTime());
}

// A reset (every block starts with one) leaves the groups' state to the
// threads that compute them where it can: still, a stop request left over
// from a failed block is cleared, and a timed run after a reset starts the
// groups' outputs over, as on one thread.
TEST(Multi, AResetStartsEveryGroupOver)
{
    ContextPtr multi(makeContext());
    buildVoices(multi.get());
    ContextPtr single(makeContext());
    buildVoices(single.get());
    ASSERT_EQ(splitContext(multi.get()), kVoices);
    multi->getSubContexts()[2]->synthesis().requestStop();
    ASSERT_EQ(multi->runBlock(32), 0);
    for (Context* sub : multi->getSubContexts()) EXPECT_EQ(sub->time().getStep(), 32);
    ASSERT_EQ(single->runBlock(32), 0);

    testing::internal::CaptureStdout();
    for (Context* c : {multi.get(), single.get()}) {
        EXPECT_EQ(c->synthesis().run(0.01, false), 0);
        c->synthesis().reset();
        EXPECT_EQ(c->synthesis().run(0.01, false), 0);
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(multi->outputs().getCurrentNumFrames(), single->outputs().getCurrentNumFrames());
    EXPECT_EQ(multi->outputs().getCurrentNumFrames(), 441u);
    const float* a = multi->outputs().bufferData();
    const float* b = single->outputs().bufferData();
    EXPECT_EQ(std::memcmp(a, b, 441u * kVoices * sizeof(float)), 0);
}

// How long a worker spins for its next round: while the caller calls back
// to back, twice the last round (within bounds); while the caller sits idle
// between rounds, not at all.
TEST(Multi, WorkersSpinOnlyWhileTheCallerCallsBackToBack)
{
    using std::chrono::microseconds;
    struct Case {
        long long periodUs, idleUs, roundUs, spinUs;
    };
    const Case cases[] = {
        {0, 0, 20, 100},         // pace not known yet: the shortest spin
        {100, 3, 97, 194},       // back to back: twice the round
        {1451, 20, 40, 100},     // busy host, short round: the shortest spin
        {2000, 100, 1900, 1000}, // long rounds: at most 1 ms
        {1400, 100, 1300, 1000}, // idle for a fourteenth: still spins
        {1400, 101, 1299, 0},    // idle for more: sleeps at once
        {1451, 1380, 71, 0},     // a plug-in host between its callbacks
        {5805, 5600, 205, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(workerSpin(c.periodUs * 1000, c.idleUs * 1000, c.roundUs * 1000), microseconds(c.spinUs))
            << c.periodUs << " " << c.idleUs << " " << c.roundUs;
}

// How a worker waits for the next round of a caller that sits idle between
// rounds: it wakes ahead of the round's start by how late its sleeps end
// and half its spin, and spins for a twentieth of the period, at most 250 us
// (the most of a core it burns waiting); not at all while the caller calls
// back to back.
TEST(Multi, PacedWorkersWakeAheadOfTheNextRound)
{
    using std::chrono::microseconds;
    struct Case {
        long long periodUs, idleUs, lateUs, leadUs, spinUs;
    };
    const Case cases[] = {
        {0, 0, 60, 0, 0},          // pace not known yet
        {100, 3, 60, 0, 0},        // back to back: the spin of workerSpin
        {1400, 100, 60, 0, 0},     // idle for a fourteenth: still back to back
        {1600, 1500, 0, 40, 80},  // paced, sleeps end on time: half the spin ahead
        {1600, 1500, 60, 100, 80}, // sleeps end 60 us late: that much earlier
        {1600, 1500, 2000, 800, 80}, // never more than half the period ahead
        {4000, 3800, 60, 160, 200},  // longer blocks: a longer spin
        {23220, 22700, 60, 185, 250}, // up to 250 us
    };
    for (const Case& c : cases) {
        const WakeAhead a = wakeAhead(c.periodUs * 1000, c.idleUs * 1000, c.lateUs * 1000);
        EXPECT_EQ(a.lead, microseconds(c.leadUs)) << c.periodUs << " " << c.idleUs << " " << c.lateUs;
        EXPECT_EQ(a.spin, microseconds(c.spinUs)) << c.periodUs << " " << c.idleUs << " " << c.lateUs;
    }
}

// The caller's pace: the smoothed time between the starts of rounds and
// outside them. A pause, or a burst of rounds that catch up after one,
// leaves it as it was; a new pace is taken once it has lasted.
TEST(Multi, ThePaceLeavesOutPausesAndCatchingUp)
{
    MultiWorkers::Pace pace;
    long long t = 1'000'000'000;
    auto round = [&](long long startGapUs, long long lengthUs) {
        t += startGapUs * 1000;
        pace.update(t);
        pace.lastEnd = t + lengthUs * 1000;
    };
    for (int i = 0; i < 100; ++i) round(1000, 100);
    EXPECT_NEAR(double(pace.period), 1e6, 1e3);
    EXPECT_NEAR(double(pace.idle), 0.9e6, 1e3);
    round(50'000, 100); // a pause
    for (int i = 0; i < 10; ++i) round(110, 100); // catching up
    EXPECT_NEAR(double(pace.period), 1e6, 1e3);
    EXPECT_NEAR(double(pace.idle), 0.9e6, 1e3);
    for (int i = 0; i < 100; ++i) round(1000, 100);
    EXPECT_NEAR(double(pace.period), 1e6, 1e3);
    for (int i = 0; i < 100; ++i) round(110, 100); // a render: back to back for good
    EXPECT_NEAR(double(pace.period), 1.1e5, 1e3);
    EXPECT_NEAR(double(pace.idle), 1e4, 1e3);
}

// The hand-over signal: every post is taken exactly once, across threads,
// whether the taker spins or sleeps.
TEST(RoundSignal, CountsPostsAndTimesOut)
{
    RoundSignal sig;
    EXPECT_FALSE(sig.tryTake());
    sig.post();
    sig.post();
    EXPECT_TRUE(sig.tryTake());
    sig.take(std::chrono::microseconds(0));
    EXPECT_FALSE(sig.tryTake());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(sig.takeFor(std::chrono::microseconds(50), std::chrono::milliseconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    sig.post();
    EXPECT_TRUE(sig.takeFor(std::chrono::microseconds(0), std::chrono::milliseconds(0)));
}

TEST(RoundSignal, PingPongLosesNoWakeUp)
{
    // spin 0: every wait goes to sleep; 200 us: most are caught spinning.
    // The pinger posts in one step or in the halves a round's posts use.
    struct Case {
        bool halves;
        std::chrono::microseconds spin;
    };
    for (const Case& c : {Case{false, std::chrono::microseconds(0)}, Case{false, std::chrono::microseconds(200)},
                          Case{true, std::chrono::microseconds(0)}, Case{true, std::chrono::microseconds(200)}}) {
        SCOPED_TRACE(c.halves ? "publish, fence, wake" : "post");
        const auto spin = c.spin;
        const bool halves = c.halves;
        RoundSignal ping, pong;
        constexpr int kRounds = 5000;
        long payload = 0; // handed back and forth, ordered by the signals
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!ping.takeFor(spin, std::chrono::seconds(5))) return;
                ++payload;
                pong.post();
            }
        });
        int answered = 0;
        for (int i = 0; i < kRounds; ++i) {
            if (halves) {
                ping.publish();
                RoundSignal::publishFence();
                ping.wake();
            } else {
                ping.post();
            }
            if (!pong.takeFor(spin, std::chrono::seconds(5))) break;
            ++answered;
        }
        other.join();
        EXPECT_EQ(answered, kRounds);
        EXPECT_EQ(payload, kRounds);
        EXPECT_FALSE(ping.tryTake());
        EXPECT_FALSE(pong.tryTake());
    }
}

// What a worker writes every sample must sit on cache lines of its own:
// the groups were built by one thread, interleaved on the heap.
TEST(Multi, EveryGroupsStateStartsOnItsOwnCacheLine)
{
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), 4);
    auto onLine = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kCacheLine == 0; };
    for (Context* sub : ctx->getSubContexts()) {
        EXPECT_TRUE(onLine(sub));
        EXPECT_TRUE(onLine(&sub->synthesis()));
        EXPECT_TRUE(onLine(&sub->time()));
        EXPECT_TRUE(onLine(&sub->outputs()));
        EXPECT_TRUE(onLine(&sub->inputs()));
        EXPECT_TRUE(onLine(&sub->registry()));
        EXPECT_TRUE(onLine(&sub->errors()));
        EXPECT_TRUE(onLine(sub->outputs().channelValues()->getData()));
        for (Controller* c : sub->registry().controllers()) {
            if (!c) continue;
            EXPECT_TRUE(onLine(c));
            EXPECT_TRUE(onLine(c->getValue()->getData()));
        }
        for (Object* o : sub->registry().objects()) {
            if (!o) continue;
            EXPECT_TRUE(onLine(o));
            if (o->getSpeed()) {
                EXPECT_TRUE(onLine(o->getSpeed()->getData()));
            }
        }
    }
}

// The groups' state lies apart in memory, not next to each other in the
// order one thread made it: each worker makes its group's sub-context on its
// own thread (its own heap arena with the C library's allocator), so that a
// prefetcher reading ahead past one group's state never reaches another's.
TEST(Multi, EachGroupsSubContextIsMadeOnItsWorkersThread)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators place memory their own way";
#else
    ContextPtr ctx(makeContext());
    buildVoices(ctx.get());
    ASSERT_EQ(splitContext(ctx.get()), kVoices);
    ASSERT_EQ(ctx->runBlock(64), 0);
    auto state = [](Context* sub) {
        std::vector<std::uintptr_t> a;
        for (const void* p : {static_cast<const void*>(sub), static_cast<const void*>(&sub->synthesis()),
                              static_cast<const void*>(&sub->time()), static_cast<const void*>(&sub->outputs()),
                              static_cast<const void*>(&sub->inputs()), static_cast<const void*>(&sub->registry()),
                              static_cast<const void*>(&sub->connections()), static_cast<const void*>(&sub->messages()),
                              static_cast<const void*>(&sub->errors()),
                              static_cast<const void*>(sub->outputs().channelValues()->getData()),
                              static_cast<const void*>(sub->outputs().bufferData())})
            a.push_back(reinterpret_cast<std::uintptr_t>(p));
        // The products of the output selections, written every sample.
        for (int k = 1; k <= sub->outputs().getNumObjectOutputs(); ++k)
            a.push_back(reinterpret_cast<std::uintptr_t>(sub->outputs().objectOutput(k)->result->getData()));
        return a;
    };
    const std::vector<Context*>& subs = ctx->getSubContexts();
    for (std::size_t i = 1; i < subs.size(); ++i) { // the caller's group (0) may share the caller's heap
        for (std::size_t j = 0; j < subs.size(); ++j) {
            if (j == i) continue;
            for (std::uintptr_t a : state(subs[i]))
                for (std::uintptr_t b : state(subs[j]))
                    EXPECT_GE(a > b ? a - b : b - a, 4096u) << "groups " << i << " and " << j;
        }
    }
#endif
}

// The merge sums a channel that two groups write (in group order, in
// single precision: within rounding of one thread's sum), gives a channel
// that one group writes that group's samples and leaves the channels nobody
// writes silent; a group that writes no channel computes all the same.
TEST(Multi, MergeSumsSharedChannelsAndLeavesTheOthersSilent)
{
    constexpr unsigned kChannels = 6;
    auto build = [](Context* ctx) {
        ctx->outputs().setNum(kChannels);
        const int channels[3][2] = {{1, -1}, {3, 4}, {3, -1}};
        for (int v = 0; v < 3; ++v) {
            auto* obj = new VoiceObject(ctx, 300.0 * (v + 1) + 11.0, constant(ctx, {0.5 + 0.1 * v}));
            obj->setNormalizationController(constant(ctx, {0.8}));
            auto* access = new Access(obj, constant(ctx, {1.0, 0.5}));
            for (int c : channels[v])
                if (c >= 0) new PointOutput(access, constant(ctx, {1.0 + v + 0.25 * c}), c, {}, ctx);
        }
        auto* ticker = new RecordingController(ctx, 1);
        ctx->registry().registerController(ticker);
        ticker->setUserDefined(true);
        return ticker;
    };
    ContextPtr multi(makeContext());
    RecordingController* ticks = build(multi.get());
    ContextPtr single(makeContext());
    build(single.get());
    ASSERT_EQ(splitContext(multi.get()), 4);

    constexpr unsigned kFrames = 64;
    std::vector<float> a(kFrames * kChannels), b(kFrames * kChannels);
    double energy = 0.0;
    long mismatches = 0;
    for (int blk = 0; blk < 20; ++blk) {
        ASSERT_EQ(multi->runBlock(kFrames), 0);
        ASSERT_EQ(single->runBlock(kFrames), 0);
        ASSERT_EQ(multi->outputs().copy(a.data(), kChannels, 0, kFrames), kFrames);
        ASSERT_EQ(single->outputs().copy(b.data(), kChannels, 0, kFrames), kFrames);
        for (unsigned f = 0; f < kFrames; ++f) {
            for (unsigned c = 0; c < kChannels; ++c) {
                const float x = a[f * kChannels + c], y = b[f * kChannels + c];
                if (c == 3) {
                    EXPECT_NEAR(x, y, 1e-6 * std::max(1.0f, std::fabs(y))) << blk << " " << f;
                } else if (x != y) {
                    ++mismatches;
                }
                if (c == 0 || c == 2 || c == 5) {
                    EXPECT_EQ(x, 0.0f);
                }
                energy += double(x) * x;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(energy, 0.1); // the voices do sound
    EXPECT_EQ(ticks->ticks, 20 * int(kFrames));
}

// Random numbers of a split model: each group's generator starts from the
// parent's seed and the group's index, so two builds of one model draw the
// same numbers, groups draw different ones, and a clear starts over.
TEST(Multi, GroupGeneratorsAreSeededByGroupIndex)
{
    auto draws = [](Context* c) {
        std::vector<int> d;
        for (int i = 0; i < 8; ++i) d.push_back(c->random().next());
        return d;
    };
    std::vector<std::vector<int>> first;
    for (int build = 0; build < 2; ++build) {
        ContextPtr ctx(makeContext());
        buildVoices(ctx.get());
        ASSERT_EQ(splitContext(ctx.get()), kVoices);
        std::vector<std::vector<int>> groups;
        for (Context* sub : ctx->getSubContexts()) groups.push_back(draws(sub));
        for (std::size_t g = 1; g < groups.size(); ++g) EXPECT_NE(groups[g], groups[0]) << g;
        if (build == 0) first = groups;
        else EXPECT_EQ(groups, first); // a second build in the same process
    }
}
