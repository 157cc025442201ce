// What a name's two files read as, for the scan: a helper's reading where
// it provably stands for the file at the path now (reading_proof.h), a
// kept reading of the saved demo, or else the scan's own; and a helper's
// reading ahead of the scan.
#pragma once

#include "sorter/name.h"
#include "sorter/run.h"

/// Reads the candidate and the saved demo of r into it, as read_demo does,
/// each from the best source there is: r's helper readings, the run's kept
/// readings of saved demos (when keep: while helpers run; number is the
/// name's place in the search, and no name to come is before passed), or
/// the file itself, into block (DEMO_BLOCK_SIZE bytes). Where with_write, a saved demo with no
/// reading that stands is left to be read with the write.
void read_name(name_record* r, run_state* run, int keep, long number, long passed, int with_write,
               unsigned char* block);

/// Reads, for another thread, r's candidate and, where it may, its saved
/// demo, as the scan would, with read_fn into block, and what each reading
/// rests on: into r->ahead and r->saved_ahead. Returns the bytes read;
/// sets *no_descriptors when the process has none left.
long long read_ahead_name(name_record* r, long (*read_fn)(int, void*, size_t), unsigned char* block,
                          bool* no_descriptors);
