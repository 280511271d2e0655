/*
 * Checks how a Context lives and how its registry keeps entities: which context is current, when
 * precision may change, how controllers freeze, wake, get names and leave, and what clear and
 * reset put back. Tests take a context from fresh(), put entities in it and read the state back
 * through registry(), time() or lastError(). Creating a context also makes it CurrentContext for
 * the calling thread, and controllers built without a context argument land there, so a second
 * context made too early would receive them instead. Most entities are not deleted by the tests;
 * they stay registered until a clear or the end of their context.
 */
#include "fakes.h"

#include "core/InputManager.h"
#include "core/OutputManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

using namespace Pherin;
using namespace fakes;

namespace {

// Ends a context through destroyContext instead of a plain delete, so a test that returns early
// from a failed ASSERT still tears its context down.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Each call moves CurrentContext to the new context. With two of them alive, the one made last is
// current.
ContextPtr fresh() { return ContextPtr(makeContext()); }

} // namespace

TEST(Context, NewContextIsDoubleTopLevelAndCurrent)
{
    auto a = fresh();
    EXPECT_EQ(a->getPrecision(), 1);
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(CurrentContext, a.get());
    EXPECT_EQ(a->getIndex(), 0);
    auto b = fresh();
    EXPECT_EQ(CurrentContext, b.get());
    // Destroying the current context leaves CurrentContext null. It does not fall back to a,
    // although a is still alive.
    b.reset();
    EXPECT_EQ(CurrentContext, nullptr);
}

TEST(Context, CurrentContextIsPerThread)
{
    auto a = fresh();
    // Starts non-null, so the null seen after the join can only come from the thread's own read.
    Context* seen = a.get();
    Context* made = nullptr;
    std::thread t([&] {
        seen = CurrentContext; // another thread starts without one
        made = makeContext();
    });
    // The thread writes seen and made by reference without a lock, so neither may be read before
    // this join.
    t.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(CurrentContext, a.get()); // the other thread's context did not replace ours
    // No ContextPtr owns made, so this call is what releases it, on a different thread from the
    // one that created it.
    destroyContext(made);
}

TEST(Context, VectorsAndMatricesFollowThePrecision)
{
    auto ctx = fresh();
    std::unique_ptr<Vector> d(ctx->newVector(3u));
    std::unique_ptr<Matrix> dm(ctx->newMatrix(2, 3));
    EXPECT_NE(dynamic_cast<DoubleVector*>(d.get()), nullptr);
    EXPECT_NE(dynamic_cast<DoubleMatrix*>(dm.get()), nullptr);
    // The switch acts on what is created from here on. d and dm stay double and serve below as the
    // models for float copies.
    ctx->setVectorPrecision(Vector::FloatPrecision);
    EXPECT_EQ(ctx->getPrecision(), 0);
    // The size comes from the source and the type from the context: a DoubleVector of 3 gives a
    // FloatVector of 3.
    std::unique_ptr<Vector> f(ctx->newVector(d.get()));
    std::unique_ptr<Matrix> fm(ctx->newMatrix(dm.get()));
    EXPECT_NE(dynamic_cast<FloatVector*>(f.get()), nullptr);
    EXPECT_NE(dynamic_cast<FloatMatrix*>(fm.get()), nullptr);
    EXPECT_EQ(f->size(), 3u);
    EXPECT_EQ(fm->getRows(), 2u);
    // The buffer the registry already held has to change with the context, not just later
    // allocations.
    EXPECT_EQ(ctx->registry().valueBuffer()->precision(), Vector::FloatPrecision);
    ctx->registry().clear(); // a cleared context is double again
    EXPECT_EQ(ctx->getPrecision(), 1);
}

TEST(Context, PrecisionMustComeFirstWhileRecording)
{
    // Holds the calls recorded before the precision change, and the error and precision expected
    // after it. Precision 0 is float and 1 is double, so a refused change reports -135 and leaves
    // 1. In the last case an earlier precision call does not excuse the other call recorded after
    // it.
    struct Case {
        std::vector<const char*> calls;
        int expectError;
        int expectPrecision;
    };
    const Case cases[] = {
        {{}, 0, 0},                                                     // recording on, nothing recorded
        {{"pherin_clear"}, 0, 0},                                       // right after the clear
        {{"pherin_clear", "pherin_set_precision"}, 0, 0},               // repeated precision calls
        {{"pherin_clear", "pherin_stop"}, -135, 1},                     // one other call: refused
        {{"pherin_new", "pherin_set_precision", "pherin_end_instrument"}, -135, 1},
    };
    for (const Case& c : cases) {
        // A new context for each case, because the recorded calls and the precision would
        // otherwise carry over into the next one.
        auto ctx = fresh();
        ctx->script().enableRecording();
        for (const char* f : c.calls) ctx->script().push(f, nullptr); // calls without values
        // Wipes whatever the setup left behind, so lastError() below speaks for the precision
        // change alone.
        ctx->clearLastError();
        ctx->setVectorPrecision(Vector::FloatPrecision);
        EXPECT_EQ(ctx->lastError(), c.expectError) << c.calls.size();
        EXPECT_EQ(ctx->getPrecision(), c.expectPrecision) << c.calls.size();
    }
    auto off = fresh(); // recording off: always allowed
    for (int i = 0; i < 5; ++i) off->script().push("pherin_stop", nullptr);
    off->setVectorPrecision(Vector::FloatPrecision);
    EXPECT_EQ(off->getPrecision(), 0);
    EXPECT_EQ(off->lastError(), 0);
}

TEST(Registry, HandlesAreKnownUntilTheClear)
{
    auto ctx = fresh();
    auto* obj = new TracingObject(ctx.get(), "a");
    Controller* c = constant(ctx.get(), {1.0});
    auto* out = new PointOutput(c, nullptr, 0, 0, ctx.get());
    // Made after the entities of ctx, since it becomes the current context. The handle foreign is
    // a live controller, yet ctx must not know it.
    auto other = fresh();
    Controller* foreign = constant(other.get(), {2.0});
    // Its address stands for a handle that never was an entity. The cast to Root only gives
    // exists() a value to look up.
    int local = 0;

    struct Case {
        const void* handle;
        bool known;
    };
    const Case cases[] = {
        {obj, true}, {c, true}, {out, true}, {nullptr, false}, {foreign, false}, {&local, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ctx->registry().exists(static_cast<const Root*>(k.handle)), k.known);

    ctx->registry().clear();
    // After the clear these pointers serve purely as values to look up; the test does not
    // dereference them.
    for (const void* h : {static_cast<const void*>(obj), static_cast<const void*>(c), static_cast<const void*>(out)})
        EXPECT_FALSE(ctx->registry().exists(static_cast<const Root*>(h)));
    EXPECT_EQ(ctx->registry().numRoots(), 0u);
    EXPECT_TRUE(ctx->registry().ringIsEmpty());
    EXPECT_EQ(ctx->outputs().getNum(), 0u); // a cleared context is double again: no channel
    EXPECT_TRUE(other->registry().exists(foreign));
}

TEST(Registry, IdentifiersRankRootsOfOneClass)
{
    auto ctx = fresh();
    Controller* a = constant(ctx.get(), {1});
    Controller* b = constant(ctx.get(), {2});
    Controller* c = constant(ctx.get(), {3});
    new TracingObject(ctx.get(), "x");
    // Asked for before the identifier of a, yet c still gets 3: the number follows the rank of
    // creation, not the order of the questions.
    EXPECT_STREQ(c->getID(), "Controller_3");
    EXPECT_STREQ(a->getID(), "Controller_1");
    b->setID("breath");
    EXPECT_STREQ(b->getID(), "breath");
    EXPECT_LT(a->getCreationIndex(), c->getCreationIndex());
}

TEST(Registry, ConstantsFreezeAndChangingControllersRun)
{
    auto ctx = fresh();
    PherinManager& reg = ctx->registry();
    Controller* k = constant(ctx.get(), {1.0});
    // The last argument decides whether the controller counts as changing: 0 keeps it active after
    // registration, kNeverBreaks lets it freeze.
    auto* r = new RecordingController(ctx.get(), 1, "", 0);
    reg.registerController(r);
    auto* never = new RecordingController(ctx.get(), 1, "", Controller::kNeverBreaks);
    reg.registerController(never);
    auto* forced = new RecordingController(ctx.get(), 1, "", -1);
    // Passing true as the third argument makes the controller run from the start.
    reg.registerController(forced, nullptr, true);
    EXPECT_TRUE(k->isFrozen());
    EXPECT_FALSE(r->isFrozen());
    EXPECT_TRUE(never->isFrozen());
    EXPECT_FALSE(forced->isFrozen());
    EXPECT_EQ(reg.getNumActiveControllers(), 2);
    // Positions count from 1 in order of registration: k 1, r 2, never 3, forced 4.
    EXPECT_EQ(k->getIndex(), 1u);
    EXPECT_EQ(forced->getIndex(), 4u);

    // Removing position 2 shifts never from 3 to 2 and forced from 4 to 3, so an index kept across
    // a delete no longer names the same controller.
    delete r; // unregistering renumbers the later controllers
    EXPECT_EQ(never->getIndex(), 2u);
    EXPECT_EQ(forced->getIndex(), 3u);
    EXPECT_EQ(reg.getNumActiveControllers(), 1);
    int ticked = 0;
    // The run list hands out positions, not pointers, so it has to be renumbered with the
    // controllers. A stale 4 here would miss forced, which now sits at 3.
    reg.controllerRunList().walk([&](std::size_t q) {
        EXPECT_EQ(reg.controllers()[q], forced);
        ++ticked;
    });
    EXPECT_EQ(ticked, 1);
}

TEST(Registry, ChangeWakesTheControllerAndItsListeners)
{
    auto ctx = fresh();
    Controller* in = constant(ctx.get(), {1.0});
    // Builds the chain in, mid, top, where each controller listens to the one before it.
    auto* mid = new Controller(1, in); // made in the current context
    ctx->registry().registerController(mid);
    auto* top = new Controller(1, mid);
    ctx->registry().registerController(top);
    ASSERT_TRUE(in->isFrozen() && mid->isFrozen() && top->isFrozen());

    auto* v = ctx->newVector(1u);
    v->set(0, 2.0);
    in->changeBreakpoint(0.0, v); // frozen: wakes itself and every listener, transitively
    EXPECT_FALSE(in->isFrozen());
    EXPECT_FALSE(mid->isFrozen());
    EXPECT_FALSE(top->isFrozen());
    EXPECT_TRUE(mid->getNeedsUpdate());
    EXPECT_DOUBLE_EQ(in->component(0), 2.0);

    // Only mid and top go back to sleep while in stays active. That sets up the second case, a
    // change that starts from a running controller and stops after one level.
    mid->freeze();
    top->freeze();
    in->changeBreakpoint(0.0, v); // active: only its direct listener
    EXPECT_FALSE(mid->isFrozen());
    EXPECT_TRUE(top->isFrozen());
    in->recursiveFreeze();
    EXPECT_TRUE(in->isFrozen() && mid->isFrozen() && top->isFrozen());
    // changeBreakpoint leaves the vector with its caller, which is why v could be used twice and
    // is freed here.
    delete v;
}

TEST(Registry, NullInputIsReportedAndLeavesNoInput)
{
    auto ctx = fresh();
    Controller* a = constant(ctx.get(), {1.0});
    // One null rejects the whole list: the valid input a is not kept either, and the error is -15.
    std::vector<Controller*> inputs{a, nullptr};
    auto* c = new Controller(1, inputs);
    EXPECT_EQ(ctx->lastError(), -15);
    EXPECT_TRUE(c->getSubControllers().empty());
    ctx->registry().registerController(c);
}

TEST(Registry, SameInputTwiceIsListedTwiceButListensOnce)
{
    auto ctx = fresh();
    Controller* a = constant(ctx.get(), {1.0});
    auto* c = new Controller(1, a, a);
    ctx->registry().registerController(c);
    EXPECT_EQ(c->getSubControllers().size(), 2u);
    EXPECT_EQ(a->getListeners().size(), 1u);
    std::vector<Root*> seen;
    // Counts c itself plus a once for each of its two input slots, 1 + 2 = 3. Code that walks
    // dependents must expect repeats.
    EXPECT_EQ(c->getDependents(seen).size(), 3u); // shared input listed once per path
}

TEST(Registry, NamedControllersAreFoundByExactName)
{
    auto ctx = fresh();
    Controller* z = constant(ctx.get(), {0}, "zeta_t01");
    Controller* b = constant(ctx.get(), {0}, "breath_t01");
    Controller* big = constant(ctx.get(), std::vector<double>(150, 0.0), "table");
    PherinManager& reg = ctx->registry();
    EXPECT_EQ(reg.getControllerWithName("zeta_t01"), z);
    EXPECT_EQ(reg.getControllerWithName("breath_t01"), b);
    EXPECT_EQ(reg.getControllerWithName("Zeta_t01"), nullptr); // case-sensitive
    EXPECT_EQ(reg.getControllerWithName("zeta"), nullptr);
    EXPECT_EQ(reg.getControllerWithName(nullptr), nullptr);
    // zeta_t01 was made first, yet index 0 is breath_t01, so this index does not follow creation
    // order.
    EXPECT_STREQ(reg.getNthNamedControllersName(0), "breath_t01");
    EXPECT_EQ(reg.getNthNamedControllersName(9), nullptr);
    EXPECT_GE(reg.valueBuffer()->size(), 150u); // grown for the largest named controller
    delete big;
    EXPECT_EQ(reg.getControllerWithName("table"), nullptr);
    EXPECT_EQ(reg.getNumNamedControllers(), 2);
}

TEST(Registry, DestroyingAContextWithSubContextsDestroysThemFirst)
{
    auto ctx = fresh();
    new PointOutput(constant(ctx.get(), {0.5}), nullptr, 0, 0, ctx.get());
    new PointOutput(constant(ctx.get(), {0.25}), nullptr, 0, 0, ctx.get());
    new PointOutput(constant(ctx.get(), {0.125}), nullptr, 0, 0, ctx.get());
    // Three outputs give three sub-contexts, numbered from 0, hence the index 2 checked on the
    // last one.
    ASSERT_EQ(splitContext(ctx.get()), 3);
    EXPECT_EQ(ctx->getSubContexts()[2]->getIndex(), 2);
    EXPECT_EQ(ctx->getSubContexts()[2]->getParent(), ctx.get());
    EXPECT_EQ(CurrentContext, ctx.get());
    ctx.reset(); // clear stops the workers, then the context goes (ASan checks the rest)
}

TEST(Registry, ReplacedInputStillWakesItsFormerListener)
{
    auto ctx = fresh();
    Controller* oldIn = constant(ctx.get(), {1.0});
    Controller* newIn = constant(ctx.get(), {2.0});
    auto* c = new Controller(1, oldIn);
    ctx->registry().registerController(c);
    // Swaps the entry in c's input list but leaves c among the listeners of oldIn, so a change of
    // the former input still wakes c below.
    c->replaceSubController(0, newIn);
    EXPECT_EQ(c->getSubControllers()[0], newIn);
    // If c were already awake here, the wake checked below would prove nothing.
    ASSERT_TRUE(c->isFrozen());
    std::unique_ptr<Vector> v(ctx->newVector(1u));
    oldIn->changeBreakpoint(0.0, v.get());
    EXPECT_FALSE(c->isFrozen());
    EXPECT_TRUE(c->getNeedsUpdate());
}

TEST(Registry, RecursiveFreezeLeavesChangingListenersRunning)
{
    auto ctx = fresh();
    Controller* in = constant(ctx.get(), {1.0});
    // A constant starts frozen, so it is woken first to give recursiveFreeze something to do.
    in->unfreeze();
    auto* still = new Controller(1, in); // never changes by itself
    ctx->registry().registerController(still, nullptr, true);
    auto* moving = new RecordingController(ctx.get(), 1, "", 0);
    moving->addSubController(in);
    ctx->registry().registerController(moving);
    in->recursiveFreeze();
    EXPECT_TRUE(in->isFrozen());
    EXPECT_TRUE(still->isFrozen());
    EXPECT_FALSE(moving->isFrozen());
    in->recursiveUnfreeze();
    EXPECT_FALSE(still->isFrozen());
}

TEST(Registry, ResetRestoresDynamicsClockAndPendingMessages)
{
    auto ctx = fresh();
    new TracingObject(ctx.get(), "r");
    auto* r = new RecordingController(ctx.get(), 1);
    ctx->registry().registerController(r, "r", false);
    ctx->runBlock(10);
    const double v = 4.0;
    ctx->registry().message("r", 1, &v);
    // Emptied after the block has run, so the trace compared below holds nothing but what reset()
    // writes.
    trace().clear();
    ctx->registry().reset();
    EXPECT_EQ(ctx->time().getStep(), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"reset:r"}));
    EXPECT_EQ(r->component(0), 4.0); // the pending message was applied
    EXPECT_TRUE(ctx->registry().ringIsEmpty());
}

TEST(Registry, EntitiesMadeWithoutAContextAreInert)
{
    std::thread t([] { // a thread with no current context
        // A failing ASSERT returns from this lambda only; the test itself goes on to the join.
        ASSERT_EQ(CurrentContext, nullptr);
        auto* c = new Controller(2);
        c->freeze();
        c->unfreeze();
        std::vector<Controller*> inputs{nullptr};
        auto* bad = new Controller(1, inputs);
        auto* o = new Object();
        o->freeze();
        auto* in = new PointInput(0, c);
        in->tick();
        auto* out = new PointOutput(c, nullptr, 0, 0);
        EXPECT_EQ(c->getDimension(), 2u);
        EXPECT_EQ(c->getContext(), nullptr);
        // No registry holds these entities, so they are deleted by hand, with c last because in
        // and out were built on it.
        delete out;
        delete in;
        delete o;
        delete bad;
        delete c;
    });
    t.join();
}

// The sample counter is 64-bit: a model left running past 2^31 samples
// (13.5 hours at 44.1 kHz) keeps counting and keeps its time.
TEST(Context, SampleCounterRunsPast2To31)
{
    auto ctx = fresh();
    // This is 2147483646. Four samples lead to 2147483650, past INT32_MAX at 2147483647, so a
    // 32-bit counter anywhere on the way would show up.
    const std::int64_t start = (std::int64_t(1) << 31) - 2;
    ctx->time().setStep(start);
    ASSERT_EQ(ctx->runBlock(4), 0);
    EXPECT_EQ(ctx->time().getStep(), start + 4);
    EXPECT_GT(ctx->time().getStep(), std::int64_t(INT32_MAX));
    EXPECT_DOUBLE_EQ(ctx->time().getTime(), double(start + 4) / 44100.0);
}

// A context's generator starts from seed 1 and starts over at every clear,
// so two builds of one model in one process draw the same numbers.
TEST(Context, GeneratorStartsOverAtEveryClear)
{
    auto ctx = fresh();
    std::vector<int> first;
    for (int i = 0; i < 5; ++i) first.push_back(ctx->random().next());
    Rand15 reference(1);
    for (int x : first) EXPECT_EQ(x, reference.next());
    ctx->registry().clear();
    // Without the restart the first draw here would be the sixth number of the sequence instead of
    // the first.
    for (int x : first) EXPECT_EQ(ctx->random().next(), x);
}
