// The handling of one demo found by the scan: its save name, the comparison
// with the saved demo, the report lines, and the move or deletion.
#pragma once

#include <cstddef>

/// Measures the demo name (a bare name in run_settings.demo_dir) and the
/// demo saved under its save name, reports them, and moves the candidate
/// into the save directory, deletes it, or leaves it as run_settings say.
/// Returns 0, or -1 when a move or delete failed (said on standard error).
int sort_one_demo(const char* name);

/// Writes the save name of name to out: "x$3.cv" becomes "x.CV", every
/// other name stays. Returns 0, or -1 when it does not fit in size.
int make_save_name(char* out, size_t size, const char* name);

/// The paths of the demo name: its own path, its save name and the path
/// of its saved demo, into buffers of PLATFORM_PATH_SIZE. Returns 0, or -1
/// when one of them does not fit.
int make_demo_paths(const char* name, char* candidate, char* save_name, char* saved);

/// Prints a corrected count as "time = M:SS.HH" and ends the line.
void print_demo_time(int count);
