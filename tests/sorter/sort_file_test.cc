/*
 * Checks how a demo's time is printed, and that a run leaves its demos as they were when one read,
 * open, move or delete fails. The second test writes a small tree per case, arms one fault, runs
 * the whole scan in this process and compares output, status and the tree left behind. The fault
 * platform is shared state, so each case installs it anew and puts the host's operations back
 * before it checks anything.
 */
#include "sorter/sort_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

TEST(DemoTime, MinutesSecondsAndTruncatedHundredths)
{
    // The count runs at 35 to the second and 2100 to the minute. 4392 is 2 minutes, 5 seconds and
    // 17 left over; 17 * 100 / 35 is 48.57, cut to 48. The last case is the largest 32-bit int:
    // 1022611 minutes leave 547, which is 15 seconds and 22 over, so .62.
    const struct {
        int count;
        const char* line;
    } cases[] = {
        {0, "time = 0:00.00\n"},
        {2 * 2100 + 5 * 35 + 17, "time = 2:05.48\n"},
        {2100 - 1, "time = 0:59.97\n"},
        {34, "time = 0:00.97\n"},
        {35, "time = 0:01.00\n"},
        {2100, "time = 1:00.00\n"},
        {400, "time = 0:11.42\n"},
        {150 * 2100, "time = 150:00.00\n"},
        {2147483647, "time = 1022611:15.62\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        print_demo_time(c.count);
        EXPECT_EQ(c.line, ::testing::internal::GetCapturedStdout()) << c.count;
    }
}

}  // namespace

namespace
{

namespace fs = std::filesystem;
// Maps a path below the demo directory to the file's bytes, or to "<dir>" for a directory.
typedef std::map<std::string, std::string> tree;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
// Reported as unsigned in the delete case below, with 0:14.28: 500 is 14 * 35 + 10.
const std::string U500 = make_demo(10, false, 125, 1);
// Longer than one read of the failing stand-ins (32 KB), still signed.
const std::string LONG_S400 = S400 + std::string(100000, 'p');
// The 100000 bytes between the two 0xff bytes make the signature outlast the first read, so that
// failing the second read stops inside it.
const std::string LONG_SIGNATURE =
    demo_header(0x00, 0x00) + demo_moves(75) + "\xff" + std::string(100000, 's') + "\xff";

// A demo whose saved demo cannot be read, or whose own read fails, is left
// alone whatever the options; a failed move or delete is said and ends the
// run with status 1. One call of one operation fails in each case.
TEST(SortOneDemo, WhatCannotBeReadOrWrittenIsKept)
{
    const struct {
        const char* what;
        tree files;
        fault_op op;
        // Counted from 0: for the opens, 0 is the candidate and 1 its saved demo.
        int nth;  // calls counted from the run's start
        std::string out, err;
        int status;
    } cases[] = {
        {"the saved demo cannot be opened (too many files open)",
         {{"x$1.cv", S400}, {"save/x.CV", S300}},
         FAULT_OPEN_DEMO,
         1,
         "",
         "Could not open file DIR/save/x.CV\n",
         0},
        {"the saved demo's first read fails",
         {{"x$1.cv", S300}, {"save/x.CV", LONG_S400}},
         FAULT_READ,
         2,  // the candidate takes two: its bytes, then the end
         "",
         "Could not read file DIR/save/x.CV\n",
         0},
        {"a read after the saved demo's first block fails",
         {{"x$1.cv", S300}, {"save/x.CV", LONG_S400}},
         FAULT_READ,
         3,
         "",
         "Could not read file DIR/save/x.CV\n",
         0},
        {"a read inside a long signature fails",
         {{"x$1.cv", LONG_SIGNATURE}, {"save/x.CV", S400}},
         FAULT_READ,
         1,
         "",
         "Could not read file DIR/x$1.cv\n",
         0},
        {"the move fails",
         {{"x$1.cv", S300}, {"save/x.CV", S400}},
         FAULT_RENAME,
         0,
         "file x$1.cv has signature: time = 0:08.57\n"
         "save file save\\x.CV has signature: time = 0:11.42\n"
         "renaming x$1.cv to save\\x.CV\n",
         "Could not move x$1.cv to save\\x.CV: Input/output error\n",
         1},
        {"the delete fails",
         {{"u.cv", U500}, {"save", "<dir>"}},
         FAULT_DELETE,
         0,
         "file u.cv has no signature: time = 0:14.28\n"
         "deleting u.cv\n",
         "Could not delete u.cv: Input/output error\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("kept");
        std::string dir = top + "/demos";
        for (const auto& file : c.files) {
            // Making the parent also makes dir itself for a top-level name, and save for a name
            // below it.
            fs::create_directories(fs::path(dir + "/" + file.first).parent_path());
            if (file.second == "<dir>")
                fs::create_directory(dir + "/" + file.first);
            else
                ASSERT_EQ(0, write_demo_file(dir + "/" + file.first, file.second));
        }
        fault_install();
        fault_set(c.op, c.nth);
        scan_result r = scan_in_process({"-v", "-d"}, dir);
        // Taken after the run: a count above nth shows that the call meant to fail was really
        // made.
        int reached = fault_calls[c.op];
        platform_use_host();
        EXPECT_GT(reached, c.nth) << "the fault was reached";
        EXPECT_EQ(c.out, r.out);
        // Paths in it are composed with the host's separator.
        std::string err = c.err;
        // The longer path goes first: once "DIR/" had its separator changed, "DIR/save/" would no
        // longer match.
        for (const char* path : {"DIR/save/", "DIR/"}) {
            std::string host = path;
            for (char& ch : host) {
                if (ch == '/')
                    ch = PLATFORM_SEPARATOR;
            }
            // Stepping past the replacement matters where the separator is '/': the text is then
            // unchanged and would be found again without end.
            for (size_t at = 0; (at = err.find(path, at)) != std::string::npos; at += host.size())
                err.replace(at, host.size(), host);
        }
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(c.status, r.status);
        // The whole tree must be as before, with save listed even where the case names only a file
        // in it; a leftover temporary or lock file would fail the comparison too.
        tree want = c.files;
        want["save"] = "<dir>";
        EXPECT_EQ(want, r.after);
        remove_tree(top);
    }
}

}  // namespace
