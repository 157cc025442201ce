#include <gtest/gtest.h>

#include <string>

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

// A kept name is the path and the suffix, with the last part of the path
// cut short where the name would be too long for a file system: at the
// start of a character (of one to four bytes), never within one.
TEST(KeptName, ALongNameIsCutAtTheStartOfACharacter)
{
    const std::string sep(1, PLATFORM_SEPARATOR);
    for (const std::string letter : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xae"}) {
        for (size_t plain = 0; plain < 4; plain++) {
            std::string name(plain, 'x');
            while (name.size() + letter.size() <= PLATFORM_NAME_BYTES)
                name += letter;
            char kept[PLATFORM_PATH_SIZE];
            ASSERT_EQ(0, platform_kept_name(kept, sizeof kept, ("demos" + sep + name).c_str(), 2));
            std::string got = kept;
            const std::string suffix = std::string(PLATFORM_KEPT_SUFFIX) + "-2";
            ASSERT_EQ("demos" + sep, got.substr(0, 6));
            std::string cut = got.substr(6);
            ASSERT_GE(cut.size(), suffix.size());
            ASSERT_EQ(suffix, cut.substr(cut.size() - suffix.size()));
            cut.resize(cut.size() - suffix.size());
            EXPECT_LE(cut.size() + suffix.size(), (size_t)PLATFORM_NAME_BYTES) << got;
            // The longest whole-character start of the name that fits.
            size_t whole = plain;
            while (whole + letter.size() + suffix.size() <= PLATFORM_NAME_BYTES)
                whole += letter.size();
            EXPECT_EQ(name.substr(0, whole), cut) << "letter of " << letter.size() << " bytes";
        }
    }
    char kept[PLATFORM_PATH_SIZE];
    ASSERT_EQ(0, platform_kept_name(kept, sizeof kept, "a.CV", 1));
    EXPECT_EQ(std::string("a.CV") + PLATFORM_KEPT_SUFFIX, kept);
}

}  // namespace
