// The handling of one demo found by the scan: its save name, the comparison
// with the saved demo, the report lines, and the move or deletion.
#pragma once

/// Measures the demo name (a bare name in run_settings.demo_dir) and the
/// demo saved under its save name, reports them, and moves the candidate
/// into the save directory, deletes it, or leaves it as run_settings say.
/// A name that is not exact (the host could only approximate it) is left
/// alone. Returns 0, or -1 when a move or delete failed (said on standard
/// error).
int sort_one_demo(const char* name, int exact);

/// Prints a corrected count as "time = M:SS.HH" and ends the line.
void print_demo_time(int count);
