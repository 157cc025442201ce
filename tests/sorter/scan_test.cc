// The scan and the lock that makes runs take turns, through the seam: the
// names come from a listing taken once the lock is held, and a run that
// cannot take the lock goes on alone.
#include "sorter/scan.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42

std::string demos;

// Another run finishes just as this one asks for the lock, which it then
// gets at once: that run moved one demo into save and deleted another.
int lock_after_another_run(intptr_t lock, void (*waiting)())
{
    fs::rename(demos + "/a$1.cv", demos + "/save/a.CV");
    fs::remove(demos + "/b.cv");
    return platform_host.lock_take(lock, waiting);
}

int cannot_lock(intptr_t, void (*)())
{
    errno = ENOLCK;
    return -1;
}

class Scan : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform_use_host();
        top_ = make_temp_dir("scan");
        demos = top_ + "/demos";
        fs::create_directories(demos + "/save");
        for (const char* name : {"a$1.cv", "b.cv", "c.cv"})
            ASSERT_EQ(0, write_demo_file(demos + "/" + name, S400));
    }
    void TearDown() override
    {
        platform_use_host();
        remove_tree(top_);
    }
    std::string top_;
};

TEST_F(Scan, NamesComeFromAListingTakenUnderTheLock)
{
    platform.lock_take = lock_after_another_run;
    scan_result r = scan_in_process({"-v"}, demos);
    EXPECT_EQ("file c.cv has signature: time = 0:11.42\n"
              "save\\c.cv does not exist yet\n"
              "renaming c.cv to save\\c.cv\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"save/c.cv", S400}}), r.after);
}

// A run that cannot take the lock for any reason but another run's
// holding it says so, goes on alone as it would with the lock, and ends
// with status 1.
TEST_F(Scan, RunThatCannotTakeTheLockSaysSoAndGoesOnAlone)
{
    scan_result held = scan_in_process({"-v", "-d"}, demos);
    // The same tree afresh, the first one gone.
    TearDown();
    SetUp();
    platform.lock_take = cannot_lock;
    scan_result alone = scan_in_process({"-v", "-d"}, demos);
    EXPECT_EQ(held.out, alone.out);
    EXPECT_EQ("Could not lock DIR" + std::string(1, PLATFORM_SEPARATOR) + "save" +
                  PLATFORM_SEPARATOR +
                  ".demosort-lock: No locks available; the run went on without it\n" + held.err,
              alone.err);
    EXPECT_EQ(0, held.status);
    EXPECT_EQ(1, alone.status);
    // The lock file it could not lock stays, for the next run to take.
    tree want = held.after;
    want["save/.demosort-lock"] = "";
    EXPECT_EQ(want, alone.after);
    EXPECT_EQ(4u, held.after.size());  // save and the three moved into it
}

}  // namespace
