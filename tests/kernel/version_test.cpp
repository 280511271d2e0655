/*
 * Compares the library's version text as a whole, so a changed version number fails here.
 */
#include <gtest/gtest.h>
#include <string>
#include "pherin.h"

TEST(Library, ReportsVersion)
{
    EXPECT_EQ(std::string(pherin_library_version()), "Pherin 2.1.0");
}
