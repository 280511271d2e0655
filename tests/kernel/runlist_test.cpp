#include "core/ActiveSet.h"
#include "core/RunList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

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
    EXPECT_EQ(r.links(), (std::vector<int>{1, 2, -1, 0}));
    r.erase(3);
    EXPECT_EQ(r.links(), (std::vector<int>{1, 0, -1}));
    EXPECT_EQ(walked(r), (std::vector<int>{1}));
}

// The registry's controller set against the linked form, over random
// registrations, erasures, freezes and wakes (across several words of bits):
// the same positions are active after every step, and a walk whose visits
// freeze the visited position and wake or freeze others (earlier and later
// ones) visits the same positions in the same order.
TEST(ActiveSet, FollowsTheLinkedFormThroughChangesAndWalksThatChangeIt)
{
    std::mt19937 random(7);
    RunList linked;
    Pherin::ActiveSet set;
    const auto same = [&](const char* when) {
        ASSERT_EQ(set.size(), linked.size()) << when;
        ASSERT_EQ(set.activeCount(), linked.activeCount()) << when;
        for (std::size_t k = 0; k < linked.size(); ++k) ASSERT_EQ(set.isActive(k), linked.isActive(k)) << when << " " << k;
    };
    for (int step = 0; step < 3000; ++step) {
        const int n = int(linked.size());
        const int k = 1 + int(random() % unsigned(std::max(n - 1, 1)));
        switch (random() % 8) {
        case 0:
            linked.appendActive();
            set.appendActive();
            break;
        case 1:
            linked.appendInactive();
            set.appendInactive();
            break;
        case 2:
            if (n > 40 && random() % 4 == 0) {
                linked.erase(k);
                set.erase(k);
            }
            break;
        case 3:
        case 4:
            linked.deactivate(k);
            set.deactivate(k);
            break;
        default:
            linked.activate(k);
            set.activate(k);
            break;
        }
        same("after a change");
        if (step % 50 != 0) continue;
        // Each visit of a walk: freeze the visited position at times, and wake
        // or freeze one other position.
        std::vector<std::pair<int, int>> plan(linked.size() + 1);
        for (auto& p : plan) p = {int(random() % 3), int(random() % linked.size())};
        std::vector<int> order[2];
        const auto visit = [&](auto& list, std::vector<int>& seen, std::size_t q) {
            seen.push_back(int(q));
            const auto& [what, other] = plan[q];
            if (what == 0) list.deactivate(int(q));
            if (what == 1) list.activate(other);
            else list.deactivate(other);
        };
        // The linked form walked as the registry walked it.
        {
            std::size_t q = 0;
            int s = linked.links()[0];
            int guard = 0;
            while (s != 0 && ++guard < 100000) {
                q = std::size_t(int(q) + s);
                visit(linked, order[0], q);
                s = linked.links()[q];
                if (s < 0) {
                    q = std::size_t(int(q) + s);
                    s = linked.links()[q];
                }
            }
        }
        // A faulty walk that comes back to earlier positions stops at twice
        // the linked walk's length.
        for (std::size_t q = set.next(0); q != 0 && order[1].size() <= 2 * order[0].size(); q = set.next(q))
            visit(set, order[1], q);
        ASSERT_EQ(order[1], order[0]) << "step " << step;
        same("after a walk");
    }
    EXPECT_GT(linked.size(), 300u);
}
