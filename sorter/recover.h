// What runs cut short left in the private directories (platform.h) of the
// demo directory and of save: candidates taken for a write, saved demos
// set aside or swapped out of save. Every run, of either host, puts them
// back where they belong before it lists the demos, and says what cannot.
#pragma once

#include "sorter/run.h"

/// Whether the private directory of the demo directory or of save is
/// there: a run then has something to put back or tidy up, even where no
/// demo is listed.
int recover_anything_there(const run_state* run);

/// Whether the saved demo whose path key is saved_key stays in save's
/// private directory, as recover_private found it: its save name is not
/// written meanwhile.
int recover_waits(const run_state* run, uint64_t saved_key);

/// Puts back everything in the private directories of the demo directory
/// and of save, finishing what the run cut short had done: a file there
/// that the demo or saved demo beside it replaced is removed, every other
/// goes back under its name, or beside it under a kept name when another
/// file took that (said on standard error); a saved demo that it would
/// have replaced goes back in its place, and what was there is kept. Notes
/// in run the saved demos that stay (recover_waits). Sets run->blocked where a
/// private directory is none of the run's own, and run->look_first where a
/// file stays in one. Returns 0, or -1 when a file stays there or a
/// directory could not be read or used (said).
int recover_private(run_state* run);
