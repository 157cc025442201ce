// Reads one demo file: its playing time as a frame count corrected for the
// game speed and PC class, and the count of 0xFF bytes after the header.
#pragma once

/// Offset of the first move byte; the header lies before it.
#define DEMO_MOVES_OFFSET 1537

/// Largest corrected count; longer demos saturate at it.
#define DEMO_COUNT_MAX 2147483647

/// Measures the demo at demo_path and sets *ff_count to the number of 0xFF
/// bytes from the moves on (0 after any failure). Writes the failure line
/// to standard error (an open failure only when report_open_failure is
/// set) and, under run_settings.debug, the speed diagnostics to standard
/// output. Returns the corrected count (0 or more), or -1.
int measure_demo(const char* demo_path, int* ff_count, int report_open_failure);
