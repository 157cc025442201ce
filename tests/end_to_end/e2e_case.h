// One end-to-end case: the entries of a demo directory with the lines each
// one prints, the arguments, and the status and tree expected. The lines of
// one entry come together, and the entries in the order the program's
// search yields them, which the check reads first. Composed paths are
// written with '/' and turned into the host's form.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/end_to_end/harness.h"
#include "tests/test_support.h"

typedef file_tree tree;

const char DIR_ENTRY[] = "<dir>";
const char FIFO_ENTRY[] = "<fifo>";

struct entry {
    std::string path;   // relative to the demo directory
    std::string bytes;  // or DIR_ENTRY, FIFO_ENTRY
    std::string out;    // what this entry prints, when the scan yields it
    std::string err;
};

struct e2e_case {
    const char* what;
    std::vector<std::string> args;  // "demos" is the demo directory
    std::vector<entry> entries;
    int status;
    tree after;            // relative to the demo directory
    std::string err = "";  // printed once at the end, as it is but for line ends, or USAGE_TEXT
    // Run after the entries are made, on the demo directory's path.
    std::function<void(const std::string&)> setup = nullptr;
    int uid = -1;  // the user the program runs as, unless -1 (needs root)
    // Runs the program (args, the directory holding "demos") in place of
    // run_demosort, unless null.
    std::function<run_result(const std::vector<std::string>&, const std::string&)> run = nullptr;
    // Why the case cannot run here (null when it can), unless null.
    const char* (*skip)() = nullptr;
    std::string err_first = "";  // printed once before the entries' lines, as err is; with
                                 // USAGE_TEXT, what the line before it says was wrong
};

/// Stands for the usage text, in the form the program under test prints it.
extern const char USAGE_TEXT[];

/// base with the entries of more added or replaced.
tree with(tree base, const tree& more);

/// Makes the entries in dir: files, directories and FIFOs.
void make_entries(const std::string& dir, const std::vector<entry>& entries);

/// Runs the case in a fresh directory and checks everything it names.
void check_case(const e2e_case& c);
