// The save directory on another file system: the replace copies, syncs,
// renames and only then removes the candidate; when the copy cannot be
// made, both demos stay as they were and no temporary file is left.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

const std::string S300 = make_demo(10, false, 75, 2);
const std::string S400 = make_demo(10, false, 100, 2);

// Compares device numbers, following links. A path that cannot be examined counts as being on
// another file system.
bool same_file_system(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// A demo directory whose "save" is a symlink to a directory elsewhere.
struct split_dirs {
    // save lies outside root, so a test has to remove both.
    std::string root, demos, save;
};

split_dirs make_split(const std::string& save)
{
    split_dirs d;
    d.root = make_temp_dir("volume");
    d.demos = d.root + "/demos";
    d.save = save;
    fs::create_directory(d.demos);
    // Accepts a directory that already exists, which the tmpfs test relies on: it passes a mount
    // point.
    fs::create_directories(d.save);
    fs::create_directory_symlink(d.save, d.demos + "/save");
    return d;
}

TEST(OtherVolume, CopiesIntoTheSaveDirectory)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm here";
    // The process id keeps test processes running at the same time out of each other's directory.
    std::string shm = "/dev/shm/demosort-save-" + std::to_string(getpid());
    split_dirs d = make_split(shm);
    // On one file system a plain rename would succeed and the copying would go untested.
    if (same_file_system(d.demos, "/dev/shm")) {
        remove_tree(shm);
        remove_tree(d.root);
        GTEST_SKIP() << "the temporary directory is on /dev/shm's file system";
    }
    // x$1.cv replaces a slower saved demo (0:08.57 against 0:11.42), while y.cv has no counterpart
    // in save, so both kinds of move have to cross file systems.
    ASSERT_EQ(0, write_demo_file(d.demos + "/x$1.cv", S300));
    ASSERT_EQ(0, write_demo_file(d.demos + "/y.cv", S400));
    ASSERT_EQ(0, write_demo_file(d.save + "/x.CV", S400));
    // 0640 differs from the usual 0644 of a new file and the 0600 of a mkstemp file, so a copy
    // that kept its own mode would be noticed.
    chmod((d.demos + "/y.cv").c_str(), 0640);

    run_result r = run_demosort({"-q", "demos"}, d.root);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(tree({{"save", "<link:" + shm + ">"}}), list_tree(d.demos));
    EXPECT_EQ(tree({{"x.CV", S300}, {"y.cv", S400}}), list_tree(d.save));
    struct stat st;
    ASSERT_EQ(0, stat((d.save + "/y.cv").c_str(), &st));
    if (!on_windows()) {
        EXPECT_EQ(0640u, st.st_mode & 0777) << "the copy keeps the demo's permissions";
    }
    remove_tree(shm);
    remove_tree(d.root);
}

// The syncs a move across volumes asks of the host, as strace sees them
// on the file system: the copy's data, then save's entries, and only then
// the candidate's removal, for each demo (and then that of the saved demo
// it replaced, set aside).
TEST(OtherVolume, CopyAndSaveAreSyncedBeforeTheCandidateGoes)
{
    if (on_windows())
        GTEST_SKIP() << "the trace is of a native program";
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm here";
    if (run_command({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}, "/").status != 0)
        GTEST_SKIP() << "strace cannot trace here (scripts/install-deps.sh)";
    std::string shm = "/dev/shm/demosort-synced-" + std::to_string(getpid());
    split_dirs d = make_split(shm);
    if (same_file_system(d.demos, "/dev/shm")) {
        remove_tree(shm);
        remove_tree(d.root);
        GTEST_SKIP() << "the temporary directory is on /dev/shm's file system";
    }
    ASSERT_EQ(0, write_demo_file(d.demos + "/x$1.cv", S300));
    ASSERT_EQ(0, write_demo_file(d.demos + "/y.cv", S400));
    ASSERT_EQ(0, write_demo_file(d.save + "/x.CV", S400));
    const std::vector<std::string> order = demo_names_in_order(d.root, "demos");
    const std::string log = d.root + "/trace";
    // Paths of descriptors shown (-y); a sanitized build's leak check
    // cannot run under a tracer.
    run_result r = run_command({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                                "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,unlink,unlinkat",
                                native_program(), "-q", "demos"},
                               d.root);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(tree({{"x.CV", S300}, {"y.cv", S400}}), list_tree(d.save));
    // What each call was on: the copy (save/.demosort-XXXXXX), save, the
    // candidate taken or the saved demo set aside; in their order.
    std::string steps;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" = 0") == std::string::npos)
            continue;
        if (line.find("fsync(") != std::string::npos) {
            if (line.find("<" + shm + "/.demosort-") != std::string::npos)
                steps += "copy synced\n";
            else if (line.find("<" + shm + ">") != std::string::npos)
                steps += "save synced\n";
            else
                steps += "other synced: " + line + "\n";
        } else if (line.find("\"demos/.demosort-taken/") != std::string::npos) {
            steps += "candidate removed\n";
        } else if (line.find("\"demos/save/.demosort-taken/") != std::string::npos) {
            steps += "saved demo replaced removed\n";
        }
    }
    std::string want;
    for (const std::string& name : order)
        want += std::string("copy synced\nsave synced\ncandidate removed\n") +
                (name == "x$1.cv" ? "saved demo replaced removed\n" : "");
    EXPECT_EQ(want, steps);
    remove_tree(shm);
    remove_tree(d.root);
}

TEST(OtherVolume, FullSaveFileSystemLosesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string root = make_temp_dir("full");
    // The mount point is a sibling of root, so removing root below does not reach into it.
    std::string mnt = root + "-mnt";
    fs::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
        // Saved at once, since the removals may overwrite errno before the message is built.
        int error = errno;
        remove_tree(root);
        remove_tree(mnt);
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(error);
    }
    remove_tree(root);
    split_dirs d = make_split(mnt);
    // Has to come before the filler, which leaves no room for it.
    ASSERT_EQ(0, write_demo_file(d.save + "/x.CV", S400));
    // Fill what is left, then offer a faster demo larger than any room.
    FILE* filler = fopen((d.save + "/filler").c_str(), "wb");
    ASSERT_NE(nullptr, filler);
    std::string block(4096, 'f');
    // Flushing after each block brings the full disk to light at once instead of leaving data in
    // the buffer. The loop ends because 256k holds at most 64 blocks of 4096 bytes.
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
    std::string filled = read_file(d.save + "/filler");
    // The padding alone is 307200 bytes, more than the 262144 of the whole tmpfs, so the copy
    // cannot fit however much the filler left.
    const std::string big = S300 + std::string(300 * 1024, 'p');  // still signed, still 300
    ASSERT_EQ(0, write_demo_file(d.demos + "/x$1.cv", big));

    run_result r = run_demosort({"demos"}, d.root);
    EXPECT_EQ(host_text("renaming x$1.cv to save\\x.CV\n"), r.out);
    EXPECT_EQ(host_text("Could not move x$1.cv to save\\x.CV: No space left on device\n"), r.err);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(tree({{"save", "<link:" + mnt + ">"}, {"x$1.cv", big}}), list_tree(d.demos));
    // An exact match also rules out a partial copy left under a temporary name.
    EXPECT_EQ(tree({{"filler", filled}, {"x.CV", S400}}), list_tree(d.save));

    // Unmounting comes first, because a directory that is still a mount point cannot be removed.
    umount(mnt.c_str());
    remove_tree(mnt);
    remove_tree(d.root);
}

}  // namespace
