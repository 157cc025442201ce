// Cases of the Windows build alone: a directory argument ending in a
// backslash, names that differ only in case, the default directory, and
// names that Windows takes for devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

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

// Wine's server opens a device for the program that asks for one (the
// serial port behind dosdevices/com1, /dev/null for NUL): the server of the
// build's prefix is traced while the program runs. The test runs alone, so
// that no other program's requests meet the trace.
int wineserver_of_prefix()
{
    const std::string prefix = "WINEPREFIX=" + windows_build_dir() + "/wine";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        // wineserver, wineserver64 or wineserver32.
        if (fs::read_symlink(entry.path() / "exe", error)
                .filename()
                .string()
                .rfind("wineserver", 0) != 0)
            continue;
        std::ifstream environ_file(entry.path() / "environ");
        std::string environ((std::istreambuf_iterator<char>(environ_file)),
                            std::istreambuf_iterator<char>());
        if (environ.find(prefix + '\0') != std::string::npos)
            return std::stoi(pid);
    }
    return -1;
}

// The opens of devices and of /dev/null by the server while args run.
struct openings {
    std::string devices;  // the lines that opened one
    int dev_null = 0;
    bool served = false;  // the traced server opened the demo directory
    run_result run;
};

openings traced_run(const std::vector<std::string>& args, const std::string& cwd)
{
    openings o;
    int server = wineserver_of_prefix();
    EXPECT_GT(server, 0) << "the prefix's wineserver";
    if (server <= 0)
        return o;
    std::string dir = make_temp_dir("trace");
    int tracer = start_command_into({"/usr/bin/strace", "-f", "-e", "trace=openat", "-o",
                                     dir + "/openat", "-p", std::to_string(server)},
                                    cwd, dir + "/out", dir + "/err");
    // strace says on standard error once it is attached.
    for (int waited = 0;
         read_file(dir + "/err").find("attached") == std::string::npos && waited < 30000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    o.run = run_demosort(args, cwd);
    kill(tracer, SIGINT);
    wait_for_exit(tracer);
    std::ifstream lines(dir + "/openat");
    for (std::string line; std::getline(lines, line);) {
        o.dev_null += line.find("\"/dev/null\"") != std::string::npos;
        o.served = o.served || line.find(cwd + "/" + args.back()) != std::string::npos;
        for (const char* device :
             {"/dosdevices/com", "/dosdevices/lpt", "/dosdevices/aux", "/dosdevices/nul",
              "/dosdevices/prn", "/dosdevices/con", "\"/dev/ttyS", "\"/dev/lp", "\"/dev/usb/lp"}) {
            if (line.find(device) != std::string::npos)
                o.devices += line + "\n";
        }
    }
    remove_tree(dir);
    return o;
}

// Files named like devices, written on a share or by another system: each
// is named as not opened and left alone, none is opened as the device,
// and none makes the run wait (a serial port could).
TEST_F(WindowsOnly, NamesOfDevicesAreNeverOpened)
{
    if (run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, root_).status != 0)
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    fs::create_directory(root_ + "/plain");
    ASSERT_EQ(0, write_demo_file(root_ + "/plain/a.cv", S400));
    const openings plain = traced_run({"-q", "plain"}, root_);
    ASSERT_TRUE(plain.served) << "the traced server is the one the program asked";

    const std::vector<std::string> devices = {"con.cv",  "nul.cv", "aux.cv",  "com1.cv",
                                              "lpt1.cv", "prn.cv", "Com9.Cv", "nul .cv"};
    for (const std::string& name : devices)
        ASSERT_EQ(0, write_demo_file(demos_ + "/" + name, S300));
    ASSERT_EQ(0, write_demo_file(demos_ + "/a.cv", S400));
    std::string err;
    for (const std::string& name : demo_names_in_order(root_, "demos")) {
        if (name != "a.cv")
            err += "Could not open file demos\\" + name + "\r\nCould not open file demos\\save\\" +
                   name + "\r\n";
    }
    const openings o = traced_run({"-v", "-d", "demos"}, root_);
    EXPECT_EQ(host_text("file a.cv has signature: time = 0:11.42\n"
                        "save\\a.cv does not exist yet\n"
                        "renaming a.cv to save\\a.cv\n"),
              o.run.out);
    EXPECT_EQ(err, o.run.err);
    EXPECT_EQ(0, o.run.status);
    tree want = {{"save", "<dir>"}, {"save/a.cv", S400}};
    for (const std::string& name : devices)
        want[name] = S300;
    EXPECT_EQ(want, list_tree(demos_));
    EXPECT_TRUE(o.served) << "the traced server is the one the program asked";
    EXPECT_EQ("", o.devices);
    EXPECT_EQ(plain.dev_null, o.dev_null) << "as many /dev/null as the server opens for itself";
}

// The path of the file at path as the prefix's wineserver names it when
// it makes a name there: through the prefix's drive Z:.
std::string served_path(const std::string& path)
{
    return windows_build_dir() +
           "/wine/dosdevices/z:" + fs::canonical(fs::path(path).parent_path()).string() + "/" +
           fs::path(path).filename().string();
}

// Another program makes save/a.CV (its own record, a sync client) just as
// the run moves a demo there. Wine renames without replacing by its
// server's look at the name and then a plain rename(2), and would replace
// what came between; a hard link never does. The prefix's wineserver is
// stopped right after its look at save/a.CV, before the call that makes
// it, the record written, and the server let go on: the record stays, and
// the demo goes back. Where the
// volume makes no hard link (link(2) fails with EPERM, as on vfat) and for
// a read-only demo, which cannot give up its name through a handle, the
// move is the rename. The test runs alone, so that no other program's
// requests meet the trace.
TEST_F(WindowsOnly, RecordMadeAsADemoMovesThereStays)
{
    if (run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, root_).status != 0)
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    const std::string RECORD = make_demo(10, false, 50, 2);  // 0:05.71
    const std::string moved = "file a$1.cv has signature: time = 0:08.57\r\n"
                              "save\\a.CV does not exist yet\r\n"
                              "renaming a$1.cv to save\\a.CV\r\n";
    const struct {
        const char* what;
        const char* calls;  // the server's calls on save/a.CV that get inject, or null
        const char* inject;
        bool read_only;
        std::string out;
        tree after;
    } cases[] = {
        {"a record made as the demo is moved",
         "%%stat",
         "signal=SIGSTOP:when=1",
         false,
         "file a$1.cv has signature: time = 0:08.57\r\n"
         "save file save\\a.CV has signature: time = 0:05.71\r\n",
         {{"save", "<dir>"}, {"save/a.CV", RECORD}, {"a$1.cv", S300}}},
        {"a volume that makes no hard link",
         "link,linkat",
         "error=EPERM",
         false,
         moved,
         {{"save", "<dir>"}, {"save/a.CV", S300}}},
        {"a read-only demo",
         nullptr,
         nullptr,
         true,
         moved,
         {{"save", "<dir>"}, {"save/a.CV", S300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(demos_);
        fs::create_directories(demos_ + "/save");
        ASSERT_EQ(0, write_demo_file(demos_ + "/a$1.cv", S300));
        if (c.read_only)
            fs::permissions(demos_ + "/a$1.cv",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        std::string dir = make_temp_dir("record-made");
        int tracer = -1, server = wineserver_of_prefix();
        if (c.calls) {
            ASSERT_GT(server, 0) << "the prefix's wineserver";
            tracer = start_command_into(
                {"/usr/bin/strace", "-f", "-o", dir + "/trace", "-P",
                 served_path(demos_ + "/save/a.CV"), "-e", std::string("trace=") + c.calls, "-e",
                 std::string("inject=") + c.calls + ":" + c.inject, "-p", std::to_string(server)},
                root_, dir + "/out", dir + "/err");
            for (int waited = 0;
                 read_file(dir + "/err").find("attached") == std::string::npos && waited < 30000;
                 waited++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int run = start_command_into(demosort_command({"-v", "demos"}), root_, dir + "/w-out",
                                     dir + "/w-err");
        if (c.calls && strstr(c.inject, "SIGSTOP")) {
            bool stopped = false;
            for (int waited = 0;
                 !(stopped = read_file(dir + "/trace").find("--- stopped by SIGSTOP ---") !=
                             std::string::npos) &&
                 waited < 30000;
                 waited++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(stopped) << "the server stopped as it makes save/a.CV";
            EXPECT_EQ(0, write_demo_file(demos_ + "/save/a.CV", RECORD));
            kill(server, SIGCONT);
        }
        EXPECT_EQ(0, wait_for_exit(run));
        if (tracer > 0) {
            kill(tracer, SIGINT);
            wait_for_exit(tracer);
        }
        EXPECT_EQ(c.out, read_file(dir + "/w-out"));
        EXPECT_EQ("", read_file(dir + "/w-err"));
        EXPECT_EQ(c.after, list_tree(demos_));
        remove_tree(dir);
    }
}

}  // namespace

namespace
{

// Names in any alphabet are measured, moved and deleted by their own
// characters, whatever the code page: never by a look-alike ("a$1.cv" for
// "ā$1.cv"), which may be another file's name. Through a pipe they show in
// the code page's bytes, "?" for a character it lacks; the folder named on
// the command line too.
TEST_F(WindowsOnly, NamesOfEveryAlphabetAreSortedByTheirOwnCharacters)
{
    // The code page is the Western one (scripts/wine-run.sh).
    const std::string folder = root_ + "/\xe6\x97\xa5\xe6\x9c\xac";  // 日本
    fs::create_directory(folder);
    const struct {
        const char* name;  // as Linux writes it, in UTF-8
        const char* shown;
        const std::string& demo;
        const char* saved;  // its save name, or null when it stays or goes
    } cases[] = {
        {"\xc4\x81$1.cv", "?$1.cv", S300, "\xc4\x81.CV"},  // ā
        {"a$1.cv", "a$1.cv", S400, "a.CV"},                // its look-alike
        {"Jo\xc5\x82_\xc5\x82$1.cv", "Jo?_?$1.cv", S400, "Jo\xc5\x82_\xc5\x82.CV"},  // ł
        {"\xe6\x97\xa5\xe6\x9c\xac$2.cv", "??$2.cv", S400, "\xe6\x97\xa5\xe6\x9c\xac.CV"},
        {"\xc3\xa9$1.cv", "\xe9$1.cv", S400, "\xc3\xa9.CV"},             // é, in the code page
        {"\xc5\x82.cv", "?.cv", make_demo(10, false, 100, 1), nullptr},  // unsigned: deleted
        {"\xc4\x81.cv", "?.cv", WEIRD, nullptr},                         // weird: stays
    };
    for (const auto& c : cases)
        ASSERT_EQ(0, write_demo_file(folder + "/" + c.name, c.demo));

    run_result r = run_demosort({"-d", "\xe6\x97\xa5\xe6\x9c\xac"}, root_);
    std::multiset<std::string> lines, expected;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        lines.insert(line);
    tree left = {{"save", "<dir>"}, {"\xc4\x81.cv", WEIRD}};
    for (const auto& c : cases) {
        if (c.saved) {
            const std::string shown_saved = std::string(c.shown).substr(0, strlen(c.shown) - 5);
            expected.insert(std::string("renaming ") + c.shown + " to save\\" + shown_saved +
                            ".CV\r");
            left[std::string("save/") + c.saved] = c.demo;
        }
    }
    EXPECT_EQ(expected, lines) << r.out;
    EXPECT_EQ("weird file found: ??\\?.cv; 3 0xff bytes\r\n", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(left, list_tree(folder));
}

// A path holds 259 characters, whatever their bytes: a demo whose paths
// take more than 259 bytes of UTF-8 but fewer characters is sorted.
TEST_F(WindowsOnly, PathsHoldCharactersNotBytes)
{
    std::string word;
    for (int i = 0; i < 50; i++)
        word += "\xe6\x97\xa5";  // 日
    fs::create_directory(demos_ + "/" + word);
    ASSERT_EQ(0, write_demo_file(demos_ + "/" + word + "/" + word + "$1.cv", S400));
    run_result r = run_demosort({"-q", "demos\\" + word}, root_);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/" + word + ".CV", S400}}),
              list_tree(demos_ + "/" + word));
}

// Two names that Linux keeps apart, whose bytes are no UTF-8, come out of
// Wine as one ("caf\xe9" and "caf\xe8" both as "caf" and U+FFFD): which
// file it opens is neither's own. Each is left alone, said as not opened.
TEST_F(WindowsOnly, NamesTheHostCannotGiveBackAreLeftAlone)
{
    const std::string faster = demos_ + "/caf\xe9$1.cv", slower = demos_ + "/caf\xe8$1.cv";
    ASSERT_EQ(0, write_demo_file(faster, S300));
    ASSERT_EQ(0, write_demo_file(slower, make_demo(10, false, 220, 2)));
    ASSERT_EQ(0, write_demo_file(demos_ + "/a$1.cv", S400));
    std::string err;
    for (const std::string& name : demo_names_in_order(root_, "demos")) {
        if (name != "a$1.cv")
            err += "Could not open file demos\\" + name + "\r\n";
    }
    run_result r = run_demosort({"-d", "demos"}, root_);
    EXPECT_EQ("renaming a$1.cv to save\\a.CV\r\n", r.out);
    EXPECT_EQ("Could not open file demos\\caf?$1.cv\r\nCould not open file demos\\caf?$1.cv\r\n",
              r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/a.CV", S400},
                    {"caf\xe9$1.cv", S300},
                    {"caf\xe8$1.cv", make_demo(10, false, 220, 2)}}),
              list_tree(demos_));
}

// A second name of a saved demo (Wine shows a link so, as the file it
// leads to), listed after the file's own, whose bytes are no UTF-8: it
// cannot be looked at by that name, so it may be a link to the demo, and
// what rests on that stays, said.
TEST_F(WindowsOnly, SecondNameThatCannotBeLookedAtKeepsTheSavedDemo)
{
    const std::string save = demos_ + "/save";
    fs::create_directory(save);
    ASSERT_EQ(0, write_demo_file(save + "/x.CV", S400));
    ASSERT_EQ(0, write_demo_file(demos_ + "/x$1.cv", S300));
    // Listed after x.CV: Wine lists a directory in the order of its names.
    const std::string link = "z\xe9.CV";
    fs::create_symlink("x.CV", save + "/" + link);
    run_result r = run_demosort({"demos"}, root_);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Could not follow link demos\\save\\z?.CV: Invalid or incomplete multibyte or wide "
              "character\r\n"
              "file x$1.cv stays: the links of demos\\save could not be read\r\n",
              r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(tree({{"save", "<dir>"},
                    {"save/x.CV", S400},
                    {"save/" + link, "<link:x.CV>"},
                    {"x$1.cv", S300}}),
              list_tree(demos_));
}

// What a Linux run killed as it moved a candidate that is a link (l$1.cv,
// leading to T) over a slower saved demo leaves in the private
// directories: the link taken; also a second name of it set aside in
// save's; or swapped in for the saved demo; or a plain candidate swapped
// in for a saved demo that is a link (whose file has become faster since).
// Wine would delete, rename or open in its place the file such a link
// leads to, outside the tree or in it (e$1.cv, a demo that stays). A
// Windows run leaves every link where it is, says why, and ends with 1;
// the Linux run after it puts back and sorts what is there.
TEST_F(WindowsOnly, LinksThatARunCutShortLeftAreNeverWrittenThrough)
{
    const std::string SLOW = make_demo(10, false, 1750, 2);  // 3:20.00
    const std::string RECORD = make_demo(10, false, 50, 2);  // 0:05.71
    enum stage { TAKEN, SET_ASIDE, SWAPPED, OVER_A_SAVED_LINK };
    const std::string taken_line = "file l$1.cv could not be put back: it is kept as "
                                   ".demosort-taken\\l$1.cv (it is a link)\r\n";
    const std::string aside_line = "file save\\l.CV could not be put back: it is kept as "
                                   "save\\.demosort-taken\\l.CV (it is a link)\r\n";
    const struct {
        const char* what;
        stage at;
        bool inside;            // the link leads to e$1.cv in the demo directory
        std::string err;        // of the Windows run
        const char* removed;    // what the Windows run rightly removed, or null
        std::string linux_out;  // of the Linux run after it
        std::string linux_err;
        int linux_status;
    } cases[] = {
        {"taken", TAKEN, false, taken_line, nullptr, "renaming l$1.cv to save\\l.CV\n", "", 0},
        {"set aside too", SET_ASIDE, false, aside_line + taken_line, nullptr,
         "renaming l$1.cv to save\\l.CV\n", "", 0},
        {"set aside too, leading into the tree", SET_ASIDE, true, aside_line + taken_line, nullptr,
         "renaming l$1.cv to save\\l.CV\n", "", 0},
        // The move was made: the saved demo it replaced goes.
        {"swapped in", SWAPPED, false, taken_line, "save/.demosort-taken/l.CV", "", "", 255},
        {"swapped in, leading into the tree", SWAPPED, true, taken_line,
         "save/.demosort-taken/l.CV", "", "", 0},
        // What is in save now is slower than what it replaced: the link
        // takes its name again, and the slower demo is kept beside it.
        {"a candidate swapped in over a saved link", OVER_A_SAVED_LINK, false, aside_line,
         ".demosort-taken/l$1.cv", "",
         "file save\\l.CV was replaced while it was sorted by a slower one: that one is kept as "
         "save\\l.CV.demosort-kept\n",
         255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(demos_);
        remove_tree(root_ + "/outside");
        fs::create_directories(demos_ + "/.demosort-taken");
        fs::create_directories(demos_ + "/save");
        fs::create_directories(root_ + "/outside");
        const std::string target = c.inside ? demos_ + "/e$1.cv" : root_ + "/outside/T";
        ASSERT_EQ(0, write_demo_file(target, c.at == OVER_A_SAVED_LINK ? RECORD : S300));
        tree moved_by_linux = {{"save", "<dir>"}, {"save/l.CV", "<link:" + target + ">"}};
        if (c.inside) {
            ASSERT_EQ(0, write_demo_file(demos_ + "/save/e.CV", RECORD));
            moved_by_linux["save/e.CV"] = RECORD;
            moved_by_linux["e$1.cv"] = S300;
        }
        const std::string taken = demos_ + "/.demosort-taken/l$1.cv";
        const std::string saved = demos_ + "/save/l.CV";
        const std::string aside = demos_ + "/save/.demosort-taken/l.CV";
        if (c.at != TAKEN)
            fs::create_directories(demos_ + "/save/.demosort-taken");
        // A second name of an entry itself, of a link too (Linux makes no
        // hard link of what a link leads to).
        auto second_name = [](const std::string& from, const std::string& to) {
            return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0);
        };
        if (c.at == OVER_A_SAVED_LINK) {
            ASSERT_EQ(0, write_demo_file(taken, S400));
            ASSERT_EQ(0, second_name(taken, saved));
            fs::create_symlink(target, aside);
            moved_by_linux = {{"save", "<dir>"},
                              {"save/l.CV", "<link:" + target + ">"},
                              {"save/l.CV.demosort-kept", S400}};
        } else {
            fs::create_symlink(target, taken);
            ASSERT_EQ(0, write_demo_file(c.at == SWAPPED ? aside : saved, SLOW));
            if (c.at == SET_ASIDE) {
                ASSERT_EQ(0, second_name(taken, aside));
            }
            if (c.at == SWAPPED) {
                ASSERT_EQ(0, second_name(taken, saved));
            }
        }
        tree left = list_tree(demos_);
        if (c.removed) {
            left.erase(c.removed);
            // Its private directory goes with it, once empty.
            std::string dir = fs::path(c.removed).parent_path().string();
            if (left.lower_bound(dir + "/") == left.end() ||
                left.lower_bound(dir + "/")->first.rfind(dir + "/", 0) != 0)
                left.erase(dir);
        }
        const tree outside = list_tree(root_ + "/outside");
        const std::string target_bytes = read_file(target);
        run_result r = run_demosort({"demos"}, root_);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(left, list_tree(demos_));
        EXPECT_EQ(outside, list_tree(root_ + "/outside"));
        EXPECT_EQ(target_bytes, read_file(target));

        run_result after = run_native(native_program(), {"demos"}, root_);
        EXPECT_EQ(c.linux_out, after.out);
        EXPECT_EQ(c.linux_err, after.err);
        EXPECT_EQ(c.linux_status, after.status);
        EXPECT_EQ(moved_by_linux, list_tree(demos_));
        EXPECT_EQ(outside, list_tree(root_ + "/outside"));
    }
}

// Whether process pid sleeps in the system call call.
bool sleeping_in(int pid, long call)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long now = -1;
    syscall_file >> now;
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S' &&
           now == call;
}

// Whether a process holds a POSIX lock (Wine's server holds those of the
// Windows programs) on the file at path.
bool posix_lock_on(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" POSIX ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

const std::string BOTH_AFTER = "file b.cv has signature: time = 0:11.42\r\n"
                               "save\\b.cv does not exist yet\r\n"
                               "renaming b.cv to save\\b.cv\r\n";

// Runs of the two hosts on one collection take turns, each waiting for the
// other: the Windows run for the byte a native run holds (Wine's server
// asks for it again and again: its trace shows it refused), and a native
// run for a Windows run that holds it, stopped by a full pipe.
TEST_F(WindowsOnly, RunsOfBothHostsTakeTurns)
{
    if (run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, root_).status != 0)
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    fs::create_directory(demos_ + "/save");
    ASSERT_EQ(0, write_demo_file(demos_ + "/a.cv", S400));
    ASSERT_EQ(0, write_demo_file(demos_ + "/b.cv", S400));
    int held = hold_lock_byte(demos_ + "/save");
    ASSERT_GE(held, 0);
    int server = wineserver_of_prefix();
    ASSERT_GT(server, 0) << "the prefix's wineserver";
    std::string dir = make_temp_dir("turns");
    int tracer = start_command_into({"/usr/bin/strace", "-f", "-e", "trace=fcntl", "-o",
                                     dir + "/fcntl", "-p", std::to_string(server)},
                                    root_, dir + "/out", dir + "/err");
    for (int waited = 0;
         read_file(dir + "/err").find("attached") == std::string::npos && waited < 30000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int windows_run = start_command_into(demosort_command({"-v", "demos"}), root_, dir + "/w-out",
                                         dir + "/w-err");
    for (int waited = 0;
         read_file(dir + "/fcntl").find("l_len=1}) = -1 EAGAIN") == std::string::npos &&
         waited < 30000;
         waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(tracer, SIGINT);
    wait_for_exit(tracer);
    EXPECT_NE(std::string::npos, read_file(dir + "/fcntl").find("= -1 EAGAIN"))
        << "the Windows run was refused the byte";
    // What the native run did meanwhile; then it lets go.
    fs::remove(demos_ + "/a.cv");
    close(held);
    EXPECT_EQ(0, wait_for_exit(windows_run));
    EXPECT_EQ(BOTH_AFTER, read_file(dir + "/w-out"));
    EXPECT_EQ("", read_file(dir + "/w-err"));

    // Now the Windows run holds it: its report fills a pipe that is not
    // read yet, so it stops in the middle of its scan.
    remove_tree(demos_);
    fs::create_directories(demos_ + "/save");
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(0, write_demo_file(demos_ + "/d" + std::to_string(i) + ".cv", S400));
    std::string pipe = dir + "/pipe";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    windows_run =
        start_command_into(demosort_command({"-D", "-d", "demos"}), root_, pipe, dir + "/w-err");
    // It holds the lock, and cannot end before the pipe is read: its
    // report is longer than the pipe holds.
    for (int waited = 0; !posix_lock_on(demos_ + "/save/.demosort-lock") && waited < 30000;
         waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(posix_lock_on(demos_ + "/save/.demosort-lock"));
    int native = start_command_into({native_program(), "-v", "-d", "demos"}, root_, dir + "/n-out",
                                    dir + "/n-err");
    bool waiting = false;
    for (int waited = 0; !(waiting = sleeping_in(native, SYS_fcntl)) && waited < 30000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(waiting) << "the native run waits for the lock";
    // Read the report to its end: the Windows run goes on, and then the
    // native run finds nothing left.
    fcntl(reader, F_SETFL, 0);
    char buf[65536];
    while (read(reader, buf, sizeof buf) > 0) {
    }
    close(reader);
    EXPECT_EQ(0, wait_for_exit(windows_run));
    EXPECT_EQ(255, wait_for_exit(native));
    EXPECT_EQ("", read_file(dir + "/n-out"));
    EXPECT_EQ(1001u, list_tree(demos_).size());  // save and the 1000 moved into it
    EXPECT_EQ(S400, list_tree(demos_)["save/d0.cv"]);
    remove_tree(dir);
}

}  // namespace
