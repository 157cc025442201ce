#include "sorter/scan.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/dry_run.h"
#include "sorter/read_ahead.h"
#include "sorter/recover.h"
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

// Tells a person at a terminal why nothing happens yet.
static void say_waiting(const char* /*dir*/)
{
    report_name(stderr, "waiting for another run on ", run_settings.demo_dir, "\n");
}

// Says that the save directory's lock could not be taken, for the reason
// error, but another run's holding it.
static void say_not_locked(int error)
{
    char lock[PLATFORM_PATH_SIZE];
    if (platform_join_path(lock, sizeof lock, run_settings.save_dir, PLATFORM_LOCK_NAME) != 0)
        lock[0] = '\0';
    report_name(stderr, "Could not lock ", lock, "");
    fprintf(stderr, ": %s; the run went on without it\n",
            error == EINVAL ? "it is no regular file" : report_reason(error));
}

// Removes the private directories of the run once they are empty.
static void end_private()
{
    if (run_settings.dry_run)
        return;
    platform_end_private(run_settings.demo_dir);
    platform_end_private(run_settings.save_dir);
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
    // What a run cut short had taken is there to sort as well.
    if (found != 0 && !recover_anything_there())
        return -1;
    dry_run_clear();
    platform_moves_begin();
    int status = 0;
    // A dry run writes nothing, not even the save directory or its lock,
    // but holds the descriptors that the lock would.
    if (run_settings.dry_run && platform_hold_places(run_settings.demo_dir) != 0) {
        say_not_locked(errno);
        status = SCAN_FAILED;
    }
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
        if (held < 0) {
            say_not_locked(errno);
            status = SCAN_FAILED;
        }
        // Every run puts back what a run cut short left, whatever the lock
        // file says.
        if (recover_private() != 0)
            status = SCAN_FAILED;
        if (held >= 0)
            platform_clear_temporaries(run_settings.save_dir);
    }
    // Every link among the saved demos and the demos is known before the
    // first write: the demo one leads to is never moved or deleted.
    saved_links_clear();
    static int in_demos;
    if (platform_list_links(run_settings.save_dir, saved_links_note, nullptr) < 0 ||
        platform_list_links(run_settings.demo_dir, saved_links_note, &in_demos) < 0)
        saved_links_cannot_tell();
    found = platform.search_start(&search, run_settings.demo_dir);
    if (found != 0) {
        int error = errno;
        end_private();
        platform_release_dir();
        if (found < 0)
            return report_directory_failure(error);
        return status != 0 ? status : -1;
    }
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
    end_private();
    platform_release_dir();
    // The names after a failure were never seen: the scan did not run to
    // its end.
    if (found != PLATFORM_SEARCH_END)
        status = report_directory_failure(error);
    return status;
}
