// The settings of one run: switches and directories, filled from the
// command line before the scan starts and only read afterwards.
#pragma once

struct run_settings_record {
    int time_info;             // print the time lines
    int verbose;               // print the save-file and "deleting" lines
    int debug;                 // print the speed diagnostics
    int delete_unsaved;        // delete measured demos that are not moved
    int no_copy;               // never move a demo
    int rename_messages;       // print the "renaming" line
    int dry_run;               // write nothing, print as the run would (platform_dry_open)
    int summary;               // print the counts of what was done, at the end
    const char* demo_dir;      // the scanned directory, not copied
    const char* program_name;  // for the usage text
};

/// Puts every field of settings back to its default.
void run_settings_reset(run_settings_record* settings);
