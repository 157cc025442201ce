// The scan of the demo directory: the save directory, the search for demos,
// and the handling of each one found.
#pragma once

/// The exit status of a scan in which a move or a delete failed.
#define SCAN_WRITE_FAILED 1

/// Composes run_settings.save_dir, searches run_settings.demo_dir for demos,
/// creates the save directory, holds it against other runs, and sorts
/// every demo found. Returns the exit status: 0 after the whole scan,
/// SCAN_WRITE_FAILED after a whole scan in which a move or delete failed,
/// -1 when nothing was found or the directory's path is too long.
int scan_directory();
