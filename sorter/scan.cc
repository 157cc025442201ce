#include "sorter/scan.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/dry_run.h"
#include "sorter/read_ahead.h"
#include "sorter/saved_links.h"
#include "sorter/sort_file.h"
#include "sorter/summary.h"

// Says that the demo directory could not be read, with the host's reason
// error. Returns SCAN_FAILED.
static int report_directory_failure(int error)
{
    report_name(stderr, "Could not read directory ", run_settings.demo_dir, "");
    fprintf(stderr, ": %s\n", strerror(error));
    return SCAN_FAILED;
}

static int any_taken;

// Tells a person at a terminal why nothing happens yet.
static void say_waiting(const char* /*dir*/)
{
    report_name(stderr, "waiting for another run on ", run_settings.demo_dir, "\n");
}
static int put_back_failed;

static int note_taken(const char* /*name*/)
{
    any_taken = 1;
    return 1;
}

// Says that the taken demo name could not be put back.
void report_not_put_back(const char* name)
{
    char taken[PLATFORM_PATH_SIZE];
    if (platform_taken_name(name, taken, sizeof taken) != 0)
        taken[0] = '\0';
    report_name(stderr, "file ", name, " could not be put back: it is kept as ");
    report_name(stderr, taken, "", "\n");
}

// Puts back a demo that a run cut short had taken (platform_take_file).
static int put_back_taken(const char* name)
{
    char taken_name[PLATFORM_PATH_SIZE];
    char taken[PLATFORM_PATH_SIZE];
    char path[PLATFORM_PATH_SIZE];
    char kept[PLATFORM_PATH_SIZE];
    if (platform_taken_name(name, taken_name, sizeof taken_name) != 0 ||
        platform_join_path(taken, sizeof taken, run_settings.demo_dir, taken_name) != 0 ||
        platform_join_path(path, sizeof path, run_settings.demo_dir, name) != 0)
        return 0;
    int result = platform_put_back(taken, path, kept, sizeof kept);
    if (result > 0) {
        const char* kept_name = strrchr(kept, PLATFORM_SEPARATOR);
        report_name(stderr, "file ", name, " was replaced while it was sorted: the file it held");
        report_name(stderr, " is kept as ", kept_name ? kept_name + 1 : kept, "\n");
    } else if (result < 0) {
        report_not_put_back(name);
        put_back_failed = 1;
    }
    return 0;
}

int scan_directory()
{
    summary_clear();
    // "save" is as long as the "*.cv" search pattern, so this one check
    // covers both.
    if (platform_join_path(run_settings.save_dir, sizeof run_settings.save_dir,
                           run_settings.demo_dir, "save") != 0) {
        report_name(stderr, "path of directory ", run_settings.demo_dir, " is too long\n");
        return -1;
    }
    platform_search search;
    int found = platform.search_start(&search, run_settings.demo_dir);
    if (found < 0)
        return report_directory_failure(errno);
    if (found == 0)
        platform_search_end(&search);
    // A demo that a run cut short had taken is one to sort as well.
    any_taken = 0;
    if (found != 0 && (platform_list_taken(run_settings.demo_dir, note_taken) != 0 || !any_taken))
        return -1;
    dry_run_clear();
    put_back_failed = 0;
    // A dry run writes nothing, not even the save directory or its lock,
    // but holds the descriptors that the lock would.
    if (run_settings.dry_run)
        platform_hold_places(run_settings.demo_dir);
    if (!run_settings.dry_run) {
        platform.make_dir(run_settings.save_dir);
        // Another run on the same collection could replace a saved demo
        // that this one has just measured, or the other way round: runs
        // take turns. The names come from a search begun once this run
        // holds the save directory, so that none is one that another run
        // has moved or deleted.
        platform_note_wait(platform_is_terminal(stderr) ? say_waiting : nullptr);
        int held = platform.hold_dir(run_settings.save_dir);
        platform_note_wait(nullptr);
        // Only a run cut short leaves demos taken, and then its lock file
        // too: without one they are not looked for.
        if (held < 0 || (held & PLATFORM_HELD_AFTER_ANOTHER) || any_taken)
            platform_list_taken(run_settings.demo_dir, put_back_taken);
        if (held >= 0)
            platform_clear_temporaries(run_settings.save_dir);
    }
    // Every link among the saved demos is known before the first write:
    // the demo one leads to is never moved or deleted.
    saved_links_clear();
    if (platform_list_links(run_settings.save_dir, saved_links_note) < 0)
        saved_links_cannot_tell();
    found = platform.search_start(&search, run_settings.demo_dir);
    if (found != 0) {
        int error = errno;
        if (!run_settings.dry_run)
            platform_end_taking(run_settings.demo_dir);
        platform_release_dir();
        if (found < 0)
            return report_directory_failure(error);
        return put_back_failed ? SCAN_FAILED : -1;
    }
    int status = put_back_failed ? SCAN_FAILED : 0;
    read_ahead_begin(&search);
    const char* name;
    int exact;
    while ((found = read_ahead_next(&name, &exact)) == 0) {
        if (sort_one_demo(name, exact) != 0)
            status = SCAN_FAILED;
    }
    int error = errno;
    read_ahead_end();
    platform_search_end(&search);
    if (!run_settings.dry_run)
        platform_end_taking(run_settings.demo_dir);
    platform_release_dir();
    // The names after a failure were never seen: the scan did not run to
    // its end.
    if (found != PLATFORM_SEARCH_END)
        status = report_directory_failure(error);
    return status;
}
