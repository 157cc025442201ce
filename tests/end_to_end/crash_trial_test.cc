// Crash trials: demosort is killed with SIGKILL at a random moment of a run
// over a few thousand demos. Nothing may be lost, "save" may never hold a
// partial file under a demo's name, and a second run to the end must leave
// what one uninterrupted run leaves, without the temporary copy that a
// killed copy left. DEMOSORT_CRASH_SECONDS bounds the time (30 s by
// default).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace
{

namespace fs = std::filesystem;
typedef file_tree tree;
typedef std::chrono::steady_clock clock_type;

const int LEVELS = 500;
const int ATTEMPTS = 6;

// Many attempts for each save name, a populated "save", unsigned and
// damaged demos; every demo's bytes are its own.
void make_fixture(const std::string& demos, const std::string& save)
{
    std::mt19937 random(12345);
    fs::create_directories(save);
    for (int level = 0; level < LEVELS; level++) {
        char name[64];
        std::set<long> used;
        for (int attempt = 0; attempt <= ATTEMPTS; attempt++) {
            long frames;
            do
                frames = 100 + (long)(random() % 5000);
            while (!used.insert(frames).second);  // no ties: the winner is one
            int ff = attempt == 1 ? 1 : attempt == 2 && level % 7 == 0 ? 0 : 2;
            std::string bytes = make_demo(10, level % 3 == 0, frames, ff) + "#" +
                                std::to_string(level) + "/" + std::to_string(attempt);
            if (attempt == ATTEMPTS) {  // the demo saved before the run
                if (level % 2 == 0)
                    continue;
                snprintf(name, sizeof name, "lvl%03d.CV", level);
                ASSERT_EQ(0, write_demo_file(save + "/" + name, bytes));
            } else {
                snprintf(name, sizeof name, "lvl%03d$%d.cv", level, attempt);
                ASSERT_EQ(0, write_demo_file(demos + "/" + name, bytes));
            }
        }
    }
}

// Contents of the demo directory and of "save", by path, demos that a run
// had taken among them; temporary copies (".demosort-*") and the lock file
// apart.
struct state {
    tree files;
    int temporaries = 0;
};

state read_state(const std::string& demos, const std::string& save)
{
    state s;
    for (const auto& kv : list_tree(demos)) {
        if (kv.first != "save" && kv.first.rfind("save/", 0) != 0 && kv.second != "<dir>")
            s.files[kv.first] = kv.second;
    }
    for (const auto& kv : list_tree(save)) {
        if (kv.first == ".demosort-lock")
            continue;  // a run that was killed leaves it
        if (kv.first.find(".demosort-") != std::string::npos)
            s.temporaries++;
        else
            s.files["save/" + kv.first] = kv.second;
    }
    return s;
}

struct trial_dirs {
    std::string root, demos, save;
};

trial_dirs copy_fixture(const trial_dirs& fixture, bool across)
{
    trial_dirs d;
    d.root = make_temp_dir("trial");
    d.demos = d.root + "/demos";
    d.save = across ? "/dev/shm/" + fs::path(d.root).filename().string() : d.demos + "/save";
    copy_tree(fixture.demos, d.demos);
    copy_tree(fixture.save, d.save);
    if (across)
        fs::create_directory_symlink(d.save, d.demos + "/save");
    return d;
}

void remove_dirs(const trial_dirs& d)
{
    remove_tree(d.save);
    remove_tree(d.root);
}

class CrashTrial : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (on_windows())
            GTEST_SKIP() << "the trials kill the native program";
        fixture_.root = make_temp_dir("crash-fixture");
        fixture_.demos = fixture_.root + "/demos";
        fixture_.save = fixture_.root + "/save-before";
        fs::create_directories(fixture_.demos);
        make_fixture(fixture_.demos, fixture_.save);
        for (const auto& kv : list_tree(fixture_.demos))
            known_.insert(kv.second);
        for (const auto& kv : list_tree(fixture_.save))
            known_.insert(kv.second);
    }
    void TearDown() override { remove_tree(fixture_.root); }

    // Runs trials of one kind for about seconds; returns demos lost.
    int run_trials(const std::vector<std::string>& args, bool across, double seconds, int* trials)
    {
        // What one uninterrupted run leaves, and how long it takes.
        trial_dirs ref = copy_fixture(fixture_, across);
        auto started = clock_type::now();
        int pid = start_demosort(args, ref.root);
        int wstatus;
        waitpid(pid, &wstatus, 0);
        auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - started);
        state expected = read_state(ref.demos, ref.save);
        remove_dirs(ref);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
        EXPECT_EQ(0, expected.temporaries);
        std::cout << "uninterrupted run: " << took.count() << " us\n";
        std::set<std::string> must_survive;
        for (const auto& kv : expected.files)
            must_survive.insert(kv.second);

        std::mt19937 random(std::random_device{}());
        int lost = 0;
        auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
        while (clock_type::now() < deadline) {
            trial_dirs d = copy_fixture(fixture_, across);
            int child = start_demosort(args, d.root);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (took.count() + 1)));
            kill(child, SIGKILL);
            waitpid(child, &wstatus, 0);
            ++*trials;

            state killed = read_state(d.demos, d.save);
            std::set<std::string> present;
            for (const auto& kv : killed.files) {
                present.insert(kv.second);
                // Under a demo's name only whole demos, never a partial copy.
                if (!known_.count(kv.second)) {
                    ADD_FAILURE() << "partial file " << kv.first;
                    lost++;
                }
            }
            for (const std::string& bytes : must_survive) {
                if (!present.count(bytes)) {
                    ADD_FAILURE() << "a demo was lost";
                    lost++;
                }
            }
            // A second run finishes the work as if nothing had happened.
            int again = start_demosort(args, d.root);
            waitpid(again, &wstatus, 0);
            state finished = read_state(d.demos, d.save);
            if (across) {
                // A copy may have been in place before its source was removed;
                // the rerun then keeps both, so compare the saved demos only.
                for (const auto& kv : expected.files) {
                    if (kv.first.rfind("save/", 0) == 0) {
                        EXPECT_EQ(kv.second, finished.files[kv.first]) << kv.first;
                    }
                }
            } else {
                EXPECT_EQ(expected.files, finished.files);
            }
            // The rerun removes what a copy cut short left behind.
            EXPECT_EQ(0, finished.temporaries);
            remove_dirs(d);
            if (HasFailure())
                break;
        }
        return lost;
    }

    double budget() const
    {
        const char* value = getenv("DEMOSORT_CRASH_SECONDS");
        return value ? atof(value) : 30.0;
    }

    trial_dirs fixture_;
    std::set<std::string> known_;
};

TEST_F(CrashTrial, KilledRunsLoseNothing)
{
    int trials = 0, lost = 0;
    double each = budget() / 3;
    lost += run_trials({"demos"}, false, each, &trials);
    lost += run_trials({"-d", "demos"}, false, each, &trials);
    if (fs::is_directory("/dev/shm"))
        lost += run_trials({"-d", "demos"}, true, each, &trials);
    std::cout << "crash trials: " << trials << ", demos lost: " << lost << "\n";
    EXPECT_EQ(0, lost);
    EXPECT_GT(trials, 0);
}

}  // namespace
