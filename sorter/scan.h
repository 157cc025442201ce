// The scan of the demo directory: the save directory, the search for demos,
// and the handling of each one found.
#pragma once

/// Composes run_settings.save_dir, searches run_settings.demo_dir for demos,
/// creates the save directory and sorts every demo found. Returns the exit
/// status: 0 after the whole scan, -1 when nothing was found or the
/// directory's path is too long.
int scan_directory();
