// The replace must never lose a demo: each step of it fails in turn here,
// on real files, with the cross-volume copy forced through the seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/host_platform.h"
#include "tests/test_support.h"

namespace
{

// Parts joined with the host's separator, as the program joins them.
std::string host_path(std::initializer_list<std::string> parts)
{
    std::string path;
    // A part that would overflow the buffer is dropped and the path so far kept, since a failed
    // join assigns nothing. The first part is taken as it is, without a separator.
    for (const std::string& part : parts) {
        char joined[PLATFORM_PATH_SIZE];
        if (path.empty())
            path = part;
        else if (platform_join_path(joined, sizeof joined, path.c_str(), part.c_str()) == 0)
            path = joined;
    }
    return path;
}

// Each test starts with a candidate in a fresh directory and an older demo under its save name,
// then compares the whole tree after platform_replace_file, so a leftover temporary copy fails a
// test just as a lost demo does.
class ReplaceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fault_install();
        // Must follow fault_install, which sets this back to false.
        fault_across_volumes = true;
        dir_ = make_temp_dir("replace");
        std::filesystem::create_directory(dir_ + "/save");
        from_ = host_path({dir_, "x$1.cv"});
        to_ = host_path({dir_, "save", "x.CV"});
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        ASSERT_EQ(0, write_demo_file(to_, saved_));
    }
    void TearDown() override
    {
        platform_use_host();
        remove_tree(dir_);
    }

    // The tree as SetUp left it, with paths relative to dir_ and "<dir>" in place of a directory's
    // contents.
    std::map<std::string, std::string> untouched() const
    {
        return {{"save", "<dir>"}, {"save/x.CV", saved_}, {"x$1.cv", candidate_}};
    }

    std::string dir_, from_, to_;
    // Large enough for several reads and writes of the copy.
    const std::string candidate_ = make_demo(10, false, 3000000, 2);
    // Built longer than the candidate, so that a comparison tells which of the two a name holds.
    const std::string saved_ = make_demo(10, false, 4000000, 2);
};

TEST_F(ReplaceTest, ReplacesOnOneVolumeAndAcrossVolumes)
{
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "a copy across volumes, then the source removed"
                            : "a rename in one step on the same volume");
        // The round before used up the source and overwrote the saved demo, so both are written
        // again.
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        ASSERT_EQ(0, write_demo_file(to_, saved_));
        fault_across_volumes = across;
        EXPECT_EQ(0, platform_replace_file(from_.c_str(), to_.c_str()));
        const std::map<std::string, std::string> expected = {{"save", "<dir>"},
                                                             {"save/x.CV", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
    }
}

TEST_F(ReplaceTest, EveryFailingStepLeavesBothDemos)
{
    // Calls count from 0. Across volumes, rename 0 is the try on the source itself, which is
    // counted and then reports another volume; rename 1 moves the finished copy, hence the 1 in
    // the last case.
    const struct {
        const char* what;
        fault_op op;
        int nth;
        bool across;
    } cases[] = {
        {"a rename on the same volume", FAULT_RENAME, 0, false},
        {"opening the source", FAULT_OPEN_READ, 0, true},
        {"creating the temporary file", FAULT_TEMP_CREATE, 0, true},
        {"first read", FAULT_READ, 0, true},
        {"a later read", FAULT_READ, 3, true},
        {"first write", FAULT_WRITE, 0, true},
        {"a later write", FAULT_WRITE, 2, true},
        {"a short write, then a full disk", FAULT_SHORT_WRITE, 1, true},
        {"sync", FAULT_SYNC, 0, true},
        {"closing the copy", FAULT_CLOSE, 0, true},
        {"the rename of the copy into place", FAULT_RENAME, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the counts again for each case but leaves fault_across_volumes alone, so that is
        // set separately. The files aren't rewritten: each case relies on the failure before it
        // having changed nothing.
        fault_set(c.op, c.nth);
        fault_across_volumes = c.across;
        EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
        EXPECT_EQ(untouched(), list_tree(dir_));
        // Call 3 happens only if the count reaches 4; otherwise the -1 came from some other step.
        EXPECT_GT(fault_calls[c.op], c.nth) << "the fault was reached";
    }
}

TEST_F(ReplaceTest, SourceStaysBesideItsCopyWhenItCannotSafelyGo)
{
    // The source cannot be removed, or the copy's new name cannot be made
    // sure on the disk: either way the demo merely exists twice.
    for (fault_op op : {FAULT_DELETE, FAULT_SYNC_DIR}) {
        SCOPED_TRACE(FAULT_OP_NAMES[op]);
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        ASSERT_EQ(0, write_demo_file(to_, saved_));
        fault_set(op, 0);
        // Here -1 doesn't mean that nothing changed: the copy is already in place and the old
        // saved demo is gone.
        EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
        const std::map<std::string, std::string> expected = {
            {"save", "<dir>"}, {"save/x.CV", candidate_}, {"x$1.cv", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
        // Exactly one call also shows that the failed step isn't tried again.
        EXPECT_EQ(1, fault_calls[op]) << "the fault was reached";
    }
}

TEST_F(ReplaceTest, DirectoryInTheWayIsLeftAlone)
{
    std::filesystem::remove(to_);
    std::filesystem::create_directory(to_);
    for (bool across : {false, true}) {
        fault_across_volumes = across;
        EXPECT_EQ(-1, platform_replace_file(from_.c_str(), to_.c_str()));
        // Both rounds expect the same tree, as a refused replace leaves the candidate for the next
        // one and no temporary copy in save.
        const std::map<std::string, std::string> expected = {
            {"save", "<dir>"}, {"save/x.CV", "<dir>"}, {"x$1.cv", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
    }
}

}  // namespace
