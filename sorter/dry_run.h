// What a dry run has moved into save, as if it had: the reading each saved
// demo would have, for the names after it.
#pragma once

#include "demo/demo_reader.h"

/// Forgets every move: the start of a run.
void dry_run_clear();

/// Notes that the demo read as *reading would now be the saved demo at
/// saved. Returns 0, or -1 when there is no memory for it.
int dry_run_moved(const char* saved, const demo_reading* reading);

/// Gives in *reading what the saved demo at saved would be after the moves
/// so far and returns 1; or returns 0 where none went there.
int dry_run_saved(const char* saved, demo_reading* reading);
