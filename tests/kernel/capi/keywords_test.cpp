/*
 * Checks case-blind name lookup in symbol tables, with and without the sorted flag, along with the
 * comparison and the order check that a sorted lookup depends on.
 */
#include <gtest/gtest.h>

#include "core/Keywords.h"

using Pherin::Pherin_Symbol;

namespace {
const Pherin_Symbol kSorted[] = {
    {"admittance", 3, "sp.", {0, 0}}, {"clip", 9, "s", {0, 0}}, {"mode-loss", 24, "spi", {0, 0}},
    {"num-modes", 27, "sp", {0, 0}},  {"value", 48, "spi", {0, 0}},
};
// Out of order even when case is ignored, since "NORMAL" comes before "CLIP"; it may only be
// searched with the sorted flag false.
const Pherin_Symbol kUnsorted[] = {
    {"NORMAL", 1, "s", {0, 0}}, {"CLIP", 2, "s", {0, 0}}, {"single-point", 3, "s", {0, 0}},
};
} // namespace

TEST(Keywords, LookupIgnoresCase)
{
    struct Case {
        const char* name;
        int sortedId;   // -1: not found
        int unsortedId;
    };
    const Case cases[] = {
        {"clip", 9, 2},       {"CLIP", 9, 2},        {"Clip", 9, 2},       {"admittance", 3, -1},
        {"VALUE", 48, -1},    {"Single-Point", -1, 3}, {"normal", -1, 1},  {"cli", -1, -1},
        {"clipx", -1, -1},    {"", -1, -1},          {"zzz", -1, -1},      {"mode-loss", 24, -1},
    };
    for (const Case& c : cases) {
        const Pherin_Symbol* s = Pherin::pherin_get_symbol(kSorted, 5, c.name, true);
        const Pherin_Symbol* u = Pherin::pherin_get_symbol(kUnsorted, 3, c.name, false);
        // No id in either table is -1, so -1 can stand for a null result. "cli" and "clipx" both
        // miss "clip": the whole name has to match.
        EXPECT_EQ(s ? s->id : -1, c.sortedId) << c.name;
        EXPECT_EQ(u ? u->id : -1, c.unsortedId) << c.name;
    }
    EXPECT_EQ(Pherin::pherin_get_symbol(kSorted, 5, nullptr, true), nullptr);
    EXPECT_EQ(Pherin::pherin_get_symbol(nullptr, 5, "clip", true), nullptr);
    EXPECT_EQ(Pherin::pherin_get_symbol(kSorted, 0, "clip", true), nullptr);
}

TEST(Keywords, CompareAndSortedCheck)
{
    EXPECT_EQ(Pherin::Pherin_Symbol_compare("ABC", "abc"), 0);
    // Only holds with case folded: as plain ASCII, 'B' (66) would come before 'a' (97).
    EXPECT_LT(Pherin::Pherin_Symbol_compare("a", "B"), 0);
    EXPECT_LT(Pherin::Pherin_Symbol_compare("num-modes", "num-nodes"), 0);
    EXPECT_TRUE(Pherin::symbolTableSorted(kSorted, 5));
    EXPECT_FALSE(Pherin::symbolTableSorted(kUnsorted, 3));
}
