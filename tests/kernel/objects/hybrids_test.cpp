// Hybrid objects melted or mixed from two simple objects, their accesses and
// the C API calls that make them; and the object base's smaller operations:
// printing, modes of given coefficients, modes borrowed from another object.
#include "objects_fixture.h"

#include "connections/HybridAccess.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/MessageManager.h"
#include "objects/Hybrids.h"
#include "objects/SimpleObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace objtest;

namespace {

// A simple object of the given modes at two points, its accesses placed
// from 0 to 1 between them.
SimpleObject* part(std::vector<double> f)
{
    std::vector<double> g(f.size(), 2.0);
    std::vector<Controller*> shapes;
    for (std::size_t i = 0; i < f.size(); ++i) shapes.push_back(constant({1.0 / double(i + 1), 0.3 * double(i + 1)}));
    return new MultiplePoints(constant({double(f.size())}), constant(f), constant(g), shapes);
}

std::string* g_text = nullptr;
void collect(const char* t)
{
    if (g_text) *g_text += t;
}

} // namespace

class Hybrids : public ctrltest::Engine {
protected:
    Controller* weight(double h)
    {
        auto* c = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
        c->resize(1);
        c->changeBreakpoint(0u, h);
        return c;
    }
};
CTRL_PRECISIONS(Hybrids);

// Melt: the smaller count, frequencies (1 - h) f_a + h f_b; mix: both sets,
// scaled by 1 - h and by h.
TEST_P(Hybrids, MeltAndMixBlendTheirParts)
{
    SimpleObject* a = part({100, 200, 300, 400, 500});
    SimpleObject* b = part({150, 250, 350});
    Controller* h = weight(0.0);
    auto* melt = new MeltHybridObject(a, b, h);
    EXPECT_EQ(lastError(), 0) << detail();
    ASSERT_EQ(melt->getNumModes(), 3u);
    EXPECT_EQ(melt->getNumPoints(), 0u);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(melt->getFrequency(i), a->getFrequency(i), eps(300));
    h->changeBreakpoint(0u, 1.0);
    run(1);
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(melt->getFrequency(i), b->getFrequency(i), eps(300));
    h->changeBreakpoint(0u, 0.25);
    run(1);
    EXPECT_NEAR(melt->getFrequency(1), 0.75 * 200 + 0.25 * 250, eps(300));

    SimpleObject* c = part({100, 200, 300, 400, 500});
    SimpleObject* d = part({150, 250, 350});
    auto* mix = new MixHybridObject(c, d, weight(0.25));
    ASSERT_EQ(mix->getNumModes(), 8u);
    EXPECT_NEAR(mix->getFrequency(0), 0.75 * 100, eps(100));
    EXPECT_NEAR(mix->getFrequency(5), 0.25 * 150, eps(100));
    EXPECT_STREQ(mix->getClassName(), "MixHybridObject");
    EXPECT_TRUE(mix->isContaining(c));
    EXPECT_TRUE(mix->isContaining(d));
    EXPECT_FALSE(mix->isContaining(a));
    EXPECT_FALSE(c->isContaining(d));
}

// The modal normalisation follows h: 1 / ((1 - h) N_a + h N_b).
TEST_P(Hybrids, TheNormalisationFollowsTheWeight)
{
    SimpleObject* a = part({100, 200, 300});
    SimpleObject* b = singlePoint({150, 250, 350}, {2, 2, 2}, {4.0, 4.0, 4.0});
    Controller* h = weight(0.0);
    auto* melt = new MeltHybridObject(a, b, h);
    const double na = a->getNormalizationController()->component(0);
    const double nb = b->getNormalizationController()->component(0);
    ASSERT_NE(na, nb);
    for (double x : {0.0, 0.3, 1.0}) {
        h->changeBreakpoint(0u, x);
        run(1);
        EXPECT_NEAR(melt->getNormalizationController()->component(0), 1.0 / ((1 - x) / na + x / nb), eps(1.0 / na))
            << x;
    }
}

// The parts leave the run list (the hybrid rings instead) and come back
// when it goes; one already frozen is error 63, the hybrid built all the
// same. Hybrids cannot be saved, cloned, pitched or asked for physics.
TEST_P(Hybrids, PartsStopWhileTheHybridRings)
{
    SimpleObject* a = part({100, 200});
    SimpleObject* b = part({150, 250});
    a->getSpeed()->set(0, 1.0);
    auto* melt = new MeltHybridObject(a, b, weight(0.5));
    EXPECT_TRUE(a->isHybridPart());
    melt->getSpeed()->set(0, 1.0);
    run(64);
    EXPECT_EQ(a->getSpeed()->element(0), 1.0); // a part does not evolve
    EXPECT_NE(melt->getSpeed()->element(0), 1.0);
    // Freezing a part changes nothing while it is one.
    a->freeze();
    EXPECT_FALSE(a->isFrozen());
    delete melt;
    EXPECT_FALSE(a->isHybridPart());
    run(1);
    EXPECT_NE(a->getSpeed()->element(0), 1.0);

    SimpleObject* c = part({100});
    SimpleObject* d = part({200});
    c->freeze();
    auto* late = new MixHybridObject(c, d, weight(0.5));
    EXPECT_EQ(lastError(), -63);
    EXPECT_EQ(late->getNumModes(), 2u);
    EXPECT_TRUE(d->isHybridPart());
    const struct {
        const char* what;
        int error;
        std::function<void()> call;
    } refusals[] = {
        {"save", -48, [&] { late->save("unused.txt", nullptr); }},
        {"clone", -28, [&] { EXPECT_EQ(late->clone(), nullptr); }},
        {"pitch", -129, [&] { late->attachPitchController(1, constant({440.0})); }},
        {"physics", -34, [&] { EXPECT_EQ(late->getPhysical(6), 0.0); }},
    };
    for (const auto& r : refusals) {
        ctx->clearLastError();
        r.call();
        EXPECT_EQ(lastError(), r.error) << r.what;
    }
    // A part made of another hybrid already: 63.
    ctx->clearLastError();
    new MeltHybridObject(d, part({300}), weight(0.5));
    EXPECT_EQ(lastError(), -63);
}

// A hybrid access blends its component accesses' weights, follows them as
// they move, and is an access like any other.
TEST_P(Hybrids, AHybridAccessFollowsItsComponents)
{
    SimpleObject* a = part({100, 200, 300});
    SimpleObject* b = part({150, 250, 350});
    Controller* h = weight(0.25);
    auto* melt = new MeltHybridObject(a, b, h);
    auto* where = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    where->resize(1);
    auto* onA = new Access(a, constant({0.0}), kAccessNormal);
    auto* onB = new Access(b, where, kAccessNormal);
    auto* access = new HybridAccess(melt, onA, onB);
    EXPECT_STREQ(access->getClassName(), "Access");
    ASSERT_EQ(access->getObject(), melt);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(access->getLocation(i), 0.75 * onA->getLocation(i) + 0.25 * onB->getLocation(i), eps()) << i;
    // Moving the component on b moves the hybrid's weights.
    const double before = access->getLocation(2);
    where->changeBreakpoint(0u, 1.0);
    run(1);
    EXPECT_GT(std::fabs(access->getLocation(2) - before), 0.1);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(access->getLocation(i), 0.75 * onA->getLocation(i) + 0.25 * onB->getLocation(i), eps()) << i;
    // A force there moves the hybrid.
    auto* push = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    push->resize(1);
    push->changeBreakpoint(0u, 1.0);
    new ForceConnection(access, push, nullptr);
    run(4);
    EXPECT_GT(std::fabs(access->getSpeed()), 0.0);
}

// The C API: 133 for a dead handle, 80 for the wrong kinds, 3 for accesses
// on no part (a plain object has none), and an access on success.
TEST_P(Hybrids, TheCApiMakesHybridAccesses)
{
    SimpleObject* a = part({100, 200, 300});
    SimpleObject* b = part({150, 250, 350});
    SimpleObject* other = part({120});
    auto* melt = new MeltHybridObject(a, b, weight(0.5));
    auto* onA = new Access(a, constant({0.0}), kAccessNormal);
    auto* onB = new Access(b, constant({0.0}), kAccessNormal);
    auto* onOther = new Access(other, constant({0.0}), kAccessNormal);
    auto* made = static_cast<Root*>(pherin_make_access_hybrid(melt, onA, onB));
    EXPECT_EQ(lastError(), 0) << detail();
    ASSERT_NE(dynamic_cast<HybridAccess*>(made), nullptr);
    EXPECT_TRUE(ctx->script().recordingEnabled() ? ctx->script().isLast("pherin_make_access_hybrid") : true);

    auto* dead = new Access(a, constant({0.0}), kAccessNormal);
    delete dead;
    const struct {
        const char* what;
        Root *hybrid, *first, *second;
        int error;
    } bad[] = {
        {"a plain object", other, onOther, onOther, -3},
        {"an access on no part", melt, onA, onOther, -3},
        {"a dead access", melt, onA, dead, -133},
        {"a null hybrid", nullptr, onA, onB, -133},
        {"a controller for an access", melt, onA, constant({0.0}), -80},
        {"an access for the hybrid", onA, onA, onB, -80},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(pherin_make_access_hybrid(c.hybrid, c.first, c.second), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    // No hybrid has three parts.
    EXPECT_EQ(pherin_make_access_tri_hybrid(melt, onA, onB, onA), nullptr);
    EXPECT_EQ(lastError(), -50);
    EXPECT_EQ(pherin_make_access_tri_hybrid(melt, onA, onB, onOther), nullptr);
    EXPECT_EQ(lastError(), -3);
    EXPECT_EQ(a->makeHybridAccess(1, 2), nullptr);
    EXPECT_EQ(lastError(), -50);
    EXPECT_EQ(a->makeTriHybridAccess(1, 2, 3), nullptr);
    EXPECT_EQ(lastError(), -50);
}

// Objects print at message level 16: their class, and a simple object its
// modes.
TEST_P(Hybrids, ObjectsPrintThemselves)
{
    std::string text;
    g_text = &text;
    ConsoleMgr.setStdOutRedirector(&collect);
    SimpleObject* a = part({100, 200});
    auto* melt = new MeltHybridObject(a, part({300, 400}), weight(0.5));
    melt->print();
    EXPECT_NE(text.find("MeltHybridObject object\n"), std::string::npos) << text;
    text.clear();
    a->print();
    EXPECT_NE(text.find("=====> Simple PHERIN object <=====\n"), std::string::npos) << text;
    EXPECT_NE(text.find("number of modes : 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("frequency vector:\n"), std::string::npos) << text;
    ConsoleMgr.setStdOutRedirector(nullptr);
    g_text = nullptr;
}

// Modes of given coefficients step by them as they stand.
TEST_P(Hybrids, ModesOfGivenCoefficientsStepByThem)
{
    auto* o = new ModalObject(constant({0.0}), constant({0.0}), constant({0.9}), constant({0.01}),
                              constant({-2.0}), constant({0.8}));
    ASSERT_EQ(lastError(), 0) << detail();
    ASSERT_EQ(o->getPosition()->size(), 1u);
    o->getPosition()->set(0, 1.0);
    o->getSpeed()->set(0, 0.5);
    run(1);
    EXPECT_NEAR(o->getPosition()->element(0), 0.9 * 1.0 + 0.01 * 0.5, eps());
    EXPECT_NEAR(o->getSpeed()->element(0), -2.0 * 1.0 + 0.8 * 0.5, eps());
    new ModalObject(nullptr, constant({0.0}), constant({0.9}), constant({0.01}), constant({-2.0}), constant({0.8}));
    EXPECT_EQ(lastError(), -80);
}

// A simple object rings with another's modes; none or another kind: 28.
TEST_P(Hybrids, ModesBorrowedFromAnotherObject)
{
    SimpleObject* a = part({100, 200, 300});
    auto* borrower = new SimpleObject();
    borrower->initialize(a);
    ASSERT_EQ(lastError(), 0) << detail();
    ASSERT_EQ(borrower->getNumModes(), 3u);
    EXPECT_EQ(borrower->getFrequency(2), a->getFrequency(2));
    EXPECT_EQ(borrower->getModeShape(1, 0), a->getModeShape(1, 0));
    EXPECT_EQ(borrower->getSpeed()->size(), 3u);
    // The frequencies are the other's: a change there reaches it.
    a->setFrequency(0, 110.0);
    run(1);
    EXPECT_NEAR(borrower->getFrequency(0), 110.0, eps(110));
    auto* melt = new MeltHybridObject(part({100}), part({200}), weight(0.5));
    borrower->initialize(melt);
    EXPECT_EQ(lastError(), -28);
    borrower->initialize(static_cast<ModalObject*>(nullptr));
    EXPECT_EQ(lastError(), -28);
}
