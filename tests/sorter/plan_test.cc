#include "sorter/plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
    const plan_rules rules = {};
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
        EXPECT_EQ(c.plan, plan_for(&c.candidate, &c.saved, NOW, &rules, links.get(), &link))
            << c.what;
}

}  // namespace

namespace
{

// Where the run could not know every link, a demo that would go stays:
// any link may lead to it. A table that holds one link, given two, cannot
// tell; one that holds them all can.
TEST(Plan, DemoStaysWhereTheLinksCannotBeTold)
{
    plan_rules rules = {};
    rules.delete_unsaved = 1;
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
                  plan_for(&faster, &saved, NOW, &rules, links.get(), &link));
        EXPECT_EQ(told ? PLAN_DELETE : PLAN_STAY_UNTOLD,
                  plan_for(&slower, &saved, NOW, &rules, links.get(), &link));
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
    plan_rules rules = {};
    rules.delete_unsaved = 1;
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
        EXPECT_EQ(c.plan, plan_for(c.candidate, c.saved, NOW, &rules, links.get(), &link));
        EXPECT_STREQ(c.link, c.plan == PLAN_STAY_SAVED_LINKED ? link : nullptr);
    }
}

}  // namespace

namespace
{

demo_reading with_result(int result)
{
    demo_reading r = {};
    r.result = result;
    return r;
}

// Every plan that plan_for makes, a row each, the switches given; the
// plans of a write that met something else (a saved demo that changed
// each time, a link the host would follow, a saved demo still aside) are
// made by write_name, and its tests have a row for each.
TEST(Plan, EveryOutcomeOfTheDecision)
{
    const plan_rules none = {0, 0}, del = {0, 1}, no_copy_del = {1, 1};
    const demo_reading fast = measured(100, 2, 1, 7), slow = measured(300, 2, 1, 9);
    const demo_reading unsigned_demo = measured(100, 1, 1, 10), no_end = measured(100, 0, 1, 11);
    const demo_reading saved = measured(200, 2, 1, 8), saved_zero = measured(0, 2, 1, 8);
    const demo_reading saved_unsigned = measured(200, 1, 1, 8);
    const demo_reading absent = with_result(DEMO_NO_FILE), bad = with_result(DEMO_BAD_SPEED);
    const demo_reading unopened = with_result(DEMO_CANNOT_OPEN);
    const demo_reading unread = with_result(DEMO_CANNOT_READ);
    demo_reading recent = fast;
    recent.id.modified_ns = NOW - 1000000000LL;  // a second before
    demo_reading ahead = fast;
    ahead.id.modified_ns = NOW + 48LL * 3600 * 1000000000;  // a wrong clock's
    // What leads where: to the candidate or to the saved demo, from save
    // or from the demos; more links than the table holds; an unread
    // listing.
    enum leads {
        NOTHING,
        SAVE_TO_IT,
        DEMO_TO_IT,
        SAVE_TO_SAVED,
        TOO_MANY,
        SAVE_UNREAD,
        DEMOS_UNREAD
    };
    const struct {
        const char* what;
        plan_rules rules;
        const demo_reading *candidate, *saved;
        leads links;
        int plan;
    } cases[] = {
        {"signed, no saved demo", none, &fast, &absent, NOTHING, PLAN_MOVE},
        {"faster than the saved demo", none, &fast, &saved, NOTHING, PLAN_MOVE},
        {"the saved demo has an incorrect speed", none, &fast, &bad, NOTHING, PLAN_MOVE},
        {"slower", none, &slow, &saved, NOTHING, PLAN_KEEP},
        {"slower, -d", del, &slow, &saved, NOTHING, PLAN_DELETE},
        {"unsigned, -d", del, &unsigned_demo, &absent, NOTHING, PLAN_DELETE},
        {"unsigned", none, &unsigned_demo, &absent, NOTHING, PLAN_KEEP},
        {"no terminator, -d", del, &no_end, &absent, NOTHING, PLAN_KEEP},
        {"not measured", del, &bad, &absent, NOTHING, PLAN_KEEP},
        {"-n -d, faster", no_copy_del, &fast, &saved, NOTHING, PLAN_DELETE},
        {"the saved demo cannot be opened", del, &fast, &unopened, NOTHING, PLAN_KEEP},
        {"the saved demo cannot be read", del, &fast, &unread, NOTHING, PLAN_KEEP},
        {"the saved demo measures 0, -d", del, &fast, &saved_zero, NOTHING, PLAN_STAY_SAVED_ZERO},
        {"the saved demo is unsigned, -d", del, &slow, &saved_unsigned, NOTHING,
         PLAN_STAY_SAVED_UNSIGNED},
        {"the saved demo is unsigned, -n -d", no_copy_del, &slow, &saved_unsigned, NOTHING,
         PLAN_DELETE},
        {"a saved demo's link leads to it", none, &fast, &saved, SAVE_TO_IT, PLAN_STAY_LINKED},
        {"a demo's link leads to it", del, &slow, &saved, DEMO_TO_IT, PLAN_STAY_DEMO_LINKED},
        {"too many links to tell", none, &fast, &saved, TOO_MANY, PLAN_STAY_UNTOLD},
        {"changed a second ago", none, &recent, &absent, NOTHING, PLAN_STAY_RECENT},
        {"changed by a wrong clock", none, &ahead, &absent, NOTHING, PLAN_MOVE},
        {"a link leads to the saved demo", none, &fast, &saved, SAVE_TO_SAVED,
         PLAN_STAY_SAVED_LINKED},
        {"the links of save unread", none, &fast, &absent, SAVE_UNREAD, PLAN_STAY_LINKS_UNREAD},
        {"the links of the demos unread", del, &slow, &saved, DEMOS_UNREAD,
         PLAN_STAY_DEMO_LINKS_UNREAD},
    };
    auto links = new_links();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        saved_links_clear(links.get(), c.links == TOO_MANY ? 1 : LINK_LIMIT);
        platform_file_id other = c.candidate->id;
        other.inode += 100;
        switch (c.links) {
        case SAVE_TO_IT:
            saved_links_note_saved(links.get(), "l.CV", 0, &c.candidate->id);
            break;
        case DEMO_TO_IT:
            saved_links_note_demo(links.get(), "l$1.cv", 0, &c.candidate->id);
            break;
        case SAVE_TO_SAVED:
            saved_links_note_saved(links.get(), "l.CV", 0, &c.saved->id);
            break;
        case TOO_MANY:
            saved_links_note_saved(links.get(), "l.CV", 0, &other);
            other.inode++;
            saved_links_note_saved(links.get(), "m.CV", 0, &other);
            break;
        case SAVE_UNREAD:
            saved_links_unread(links.get(), LINKS_UNREAD_SAVE);
            break;
        case DEMOS_UNREAD:
            saved_links_unread(links.get(), LINKS_UNREAD_DEMOS);
            break;
        case NOTHING:
            break;
        }
        const char* link = nullptr;
        EXPECT_EQ(c.plan, plan_for(c.candidate, c.saved, NOW, &c.rules, links.get(), &link));
    }
    saved_links_clear(links.get(), LINK_LIMIT);
}

}  // namespace
