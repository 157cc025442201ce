// No demo is lost to what the program cannot read or write: a saved demo
// that will not open, a save directory that is the demo directory or holds
// the demo under a second name, copies left by a run that was killed, moves
// and deletes that fail, links that would break, the open-file limit, and
// two runs on one collection at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

// The third argument sets the length and the last one the signature. The times fit 8/70 of a
// second a unit, cut to hundredths and not rounded: 75 gives 8.571, told as 0:08.57, and 100 gives
// 11.428, told as 0:11.42. So S300 beats S400, which several cases rest on.
const std::string S300 = make_demo(10, false, 75, 2);   // 0:08.57
const std::string S400 = make_demo(10, false, 100, 2);  // 0:11.42
// With 1 as the last argument the demo reads well but has no signature, so it is no candidate for
// save and -d would delete it.
const std::string U500 = make_demo(10, false, 125, 1);  // 0:14.28

// Root reads and writes everything: such cases run as nobody.
int nobody()
{
    // Permission bits do not hold root back, so a case that expects "Permission denied" would fail
    // under it; 65534 is the usual id of nobody on Linux. Another user is bound by the bits
    // already and gets -1.
    return geteuid() == 0 ? 65534 : -1;
}

// Lets a run under another user id make, move and delete entries in both directories. The save
// directory has to exist by now. The umask does not narrow chmod, as it does the mode of a new
// directory.
void open_to_all(const std::string& demos)
{
    chmod(demos.c_str(), 0777);
    chmod((demos + "/save").c_str(), 0777);
}

// In the last case .demosort-Ab12Cd and .demosort-9-3.tmp go, being of the two forms a temporary
// copy's name takes. The near misses stay: five or seven characters for six, an underscore, a
// letter where the number belongs, no leading dot, and a directory.
TEST(NeverLost, CasesOnEveryHost)
{
    // A row gives the arguments, the files to start with, each with the output and error text it
    // calls for, then the exit status, the tree expected afterwards and, where needed, a function
    // that alters the directory before the run.
    const std::vector<e2e_case> cases = {
        {"a demo saved under a second name of the same file is left alone",
         {"-v", "-d", "demos"},
         {{"a.cv", S400,
           "file a.cv has signature: time = 0:11.42\n"
           "save file save\\a.cv has signature: time = 0:11.42\n",
           ""},
          {"save", DIR_ENTRY, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/a.cv", S400}, {"a.cv", S400}},
         "",
         [](const std::string& demos) {
             // Both names lead to one file, so the same time is read twice, and neither name may
             // be taken for a spare copy that -d can delete.
             fs::create_hard_link(demos + "/a.cv", demos + "/save/a.cv");
         }},
        {"a save directory that is the demo directory (a link or junction)",
         {"-v", "-d", "demos"},
         {{"y.cv", S400,
           "file y.cv has signature: time = 0:11.42\n"
           "save file save\\y.cv has signature: time = 0:11.42\n",
           ""},
          {"u.cv", U500, "file u.cv has no signature: time = 0:14.28\n", ""}},
         0,
         {{"save", "<link:.>"}, {"y.cv", S400}, {"u.cv", U500}},
         "",
         [](const std::string& demos) { fs::create_directory_symlink(".", demos + "/save"); }},
        {"the temporary copies of a run that was cut short are removed",
         {"demos"},
         {{"a$1.cv", S300, "renaming a$1.cv to save\\a.CV\n", ""},
          {"save/a.CV", S400, "", ""},
          {"save/.demosort-Ab12Cd", "half a copy", "", ""},
          {"save/.demosort-9-3.tmp", "half a copy", "", ""},
          {"save/.demosort-Ab12C", "not a copy", "", ""},
          {"save/.demosort-Ab12Cde", "not a copy", "", ""},
          {"save/.demosort-Ab_12C", "not a copy", "", ""},
          {"save/.demosort-x-3.tmp", "not a copy", "", ""},
          {"save/.demosort-ZZZZZZ", DIR_ENTRY, "", ""},
          {"save/demosort-Ab12Cd", "not a copy", "", ""}},
         0,
         // Each host removes the copies that a run of either host makes.
         {{"save", DIR_ENTRY},
          {"save/a.CV", S300},
          {"save/.demosort-Ab12C", "not a copy"},
          {"save/.demosort-Ab12Cde", "not a copy"},
          {"save/.demosort-Ab_12C", "not a copy"},
          {"save/.demosort-x-3.tmp", "not a copy"},
          {"save/.demosort-ZZZZZZ", DIR_ENTRY},
          {"save/demosort-Ab12Cd", "not a copy"}}},
    };
    for (const e2e_case& c : cases)
        check_case(c);
}

TEST(NeverLost, CasesOfLinksAndPermissions)
{
    // The skip leaves the test here, before the temporary directory is made, so there is nothing
    // to remove.
    if (on_windows())
        GTEST_SKIP() << "symbolic links and permission bits are a Linux matter here";
    std::string elsewhere = make_temp_dir("link-target");
    // The extra bytes set this file apart from the plain S300 that real.bin holds in the demo
    // directory.
    ASSERT_EQ(0, write_demo_file(elsewhere + "/real.bin", S300 + "abs"));
    const std::string absolute = elsewhere + "/real.bin";
    const std::vector<e2e_case> cases = {
        {"a relative link would break in save; an absolute one is moved",
         {"-d", "demos"},
         {{"rel$1.cv", "<link>", "renaming rel$1.cv to save\\rel.CV\n",
           "Could not move rel$1.cv to save\\rel.CV: a relative link would break there\n"},
          {"abs$1.cv", "<link>", "renaming abs$1.cv to save\\abs.CV\n", ""},
          {"real.bin", S300, "", ""},
          {"save", DIR_ENTRY, "", ""}},
         1,
         {{"save", DIR_ENTRY},
          {"save/abs.CV", "<link:" + absolute + ">"},
          {"rel$1.cv", "<link:real.bin>"},
          {"real.bin", S300}},
         "",
         [&absolute](const std::string& demos) {
             // The rows list these names for their expected text, but create_symlink throws where
             // a name is taken, so whatever stands there goes first.
             fs::remove(demos + "/rel$1.cv");
             fs::remove(demos + "/abs$1.cv");
             // A relative target is looked up from the directory that holds the link: real.bin
             // beside it now, but save/real.bin after a move, which this case does not have.
             fs::create_symlink("real.bin", demos + "/rel$1.cv");
             fs::create_symlink(absolute, demos + "/abs$1.cv");
         }},
        {"a relative link that would lead to another file from save",
         {"demos"},
         {{"rel$1.cv", "<link>", "renaming rel$1.cv to save\\rel.CV\n",
           "Could not move rel$1.cv to save\\rel.CV: a relative link would break there\n"},
          {"real.bin", S300, "", ""},
          {"save/real.bin", S400, "", ""}},
         1,
         {{"save", DIR_ENTRY},
          {"save/real.bin", S400},
          {"rel$1.cv", "<link:real.bin>"},
          {"real.bin", S300}},
         "",
         [](const std::string& demos) {
             fs::remove(demos + "/rel$1.cv");
             // Here save/real.bin exists, so a moved link would not dangle but would quietly show
             // S400's 0:11.42 in place of 0:08.57.
             fs::create_symlink("real.bin", demos + "/rel$1.cv");
         }},
        {"a link of the user's in save, named as a temporary copy is, stays, and so does the demo "
         "it leads to",
         {"-d", "demos"},
         {{"a$1.cv", S300, "", "file a$1.cv stays: a saved demo links to it\n"},
          {"save/a.CV", S400, "", ""}},
         0,
         {{"save", DIR_ENTRY},
          {"save/a.CV", S400},
          {"save/.demosort-Ab12Cd", "<link:../a$1.cv>"},
          {"a$1.cv", S300}},
         "",
         [](const std::string& demos) {
             // Seen from save, the target is the faster a$1.cv, which would otherwise replace
             // save/a.CV. Moving it would leave this link leading nowhere, so it stays, and the
             // status is still 0.
             fs::create_symlink("../a$1.cv", demos + "/save/.demosort-Ab12Cd");
         }},
        {"a saved demo that may not be read is no absent demo",
         {"-v", "-d", "demos"},
         {{"x$1.cv", S400, "", "Could not open file demos/save/x.CV\n"},
          {"save/x.CV", S300, "", ""}},
         0,
         {{"save", DIR_ENTRY}, {"save/x.CV", S300}, {"x$1.cv", S400}},
         "",
         [](const std::string& demos) {
             open_to_all(demos);
             // The directories allow the move, so only the program's care prevents it: were the
             // unreadable demo taken for absent, x$1.cv at 0:11.42 would replace one of 0:08.57.
             chmod((demos + "/save/x.CV").c_str(), 0);
         },
         nobody()},
        // What cannot be made is said once, each demo's failure with it.
        {"a save directory that may not be written to",
         {"-d", "demos"},
         {{"a.cv", S400, "renaming a.cv to save\\a.cv\n", ""}, {"b.cv", U500, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"a.cv", S400}, {"b.cv", U500}},
         "",
         [](const std::string& demos) {
             chmod(demos.c_str(), 0555);
             fs::create_directory(demos + "/save");
             chmod((demos + "/save").c_str(), 0555);
         },
         nobody(),
         nullptr,
         nullptr,
         "Could not lock demos/save/.demosort-lock: Permission denied; the run went on without "
         "it\nCould not make directory demos/.demosort-taken: Permission denied\n"},
        {"a demo directory that may not be written to, without save",
         {"-d", "demos"},
         {{"a.cv", S400, "renaming a.cv to save\\a.cv\n", ""}, {"b.cv", U500, "", ""}},
         1,
         {{"a.cv", S400}, {"b.cv", U500}},
         "",
         [](const std::string& demos) { chmod(demos.c_str(), 0555); },
         nobody(),
         nullptr,
         nullptr,
         "Could not make directory demos/save: Permission denied\n"
         "Could not make directory demos/.demosort-taken: Permission denied\n"},
        {"a demo directory that may not be written to, and save that may",
         {"-d", "demos"},
         {{"a.cv", S400, "renaming a.cv to save\\a.cv\n", ""}, {"b.cv", U500, "", ""}},
         1,
         {{"save", DIR_ENTRY}, {"a.cv", S400}, {"b.cv", U500}},
         "",
         [](const std::string& demos) {
             // Made while the demo directory can still be written to; after the last chmod its
             // owner, unless root, could not add it.
             fs::create_directory(demos + "/save");
             chmod((demos + "/save").c_str(), 0777);
             // Moving or deleting a file changes the directory that holds it, so a writable save
             // is not enough: a.cv cannot leave, nor can -d delete b.cv. The lock in save can be
             // made, hence no message about it.
             chmod(demos.c_str(), 0555);
         },
         nobody(),
         nullptr,
         nullptr,
         "Could not make directory demos/.demosort-taken: Permission denied\n"},
    };
    for (const e2e_case& c : cases)
        check_case(c);
    // Removed only after the loop, since the absolute link has to reach its demo while its case
    // runs.
    remove_tree(elsewhere);
}

}  // namespace
