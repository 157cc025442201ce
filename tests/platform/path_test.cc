#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/host_platform.h"

namespace
{

// A path's key is what the host compares names by: never 0, which stands
// for none, and one for two paths that differ only in the case of their
// letters, which Windows and its shares take for one file.
TEST(PathKey, DiffersForNearPathsAndFoldsCase)
{
    EXPECT_NE(test_platform.path_key(&test_platform, "demos/save/a.CV"),
              test_platform.path_key(&test_platform, "demos/save/b.CV"));
    EXPECT_EQ(test_platform.path_key(&test_platform, "demos/save/Lvl01.CV"),
              test_platform.path_key(&test_platform, "demos/save/lvl01.cv"));
    EXPECT_EQ(test_platform.path_key(&test_platform, "x"),
              test_platform.path_key(&test_platform, "x"));
    EXPECT_NE(0u, test_platform.path_key(&test_platform, ""));
}

}  // namespace
