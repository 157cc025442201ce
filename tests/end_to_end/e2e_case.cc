/*
 * Turns one table entry into a real run: it builds the demo tree on disk, works out the expected
 * output, runs the program, and compares both streams, the exit status and the tree left behind.
 * The expected lines are joined in the order the directory listing yields the demos, so that
 * listing is read after the entries and the setup step and before the run moves or deletes
 * anything. Expected text passes through host_text, which lets one table serve hosts with
 * different path forms.
 */
#include "tests/end_to_end/e2e_case.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "tests/demo_builder.h"
#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

const char USAGE_TEXT[] = "<usage>";

tree with(tree base, const tree& more)
{
    // Assignment through operator[] lets more win where both trees hold a path; insert would keep
    // the value from base.
    for (const auto& kv : more)
        base[kv.first] = kv.second;
    return base;
}

void make_entries(const std::string& dir, const std::vector<entry>& entries)
{
    for (const entry& e : entries) {
        std::string path = dir + "/" + e.path;
        fs::create_directories(fs::path(path).parent_path());
        if (e.bytes == DIR_ENTRY)
            fs::create_directory(path);
        else if (e.bytes == FIFO_ENTRY)
            ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
        else
            ASSERT_EQ(0, write_demo_file(path, e.bytes));
    }
}

void check_case(const e2e_case& c)
{
    SCOPED_TRACE(c.what);
    if (const char* reason = c.skip ? c.skip() : nullptr) {
        std::cout << "skipped: " << c.what << ": " << reason << "\n";
        return;
    }
    std::string root = make_temp_dir("e2e");
    std::string demos = root + "/demos";
    fs::create_directory(demos);
    make_entries(demos, c.entries);
    if (c.setup)
        c.setup(demos);

    std::string out, err;
    // Status 43 goes with a refused command line, where no demo is scanned and no entry's lines
    // are expected.
    if (c.status != 43) {
        for (const std::string& name : demo_names_in_order(root, "demos")) {
            for (const entry& e : c.entries) {
                if (e.path == name) {
                    out += e.out;
                    err += e.err;
                }
            }
        }
    }
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(host_text(a));
    if (c.uid != -1)
        chmod(root.c_str(), 0755);  // for the user to enter
    run_result r = c.run ? c.run(args, root) : run_demosort(args, root, c.uid);
    EXPECT_EQ(host_text(out), r.out);
    // A wrong command line: err_first says what was wrong.
    EXPECT_EQ(c.err == USAGE_TEXT ? host_usage_error(c.err_first)
                                  : host_text(c.err_first) + host_text(err) + host_lines(c.err),
              r.err);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.after, list_tree(demos));
    // Nothing is made beside the demo directory.
    tree beside;
    for (const auto& kv : list_tree(root)) {
        if (kv.first.rfind("demos", 0) != 0)
            beside.insert(kv);
    }
    EXPECT_EQ(tree(), beside);
    remove_tree(root);
}
