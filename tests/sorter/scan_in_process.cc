/*
 * Builds a command line, lets parse_arguments turn it into settings and passes those to
 * scan_directory, both working on test_platform, so that calls a test has swapped there take
 * effect.
 */
#include "tests/sorter/scan_in_process.h"

#include <gtest/gtest.h>

#include "sorter/command_line.h"
#include "sorter/scan.h"
#include "tests/host_platform.h"
#include "tests/test_support.h"

scan_result scan_in_process(const std::vector<std::string>& options, const std::string& dir,
                            long read_ahead_min_names)
{
    std::vector<std::string> args = {"demosort"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not grow or change from here on.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    scan_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    report_out out = {&test_platform, 0};
    run_settings_record settings;
    r.status = parse_arguments(&out, (int)argv.size(), argv.data(), &settings);
    // Only -1 from the parser means go on; another value is already the run's status, and nothing
    // is scanned.
    if (r.status == -1)
        r.status = scan_directory(&test_platform, &settings, &out, read_ahead_min_names);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.after = list_tree(dir);
    // Paths in the output name the run's own directory.
    for (std::string* text : {&r.out, &r.err}) {
        // Each search starts again at the front, so the loop ends only because dir is no part of
        // "DIR".
        for (size_t at; (at = text->find(dir)) != std::string::npos;)
            text->replace(at, dir.size(), "DIR");
    }
    return r;
}
