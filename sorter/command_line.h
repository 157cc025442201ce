// The command line: options and the demo directory into run_settings, or
// the usage text.
#pragma once

/// The exit status after the usage text.
#define USAGE_STATUS 43

/// Fills run_settings from the arguments (argv[0] is the program's name).
/// Returns -1 to go on with the scan, or the exit status to end with.
int parse_arguments(int argc, char** argv);
