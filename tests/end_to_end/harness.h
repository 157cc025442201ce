// Runs the demosort under test on a real directory and captures what it
// does: standard output, standard error and the exit status. The program is
// the native build (DEMOSORT_PROGRAM, when set, names another native
// build of it), or the Windows build under Wine when the environment
// variable DEMOSORT_WINDOWS_BUILD names that build's directory.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status;  // the exit status as the shell sees it, or -1 for a signal
};

/// Whether the program under test is the Windows build.
bool on_windows();

/// Where the Windows build's drive c: lies on this machine.
std::string wine_drive_c();

/// Holds the program's default folder on drive c: (c:\spellen) for the
/// calling test until it ends: tests that run at once share the drive.
/// Returns a descriptor to close, or -1.
int hold_default_folder();

/// Holds the byte of save/.demosort-lock that every run locks, as a run
/// (of either host) holds it, in the directory save. Returns a descriptor
/// to close, or -1.
int hold_lock_byte(const std::string& save);

/// Runs the program under test with args in the directory cwd, as the user
/// uid when it is not -1 (which needs root).
run_result run_demosort(const std::vector<std::string>& args, const std::string& cwd, int uid = -1);

/// Runs the program under test as run_demosort does, with standard output
/// and standard error into one file, as "2>&1" puts them; out holds both.
run_result run_demosort_merged(const std::vector<std::string>& args, const std::string& cwd);

/// Runs the program under test as run_demosort does, with standard output
/// into the file at out_path (such as /dev/full), which is not read back.
run_result run_demosort_into(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& out_path);

/// The command line that runs the program under test with args.
std::vector<std::string> demosort_command(const std::vector<std::string>& args);

/// Starts command in cwd with its standard output and standard error into
/// the files out_path and err_path. Returns its process id.
int start_command_into(const std::vector<std::string>& command, const std::string& cwd,
                       const std::string& out_path, const std::string& err_path);

/// The process running the native program under test that parent (a
/// strace writing its trace to log) started, once strace has stopped it
/// with an injected SIGSTOP. Returns its process id, or -1.
int stopped_child(int parent, const std::string& log);

/// Waits for the process pid. Returns its exit status, or -1 for a signal.
int wait_for_exit(int pid);

/// The builds of the program under test: as installed, with its
/// read-ahead off, and with it on from the first name.
#define BUILD_PLAIN 0
#define BUILD_NO_READ_AHEAD 1
#define BUILD_EAGER 2

/// The path of the build variant of the program under test, native or
/// Windows.
std::string build_of(int variant);

/// Runs the build variant with args in cwd, as run_native does (uid and
/// nofile count only for the native build).
run_result run_build(int variant, const std::vector<std::string>& args, const std::string& cwd,
                     int uid = -1, int nofile = -1);

/// The native program under test.
std::string native_program();

/// Runs the native program at path with args in cwd, as uid unless -1,
/// and with at most nofile descriptors open unless -1.
run_result run_native(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, int uid = -1, int nofile = -1);

/// Runs command (a program on this machine and its arguments) in cwd.
run_result run_command(const std::vector<std::string>& command, const std::string& cwd);

/// Starts command in cwd, its output thrown away. Returns its process id.
int start_command(const std::vector<std::string>& command, const std::string& cwd);

/// Starts the program under test with args in cwd, its output thrown away.
/// Returns its process id; the caller waits for it.
int start_demosort(const std::vector<std::string>& args, const std::string& cwd);

/// The names in dir (relative to cwd) that the program's search yields, in
/// the order it yields them.
std::vector<std::string> demo_names_in_order(const std::string& cwd, const std::string& dir);

/// Text written for Linux in the host's form: on Windows composed paths
/// take '\' for '/' (a '/' after a digit is a factor and stays) and lines
/// end in "\r\n".
std::string host_text(const std::string& text);

/// Text with the host's line ends, and nothing else changed.
std::string host_lines(const std::string& text);

/// A path of this machine as Wine's drive Z: shows it.
std::string dos_path(const std::string& path);

/// The program under test's path as it prints its own name: on Windows a
/// DOS path.
std::string host_program();

/// The usage text as the program under test prints it.
std::string host_usage();

/// What the program under test prints for a wrong command line: the line
/// that says what (its own text, "unknown option -x") and names --help,
/// then the usage text.
std::string host_usage_error(const std::string& what);

/// The Windows build's directory ("" for the native build).
std::string windows_build_dir();

/// Runs a Windows command line (a program of Windows, such as cmd, or a
/// DOS path) under Wine in the Windows build's prefix, in cwd.
run_result run_under_wine(const std::vector<std::string>& args, const std::string& cwd);

/// Starts a Windows command line as run_under_wine runs it, with standard
/// input from in_path and the output into out_path and err_path. Returns
/// its process id; the caller waits for it.
int start_under_wine(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& in_path, const std::string& out_path,
                     const std::string& err_path);
