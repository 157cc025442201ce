/*
 * Builds the command line for the program under test, runs it in a child process and hands back
 * its output and exit status for the tests to compare. The launching functions end in
 * start_program, which forks, redirects and executes; run_program adds capture files, the wait and
 * the reading back. Callers that only start a process get its id and have to reap it, for instance
 * with wait_for_exit. Environment variables, read anew at each call, choose between the native
 * build and Wine, and the text helpers turn expected output into the chosen host's form. A test
 * listener registered at program start logs skipped tests of the Windows builds.
 */
#include "tests/end_to_end/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_support.h"

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so callers fall back to their default in both
// cases.
static const char* env(const char* name)
{
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

// The Windows build's directory, when that is the build under test.
static std::string windows_build()
{
    const char* dir = env("DEMOSORT_WINDOWS_BUILD");
    return dir ? dir : "";
}

std::string native_program()
{
    const char* program = env("DEMOSORT_PROGRAM");
    return program ? program : DEMOSORT_EXE;
}

bool on_windows()
{
    // An empty directory name is what stands for the native build; no separate flag is kept.
    return !windows_build().empty();
}

std::string wine_drive_c()
{
    return windows_build() + "/wine/drive_c";
}

int hold_default_folder()
{
    // Waits until the lock is free. The lock lasts as long as the descriptor stays open, and
    // O_CLOEXEC keeps a program started meanwhile from inheriting it and holding the lock past the
    // test.
    int fd = open((wine_drive_c() + "/.spellen-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int hold_lock_byte(const std::string& save)
{
    int fd = open((save + "/.demosort-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Zeroing leaves l_start at 0, so that the range is the file's first byte, and l_pid at 0,
    // which F_OFD_SETLK demands.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    // Does not wait: a byte that is already locked gives -1. The lock belongs to the open file
    // description, not to the process, so closing another descriptor of the same file in this test
    // does not drop it.
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &range) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The Windows program under test: demosort.exe, or the build that
// DEMOSORT_WINDOWS_PROGRAM names beside it.
static std::string windows_exe()
{
    const char* program = env("DEMOSORT_WINDOWS_PROGRAM");
    return windows_build() + "/" + (program ? program : "demosort.exe");
}

// A Windows program of the build under Wine, in the build's own prefix.
static std::vector<std::string> wine_command(const std::string& program)
{
    return {DEMOSORT_WINE_RUN, windows_build() + "/" + program};
}

// Starts args in cwd as uid (unless -1) with at most nofile descriptors
// (unless -1), standard input from in_path (empty unless given), the
// output into out_path and err_path. Returns the process id.
static pid_t start_program(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& out_path, const std::string& err_path, int uid,
                           int nofile = -1, const std::string& in_path = "/dev/null")
{
    // The pointers lead into the strings of args, which have to stay unchanged until execv has
    // used them. A null pointer ends the array, as execv requires.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Writes out pending stdio text first, so that the child does not start with a copy of it in
    // its buffers.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The files are opened before the directory and the user change: relative paths count from
        // the test's own directory, and a program run as another user can still write to files
        // that only the test's user may open.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With one path for both streams the descriptor is duplicated, so both share one file
        // offset and their texts follow each other. Two separate opens would each write from
        // offset 0 and overwrite one another.
        int err = err_path == out_path ? dup(out)
                                       : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(in_path.c_str(), O_RDONLY);
        // The last argument 0 lets a WINEPREFIX that is already set win over the build's own.
        if (on_windows())
            setenv("WINEPREFIX", (windows_build() + "/wine").c_str(), 0);
        // Any failure before the program runs ends the child with 127, which the waiting side sees
        // as an ordinary exit status. _exit skips the exit handlers and buffers that the child
        // copied from the test.
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            dup2(in, 0) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // The program starts with the three standard descriptors only, so
        // that a limit on open files means what it says.
        close_range(3, ~0U, 0);
        // The group goes first, since the process may no longer change it once it has given up
        // root. The number of the user serves as that of the group too.
        if (uid != -1 && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(127);
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own. With
        // nofile 6, descriptors 0 to 2 are taken and 3 to 5 are left for the program.
        struct rlimit limit = {(rlim_t)nofile, (rlim_t)nofile};
        if (nofile != -1 && setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(127);
        // execv does not search PATH and runs after chdir, so a relative program path counts from
        // cwd.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs args in cwd and captures what it prints; merged puts both streams
// into out.
static run_result run_program(std::vector<std::string> args, const std::string& cwd, int uid = -1,
                              int nofile = -1, bool merged = false)
{
    // Output goes to files, not pipes: the program can print any amount while this process sits in
    // waitpid, with no pipe to fill up and block it.
    std::string capture = make_temp_dir("capture");
    std::string out_path = capture + "/out";
    std::string err_path = merged ? out_path : capture + "/err";
    if (uid != -1 && !on_windows()) {
        // The build may lie in a directory that only its owner can enter:
        // another user runs a copy from a directory anyone can.
        std::string copy = capture + "/" + fs::path(args[0]).filename().string();
        fs::copy_file(args[0], copy);
        // The other user needs to pass through the directory and to read and execute the copy.
        chmod(capture.c_str(), 0755);
        chmod(copy.c_str(), 0755);
        // args is this function's own copy, so the caller's command stays as it was. The program
        // now gets the copy's path as argv[0].
        args[0] = copy;
    }
    pid_t pid = start_program(args, cwd, out_path, err_path, uid, nofile);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result result;
    // 127 may come from start_program's child instead of the program, when the setup or execv
    // failed.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_file(out_path);
    result.err = merged ? "" : read_file(err_path);
    remove_tree(capture);
    return result;
}

std::vector<std::string> demosort_command(const std::vector<std::string>& args)
{
    std::vector<std::string> command;
    if (on_windows()) {
        command = {DEMOSORT_WINE_RUN, windows_exe()};
    } else {
        command = {native_program()};
    }
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

run_result run_demosort(const std::vector<std::string>& args, const std::string& cwd, int uid)
{
    return run_program(demosort_command(args), cwd, uid);
}

run_result run_demosort_merged(const std::vector<std::string>& args, const std::string& cwd)
{
    return run_program(demosort_command(args), cwd, -1, -1, true);
}

run_result run_demosort_into(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& out_path)
{
    std::string capture = make_temp_dir("capture");
    run_result result;
    // The wait comes before the read, so err holds all that the program wrote. out stays empty.
    result.status =
        wait_for_exit(start_command_into(demosort_command(args), cwd, out_path, capture + "/err"));
    result.err = read_file(capture + "/err");
    remove_tree(capture);
    return result;
}

int start_command_into(const std::vector<std::string>& command, const std::string& cwd,
                       const std::string& out_path, const std::string& err_path)
{
    return start_program(command, cwd, out_path, err_path, -1);
}

int stopped_child(int parent, const std::string& log)
{
    std::error_code error;
    // The exe links in /proc show resolved paths, so the program's path is resolved too; a
    // symbolic link in it would otherwise never match.
    const fs::path wanted = fs::canonical(native_program(), error);
    // The kernel lists children by the thread that started them; the main thread's id equals the
    // process id.
    const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
    // Traced, the program stops at every call it makes: only the line that
    // strace writes for the signal's stop tells this one.
    for (int tries = 0; tries < 30000; tries++) {
        if (read_file(log).find("--- stopped by SIGSTOP ---") != std::string::npos) {
            std::ifstream children(task + "/children");
            for (int child; children >> child;) {
                // A child that runs another executable is passed over, and one that has gone
                // meanwhile sets error instead of throwing.
                if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == wanted)
                    return child;
            }
        }
        usleep(1000);
    }
    return -1;
}

int wait_for_exit(int pid)
{
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string build_of(int variant)
{
    // Both tables are indexed by BUILD_PLAIN, BUILD_NO_READ_AHEAD and BUILD_EAGER (0, 1, 2) and
    // have to keep that order. variant is not checked against their size. The variables that name
    // another program have no effect here: BUILD_PLAIN stays DEMOSORT_EXE or demosort.exe.
    static const char* const NATIVE[] = {DEMOSORT_EXE, DEMOSORT_NO_READ_AHEAD_EXE,
                                         DEMOSORT_EAGER_EXE};
    static const char* const WINDOWS[] = {"demosort.exe", "demosort-no-read-ahead.exe",
                                          "demosort-eager-read-ahead.exe"};
    return on_windows() ? windows_build() + "/" + WINDOWS[variant] : NATIVE[variant];
}

run_result run_build(int variant, const std::vector<std::string>& args, const std::string& cwd,
                     int uid, int nofile)
{
    if (!on_windows())
        return run_native(build_of(variant), args, cwd, uid, nofile);
    std::vector<std::string> command = {DEMOSORT_WINE_RUN, build_of(variant)};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, cwd);
}

run_result run_native(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, int uid, int nofile)
{
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, cwd, uid, nofile);
}

run_result run_command(const std::vector<std::string>& command, const std::string& cwd)
{
    return run_program(command, cwd);
}

int start_demosort(const std::vector<std::string>& args, const std::string& cwd)
{
    return start_command(demosort_command(args), cwd);
}

int start_command(const std::vector<std::string>& command, const std::string& cwd)
{
    return start_program(command, cwd, "/dev/null", "/dev/null", -1);
}

std::vector<std::string> demo_names_in_order(const std::string& cwd, const std::string& dir)
{
    std::vector<std::string> names;
    if (on_windows()) {
        // The order has to be the one a Windows program sees, so a helper from the same build does
        // the listing under Wine.
        std::vector<std::string> command = wine_command("tests/list_demos.exe");
        command.push_back(host_text(dir));
        run_result r = run_program(command, cwd);
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            // The helper's lines may end in "\r\n"; getline removes only the "\n".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            names.push_back(line);
        }
        return names;
    }
    // A relative dir counts from cwd, not from the directory the test itself runs in. A directory
    // that cannot be opened gives an empty list.
    DIR* d = opendir((dir[0] == '/' ? dir : cwd + "/" + dir).c_str());
    if (!d)
        return names;
    // The names stay in readdir's order; sorting them would lose what the callers ask for.
    while (struct dirent* entry = readdir(d)) {
        size_t len = strlen(entry->d_name);
        // The length check keeps the pointer from going before the start of a short name. "a.CV"
        // matches as well as "a.cv", and so does the bare name ".cv".
        if (len >= 3 && strcasecmp(entry->d_name + len - 3, ".cv") == 0)
            names.push_back(entry->d_name);
    }
    closedir(d);
    return names;
}

std::string host_text(const std::string& text)
{
    if (!on_windows())
        return text;
    // The digit test looks at the last character already written: "save/a.CV" becomes "save\a.CV",
    // while "7/2" stays. Text should pass through once only, since a second pass would turn "\r\n"
    // into "\r\r\n".
    std::string out;
    for (char c : text) {
        // A slash after a digit is a speed factor ("7/2"), not a path.
        if (c == '/' && !(!out.empty() && out.back() >= '0' && out.back() <= '9'))
            out += '\\';
        else if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

std::string host_lines(const std::string& text)
{
    if (!on_windows())
        return text;
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string dos_path(const std::string& path)
{
    // Every slash changes, also one after a digit: "/tmp/x86/a" becomes "Z:\tmp\x86\a". The path
    // should be absolute, as nothing is put between the drive and its start.
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

std::string host_usage()
{
    // Wine hands the program its own path as a DOS path on drive Z:. The
    // path is turned into that form here, not by host_text, which would
    // take "x86/" for a speed factor.
    std::string program = on_windows() ? dos_path(windows_exe()) : native_program();
    // Only the fixed text goes through host_text; program already has the host's form.
    return "Usage: " + program +
           host_text(" [-D] [-d] [-n] [-v] [dirname]\n"
                     "   -D prints debug diagnostics (implies -v and -t)\n"
                     "   -d means delete all unsaved .cv files\n"
                     "   -n means do not copy\n"
                     "   -q prints only error messages\n"
                     "   -t prints time info\n"
                     "   -v prints verbose messages (implies -t)\n");
}

std::string host_program()
{
    return on_windows() ? dos_path(windows_exe()) : native_program();
}

std::string host_usage_error(const std::string& what)
{
    // The pieces are converted one by one and program is added between them untouched. For
    // "unknown option -x" the first line reads "PROGRAM: unknown option -x (PROGRAM --help lists
    // the options)".
    std::string program = host_program();
    return program + host_text(": " + what + " (") + program +
           host_text(" --help lists the options)\n") + host_usage();
}

std::string windows_build_dir()
{
    return windows_build();
}

run_result run_under_wine(const std::vector<std::string>& args, const std::string& cwd)
{
    // Unlike in wine_command, the first argument is passed on as given, without the build's
    // directory before it.
    std::vector<std::string> command = {DEMOSORT_WINE_RUN};
    command.insert(command.end(), args.begin(), args.end());
    return run_program(command, cwd);
}

int start_under_wine(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& in_path, const std::string& out_path,
                     const std::string& err_path)
{
    std::vector<std::string> command = {DEMOSORT_WINE_RUN};
    command.insert(command.end(), args.begin(), args.end());
    return start_program(command, cwd, out_path, err_path, -1, -1, in_path);
}

// CTest shows no reason for a skipped test. For the Windows builds each skip
// and its reason go to DEMOSORT_SKIP_LOG, which CTest prints after the run
// (CTestCustom.cmake).
namespace
{

// Googletest calls OnTestEnd after each test, when its result is complete; tests that were not
// skipped and native runs leave no line.
class skip_log : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult* result = info.result();
        if (!result->Skipped() || !on_windows())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); i++) {
            // When a test has several skip messages, the last one is kept.
            if (result->GetTestPartResult(i).skipped())
                reason = result->GetTestPartResult(i).message();
        }
        // A reason of several lines is joined into one, so that each skip takes a single line of
        // the log.
        for (char& c : reason) {
            if (c == '\n')
                c = ' ';
        }
        // A build directory ending in "win64" gives "win64.KeptAndSaid.CaseTable: reason".
        std::string line = fs::path(windows_build()).filename().string() + "." +
                           info.test_suite_name() + "." + info.name() + ": " + reason + "\n";
        // O_APPEND and a single write for the whole line keep the lines of test programs that run
        // at once from overwriting each other. A log that cannot be opened or written does not
        // change the test's result.
        int fd = open(DEMOSORT_SKIP_LOG, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return;
        if (write(fd, line.data(), line.size()) < 0)
            perror(DEMOSORT_SKIP_LOG);
        close(fd);
    }
};

// The constant exists for its initializer, which runs before main and so before any test. The
// listener list takes ownership of the object, so nothing here deletes it.
const bool skip_log_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_log);
    return true;
}();

}  // namespace
