// Controller bases: dynamic envelopes, constants and containers, the
// interpolating and periodic bases, breakpoint, envelope and null controllers.
#include "fixture.h"

#include "controllers/ArithmeticController.h"
#include "controllers/BreakpointController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/EnvelopeController.h"
#include "controllers/InterpolatedController.h"
#include "controllers/PeriodicController.h"
#include "objects/Matrix.h"

#include <memory>

using namespace ctrltest;

namespace {

DynamicEnvelopeController* dynamic(std::vector<double> values, const char* name = nullptr)
{
    // v is a local that is gone on return, while the tests read the values afterwards, so the
    // constructor has to take its own copy.
    DoubleVector v(unsigned(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v.set(int(i), values[i]);
    return new DynamicEnvelopeController(unsigned(values.size()), -1.0, &v, name);
}

// Ticked every sample after what it listens to; counts the announcements it receives.
class Probe : public Controller {
public:
    // Passing true keeps the probe running even when its input is frozen, so no announcement goes
    // unseen.
    explicit Probe(Controller* input) : Controller(1u, input) { registerSelf(nullptr, true); }
    int samplesToNextBreak() const override { return 0; }
    void tick() override
    {
        // Clearing the flag makes each announcement count once. Several within one sample count as
        // one, because they set the same flag.
        if (needsUpdate_) ++told;
        needsUpdate_ = false;
    }
    int told = 0;
};

// The sum of its inputs, counting its computations; its line may be cut.
class Sum : public InterpolatedController {
public:
    // The default -100 means no limit and lies outside the limits tested, which include -3.
    // initialize() is called here and not left to a base constructor, because compute() resolves
    // to this class only once the bases are built.
    Sum(Controller* a, int limit = -100) : InterpolatedController(a->getDimension(), a), limit_(limit)
    {
        initialize();
        registerSelf();
    }
    void compute(Vector** in, Vector* out) override
    {
        ++computed;
        // The constructor accepts a single input, so the sum is just a copy of in[0].
        out->copyFrom(in[0]);
    }
    int limitInterpolation(Vector*, Vector*, int n) override { return limit_ == -100 ? n : limit_; }
    int computed = 0;
    // Exposes the samples left until the next break, which the tests use to see how long a segment
    // was chosen.
    int segment() const { return samplesToBreak_; }

private:
    int limit_;
};

// Copies its one input, counting its computations.
template <class Base> class CopyOf : public Base {
public:
    using Base::Base;
    void compute() override
    {
        ++computed;
        // The base is a template parameter, so its members are found only through this->.
        this->value_->copyFrom(this->subControllers_[0]->getValue());
    }
    int computed = 0;
};

class Copy : public CopyOf<NonInterpolatedController> {
public:
    // The base constructor is inherited through CopyOf. initialize() waits for this body, where
    // compute() already reaches the copying override, and registration follows once the first
    // value can exist.
    explicit Copy(Controller* a) : CopyOf(int(a->getDimension()), a)
    {
        initialize();
        registerSelf();
    }
};

class Every : public CopyOf<PeriodicController> {
public:
    Every(Controller* a, double period) : CopyOf(int(a->getDimension()), a, period)
    {
        initialize();
        registerSelf();
    }
};

} // namespace

class Dynamic : public Engine {};
CTRL_PRECISIONS(Dynamic);

TEST_P(Dynamic, NamedEnvelopeStartsFrozenWithItsName)
{
    Controller* c = make({S("DYNAMIC"), I(1), D(-1.0), D(41.0), S("num-notes_t01")});
    ASSERT_NE(c, nullptr) << detail();
    // -1 means that no break lies ahead, which goes together with being frozen.
    EXPECT_EQ(c->samplesToNextBreak(), -1);
    EXPECT_TRUE(c->isFrozen());
    EXPECT_STREQ(static_cast<DynamicEnvelopeController*>(c)->getName(), "num-notes_t01");
    EXPECT_EQ(c->component(0), 41.0);
    EXPECT_EQ(ctx->registry().getControllerWithName("num-notes_t01"), c);
}

// A ramp of 0.01 s lands on its target exactly at the 441st tick, the
// envelope freezes two ticks later; an immediate change keeps it three.
TEST_P(Dynamic, RampLandsOnItsEndAndFreezesTwoTicksLater)
{
    auto* c = dynamic({0.0});
    ASSERT_EQ(pherin_set_value_time(c, 0, 1.0, 0.01), 0);
    EXPECT_EQ(c->samplesToNextBreak(), 441);
    // Looks ahead without advancing the envelope: the value 441 samples from now is already the
    // target, while the current one is still 0.
    EXPECT_EQ(c->valueSamplesFromNow(441)->element(0), 1.0);
    EXPECT_EQ(c->valueSamplesFromNow(0)->element(0), 0.0);
    run(440);
    // Each tick adds 1/441, so tick 440 is one step short. The tolerance allows for float, and the
    // check below rules out landing early.
    EXPECT_NEAR(c->component(0), 440.0 / 441.0, 1e-5);
    EXPECT_NE(c->component(0), 1.0);
    run(1);
    // Compared exactly: the last tick has to yield the target itself, not a sum of 441 rounded
    // steps.
    EXPECT_EQ(c->component(0), 1.0);
    run(1);
    EXPECT_FALSE(c->isFrozen());
    run(1);
    EXPECT_TRUE(c->isFrozen());

    ASSERT_EQ(pherin_set_value(c, 0, 3.0), 0);
    EXPECT_EQ(c->component(0), 3.0);
    run(2);
    EXPECT_FALSE(c->isFrozen());
    run(1);
    EXPECT_TRUE(c->isFrozen());
}

// Times become samples by truncating seconds x rate + 0.5; none is a jump.
TEST_P(Dynamic, RampTimesInSamples)
{
    // Traced with the rule above: 0.5 / 44100 s gives 0.5 + 0.5 = 1 sample, 0.49 / 44100 s gives
    // 0.99, cut to 0, so the value jumps. Zero and negative times jump too, and a huge time is
    // capped at 999999998.
    struct Case {
        double seconds;
        int samples; // -1: set at once
    } cases[] = {{0.01, 441}, {0.00001, -1}, {1.0 / 44100.0, 1}, {0.5 / 44100.0, 1}, {0.49 / 44100.0, -1},
                 {0.0, -1},   {-2.0, -1},    {1.0, 44100},        {1e12, 999999998}};
    for (const Case& k : cases) {
        auto* c = dynamic({0.0});
        pherin_set_value_time(c, 0, 5.0, k.seconds);
        EXPECT_EQ(c->samplesToNextBreak(), k.samples) << k.seconds;
        // No tick has run yet, so a ramp still shows its start 0 while a jump already shows 5.
        EXPECT_EQ(c->component(0), k.samples < 0 ? 5.0 : 0.0) << k.seconds;
    }
}

TEST_P(Dynamic, OneComponentRampsOthersKeepTheirValues)
{
    auto* c = dynamic({1.0, 2.0, 3.0});
    pherin_set_value_time(c, 1, 4.0, 0.001); // 44 samples
    run(44);
    EXPECT_EQ(c->component(0), 1.0);
    EXPECT_EQ(c->component(1), 4.0);
    EXPECT_EQ(c->component(2), 3.0);
}

// An immediate set during a ramp jumps its component and holds the others
// where they are until the ramp's count runs out; then they take their targets.
TEST_P(Dynamic, ImmediateSetDuringARampHoldsTheOthersUntilTheCountRunsOut)
{
    auto* c = dynamic({0.0, 0.0});
    DoubleVector to(2u);
    to.set(0, 10.0);
    to.set(1, 10.0);
    // Copies the targets into a vector of the context's own precision, so the same test serves
    // float and double.
    std::unique_ptr<Vector> v(ctx->newVector(&to));
    c->changeBreakpoint(100.0 / 44100.0, v.get());
    run(50);
    const double held = c->component(1);
    EXPECT_NEAR(held, 5.0, 1e-4);
    // The ramp climbs 0.1 per sample and has 50 of its 100 samples left. For 49 of them component
    // 1 stays near 5, and the last one takes it straight to 10.
    pherin_set_value(c, 0, -1.0);
    run(49);
    EXPECT_EQ(c->component(0), -1.0);
    EXPECT_EQ(c->component(1), held);
    run(1);
    EXPECT_EQ(c->component(0), -1.0); // its target moved with it
    EXPECT_EQ(c->component(1), 10.0);
}

TEST_P(Dynamic, ResizeKeepsComponentsAndZeroesNewOnes)
{
    auto* c = dynamic({7.0});
    c->resize(3);
    ASSERT_EQ(c->getDimension(), 3u);
    EXPECT_EQ(c->component(0), 7.0);
    EXPECT_EQ(c->component(1), 0.0);
    // The target grows along with the value; a new component is 0 in both.
    EXPECT_EQ(c->getTarget()->element(2), 0.0);
    EXPECT_TRUE(c->getNeedsUpdate());
}

TEST_P(Dynamic, ConstantOfNothingAndContainers)
{
    auto* empty = new ConstantController(static_cast<const Vector*>(nullptr));
    EXPECT_EQ(empty->getDimension(), 0u);

    auto* held = dynamic({1.0, 2.0});
    auto* a = new ContainerController(held);
    auto* b = new ContainerController(held);
    EXPECT_EQ(a->getHeld(), held);
    EXPECT_TRUE(a->isFrozen());
    EXPECT_NE(a->getId(), 0u);
    EXPECT_NE(a->getId(), b->getId());
    // The id can be read back from the value vector alone, so whoever receives only the vector can
    // still tell which container it came from.
    EXPECT_EQ(ContainerController::idOf(a->getValue()), a->getId());
    std::vector<Root*> seen;
    std::vector<Root*> deps = a->getDependents(seen);
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0], a);
    EXPECT_EQ(deps[1], held);
    // Ids only grow: a deleted container's id is never given again.
    const std::uint32_t last = b->getId();
    delete b;
    auto* c = new ContainerController(held);
    EXPECT_GT(c->getId(), last);
}

class Bases : public Engine {};
CTRL_PRECISIONS(Bases);

TEST_P(Bases, InterpolatedOverConstantsComputesOnceAndFreezes)
{
    auto* k = new ConstantController(DoubleVector(2.0));
    auto* s = new Sum(k);
    // The one computation happened during construction; with a constant input there is nothing to
    // recompute until the input is set.
    EXPECT_EQ(s->computed, 1);
    EXPECT_EQ(s->samplesToNextBreak(), -1);
    EXPECT_TRUE(s->isFrozen());
    run(10);
    EXPECT_EQ(s->computed, 1);
    pherin_set_value(k, 0, 3.0);
    run(1);
    EXPECT_EQ(s->component(0), 3.0);
    EXPECT_EQ(s->computed, 2);
}

// Over a ramp of 100 samples the controller computes at the ramp's start
// and end only, lands on the end exactly, and tells its listeners twice.
TEST_P(Bases, InterpolatedComputesOnlyAtBreaks)
{
    auto* d = dynamic({0.0});
    auto* s = new Sum(d);
    auto* probe = new Probe(s);
    // Leaves the computation made during construction out of the count.
    const int before = s->computed;
    pherin_set_value_time(d, 0, 1.0, 100.0 / 44100.0);
    run(1);
    // The first tick uses up one of the 100 samples, so 99 remain in the segment.
    EXPECT_EQ(s->segment(), 99);
    EXPECT_EQ(probe->told, 1);
    run(98);
    // Between breaks the value moves by interpolation without telling the listeners, so told is
    // still 1 here.
    EXPECT_NEAR(s->component(0), 99.0 / 100.0, 1e-5);
    EXPECT_EQ(probe->told, 1);
    run(1);
    EXPECT_EQ(s->component(0), 1.0);
    run(3);
    EXPECT_TRUE(s->isFrozen());
    EXPECT_LE(s->computed - before, 4); // the start (twice: now and ahead) and the end
    EXPECT_EQ(probe->told, 2);
}

TEST_P(Bases, LimitInterpolationIsClampedToTheSegment)
{
    for (int limit : {-3, 0, 5, 1000}) {
        auto* d = dynamic({0.0});
        auto* s = new Sum(d, limit);
        pherin_set_value_time(d, 0, 1.0, 50.0 / 44100.0);
        run(1);
        // One of the 50 samples is used, so the segment can hold at most 49: -3 and 0 give 0, 5
        // stays 5 and 1000 becomes 49.
        const int expect = std::clamp(limit, 0, 49);
        EXPECT_EQ(s->segment(), expect) << limit;
        // Runs well past the ramp's 50 samples. However short the segments were cut, the value
        // must end exactly on the target.
        run(60);
        EXPECT_EQ(s->component(0), 1.0) << limit;
    }
}

TEST_P(Bases, PeriodsInSamples)
{
    auto* k = new ConstantController(DoubleVector(1.0));
    struct Case {
        // A period of 0 s becomes 1 sample, the shortest there is, and 1.5 / 44100 s rounds up to
        // 2. A negative period gives -1.
        double seconds;
        int samples;
    } cases[] = {{0.0, 1}, {0.001, 44}, {0.5 / 44100.0, 1}, {1.5 / 44100.0, 2}, {1.0, 44100}, {-1.0, -1}};
    for (const Case& c : cases) {
        auto* p = new Every(k, c.seconds);
        EXPECT_EQ(p->getUpdatePeriod(), c.samples) << c.seconds;
    }
    auto* periodic = new Every(dynamic({0.0}), 0.001);
    const int before = periodic->computed;
    // With a period of 44 samples, 440 ticks make 10 computations, even though the input never
    // changes.
    run(440);
    EXPECT_EQ(periodic->computed - before, 10);
}

TEST_P(Bases, NonInterpolatedFollowsARampEverySampleThenFreezes)
{
    auto* d = dynamic({0.0});
    auto* c = new Copy(d);
    EXPECT_TRUE(c->isFrozen());
    pherin_set_value_time(d, 0, 1.0, 20.0 / 44100.0);
    run(10);
    EXPECT_EQ(c->component(0), d->component(0));
    run(10);
    EXPECT_EQ(c->component(0), 1.0);
    run(4);
    EXPECT_TRUE(c->isFrozen());
}

TEST_P(Bases, BreakpointCopiesOnlyAtBreaksAndChanges)
{
    auto* d = dynamic({0.0});
    Controller* b = make({S("breakpoint"), I(1), P(d)});
    ASSERT_NE(b, nullptr) << detail();
    EXPECT_TRUE(b->isFrozen());
    d->changeBreakpoint(0u, 2.0);
    run(1);
    EXPECT_EQ(b->component(0), 2.0);
    // Lets the controller freeze again, so the ramp below starts from a settled value of 2.
    run(4);
    EXPECT_TRUE(b->isFrozen());

    pherin_set_value_time(d, 0, 1.0, 441.0 / 44100.0);
    run(1);
    const double copied = b->component(0);
    // The copy is taken on the first tick, when d has gone 1/441 of the way from 2 to 1, about
    // 1.9977. It then stays put until tick 441 brings the end of the ramp.
    EXPECT_NEAR(copied, 2.0 - 1.0 / 441.0, 1e-5);
    run(439);
    EXPECT_EQ(b->component(0), copied);
    run(1);
    EXPECT_EQ(b->component(0), 1.0);
    run(3);
    EXPECT_TRUE(b->isFrozen());

    auto* k = new ConstantController(DoubleVector(4.0));
    Controller* overConstant = make({S("breakpoint"), I(1), P(k)});
    ASSERT_NE(overConstant, nullptr);
    EXPECT_TRUE(overConstant->isFrozen());
    pherin_set_value(k, 0, 6.0);
    run(1);
    EXPECT_EQ(overConstant->component(0), 6.0);
}

TEST_P(Bases, EnvelopePlaysItsTable)
{
    // Rows hold a time and a value. Row 0 is left at zero, so the table runs from 0 at 0 s to 1 at
    // 1 s.
    DoubleMatrix table(2, 2);
    table.set(1, 0, 1.0);
    table.set(1, 1, 1.0);
    auto* e = new EnvelopeController(table);
    ASSERT_TRUE(e->isValid());
    // Times are in samples, and a closing entry far ahead follows the table's own; after its last
    // row the envelope holds its value.
    const std::vector<std::int64_t> times{0, 44100, 999999999};
    EXPECT_EQ(e->getBreakpointTimes(), times);
    run(22050);
    EXPECT_NEAR(e->component(0), 0.5, 1e-4);
    run(22050);
    EXPECT_EQ(e->component(0), 1.0);
    run(100);
    EXPECT_EQ(e->component(0), 1.0);
}

TEST_P(Bases, EnvelopeTableErrors)
{
    struct Case {
        std::vector<double> times;
        // An empty table or a first time other than 0 gives -57; times that do not increase give
        // -58. 0.00001 s is 0.441 samples, which falls on sample 0 like the row before it.
        int error;
    } cases[] = {{{}, -57}, {{0.5, 1.0}, -57}, {{0.0, 0.00001}, -58}, {{0.0, -1.0}, -58}, {{0.0, 1.0, 1.0}, -58}};
    for (const Case& c : cases) {
        ctx->clearLastError();
        DoubleMatrix table(int(c.times.size()), 2);
        for (std::size_t r = 0; r < c.times.size(); ++r) table.set(unsigned(r), 0, c.times[r]);
        auto* e = new EnvelopeController(table);
        EXPECT_FALSE(e->isValid());
        EXPECT_EQ(lastError(), c.error) << c.times.size();
        EXPECT_EQ(e->getIndex(), 0u); // never registered
        // A rejected envelope stays out of the registry, so the test has to delete it.
        delete e;
    }
    ctx->clearLastError();
    DoubleMatrix noColumns(3, 0);
    delete new EnvelopeController(noColumns);
    EXPECT_EQ(lastError(), -57);
}

TEST_P(Bases, NullControllerIsEmptyAndFrozen)
{
    auto* n = new NullController();
    EXPECT_EQ(n->getDimension(), 0u);
    EXPECT_EQ(n->samplesToNextBreak(), -1);
    EXPECT_TRUE(n->isFrozen());
    EXPECT_NE(n->getIndex(), 0u);
}

// substitute: the replacement takes the old controller's place in its
// listeners and in the registry, and its listeners are re-registered.
TEST_P(Bases, SubstituteReplacesAnInputEverywhere)
{
    auto* old = dynamic({1.0});
    auto* s = new Sum(old);
    auto* fresh = new ConstantController(DoubleVector(5.0));
    // Read beforehand, because the replacement is expected to take over exactly this position.
    const unsigned oldPosition = old->getIndex();
    old->substitute(old, fresh);
    EXPECT_EQ(s->getSubControllers()[0], fresh);
    EXPECT_EQ(fresh->getIndex(), oldPosition);
    EXPECT_EQ(ctx->registry().controllers()[fresh->getIndex()], fresh);
    ASSERT_EQ(fresh->getListeners().size(), 1u);
    EXPECT_EQ(fresh->getListeners()[0], s);
    // Setting the new input and seeing 8 in s shows that the listener link works, not merely that
    // the lists look right.
    pherin_set_value(fresh, 0, 8.0);
    run(1);
    EXPECT_EQ(s->component(0), 8.0);
    // substitute does not delete the controller it replaces, so that is left to the caller.
    delete old;
}
