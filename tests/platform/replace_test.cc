// Placing a demo in save must never lose it nor replace another: each step
// of it fails in turn here, on real files, with the cross-volume copy and
// a file system without the no-replace rename forced through the seam.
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
    for (const std::string& part : parts) {
        char joined[PLATFORM_PATH_SIZE];
        if (path.empty())
            path = part;
        else if (platform_join_path(&test_platform, joined, sizeof joined, path.c_str(),
                                    part.c_str()) == 0)
            path = joined;
    }
    return path;
}

class ReplaceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fault_install();
        dir_ = make_temp_dir("replace");
        std::filesystem::create_directory(dir_ + "/save");
        from_ = host_path({dir_, "x$1.cv"});
        to_ = host_path({dir_, "save", "x.CV"});
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
    }
    void TearDown() override
    {
        platform_use_host();
        remove_tree(dir_);
    }

    file_tree untouched() const { return {{"save", "<dir>"}, {"x$1.cv", candidate_}}; }

    std::string dir_, from_, to_;
    // Large enough for several reads and writes of the copy.
    const std::string candidate_ = make_demo(10, false, 3000000, 2);
    // Built longer than the candidate, so that a comparison tells which of the two a name holds.
    const std::string saved_ = make_demo(10, false, 4000000, 2);
};

// The ways a file system moves a file: a rename in one step, a copy across
// volumes, and a hard link where it has no no-replace rename (sshfs).
const struct {
    const char* what;
    bool across, without_flags;
} WAYS[] = {
    {"a rename in one step on the same volume", false, false},
    {"a copy across volumes, then the source removed", true, false},
    {"a link and an unlink, without the no-replace rename", false, true},
    {"a copy without the no-replace rename", true, true},
};

TEST_F(ReplaceTest, PlacesOnOneVolumeAndAcrossVolumesButNeverOverAnother)
{
    for (const auto& way : WAYS) {
        SCOPED_TRACE(way.what);
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        std::filesystem::remove(to_);
        fault_across_volumes = way.across;
        fault_without_flags = way.without_flags;
        EXPECT_EQ(0, platform_place_file(&test_platform, from_.c_str(), to_.c_str()));
        const file_tree placed = {{"save", "<dir>"}, {"save/x.CV", candidate_}};
        EXPECT_EQ(placed, list_tree(dir_));

        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        ASSERT_EQ(0, write_demo_file(to_, saved_));
        EXPECT_EQ(-1, platform_place_file(&test_platform, from_.c_str(), to_.c_str()));
        EXPECT_EQ(EEXIST, errno);
        const file_tree both = {{"save", "<dir>"}, {"save/x.CV", saved_}, {"x$1.cv", candidate_}};
        EXPECT_EQ(both, list_tree(dir_));
    }
}

TEST_F(ReplaceTest, EveryFailingStepLeavesTheDemo)
{
    const struct {
        const char* what;
        fault_op op;
        int nth;
        bool across, without_flags;
    } cases[] = {
        {"a rename on the same volume", FAULT_RENAME_NOREPLACE, 0, false, false},
        {"the link without the flag", FAULT_LINK, 0, false, true},
        {"the unlink after it", FAULT_DELETE, 0, false, true},
        {"opening the source", FAULT_OPEN_READ, 0, true, false},
        {"creating the temporary file", FAULT_TEMP_CREATE, 0, true, false},
        {"first read", FAULT_READ, 0, true, false},
        {"a later read", FAULT_READ, 3, true, false},
        {"first write", FAULT_WRITE, 0, true, false},
        {"a later write", FAULT_WRITE, 2, true, false},
        {"a short write, then a full disk", FAULT_SHORT_WRITE, 1, true, false},
        {"sync", FAULT_SYNC, 0, true, false},
        {"closing the copy", FAULT_CLOSE, 0, true, false},
        {"the rename of the copy into place", FAULT_RENAME_NOREPLACE, 1, true, false},
        {"the link of the copy into place", FAULT_LINK, 1, true, true},
    };
    const bool links = fault_host_links(dir_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.without_flags && !links)
            continue;  // a look and a rename there, which the other rows fail
        fault_set(c.op, c.nth);
        fault_across_volumes = c.across;
        fault_without_flags = c.without_flags;
        EXPECT_EQ(-1, platform_place_file(&test_platform, from_.c_str(), to_.c_str()));
        EXPECT_EQ(untouched(), list_tree(dir_));
        EXPECT_GT(fault_calls[c.op], c.nth) << "the fault was reached";
    }
}

TEST_F(ReplaceTest, SourceStaysBesideItsCopyWhenItCannotSafelyGo)
{
    // The source cannot be removed, or the copy's new name cannot be made
    // sure on the disk: either way the demo merely exists twice.
    fault_across_volumes = true;
    for (fault_op op : {FAULT_DELETE, FAULT_SYNC_DIR}) {
        SCOPED_TRACE(FAULT_OP_NAMES[op]);
        ASSERT_EQ(0, write_demo_file(from_, candidate_));
        std::filesystem::remove(to_);
        fault_set(op, 0);
        EXPECT_EQ(PLATFORM_PLACED_TWICE,
                  platform_place_file(&test_platform, from_.c_str(), to_.c_str()));
        const file_tree expected = {
            {"save", "<dir>"}, {"save/x.CV", candidate_}, {"x$1.cv", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
        EXPECT_EQ(1, fault_calls[op]) << "the fault was reached";
    }
}

TEST_F(ReplaceTest, DirectoryInTheWayIsLeftAlone)
{
    std::filesystem::create_directory(to_);
    for (const auto& way : WAYS) {
        SCOPED_TRACE(way.what);
        fault_across_volumes = way.across;
        fault_without_flags = way.without_flags;
        EXPECT_EQ(-1, platform_place_file(&test_platform, from_.c_str(), to_.c_str()));
        const file_tree expected = {
            {"save", "<dir>"}, {"save/x.CV", "<dir>"}, {"x$1.cv", candidate_}};
        EXPECT_EQ(expected, list_tree(dir_));
    }
}

}  // namespace
