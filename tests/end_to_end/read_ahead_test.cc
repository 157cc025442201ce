// The read-ahead end to end: the program built without it, with it on
// from the first name, and as installed, run on copies of one varied
// collection, print the same, end the same and leave the same tree; also
// when few files may be open at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;

// Many attempts that share save names, saved demos, a FIFO, an unreadable
// demo, a huge demo, names that collide on one saved demo ("x.CV" itself,
// and "x$N.cv"), a saved path that is a directory, damaged demos.
void make_collection(const std::string& demos)
{
    fs::create_directories(demos + "/save");
    for (int level = 0; level < 30; level++) {
        for (int attempt = 0; attempt < 8; attempt++) {
            char name[32];
            snprintf(name, sizeof name, "lvl%02d$%d.cv", level, attempt);
            long frames = 100 + (level * 53 + attempt * 211) % 1000;
            int ff = attempt == 2 ? 1 : attempt == 5 && level % 4 == 0 ? 3 : 2;
            ASSERT_EQ(0,
                      write_demo_file(demos + "/" + name, make_demo(10, false, frames, ff) + name));
        }
        if (level % 3 == 0) {
            char saved[32];
            snprintf(saved, sizeof saved, "/save/lvl%02d.CV", level);
            ASSERT_EQ(0, write_demo_file(demos + saved, make_demo(10, true, 600, 2) + saved));
        }
    }
    // Windows directories hold no FIFOs, and Wine reads what its user may.
    if (!on_windows()) {
        ASSERT_EQ(0, mkfifo((demos + "/pipe.cv").c_str(), 0644));
        ASSERT_EQ(0, write_demo_file(demos + "/secret$1.cv", make_demo(10, false, 10, 2)));
        chmod((demos + "/secret$1.cv").c_str(), 0);
    }
    ASSERT_EQ(0, write_demo_file(demos + "/huge$1.cv",
                                 make_demo(10, false, 90, 2) + std::string(9 << 20, 'h')));
    ASSERT_EQ(0, write_demo_file(demos + "/x.CV", make_demo(10, false, 300, 2)));
    ASSERT_EQ(0, write_demo_file(demos + "/x$1.cv", make_demo(10, false, 200, 2)));
    ASSERT_EQ(0, write_demo_file(demos + "/x$2.cv", make_demo(10, false, 250, 2)));
    fs::create_directory(demos + "/save/taken.CV");
    ASSERT_EQ(0, write_demo_file(demos + "/taken$1.cv", make_demo(10, false, 50, 2)));
    ASSERT_EQ(0, write_demo_file(demos + "/short.cv", "too short"));
}

// Arguments in the host's form.
std::vector<std::string> host_args(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (const std::string& a : args)
        out.push_back(host_text(a));
    return out;
}

TEST(ReadAheadEndToEnd, SameRunWithAndWithoutIt)
{
    // Root reads everything: run as nobody, so that one demo is unreadable.
    const int uid = geteuid() == 0 && !on_windows() ? 65534 : -1;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-D", "-d", "demos"}, {"demos"}, {"-n", "-d", "-v", "demos"}}) {
        SCOPED_TRACE(args[0]);
        run_result want;
        tree want_after;
        std::vector<std::string> want_order;
        for (int variant : {BUILD_NO_READ_AHEAD, BUILD_EAGER, BUILD_PLAIN}) {
            SCOPED_TRACE(build_of(variant));
            std::string root = make_temp_dir("read-ahead-e2e");
            chmod(root.c_str(), 0777);
            make_collection(root + "/demos");
            for (const auto& entry : fs::recursive_directory_iterator(root))
                chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
            if (!on_windows())
                chmod((root + "/demos/secret$1.cv").c_str(), 0);
            std::vector<std::string> order = demo_names_in_order(root, "demos");
            run_result r = run_build(variant, host_args(args), root, uid);
            if (!on_windows())
                chmod((root + "/demos/secret$1.cv").c_str(), 0644);
            tree after = list_tree(root + "/demos");
            if (variant == BUILD_NO_READ_AHEAD) {
                want = r;
                want_after = after;
                want_order = order;
                if (!on_windows()) {
                    EXPECT_NE(std::string::npos,
                              r.err.find("Could not open file demos/secret$1.cv"));
                    EXPECT_NE(std::string::npos, r.err.find("Could not open file demos/pipe.cv"));
                }
            } else {
                // The same order of names, or the lines could not match.
                ASSERT_EQ(want_order, order);
                EXPECT_EQ(want.out, r.out);
                EXPECT_EQ(want.err, r.err);
                EXPECT_EQ(want.status, r.status);
                EXPECT_EQ(want_after, after);
            }
            remove_tree(root);
        }
    }
}

// Drops the cached pages of every file below dir, so that the helpers find
// the collection cold and keep going.
void drop_pages(const std::string& dir)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        int fd = entry.is_regular_file() ? open(entry.path().c_str(), O_RDONLY) : -1;
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

TEST(ReadAheadEndToEnd, SameRunAtEveryOpenFileLimit)
{
    if (on_windows())
        GTEST_SKIP() << "Windows has no limit on open files that a run could reach";
    // Every best demo is saved or moved: a saved demo that the scan cannot
    // open for want of a descriptor would be replaced by a slower one.
    for (int nofile : {4, 5, 6, 7, 8, 9, 10, 12, 16}) {
        SCOPED_TRACE("at most " + std::to_string(nofile) + " open files");
        run_result want;
        tree want_after;
        for (int variant : {BUILD_NO_READ_AHEAD, BUILD_EAGER, BUILD_PLAIN}) {
            SCOPED_TRACE(build_of(variant));
            std::string root = make_temp_dir("read-ahead-limit");
            std::string demos = root + "/demos";
            fs::create_directories(demos + "/save");
            for (int level = 0; level < 100; level++) {
                char name[32];
                for (int attempt = 0; attempt < 3; attempt++) {
                    snprintf(name, sizeof name, "lvl%03d$%d.cv", level, attempt);
                    long frames = 200 + (level * 7 + attempt * 131) % 500;
                    ASSERT_EQ(0, write_demo_file(demos + "/" + name,
                                                 make_demo(10, false, frames, 2) + name));
                }
                snprintf(name, sizeof name, "save/lvl%03d.CV", level);
                ASSERT_EQ(0, write_demo_file(demos + "/" + name,
                                             make_demo(10, false, 150 + level * 5, 2) + name));
            }
            drop_pages(demos);
            run_result r = run_build(variant, {"-v", "-d", "demos"}, root, -1, nofile);
            tree after = list_tree(demos);
            if (variant == BUILD_NO_READ_AHEAD) {
                want = r;
                want_after = after;
            } else {
                EXPECT_EQ(want.out, r.out);
                EXPECT_EQ(want.err, r.err);
                EXPECT_EQ(want.status, r.status);
                EXPECT_EQ(want_after, after);
            }
            remove_tree(root);
        }
    }
}

}  // namespace
