// Objects keep their construction controllers in their group when a model
// splits, and a split model of independent objects sounds exactly like the
// same model computed on one thread.
#include "objects_fixture.h"

#include "core/OutputManager.h"

#include <algorithm>

using namespace objtest;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;

namespace {

// Compares pointers, so a controller counts as present only if the very same instance is in the
// list, not one with equal values.
bool contains(const std::vector<Root*>& list, const Root* r)
{
    return std::find(list.begin(), list.end(), r) != list.end();
}

// Two independent single points, each struck, each with a named frequency
// controller and an output channel.
void buildPair(Context* ctx)
{
    // The constructors below take no context, so the one to build in must be made current first.
    // It stays current after the return.
    pherin_set_current_context(ctx);
    static const char* names[2] = {"pitch_a", "pitch_b"};
    for (int k = 0; k < 2; ++k) {
        DoubleVector f(2u);
        // The second object doubles the first: modes at 220 and 331 for k = 0, at 440 and 662 for
        // k = 1.
        f.set(0, 220.0 * (k + 1));
        f.set(1, 331.0 * (k + 1));
        auto* freq = new DynamicEnvelopeController(2, -1.0, &f, names[k]);
        auto* o = new SinglePoint(constant({2.0}), freq, constant({1.0, 2.0}), constant({1.0, 0.7}));
        // No force is connected. The sound comes from these initial speeds alone.
        o->getSpeed()->set(0, 1.0);
        o->getSpeed()->set(1, -0.5);
        Root* a = pherin_make_access(o, constant({0.0}), "normal");
        // A failed ASSERT leaves only this function; the calling test carries on.
        ASSERT_NE(a, nullptr);
        ASSERT_NE(pherin_make_point_output(Rec({P(a), I(k)}).a), nullptr);
    }
}

} // namespace

TEST(ObjectGroups, ConstructionControllersAreDependents)
{
    Context* ctx = pherin_make_context();
    Controller* count = constant({2.0});
    Controller* f = constant({100.0, 200.0});
    Controller* g = constant({1.0, 1.0});
    Controller* s0 = constant({1.0, 0.5});
    Controller* s1 = constant({0.5, 1.0});
    auto* multi = new MultiplePoints(count, f, g, {s0, s1});
    // Shares four controllers with the first object. Only s1 belongs to one object alone, so it is
    // checked apart from the loop.
    auto* single = new SinglePoint(count, f, g, s0);
    for (Object* o : {static_cast<Object*>(multi), static_cast<Object*>(single)}) {
        std::vector<Root*> seen;
        const std::vector<Root*> deps = o->getDependents(seen);
        EXPECT_EQ(deps.front(), o);
        for (Root* c : {static_cast<Root*>(count), static_cast<Root*>(f), static_cast<Root*>(g),
                        static_cast<Root*>(s0)})
            EXPECT_TRUE(contains(deps, c)) << o->getClassName();
        // This controller was not passed to the constructor, yet it has to be in the group too.
        EXPECT_TRUE(contains(deps, o->getNormalizationController()));
    }
    std::vector<Root*> seen;
    EXPECT_TRUE(contains(multi->getDependents(seen), s1));
    pherin_destroy_context(ctx);
}

TEST(ObjectMulti, SplitObjectsSoundExactlyAsOnOneThread)
{
    for (const char* precision : {"double", "float"}) {
        Context* multi = pherin_make_context();
        // Set before building, so that the objects are made under the chosen precision.
        pherin_set_precision(multi, precision);
        buildPair(multi);
        Context* single = pherin_make_context();
        pherin_set_precision(single, precision);
        buildPair(single);
        // Building the second model left its context current, so the one to split is selected
        // again.
        pherin_set_current_context(multi);
        ASSERT_EQ(pherin_multi(multi), 0);
        // Without two parts the comparison below would not exercise a split at all.
        ASSERT_EQ(multi->getSubContexts().size(), 2u) << precision;

        constexpr unsigned kFrames = 64;
        std::vector<float> a(kFrames * 2), b(kFrames * 2);
        long mismatches = 0;
        double energy = 0.0;
        for (int blk = 0; blk < 400; ++blk) {
            // Both models get the same change before the same block: pitch_b at block 0, pitch_a
            // at 37 with 237 and 374, and so on in turn up to block 370.
            if (blk % 37 == 0) {
                const double v[3] = {200.0 + blk, 300.0 + 2 * blk, 0.01}; // values and a ramp time
                ASSERT_EQ(pherin_message(multi, blk % 2 ? "pitch_a" : "pitch_b", 3, v), 0);
                ASSERT_EQ(pherin_message(single, blk % 2 ? "pitch_a" : "pitch_b", 3, v), 0);
            }
            ASSERT_EQ(multi->runBlock(kFrames), 0);
            ASSERT_EQ(single->runBlock(kFrames), 0);
            ASSERT_EQ(multi->outputs().copy(a.data(), 2, 0, kFrames), kFrames);
            ASSERT_EQ(single->outputs().copy(b.data(), 2, 0, kFrames), kFrames);
            for (std::size_t i = 0; i < a.size(); ++i) {
                // No tolerance: one differing bit of a nonzero sample counts, and so does a NaN,
                // which is unequal even to itself.
                mismatches += a[i] != b[i] ? 1 : 0;
                // Two silent outputs would match as well, so the energy shows there was something
                // to compare.
                energy += double(a[i]) * a[i];
            }
        }
        EXPECT_EQ(mismatches, 0) << precision;
        EXPECT_GT(energy, 1e-6) << precision; // both objects sound
        pherin_destroy_context(single);
        pherin_destroy_context(multi);
    }
}
