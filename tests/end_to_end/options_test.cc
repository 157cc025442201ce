// The long options: help and the version on standard output, a dry run
// that prints the run and writes nothing, and the summary of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

using tree = std::map<std::string, std::string>;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string S600 = make_demo(10, false, 150, 2);  // 0:17.14
const std::string U400 = make_demo(10, false, 100, 1);  // no signature
const std::string CUT = make_demo(10, false, 100, 0);   // no terminator

std::string help_text()
{
    std::string usage = host_usage();
    return usage + host_lines("   --dry-run prints what the run would do, and changes nothing\n"
                              "   --summary prints at the end how many demos were moved, deleted"
                              " and left\n"
                              "   --help prints this text\n"
                              "   --version prints the version\n"
                              "Only the second letter of a one-dash option counts: -dry is -d.\n"
                              "-n -d deletes every demo, the best ones too.\n");
}

class Options : public ::testing::Test
{
  protected:
    void SetUp() override { root_ = make_temp_dir("options"); }
    void TearDown() override { remove_tree(root_); }

    // A collection with a bit of everything: a level whose attempts beat
    // each other and a slower saved demo, one that loses, an unsigned
    // demo, a cut one, and a saved demo of its own; or no save directory.
    void make_collection(const std::string& dir, bool saved)
    {
        std::filesystem::create_directories(dir);
        if (saved) {
            std::filesystem::create_directories(dir + "/save");
            ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S600));
            ASSERT_EQ(0, write_demo_file(dir + "/save/c.CV", S300));
        }
        ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/a$2.cv", S300));
        ASSERT_EQ(0, write_demo_file(dir + "/b$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/c$1.cv", S600));
        ASSERT_EQ(0, write_demo_file(dir + "/u.cv", U400));
        ASSERT_EQ(0, write_demo_file(dir + "/cut.cv", CUT));
        // One save name where the host ignores case (Windows), two where
        // it does not: the second, of the same time, moves or stays as the
        // host sees it.
        ASSERT_EQ(0, write_demo_file(dir + "/k$1.cv", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/K$2.cv", S400));
    }
    std::string root_;
};

TEST_F(Options, HelpAndVersionOnStandardOutput)
{
    struct option_case {
        std::vector<std::string> args;
        std::string out;
        bool usage_error;
    };
    // In the host's form, each.
    std::vector<option_case> cases = {
        {{"--help"}, help_text(), false},
        {{"-v", "--help", "dir"}, help_text(), false},
        {{"-x", "--version"}, host_lines("demosort " DEMOSORT_VERSION "\n"), false},
        {{"--version"}, host_lines("demosort " DEMOSORT_VERSION "\n"), false},
        {{"--"}, "", true},
        {{"--helpme"}, "", true},
        {{"--dry"}, "", true},
        {{"dir", "--help"}, "", true},
    };
    // Windows's own way to ask; elsewhere a folder of that name.
    if (on_windows())
        cases.push_back({{"/?"}, help_text(), false});
    for (const option_case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        run_result r = run_demosort(c.args, root_);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.usage_error ? host_usage() : "", r.err);
        EXPECT_EQ(c.usage_error ? 43 : 0, r.status);
    }
    EXPECT_EQ(tree{}, list_tree(root_));
}

TEST_F(Options, DryRunPrintsTheRunAndTouchesNothing)
{
    const std::vector<std::vector<std::string>> switches = {
        {"-v"}, {"-d", "-v"}, {"-n", "-d", "-v"}, {"-q", "-d"}, {"-D", "-d"}, {"--summary", "-d"},
    };
    for (int saved = 0; saved < 2; saved++)
        for (const std::vector<std::string>& options : switches) {
            std::string trace = saved ? "saved demos:" : "no save directory:";
            for (const std::string& a : options)
                trace += " " + a;
            SCOPED_TRACE(trace);
            // Two copies under the same name, so that their lines are alike.
            remove_tree(root_ + "/real");
            remove_tree(root_ + "/dry");
            make_collection(root_ + "/real/demos", saved);
            make_collection(root_ + "/dry/demos", saved);
            const tree before = list_tree(root_ + "/dry");
            std::vector<std::string> args = options;
            args.push_back("demos");
            run_result real = run_demosort(args, root_ + "/real");
            args.insert(args.begin(), "--dry-run");
            run_result dry = run_demosort(args, root_ + "/dry");
            std::string expected = real.out;
            // Its summary says what would be.
            for (const char* done : {" moved into save", " deleted"}) {
                size_t at = expected.find(done);
                if (at != std::string::npos)
                    expected.insert(at, " would be");
            }
            EXPECT_EQ(expected, dry.out);
            EXPECT_EQ(real.err, dry.err);
            EXPECT_EQ(real.status, dry.status);
            EXPECT_EQ(before, list_tree(root_ + "/dry"));
            EXPECT_NE(before, list_tree(root_ + "/real"));
        }
}

// A candidate that is a relative link would lead elsewhere from save: the
// dry run says that its move would fail, as the run does.
TEST_F(Options, DryRunSaysARelativeLinkWouldBreak)
{
    if (on_windows())
        GTEST_SKIP() << "symbolic links are a Linux matter here";
    for (const char* run : {"real", "dry"}) {
        std::string dir = root_ + "/" + run + "/demos";
        std::filesystem::create_directories(dir);
        ASSERT_EQ(0, write_demo_file(dir + "/real.bin", S300));
        std::filesystem::create_symlink("real.bin", dir + "/rel$1.cv");
    }
    const tree before = list_tree(root_ + "/dry");
    run_result real = run_demosort({"demos"}, root_ + "/real");
    run_result dry = run_demosort({"--dry-run", "demos"}, root_ + "/dry");
    EXPECT_EQ("renaming rel$1.cv to save\\rel.CV\n", real.out);
    EXPECT_EQ("Could not move rel$1.cv to save\\rel.CV: a relative link would break there\n",
              real.err);
    EXPECT_EQ(1, real.status);
    EXPECT_EQ(real.out, dry.out);
    EXPECT_EQ(real.err, dry.err);
    EXPECT_EQ(real.status, dry.status);
    EXPECT_EQ(before, list_tree(root_ + "/dry"));
}

// A run holds descriptors for its lock, and a dry run as many: a limit on
// open files that leaves none to spare meets both alike.
TEST_F(Options, DryRunMeetsALimitOnOpenFilesAsTheRunDoes)
{
    if (on_windows())
        GTEST_SKIP() << "Windows has no limit on open files that a run could reach";
    for (int nofile : {4, 5, 6, 8}) {
        SCOPED_TRACE("at most " + std::to_string(nofile) + " open files");
        remove_tree(root_ + "/real");
        remove_tree(root_ + "/dry");
        make_collection(root_ + "/real/demos", true);
        make_collection(root_ + "/dry/demos", true);
        const tree before = list_tree(root_ + "/dry");
        run_result real =
            run_native(native_program(), {"-d", "-v", "demos"}, root_ + "/real", -1, nofile);
        run_result dry = run_native(native_program(), {"--dry-run", "-d", "-v", "demos"},
                                    root_ + "/dry", -1, nofile);
        EXPECT_EQ(real.out, dry.out);
        EXPECT_EQ(real.err, dry.err);
        EXPECT_EQ(real.status, dry.status);
        EXPECT_EQ(before, list_tree(root_ + "/dry"));
    }
}

TEST_F(Options, SummaryCountsWhatTheLinesSaid)
{
    // What becomes of each name does not hang on the order of the listing.
    const std::string dir = root_ + "/demos";
    std::filesystem::create_directories(dir + "/save");
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S600));
    ASSERT_EQ(0, write_demo_file(dir + "/save/c.CV", S300));
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/b$1.cv", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/c$1.cv", S600));
    ASSERT_EQ(0, write_demo_file(dir + "/u.cv", U400));
    ASSERT_EQ(0, write_demo_file(dir + "/cut.cv", CUT));
    // A demo that stays beside a saved demo that measures 0, with its line.
    ASSERT_EQ(0, write_demo_file(dir + "/save/z.CV", ""));
    ASSERT_EQ(0, write_demo_file(dir + "/z$1.cv", S400));
    const std::string counts =
        "summary: 2 moved into save, 1 of them over a slower saved demo, now gone\n"
        "summary: 2 deleted\n"
        "summary: 2 left where they are, each with a line on standard error\n";
    const std::vector<std::string> order = demo_names_in_order(root_, "demos");
    run_result r = run_demosort({"--summary", "-d", "demos"}, root_);
    const std::string a = host_text("renaming a$1.cv to save\\a.CV\n");
    const std::string b = host_text("renaming b$1.cv to save\\b.CV\n");
    EXPECT_TRUE(r.out == a + b + host_lines(counts) || r.out == b + a + host_lines(counts))
        << r.out;
    std::string err;
    for (const std::string& name : order) {
        if (name == "cut.cv")
            err += host_text("file cut.cv has no terminator byte\n");
        if (name == "z$1.cv")
            err += host_text("file z$1.cv stays: its saved demo save\\z.CV measures 0:00.00\n");
    }
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(0, r.status);
}

}  // namespace
