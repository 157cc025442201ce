#include <gtest/gtest.h>

#include "platform/platform.h"

namespace
{

// A path's key is what the host compares names by: never 0, which stands
// for none, and one for two paths that differ only in the case of their
// letters, which Windows and its shares take for one file.
TEST(PathKey, DiffersForNearPathsAndFoldsCase)
{
    EXPECT_NE(platform.path_key("demos/save/a.CV"), platform.path_key("demos/save/b.CV"));
    EXPECT_EQ(platform.path_key("demos/save/Lvl01.CV"), platform.path_key("demos/save/lvl01.cv"));
    EXPECT_EQ(platform.path_key("x"), platform.path_key("x"));
    EXPECT_NE(0u, platform.path_key(""));
}

}  // namespace
