// Connections keep coupled objects in one group when a model splits; a split
// model of glued and pushed patches sounds exactly as on one thread; each
// sub-context's solver holds its own group's connections only.
#include "connections_fixture.h"

#include "connections/ConnectionManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "objects/objects.h"

#include <algorithm>

using namespace conntest;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

// Checks how coupled objects are grouped and that splitting a model into sub-contexts leaves its
// sound unchanged. buildPatches() fills a context with independent patches, each two glued
// oscillators and a push with an output channel of its own. The first test asks the dependency
// walk and findGroups() for the groups. The second builds the same patches twice, splits one copy,
// sends both the same messages and compares their output block by block.
constexpr int kPatches = 4;
// Indexed by patch. The names let the registry deliver a message to one patch's force controller
// in either copy.
const char* const kForceNames[kPatches] = {"push_a", "push_b", "push_c", "push_d"};

// Four patches: two oscillators glued together (weighted), one pushed by a
// named force, an output channel each (sums of channels would depend on
// the order of the groups).
std::vector<Connection*> buildPatches(Context* ctx)
{
    // The makers that follow build in the current context, so it is set first, and it stays set on
    // return.
    pherin_set_current_context(ctx);
    ctx->outputs().setNum(kPatches);
    std::vector<Connection*> made;
    for (int k = 0; k < kPatches; ++k) {
        auto* o1 = oscillator(180.0 + 40.0 * k, 2.0);
        auto* o2 = objtest::singlePoint({310.0 + 25.0 * k, 777.0}, {4.0, 9.0}, {1.0, 0.6});
        // A starting speed makes each patch sound before a force message arrives.
        o1->getSpeed()->set(0, 1.0);
        DoubleVector f(1u);
        f.set(0, 0.0);
        // Starts at 0, so the push is silent until a message moves it.
        auto* force = new DynamicEnvelopeController(1, -1.0, &f, kForceNames[k]);
        Root* a = pherin_make_access(o1, constant({0.0}), "normal");
        Root* b = pherin_make_access(o2, constant({0.0}), "normal");
        // Glue goes in at even indices and the push at odd ones, so made[0] is the first patch's
        // glue.
        made.push_back(static_cast<Connection*>(pherin_make_connection(Rec({S("adhere"), P(a), P(b), P(constant({0.8}))}).a)));
        made.push_back(static_cast<Connection*>(pherin_make_connection(Rec({S("force"), P(b), P(force)}).a)));
        EXPECT_NE(made.back(), nullptr);
        EXPECT_NE(pherin_make_point_output(Rec({P(b), I(k)}).a), nullptr);
    }
    return made;
}

} // namespace

TEST(ConnectionGroups, ConnectionsHoldTheirObjectsTogether)
{
    Context* ctx = pherin_make_context();
    std::vector<Connection*> made = buildPatches(ctx);
    std::vector<Root*> seen;
    // The walk from a glue must reach its accesses, their objects and the controller of its
    // weight; one left out could land in another group.
    std::vector<Root*> deps = made[0]->getDependents(seen);
    for (Access* r : made[0]->getAccesses()) {
        EXPECT_NE(std::find(deps.begin(), deps.end(), r), deps.end());
        EXPECT_NE(std::find(deps.begin(), deps.end(), r->getObject()), deps.end());
    }
    EXPECT_NE(std::find(deps.begin(), deps.end(), made[0]->getWeightAction()), deps.end());
    EXPECT_EQ(findGroups(ctx).size(), std::size_t(kPatches));
    pherin_destroy_context(ctx);
}

TEST(ConnectionMulti, SplitPatchesSoundExactlyAsOnOneThread)
{
    for (const char* precision : {"double", "float"}) {
        Context* multi = pherin_make_context();
        pherin_set_precision(multi, precision);
        buildPatches(multi);
        Context* single = pherin_make_context();
        pherin_set_precision(single, precision);
        buildPatches(single);
        // Building the second copy made that one current, so the copy to be split is selected
        // again.
        pherin_set_current_context(multi);
        ASSERT_EQ(pherin_multi(multi), 0);
        ASSERT_EQ(multi->getSubContexts().size(), std::size_t(kPatches)) << precision;
        // Each solver holds its own group only; the parent's lists and the
        // other groups' connections are untouched.
        EXPECT_EQ(multi->connections().unknownConnections().size(), std::size_t(kPatches));
        // A patch has one glue and one push, hence one entry in each list.
        for (Context* sub : multi->getSubContexts()) {
            ASSERT_EQ(sub->connections().unknownConnections().size(), 1u);
            ASSERT_EQ(sub->connections().knownConnections().size(), 1u);
            EXPECT_EQ(sub->connections().unknownConnections()[0]->getContext(), sub);
        }

        constexpr unsigned kFrames = 64;
        std::vector<float> a(kFrames * kPatches), b(kFrames * kPatches);
        long mismatches = 0;
        int firstBad = -1;
        double energy = 0.0;
        for (int blk = 0; blk < 300; ++blk) {
            // Blocks 0, 23, 46 and 69 address patches 0, 3, 2 and 1, so the messages go round all
            // four. Block 46 sends 0.01 · 4 - 0.02 = 0.02. Both copies get the message before the
            // same block.
            if (blk % 23 == 0) {
                const double v[2] = {0.01 * (blk % 7) - 0.02, 0.003}; // value and ramp time
                multi->registry().message(kForceNames[blk % kPatches], 2, v);
                single->registry().message(kForceNames[blk % kPatches], 2, v);
            }
            ASSERT_EQ(multi->runBlock(kFrames), 0);
            ASSERT_EQ(single->runBlock(kFrames), 0);
            ASSERT_EQ(multi->outputs().copy(a.data(), kPatches, 0, kFrames), kFrames);
            ASSERT_EQ(single->outputs().copy(b.data(), kPatches, 0, kFrames), kFrames);
            for (std::size_t i = 0; i < a.size(); ++i) {
                // The comparison is exact, with no tolerance. The counter goes up only on a
                // difference, and its old value of 0 marks the first, whose block is kept.
                if (a[i] != b[i] && mismatches++ == 0) firstBad = blk;
                // Guards against two silent outputs passing as equal.
                energy += double(a[i]) * a[i];
            }
        }
        EXPECT_EQ(mismatches, 0) << precision << " from block " << firstBad;
        EXPECT_GT(energy, 1e-9) << precision;
        pherin_destroy_context(single);
        pherin_destroy_context(multi);
    }
}
