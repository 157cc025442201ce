#include "sorter/plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/run_settings.h"
#include "sorter/saved_links.h"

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

// Long after the files were written.
const long long NOW = 1000000000000000000LL;

demo_reading measured(int count, int ff_count, unsigned long long device, unsigned long long inode)
{
    demo_reading r = {};
    r.result = DEMO_MEASURED;
    r.count = count;
    r.corrected = count;
    r.ff_count = ff_count;
    r.id.device = device;
    r.id.inode = inode;
    r.id.inode_known = 1;
    return r;
}

// A demo is never compared with itself, and a file is itself only by its
// device and inode both: a faster demo on another volume whose inode
// number its saved demo's shares is moved all the same.
TEST(Plan, ADemoIsItsSavedDemoOnlyOnItsOwnVolume)
{
    run_settings_reset();
    auto links = new_links();
    const char* link;
    saved_links_clear(links.get(), LINK_LIMIT);
    const struct {
        const char* what;
        demo_reading candidate, saved;
        int plan;
    } cases[] = {
        {"one file, faster than itself", measured(100, 2, 1, 7), measured(200, 2, 1, 7), PLAN_KEEP},
        {"another volume, the same inode", measured(100, 2, 1, 7), measured(200, 2, 2, 7),
         PLAN_MOVE},
        {"the same volume, another inode", measured(100, 2, 1, 7), measured(200, 2, 1, 8),
         PLAN_MOVE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plan, plan_for(&c.candidate, &c.saved, NOW, links.get(), &link)) << c.what;
}

}  // namespace

namespace
{

// Where the run could not know every link, a demo that would go stays:
// any link may lead to it. A table that holds one link, given two, cannot
// tell; one that holds them all can.
TEST(Plan, DemoStaysWhereTheLinksCannotBeTold)
{
    run_settings_reset();
    run_settings.delete_unsaved = 1;
    auto links = new_links();
    const char* link;
    demo_reading faster = measured(100, 2, 1, 7), slower = measured(300, 2, 1, 9);
    demo_reading saved = measured(200, 2, 1, 8);
    platform_file_id one = {}, two = {};
    one.device = two.device = 1;
    one.inode = 50;
    two.inode = 51;
    for (int limit : {1, LINK_LIMIT}) {
        SCOPED_TRACE(limit);
        saved_links_clear(links.get(), limit);
        saved_links_note_saved(links.get(), "l.CV", 0, &one);
        saved_links_note_saved(links.get(), "l.CV", 0, &two);
        bool told = limit > 1;
        EXPECT_EQ(told ? PLAN_MOVE : PLAN_STAY_UNTOLD,
                  plan_for(&faster, &saved, NOW, links.get(), &link));
        EXPECT_EQ(told ? PLAN_DELETE : PLAN_STAY_UNTOLD,
                  plan_for(&slower, &saved, NOW, links.get(), &link));
    }
}

}  // namespace

namespace
{

// A move that would replace a saved demo that a link leads to stays, and
// names the link; the saved demo that is itself a link goes as a link.
// Links that could not be read keep every write, and say whose.
TEST(Plan, WritesThatRestOnLinksStay)
{
    run_settings_reset();
    run_settings.delete_unsaved = 1;
    demo_reading faster = measured(100, 2, 1, 7), slower = measured(300, 2, 1, 9);
    demo_reading saved = measured(200, 2, 1, 8), saved_link = saved, bad_speed = saved;
    saved_link.id.linked = 1;
    bad_speed.result = DEMO_BAD_SPEED;
    demo_reading none = {};
    none.result = DEMO_NO_FILE;
    const struct {
        const char* what;
        const char*
            note;  // "saved", "demo": a link of save or of the demos leads to the saved demo
        int unread;
        const demo_reading *candidate, *saved;
        int plan;
        const char* link;
    } cases[] = {
        {"a saved link", "saved", 0, &faster, &saved, PLAN_STAY_SAVED_LINKED, "save\\l.CV"},
        {"a demo link", "demo", 0, &faster, &saved, PLAN_STAY_SAVED_LINKED, "l$1.cv"},
        {"the saved demo is the link", "saved", 0, &faster, &saved_link, PLAN_MOVE, nullptr},
        {"slower: deleted, the saved demo stays", "saved", 0, &slower, &saved, PLAN_DELETE,
         nullptr},
        {"no saved demo", "saved", 0, &faster, &none, PLAN_MOVE, nullptr},
        {"a saved demo of an incorrect speed", "saved", 0, &faster, &bad_speed,
         PLAN_STAY_SAVED_LINKED, "save\\l.CV"},
        {"save unread", nullptr, LINKS_UNREAD_SAVE, &slower, &saved, PLAN_STAY_LINKS_UNREAD,
         nullptr},
        {"the demos unread", nullptr, LINKS_UNREAD_DEMOS, &faster, &none,
         PLAN_STAY_DEMO_LINKS_UNREAD, nullptr},
        {"both unread", nullptr, LINKS_UNREAD_SAVE | LINKS_UNREAD_DEMOS, &faster, &saved,
         PLAN_STAY_LINKS_UNREAD, nullptr},
    };
    auto links = new_links();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        saved_links_clear(links.get(), LINK_LIMIT);
        if (c.note && std::string(c.note) == "saved")
            saved_links_note_saved(links.get(), "l.CV", 0, &saved.id);
        else if (c.note)
            saved_links_note_demo(links.get(), "l$1.cv", 0, &saved.id);
        saved_links_unread(links.get(), c.unread);
        const char* link = "not set";
        EXPECT_EQ(c.plan, plan_for(c.candidate, c.saved, NOW, links.get(), &link));
        EXPECT_STREQ(c.link, c.plan == PLAN_STAY_SAVED_LINKED ? link : nullptr);
    }
}

}  // namespace
