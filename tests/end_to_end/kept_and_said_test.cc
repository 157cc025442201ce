// What no run may lose or leave unsaid: a signed demo beside a saved demo
// that measures 0, a demo that a saved demo links to, a directory that
// cannot be read to its end, a report that cannot be written, and names
// that another run moved or deleted while this one waited for its turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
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

const std::string S40 = make_demo(10, false, 10, 2);    // 0:01.14
const std::string S176 = make_demo(10, false, 44, 2);   // 0:05.02
const std::string S240 = make_demo(10, false, 60, 2);   // 0:06.85
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
const std::string U500 = make_demo(10, false, 125, 1);  // 0:14.28
// Saved files that measure 0: empty, shorter than the header, and a
// terminator at the first move byte.
const std::string EMPTY = "";
const std::string SHORT = std::string(100, '\0');
const std::string ZERO = make_demo(10, false, 0, 2);

const std::string A_SIGNED = "file a$1.cv has signature: time = 0:11.42\n"
                             "save\\a.CV does not exist yet\n";
const std::string A_STAYS = "file a$1.cv stays: its saved demo save\\a.CV measures 0:00.00\n";

bool strace_works()
{
    static const int status =
        run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, "/").status;
    return status == 0;
}

// The program under test run by strace with options. LeakSanitizer cannot
// work under a tracer.
std::vector<std::string> traced(const std::vector<std::string>& options,
                                const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                        "/usr/bin/strace", "-qq"};
    if (std::find(options.begin(), options.end(), "-o") == options.end()) {
        command.push_back("-o");
        command.push_back("/dev/null");
    }
    command.insert(command.end(), options.begin(), options.end());
    for (const std::string& a : demosort_command(args))
        command.push_back(a);
    return command;
}

// The line of a report that could not be written. The Windows runtime
// keeps no reason once a buffered write has failed.
std::string full_disk_line()
{
    return std::string("Could not write to standard output: ") +
           (on_windows() ? "Input/output error" : "No space left on device") + "\n";
}

// The program's standard output into /dev/full, as a redirection to a full
// disk puts it.
run_result into_a_full_disk(const std::vector<std::string>& args, const std::string& root)
{
    return run_demosort_into(args, root, "/dev/full");
}

// The program under strace, whose getdents64 of the demo directory fail
// with EIO from the fourth on: its listing for links reads every name and
// its end, the search gets every name, then a failure where it would find
// the end. Only the main thread is traced, so that helpers would count no
// call.
run_result with_directory_read_failing(const std::vector<std::string>& args,
                                       const std::string& root)
{
    return run_command(traced({"-P", root + "/demos", "-e", "trace=getdents64", "-e",
                               "inject=getdents64:error=EIO:when=4+"},
                              args),
                       root);
}

const char* no_directory_read_to_fail()
{
    if (on_windows())
        return "Wine reads a directory whole when its search starts";
    return strace_works() ? nullptr : "strace cannot trace here (scripts/install-deps.sh)";
}

TEST(KeptAndSaid, CaseTable)
{
    const std::vector<e2e_case> cases = {
        {"a saved demo that is empty keeps its signed candidate under -d",
         {"-v", "-d", "demos"},
         {{"save/a.CV", EMPTY, "", ""}, {"a$1.cv", S400, A_SIGNED, A_STAYS}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", EMPTY}, {"a$1.cv", S400}}},
        {"a saved demo shorter than its header, without -v",
         {"-d", "demos"},
         {{"save/a.CV", SHORT, "", ""}, {"a$1.cv", S400, "", A_STAYS}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", SHORT}, {"a$1.cv", S400}}},
        {"a saved demo ending at its first move: an unsigned attempt is still deleted",
         {"-v", "-d", "demos"},
         {{"save/a.CV", ZERO, "", ""},
          {"a$1.cv", S400, A_SIGNED, A_STAYS},
          {"a$2.cv", U500, "file a$2.cv has no signature: time = 0:14.28\ndeleting a$2.cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", ZERO}, {"a$1.cv", S400}}},
        {"-n -d still deletes every measured candidate",
         {"-n", "-v", "-d", "demos"},
         {{"save/a.CV", EMPTY, "", ""}, {"a$1.cv", S400, A_SIGNED + "deleting a$1.cv\n", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", EMPTY}}},
        {"without -d nothing is said",
         {"-v", "demos"},
         {{"save/a.CV", EMPTY, "", ""}, {"a$1.cv", S400, A_SIGNED, ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", EMPTY}, {"a$1.cv", S400}}},
        {"a report written to a full disk is said, and the run ends with 1",
         {"-v", "demos"},
         {{"a$1.cv", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}},
         full_disk_line(),
         nullptr,
         -1,
         into_a_full_disk},
        {"a full disk keeps its reason when an error line flushed the report",
         {"-v", "demos"},
         {{"a$1.cv", S400, "", ""},
          {"e.cv", make_demo(10, false, 100, 0), "", "file e.cv has no terminator byte\n"},
          {"b$1.cv", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY},
          {"save/a.CV", S400},
          {"save/b.CV", S400},
          {"e.cv", make_demo(10, false, 100, 0)}},
         full_disk_line(),
         nullptr,
         -1,
         into_a_full_disk},
        {"a quiet run writes nothing to the full disk",
         {"-q", "demos"},
         {{"a$1.cv", S400, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}},
         "",
         nullptr,
         -1,
         into_a_full_disk},
        {"a directory that cannot be read to its end is said, and the run ends with 1",
         {"-v", "demos"},
         {{"a$1.cv", S400, A_SIGNED + "renaming a$1.cv to save\\a.CV\n", ""},
          {"b.cv", U500, "file b.cv has no signature: time = 0:14.28\n", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"b.cv", U500}},
         "Could not read directory demos: Input/output error\n",
         nullptr,
         -1,
         with_directory_read_failing,
         no_directory_read_to_fail},
        {"no descriptor left to open the demos with: said, and the run ends with 1",
         {"demos"},
         {{"a$1.cv", S400, "",
           "Could not open file demos/a$1.cv\nCould not open file demos/save/a.CV\n"},
          {"save/a.CV", U500, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"save/a.CV", U500}, {"a$1.cv", S400}},
         "",
         nullptr,
         -1,
         [](const std::vector<std::string>& args, const std::string& root) {
             return run_native(native_program(), args, root, -1, 6);
         },
         []() -> const char* {
             return on_windows() ? "Windows has no limit on open files that a run could reach"
                                 : nullptr;
         }},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// save/Q.CV leads to P, the attempt of another level that the scan comes
// to after Q's: P loses to its own saved demo but is not deleted, since
// level Q would then keep a link to nothing. The roles go by the order in
// which the search yields the two names.
TEST(KeptAndSaid, DemoThatASavedDemoLinksToIsNeverDeleted)
{
    std::string root = make_temp_dir("linked");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", ""));
    ASSERT_EQ(0, write_demo_file(demos + "/b$1.cv", ""));
    std::vector<std::string> order = demo_names_in_order(root, "demos");
    ASSERT_EQ(2u, order.size());
    const std::string q = order[0], p = order[1];
    const std::string q_level = q.substr(0, 1) + ".CV", p_level = p.substr(0, 1) + ".CV";
    ASSERT_EQ(0, write_demo_file(demos + "/" + q, S240));
    ASSERT_EQ(0, write_demo_file(demos + "/" + p, S176));
    ASSERT_EQ(0, write_demo_file(demos + "/save/" + p_level, S40));
    fs::create_symlink("../" + p, demos + "/save/" + q_level);

    run_result r = run_demosort({"-v", "-d", "demos"}, root);
    EXPECT_EQ(host_text("file " + q + " has signature: time = 0:06.85\n" + "save file save\\" +
                        q_level + " has signature: time = 0:05.02\n" + "deleting " + q + "\n" +
                        "file " + p + " has signature: time = 0:05.02\n" + "save file save\\" +
                        p_level + " has signature: time = 0:01.14\n"),
              r.out);
    EXPECT_EQ(host_text("file " + p + " stays: a saved demo links to it\n"), r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY},
                    {"save/" + p_level, S40},
                    {"save/" + q_level, "<link:../" + p + ">"},
                    {p, S176}}),
              list_tree(demos));
    remove_tree(root);
}

// A saved demo that a link leads to, from save or from among the demos,
// is never replaced: the link's level would show the new demo, or none.
// A saved demo that is itself a link is replaced as a link.
TEST(KeptAndSaid, SavedDemoThatALinkLeadsToIsNeverReplaced)
{
    const std::string x_stays = "file x$1.cv stays: its saved demo save\\x.CV is what ";
    auto saved_link = [](const std::string& demos) {
        fs::create_symlink("x.CV", demos + "/save/l.CV");
    };
    auto demo_link = [](const std::string& demos) {
        fs::create_symlink("save/x.CV", demos + "/l$1.cv");
    };
    const tree linked = {
        {"save", DIR_ENTRY}, {"save/x.CV", S400}, {"save/l.CV", "<link:x.CV>"}, {"x$1.cv", S176}};
    const std::vector<e2e_case> cases = {
        {"a link in save, -d",
         {"-d", "demos"},
         {{"x$1.cv", S176, "", x_stays + "save\\l.CV links to\n"}, {"save/x.CV", S400, "", ""}},
         0,
         linked,
         "",
         saved_link},
        {"a link in save",
         {"demos"},
         {{"x$1.cv", S176, "", x_stays + "save\\l.CV links to\n"}, {"save/x.CV", S400, "", ""}},
         0,
         linked,
         "",
         saved_link},
        {"a link among the demos, which stays as it loses to its own saved demo",
         {"demos"},
         {{"x$1.cv", S176, "", x_stays + "l$1.cv links to\n"},
          {"save/x.CV", S400, "", ""},
          {"save/l.CV", S40, "", ""}},
         0,
         {{"save", DIR_ENTRY},
          {"save/x.CV", S400},
          {"save/l.CV", S40},
          {"l$1.cv", "<link:save/x.CV>"},
          {"x$1.cv", S176}},
         "",
         demo_link},
        {"links from save and from among the demos: the lines name save's",
         {"demos"},
         {{"x$1.cv", S176, "", x_stays + "save\\l.CV links to\n"},
          {"save/x.CV", S400, "", ""},
          {"save/m.CV", S40, "", ""}},
         0,
         {{"save", DIR_ENTRY},
          {"save/x.CV", S400},
          {"save/l.CV", "<link:x.CV>"},
          {"save/m.CV", S40},
          {"m$1.cv", "<link:save/x.CV>"},
          {"x$1.cv", S176}},
         "",
         [](const std::string& demos) {
             fs::create_symlink("x.CV", demos + "/save/l.CV");
             fs::create_symlink("save/x.CV", demos + "/m$1.cv");
         }},
        // Windows would move what it leads to in its place: it stays.
        {"a saved demo that is a link itself",
         {"demos"},
         {{"l$1.cv", S176, on_windows() ? "" : "renaming l$1.cv to save\\l.CV\n",
           on_windows() ? "file l$1.cv stays: its saved demo save\\l.CV is a link, which Windows "
                          "would follow\n"
                        : ""},
          {"save/x.CV", S400, "", ""}},
         0,
         on_windows() ? tree{{"save", DIR_ENTRY},
                             {"save/x.CV", S400},
                             {"save/l.CV", "<link:x.CV>"},
                             {"l$1.cv", S176}}
                      : tree{{"save", DIR_ENTRY}, {"save/x.CV", S400}, {"save/l.CV", S176}},
         "",
         saved_link},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

// A file system with neither the no-replace rename nor hard links (strace
// refuses both, as some shares do): a move into save looks first that
// nothing is there, then renames.
TEST(KeptAndSaid, VolumeWithoutHardLinksOrNoReplaceRenameMovesAfterALook)
{
    if (on_windows())
        GTEST_SKIP() << "the trace is of a native program; Wine's volumes without hard links "
                        "are in windows_test.cc";
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    std::string root = make_temp_dir("no-links");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    ASSERT_EQ(0, write_demo_file(demos + "/a$1.cv", S176));
    ASSERT_EQ(0, write_demo_file(demos + "/save/a.CV", S400));
    ASSERT_EQ(0, write_demo_file(demos + "/b.cv", S240));
    std::string moves;
    for (const std::string& name : demo_names_in_order(root, "demos"))
        moves +=
            name == "b.cv" ? "renaming b.cv to save\\b.cv\n" : "renaming a$1.cv to save\\a.CV\n";
    run_result r = run_command(
        traced({"-e", "trace=renameat2,link,linkat", "-e", "inject=renameat2:error=EINVAL", "-e",
                "inject=link,linkat:error=EPERM"},
               {"demos"}),
        root);
    EXPECT_EQ(moves, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/a.CV", S176}, {"save/b.cv", S240}}),
              list_tree(demos));
    remove_tree(root);
}

// A run stopped on its way into the lock (strace turns its flock into a
// SIGSTOP), while another run moves one demo into save and deletes another:
// once it goes on, it sorts what is there now, as a run started afterwards
// would, and names no demo that is gone.
TEST(KeptAndSaid, NamesComeFromAListingTakenUnderTheLock)
{
    if (on_windows())
        GTEST_SKIP() << "the lock is a Windows file that only a Windows program holds; "
                        "the in-process test of the scan swaps the lock";
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    std::string root = make_temp_dir("listing");
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    for (const char* name : {"a$1.cv", "b.cv", "c.cv"})
        ASSERT_EQ(0, write_demo_file(demos + "/" + name, S400));
    std::string capture = make_temp_dir("listing-out");
    int tracer = start_command_into(
        traced({"-o", capture + "/trace", "-e", "trace=flock", "-e", "inject=flock:signal=SIGSTOP"},
               {"-v", "-d", "demos"}),
        root, capture + "/out", capture + "/err");
    // env becomes strace, which starts the program.
    int run = stopped_child(tracer, capture + "/trace");
    ASSERT_GT(run, 0);

    // What the other run does meanwhile.
    fs::rename(demos + "/a$1.cv", demos + "/save/a.CV");
    fs::remove(demos + "/b.cv");
    kill(run, SIGCONT);
    EXPECT_EQ(0, wait_for_exit(tracer));
    EXPECT_EQ("file c.cv has signature: time = 0:11.42\n"
              "save\\c.cv does not exist yet\n"
              "renaming c.cv to save\\c.cv\n",
              read_file(capture + "/out"));
    EXPECT_EQ("", read_file(capture + "/err"));
    EXPECT_EQ(tree({{"save", DIR_ENTRY}, {"save/a.CV", S400}, {"save/c.cv", S400}}),
              list_tree(demos));
    remove_tree(capture);
    remove_tree(root);
}

}  // namespace
