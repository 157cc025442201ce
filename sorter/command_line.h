// The command line: options and the demo directory into the run's
// settings, or the usage text.
#pragma once

#include "common/report.h"
#include "common/run_settings.h"

/// The exit status after the usage text.
#define USAGE_STATUS 43

/// Fills settings from the arguments (argv[0] is the program's name), and
/// writes its lines to out. Returns -1 to go on with the scan, or the exit
/// status to end with.
int parse_arguments(report_out* out, int argc, char** argv, run_settings_record* settings);
