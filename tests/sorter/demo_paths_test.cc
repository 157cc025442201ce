/*
 * Checks make_save_name on names with and without an attempt number, and on a buffer that is too
 * small.
 */
#include "sorter/demo_paths.h"

#include <gtest/gtest.h>

namespace
{

TEST(SaveName, RewritesOnlyDollarDigitBeforeTheLastFour)
{
    // The dollar must be fifth from the end and a digit fourth; those five characters become .CV,
    // whatever the last three are.
    const struct {
        const char* name;
        const char* save_name;
    } cases[] = {
        {"lvl07$3.cv", "lvl07.CV"},
        {"lvl07$0.cv", "lvl07.CV"},
        {"lvl07$9.CV", "lvl07.CV"},
        {"x$3.cv", "x.CV"},
        {"$1.cv", ".CV"},
        {"x$a.cv", "x$a.cv"},
        {"x.cv", "x.cv"},
        {"a.cv", "a.cv"},
        {".cv", ".cv"},
        {"lvl07.cv", "lvl07.cv"},
        {"x$12.cv", "x$12.cv"},
        {"x$1abc", "x.CV"},
        {"$1", "$1"},
        {"X$5.Cv", "X.CV"},
    };
    for (const auto& c : cases) {
        char out[260];
        EXPECT_EQ(0, make_save_name(out, sizeof out, c.name)) << c.name;
        EXPECT_STREQ(c.save_name, out) << c.name;
    }
}

TEST(SaveName, NeverTruncates)
{
    char out[8];
    EXPECT_EQ(0, make_save_name(out, sizeof out, "ab$1.cv"));
    EXPECT_STREQ("ab.CV", out);
    // The result abcd.CV would fit in 8 bytes, but the 9-character name itself does not, and that
    // decides.
    EXPECT_EQ(-1, make_save_name(out, sizeof out, "abcd$1.cv"));
}

}  // namespace
