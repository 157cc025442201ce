// What runs cut short left in the private directories (platform.h) of the
// demo directory and of save: candidates taken for a write, saved demos
// set aside or swapped out of save. Every run, of either host, puts them
// back where they belong before it lists the demos, and says what cannot.
#pragma once

/// Whether the private directory of the demo directory or of save is
/// there: a run then has something to put back or tidy up, even where no
/// demo is listed.
int recover_anything_there();

/// Puts back everything in the private directories of
/// run_settings.demo_dir and run_settings.save_dir, finishing what the run
/// cut short had done: a file there that the demo or saved demo beside it
/// replaced is removed, every other goes back under its name, or beside
/// it under a kept name when another file took that (said on standard
/// error). Returns 0, or -1 when a file stays there or a directory could
/// not be read (said).
int recover_private();

/// The reason (an errno) for which no write may be made, because a
/// private directory is not one of the run's own (a link, a file), or 0.
int recover_blocked();

/// Whether a take into the private directory of save (saved 1) or of the
/// demo directory (0) looks first where the file system has no no-replace
/// rename: a file that could not go back is still there.
int recover_look_first(int saved);

/// Says that the file name (of save when saved) could not be put back
/// from its private path, for the reason error.
void recover_say_not_put_back(int saved, const char* name, int error);

/// Says that the file name (of save when saved) was replaced while it was
/// sorted, and that the file it held is kept under kept name n.
void recover_say_kept(int saved, const char* name, int n);
