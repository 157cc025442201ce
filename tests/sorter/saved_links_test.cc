#include "sorter/saved_links.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A table of links that frees the names it keeps when it goes.
struct links_deleter {
    void operator()(saved_links* links) const
    {
        saved_links_clear(links, LINK_LIMIT);
        delete links;
    }
};
std::unique_ptr<saved_links, links_deleter> new_links()
{
    return std::unique_ptr<saved_links, links_deleter>(new saved_links());
}

platform_file_id file(unsigned long long device, unsigned long long inode)
{
    platform_file_id id = {};
    id.device = device;
    id.inode = inode;
    id.linked = 1;
    return id;
}

// The table answers for every file noted, and once it is full it keeps
// answering for those and cannot tell for any other: at its own size, and
// at a limit the run sets.
TEST(SavedLinks, NotedFilesAreFoundAndAFullTableCannotTell)
{
    auto links = new_links();
    for (int limit : {LINK_LIMIT, 3}) {
        SCOPED_TRACE(limit);
        saved_links_clear(links.get(), limit);
        platform_file_id a = file(1, 7), same_inode_elsewhere = file(2, 7);
        EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(links.get(), &a));
        saved_links_note_saved(links.get(), "l.CV", 0, &a);
        EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(links.get(), &a));
        EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(links.get(), &same_inode_elsewhere));

        unsigned long long inode = 100;
        for (platform_file_id f = file(1, inode);
             saved_links_find(links.get(), &f) != SAVED_LINKS_TOO_MANY; f = file(1, ++inode)) {
            ASSERT_LT(inode, 100000u) << "the table never filled";
            saved_links_note_saved(links.get(), "l.CV", 0, &f);
        }
        EXPECT_EQ(100u + limit, inode) << "a refused right after the limit";
        platform_file_id first = file(1, 100);
        EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(links.get(), &a));
        EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(links.get(), &first));
        EXPECT_EQ(SAVED_LINKS_TOO_MANY, saved_links_find(links.get(), &same_inode_elsewhere));
    }
    saved_links_clear(links.get(), LINK_LIMIT);
    platform_file_id a = file(1, 7);
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(links.get(), &a));
}

// Links that could not be listed may lead anywhere, even with none noted.
TEST(SavedLinks, UnlistedLinksCannotBeTold)
{
    auto links = new_links();
    saved_links_clear(links.get(), LINK_LIMIT);
    saved_links_cannot_tell(links.get());
    platform_file_id a = file(1, 7);
    EXPECT_EQ(SAVED_LINKS_TOO_MANY, saved_links_find(links.get(), &a));
}

// A link among the demos keeps the file it leads to from going, but not
// itself, which leads there too: only another link does.
TEST(SavedLinks, LinksAmongTheDemosKeepWhatTheyLeadTo)
{
    auto links = new_links();
    saved_links_clear(links.get(), LINK_LIMIT);
    platform_file_id target = file(1, 7);
    platform_file_id plain = target, link = target;
    plain.linked = 0;
    saved_links_note_demo(links.get(), "l$1.cv", 0, &target);
    EXPECT_EQ(SAVED_LINKS_DEMO_LINK, saved_links_find(links.get(), &plain));
    EXPECT_EQ(SAVED_LINKS_NONE, saved_links_find(links.get(), &link));
    saved_links_note_demo(links.get(), "l$1.cv", 0, &target);  // a second link to it
    EXPECT_EQ(SAVED_LINKS_DEMO_LINK, saved_links_find(links.get(), &link));
    saved_links_note_saved(links.get(), "l.CV", 0, &target);  // and a saved demo's
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(links.get(), &link));
    EXPECT_EQ(SAVED_LINKS_LEAD_HERE, saved_links_find(links.get(), &plain));
}

}  // namespace

namespace
{

// A link is known by its own path too, where the host would open it as the
// file it leads to: the first keys up to the limit.
TEST(SavedLinks, LinksAreKnownByTheirPaths)
{
    auto links = new_links();
    saved_links_clear(links.get(), 2);
    EXPECT_FALSE(saved_links_is_link(links.get(), 11));
    platform_file_id a = file(1, 7), b = file(1, 8), c = file(1, 9);
    saved_links_note_saved(links.get(), "l.CV", 11, &a);
    saved_links_note_demo(links.get(), "l$1.cv", 12, &b);
    saved_links_note_demo(links.get(), "m$1.cv", 13, &c);
    EXPECT_TRUE(saved_links_is_link(links.get(), 11));
    EXPECT_TRUE(saved_links_is_link(links.get(), 12));
    EXPECT_FALSE(saved_links_is_link(links.get(), 13)) << "past the limit";
    EXPECT_FALSE(saved_links_is_link(links.get(), 14));
    EXPECT_FALSE(saved_links_is_link(links.get(), 0));
    // Cleared for the next run, the table knows only the links noted since.
    saved_links_clear(links.get(), LINK_LIMIT);
    saved_links_note_saved(links.get(), "n.CV", 21, &c);
    EXPECT_TRUE(saved_links_is_link(links.get(), 21));
    EXPECT_FALSE(saved_links_is_link(links.get(), 11));
}

}  // namespace
