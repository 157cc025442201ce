// The counts of a run, and its summary: a line for each level whose saved
// demo the run made or replaced, then the counts, each name in one, and
// the counts again in a form for scripts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/report.h"
#include "sorter/name.h"

/// What the summary says of a level whose saved demo the run made or
/// replaced: its time before (or RECORD_NONE, RECORD_UNMEASURED) and
/// after, the demo it came from.
#define RECORD_NONE (-1)
#define RECORD_UNMEASURED (-2)
struct run_record {
    uint64_t key;  // of the saved demo's path; 0 once told by another
    int before, after;
    char* save_name;  // with from after it, in one allocation
    char* from;
};

/// What became of the names of a run: each counted in exactly one of
/// moved, deleted, unchanged, said and failed.
struct run_counts {
    long met;       // names the run met
    long moved;     // into save
    long replaced;  // of those, over a saved demo, now gone
    long deleted;
    long unchanged;  // kept as they are, without a line
    long said;       // kept, with a line on standard error
    long failed;     // a move or delete failed, or a demo could not go back
    // The moves, for the summary's lines of the levels, as they came.
    run_record* records;
    size_t recorded, records_room;
    int records_lost;    // one could not be kept: no memory
    int unmade_said[2];  // that the private directory of the demo directory (0) or of save
                         // (1) could not be made
};

/// Writes a corrected count as "M:SS.HH" to out.
void summary_format_time(char* out, size_t size, int count);

/// Keeps what the move of r made of its level, for the summary; host keys
/// its saved demo as the host tells names apart.
void summary_keep(run_counts* counts, const platform_operations* host, const name_record* r);

/// Prints the summary of counts on standard output, as a dry run says it
/// where dry.
void summary_print(report_out* out, int dry, run_counts* counts);

/// Forgets the counts and what they keep; a run starts with none.
void summary_clear(run_counts* counts);
