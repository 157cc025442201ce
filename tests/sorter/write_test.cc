#include "sorter/write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "sorter/pipeline.h"
#include "sorter/run.h"
#include "tests/demo_builder.h"
#include "tests/fault_platform.h"
#include "tests/host_platform.h"
#include "tests/sorter/scan_in_process.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string U500 = make_demo(10, false, 125, 1);
// Longer than one read of the failing stand-ins (32 KB), still signed.
const std::string LONG_S400 = S400 + std::string(100000, 'p');
const std::string LONG_SIGNATURE =
    demo_header(0x00, 0x00) + demo_moves(75) + "\xff" + std::string(100000, 's') + "\xff";

// A demo whose saved demo cannot be read, or whose own read fails, is left
// alone whatever the options; a failed move or delete is said and ends the
// run with status 1. One call of one operation fails in each case.
TEST(Write, WhatCannotBeReadOrWrittenIsKept)
{
    const struct {
        const char* what;
        tree files;
        fault_op op;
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
         FAULT_LINK,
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
            fs::create_directories(fs::path(dir + "/" + file.first).parent_path());
            if (file.second == "<dir>")
                fs::create_directory(dir + "/" + file.first);
            else
                ASSERT_EQ(0, write_demo_file(dir + "/" + file.first, file.second));
        }
        fault_install();
        fault_set(c.op, c.nth);
        scan_result r = scan_in_process({"-v", "-d"}, dir, READ_AHEAD_OFF);
        int reached = fault_calls[c.op];
        platform_use_host();
        EXPECT_GT(reached, c.nth) << "the fault was reached";
        EXPECT_EQ(c.out, r.out);
        // Paths in it are composed with the host's separator.
        std::string err = c.err;
        for (const char* path : {"DIR/save/", "DIR/"}) {
            std::string host = path;
            for (char& ch : host) {
                if (ch == '/')
                    ch = PLATFORM_SEPARATOR;
            }
            for (size_t at = 0; (at = err.find(path, at)) != std::string::npos; at += host.size())
                err.replace(at, host.size(), host);
        }
        EXPECT_EQ(err, r.err);
        EXPECT_EQ(c.status, r.status);
        tree want = c.files;
        want["save"] = "<dir>";
        EXPECT_EQ(want, r.after);
        remove_tree(top);
    }
}

}  // namespace

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string SAVED_1_00 = make_demo(10, false, 525, 2);
const std::string MOVES_0_40 = make_demo(10, false, 350, 2);
const std::string SLOWER_3_20 = make_demo(10, false, 1750, 2);
const std::string DELETED_2_00 = make_demo(10, false, 1050, 2);
const std::string RECORD_0_20 = make_demo(10, false, 175, 2);

// Bytes of a 0:20 record padded inside its signature to the size of the
// saved 1:00, and of another 1:00 demo of that size, signed otherwise.
std::string as_long_as_saved(const std::string& record)
{
    std::string head = record.substr(0, record.size() - 1);
    return head + std::string(SAVED_1_00.size() - record.size(), 's') + "\xff";
}
const std::string RECORD_AS_LONG = as_long_as_saved(RECORD_0_20);
std::string other_saved_1_00(int k)
{
    return demo_header(demo_speed_byte(10, false), 0) + demo_moves(525) + "\xffsi" +
           std::string(1, (char)('A' + k)) + "\xff";
}

// Writes bytes into the file at path (the same file, where one is there)
// dated stamp, as cp -p does.
void write_dated(const std::string& path, const std::string& bytes, fs::file_time_type stamp)
{
    EXPECT_EQ(0, write_fresh_demo_file(path, bytes));
    fs::last_write_time(path, stamp);
}

const std::string SAVED_LINE = "save file save\\a.CV has signature: time = 1:00.00\n";

// Where, on the write's way, another program changes the candidate's path.
enum step {
    BEFORE_TAKE,    // between the plan's reading and the take
    BEFORE_READ,    // taken, not read yet
    BEFORE_FINISH,  // read, just before the rename into save or the delete
};

// How it changes it.
enum change {
    RENAMED_OVER,  // another file renamed over the path
    REWRITTEN,     // the path opened and written anew
    TRUNCATED,     // the file at the path cut to nothing
    REMOVED,       // the file at the path deleted
};

// A program changes the candidate a$1.cv while the run moves or deletes
// it, at each step of the write and in each way: the write acts on the
// file it read after taking it, never on another, and a file that came
// under the name after the take is left alone. One deleted before its
// take is said: the take tries once more, after making its directory,
// and gives up.
TEST(Write, WriteActsOnTheFileItRead)
{
    const std::string moves = "file a$1.cv has signature: time = 0:40.00\n" + SAVED_LINE +
                              "renaming a$1.cv to save\\a.CV\n";
    const std::string deletes =
        "file a$1.cv has signature: time = 2:00.00\n" + SAVED_LINE + "deleting a$1.cv\n";
    const std::string slower = "file a$1.cv has signature: time = 3:20.00\n" + SAVED_LINE;
    const std::string record = "file a$1.cv has signature: time = 0:20.00\n" + SAVED_LINE +
                               "renaming a$1.cv to save\\a.CV\n";
    const std::string cut = "file a$1.cv has no terminator byte\n";
    const struct {
        const char* what;
        bool deleting;  // -d on a slower attempt, or a faster one moved
        step at;
        change how;
        std::string out, err;
        tree after;  // besides save
        int status = 0;
    } cases[] = {
        {"moved: replaced by a slower demo before the take",
         false,
         BEFORE_TAKE,
         RENAMED_OVER,
         slower,
         "",
         {{"a$1.cv", SLOWER_3_20}, {"save/a.CV", SAVED_1_00}}},
        {"moved: rewritten slower before the take",
         false,
         BEFORE_TAKE,
         REWRITTEN,
         slower,
         "",
         {{"a$1.cv", SLOWER_3_20}, {"save/a.CV", SAVED_1_00}}},
        {"moved: cut before the take",
         false,
         BEFORE_TAKE,
         TRUNCATED,
         "",
         cut,
         {{"a$1.cv", ""}, {"save/a.CV", SAVED_1_00}}},
        {"moved: a new file at its name once taken",
         false,
         BEFORE_READ,
         RENAMED_OVER,
         moves,
         "",
         {{"a$1.cv", SLOWER_3_20}, {"save/a.CV", MOVES_0_40}}},
        {"moved: its name written once taken",
         false,
         BEFORE_READ,
         REWRITTEN,
         moves,
         "",
         {{"a$1.cv", SLOWER_3_20}, {"save/a.CV", MOVES_0_40}}},
        {"moved: a new file at its name just before the move",
         false,
         BEFORE_FINISH,
         RENAMED_OVER,
         moves,
         "",
         {{"a$1.cv", SLOWER_3_20}, {"save/a.CV", MOVES_0_40}}},
        {"deleted: replaced by a record before the take",
         true,
         BEFORE_TAKE,
         RENAMED_OVER,
         record,
         "",
         {{"save/a.CV", RECORD_0_20}}},
        {"deleted: rewritten as a record before the take",
         true,
         BEFORE_TAKE,
         REWRITTEN,
         record,
         "",
         {{"save/a.CV", RECORD_0_20}}},
        {"deleted: cut before the take",
         true,
         BEFORE_TAKE,
         TRUNCATED,
         "",
         cut,
         {{"a$1.cv", ""}, {"save/a.CV", SAVED_1_00}}},
        {"deleted: a record at its name once taken",
         true,
         BEFORE_READ,
         RENAMED_OVER,
         deletes,
         "",
         {{"a$1.cv", RECORD_0_20}, {"save/a.CV", SAVED_1_00}}},
        {"deleted: its name written once taken",
         true,
         BEFORE_READ,
         REWRITTEN,
         deletes,
         "",
         {{"a$1.cv", RECORD_0_20}, {"save/a.CV", SAVED_1_00}}},
        {"deleted: a record at its name just before the delete",
         true,
         BEFORE_FINISH,
         REWRITTEN,
         deletes,
         "",
         {{"a$1.cv", RECORD_0_20}, {"save/a.CV", SAVED_1_00}}},
        {"moved: deleted before the take",
         false,
         BEFORE_TAKE,
         REMOVED,
         moves,
         "Could not move a$1.cv to save\\a.CV: No such file or directory\n",
         {{"save/a.CV", SAVED_1_00}},
         1},
        {"deleted: deleted before the take",
         true,
         BEFORE_TAKE,
         REMOVED,
         deletes,
         "Could not delete a$1.cv: No such file or directory\n",
         {{"save/a.CV", SAVED_1_00}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("changed-in-write");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        const std::string path = dir + "/a$1.cv";
        ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
        ASSERT_EQ(0, write_demo_file(path, c.deleting ? DELETED_2_00 : MOVES_0_40));
        const std::string other = c.deleting ? RECORD_0_20 : SLOWER_3_20;
        ASSERT_EQ(0, write_demo_file(top + "/other", other));
        fault_install();
        bool changed = false;
        auto change_it = [&]() {
            changed = true;
            if (c.how == RENAMED_OVER)
                fs::rename(top + "/other", path);
            else if (c.how == REWRITTEN)
                EXPECT_EQ(0, write_demo_file(path, other));
            else if (c.how == TRUNCATED)
                fs::resize_file(path, 0);
            else
                fs::remove(path);
        };
        // A take that would try again and again for a file that is gone
        // gets it back past a bound, and the run ends all the same.
        const int BOUND = 16;
        int takes = 0;
        fault_each([&](fault_op op, int) {
            if (op == FAULT_RENAME_NOREPLACE && ++takes == BOUND && c.how == REMOVED) {
                EXPECT_EQ(0, write_demo_file(path, c.deleting ? DELETED_2_00 : MOVES_0_40));
            }
        });
        // The reads of the candidate and the saved demo come first, then
        // that of the file taken.
        if (c.at == BEFORE_TAKE)
            fault_before(FAULT_RENAME_NOREPLACE, 0, change_it);
        else if (c.at == BEFORE_READ)
            fault_before(FAULT_OPEN_DEMO, 2, change_it);
        else
            fault_before(c.deleting ? FAULT_DELETE : FAULT_LINK, 0, change_it);
        scan_result r = scan_in_process(c.deleting ? std::vector<std::string>{"-v", "-d"}
                                                   : std::vector<std::string>{"-v"},
                                        dir, READ_AHEAD_OFF);
        platform_use_host();
        EXPECT_TRUE(changed);
        if (c.how == REMOVED) {
            EXPECT_EQ(2, takes) << "the take of a file that is gone";
        }
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
        tree want = c.after;
        want["save"] = "<dir>";
        EXPECT_EQ(want, r.after);
        remove_tree(top);
    }
}

// The directory writes of a run, in the order it makes them.
bool is_write_op(fault_op op)
{
    return op == FAULT_RENAME || op == FAULT_RENAME_NOREPLACE || op == FAULT_LINK ||
           op == FAULT_EXCHANGE || op == FAULT_DELETE;
}

// Another program writes save/a.CV while a run moves a faster a$1.cv over
// the saved 1:00 there: just before each directory write of the move, a
// 0:20 record is renamed over it, written into it (also as cp -p writes
// it: the same size and time stamp), or made where there was none. The move replaces only the saved
// demo its plan read: up to the write that puts the candidate in save, the record is found and kept
// and the candidate stays; after it, the record replaces what the run saved, as it would have
// replaced the saved demo. Whatever the file system offers: a swap, neither a swap nor the
// no-replace rename (sshfs), save on another volume.
TEST(Write, MoveReplacesOnlyTheSavedDemoItRead)
{
    enum way { RENAMED_OVER, WRITTEN_IN_PLACE, COPIED_IN_PLACE, MADE_WHERE_NONE_WAS };
    const char* const WAYS[] = {"renamed over", "written in place",
                                "written in place, its size and time stamp kept",
                                "made where none was"};
    const struct {
        const char* what;
        bool without_flags, across;
    } modes[] = {{"as the host has it", false, false},
                 {"without swap or no-replace rename", true, false},
                 {"save on another volume", false, true}};
    const std::string moves_line = "file a$1.cv has signature: time = 0:40.00\n";
    int checked = 0;
    std::string probe_dir = make_temp_dir("links-here");
    // Without links as well, a look and then the rename can be beaten, as
    // the header says: no host is so (Win32 has the no-replace rename).
    const bool links = fault_host_links(probe_dir);
    remove_tree(probe_dir);
    for (const auto& mode : modes) {
        if (mode.without_flags && !links)
            continue;
        for (int how = RENAMED_OVER; how <= MADE_WHERE_NONE_WAS; how++) {
            bool with_saved = how != MADE_WHERE_NONE_WAS;
            const std::string& record = how == COPIED_IN_PLACE ? RECORD_AS_LONG : RECORD_0_20;
            std::string top = make_temp_dir("saved-changed");
            std::string dir = top + "/demos";
            fs::file_time_type saved_stamp;  // of the saved demo, which a copy keeps
            auto fresh = [&]() {
                remove_tree(dir);
                fs::create_directories(dir + "/save");
                ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", MOVES_0_40));
                if (with_saved) {
                    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
                    saved_stamp = fs::last_write_time(dir + "/save/a.CV");
                }
                ASSERT_EQ(0, write_demo_file(top + "/record", RECORD_0_20));
            };
            auto install = [&]() {
                fault_install();
                fault_without_flags = mode.without_flags;
                fault_across_volumes = mode.across;
            };
            // The writes of the move, and the one after which the candidate
            // is in save.
            fresh();
            install();
            std::vector<std::pair<fault_op, int>> steps;
            int landed = -1;
            fault_each([&](fault_op op, int nth) {
                if (landed < 0 && read_file(dir + "/save/a.CV") == MOVES_0_40)
                    landed = (int)steps.size() - 1;
                if (is_write_op(op))
                    steps.push_back({op, nth});
            });
            scan_result plain = scan_in_process({"-v"}, dir, READ_AHEAD_OFF);
            platform_use_host();
            ASSERT_EQ(MOVES_0_40, read_file(dir + "/save/a.CV"));
            if (landed < 0)
                landed = (int)steps.size() - 1;
            for (size_t at = 0; at < steps.size(); at++) {
                SCOPED_TRACE(std::string(mode.what) + ", " + WAYS[how] + " before write " +
                             std::to_string(at) + " (" + FAULT_OP_NAMES[steps[at].first] + ")");
                fresh();
                install();
                bool changed = false;
                fault_before(steps[at].first, steps[at].second, [&]() {
                    changed = true;
                    if (how == WRITTEN_IN_PLACE) {
                        EXPECT_EQ(0, write_demo_file(dir + "/save/a.CV", RECORD_0_20));
                    } else if (how == COPIED_IN_PLACE) {
                        write_dated(dir + "/save/a.CV", RECORD_AS_LONG, saved_stamp);
                    } else {
                        fs::rename(top + "/record", dir + "/save/a.CV");
                    }
                });
                scan_result r = scan_in_process({"-v"}, dir, READ_AHEAD_OFF);
                platform_use_host();
                EXPECT_TRUE(changed);
                bool found = (int)at <= landed;
                EXPECT_EQ(record, r.after["save/a.CV"]) << "the record was lost";
                if (found) {
                    EXPECT_EQ(moves_line + "save file save\\a.CV has signature: time = 0:20.00\n",
                              r.out);
                    EXPECT_EQ(MOVES_0_40, r.after["a$1.cv"]);
                } else {
                    EXPECT_EQ(plain.out, r.out);
                    EXPECT_EQ(0u, r.after.count("a$1.cv"));
                }
                // Set aside as the record came: kept beside it, and said.
                bool kept = r.after.count("save/a.CV.demosort-kept") > 0;
                EXPECT_EQ(kept ? "file save\\a.CV was replaced while it was sorted: the file it "
                                 "held is kept as save\\a.CV.demosort-kept\n"
                               : "",
                          r.err);
                if (kept) {
                    EXPECT_EQ(SAVED_1_00, r.after["save/a.CV.demosort-kept"]);
                }
                EXPECT_EQ(0, r.status);
                for (const auto& kv : r.after) {
                    EXPECT_EQ(std::string::npos, kv.first.find(PLATFORM_PRIVATE_NAME)) << kv.first;
                }
                checked++;
            }
            remove_tree(top);
        }
    }
    EXPECT_GT(checked, 15);
    std::cout << "saved demo changed before " << checked << " writes\n";
}

// A call as the fault platform writes it, its paths given from "DIR" with
// '/': those of the directory dir on this host.
std::string call_in(const std::string& dir, std::string call)
{
    for (char& ch : call) {
        if (ch == '/')
            ch = PLATFORM_SEPARATOR;
    }
    for (size_t at = 0; (at = call.find("DIR", at)) != std::string::npos; at += dir.size())
        call.replace(at, 3, dir);
    return call;
}

// Another program rewrites the saved demo in place each time the run is
// to replace it, with another 1:00 demo of its size under a new time stamp
// (a sync client that keeps bringing it): the file the swap or the
// set-aside took out is written just before the run reads it. After its
// tries the move stops and says so, and the last one is kept.
TEST(Write, SavedDemoRewrittenAtEachTryStopsTheMove)
{
    const struct {
        const char* what;
        bool without_flags, across;
    } modes[] = {{"as the host has it", false, false},
                 {"without swap or no-replace rename", true, false},
                 {"save on another volume", false, true}};
    std::string probe_dir = make_temp_dir("links-here");
    const bool links = fault_host_links(probe_dir);
    remove_tree(probe_dir);
    for (const auto& mode : modes) {
        if (mode.without_flags && !links)
            continue;
        SCOPED_TRACE(mode.what);
        std::string top = make_temp_dir("saved-rewritten");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", MOVES_0_40));
        ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
        const fs::file_time_type stamp = fs::last_write_time(dir + "/save/a.CV");
        fault_install();
        fault_without_flags = mode.without_flags;
        fault_across_volumes = mode.across;
        const std::string aside = call_in(dir, "DIR/save/.demosort-taken/a.CV");
        int rewrites = 0;
        for (int k = 0; k < 3; k++) {
            fault_before_call("open demo " + aside, [&, k]() {
                rewrites++;
                write_dated(aside, other_saved_1_00(k), stamp + std::chrono::seconds(k + 1));
            });
        }
        scan_result r = scan_in_process({"-v"}, dir, READ_AHEAD_OFF);
        platform_use_host();
        EXPECT_EQ(3, rewrites);
        EXPECT_EQ("file a$1.cv has signature: time = 0:40.00\n" + SAVED_LINE, r.out);
        EXPECT_EQ("file a$1.cv stays: its saved demo save\\a.CV changed each time it was to be "
                  "replaced\n",
                  r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(
            tree({{"save", "<dir>"}, {"save/a.CV", other_saved_1_00(2)}, {"a$1.cv", MOVES_0_40}}),
            r.after);
        remove_tree(top);
    }
}

// The saved demo is rewritten in place as the run is to replace it, with
// the same size and time stamp, by one that is faster than the candidate:
// both are past the longest time shown, and told apart all the same. The
// move stops, and the faster one stays the saved demo.
TEST(Write, SavedDemoRewrittenBeyondTheLongestTimeShownIsToldApart)
{
    // 16 frames a byte at a factor of 4: 2^31 + 2^27 and 2^31 + 2^28; the
    // rewrite, of the slower one's size, has 3,000,000 bytes of one frame.
    const size_t longer = (1u << 25) + (1u << 22);
    const std::string candidate =
        demo_header(0x00, 0x00) + std::string((1u << 25) + (1u << 21), '\xf3') + "\xff\xff";
    const std::string slower = demo_header(0x00, 0x00) + std::string(longer, '\xf3') + "\xff\xff";
    const std::string faster = demo_header(0x00, 0x00) + std::string(3000000, '\x05') +
                               std::string(longer - 3000000, '\xf3') + "\xff\xff";
    std::string top = make_temp_dir("rewritten-beyond");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", candidate));
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", slower));
    const fs::file_time_type stamp = fs::last_write_time(dir + "/save/a.CV");
    fault_install();
    const std::string aside = call_in(dir, "DIR/save/.demosort-taken/a.CV");
    bool rewritten = false;
    fault_before_call("open demo " + aside, [&]() {
        rewritten = true;
        write_dated(aside, faster, stamp);
    });
    scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
    platform_use_host();
    EXPECT_TRUE(rewritten);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(tree({{"save", "<dir>"}, {"save/a.CV", faster}, {"a$1.cv", candidate}}) == r.after);
    remove_tree(top);
}

// A step of a move fails, or finds what it did not expect, where a run
// could take the move for done or for never begun: each is said, and the
// demos are where the lines say.
TEST(Write, StepsThatFailAreSaid)
{
    std::string probe_dir = make_temp_dir("swaps-here");
    const bool swaps = fault_host_swaps(probe_dir);
    remove_tree(probe_dir);
    const std::string moving = "renaming a$1.cv to save\\a.CV\n";
    const struct {
        const char* what;
        tree files;
        bool across, needs_swap;
        std::string before;  // a call, as call_in takes it, and what happens just before it
        std::function<void(const std::string& dir)> change;
        std::string fails;  // a call that fails, as call_in takes it
        int fails_nth;      // of those so described
        std::string err;
        int status;
        tree after;  // besides save
    } cases[] = {
        {"across volumes, the sync of save after the copy fails: the demo is there twice",
         {{"a$1.cv", MOVES_0_40}, {"save/a.CV", SAVED_1_00}},
         true,
         false,
         "",
         nullptr,
         "sync directory DIR/save",
         0,
         "Could not move a$1.cv to save\\a.CV: Input/output error\n",
         1,
         {{"a$1.cv", MOVES_0_40}, {"save/a.CV", MOVES_0_40}}},
        {"the saved demo rewritten at the swap, whose way back fails: both where the next run "
         "finds "
         "them",
         {{"a$1.cv", MOVES_0_40}, {"save/a.CV", SAVED_1_00}},
         false,
         true,
         "link DIR/.demosort-taken/a$1.cv DIR/save/.demosort-taken/a.CV",
         [](const std::string& dir) {
             EXPECT_EQ(0, write_demo_file(dir + "/save/a.CV", RECORD_0_20));
         },
         "exchange DIR/save/.demosort-taken/a.CV DIR/save/a.CV",
         1,
         "Could not move a$1.cv to save\\a.CV: Input/output error\n"
         "file a$1.cv could not be put back: it is kept as .demosort-taken\\a$1.cv (Input/output "
         "error)\n",
         1,
         {{".demosort-taken", "<dir>"},
          {".demosort-taken/a$1.cv", MOVES_0_40},
          {"save/a.CV", MOVES_0_40},
          {"save/.demosort-taken", "<dir>"},
          {"save/.demosort-taken/a.CV", RECORD_0_20}}},
        {"a file comes to the saved path at the move, and is gone when it is to be read",
         {{"a$1.cv", MOVES_0_40}},
         false,
         false,
         "rename without replacing DIR/.demosort-taken/a$1.cv DIR/save/a.CV",
         [](const std::string& dir) {
             EXPECT_EQ(0, write_demo_file(dir + "/save/a.CV", "a part"));
             fault_before_call(call_in(dir, "open demo DIR/save/a.CV"),
                               [dir]() { fs::remove(dir + "/save/a.CV"); });
         },
         "",
         0,
         "Could not move a$1.cv to save\\a.CV: File exists\n",
         1,
         {{"a$1.cv", MOVES_0_40}}},
        {"the move into a level without a saved demo fails: said with its reason",
         {{"a$1.cv", MOVES_0_40}},
         false,
         false,
         "",
         nullptr,
         "rename without replacing DIR/.demosort-taken/a$1.cv DIR/save/a.CV",
         0,
         "Could not move a$1.cv to save\\a.CV: Input/output error\n",
         1,
         {{"a$1.cv", MOVES_0_40}}},
        {"across volumes, the private directory of save cannot be made: said as that",
         {{"a$1.cv", MOVES_0_40}, {"save/a.CV", SAVED_1_00}},
         true,
         false,
         "",
         nullptr,
         "create directory DIR/save/.demosort-taken",
         0,
         call_in("DIR", "Could not make directory DIR/save/.demosort-taken") +
             ": Input/output error\n",
         1,
         {{"a$1.cv", MOVES_0_40}, {"save/a.CV", SAVED_1_00}}},
        {"across volumes, the removal of the taken demo after its copy fails, and the demo is gone "
         "all the same: nothing said of it kept",
         {{"a$1.cv", MOVES_0_40}},
         true,
         false,
         "delete DIR/.demosort-taken/a$1.cv",
         [](const std::string& dir) { fs::remove(dir + "/.demosort-taken/a$1.cv"); },
         "delete DIR/.demosort-taken/a$1.cv",
         0,
         "Could not move a$1.cv to save\\a.CV: Input/output error\n",
         1,
         {{"save/a.CV", MOVES_0_40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_swap && !swaps) {
            std::cout << "skipped: " << c.what << ": the file system swaps no names\n";
            continue;
        }
        std::string top = make_temp_dir("failed-step");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save");
        for (const auto& file : c.files)
            ASSERT_EQ(0, write_demo_file(dir + "/" + file.first, file.second));
        fault_install();
        fault_across_volumes = c.across;
        bool changed = !c.change;
        if (c.change) {
            fault_before_call(call_in(dir, c.before), [&]() {
                changed = true;
                c.change(dir);
            });
        }
        if (!c.fails.empty())
            fault_fail_call(call_in(dir, c.fails), c.fails_nth);
        scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
        const std::string failed = fault_failed_call;
        platform_use_host();
        EXPECT_TRUE(changed);
        EXPECT_EQ(c.fails.empty() ? "" : call_in(dir, c.fails), failed);
        EXPECT_EQ(moving, r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.status, r.status);
        tree want = c.after;
        want["save"] = "<dir>";
        EXPECT_EQ(want, r.after);
        remove_tree(top);
    }
}

// Where the file system has no no-replace rename, a take is a plain
// rename into the private directory: but not over a demo that a run cut
// short left there and that could not go back, which it would replace.
TEST(Write, TakeNeverReplacesADemoThatCouldNotGoBack)
{
    std::string top = make_temp_dir("stuck");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    fs::create_directories(dir + "/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
    ASSERT_EQ(0, write_demo_file(dir + "/.demosort-taken/a$1.cv", RECORD_0_20));
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", MOVES_0_40));
    fault_install();
    fault_without_flags = true;
    // Its way back is a link, and the link fails, each time.
    fault_set(FAULT_LINK, FAULT_EVERY);
    scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
    platform_use_host();
    const std::string sep(1, PLATFORM_SEPARATOR);
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\n", r.out);
    EXPECT_EQ("file a$1.cv could not be put back: it is kept as .demosort-taken\\a$1.cv "
              "(Input/output error)\n"
              "Could not move a$1.cv to save\\a.CV: File exists\n",
              r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/a.CV", SAVED_1_00},
                    {".demosort-taken", "<dir>"},
                    {".demosort-taken/a$1.cv", RECORD_0_20},
                    {"a$1.cv", MOVES_0_40}}),
              r.after);
    remove_tree(top);
}

// Kept names are numbered where the first is taken already.
TEST(Write, KeptNamesAreNumbered)
{
    std::string top = make_temp_dir("kept-numbered");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const std::string path = dir + "/a$1.cv";
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
    ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv.demosort-kept", DELETED_2_00));
    ASSERT_EQ(0, write_demo_file(path, MOVES_0_40));
    fault_install();
    // Slower once taken, so it goes back; but its name is taken by then.
    fault_before(FAULT_RENAME_NOREPLACE, 0,
                 [&]() { EXPECT_EQ(0, write_demo_file(path, SLOWER_3_20)); });
    fault_before(FAULT_OPEN_DEMO, 2, [&]() { EXPECT_EQ(0, write_demo_file(path, RECORD_0_20)); });
    scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
    platform_use_host();
    EXPECT_EQ("file a$1.cv was replaced while it was sorted: the file it held is kept as "
              "a$1.cv.demosort-kept-2\n",
              r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(SLOWER_3_20, r.after["a$1.cv.demosort-kept-2"]);
    EXPECT_EQ(DELETED_2_00, r.after["a$1.cv.demosort-kept"]);
    remove_tree(top);
}

// The taken demo is to go back, but a new file has come under its name
// meanwhile: neither replaces the other, and the taken one is kept under a
// name that says so.
TEST(Write, TakenDemoThatCannotGoBackIsKept)
{
    std::string top = make_temp_dir("kept-aside");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    const std::string path = dir + "/a$1.cv";
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", SAVED_1_00));
    ASSERT_EQ(0, write_demo_file(path, MOVES_0_40));
    fault_install();
    // Slower once taken, so it goes back; but its name is taken by then.
    fault_before(FAULT_RENAME_NOREPLACE, 0,
                 [&]() { EXPECT_EQ(0, write_demo_file(path, SLOWER_3_20)); });
    fault_before(FAULT_OPEN_DEMO, 2, [&]() { EXPECT_EQ(0, write_demo_file(path, RECORD_0_20)); });
    scan_result r = scan_in_process({"-v"}, dir, READ_AHEAD_OFF);
    platform_use_host();
    EXPECT_EQ("file a$1.cv has signature: time = 3:20.00\n" + SAVED_LINE, r.out);
    EXPECT_EQ("file a$1.cv was replaced while it was sorted: the file it held is kept as "
              "a$1.cv.demosort-kept\n",
              r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/a.CV", SAVED_1_00},
                    {"a$1.cv", RECORD_0_20},
                    {"a$1.cv.demosort-kept", SLOWER_3_20}}),
              r.after);
    remove_tree(top);
}

// A link in save that cannot be opened for want of descriptors may lead
// to any demo: what rests on it stays, said, as for a link that cannot be
// followed for any other reason.
TEST(Write, LinkThatCannotBeFollowedForWantOfDescriptorsKeepsItsDemo)
{
    if (PLATFORM_WRITES_THROUGH_LINKS)
        GTEST_SKIP() << "Wine shows a link as the file it leads to (windows_test.cc)";
    std::string top = make_temp_dir("link-no-descriptors");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save");
    ASSERT_EQ(0, write_demo_file(dir + "/save/x.CV", S400));
    fs::create_symlink("x.CV", dir + "/save/l.CV");
    ASSERT_EQ(0, write_demo_file(dir + "/x$1.cv", S300));
    fault_install();
    fault_out_of_descriptors = true;
    fault_fail_call(call_in(dir, "open demo DIR/save/l.CV"), 0);
    scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
    const std::string failed = fault_failed_call;
    platform_use_host();
    EXPECT_EQ(call_in(dir, "open demo DIR/save/l.CV"), failed);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Could not follow link DIR/save/l.CV: Too many open files\n"
              "file x$1.cv stays: the links of DIR/save could not be read\n",
              r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/x.CV", S400},
                    {"save/l.CV", "<link:x.CV>"},
                    {"x$1.cv", S300}}),
              r.after);
    remove_tree(top);
}

// What a run cut short left is looked at before it is deleted or renamed,
// where the host would do either through a link: one that cannot be
// looked at stays where it is, said.
TEST(Write, LeftoverThatCannotBeLookedAtIsNeverWrittenThrough)
{
    if (!PLATFORM_WRITES_THROUGH_LINKS)
        GTEST_SKIP()
            << "this host deletes and renames a link itself: what a run left needs no look";
    std::string top = make_temp_dir("leftover-unseen");
    std::string dir = top + "/demos";
    fs::create_directories(dir + "/save/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(dir + "/save/.demosort-taken/a.CV", S400));
    ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S300));
    fault_install();
    fault_fail_call(call_in(dir, "probe DIR/save/.demosort-taken/a.CV"), 0);
    scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
    const std::string failed = fault_failed_call;
    platform_use_host();
    EXPECT_EQ(call_in(dir, "probe DIR/save/.demosort-taken/a.CV"), failed);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("file save\\a.CV could not be put back: it is kept as save\\.demosort-taken\\a.CV "
              "(Input/output error)\n",
              r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/a.CV", S300},
                    {"save/.demosort-taken", "<dir>"},
                    {"save/.demosort-taken/a.CV", S400}}),
              r.after);
    remove_tree(top);
}

// A faster saved demo that a run cut short set aside comes back over the
// slower one in save, which is kept: where a step of that fails, both stay
// where they were, said, and no demo takes the level's save name; one
// without a signature goes under -d all the same.
TEST(Write, PutBackOverASlowerSavedDemoThatFailsIsSaid)
{
    const std::string faster = make_demo(10, false, 50, 2);
    const std::string stays =
        "file a$1.cv stays: its saved demo save\\a.CV could not be put back\n";
    const std::string not_back = "file save\\a.CV could not be put back: it is kept as "
                                 "save\\.demosort-taken\\a.CV (Input/output error)\n";
    const struct {
        const char* what;
        std::string fails;  // a call that fails, as call_in takes it
    } cases[] = {
        {"the slower one cannot be kept", "rename without replacing DIR/save/a.CV "
                                          "DIR/save/a.CV.demosort-kept"},
        {"the faster one cannot come back, and the slower one goes back to its place",
         "rename without replacing DIR/save/.demosort-taken/a.CV DIR/save/a.CV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string top = make_temp_dir("over-slower");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save/.demosort-taken");
        ASSERT_EQ(0, write_demo_file(dir + "/save/.demosort-taken/a.CV", S300));
        ASSERT_EQ(0, write_demo_file(dir + "/save/a.CV", S400));
        ASSERT_EQ(0, write_demo_file(dir + "/a$1.cv", faster));
        ASSERT_EQ(0, write_demo_file(dir + "/a$2.cv", U500));
        fault_install();
        fault_fail_call(call_in(dir, c.fails), 0);
        scan_result r = scan_in_process({"-d"}, dir, READ_AHEAD_OFF);
        const std::string failed = fault_failed_call;
        platform_use_host();
        EXPECT_EQ(call_in(dir, c.fails), failed);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(not_back + stays, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(tree({{"save", "<dir>"},
                        {"save/a.CV", S400},
                        {"save/.demosort-taken", "<dir>"},
                        {"save/.demosort-taken/a.CV", S300},
                        {"a$1.cv", faster}}),
                  r.after);
        remove_tree(top);
    }
}

// Saved demos set aside that cannot go back keep their save names from
// every move, and the run keeps track of as many as its table holds: the
// demo of another level moves then, and past them no demo moves at all.
TEST(Write, SavedDemosThatWaitKeepEverySaveNamePastTheTable)
{
    for (int waiting : {RUN_WAITING, RUN_WAITING + 1}) {
        SCOPED_TRACE(waiting);
        std::string top = make_temp_dir("waiting");
        std::string dir = top + "/demos";
        fs::create_directories(dir + "/save/.demosort-taken");
        fault_install();
        for (int i = 0; i < waiting; i++) {
            const std::string name = "w" + std::to_string(i) + ".cv";
            ASSERT_EQ(0, write_demo_file(dir + "/save/.demosort-taken/" + name, S400));
            fault_fail_call(call_in(dir, "rename without replacing DIR/save/.demosort-taken/" +
                                             name + " DIR/save/" + name),
                            0);
        }
        ASSERT_EQ(0, write_demo_file(dir + "/z.cv", S300));
        scan_result r = scan_in_process({}, dir, READ_AHEAD_OFF);
        platform_use_host();
        bool moves = waiting == RUN_WAITING;
        EXPECT_EQ(moves ? "renaming z.cv to save\\z.cv\n" : "", r.out);
        const std::string stays =
            "file z.cv stays: its saved demo save\\z.cv could not be put back\n";
        const bool said = r.err.size() >= stays.size() &&
                          r.err.compare(r.err.size() - stays.size(), stays.size(), stays) == 0;
        EXPECT_EQ(!moves, said) << r.err;
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(moves, r.after.count("save/z.cv") == 1);
        remove_tree(top);
    }
}

}  // namespace

namespace
{

namespace fs = std::filesystem;

long long clock_at_ns;

long long fixed_clock(const platform_operations*)
{
    return clock_at_ns;
}

// A demo whose contents changed less than 2 seconds before the run reads
// it (or after, by a clock set back, up to a day) may still be being
// written: it is neither moved nor deleted, and says so; its other lines
// stay. One dated more than a day ahead was dated by a wrong clock.
TEST(Write, DemoChangedLessThanTwoSecondsAgoStays)
{
    const long long DAY_MS = 24LL * 3600 * 1000;
    const struct {
        long long after_ms;  // the run's clock, after the demo's last write
        bool stays;
    } cases[] = {{2001, false},         {1999, true},           {0, true},
                 {-60000, true},        {-DAY_MS + 1000, true}, {-DAY_MS - 1000, false},
                 {-366 * DAY_MS, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_ms);
        std::string top = make_temp_dir("recent");
        std::string dir = top + "/demos";
        fs::create_directories(dir);
        ASSERT_EQ(0, write_demo_file(dir + "/u.cv", U500));
        platform_file_id id;
        ASSERT_EQ(0, platform_host.stat_demo(&platform_host, (dir + "/u.cv").c_str(), &id));
        platform_use_host();
        clock_at_ns = id.modified_ns + c.after_ms * 1000000;
        test_platform.clock_ns = fixed_clock;
        scan_result r = scan_in_process({"-v", "-d"}, dir, READ_AHEAD_OFF);
        platform_use_host();
        EXPECT_EQ(std::string("file u.cv has no signature: time = 0:14.28\n") +
                      (c.stays ? "" : "deleting u.cv\n"),
                  r.out);
        EXPECT_EQ(c.stays ? "file u.cv stays: it changed less than 2 seconds ago\n" : "", r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.stays ? 2u : 1u, r.after.size());
        remove_tree(top);
    }
}

}  // namespace
