// The scan of the demo directory: the save directory, the search for demos,
// and the handling of each one found.
#pragma once

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"

/// The exit status of a scan in which a move or a delete failed, or that
/// could not read the directory to its end.
#define SCAN_FAILED 1

/// Makes the state of one run, over host (through the dry run's layer over
/// it where settings ask for a dry run), with its lines going to out, and
/// with it searches settings->demo_dir for demos, creates its save
/// directory, holds it against other runs, puts back the demos that a run
/// cut short had taken, sorts every demo found (the helpers starting past
/// read_ahead_min_names names, pipeline.h), and prints the summary that
/// settings ask for. Returns the exit status: 0 after the whole scan,
/// SCAN_FAILED after a scan in which a move or delete failed or that could
/// not read the directory (said on standard error), -1 when nothing was
/// found, there is no such directory, or its path is too long.
int scan_directory(const platform_operations* host, const run_settings_record* settings,
                   report_out* out, long read_ahead_min_names);
