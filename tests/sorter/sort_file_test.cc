#include "sorter/sort_file.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(SaveName, RewritesOnlyDollarDigitBeforeTheLastFour)
{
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
    EXPECT_EQ(-1, make_save_name(out, sizeof out, "abcd$1.cv"));
}

TEST(DemoTime, MinutesSecondsAndTruncatedHundredths)
{
    const struct {
        int count;
        const char* line;
    } cases[] = {
        {0, "time = 0:00.00\n"},
        {2 * 2100 + 5 * 35 + 17, "time = 2:05.48\n"},
        {2100 - 1, "time = 0:59.97\n"},
        {34, "time = 0:00.97\n"},
        {35, "time = 0:01.00\n"},
        {2100, "time = 1:00.00\n"},
        {400, "time = 0:11.42\n"},
        {150 * 2100, "time = 150:00.00\n"},
        {2147483647, "time = 1022611:15.62\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        print_demo_time(c.count);
        EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout()) << c.count;
    }
}

}  // namespace
