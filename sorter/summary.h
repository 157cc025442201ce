// What became of the names of a run, counted as their lines said, and the
// few lines of --summary.
#pragma once

struct run_counts_record {
    long moved;     // into save
    long replaced;  // of those, over a saved demo, now gone
    long deleted;
    long said;    // left alone with a line on standard error
    long failed;  // a move or delete failed, or a demo could not go back
};

/// The counts of the run, kept by the scan's report of each name.
extern run_counts_record run_counts;

/// Starts the counts afresh.
void summary_clear();

/// Prints the counts, a few lines on standard output.
void summary_print();
