#include "sorter/plan.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/run_settings.h"
#include "sorter/saved_links.h"

namespace
{

// Long after the files were written.
const long long NOW = 1000000000000000000LL;

demo_reading measured(int count, int ff_count, unsigned long long device, unsigned long long inode)
{
    demo_reading r = {};
    r.result = DEMO_MEASURED;
    r.count = count;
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
    auto links = std::make_unique<saved_links>();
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
        EXPECT_EQ(c.plan, plan_for(&c.candidate, &c.saved, NOW, links.get())) << c.what;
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
    auto links = std::make_unique<saved_links>();
    demo_reading faster = measured(100, 2, 1, 7), slower = measured(300, 2, 1, 9);
    demo_reading saved = measured(200, 2, 1, 8);
    platform_file_id one = {}, two = {};
    one.device = two.device = 1;
    one.inode = 50;
    two.inode = 51;
    for (int limit : {1, LINK_LIMIT}) {
        SCOPED_TRACE(limit);
        saved_links_clear(links.get(), limit);
        saved_links_note_saved(links.get(), &one);
        saved_links_note_saved(links.get(), &two);
        bool told = limit > 1;
        EXPECT_EQ(told ? PLAN_MOVE : PLAN_STAY_UNTOLD, plan_for(&faster, &saved, NOW, links.get()));
        EXPECT_EQ(told ? PLAN_DELETE : PLAN_STAY_UNTOLD,
                  plan_for(&slower, &saved, NOW, links.get()));
    }
}

}  // namespace
