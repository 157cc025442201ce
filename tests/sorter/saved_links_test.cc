#include "sorter/saved_links.h"

#include <gtest/gtest.h>

namespace
{

platform_file_id file(unsigned long long device, unsigned long long inode)
{
    platform_file_id id = {};
    id.device = device;
    id.inode = inode;
    id.linked = 1;
    return id;
}

// The table answers for every file noted, and once it is full it keeps
// answering for those and cannot tell for any other.
TEST(SavedLinks, NotedFilesAreFoundAndAFullTableCannotTell)
{
    saved_links_clear();
    platform_file_id a = file(1, 7), same_inode_elsewhere = file(2, 7);
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(&a));
    saved_links_note(nullptr, &a);
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(&a));
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(&same_inode_elsewhere));

    unsigned long long inode = 100;
    for (platform_file_id f = file(1, inode); saved_links_find(&f) != SAVED_LINKS_TOO_MANY;
         f = file(1, ++inode)) {
        ASSERT_LT(inode, 100000u) << "the table never filled";
        saved_links_note(nullptr, &f);
    }
    platform_file_id first = file(1, 100);
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(&a));
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(&first));
    EXPECT_EQ(SAVED_LINKS_TOO_MANY, saved_links_find(&same_inode_elsewhere));

    saved_links_clear();
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(&a));
}

// Links that could not be listed may lead anywhere, even with none noted.
TEST(SavedLinks, UnlistedLinksCannotBeTold)
{
    saved_links_clear();
    saved_links_cannot_tell();
    platform_file_id a = file(1, 7);
    EXPECT_EQ(SAVED_LINKS_TOO_MANY, saved_links_find(&a));
    saved_links_clear();
}

// A link among the demos keeps the file it leads to from going, but not
// itself, which leads there too: only another link does.
TEST(SavedLinks, LinksAmongTheDemosKeepWhatTheyLeadTo)
{
    saved_links_clear();
    static int in_demos;
    platform_file_id target = file(1, 7);
    platform_file_id plain = target, link = target;
    plain.linked = 0;
    saved_links_note(&in_demos, &target);
    EXPECT_EQ(SAVED_LINKS_DEMO_LINK, saved_links_find(&plain));
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(&link));
    saved_links_note(&in_demos, &target);  // a second link to it
    EXPECT_EQ(SAVED_LINKS_DEMO_LINK, saved_links_find(&link));
    saved_links_note(nullptr, &target);  // and a saved demo's
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(&link));
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(&plain));
    saved_links_clear();
}

}  // namespace
