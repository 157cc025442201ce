// The helper threads of a run, and all that the scan shares with them:
// they read the items of the batches handed to them, each name's files as
// the scan would (read.h), and carry out the chains of writes of a batch
// handed for that (batch.h), while the scan goes on. The scan alone calls
// these; a run without helpers hands, takes and leaves its batches through
// null, for which there is nothing to wait.
#pragma once

#include "sorter/batch.h"
#include "sorter/run.h"

/// Helper threads at most, each with one file open at a time: enough reads
/// in flight to keep a disk or a network share busy, whatever the cores,
/// since a helper waiting for its read costs no CPU. Measured: a cold disk
/// is read faster with 24 than with 16 (as fast as 16 threads that only
/// read), a share no faster with more.
#define READ_AHEAD_THREADS 24

/// The descriptors the scan may need at once beyond what it holds for the
/// whole run: the two files of a copy across volumes, and one to spare.
#define SCAN_DESCRIPTORS 3

/// Makes the helpers of run, none of them started. Returns them, or null
/// without memory.
helper_pool* helpers_open(run_state* run);

/// Starts helpers up to as many as should run now, at most wanted in all:
/// a few for each core while reads come from memory, all of them once
/// reads or writes wait. Returns how many run.
int helpers_grow(helper_pool* helpers, int wanted, bool writes_wait);

/// Hands b, just filled, to the helpers to read its items.
void helpers_hand(helper_pool* helpers, batch* b);

/// Waits until a helper has read item i of b, or left it to the scan: the
/// scan comes to the items in their order, each as soon as it is ready,
/// never waiting for the whole batch.
void helpers_take(helper_pool* helpers, batch* b, int i);

/// Waits until the helpers have left b, whose every item the scan took.
void helpers_leave(helper_pool* helpers, batch* b);

/// Has the helpers carry out the chains of b, side by side, and waits
/// until they are done.
void helpers_write_chains(helper_pool* helpers, batch* b);

/// Whether their reads have had to wait (a disk, a share).
bool helpers_reads_wait(const helper_pool* helpers);

/// Stops the helpers, waits for them, and frees them.
void helpers_close(helper_pool* helpers);
