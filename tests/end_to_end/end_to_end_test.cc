// demosort run for real on temporary directories: standard output, standard
// error, the exit status and the tree left behind are compared exactly.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/e2e_case.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

// Demos and their times.
const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
// Without the fast flag a frame counts 8/2 = 4, and 35 counts make a second: 100 frames give 400
// counts, and 400 / 35 = 11.428 is printed as 0:11.42, cut off rather than rounded. The digits in
// these constants' names are the counts.
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string S800 = make_demo(10, false, 200, 2);  // 0:22.85
// The last argument is the number of 0xFF bytes at the end: one leaves a demo measurable but
// unsigned, and two count as a signature.
const std::string U500 = make_demo(10, false, 125, 1);  // 0:14.28
const std::string U300 = make_demo(10, false, 75, 1);   // 0:08.57
// The same 100 frames as in S400 count 7/2 each here, 350 together, and 350 / 35 is exactly ten
// seconds.
const std::string F350 = make_demo(10, true, 100, 2);   // 0:10.00, fast PC
// No moves give time zero, which as a saved demo is reported as not existing yet and still blocks
// the replacement.
const std::string ZERO = make_demo(10, false, 0, 2);    // 0:00.00
const std::string NO_TERMINATOR = make_demo(10, false, 100, 0);
const std::string WEIRD = make_demo(10, false, 100, 3);
// The speed byte 0x0B is the 11 in the error line. Two 0xFF bytes close the demo as in a signed
// one, so the speed is what gets it refused.
const std::string BAD_SPEED = demo_header(0x0B, 0x00) + demo_moves(100) + "\xff\xff";

const std::string USAGE = USAGE_TEXT;

// The verbose set: a beaten saved demo, an unsigned demo, a saved demo that
// wins, and a new save name; with the demos that are never touched.
std::vector<entry> mixed_entries(const std::string& a, const std::string& b, const std::string& c,
                                 const std::string& d)
{
    // The arguments are the standard output expected for the four measurable demos, which is what
    // changes with the switches. The lines of the three damaged demos are fixed, because -q does
    // not silence them. The results come from the counts: a$1.cv with 300 beats the saved 400,
    // c.cv with 800 loses to 400, and d.cv has no saved rival.
    return {
        {"save/a.CV", S400, "", ""},
        {"save/c.cv", S400, "", ""},
        {"a$1.cv", S300, a, ""},
        {"b.cv", U500, b, ""},
        {"c.cv", S800, c, ""},
        {"d.cv", S400, d, ""},
        {"e.cv", NO_TERMINATOR, "", "file e.cv has no terminator byte\n"},
        {"f.cv", WEIRD, "", "weird file found: demos/f.cv; 3 0xff bytes\n"},
        {"g.cv", BAD_SPEED, "", "file demos/g.cv has incorrect speed: 11\n"},
    };
}

// A demo's own time comes first and the saved one's second. The save name drops the part from the
// $ on and ends in .CV, so a$1.cv is compared with save/a.CV.
const std::string A_VERBOSE = "file a$1.cv has signature: time = 0:08.57\n"
                              "save file save\\a.CV has signature: time = 0:11.42\n";
// An unsigned demo is not compared with a saved one, so there is no second line and no move.
const std::string B_VERBOSE = "file b.cv has no signature: time = 0:14.28\n";
const std::string C_VERBOSE = "file c.cv has signature: time = 0:22.85\n"
                              "save file save\\c.cv has signature: time = 0:11.42\n";
const std::string D_VERBOSE = "file d.cv has signature: time = 0:11.42\n"
                              "save\\d.cv does not exist yet\n";
// The renaming lines are kept apart from the times because the two vary separately: the default
// run prints these alone, and -n -v prints the times alone.
const std::string A_RENAME = "renaming a$1.cv to save\\a.CV\n";
const std::string D_RENAME = "renaming d.cv to save\\d.cv\n";
// Built at start-up from the demo strings above. Within one source file such constants are
// initialized in order of definition, so this and the trees below must stay after the demos they
// copy.
const tree UNTOUCHED_ERRORS = {{"e.cv", NO_TERMINATOR}, {"f.cv", WEIRD}, {"g.cv", BAD_SPEED}};
// What the mixed set leaves: a$1.cv and d.cv moved, the rest where it was;
// and that with the unsigned and the slower demo deleted.
const tree MOVED = with(UNTOUCHED_ERRORS, {{"save", DIR_ENTRY},
                                           {"save/a.CV", S300},
                                           {"save/c.cv", S400},
                                           {"save/d.cv", S400},
                                           {"b.cv", U500},
                                           {"c.cv", S800}});
// b.cv is unsigned and c.cv is slower than its saved demo, so -d removes both. The damaged demos
// stay, since they have no measured time.
const tree MOVED_REST_DELETED =
    with(UNTOUCHED_ERRORS,
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}, {"save/c.cv", S400}, {"save/d.cv", S400}});

// The table is built on the first call. Fields are given by position, so a case that sets
// err_first must also spell out the defaults before it: setup, uid, run and skip as nullptr, -1,
// nullptr, nullptr. The field after the tree is err, expected after the entries' lines.
const std::vector<e2e_case>& cases()
{
    // Status 255 is the program's -1, of which a POSIX parent sees the low eight bits; 43 is a
    // refused command line, and 1 follows a move that failed. Entries need no special order, since
    // check_case arranges their lines by the real listing. A saved demo of bad speed and one of
    // time zero both give "does not exist yet", but the first is replaced and the second stays.
    static const std::vector<e2e_case> all = {
        {"the road of one file",
         {"demos"},
         {{"lvl07$3.cv", S400, "renaming lvl07$3.cv to save\\lvl07.CV\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/lvl07.CV", S400}}},
        {"default switches print only the renaming lines",
         {"demos"},
         mixed_entries(A_RENAME, "", "", D_RENAME),
         0,
         MOVED},
        {"-v tells about both demos",
         {"-v", "demos"},
         mixed_entries(A_VERBOSE + A_RENAME, B_VERBOSE, C_VERBOSE, D_VERBOSE + D_RENAME),
         0,
         MOVED},
        {"-t prints only the first time line",
         {"-t", "demos"},
         mixed_entries("file a$1.cv has signature: time = 0:08.57\n" + A_RENAME, B_VERBOSE,
                       "file c.cv has signature: time = 0:22.85\n",
                       "file d.cv has signature: time = 0:11.42\n" + D_RENAME),
         0,
         MOVED},
        {"-d deletes what it does not move, never the damaged",
         {"-d", "-v", "demos"},
         mixed_entries(A_VERBOSE + A_RENAME, B_VERBOSE + "deleting b.cv\n",
                       C_VERBOSE + "deleting c.cv\n", D_VERBOSE + D_RENAME),
         0,
         MOVED_REST_DELETED},
        {"-d deletes silently without -v",
         {"-d", "demos"},
         mixed_entries(A_RENAME, "", "", D_RENAME),
         0,
         MOVED_REST_DELETED},
        {"-n moves nothing",
         {"-n", "-v", "demos"},
         mixed_entries(A_VERBOSE, B_VERBOSE, C_VERBOSE, D_VERBOSE),
         0,
         with(UNTOUCHED_ERRORS, {{"save", DIR_ENTRY},
                                 {"save/a.CV", S400},
                                 {"save/c.cv", S400},
                                 {"a$1.cv", S300},
                                 {"b.cv", U500},
                                 {"c.cv", S800},
                                 {"d.cv", S400}})},
        {"-n -d deletes every measured demo and moves nothing",
         {"-n", "-d", "-v", "demos"},
         mixed_entries(A_VERBOSE + "deleting a$1.cv\n", B_VERBOSE + "deleting b.cv\n",
                       C_VERBOSE + "deleting c.cv\n", D_VERBOSE + "deleting d.cv\n"),
         0,
         with(UNTOUCHED_ERRORS, {{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"save/c.cv", S400}})},
        {"-q leaves only the error lines",
         {"-q", "demos"},
         mixed_entries("", "", "", ""),
         0,
         MOVED},
        {"-q after -v, and -d still deletes",
         {"-v", "-q", "-d", "demos"},
         mixed_entries("", "", "", ""),
         0,
         MOVED_REST_DELETED},
        {"-D on both PC classes",
         {"-D", "demos"},
         {{"save/f.CV", S400, "", ""},
          {"save/g.cv", F350, "", ""},
          {"s.cv", S400,
           "slow PC, speed = 10, factor = 8/2, frame_cnt = 100, corected_count = 400\n"
           "file s.cv has signature: time = 0:11.42\n"
           "save\\s.cv does not exist yet\n"
           "renaming s.cv to save\\s.cv\n",
           ""},
          {"f$1.cv", F350,
           "demos/f$1.cv: fast PC, speed = 10, factor = 7/2, frame_cnt = 100, corected_count = "
           "350\n"
           "slow PC, speed = 10, factor = 8/2, frame_cnt = 100, corected_count = 400\n"
           "file f$1.cv has signature: time = 0:10.00\n"
           "save file save\\f.CV has signature: time = 0:11.42\n"
           "renaming f$1.cv to save\\f.CV\n",
           ""},
          {"g.cv", S800,
           "slow PC, speed = 10, factor = 8/2, frame_cnt = 200, corected_count = 800\n"
           "demos/save/g.cv: fast PC, speed = 10, factor = 7/2, frame_cnt = 100, "
           "corected_count = 350\n"
           "file g.cv has signature: time = 0:22.85\n"
           "save file save\\g.cv has signature: time = 0:10.00\n",
           ""},
          {"u.cv", BAD_SPEED, "", "file demos/u.cv has incorrect speed: 11\n"}},
         0,
         {{"save", DIR_ENTRY},
          {"save/f.CV", F350},
          {"save/g.cv", F350},
          {"save/s.cv", S400},
          {"g.cv", S800},
          {"u.cv", BAD_SPEED}}},
        {"a bad option prints what was wrong, the usage text and touches nothing",
         {"-x", "demos"},
         {{"a.cv", S400, "", ""}},
         43,
         {{"a.cv", S400}},
         USAGE,
         nullptr,
         -1,
         nullptr,
         nullptr,
         "unknown option -x"},
        {"-- is no end of options",
         {"--", "demos"},
         {{"a.cv", S400, "", ""}},
         43,
         {{"a.cv", S400}},
         USAGE,
         nullptr,
         -1,
         nullptr,
         nullptr,
         "unknown option --"},
        {"two positionals print the usage text",
         {"demos", "-v"},
         {{"a.cv", S400, "", ""}},
         43,
         {{"a.cv", S400}},
         USAGE,
         nullptr,
         -1,
         nullptr,
         nullptr,
         "an option after the directory: -v"},
        {"an empty directory ends with -1 and no save, said under -v",
         {"-v", "demos"},
         {},
         255,
         {},
         "directory demos holds no demo (no *.cv file)\n"},
        {"a missing directory ends with -1", {"demos/nowhere"}, {}, 255, {}},
        {"no entry fits *.cv",
         {"demos"},
         {{"notes.txt", S400, "", ""}, {"x.cvs", S400, "", ""}, {"cv", S400, "", ""}},
         255,
         {{"notes.txt", S400}, {"x.cvs", S400}, {"cv", S400}}},
        {"names match without regard to case",
         {"demos"},
         {{"X.CV", S400, "renaming X.CV to save\\X.CV\n", ""},
          {".cv", S300, "renaming .cv to save\\.cv\n", ""},
          {"y.Cv", S300, "renaming y.Cv to save\\y.Cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/X.CV", S400}, {"save/.cv", S300}, {"save/y.Cv", S300}}},
        {"a directory named like a demo is left alone",
         {"-d", "demos"},
         {{"x.cv", DIR_ENTRY, "", "Could not open file demos/x.cv\n"},
          {"a.cv", S400, "renaming a.cv to save\\a.cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.cv", S400}, {"x.cv", DIR_ENTRY}}},
        {"a saved demo of incorrect speed is reported for each candidate",
         {"-n", "demos"},
         {{"save/a.CV", BAD_SPEED, "", ""},
          {"a$1.cv", S400, "", "file demos/save/a.CV has incorrect speed: 11\n"},
          {"a$2.cv", S300, "", "file demos/save/a.CV has incorrect speed: 11\n"}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", BAD_SPEED}, {"a$1.cv", S400}, {"a$2.cv", S300}}},
        {"a saved demo of incorrect speed is replaced",
         {"-v", "demos"},
         {{"save/a.CV", BAD_SPEED, "", ""},
          {"a$1.cv", S400,
           "file a$1.cv has signature: time = 0:11.42\n"
           "save\\a.CV does not exist yet\n"
           "renaming a$1.cv to save\\a.CV\n",
           "file demos/save/a.CV has incorrect speed: 11\n"}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}}},
        {"a saved demo of time 0 is never replaced",
         {"-v", "demos"},
         {{"save/a.CV", ZERO, "", ""},
          {"a$1.cv", S400,
           "file a$1.cv has signature: time = 0:11.42\n"
           "save\\a.CV does not exist yet\n",
           ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", ZERO}, {"a$1.cv", S400}}},
        {"an unsigned saved demo competes with its time",
         {"-v", "demos"},
         {{"save/a.CV", U300, "", ""},
          {"a$1.cv", S400,
           "file a$1.cv has signature: time = 0:11.42\n"
           "save file save\\a.CV has signature: time = 0:08.57\n",
           ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", U300}, {"a$1.cv", S400}}},
        {"a tie keeps the saved demo",
         {"demos"},
         {{"save/a.CV", S400, "", ""}, {"a$1.cv", S400, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"a$1.cv", S400}}},
        {"a directory in the save name's place stays, and the failed move is said",
         {"demos"},
         {{"save/a.cv", DIR_ENTRY, "", ""},
          {"a.cv", S400, "renaming a.cv to save\\a.cv\n",
           "Could not move a.cv to save\\a.cv: Is a directory\n"}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.cv", DIR_ENTRY}, {"a.cv", S400}}},
    };
    return all;
}

TEST(EndToEnd, CaseTable)
{
    // The checks in check_case are EXPECTs, and each case has its own temporary directory, so one
    // that fails leaves the others to run.
    for (const e2e_case& c : cases())
        check_case(c);
}

TEST(EndToEnd, LinesComeInOrderWhenBothStreamsShareAFile)
{
    // Each demo's lines, those on standard error among them, come where
    // they were written, as "demosort -v demos > log 2>&1" keeps them.
    const std::vector<entry> entries = {
        {"a$1.cv", S300,
         "file a$1.cv has signature: time = 0:08.57\n"
         "save\\a.CV does not exist yet\n"
         "renaming a$1.cv to save\\a.CV\n",
         ""},
        {"b.cv", U500, "file b.cv has no signature: time = 0:14.28\n", ""},
        {"c.cv", S400,
         "file c.cv has signature: time = 0:11.42\n"
         "save\\c.cv does not exist yet\n"
         "renaming c.cv to save\\c.cv\n",
         "Could not move c.cv to save\\c.cv: Is a directory\n"},
        {"save/c.cv", DIR_ENTRY, "", ""},
        {"e.cv", NO_TERMINATOR, "", "file e.cv has no terminator byte\n"},
        {"f.cv", WEIRD, "", "weird file found: demos/f.cv; 3 0xff bytes\n"},
        {"g.cv", BAD_SPEED, "", "file demos/g.cv has incorrect speed: 11\n"},
    };
    std::string root = make_temp_dir("merged");
    make_entries(root + "/demos", entries);
    std::string want;
    for (const std::string& name : demo_names_in_order(root, "demos")) {
        // One entry's standard output goes before its standard error. That suits c.cv, whose
        // renaming line is printed before the move is tried and fails.
        for (const entry& e : entries) {
            if (e.path == name)
                want += e.out + e.err;
        }
    }
    run_result r = run_demosort_merged({"-v", "demos"}, root);
    EXPECT_EQ(host_text(want), r.out);
    // The failed move of c.cv sets the status to 1 without stopping the scan; the damaged demos
    // alone would leave it at 0.
    EXPECT_EQ(1, r.status);
    remove_tree(root);
}

// Every kind of line on standard error comes where it was written, before
// the report lines written after it, into one file and into one pipe
// ("demosort -v demos > log 2>&1"): the demo that prints it is followed in
// the listing by demos that print to standard output.
TEST(EndToEnd, EachKindOfErrorLineComesInOrderIntoAFileOrAPipe)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        entry said;  // what prints the line on standard error
        std::vector<entry> more;
    } cases[] = {
        {"no terminator",
         {"-v", "demos"},
         {"k.cv", NO_TERMINATOR, "", "file k.cv has no terminator byte\n"},
         {}},
        {"cannot open",
         {"-v", "demos"},
         {"k.cv", DIR_ENTRY, "", "Could not open file demos/k.cv\n"},
         {}},
        {"weird",
         {"-v", "demos"},
         {"k.cv", WEIRD, "", "weird file found: demos/k.cv; 3 0xff bytes\n"},
         {}},
        {"incorrect speed",
         {"-v", "demos"},
         {"k.cv", BAD_SPEED, "", "file demos/k.cv has incorrect speed: 11\n"},
         {}},
        {"stays",
         {"-v", "-d", "demos"},
         {"k.cv", S400, "file k.cv has signature: time = 0:11.42\nsave\\k.cv does not exist yet\n",
          "file k.cv stays: its saved demo save\\k.cv measures 0:00.00\n"},
         {{"save/k.cv", ZERO, "", ""}}},
        {"a move that fails",
         {"-v", "demos"},
         {"k.cv", S400,
          "file k.cv has signature: time = 0:11.42\nsave\\k.cv does not exist yet\n"
          "renaming k.cv to save\\k.cv\n",
          "Could not move k.cv to save\\k.cv: Is a directory\n"},
         {{"save/k.cv", DIR_ENTRY, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("in-order");
        std::vector<entry> entries = c.more;
        entries.push_back(c.said);
        // Report lines after it in the listing, however it orders names.
        bool deletes = c.args[1] == "-d";
        // Demos p0.cv, p1.cv and so on are added until at least three exist and k.cv is not last
        // in the listing. In an alphabetical listing this ends at n = 2, with k.cv first; another
        // order may need more rounds, up to 40. Without a demo after k.cv, a late error line would
        // look the same as a timely one.
        for (int n = 0; n < 40; n++) {
            std::string name = "p" + std::to_string(n) + ".cv";
            entries.push_back({name, U500,
                               "file " + name + " has no signature: time = 0:14.28\n" +
                                   (deletes ? "deleting " + name + "\n" : ""),
                               ""});
            remove_tree(root + "/demos");
            make_entries(root + "/demos", entries);
            std::vector<std::string> order = demo_names_in_order(root, "demos");
            if (n >= 2 && order.back() != c.said.path)
                break;
        }
        std::string want;
        for (const std::string& name : demo_names_in_order(root, "demos")) {
            for (const entry& e : entries) {
                if (e.path == name)
                    want += e.out + e.err;
            }
        }
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(host_text(a));
        run_result file = run_demosort_merged(args, root);
        EXPECT_EQ(host_text(want), file.out);
        // The first run may have moved or deleted demos, so the pipe run gets the same entries
        // again and can be held to the same text.
        remove_tree(root + "/demos");
        make_entries(root + "/demos", entries);
        // bash takes the word after the script as $0, and the words added below become "$@", the
        // command itself. 2>&1 sends both streams into the one pipe to cat. With pipefail the
        // status is that of demosort when it fails; otherwise cat's 0 would hide the 1 of a failed
        // move.
        std::vector<std::string> piped = {"/bin/bash",         "-o",  "pipefail", "-c",
                                          "\"$@\" 2>&1 | cat", "bash"};
        for (const std::string& a : demosort_command(args))
            piped.push_back(a);
        run_result pipe = run_command(piped, root);
        EXPECT_EQ(host_text(want), pipe.out);
        EXPECT_EQ(file.status, pipe.status);
        remove_tree(root);
    }
}

// A collection copied from Windows keeps its save in another case: where
// there is no "save" but one "SAVE", that is the save directory, and in it
// a saved demo is found by its save name without regard to case where one
// file alone has that name so, as Windows finds it.
TEST(EndToEnd, SaveOfAnotherCaseIsTheSaveDirectory)
{
    if (on_windows())
        GTEST_SKIP() << "Windows ignores case itself (WindowsOnly.NamesDifferingInCase...)";
    // Output lines name the save file as computed, such as save\x.CV, while the tree shows the
    // file really used. In the first case x$1.cv with 300 counts beats SAVE/X.cv with 400, and the
    // new bytes land under the old name X.cv. Where X.cv and x.cV both fit, neither is taken and
    // x.CV is added. The extra "x" after S400 keeps two demos of one time apart in the tree.
    const std::vector<e2e_case> cases = {
        {"a faster demo replaces the one of its name but for case",
         {"demos"},
         {{"x$1.cv", S300, "renaming x$1.cv to save\\x.CV\n", ""}, {"SAVE/X.cv", S400, "", ""}},
         0,
         {{"SAVE", DIR_ENTRY}, {"SAVE/X.cv", S300}}},
        {"a slower one is deleted with -d, said under -v",
         {"-v", "-d", "demos"},
         // The only demo: what comes before its lines comes first.
         {{"a$1.cv", S400,
           "the save directory is demos/Save\n"
           "file a$1.cv has signature: time = 0:11.42\n"
           "save file save\\a.CV has signature: time = 0:08.57\n"
           "deleting a$1.cv\n",
           ""},
          {"Save/A.cv", S300, "", ""}},
         0,
         {{"Save", DIR_ENTRY}, {"Save/A.cv", S300}}},
        {"two files of one name but for case: each by its own name",
         {"demos"},
         {{"x$1.cv", S300, "renaming x$1.cv to save\\x.CV\n", ""},
          {"SAVE/X.cv", S400, "", ""},
          {"SAVE/x.cV", S400 + "x", "", ""}},
         0,
         {{"SAVE", DIR_ENTRY},
          {"SAVE/X.cv", S400},
          {"SAVE/x.cV", S400 + "x"},
          {"SAVE/x.CV", S300}}},
        {"a save of its own name is the save directory",
         {"demos"},
         {{"x$1.cv", S300, "renaming x$1.cv to save\\x.CV\n", ""},
          {"SAVE/x.CV", S400, "", ""},
          {"save", DIR_ENTRY, "", ""}},
         0,
         {{"SAVE", DIR_ENTRY}, {"SAVE/x.CV", S400}, {"save", DIR_ENTRY}, {"save/x.CV", S300}}},
        {"two saves of other cases: neither is the save directory",
         {"demos"},
         {{"x$1.cv", S300, "renaming x$1.cv to save\\x.CV\n", ""},
          {"SAVE/x.CV", S400, "", ""},
          {"Save/x.CV", S400 + "x", "", ""}},
         0,
         {{"SAVE", DIR_ENTRY},
          {"SAVE/x.CV", S400},
          {"Save", DIR_ENTRY},
          {"Save/x.CV", S400 + "x"},
          {"save", DIR_ENTRY},
          {"save/x.CV", S300}}},
        {"a file of another case is no save",
         {"demos"},
         {{"x$1.cv", S300, "renaming x$1.cv to save\\x.CV\n", ""},
          {"SAVE", "not a directory", "", ""},
          {"Save/X.cv", S400, "", ""}},
         0,
         {{"SAVE", "not a directory"}, {"Save", DIR_ENTRY}, {"Save/X.cv", S300}}},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// Opening a FIFO for reading normally waits until a writer appears, and none does here, so a
// program that simply opened y.cv would hang. The run must report it, go on to a.cv, and leave the
// FIFO in place even under -d.
TEST(EndToEnd, FifoIsRefusedWithoutBlocking)
{
    if (on_windows())
        GTEST_SKIP() << "Windows directories hold no FIFOs";
    check_case({"a FIFO named like a demo",
                {"-d", "demos"},
                {{"y.cv", FIFO_ENTRY, "", "Could not open file demos/y.cv\n"},
                 {"a.cv", S400, "renaming a.cv to save\\a.cv\n", ""}},
                0,
                {{"save", DIR_ENTRY}, {"save/a.cv", S400}, {"y.cv", FIFO_ENTRY}}});
}

TEST(EndToEnd, DefaultDirectoryIsTheCurrentOne)
{
    if (on_windows())
        GTEST_SKIP() << "the Windows build has its own default directory";
    std::string root = make_temp_dir("e2e");
    make_entries(root, {{"a$1.cv", S400, "", ""}, {"f.cv", WEIRD, "", ""}});
    run_result r = run_demosort({"-q"}, root);
    EXPECT_EQ("", r.out);
    // With no directory argument the path is built from ".", which the error line shows as ./f.cv.
    EXPECT_EQ("weird file found: ./f.cv; 3 0xff bytes\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"f.cv", WEIRD}}), list_tree(root));
    remove_tree(root);
}

// Numbered attempts compete for one save name across one scan: each is
// compared with whatever "save" holds when the scan reaches it. The
// attempts get their bytes in the order the search yields their names, so
// that every line and the winner can be written out here: "N" stands for
// the attempt's name.
struct attempt {
    std::string bytes;
    // Expected output with N for the name; a capital N must not appear for another purpose, since
    // check_competition replaces them all.
    std::string lines;
};

// An empty saved means that the contest starts without a saved demo. winner is the exact content
// that save/x.CV must hold at the end, which also tells apart demos of equal time.
void check_competition(const char* what, const std::string& saved,
                       const std::vector<attempt>& in_scan_order, const std::string& winner)
{
    SCOPED_TRACE(what);
    std::string root = make_temp_dir("compete");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    if (!saved.empty()) {
        ASSERT_EQ(0, write_demo_file(demos + "/save/x.CV", saved));
    }
    // The order is known only once the names exist, so the files are first made empty, then
    // listed, and then filled: in_scan_order[0] goes to the name listed first. With two attempts
    // listed as x$2.cv, x$1.cv, the first bytes go to x$2.cv.
    for (size_t i = 1; i <= in_scan_order.size(); i++)
        ASSERT_EQ(0, write_demo_file(demos + "/x$" + std::to_string(i) + ".cv", ""));
    std::vector<std::string> names = demo_names_in_order(root, "demos");
    // The loop below indexes both lists with i, so a difference in length must end the test here.
    ASSERT_EQ(in_scan_order.size(), names.size());
    std::string out;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(0, write_demo_file(demos + "/" + names[i], in_scan_order[i].bytes));
        std::string lines = in_scan_order[i].lines;
        // The search starts over after each replacement and ends when no N is left. It would not
        // end if a name held an N itself; names like x$1.cv do not.
        for (size_t at; (at = lines.find('N')) != std::string::npos;)
            lines.replace(at, 1, names[i]);
        out += lines;
    }
    // -v brings out the comparison for every attempt, and -d removes the losers, so that the final
    // tree holds the winner alone.
    run_result r = run_demosort({"-v", "-d", "demos"}, root);
    EXPECT_EQ(host_text(out), r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/x.CV", winner}}), list_tree(demos));
    remove_tree(root);
}

// 90 frames count 360, and 360 / 35 is 10.285: slower than S300 but faster than S400, so its fate
// depends on what is saved when its turn comes.
const std::string S360 = make_demo(10, false, 90, 2);    // 0:10.28
const std::string S600 = make_demo(10, false, 150, 2);   // 0:17.14
const std::string S1200 = make_demo(10, false, 300, 2);  // 0:34.28
const std::string S280 = make_demo(10, false, 70, 2);    // 0:08.00

// The lines of attempt N of time T against a saved demo of time S, then
// "renaming" or "deleting".
std::string against(const char* t, const char* s, bool renamed)
{
    return std::string("file N has signature: time = ") + t +
           "\nsave file save\\x.CV has signature: time = " + s + "\n" +
           (renamed ? "renaming N to save\\x.CV\n" : "deleting N\n");
}

TEST(EndToEnd, FastestAttemptWinsAcrossOneScan)
{
    // The saved count goes from none to 800, 400 and 300; then 360 and 600 both lose to 300 and
    // are deleted.
    check_competition("no saved demo", "",
                      {{S800, "file N has signature: time = 0:22.85\n"
                              "save\\x.CV does not exist yet\n"
                              "renaming N to save\\x.CV\n"},
                       {S400, against("0:11.42", "0:22.85", true)},
                       {S300, against("0:08.57", "0:11.42", true)},
                       {S360, against("0:10.28", "0:08.57", false)},
                       {S600, against("0:17.14", "0:08.57", false)}},
                      S300);
    // The rival is measured again after a move: 600 replaces 1200, and then 800 loses to 600
    // although it would have beaten 1200. 360 and 300 win in turn, and 400 loses to 360 in
    // between.
    check_competition("a slower saved demo", S1200,
                      {{S600, against("0:17.14", "0:34.28", true)},
                       {S800, against("0:22.85", "0:17.14", false)},
                       {S360, against("0:10.28", "0:17.14", true)},
                       {S400, against("0:11.42", "0:10.28", false)},
                       {S300, against("0:08.57", "0:10.28", true)}},
                      S300);
    check_competition("a saved demo that beats them all", S280,
                      {{S300, against("0:08.57", "0:08.00", false)},
                       {S800, against("0:22.85", "0:08.00", false)},
                       {S360, against("0:10.28", "0:08.00", false)}},
                      S280);
    // A tie keeps the saved demo.
    const std::string saved_300 = S300 + "saved";
    // saved_300 ends in extra bytes that leave its time unchanged, so the tree check can tell it
    // from the S300 attempt, which ties with it and must be deleted.
    check_competition("a saved demo as fast as the fastest", saved_300,
                      {{S400, against("0:11.42", "0:08.57", false)},
                       {S300, against("0:08.57", "0:08.57", false)}},
                      saved_300);
}

// The first attempt is moved because nothing is saved yet; the two that follow measure the same
// 0:11.42 and are deleted. The words added to S400 show which of the three was kept.
TEST(EndToEnd, TiedAttemptsKeepTheFirstSaved)
{
    // Bytes after the second 0xFF count for nothing: three demos, one time.
    check_competition("three ties", "",
                      {{S400 + "one", "file N has signature: time = 0:11.42\n"
                                      "save\\x.CV does not exist yet\n"
                                      "renaming N to save\\x.CV\n"},
                       {S400 + "two", against("0:11.42", "0:11.42", false)},
                       {S400 + "three", against("0:11.42", "0:11.42", false)}},
                      S400 + "one");
}

}  // namespace

namespace
{

// Paths are never cut short: what does not fit is named on standard error
// and left alone, and the scan goes on.
TEST(EndToEnd, PathsNearTheLimit)
{
    // Characters in a path, the terminator aside: MAX_PATH or PATH_MAX less one.
    const size_t limit = on_windows() ? 259 : PATH_MAX - 1;
    // 200 characters remain for a slash and a name, and for /save where the demo is moved. Where
    // PATH_MAX is 4096, limit is 4095 and dir_size is 3895; with a limit of 259 it is 59.
    const size_t dir_size = limit - 200;
    std::string root = make_temp_dir("long");
    std::string dir = "demos";
    // Directory names of 200 characters keep below the usual limit of 255 for one name. From the 5
    // characters of demos, 19 rounds of 201 reach 3824, and 70 times e after a slash make 3895.
    // For a dir_size of 59 no round runs, and 53 times e fill the rest.
    while (dir.size() + 201 < dir_size)
        dir += "/" + std::string(200, 'd');
    dir += "/" + std::string(dir_size - dir.size() - 1, 'e');
    ASSERT_EQ(dir_size, dir.size());
    fs::create_directories(root + "/" + dir);

    // The candidate fits only without "/save"; the next fits neither way.
    const std::string saved_too_long = std::string(194, 's') + ".cv";
    // A slash and these 243 characters exceed the 200 left, so even the demo's own path does not
    // fit. The name before it has 197: 198 with its slash fits, but /save adds 5 and makes 203.
    const std::string too_long = std::string(240, 'c') + ".cv";
    // With 183 characters, the path under save takes 5 + 1 + 183 = 189 of the 200, so this demo is
    // moved.
    const std::string fits = std::string(180, 'f') + ".cv";
    // The demos' own paths are too long to name from the root: work inside.
    const fs::path home = fs::current_path();
    // The current directory is shared by the whole process, so it must be set back before the test
    // ends.
    fs::current_path(root + "/" + dir);
    // EXPECT goes on after a failure, where ASSERT would return and leave the process in the
    // temporary directory.
    for (const std::string& name : {saved_too_long, too_long, fits})
        EXPECT_EQ(0, write_demo_file(name, S400));

    std::string err;
    for (const std::string& name : demo_names_in_order(root, dir)) {
        if (name != fits)
            err += "path of file " + name + " is too long, left alone\n";
    }
    run_result r = run_demosort({"-q", host_text(dir)}, root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(host_text(err), r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY},
                    {"save/" + fits, S400},
                    {saved_too_long, S400},
                    {too_long, S400}}),
              list_tree("."));
    // Removal uses short relative names, as the writing did. remove_all returns 0 for a path that
    // went with its directory, so a file listed after its directory does no harm.
    for (const auto& kv : list_tree("."))
        fs::remove_all(kv.first);
    fs::current_path(home);

    // A directory whose save directory would not fit ends the run at once.
    std::string deep = dir + "/" + std::string(limit - dir.size() - 1 - 4, 'z');
    // Four characters are left, but /save needs five: limit - 4 + 5 is one over the limit.
    ASSERT_EQ(limit - 4, deep.size());
    r = run_demosort({host_text(deep)}, root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(host_text("path of directory " + deep + " is too long\n"), r.err);
    EXPECT_EQ(255, r.status);
    remove_tree(root);
}

}  // namespace
