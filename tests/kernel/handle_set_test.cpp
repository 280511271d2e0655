#include "core/HandleSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

using Pherin::HandleSet;
using Pherin::Root;

namespace {

// Addresses only: the set never reads what they point at.
const Root* address(unsigned k)
{
    return reinterpret_cast<const Root*>(std::uintptr_t(0x10000) + 48u * k);
}

} // namespace

// Insertions and removals in random order over a few hundred addresses (runs
// of neighbouring entries form in the table at every size it grows through):
// after every step the set holds exactly what a reference set holds, for every
// address of the pool.
TEST(HandleSet, HoldsExactlyTheAddressesLeftInItThroughGrowthAndRemovals)
{
    const struct {
        unsigned pool, steps;
        double insertShare;
    } cases[] = {{40, 2000, 0.5}, {300, 6000, 0.7}, {1000, 8000, 0.9}, {64, 3000, 0.3}};
    for (const auto& c : cases) {
        std::mt19937 random(c.pool);
        HandleSet set;
        std::set<const Root*> reference;
        for (unsigned s = 0; s < c.steps; ++s) {
            const Root* r = address(random() % c.pool);
            if (std::uniform_real_distribution<double>(0.0, 1.0)(random) < c.insertShare) {
                set.insert(r);
                reference.insert(r);
            } else {
                set.erase(r);
                reference.erase(r);
            }
            ASSERT_EQ(set.size(), reference.size()) << "pool " << c.pool << " step " << s;
            if (s % 97 != 0 && s + 1 != c.steps) continue;
            for (unsigned k = 0; k < c.pool + 8; ++k) {
                ASSERT_EQ(set.contains(address(k)), reference.count(address(k)) == 1)
                    << "pool " << c.pool << " step " << s << " address " << k;
            }
        }
        // Emptied one by one, then cleared: nothing is left.
        for (const Root* r : reference) set.erase(r);
        EXPECT_EQ(set.size(), 0u);
        for (unsigned k = 0; k < c.pool; ++k) EXPECT_FALSE(set.contains(address(k)));
        set.insert(address(1));
        set.clear();
        EXPECT_FALSE(set.contains(address(1)));
        EXPECT_FALSE(set.contains(nullptr));
    }
}
