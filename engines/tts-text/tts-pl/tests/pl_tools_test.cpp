/*
 * Checks that col_cpy writes strings and numbers as consecutive terminated columns and moves the
 * caller's pointer past each terminator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pl_tools.h"

namespace {

TEST(PlTools, ColumnsFollowEachOther) {
    char area[32];
    // Non-zero filler makes a missing terminator show up in the string comparisons.
    memset(area, 'x', sizeof area);
    char* p = area;
    char* a = etts::col_cpy(p, "ab");
    char* b = etts::col_cpy(p, -12);
    char* c = etts::col_cpy(p, "");
    EXPECT_EQ(area, a);
    EXPECT_STREQ("ab", a);
    // "ab" takes three bytes with its terminator, "-12" four and "" one, giving offsets 3, 7 and
    // 8.
    EXPECT_EQ(area + 3, b);
    EXPECT_STREQ("-12", b);
    EXPECT_EQ(area + 7, c);
    EXPECT_STREQ("", c);
    EXPECT_EQ(area + 8, p);
}

}  // namespace
