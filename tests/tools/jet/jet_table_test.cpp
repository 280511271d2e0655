// The jet's receptivity table: what the tool checks holds, and the shipped
// source is the tool's output to the byte.
#include "JetTable.h"
#include "../../support/SourceDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

TEST(JetTable, HoldsWhatItMustAndShipsAsMade)
{
    const std::vector<jettable::Row> rows = jettable::makeTable();
    const std::vector<std::string> misses = jettable::check(rows);
    EXPECT_TRUE(misses.empty()) << misses.front();
    ASSERT_EQ(rows.size(), 390u);
    // The given rows come back as given; every section a band-pass.
    EXPECT_NEAR(rows[100][3], -1.8624682, 5e-8);
    EXPECT_NEAR(rows[389][4], 0.6081979, 5e-8);
    for (const auto& r : rows) EXPECT_EQ(r[2], -r[0]);
    // The checks catch a table that breaks them.
    std::vector<jettable::Row> broken = rows;
    broken[200][0] = broken[200][2] = 0.0;
    broken[300][3] = rows[299][3] * 1.001;
    EXPECT_GE(jettable::check(broken).size(), 2u);

    std::ifstream in(OMVELA::test::sourceDir() / "kernel/objects/JetReceptivityTable.cpp", std::ios::binary);
    std::stringstream shipped;
    shipped << in.rdbuf();
    EXPECT_EQ(jettable::source(rows), shipped.str()) << "remake it with jet-table";
    EXPECT_EQ(jettable::source(jettable::makeTable()), jettable::source(rows));
}
