// The helper threads of the read-ahead: they read the items of the batches
// handed to them, and carry out the chains of writes of a batch handed for
// that, while the scan goes on. The scan alone calls these.
#pragma once

#include "sorter/batch.h"

/// The descriptors the scan may need at once beyond what it holds for the
/// whole run: the two files of a copy across volumes, and one to spare.
#define SCAN_DESCRIPTORS 3

/// The two batches: the scan goes through one while helpers read the other.
batch* helpers_batch(int i);

/// Starts helpers up to as many as should run now, at most wanted in all:
/// a few for each core while reads come from memory, all of them once
/// reads or writes wait. Returns how many run.
int helpers_grow(int wanted, bool writes_wait);

/// Hands b to the helpers to read its items, or to write its chains.
void helpers_hand(batch* b, bool chains);

/// Waits until the helpers are done with what b was handed for, and have
/// left it.
void helpers_wait(batch* b);

/// Whether their reads have had to wait (a disk, a share).
bool helpers_reads_wait();

/// Stops the helpers, waits for them, and forgets what they counted.
void helpers_stop();
