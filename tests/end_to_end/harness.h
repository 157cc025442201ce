// Runs the built demosort on a real directory and captures what it does:
// standard output, standard error and the exit status.
#pragma once

#include <string>
#include <vector>

struct run_result {
    std::string out;
    std::string err;
    int status;  // the exit status as the shell sees it, or -1 for a signal
};

/// Runs the demosort under test with args in the directory cwd.
run_result run_demosort(const std::vector<std::string>& args, const std::string& cwd);

/// The names in dir that fit "*.cv", in the order the file system yields them.
std::vector<std::string> demo_names_in_order(const std::string& dir);
