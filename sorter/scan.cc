#include "sorter/scan.h"

#include <cstdio>

#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/read_ahead.h"
#include "sorter/sort_file.h"

int scan_directory()
{
    // "save" is as long as the "*.cv" search pattern, so this one check
    // covers both.
    if (platform_join_path(run_settings.save_dir, sizeof run_settings.save_dir,
                           run_settings.demo_dir, "save") != 0) {
        platform_put_name(stderr, "path of directory ", run_settings.demo_dir, " is too long\n");
        return -1;
    }
    platform_search search;
    if (platform_search_start(&search, run_settings.demo_dir) != 0)
        return -1;
    platform_make_dir(run_settings.save_dir);
    // Another run on the same collection could replace a saved demo that
    // this one has just measured, or the other way round: runs take turns.
    int held = platform_hold_dir(run_settings.save_dir);
    if (held == 1) {
        // The other run has moved and deleted demos meanwhile: search
        // afresh, as a run started now would.
        platform_search_end(&search);
        if (platform_search_start(&search, run_settings.demo_dir) != 0) {
            platform_release_dir();
            return -1;
        }
    }
    if (held >= 0)
        platform_clear_temporaries(run_settings.save_dir);
    int status = 0;
    do {
        read_ahead_next();
        if (sort_one_demo(search.name) != 0)
            status = SCAN_WRITE_FAILED;
    } while (platform_search_next(&search) == 0);
    read_ahead_end();
    platform_search_end(&search);
    platform_release_dir();
    return status;
}
