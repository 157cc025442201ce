// What other programs write beside a run, and what a run cut short or a
// damaged collection leaves: a demo still being written, a saved demo that
// is not signed, a demo taken by a run that was killed, links in save that
// lead to a demo, a directory that cannot be read, and a candidate changed
// or the run killed between the plan and the write. None of them may cost
// a demo, and each is said.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/e2e_case.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;

const std::string S300 = make_demo(10, false, 75, 2);    // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);   // 0:11.42
const std::string S1400 = make_demo(10, false, 350, 2);  // 0:40.00
const std::string U500 = make_demo(10, false, 125, 1);   // 0:14.28
const std::string U1400 = make_demo(10, false, 350, 1);  // 0:40.00
const std::string SAVED_1_00 = make_demo(10, false, 525, 2);
const std::string SLOWER_3_20 = make_demo(10, false, 1750, 2);
const std::string RECORD_0_20 = make_demo(10, false, 175, 2);
// A saved demo of 1:00 cut after 256 frames (a copy that failed, a bad
// sector): no terminator, and it measures 0:29.25.
const std::string CUT = make_demo(10, false, 525, 2).substr(0, 1537 + 16);
const std::string WEIRD = make_demo(10, false, 100, 3);  // 0:11.42, three 0xFF bytes

const std::string STILL_WRITTEN = " stays: it changed less than 2 seconds ago\n";

// Dates the file at path an hour ahead: a clock set back since it was
// written counts as written just now, which no timing of the test can
// make old.
void date_ahead(const std::string& path)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(1));
}

bool strace_works()
{
    static const int status =
        run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, "/").status;
    return status == 0;
}

TEST(KeptAndSaid, DemosStillBeingWrittenStay)
{
    const std::vector<e2e_case> cases = {
        {"-d: an unsigned demo still being written stays",
         {"-v", "-d", "demos"},
         {{"b.cv", U500, "file b.cv has no signature: time = 0:14.28\n",
           "file b.cv" + STILL_WRITTEN},
          {"c.cv", U500 + "c", "file c.cv has no signature: time = 0:14.28\ndeleting c.cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"b.cv", U500}},
         "",
         [](const std::string& demos) { date_ahead(demos + "/b.cv"); }},
        {"a signed demo still being written is not moved",
         {"demos"},
         {{"a$1.cv", S400, "", "file a$1.cv" + STILL_WRITTEN}},
         0,
         {{"save", DIR_ENTRY}, {"a$1.cv", S400}},
         "",
         [](const std::string& demos) { date_ahead(demos + "/a$1.cv"); }},
        {"nor does it replace a slower saved demo, and its lines stay",
         {"-v", "demos"},
         {{"save/a.CV", S1400, "", ""},
          {"a$1.cv", S400,
           "file a$1.cv has signature: time = 0:11.42\n"
           "save file save\\a.CV has signature: time = 0:40.00\n",
           "file a$1.cv" + STILL_WRITTEN}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S1400}, {"a$1.cv", S400}},
         "",
         [](const std::string& demos) { date_ahead(demos + "/a$1.cv"); }},
        {"-n -d keeps it too",
         {"-n", "-d", "demos"},
         {{"b.cv", U500, "", "file b.cv" + STILL_WRITTEN}},
         0,
         {{"save", DIR_ENTRY}, {"b.cv", U500}},
         "",
         [](const std::string& demos) { date_ahead(demos + "/b.cv"); }},
        {"what would stay anyway says nothing more",
         {"-n", "-v", "demos"},
         {{"b.cv", U500, "file b.cv has no signature: time = 0:14.28\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"b.cv", U500}},
         "",
         [](const std::string& demos) { date_ahead(demos + "/b.cv"); }},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

const std::string A_STAYS_UNSIGNED = "file a$1.cv stays: its saved demo save\\a.CV is not signed\n";

TEST(KeptAndSaid, SavedDemosNotSignedKeepTheirCandidates)
{
    const std::vector<e2e_case> cases = {
        {"-d: a signed candidate beside a saved demo cut short stays",
         {"-v", "-d", "demos"},
         {{"save/a.CV", CUT, "", ""},
          {"a$1.cv", S1400,
           "file a$1.cv has signature: time = 0:40.00\n"
           "save file save\\a.CV has signature: time = 0:29.25\n",
           A_STAYS_UNSIGNED}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", CUT}, {"a$1.cv", S1400}}},
        {"a saved demo with one 0xFF byte, without -v",
         {"-d", "demos"},
         {{"save/a.CV", U500, "", ""}, {"a$1.cv", S1400, "", A_STAYS_UNSIGNED}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", U500}, {"a$1.cv", S1400}}},
        {"a saved demo with three, beside an unsigned attempt, which is still deleted",
         {"-d", "-v", "demos"},
         {{"save/a.CV", WEIRD, "", ""},
          {"a$1.cv", S1400,
           "file a$1.cv has signature: time = 0:40.00\n"
           "save file save\\a.CV has signature: time = 0:11.42\n",
           A_STAYS_UNSIGNED},
          {"a$2.cv", U1400, "file a$2.cv has no signature: time = 0:40.00\ndeleting a$2.cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", WEIRD}, {"a$1.cv", S1400}}},
        {"a faster candidate still replaces it",
         {"-d", "demos"},
         {{"save/a.CV", CUT, "", ""}, {"a$1.cv", S400, "renaming a$1.cv to save\\a.CV\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}}},
        {"-n -d still deletes every measured candidate",
         {"-n", "-d", "demos"},
         {{"save/a.CV", CUT, "", ""}, {"a$1.cv", S1400, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", CUT}}},
        {"without -d nothing is said",
         {"demos"},
         {{"save/a.CV", CUT, "", ""}, {"a$1.cv", S1400, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", CUT}, {"a$1.cv", S1400}}},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// A saved demo that is a link to a file that is no demo: a text as long
// as a short demo, which measures 0:21.02 and holds no 0xFF byte.
TEST(KeptAndSaid, SavedLinkToAFileThatIsNoDemo)
{
    std::string root = make_temp_dir("saved-link-text");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    ASSERT_EQ(0, write_demo_file(root + "/notes.txt", std::string(1560, 'x')));
    fs::create_symlink("../../notes.txt", demos + "/save/a.CV");
    ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S1400));
    run_result r = run_demosort({"-d", "demos"}, root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(host_text(A_STAYS_UNSIGNED), r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        tree({{"save", DIR_ENTRY}, {"save/a.CV", "<link:../../notes.txt>"}, {"a$1.cv", S1400}}),
        list_tree(demos));
    remove_tree(root);
}

// A run cut short between taking a demo and writing it leaves it under its
// taken name, and its lock file: the next run puts it back before it lists
// the directory, and sorts it, even where it is the only demo.
TEST(KeptAndSaid, DemosThatARunCutShortHadTakenComeBack)
{
    const struct {
        const char* what;
        bool lock_file;      // the run cut short left it
        bool name_is_taken;  // a new demo has come under the name since
        std::string out, err;
        tree after;
    } cases[] = {
        {"taken, and the lock file left",
         true,
         false,
         "file a$1.cv has signature: time = 0:08.57\n"
         "save file save\\a.CV has signature: time = 0:11.42\n"
         "renaming a$1.cv to save\\a.CV\n",
         "",
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"the only demo there, without a lock file",
         false,
         false,
         "file a$1.cv has signature: time = 0:08.57\n"
         "save file save\\a.CV has signature: time = 0:11.42\n"
         "renaming a$1.cv to save\\a.CV\n",
         "",
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"a new demo under its name since",
         true,
         true,
         "file a$1.cv has signature: time = 0:40.00\n"
         "save file save\\a.CV has signature: time = 0:11.42\n",
         "file a$1.cv was replaced while it was sorted: the file it held is kept as "
         "a$1.cv.demosort-kept\n",
         {{"save", DIR_ENTRY},
          {"save/a.CV", S400},
          {"a$1.cv", S1400},
          {"a$1.cv.demosort-kept", S300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("taken");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", S400));
        // Taken into the private directory beside it, on either host.
        const std::string taken = "/.demosort-taken/a$1.cv";
        fs::create_directories(fs::path(demos + taken).parent_path());
        ASSERT_EQ(0, write_demo_file(demos + taken, S300));
        if (c.lock_file) {
            ASSERT_EQ(0, write_demo_file(demos + "/save/.demosort-lock", ""));
        }
        if (c.name_is_taken) {
            ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S1400));
        }
        run_result r = run_demosort({"-v", "demos"}, root);
        EXPECT_EQ(host_text(c.out), r.out);
        EXPECT_EQ(host_text(c.err), r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.after, list_tree(demos));
        remove_tree(root);
    }
}

// A saved demo that a run cut short had set aside from save comes back,
// as a move would have left it beside what save holds now: the faster of
// two signed demos (or a signed one beside one of incorrect speed) is the
// saved demo, and what would have replaced nothing is kept beside it.
TEST(KeptAndSaid, SavedDemosARunCutShortSetAsideComeBack)
{
    const std::string bad_speed = demo_header(0x0B, 0) + "\xff\xff";
    const std::string held = ".demosort-taken/a.CV";
    const std::string kept_slower = "file save\\a.CV was replaced while it was sorted by a "
                                    "slower one: that one is kept as save\\a.CV.demosort-kept\n";
    const std::string kept_held = "file save\\a.CV was replaced while it was sorted: the file it "
                                  "held is kept as save\\a.CV.demosort-kept\n";
    const struct {
        const char* what;
        std::string held, there;  // there: "" for none
        std::string err;
        tree after;  // of save
    } cases[] = {
        {"nothing there", S300, "", "", {{"a.CV", S300}}},
        {"a faster signed demo there", S400, S300, "", {{"a.CV", S300}}},
        {"a slower signed demo there",
         S300,
         S400,
         kept_slower,
         {{"a.CV", S300}, {"a.CV.demosort-kept", S400}}},
        {"a signed demo of the same time there",
         S300,
         S300 + "x",
         kept_held,
         {{"a.CV", S300 + "x"}, {"a.CV.demosort-kept", S300}}},
        {"one of incorrect speed there",
         S300,
         bad_speed,
         kept_slower,
         {{"a.CV", S300}, {"a.CV.demosort-kept", bad_speed}}},
        {"it has an incorrect speed, a signed demo there", bad_speed, S300, "", {{"a.CV", S300}}},
        {"a faster demo without signature there",
         S1400,
         U500,
         kept_held,
         {{"a.CV", U500}, {"a.CV.demosort-kept", S1400}}},
        {"it has no signature, a slower signed demo there",
         U500,
         S1400,
         kept_held,
         {{"a.CV", S1400}, {"a.CV.demosort-kept", U500}}},
        {"it has no signature, a faster signed demo there", U1400, S300, "", {{"a.CV", S300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("set-aside");
        std::string save = root + "/demos/save";
        fs::create_directories(save + "/.demosort-taken");
        ASSERT_EQ(0, write_demo_file(save + "/" + held, c.held));
        if (!c.there.empty()) {
            ASSERT_EQ(0, write_demo_file(save + "/a.CV", c.there));
        }
        // A demo of another level, which stays as it is.
        ASSERT_EQ(0, write_demo_file(root + "/demos/b.cv", U500));
        run_result r = run_demosort({"demos"}, root);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(host_text(c.err), r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.after, list_tree(save));
        EXPECT_TRUE(fs::exists(root + "/demos/b.cv"));
        remove_tree(root);
    }
}

// A private directory that is none of the run's own (a link, a file, one
// it may not read) stops every write, said with status 1; nothing is taken
// into it, nothing put back from it, and nothing outside the tree goes.
TEST(KeptAndSaid, PrivateDirectoryThatIsNotTheRunsStopsEveryWrite)
{
    const struct {
        const char* what;
        const char* where;  // the directory whose private directory it is
        const char* kind;   // "link", "file", "unreadable"
        std::string err;
        const char* skip;  // why not on Windows, or null
    } cases[] = {
        {"a link beside the demos", "", "link",
         "Could not use directory demos/.demosort-taken: it is a link\n"
         "Could not move a$1.cv to save\\a.CV: it is a link\n",
         nullptr},
        {"a link in save", "save/", "link",
         "Could not use directory demos/save/.demosort-taken: it is a link\n"
         "Could not move a$1.cv to save\\a.CV: it is a link\n",
         nullptr},
        {"a file beside the demos", "", "file",
         "Could not use directory demos/.demosort-taken: Not a directory\n"
         "Could not move a$1.cv to save\\a.CV: Not a directory\n",
         nullptr},
        {"a file in save", "save/", "file",
         "Could not use directory demos/save/.demosort-taken: Not a directory\n"
         "Could not move a$1.cv to save\\a.CV: Not a directory\n",
         nullptr},
        {"one that may not be read", "", "unreadable",
         "Could not read directory demos/.demosort-taken: Permission denied\n"
         "Could not move a$1.cv to save\\a.CV: Permission denied\n",
         "permission bits are a Linux matter here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (on_windows() && c.skip) {
            std::cout << "skipped: " << c.what << ": " << c.skip << "\n";
            continue;
        }
        bool unreadable = std::string(c.kind) == "unreadable";
        if (unreadable && geteuid() != 0) {
            std::cout << "skipped: " << c.what << ": needs root to run as nobody\n";
            continue;
        }
        std::string root = make_temp_dir("not-private");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        fs::create_directories(root + "/elsewhere");
        // What a run cut short might have left there, which is not put back.
        ASSERT_EQ(0, write_demo_file(root + "/elsewhere/b$1.cv", S300));
        ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
        ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", S400));
        std::string at = demos + "/" + c.where + ".demosort-taken";
        tree left = {{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"a$1.cv", S300}};
        if (std::string(c.kind) == "link") {
            fs::create_symlink(root + "/elsewhere", at);
            left[std::string(c.where) + ".demosort-taken"] = "<link:" + root + "/elsewhere>";
        } else if (std::string(c.kind) == "file") {
            ASSERT_EQ(0, write_demo_file(at, U500));
            left[std::string(c.where) + ".demosort-taken"] = U500;
        } else {
            fs::create_directories(at);
            ASSERT_EQ(0, chmod(at.c_str(), 0));
            chmod(root.c_str(), 0755);
            chmod(demos.c_str(), 0777);
            chmod((demos + "/save").c_str(), 0777);
        }
        run_result r = run_demosort({"demos"}, root, unreadable ? 65534 : -1);
        EXPECT_EQ(host_text("renaming a$1.cv to save\\a.CV\n"), r.out);
        EXPECT_EQ(host_text(c.err), r.err);
        EXPECT_EQ(1, r.status);
        // Empty as it is, the unreadable one goes at the end.
        EXPECT_EQ(left, list_tree(demos));
        // A run that would write nothing fails as well.
        if (!unreadable) {
            r = run_demosort({"-n", "demos"}, root);
            EXPECT_EQ("", r.out);
            EXPECT_EQ(host_text(c.err.substr(0, c.err.find('\n') + 1)), r.err);
            EXPECT_EQ(1, r.status);
        }
        EXPECT_EQ(tree({{"b$1.cv", S300}}), list_tree(root + "/elsewhere"));
        remove_tree(root);
    }
}

// Only what is in the private directory is a run's: a file of the user's
// named like a taken demo beside it is left as it is, and keeps no demo
// from being sorted, with a lock file left or not.
TEST(KeptAndSaid, FilesOutsideThePrivateDirectoryAreTheUsers)
{
    const std::vector<e2e_case> cases = {
        {"x.cv.demosort-taken and a lock file left: neither sorted nor put back",
         {"-d", "demos"},
         {{"x.cv.demosort-taken", U500, "", ""},
          {"save/.demosort-lock", "", "", ""},
          {"b.cv", U500, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"x.cv.demosort-taken", U500}}},
        {"a$1.cv.demosort-taken beside a$1.cv: a$1.cv is sorted",
         {"demos"},
         {{"a$1.cv.demosort-taken", S1400, "", ""},
          {"a$1.cv", S300, "renaming a$1.cv to save\\a.CV\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}, {"a$1.cv.demosort-taken", S1400}}},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// A name as long as the file system allows (255 bytes) is sorted: taken
// into the private directory, it keeps its own name.
TEST(KeptAndSaid, NamesAsLongAsTheFileSystemAllowsAreSorted)
{
    if (on_windows())
        GTEST_SKIP() << "a Windows path holds 259 characters in all";
    const std::string stem(250, 'x');
    check_case(
        {"a name of 255 bytes",
         {"-d", "demos"},
         {{stem + "$1.cv", S300, "renaming " + stem + "$1.cv to save\\" + stem + ".CV\n", ""},
          {stem + "$2.cv", S400, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/" + stem + ".CV", S300}}});
}

// A taken demo of a name as long as the file system allows, whose name a
// new file has taken since, is kept under a name that fits, cut short
// before the kept suffix; Windows, whose paths hold 259 characters, cannot
// name it at all in the private directory, and says so every run.
TEST(KeptAndSaid, TakenDemoOfTheLongestNameIsKeptUnderANameThatFits)
{
    const std::string name = std::string(250, 'x') + "$1.cv";
    std::string root = make_temp_dir("longest-taken");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(demos + "/.demosort-taken/" + name, S300));
    ASSERT_EQ(0, write_demo_file(demos + "/" + name, S1400));
    run_result r = run_demosort({"-n", "demos"}, root);
    if (on_windows()) {
        EXPECT_EQ(host_text("file " + name +
                            " could not be put back: it is kept as .demosort-taken\\" + name +
                            " (File name too long)\n" + "path of file " + name +
                            " is too long, left alone\n"),
                  r.err);
        EXPECT_EQ(1, r.status);
        remove_tree(root);
        return;
    }
    const std::string kept = name.substr(0, 255 - 14) + ".demosort-kept";
    EXPECT_EQ("file " + name + " was replaced while it was sorted: the file it held is kept as " +
                  kept + "\n",
              r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {name, S1400}, {kept, S300}}), list_tree(demos));
    remove_tree(root);
}

// A link whose demo a run cut short had taken leads nowhere when the demo
// directory is first listed; once the demo is put back it leads to it
// again, and the demo stays.
TEST(KeptAndSaid, DemoThatALinkLeadsToOnceItIsPutBackStays)
{
    if (on_windows())
        GTEST_SKIP() << "symbolic links are a Linux matter here";
    std::string root = make_temp_dir("link-to-taken");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(demos + "/.demosort-taken/a$1.cv", S300));
    fs::create_symlink("a$1.cv", demos + "/l.txt");
    run_result r = run_demosort({"-d", "demos"}, root);
    EXPECT_EQ("file a$1.cv stays: a demo links to it\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"a$1.cv", S300}, {"l.txt", "<link:a$1.cv>"}}),
              list_tree(demos));
    remove_tree(root);
}

// A move that fails, and whose way back fails too, leaves the demo in the
// private directory: the run says so and ends with 1; so does every run
// after it while the demo cannot go back; the first that can put it back
// sorts it.
TEST(KeptAndSaid, DemoThatCannotGoBackIsSaidByEveryRunUntilItIs)
{
    if (!strace_works() || on_windows())
        GTEST_SKIP() << (on_windows() ? "the trace is of a native program"
                                      : "strace cannot trace here (scripts/install-deps.sh)");
    std::string root = make_temp_dir("cannot-go-back");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", SAVED_1_00));
    ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
    const std::string stays = "file a$1.cv could not be put back: it is kept as "
                              ".demosort-taken\\a$1.cv (Input/output error)\n";
    const tree left = {{"save", DIR_ENTRY},
                       {"save/a.CV", SAVED_1_00},
                       {".demosort-taken", DIR_ENTRY},
                       {".demosort-taken/a$1.cv", S300}};
    // The take goes (its first try makes the private directory); the swap
    // and the way back fail.
    auto strace = [&](const std::vector<std::string>& options) {
        std::vector<std::string> command = {
            "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-o",
            "/dev/null"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(native_program());
        command.push_back("demos");
        return run_command(command, root);
    };
    run_result first =
        strace({"-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO:when=3+"});
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\n", first.out);
    EXPECT_EQ("Could not move a$1.cv to save\\a.CV: Input/output error\n" + stays, first.err);
    EXPECT_EQ(1, first.status);
    EXPECT_EQ(left, list_tree(demos));
    // Still it cannot go back: every run says so.
    for (int run = 0; run < 2; run++) {
        run_result again = strace({"-e", "trace=renameat2", "-e", "inject=renameat2:error=EIO"});
        EXPECT_EQ("", again.out);
        EXPECT_EQ(stays, again.err);
        EXPECT_EQ(1, again.status);
        EXPECT_EQ(left, list_tree(demos));
    }
    run_result back = run_demosort({"demos"}, root);
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\n", back.out);
    EXPECT_EQ("", back.err);
    EXPECT_EQ(0, back.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/a.CV", S300}}), list_tree(demos));
    remove_tree(root);
}

// The program under strace: the calls of trace that touch path, whose
// when-th (from 1) gets inject. A path that is not there when the trace
// starts is matched only as the program names it (relative to where it
// runs); one that is, only by its absolute path, unless strace is to say
// where it found it.
std::vector<std::string> traced_at(const std::string& path, const std::string& trace,
                                   const std::string& inject, const std::vector<std::string>& args,
                                   const std::string& log = "/dev/null")
{
    std::vector<std::string> command = {"/usr/bin/env",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "/usr/bin/strace",
                                        "-qq",
                                        "-o",
                                        log,
                                        "-P",
                                        path,
                                        "-e",
                                        "trace=" + trace,
                                        "-e",
                                        "inject=" + inject};
    for (const std::string& a : demosort_command(args))
        command.push_back(a);
    return command;
}

// Runs a command that traced_at made in cwd, without the line in which
// strace says where it found a path that was there (or that a link leads
// to).
run_result run_traced(const std::vector<std::string>& command, const std::string& cwd)
{
    run_result r = run_command(command, cwd);
    for (size_t said; (said = r.err.find("strace: Requested path ")) != std::string::npos;) {
        size_t start = r.err.rfind('\n', said) + 1;  // 0 in the first line
        r.err.erase(start, r.err.find('\n', said) + 1 - start);
    }
    return r;
}

const char* no_native_trace()
{
    if (on_windows())
        return "the trace is of a native program";
    return strace_works() ? nullptr : "strace cannot trace here (scripts/install-deps.sh)";
}

// What a run cut short left that the next run would remove, but cannot,
// stays where it is, said, with status 1: a taken demo that is a second
// name of its saved demo (the move was made), a saved demo set aside that
// a faster one replaced.
TEST(KeptAndSaid, LeftoversThatCannotBeRemovedAreSaid)
{
    if (!strace_works() || on_windows())
        GTEST_SKIP() << (on_windows() ? "the trace is of a native program"
                                      : "strace cannot trace here (scripts/install-deps.sh)");
    const struct {
        const char* what;
        const char* left;  // in the demo directory
        std::string err;
    } cases[] = {
        {"a taken demo, a second name of its saved demo", ".demosort-taken/a$1.cv",
         "file a$1.cv could not be put back: it is kept as .demosort-taken\\a$1.cv "
         "(Input/output error)\n"},
        {"a saved demo set aside, replaced by a faster one", "save/.demosort-taken/a.CV",
         "file save\\a.CV could not be put back: it is kept as save\\.demosort-taken\\a.CV "
         "(Input/output error)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("leftovers");
        std::string demos = root + "/demos";
        std::string left = demos + "/" + c.left;
        fs::create_directories(fs::path(left).parent_path());
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", S300));
        ASSERT_EQ(0, write_demo_file(demos + "/b.cv", U500));
        tree before;
        if (std::string(c.left).rfind("save/", 0) == 0) {
            ASSERT_EQ(0, write_demo_file(left, S400));
            before = list_tree(demos);
        } else {
            fs::create_hard_link(demos + "/save/a.CV", left);
            before = list_tree(demos);
        }
        run_result r = run_traced(traced_at(std::string("demos/") + c.left, "unlink,unlinkat",
                                            "unlink,unlinkat:error=EIO", {"demos"}),
                                  root);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(before, list_tree(demos));
        remove_tree(root);
    }
}

// A saved demo set aside that cannot go back waits there, and no demo
// takes its save name meanwhile: once it can, it comes back, and the
// faster of it and its level's demos is the saved demo.
TEST(KeptAndSaid, SavedDemoThatCannotGoBackKeepsItsName)
{
    if (!strace_works() || on_windows())
        GTEST_SKIP() << (on_windows() ? "the trace is of a native program"
                                      : "strace cannot trace here (scripts/install-deps.sh)");
    const std::string record = make_demo(10, false, 88, 2);   // 0:10.00
    const std::string slower = make_demo(10, false, 263, 2);  // 0:30.00
    std::string root = make_temp_dir("set-aside-stays");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save/.demosort-taken");
    ASSERT_EQ(0, write_demo_file(demos + "/save/.demosort-taken/a.CV", record));
    ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", slower));
    run_result first = run_traced(traced_at("demos/save/.demosort-taken/a.CV", "renameat2",
                                            "renameat2:error=EIO:when=1", {"demos"}),
                                  root);
    EXPECT_EQ("", first.out);
    EXPECT_EQ("file save\\a.CV could not be put back: it is kept as save\\.demosort-taken\\a.CV "
              "(Input/output error)\n"
              "file a$1.cv stays: its saved demo save\\a.CV could not be put back\n",
              first.err);
    EXPECT_EQ(1, first.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY},
                    {"save/.demosort-taken", DIR_ENTRY},
                    {"save/.demosort-taken/a.CV", record},
                    {"a$1.cv", slower}}),
              list_tree(demos));
    run_result second = run_demosort({"-d", "demos"}, root);
    EXPECT_EQ("", second.out);
    EXPECT_EQ("", second.err);
    EXPECT_EQ(0, second.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/a.CV", record}}), list_tree(demos));
    remove_tree(root);
}

// Another program changes the candidate just as the run takes it: strace
// stops the run on its way into the take, the file is replaced, and the
// run goes on. The move or delete then rests on what was taken.
TEST(KeptAndSaid, CandidateChangedAsItIsTakenDecidesAnew)
{
    if (const char* reason = no_native_trace())
        GTEST_SKIP() << reason;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string before, after;  // the candidate, and what replaces it
        std::string out;
        tree left;
    } cases[] = {
        {"to be moved, replaced by a slower demo: kept",
         {"-v", "demos"},
         S300,
         SLOWER_3_20,
         "file a$1.cv has signature: time = 3:20.00\n"
         "save file save\\a.CV has signature: time = 1:00.00\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}, {"a$1.cv", SLOWER_3_20}}},
        {"to be deleted, replaced by a record: moved",
         {"-v", "-d", "demos"},
         U500,
         RECORD_0_20,
         "file a$1.cv has signature: time = 0:20.00\n"
         "save file save\\a.CV has signature: time = 1:00.00\n"
         "renaming a$1.cv to save\\a.CV\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", RECORD_0_20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("changed-at-take");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", SAVED_1_00));
        ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", c.before));
        ASSERT_EQ(0, write_demo_file(root + "/new", c.after));
        std::string capture = make_temp_dir("changed-at-take-out");
        // Stopped as it closes the saved demo, the last file it reads before
        // the take.
        int tracer =
            start_command_into(traced_at(demos + "/save/a.CV", "close",
                                         "close:signal=SIGSTOP:when=1", c.args, capture + "/trace"),
                               root, capture + "/out", capture + "/err");
        int run = stopped_child(tracer, capture + "/trace");
        ASSERT_GT(run, 0);
        fs::rename(root + "/new", demos + "/a$1.cv");
        kill(run, SIGCONT);
        EXPECT_EQ(0, wait_for_exit(tracer));
        EXPECT_EQ(c.out, read_file(capture + "/out"));
        EXPECT_EQ("", read_file(capture + "/err"));
        EXPECT_EQ(c.left, list_tree(demos));
        remove_tree(capture);
        remove_tree(root);
    }
}

// A run killed between taking a demo and writing it (before it reads what
// it took, or just before the move or delete): the demo is under its taken
// name, and the next run ends where one run would.
TEST(KeptAndSaid, RunKilledBetweenTakeAndFinish)
{
    if (const char* reason = no_native_trace())
        GTEST_SKIP() << reason;
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string candidate;
        std::string trace;  // the calls on the taken path; the first is killed
        std::string out;    // of the next run
        tree after;
    } cases[] = {
        {"to be moved, killed before reading it",
         {"-v", "demos"},
         S300,
         "openat",
         "file a$1.cv has signature: time = 0:08.57\n"
         "save file save\\a.CV has signature: time = 1:00.00\n"
         "renaming a$1.cv to save\\a.CV\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"to be moved, killed at the move",
         {"-v", "demos"},
         S300,
         "link,linkat",
         "file a$1.cv has signature: time = 0:08.57\n"
         "save file save\\a.CV has signature: time = 1:00.00\n"
         "renaming a$1.cv to save\\a.CV\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"to be deleted, killed before reading it",
         {"-v", "-d", "demos"},
         U500,
         "openat",
         "file a$1.cv has no signature: time = 0:14.28\ndeleting a$1.cv\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}}},
        {"to be deleted, killed at the delete",
         {"-v", "-d", "demos"},
         U500,
         "unlink,unlinkat",
         "file a$1.cv has no signature: time = 0:14.28\ndeleting a$1.cv\n",
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("killed-taken");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", SAVED_1_00));
        ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", c.candidate));
        run_result killed = run_command(traced_at("demos/.demosort-taken/a$1.cv", c.trace,
                                                  c.trace + ":signal=SIGKILL:when=1", c.args),
                                        root);
        EXPECT_NE(0, killed.status);
        EXPECT_EQ(tree({{"save", DIR_ENTRY},
                        {"save/a.CV", SAVED_1_00},
                        {"save/.demosort-lock", ""},
                        {".demosort-taken", DIR_ENTRY},
                        {".demosort-taken/a$1.cv", c.candidate}}),
                  list_tree(demos));
        run_result next = run_demosort(c.args, root);
        EXPECT_EQ(c.out, next.out);
        EXPECT_EQ("", next.err);
        EXPECT_EQ(0, next.status);
        EXPECT_EQ(c.after, list_tree(demos));
        remove_tree(root);
    }
}

// The directory writes of a run, as strace names them.
const char WRITE_CALLS[] =
    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir";

// One directory write: its system call, its number among that call's,
// and its line in the trace.
struct write_call {
    std::string call;
    int nth;
    std::string line;
};

// The native program (whatever build is under test) under strace with
// options, tracing its directory writes into log.
std::vector<std::string> native_traced(const std::vector<std::string>& options,
                                       const std::vector<std::string>& args, const std::string& log)
{
    std::vector<std::string> command = {
        "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",      "/usr/bin/strace", "-qq", "-o", log,
        "-e",           std::string("trace=") + WRITE_CALLS};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(native_program());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The directory writes of a run, in their order, from its trace.
std::vector<write_call> writes_in(const std::string& log)
{
    std::vector<write_call> writes;
    std::map<std::string, int> seen;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        size_t open = line.find('(');
        if (open == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        std::string call = line.substr(0, open);
        writes.push_back({call, ++seen[call], line});
    }
    return writes;
}

// A native run killed just before each directory write it makes (as a
// player closes a window, a power strip is switched off) between its take
// and its end, also where the file system has no swap and no no-replace
// rename (strace makes renameat2 fail as sshfs does): no demo is lost, and
// the next run, of either host, ends where one run ends, saying nothing.
TEST(KeptAndSaid, RunKilledBeforeAnyWriteEndsWhereOneRunWould)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh)";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string candidate;
        bool with_saved;
        tree after;  // of one run
    } cases[] = {
        {"a move over a slower saved demo",
         {"demos"},
         S300,
         true,
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"a move where nothing is saved",
         {"demos"},
         S300,
         false,
         {{"save", DIR_ENTRY}, {"save/a.CV", S300}}},
        {"a delete of a slower demo",
         {"-d", "demos"},
         SLOWER_3_20,
         true,
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}}},
    };
    const struct {
        const char* what;
        std::vector<std::string> options;
    } modes[] = {{"with swap and no-replace rename", {}},
                 {"without either", {"-e", "inject=renameat2:error=EINVAL"}}};
    int kills = 0;
    for (const auto& c : cases) {
        for (const auto& mode : modes) {
            std::string root = make_temp_dir("killed-at-write");
            std::string demos = root + "/demos";
            auto fresh = [&]() {
                remove_tree(demos);
                fs::create_directories(demos + "/save");
                ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", c.candidate));
                if (c.with_saved) {
                    ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", SAVED_1_00));
                }
            };
            fresh();
            std::string log = root + "/trace";
            ASSERT_EQ(0, run_command(native_traced(mode.options, c.args, log), root).status);
            ASSERT_EQ(c.after, list_tree(demos));
            std::vector<write_call> writes = writes_in(log);
            bool deleted = false;  // the run has deleted the candidate, as it was to
            for (const write_call& w : writes) {
                if (!mode.options.empty() && w.call == "renameat2")
                    continue;  // it fails, and changes nothing
                SCOPED_TRACE(std::string(c.what) + ", " + mode.what + ": killed before " + w.call +
                             " #" + std::to_string(w.nth));
                fresh();
                std::vector<std::string> options = mode.options;
                options.push_back("-e");
                options.push_back("inject=" + w.call +
                                  ":signal=SIGKILL:when=" + std::to_string(w.nth));
                run_result killed = run_command(native_traced(options, c.args, "/dev/null"), root);
                EXPECT_NE(0, killed.status);
                kills++;
                // Every demo is under its name, in save, or in a private
                // directory.
                std::set<std::string> present;
                for (const auto& kv : list_tree(demos))
                    present.insert(kv.second);
                EXPECT_TRUE(present.count(c.candidate) || deleted) << "the candidate was lost";
                if (c.with_saved && c.after.at("save/a.CV") == SAVED_1_00) {
                    EXPECT_TRUE(present.count(SAVED_1_00)) << "the saved demo was lost";
                }
                // Nothing to sort once what was taken is back: 255, as a
                // run on a directory without demos ends, and the lock file
                // of the run killed as it let go stays, as it always did.
                bool to_sort =
                    fs::exists(demos + "/a$1.cv") ||
                    (fs::exists(demos + "/.demosort-taken/a$1.cv") &&
                     !fs::equivalent(demos + "/.demosort-taken/a$1.cv", demos + "/save/a.CV"));
                run_result next = run_demosort(c.args, root);
                EXPECT_EQ("", next.err);
                EXPECT_EQ(to_sort ? 0 : 255, next.status) << next.out;
                tree left = list_tree(demos);
                if (!to_sort)
                    left.erase("save/.demosort-lock");
                EXPECT_EQ(c.after, left);
                deleted |= w.line.rfind("unlink", 0) == 0 &&
                           w.line.find(".demosort-taken/a$1.cv") != std::string::npos &&
                           c.after.count("save/a.CV") && c.after.at("save/a.CV") != c.candidate;
            }
            remove_tree(root);
        }
    }
    std::cout << "runs killed before a write: " << kills << "\n";
    EXPECT_GT(kills, 20);
}

// save/Q.CV leads to P, an attempt of another level, which the scan meets
// before Q's: P is neither deleted (with -d, slower than its saved demo)
// nor moved (faster than it), since level Q would keep a link to nothing.
TEST(KeptAndSaid, DemoASavedDemoLinksToStaysWhereverTheScanMeetsIt)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string p_saved;  // P's own saved demo
    } cases[] = {
        {"-d, slower than its saved demo", {"-d", "demos"}, S300},
        {"faster than its saved demo", {"demos"}, SAVED_1_00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("linked-first");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", ""));
        ASSERT_EQ(0, write_demo_file(demos + "/b$1.cv", ""));
        std::vector<std::string> order = demo_names_in_order(root, "demos");
        ASSERT_EQ(2u, order.size());
        const std::string p = order[0], q = order[1];
        const std::string p_level = p.substr(0, 1) + ".CV", q_level = q.substr(0, 1) + ".CV";
        ASSERT_EQ(0, write_demo_file(demos + "/" + p, S1400));
        ASSERT_EQ(0, write_demo_file(demos + "/save/" + p_level, c.p_saved));
        fs::remove(demos + "/" + q);
        fs::create_symlink("../" + p, demos + "/save/" + q_level);
        run_result r = run_demosort(c.args, root);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(host_text("file " + p + " stays: a saved demo links to it\n"), r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(tree({{"save", DIR_ENTRY},
                        {"save/" + p_level, c.p_saved},
                        {"save/" + q_level, "<link:../" + p + ">"},
                        {p, S1400}}),
                  list_tree(demos));
        remove_tree(root);
    }
}

// Links among the demos: lK$1.cv -> /abs/eK$1.cv, a level's only demo
// leading to an attempt of another. Every link in the demo directory is
// known before the first write, whichever the scan meets first: eK$1.cv
// is neither deleted (slower than its saved demo, -d) nor moved (faster),
// and lK$1.cv, a link that still leads there from save, is moved into
// save, where it keeps eK$1.cv from going; on Windows, which would move
// eK$1.cv in its place, it stays.
TEST(KeptAndSaid, DemoALinkAmongTheDemosLeadsToStays)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string e_saved;  // eK's own saved demo
    } cases[] = {
        {"-d, slower than its saved demo", {"-d", "demos"}, S300},
        {"faster than its saved demo", {"demos"}, SAVED_1_00},
    };
    const int PAIRS = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("demo-links");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        tree after = {{"save", DIR_ENTRY}};
        for (int k = 0; k < PAIRS; k++) {
            std::string e = "e" + std::to_string(k), l = "l" + std::to_string(k);
            ASSERT_EQ(0, write_demo_file(demos + "/" + e + "$1.cv", S1400));
            ASSERT_EQ(0, write_demo_file(demos + "/save/" + e + ".CV", c.e_saved));
            fs::create_symlink(demos + "/" + e + "$1.cv", demos + "/" + l + "$1.cv");
            after[e + "$1.cv"] = S1400;
            after["save/" + e + ".CV"] = c.e_saved;
            after[(on_windows() ? "" : "save/") + l + (on_windows() ? "$1.cv" : ".CV")] =
                "<link:" + demos + "/" + e + "$1.cv>";
        }
        std::string out, err;
        for (const std::string& name : demo_names_in_order(root, "demos")) {
            std::string level = name.substr(0, name.size() - 5);
            if (name[0] == 'l' && on_windows())
                err += "file " + name + " stays: it is a link, which Windows would follow\n";
            else if (name[0] == 'l')
                out += "renaming " + name + " to save\\" + level + ".CV\n";
            else
                err += "file " + name + " stays: a demo links to it\n";
        }
        run_result r = run_demosort(c.args, root);
        EXPECT_EQ(host_text(out), r.out);
        EXPECT_EQ(host_text(err), r.err);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(after, list_tree(demos));
        remove_tree(root);
    }
}

// A lock file that cannot be locked for any reason but another run's
// holding it (a directory, a FIFO, a link) is said, and the run goes on
// alone and ends with 1; a link is never followed to remove what it leads
// to.
TEST(KeptAndSaid, LockThatCannotBeTakenIsSaid)
{
    const std::string went_on = "; the run went on without it\n";
    const std::vector<e2e_case> cases = {
        // Without the lock a temporary copy may be another run's, still
        // being written: it stays.
        {"a directory",
         {"demos"},
         {{"save/.demosort-lock", DIR_ENTRY, "", ""},
          {"save/.demosort-tmp001", "part", "", ""},
          {"a$1.cv", S300, "renaming a$1.cv to save\\a.CV\n", ""}},
         1,
         {{"save", DIR_ENTRY},
          {"save/.demosort-lock", DIR_ENTRY},
          {"save/.demosort-tmp001", "part"},
          {"save/a.CV", S300}},
         "",
         nullptr,
         -1,
         nullptr,
         nullptr,
         "Could not lock demos/save/.demosort-lock: Is a directory" + went_on},
        {"a FIFO",
         {"demos"},
         {{"save/.demosort-lock", FIFO_ENTRY, "", ""},
          {"a$1.cv", S300, "renaming a$1.cv to save\\a.CV\n", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/.demosort-lock", FIFO_ENTRY}, {"save/a.CV", S300}},
         "",
         nullptr,
         -1,
         nullptr,
         nullptr,
         "Could not lock demos/save/.demosort-lock: it is no regular file" + went_on},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// Links to files outside the tree, where a run's own files would be: the
// lock file, a temporary copy, a candidate, a saved demo. Nothing they lead
// to is removed, moved or deleted. Linux moves and deletes a link itself;
// Windows (Wine) would act on what it leads to, so a link there stays.
TEST(KeptAndSaid, NothingOutsideTheTreeGoesThroughALink)
{
    std::string root = make_temp_dir("outside-links");
    std::string demos = root + "/demos", elsewhere = root + "/elsewhere";
    fs::create_directories(demos + "/save");
    fs::create_directories(elsewhere);
    for (const char* name : {"lock", "temporary", "candidate", "saved"})
        ASSERT_EQ(0, write_demo_file(elsewhere + "/" + name, name == std::string("candidate") ? S300
                                                             : name == std::string("saved")
                                                                 ? SAVED_1_00
                                                                 : std::string("keep me")));
    fs::create_symlink(elsewhere + "/lock", demos + "/save/.demosort-lock");
    fs::create_symlink(elsewhere + "/temporary", demos + "/save/.demosort-12-3.tmp");
    fs::create_symlink(elsewhere + "/candidate", demos + "/a$1.cv");
    fs::create_symlink(elsewhere + "/saved", demos + "/save/b.CV");
    ASSERT_EQ(0, write_demo_file(demos + "/b$1.cv", S400));
    const std::vector<std::string> order = demo_names_in_order(root, "demos");
    run_result r = run_demosort({"-d", "demos"}, root);
    const std::string lock_line =
        host_lines(host_text("Could not lock demos/save/.demosort-lock: ") +
                   "it is a link; the run went on without it\n");
    tree after = {{"save", DIR_ENTRY},
                  {"save/.demosort-lock", "<link:" + elsewhere + "/lock>"},
                  {"save/.demosort-12-3.tmp", "<link:" + elsewhere + "/temporary>"}};
    if (on_windows()) {
        std::map<std::string, std::string> lines = {
            {"a$1.cv", "file a$1.cv stays: it is a link, which Windows would follow\n"},
            {"b$1.cv", "file b$1.cv stays: its saved demo save\\b.CV is a link, which Windows "
                       "would follow\n"}};
        std::string err = lock_line;
        for (const std::string& name : order)
            err += host_lines(lines[name]);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(err, r.err);
        after["a$1.cv"] = "<link:" + elsewhere + "/candidate>";
        after["save/b.CV"] = "<link:" + elsewhere + "/saved>";
        after["b$1.cv"] = S400;
    } else {
        std::map<std::string, std::string> lines = {{"a$1.cv", "renaming a$1.cv to save\\a.CV\n"},
                                                    {"b$1.cv", "renaming b$1.cv to save\\b.CV\n"}};
        std::string out;
        for (const std::string& name : order)
            out += lines[name];
        EXPECT_EQ(out, r.out);
        EXPECT_EQ(lock_line, r.err);
        after["save/a.CV"] = "<link:" + elsewhere + "/candidate>";
        after["save/b.CV"] = S400;
    }
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(after, list_tree(demos));
    EXPECT_EQ(tree({{"lock", "keep me"},
                    {"temporary", "keep me"},
                    {"candidate", S300},
                    {"saved", SAVED_1_00}}),
              list_tree(elsewhere));
    remove_tree(root);
}

// A private directory that is a link to a directory elsewhere stops every
// write, each said in words, and is never removed: the directory it leads
// to stays, empty as it was (Wine would remove it through the link).
TEST(KeptAndSaid, PrivateDirectoryThatIsALinkIsSaidAndLeftAlone)
{
    for (const std::string link : {".demosort-taken", "save/.demosort-taken"}) {
        SCOPED_TRACE(link);
        std::string root = make_temp_dir("private-link");
        std::string demos = root + "/demos", elsewhere = root + "/elsewhere";
        fs::create_directories(demos + "/save");
        fs::create_directories(elsewhere);
        ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S300));
        ASSERT_EQ(0, write_demo_file(demos + "/b.cv", U500));
        fs::create_symlink(elsewhere, demos + "/" + link);
        std::string out, err = "Could not use directory demos/" + link + ": it is a link\n";
        for (const std::string& name : demo_names_in_order(root, "demos")) {
            if (name == "a$1.cv") {
                out += "renaming a$1.cv to save\\a.CV\n";
                err += "Could not move a$1.cv to save\\a.CV: it is a link\n";
            } else {
                err += "Could not delete b.cv: it is a link\n";
            }
        }
        run_result r = run_demosort({"-d", "demos"}, root);
        EXPECT_EQ(host_text(out), r.out);
        EXPECT_EQ(host_text(err), r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(tree({{"save", DIR_ENTRY},
                        {"a$1.cv", S300},
                        {"b.cv", U500},
                        {link, "<link:" + elsewhere + ">"}}),
                  list_tree(demos));
        EXPECT_TRUE(fs::is_directory(elsewhere));
        EXPECT_EQ(tree(), list_tree(elsewhere));
        remove_tree(root);
    }
}

// More links in save than the run can keep track of: a demo that would be
// written may be one of them, so it stays.
TEST(KeptAndSaid, TooManySavedLinksToTell)
{
    if (on_windows())
        GTEST_SKIP() << "Wine shows a link to a file outside the tree as a file, which keeps "
                        "nothing in the tree";
    std::string root = make_temp_dir("many-links");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    fs::create_directories(root + "/elsewhere");
    const int links = 16384 / 4 * 3 + 1;  // one more than the run keeps
    for (int i = 0; i < links; i++) {
        std::string name = "l" + std::to_string(i);
        ASSERT_EQ(0, write_fresh_demo_file(root + "/elsewhere/" + name, ""));
        fs::create_symlink("../../elsewhere/" + name, demos + "/save/" + name + ".CV");
    }
    ASSERT_EQ(0, write_demo_file(demos + "/b.cv", U500));
    run_result r = run_demosort({"-d", "demos"}, root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("file b.cv stays: too many saved demos are links to tell\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(fs::exists(demos + "/b.cv"));
    remove_tree(root);
}

// A directory that is there but cannot be opened or read is no empty one.
TEST(KeptAndSaid, DirectoryThatCannotBeReadIsSaid)
{
    const std::vector<e2e_case> cases = {
        {"no permission to list it",
         {"demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"a$1.cv", S400}},
         "Could not read directory demos: Permission denied\n",
         [](const std::string& demos) { chmod(demos.c_str(), 0311); },
         geteuid() == 0 ? 65534 : -1,
         nullptr,
         []() -> const char* {
             if (on_windows())
                 return "permission bits are a Linux matter here";
             return geteuid() == 0 ? nullptr : "needs root to run as nobody";
         }},
        {"its first read fails",
         {"demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"a$1.cv", S400}},
         "Could not read directory demos: Input/output error\n",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos", "getdents64", "getdents64:error=EIO:when=1", args),
                 root);
         },
         no_native_trace},
        {"the last read of a listing that found no demo fails",
         {"demos"},
         {{"notes.txt", S400, "", ""}},
         1,
         {{"notes.txt", S400}},
         "Could not read directory demos: Input/output error\n",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos", "getdents64", "getdents64:error=EIO:when=2", args),
                 root);
         },
         no_native_trace},
        // The directory is listed for its links and whether it holds
        // demos, then, under the lock, searched for its demos, each in two
        // reads. Which demo a link leads to is not told: nothing is
        // written, and the run fails.
        {"the last read of its listing for links fails",
         {"-d", "demos"},
         {{"a$1.cv", S400, "", "file a$1.cv stays: the links of demos could not be read\n"},
          {"u.cv", U500, "", "file u.cv stays: the links of demos could not be read\n"}},
         1,
         {{"save", DIR_ENTRY}, {"a$1.cv", S400}, {"u.cv", U500}},
         "",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos", "getdents64", "getdents64:error=EIO:when=2", args),
                 root);
         },
         no_native_trace,
         "Could not read directory demos: Input/output error\n"},
        // save is listed once, for its links and the temporaries a run
        // left.
        {"the first read of save's listing for links fails",
         {"-d", "demos"},
         {{"a$1.cv", S400, "", "file a$1.cv stays: the links of demos/save could not be read\n"},
          {"save/a.CV", SAVED_1_00, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}, {"a$1.cv", S400}},
         "",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos/save", "getdents64", "getdents64:error=EIO:when=1", args),
                 root);
         },
         no_native_trace,
         "Could not read directory demos/save: Input/output error\n"},
        {"a link in save cannot be followed for a moment",
         {"-d", "demos"},
         {{"e$1.cv", S400, "", "file e$1.cv stays: the links of demos/save could not be read\n"},
          {"save/e.CV", SAVED_1_00, "", ""}},
         1,
         {{"save", DIR_ENTRY},
          {"save/e.CV", SAVED_1_00},
          {"save/k.CV", "<link:../e$1.cv>"},
          {"e$1.cv", S400}},
         "",
         // The temporaries a run cut short left go all the same, those
         // listed after the link too.
         [](const std::string& demos) {
             fs::create_symlink("../e$1.cv", demos + "/save/k.CV");
             for (char c = 'a'; c < 'q'; c++)
                 write_demo_file(demos + "/save/.demosort-tmp00" + std::string(1, c), "part");
         },
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_traced(
                 traced_at("demos/save/k.CV", "openat", "openat:error=EIO:when=1", args), root);
         },
         no_native_trace,
         "Could not follow link demos/save/k.CV: Input/output error\n"},
        {"save cannot be opened to list its links",
         {"-d", "demos"},
         {{"a$1.cv", S400, "", "file a$1.cv stays: the links of DEMOS/save could not be read\n"},
          {"save/a.CV", SAVED_1_00, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.CV", SAVED_1_00}, {"a$1.cv", S400}},
         "",
         nullptr,
         -1,
         // Named by its whole path, as strace matches a path that is there.
         [](const std::vector<std::string>&, const std::string& root) {
             run_result r = run_command(traced_at(root + "/demos/save", "openat",
                                                  "openat:error=EACCES", {"-d", root + "/demos"}),
                                        root);
             for (size_t at; (at = r.err.find(root + "/demos")) != std::string::npos;)
                 r.err.replace(at, root.size() + 6, "DEMOS");
             return r;
         },
         no_native_trace,
         "Could not read directory DEMOS/save: Permission denied\n"},
        // Then the listing for demos fails alike: said once.
        {"every read of its listing from that for links on fails",
         {"-d", "demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"a$1.cv", S400}},
         "Could not read directory demos: Input/output error\n",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos", "getdents64", "getdents64:error=EIO:when=2+", args),
                 root);
         },
         no_native_trace},
        {"the first read of its listing for demos fails",
         {"demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"a$1.cv", S400}},
         "Could not read directory demos: Input/output error\n",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_command(
                 traced_at(root + "/demos", "getdents64", "getdents64:error=EIO:when=3", args),
                 root);
         },
         no_native_trace},
        {"no descriptor left to list it with, nor to lock",
         {"demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"a$1.cv", S400}},
         "Could not lock demos/save/.demosort-lock: Too many open files; the run went on without "
         "it\nCould not read directory demos/save: Too many open files\n"
         "Could not read directory demos: Too many open files\n",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_native(native_program(), args, root, -1, 4);
         },
         []() -> const char* {
             return on_windows() ? "Windows has no limit on open files that a run could reach"
                                 : nullptr;
         }},
        {"a missing directory is as before: nothing said, 255", {"missing"}, {}, 255, {}},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

}  // namespace
