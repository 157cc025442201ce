// Cases of the Windows build alone: a directory argument ending in a
// backslash, names that differ only in case, and the default directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef std::map<std::string, std::string> tree;

const std::string S300 = make_demo(10, false, 75, 2);
const std::string S400 = make_demo(10, false, 100, 2);
const std::string WEIRD = make_demo(10, false, 100, 3);

// The tree with its names in lower case: the file system ignores case, and
// which case a replaced name keeps is its own business.
tree folded(const tree& t)
{
    tree out;
    for (const auto& kv : t) {
        std::string name = kv.first;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return (char)std::tolower(c); });
        out[name] = kv.second;
    }
    return out;
}

class WindowsOnly : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!on_windows())
            GTEST_SKIP() << "a case of the Windows build";
        root_ = make_temp_dir("windows");
        demos_ = root_ + "/demos";
        fs::create_directory(demos_);
    }
    void TearDown() override
    {
        if (!root_.empty())
            remove_tree(root_);
    }
    std::string root_, demos_;
};

TEST_F(WindowsOnly, BackslashEndedDirectoryGivesTwoBackslashes)
{
    ASSERT_EQ(0, write_demo_file(demos_ + "/a$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(demos_ + "/f.cv", WEIRD));
    run_result r = run_demosort({"demos\\"}, root_);
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\r\n", r.out);
    EXPECT_EQ("weird file found: demos\\\\f.cv; 3 0xff bytes\r\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"f.cv", WEIRD}}), list_tree(demos_));
}

TEST_F(WindowsOnly, NamesDifferingInCaseCompeteForOneSavedDemo)
{
    // "x.cv" keeps its name and "x$2.cv" saves as "x.CV": one file here.
    ASSERT_EQ(0, write_demo_file(demos_ + "/x.cv", S400));
    ASSERT_EQ(0, write_demo_file(demos_ + "/x$2.cv", S300));
    std::vector<std::string> order = demo_names_in_order(root_, "demos");
    ASSERT_EQ(2u, order.size());
    run_result r = run_demosort({"demos"}, root_);
    if (order[0] == "x$2.cv") {
        EXPECT_EQ("renaming x$2.cv to save\\x.CV\r\n", r.out);
        EXPECT_EQ(tree({{"save", "<dir>"}, {"save/x.cv", S300}, {"x.cv", S400}}),
                  folded(list_tree(demos_)));
    } else {
        EXPECT_EQ("renaming x.cv to save\\x.cv\r\nrenaming x$2.cv to save\\x.CV\r\n", r.out);
        EXPECT_EQ(tree({{"save", "<dir>"}, {"save/x.cv", S300}}), folded(list_tree(demos_)));
    }
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
}

TEST_F(WindowsOnly, DefaultDirectoryIsOnDriveC)
{
    std::string dir = wine_drive_c() + "/spellen/cavernox";
    int held = hold_default_folder();
    ASSERT_GE(held, 0);
    remove_tree(wine_drive_c() + "/spellen");
    fs::create_directories(dir);
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/f.cv", WEIRD));
    run_result r = run_demosort({}, root_);
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\r\n", r.out);
    EXPECT_EQ("weird file found: c:\\spellen\\cavernox\\f.cv; 3 0xff bytes\r\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/a.CV", S400}, {"f.cv", WEIRD}}), list_tree(dir));
    remove_tree(wine_drive_c() + "/spellen");
    close(held);
}

}  // namespace
