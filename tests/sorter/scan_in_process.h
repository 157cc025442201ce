// Runs the program's whole scan in this process, on a table of operations
// whose calls a test may swap, and captures what it prints and the tree it
// leaves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sorter/pipeline.h"
#include "tests/test_support.h"

struct scan_result {
    int status;
    std::string out, err;  // dir reads "DIR" in them
    file_tree after;       // the tree of dir afterwards
};

/// Runs "demosort OPTIONS DIR" on test_platform (host_platform.h): the
/// arguments, then the scan of dir, the
/// helpers starting past read_ahead_min_names names (READ_AHEAD_OFF: never,
/// 0: at once).
scan_result scan_in_process(const std::vector<std::string>& options, const std::string& dir,
                            long read_ahead_min_names = READ_AHEAD_MIN_NAMES);
