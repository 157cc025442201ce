// What a run says of each name, and counts: its lines on the two streams,
// as run_settings ask, from what its record found and did; and the
// summary of the counts.
#pragma once

#include "sorter/name.h"
#include "sorter/run.h"

/// Prints every line of the name whose record is r, and counts it into
/// *counts. Returns 0, or -1 when its write failed.
int report_outcome(const name_record* r, run_counts* counts);

/// Prints a corrected count as "time = M:SS.HH" and ends the line.
void print_demo_time(int count);

/// Says that the file name (of save when saved) could not be put back
/// from its private path, for the reason error.
void report_not_put_back(int saved, const char* name, int error);

/// Says that the file name (of save when saved) was replaced while it was
/// sorted, and that the file it held is kept under kept name n.
void report_kept(int saved, const char* name, int n);

/// Says that the saved demo name, set aside and back in its place, had
/// been replaced meanwhile by a slower file, which is kept under kept name
/// n.
void report_kept_slower(const char* name, int n);

/// Prints the summary on standard output: a line for each level whose
/// saved demo the run made or replaced, then the counts, each name in
/// one, and the counts again in a form for scripts.
void report_summary(run_counts* counts);

/// Forgets the counts and what they keep; a run starts with none.
void report_clear(run_counts* counts);
