// The state of one run, made by the scan and passed down to the units that
// work on it: the host it works on, the settings the command line made,
// where it writes, what it holds, what it knows of the links and the saved
// demos, what it counts, and its batches and helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/report.h"
#include "common/run_settings.h"
#include "demo/demo_reader.h"
#include "platform/platform.h"
#include "sorter/plan.h"
#include "sorter/save_names.h"
#include "sorter/saved_cache.h"
#include "sorter/saved_links.h"
#include "sorter/summary.h"

/// Saved demos that stay in save's private directory, by path key, that a
/// run keeps track of; past them it writes no save name at all.
#define RUN_WAITING 64

struct batch;
struct helper_pool;

/// The batches of the way of the names: the one the scan goes through
/// and the two ahead of it that helpers may read meanwhile.
#define RUN_BATCHES 3

struct run_state {
    const platform_operations* host;      // the host's, or a layer over it
    const run_settings_record* settings;  // read-only once parsed
    plan_rules rules;                     // of the settings, for the plans
    report_out* out;                      // where the lines go
    char save_dir[PLATFORM_PATH_SIZE];
    long read_ahead_min_names;      // names before the helpers start; READ_AHEAD_OFF: never
    int blocked;                    // why no write may be made (an errno), or 0
    int demo_dir_said;              // why a listing of the demo directory failed, once said
    int no_save;                    // why save could not be made (an errno), or 0
    int save_folds;                 // save is a directory of another case (save_names.h)
    save_names saved_names;         // and the names of its files, where it is
    int look_first[2];              // a take into the demo directory's (0) or save's (1)
                                    // private directory looks first: a file stayed there
    uint64_t waiting[RUN_WAITING];  // the saved demos that stay there (recover_waits)
    int waiting_count, waiting_more;
    run_counts counts;
    platform_hold_record held;
    platform_moves moves;
    saved_links links;
    platform_links* listed;                // what the listings of links learn
    saved_cache cache;                     // the saved readings kept for the run
    batch* batches;                        // RUN_BATCHES of them: only the pages used count
    helper_pool* helpers;                  // once they start, or null
    unsigned char block[DEMO_BLOCK_SIZE];  // what the scan reads into
};
