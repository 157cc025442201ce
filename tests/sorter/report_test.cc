#include "sorter/report.h"

#include <gtest/gtest.h>

namespace
{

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
