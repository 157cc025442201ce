// The scan and the lock that makes runs take turns, through the seam: the
// names come from a listing taken once the lock is held, and a run that
// cannot take the lock goes on alone.
#include "sorter/scan.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.h"
#include "sorter/pipeline.h"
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
int lock_after_another_run(const platform_operations*, intptr_t lock, int wait)
{
    fs::rename(demos + "/a$1.cv", demos + "/save/a.CV");
    fs::remove(demos + "/b.cv");
    return platform_host.lock_take(&platform_host, lock, wait);
}

int cannot_lock(const platform_operations*, intptr_t, int)
{
    errno = ENOLCK;
    return -1;
}

// The lock file changes hands as this run waits for it: the run that held
// it removed it as it let go, and a new run made it anew and holds it;
// that one lets go, removing its file too, when this run comes to wait
// for it. Every write of this run is made while no other holds a lock
// file at the path.
std::string lock_path;
intptr_t other_run = PLATFORM_NO_LOCK;
int lock_takes = 0;
bool written_while_another_holds = false;

int lock_while_the_file_changes_hands(const platform_operations*, intptr_t lock, int wait)
{
    if (lock_takes++ == 0) {
        fs::remove(lock_path);
        other_run = platform_host.lock_open(&platform_host, lock_path.c_str());
        EXPECT_EQ(0, platform_host.lock_take(&platform_host, other_run, 0));
    } else if (other_run != PLATFORM_NO_LOCK) {
        platform_host.lock_close(&platform_host, other_run, lock_path.c_str());
        other_run = PLATFORM_NO_LOCK;
    }
    return platform_host.lock_take(&platform_host, lock, wait);
}

int noting_rename_noreplace(const platform_operations*, const char* from, const char* to)
{
    written_while_another_holds |= other_run != PLATFORM_NO_LOCK;
    return platform_host.rename_noreplace(&platform_host, from, to);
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
    test_platform.lock_take = lock_after_another_run;
    scan_result r = scan_in_process({"-v"}, demos);
    EXPECT_EQ("file c.cv has signature: time = 0:11.42\n"
              "save\\c.cv does not exist yet\n"
              "renaming c.cv to save\\c.cv\n",
              r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"save/c.cv", S400}}), r.after);
}

// Whether a lock file removed while it is open frees its name at once
// (POSIX), so that another run may make it anew meanwhile; on Windows it
// stays, pending its deletion, until the last run has let go of it.
bool removal_frees_the_name(const std::string& path)
{
    intptr_t open = platform_host.lock_open(&platform_host, path.c_str());
    std::error_code error;
    fs::remove(path, error);
    bool freed = !fs::exists(path);
    if (open != PLATFORM_NO_LOCK)
        platform_host.lock_close(&platform_host, open, nullptr);
    fs::remove(path, error);
    return freed;
}

// A run that gets the lock of a file no longer at the path takes the one
// there now, and waits for the run that holds it.
TEST_F(Scan, LockOfAFileNoLongerThereIsTakenAgain)
{
    const std::string sep(1, PLATFORM_SEPARATOR);
    lock_path = demos + sep + "save" + sep + PLATFORM_LOCK_NAME;
    if (!removal_frees_the_name(lock_path))
        GTEST_SKIP() << "a lock file removed while open stays until the last run lets go of it: "
                        "no run makes it anew meanwhile";
    lock_takes = 0;
    written_while_another_holds = false;
    test_platform.lock_take = lock_while_the_file_changes_hands;
    test_platform.rename_noreplace = noting_rename_noreplace;
    scan_result r = scan_in_process({}, demos);
    platform_use_host();
    if (other_run != PLATFORM_NO_LOCK)
        platform_host.lock_close(&platform_host, other_run, nullptr);
    other_run = PLATFORM_NO_LOCK;
    EXPECT_FALSE(written_while_another_holds);
    EXPECT_EQ(3, lock_takes) << "the first file, the second, and the one the run made";
    // Each name moved, in the order of the search.
    std::multiset<std::string> lines;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(r.out.substr(at, end - at));
    EXPECT_EQ(
        std::multiset<std::string>({"renaming a$1.cv to save\\a.CV", "renaming b.cv to save\\b.cv",
                                    "renaming c.cv to save\\c.cv"}),
        lines);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"save/b.cv", S400}, {"save/c.cv", S400}}),
        r.after);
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
    test_platform.lock_take = cannot_lock;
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

// A save of another case holds any number of files: at every count of
// them up to a few hundred, a demo of a level that it lacks is moved in.
TEST(SaveOfAnotherCase, EveryCountOfSavedFilesIsLookedThrough)
{
    if (PLATFORM_NAMES_FOLD_CASE)
        GTEST_SKIP() << "Windows ignores case itself: no save is of another case";
    platform_use_host();
    std::string top = make_temp_dir("many-saved");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/Save");
    for (int count = 0; count <= 520; count++) {
        if (count > 0) {
            ASSERT_EQ(0, write_demo_file(dir + "/Save/l" + std::to_string(count) + ".CV", ""));
        }
        ASSERT_EQ(0, write_demo_file(dir + "/new.cv", S400));
        scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
        ASSERT_EQ("renaming new.cv to save\\new.cv\n", r.out) << count;
        ASSERT_TRUE(fs::remove(dir + "/Save/new.cv")) << count;
    }
    remove_tree(top);
}

}  // namespace
