// Names on a terminal: a name that holds escape sequences shows '?' for
// each control byte on a terminal and its exact bytes through a pipe. And
// several runs started together on one collection leave what one run
// leaves: every save name with its fastest signed demo, nothing lost. (The
// runs meet the names in the same order, so a run that is behind finds each
// name already handled by the one ahead, and nothing overtakes a saved
// demo that another run has just measured.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

// Runs the program under test in cwd with standard output and standard error
// each on a terminal of its own (raw, so that bytes pass unchanged), or
// each on a pipe; or, merged, both on one terminal or one pipe (out then
// holds everything).
run_result run_on(bool terminals, const std::vector<std::string>& args, const std::string& cwd,
                  bool merged = false)
{
    int reader[2], writer[2];
    for (int i = 0; i < (merged ? 1 : 2); i++) {
        int fds[2];
        if (terminals) {
            EXPECT_EQ(0, openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr));
            struct termios raw;
            tcgetattr(fds[1], &raw);
            cfmakeraw(&raw);
            tcsetattr(fds[1], TCSANOW, &raw);
        } else {
            EXPECT_EQ(0, pipe(fds));
        }
        reader[i] = fds[0];
        writer[i] = fds[1];
    }
    if (merged) {
        reader[1] = -1;
        writer[1] = dup(writer[0]);
    }
    std::vector<std::string> command = demosort_command(args);
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (dup2(writer[0], 1) < 0 || dup2(writer[1], 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(writer[0]);
    close(writer[1]);
    std::string got[2];
    // Read both until each ends: EOF on a pipe, EIO on a terminal.
    for (int open_count = merged ? 1 : 2; open_count > 0;) {
        struct pollfd fds[2] = {{reader[0], POLLIN, 0}, {reader[1], POLLIN, 0}};
        poll(fds, 2, 5000);
        for (int i = 0; i < 2; i++) {
            if (reader[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(reader[i], buf, sizeof buf);
            if (n > 0) {
                got[i].append(buf, (size_t)n);
            } else {
                close(reader[i]);
                reader[i] = -1;
                open_count--;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {got[0], got[1], WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
}

TEST(Terminal, ControlBytesOfNamesShowAsQuestionMarks)
{
    if (on_windows())
        GTEST_SKIP() << "Windows names cannot hold control bytes";
    // A title change ended by BEL, a screen clear, DEL, and a Latin-1 letter.
    const std::string title = "a\x1b]0;pwned\x07$1.cv";
    const std::string clear = "w\x1b[2J\x7f\xe9.cv";
    for (bool terminals : {true, false}) {
        SCOPED_TRACE(terminals ? "terminal" : "pipe");
        std::string root = make_temp_dir("terminal");
        fs::create_directory(root + "/demos");
        ASSERT_EQ(0, write_demo_file(root + "/demos/" + title, make_demo(10, false, 100, 2)));
        ASSERT_EQ(0, write_demo_file(root + "/demos/" + clear, make_demo(10, false, 100, 3)));
        run_result r = run_on(terminals, {"-v", "demos"}, root);
        const std::string shown_title = terminals ? "a?]0;pwned?$1.cv" : title;
        const std::string shown_saved = terminals ? "a?]0;pwned?.CV" : "a\x1b]0;pwned\x07.CV";
        const std::string shown_clear = terminals ? "w?[2J?\xe9.cv" : clear;
        EXPECT_EQ("file " + shown_title + " has signature: time = 0:11.42\nsave\\" + shown_saved +
                      " does not exist yet\nrenaming " + shown_title + " to save\\" + shown_saved +
                      "\n",
                  r.out);
        EXPECT_EQ("weird file found: demos/" + shown_clear + "; 3 0xff bytes\n", r.err);
        EXPECT_EQ(0, r.status);
        // The files keep their real names.
        EXPECT_TRUE(fs::exists(root + "/demos/save/a\x1b]0;pwned\x07.CV"));
        EXPECT_TRUE(fs::exists(root + "/demos/" + clear));
        remove_tree(root);
    }
}

// On a console, Windows shows a name in its own characters, whatever the
// code page lacks; Wine's console on a Linux terminal writes them in UTF-8.
TEST(Terminal, WindowsNamesShowOnAConsoleInTheirOwnCharacters)
{
    if (!on_windows())
        GTEST_SKIP() << "a console of Windows";
    const std::string name = "\xe6\x97\xa5\xe6\x9c\xac\xc5\x82$1.cv";  // 日本ł
    std::string root = make_temp_dir("console");
    fs::create_directory(root + "/demos");
    ASSERT_EQ(0, write_demo_file(root + "/demos/" + name, make_demo(10, false, 100, 2)));
    run_result r = run_on(true, {"-v", "demos"}, root, true);
    // The console draws with escape sequences, and moves over spaces.
    const std::string drawn = std::regex_replace(r.out, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    EXPECT_NE(std::string::npos, drawn.find("file" + name + "hassignature")) << drawn;
    EXPECT_NE(std::string::npos,
              drawn.find("renaming" + name + "tosave\\\xe6\x97\xa5\xe6\x9c\xac\xc5\x82.CV"))
        << drawn;
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(fs::exists(root + "/demos/save/\xe6\x97\xa5\xe6\x9c\xac\xc5\x82.CV"));
    remove_tree(root);
}

TEST(Terminal, LinesThroughOnePipeComeAsOnATerminal)
{
    if (on_windows())
        GTEST_SKIP() << "Wine's console redraws what reaches a terminal";
    std::string root = make_temp_dir("merged-order");
    fs::create_directories(root + "/demos/save/c.cv");
    const std::string files[][2] = {
        {"a$1.cv", make_demo(10, false, 75, 2)}, {"b.cv", make_demo(10, false, 125, 1)},
        {"c.cv", make_demo(10, false, 100, 2)},  {"e.cv", make_demo(10, false, 100, 0)},
        {"f.cv", make_demo(10, false, 100, 3)},  {"g$1.cv", make_demo(10, false, 90, 2)},
        {"h.cv", make_demo(10, false, 100, 3)},
    };
    for (const auto& file : files)
        ASSERT_EQ(0, write_demo_file(root + "/demos/" + file[0], file[1]));
    run_result on_terminal = run_on(true, {"-v", "-n", "demos"}, root, true);
    run_result through_pipe = run_on(false, {"-v", "-n", "demos"}, root, true);
    EXPECT_NE(std::string::npos, through_pipe.out.find("weird file found"));
    EXPECT_EQ(on_terminal.out, through_pipe.out);
    remove_tree(root);
}

// Levels with many attempts each and no ties, half with a saved demo.
void make_collection(const std::string& demos)
{
    std::mt19937 random(777);
    fs::create_directories(demos + "/save");
    for (int level = 0; level < 150; level++) {
        std::set<long> used;
        for (int attempt = 0; attempt <= 8; attempt++) {
            long frames;
            do
                frames = 100 + (long)(random() % 20000);
            while (!used.insert(frames).second);
            char name[32];
            if (attempt == 8) {
                if (level % 2)
                    continue;
                snprintf(name, sizeof name, "save/lvl%03d.CV", level);
            } else {
                snprintf(name, sizeof name, "lvl%03d$%d.cv", level, attempt);
            }
            int ff = attempt == 3 ? 1 : 2;
            ASSERT_EQ(0,
                      write_demo_file(demos + "/" + name, make_demo(10, false, frames, ff) + name));
        }
    }
}

// Moves demos/save to a directory of the same name under /dev/shm and puts
// a link in its place. Returns that directory, or "" when /dev/shm is
// missing or the file system of demos.
std::string move_save_to_shm(const std::string& demos)
{
    std::string shm = "/dev/shm/" + fs::path(demos).parent_path().filename().string();
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(demos.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        return "";
    fs::copy(demos + "/save", shm, fs::copy_options::recursive);
    fs::remove_all(demos + "/save");
    fs::create_directory_symlink(shm, demos + "/save");
    return shm;
}

// The tree of demos with the save directory's own entries in it, where
// demos/save is a link to shm ("" for none).
tree tree_with_save(const std::string& demos, const std::string& shm)
{
    tree all = list_tree(demos);
    if (!shm.empty()) {
        all["save"] = "<dir>";
        for (const auto& kv : list_tree(shm))
            all["save/" + kv.first] = kv.second;
    }
    return all;
}

TEST(ConcurrentRuns, RunsStartedTogetherLoseNothing)
{
    const int RUNS = 6;
    std::string single = make_temp_dir("concurrent-single");
    make_collection(single + "/demos");
    int wstatus;
    waitpid(start_demosort({"-d", "demos"}, single), &wstatus, 0);
    const tree want = list_tree(single + "/demos");
    remove_tree(single);

    for (bool other_volume : {false, true}) {
        for (int trial = 0; trial < 5; trial++) {
            SCOPED_TRACE(std::string(other_volume ? "save on /dev/shm, " : "") + "trial " +
                         std::to_string(trial));
            std::string root = make_temp_dir("concurrent");
            make_collection(root + "/demos");
            std::string shm = other_volume ? move_save_to_shm(root + "/demos") : "";
            if (other_volume && shm.empty()) {
                remove_tree(root);
                std::cout << "save on another file system skipped: /dev/shm is missing or the "
                             "temporary directory's own file system\n";
                break;
            }
            std::vector<int> pids;
            for (int i = 0; i < RUNS; i++)
                pids.push_back(start_command_into(demosort_command({"-d", "demos"}), root,
                                                  "/dev/null", root + "/err" + std::to_string(i)));
            // The runs take turns: the first sorts everything, and each
            // after it finds nothing left to sort.
            int sorted = 0, nothing = 0;
            std::string others;  // what a run of another status said
            for (size_t i = 0; i < pids.size(); i++) {
                waitpid(pids[i], &wstatus, 0);
                bool zero = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
                bool none = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 255;
                sorted += zero;
                nothing += none;
                if (!zero && !none)
                    others += "run " + std::to_string(i) + ", wait status " +
                              std::to_string(wstatus) + ": " +
                              read_file(root + "/err" + std::to_string(i)) + "\n";
            }
            EXPECT_EQ(1, sorted) << others;
            EXPECT_EQ(RUNS - 1, nothing) << others;
            // Every save name holds its fastest demo, and every demo that one
            // run keeps is there: the same tree as after one run.
            EXPECT_EQ(want, tree_with_save(root + "/demos", shm));
            if (!shm.empty())
                remove_tree(shm);
            remove_tree(root);
            if (HasFailure())
                return;
        }
    }
}

// One run's copy into a save directory on another file system is slow (its
// sync waits); a second run started meanwhile must not have saved a faster
// demo that the slow copy then replaces.
TEST(ConcurrentRuns, SlowCopyIsNotOvertaken)
{
    if (on_windows())
        GTEST_SKIP() << "the runs are started as native processes";
    std::string root = make_temp_dir("slow-copy");
    if (run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, root).status != 0) {
        remove_tree(root);
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh installs it)";
    }
    std::string demos = root + "/demos";
    fs::create_directories(demos + "/save");
    ASSERT_EQ(0, write_demo_file(demos + "/save/x.CV", make_demo(10, false, 200, 2)));
    ASSERT_EQ(0, write_demo_file(demos + "/x$1.cv", ""));
    ASSERT_EQ(0, write_demo_file(demos + "/x$2.cv", ""));
    std::string shm = move_save_to_shm(demos);
    if (shm.empty()) {
        remove_tree(root);
        GTEST_SKIP() << "/dev/shm is missing or the temporary directory's own file system";
    }
    // The name the runs meet first is the slower of two faster attempts.
    std::vector<std::string> order = demo_names_in_order(root, "demos");
    ASSERT_EQ(2u, order.size());
    const std::string fastest = make_demo(10, false, 75, 2);
    ASSERT_EQ(0, write_demo_file(demos + "/" + order[0], make_demo(10, false, 100, 2)));
    ASSERT_EQ(0, write_demo_file(demos + "/" + order[1], fastest));

    // (A sanitized build's leak check cannot run under a tracer.)
    int slow =
        start_command({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-o",
                       "/dev/null", "-e", "trace=fsync", "-e",
                       "inject=fsync:delay_exit=800000:when=1", native_program(), "-d", "demos"},
                      root);
    // The second run starts while the first waits in the middle of its copy.
    auto copying = [&shm]() {
        for (const auto& kv : list_tree(shm)) {
            if (kv.first.rfind(".demosort-", 0) == 0)
                return true;
        }
        return false;
    };
    for (int waited = 0; !copying() && waited < 1000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int quick = start_demosort({"-d", "demos"}, root);
    int slow_status, quick_status;
    waitpid(slow, &slow_status, 0);
    waitpid(quick, &quick_status, 0);
    EXPECT_TRUE(WIFEXITED(slow_status) && WEXITSTATUS(slow_status) == 0);
    EXPECT_TRUE(WIFEXITED(quick_status) && WEXITSTATUS(quick_status) == 255);
    EXPECT_EQ(tree({{"save", "<dir>"}, {"save/x.CV", fastest}}), tree_with_save(demos, shm));
    remove_tree(shm);
    remove_tree(root);
}

}  // namespace

namespace
{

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

// Another run holds the collection: one of the release before, which
// flocks the save directory, or one of either host, which holds a byte of
// save/.demosort-lock. A run waits for it, then sorts what it left.
TEST(ConcurrentRuns, RunWaitsForARunOfEitherKind)
{
    if (on_windows())
        GTEST_SKIP() << "the other run's lock is taken as a native program takes it";
    const struct {
        const char* what;
        long call;  // the run waits in it
    } cases[] = {
        {"a run of the release before", SYS_flock},
        {"a run of either host", SYS_fcntl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("either-lock");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        ASSERT_EQ(0, write_demo_file(demos + "/a.cv", make_demo(10, false, 100, 2)));
        ASSERT_EQ(0, write_demo_file(demos + "/b.cv", make_demo(10, false, 100, 2)));
        int held;
        if (c.call == SYS_flock) {
            held = open((demos + "/save").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(0, flock(held, LOCK_EX));
        } else {
            held = hold_lock_byte(demos + "/save");
            ASSERT_LE(0, held);
        }
        int run = start_command_into(demosort_command({"-v", "demos"}), root, root + "/out",
                                     root + "/err");
        bool waiting = false;
        for (int tries = 0; !(waiting = sleeping_in(run, c.call)) && tries < 30000; tries++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(waiting);
        // What the other run did before it let go.
        fs::remove(demos + "/a.cv");
        close(held);
        EXPECT_EQ(0, wait_for_exit(run));
        EXPECT_EQ("file b.cv has signature: time = 0:11.42\n"
                  "save\\b.cv does not exist yet\n"
                  "renaming b.cv to save\\b.cv\n",
                  read_file(root + "/out"));
        EXPECT_EQ("", read_file(root + "/err"));
        EXPECT_EQ(tree({{"save", "<dir>"}, {"save/b.cv", make_demo(10, false, 100, 2)}}),
                  list_tree(demos));
        remove_tree(root);
    }
}

// A run waiting for another says so once on a terminal, also where it
// waits for a run of the release before and then for one of either host.
TEST(Terminal, RunThatWaitsForAnotherSaysSoOnATerminal)
{
    if (on_windows())
        GTEST_SKIP() << "Wine's console redraws what reaches a terminal";
    const struct {
        const char* what;
        bool old_lock;  // a run of the release before holds save first
    } cases[] = {{"a run of either host", false},
                 {"a run of the release before, then one of either host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = make_temp_dir("waiting");
        std::string demos = root + "/demos";
        fs::create_directories(demos + "/save");
        const std::string S400 = make_demo(10, false, 100, 2);
        ASSERT_EQ(0, write_demo_file(demos + "/b.cv", S400));
        int held = hold_lock_byte(demos + "/save");
        ASSERT_LE(0, held);
        int old_held = -1;
        if (c.old_lock) {
            old_held = open((demos + "/save").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(0, flock(old_held, LOCK_EX));
        }
        // Standard error on a terminal, standard output into a file.
        int terminal, err_side;
        ASSERT_EQ(0, openpty(&terminal, &err_side, nullptr, nullptr, nullptr));
        struct termios raw;
        tcgetattr(err_side, &raw);
        cfmakeraw(&raw);
        tcsetattr(err_side, TCSANOW, &raw);
        std::vector<std::string> command = demosort_command({"-v", "demos"});
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::string out_path = root + "/out";
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || dup2(err_side, 2) < 0 || chdir(root.c_str()) != 0)
                _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err_side);
        // The line comes before the run gets the lock: it is what the test
        // waits for, and then it lets go.
        const std::string line = "waiting for another run on demos\n";
        std::string err;
        char buf[256];
        while (err.size() < line.size()) {
            ssize_t n = read(terminal, buf, sizeof buf);
            if (n <= 0)
                break;
            err.append(buf, (size_t)n);
        }
        EXPECT_EQ(line, err);
        if (c.old_lock) {
            // The old lock goes; the run waits on for the other.
            close(old_held);
            bool waiting = false;
            for (int tries = 0; !(waiting = sleeping_in(pid, SYS_fcntl)) && tries < 30000; tries++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(waiting);
        }
        close(held);
        for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;)
            err.append(buf, (size_t)n);
        close(terminal);
        EXPECT_EQ(0, wait_for_exit(pid));
        EXPECT_EQ(line, err);
        EXPECT_EQ("file b.cv has signature: time = 0:11.42\n"
                  "save\\b.cv does not exist yet\n"
                  "renaming b.cv to save\\b.cv\n",
                  read_file(out_path));
        EXPECT_EQ(tree({{"save", "<dir>"}, {"save/b.cv", S400}}), list_tree(demos));
        remove_tree(root);
    }
}

}  // namespace
