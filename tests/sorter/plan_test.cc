#include "sorter/plan.h"

#include <gtest/gtest.h>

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
    saved_links_clear();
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
        EXPECT_EQ(c.plan, plan_for(&c.candidate, &c.saved, NOW)) << c.what;
}

}  // namespace
