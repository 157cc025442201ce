#include "sorter/scan.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/read_ahead.h"
#include "sorter/saved_links.h"
#include "sorter/sort_file.h"

int scan_directory()
{
    // "save" is as long as the "*.cv" search pattern, so this one check
    // covers both.
    if (platform_join_path(run_settings.save_dir, sizeof run_settings.save_dir,
                           run_settings.demo_dir, "save") != 0) {
        report_name(stderr, "path of directory ", run_settings.demo_dir, " is too long\n");
        return -1;
    }
    platform_search search;
    if (platform.search_start(&search, run_settings.demo_dir) != 0)
        return -1;
    platform_search_end(&search);
    platform.make_dir(run_settings.save_dir);
    // Another run on the same collection could replace a saved demo that
    // this one has just measured, or the other way round: runs take turns.
    // The names come from a search begun once this run holds the save
    // directory, so that none is one that another run has moved or deleted.
    int held = platform.hold_dir(run_settings.save_dir);
    if (platform.search_start(&search, run_settings.demo_dir) != 0) {
        platform_release_dir();
        return -1;
    }
    if (held >= 0)
        platform_clear_temporaries(run_settings.save_dir);
    saved_links_clear();
    int status = 0;
    int found;
    do {
        read_ahead_next();
        if (sort_one_demo(search.name) != 0)
            status = SCAN_FAILED;
    } while ((found = platform.search_next(&search)) == 0);
    int error = errno;
    read_ahead_end();
    platform_search_end(&search);
    platform_release_dir();
    if (found != PLATFORM_SEARCH_END) {
        // The names after the failure were never seen: the scan did not
        // run to its end.
        report_name(stderr, "Could not read directory ", run_settings.demo_dir, "");
        fprintf(stderr, ": %s\n", strerror(error));
        status = SCAN_FAILED;
    }
    return status;
}
