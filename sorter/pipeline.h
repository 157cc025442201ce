// The way of every name the search gives, from the listing to its report,
// in one loop: in batches (batch.h), each name read, planned, written and
// reported by the units that know nothing of batches or threads (read.h,
// plan.h, write.h, report.h). Before the helpers start, a batch holds one
// name and the scan carries it out at once, as a run without helpers does;
// after, helpers read the batches ahead of the scan (helpers.h), and write
// the chains of a batch once writes wait.
#pragma once

#include "platform/platform.h"
#include "sorter/run.h"

/// Names the scan goes past, and the time it takes at least, before the
/// helpers start: a smaller collection, or one read this fast, gains too
/// little to pay for threads (0 names starts them at once, whatever the
/// time). READ_AHEAD_OFF never starts them.
#define READ_AHEAD_MIN_NAMES 32
#define READ_AHEAD_MIN_NS 10000000LL
#define READ_AHEAD_OFF (-1L)

/// Sorts every name of search, search->name first, for run: its lines
/// printed and counted into run->counts, in the order of the search.
/// Helpers start past run->read_ahead_min_names names, into run->helpers;
/// they are stopped again before it returns. Returns PLATFORM_SEARCH_END, or -1 (errno set)
/// when the directory could not be read on.
int pipeline_run(platform_search* search, run_state* run);
