/*
 * Checks the link vector of RunList after each way of changing it. Entry 0 is the head and
 * positions count from 1; an active entry holds the step to the next active position, with 0
 * ending the walk, and a frozen one the negative step back to the last active entry before it. The
 * tests build a list, mostly through make, change it, and compare exact links along with the
 * active count or the walked positions.
 */
#include "core/RunList.h"

#include <gtest/gtest.h>

using Pherin::RunList;

namespace {

RunList make(int n, std::initializer_list<int> inactive)
{
    RunList r;
    for (int i = 0; i < n; ++i) r.appendActive();
    for (int k : inactive) r.deactivate(k);
    return r;
}

std::vector<int> walked(const RunList& r)
{
    std::vector<int> out;
    r.walk([&](std::size_t q) { out.push_back(int(q)); });
    return out;
}

} // namespace

TEST(RunList, FrozenPositionsPointBackToTheLastActiveOne)
{
    RunList r = make(5, {2, 3});
    EXPECT_EQ(r.links(), (std::vector<int>{1, 3, -1, -2, 1, 0}));
    EXPECT_EQ(r.activeCount(), 3);
    EXPECT_EQ(walked(r), (std::vector<int>{1, 4, 5}));
}

TEST(RunList, FreezeAndUnfreezeFollowTheWorkedExamples)
{
    RunList r = make(5, {2, 3});
    r.deactivate(4);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 4, -1, -2, -3, 0}));
    r.activate(2);
    // Position 2 takes over the rest of the frozen run: 1 now steps 1 to it, it steps 3 to 5, and
    // 3 and 4 count back to 2 instead of 1.
    EXPECT_EQ(r.links(), (std::vector<int>{1, 1, 3, -1, -2, 0}));
    EXPECT_EQ(walked(r), (std::vector<int>{1, 2, 5}));
}

TEST(RunList, FreezingTheLastActivePositionEndsTheWalkBeforeIt)
{
    RunList r = make(4, {});
    r.deactivate(4);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 1, 1, 0, -1}));
    r.deactivate(3);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 1, 0, -1, -2}));
    r.activate(4);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 1, 2, -1, 0}));
    r.activate(3);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST(RunList, RepeatedFreezeOrUnfreezeChangesNothing)
{
    RunList r = make(5, {2});
    const auto before = r.links();
    r.deactivate(2);
    EXPECT_EQ(r.links(), before);
    r.activate(3);
    EXPECT_EQ(r.links(), before);
    EXPECT_EQ(r.activeCount(), 4);
}

TEST(RunList, AllFrozenWalksNothing)
{
    RunList r = make(3, {1, 2, 3});
    EXPECT_EQ(r.activeCount(), 0);
    EXPECT_TRUE(walked(r).empty());
    EXPECT_EQ(r.links(), (std::vector<int>{0, -1, -2, -3}));
}

TEST(RunList, AppendInactiveAndEraseKeepTheLinksConsistent)
{
    RunList r;
    r.appendActive();   // 1
    r.appendInactive(); // 2
    r.appendInactive(); // 3
    r.appendActive();   // 4
    EXPECT_EQ(r.links(), (std::vector<int>{1, 3, -1, -2, 0}));
    r.erase(2);
    // Positions after the erased one move down by one, so the old 4 is now 3 and the step from 1
    // shrinks from 3 to 2.
    EXPECT_EQ(r.links(), (std::vector<int>{1, 2, -1, 0}));
    r.erase(3);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 0, -1}));
    EXPECT_EQ(walked(r), (std::vector<int>{1}));
}
