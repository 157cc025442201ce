#include "sorter/scan.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "common/run_settings.h"
#include "platform/platform.h"
#include "sorter/pipeline.h"
#include "sorter/recover.h"
#include "sorter/report.h"
#include "sorter/run.h"

// The run's state: large tables, touched only as far as they are used.
static run_state run;

// Says that the demo directory could not be read, with the host's reason
// error. Returns SCAN_FAILED.
static int report_directory_failure(int error)
{
    // Once for the run, where its listing of links failed alike.
    if (run.demo_dir_said == error)
        return SCAN_FAILED;
    run.demo_dir_said = error;
    report_name(stderr, "Could not read directory ", run_settings.demo_dir, "");
    fprintf(stderr, ": %s\n", report_reason(error));
    return SCAN_FAILED;
}

// Says, where the switches ask to be told, what the demo directory was
// when it held nothing to sort. Returns -1.
static int say_nothing_found()
{
    const char* dir = run_settings.demo_dir;
    // A player who types the host's switch for an option is told always.
    int a_switch = platform.is_switch(dir);
    if (!run_settings.verbose && !run_settings.summary && !a_switch)
        return -1;
    int kind = platform.probe(dir);
    if (kind == PLATFORM_NO_ENTRY) {
        report_name(stderr, "directory ", dir, " does not exist");
        if (a_switch)
            fprintf(stderr, "; options begin with -, as in -%s", dir + 1);
        fputs("\n", stderr);
    } else if (kind == PLATFORM_ENTRY_FILE || kind == PLATFORM_ENTRY_OTHER) {
        report_name(stderr, "", dir, " is not a directory: give the one that holds the demos\n");
    } else {
        report_name(stderr, "directory ", dir, " holds no demo (no *.cv file)\n");
    }
    return -1;
}

// Tells a person at a terminal why nothing happens yet.
static void say_waiting()
{
    report_name(stderr, "waiting for another run on ", run_settings.demo_dir, "\n");
}

// Says that the save directory's lock could not be taken, for the reason
// error, but another run's holding it.
static void say_not_locked(int error)
{
    char lock[PLATFORM_PATH_SIZE];
    if (platform_join_path(lock, sizeof lock, run.save_dir, PLATFORM_LOCK_NAME) != 0)
        lock[0] = '\0';
    report_name(stderr, "Could not lock ", lock, "");
    fprintf(stderr, ": %s; the run went on without it\n",
            error == EINVAL ? "it is no regular file" : report_reason(error));
}

// Removes the private directories of the run once they are empty, and
// lets go of the save directory.
static void end_run()
{
    platform_end_private(run_settings.demo_dir);
    platform_end_private(run.save_dir);
    platform_release(&run.held);
}

// Notes the links of dir into the run's table with note, and says where
// they cannot all be known: the writes that rest on them then stay
// (which: a LINKS_UNREAD_ bit). Returns 0, or -1 (said).
static int know_links(const char* dir, void (*note)(void*, const char*, const platform_file_id*),
                      int which)
{
    char failed[PLATFORM_NAME_SIZE];
    if (platform_list_links(dir, note, &run.links, failed, sizeof failed) == 0)
        return 0;
    int error = errno;
    saved_links_unread(&run.links, which);
    char link[PLATFORM_PATH_SIZE];
    if (failed[0])
        report_name(stderr, "Could not follow link ",
                    platform_join_path(link, sizeof link, dir, failed) == 0 ? link : failed, "");
    else
        report_name(stderr, "Could not read directory ", dir, "");
    if (!failed[0] && dir == run_settings.demo_dir)
        run.demo_dir_said = error;
    fprintf(stderr, ": %s\n", report_reason(error));
    return -1;
}

// Makes the save directory unless it is there, and says when it cannot.
// Returns 0, or the reason (an errno).
static int make_save()
{
    if (platform.make_dir(run.save_dir) == 0)
        return 0;
    int error = errno;
    // It may be there already, or a link that may lead to one: only what is
    // no directory at all, or nothing, stops the moves.
    int kind = platform.probe(run.save_dir);
    if (kind != PLATFORM_ENTRY_FILE && kind != PLATFORM_ENTRY_OTHER && kind != PLATFORM_NO_ENTRY)
        return 0;
    report_name(stderr, "Could not make directory ", run.save_dir, "");
    fprintf(stderr, ": %s\n", report_reason(error));
    return error;
}

// Holds the save directory and makes ready to write: puts back what a
// run cut short left, and knows every link. Returns 0, or SCAN_FAILED
// when the run is to say so at its end (said).
static int prepare()
{
    int status = 0;
    run.no_save = make_save();
    // Another run on the same collection could replace a saved demo that
    // this one has just measured, or the other way round: runs take turns.
    // The names come from a search begun once this run holds the save
    // directory, so that none is one that another run has moved or deleted.
    // Without save there is nothing to hold, nor any move to make.
    int locked = -1;
    if (run.no_save == 0) {
        locked = platform_hold(&run.held, run.save_dir,
                               platform.is_terminal(stderr) ? say_waiting : nullptr);
        if (locked < 0)
            say_not_locked(errno);
    } else {
        platform_hold_nothing(&run.held);
    }
    if (locked < 0)
        status = SCAN_FAILED;
    // Every run puts back what a run cut short left, whatever the lock
    // file says.
    if (recover_private(&run) != 0)
        status = SCAN_FAILED;
    if (locked >= 0)
        platform_clear_temporaries(run.save_dir);
    // Every link among the saved demos and the demos is known before the
    // first write: the demo one leads to is never moved, deleted or
    // replaced.
    saved_links_clear(&run.links, LINK_LIMIT);
    if (know_links(run.save_dir, saved_links_note_saved, LINKS_UNREAD_SAVE) != 0)
        status = SCAN_FAILED;
    if (know_links(run_settings.demo_dir, saved_links_note_demo, LINKS_UNREAD_DEMOS) != 0)
        status = SCAN_FAILED;
    return status;
}

static int scan(long read_ahead_min_names)
{
    report_clear(&run.counts);
    run.demo_dir_said = 0;
    run.read_ahead_min_names = read_ahead_min_names;
    // "save" is as long as the "*.cv" search pattern, so this one check
    // covers both.
    if (platform_join_path(run.save_dir, sizeof run.save_dir, run_settings.demo_dir, "save") != 0) {
        report_name(stderr, "path of directory ", run_settings.demo_dir, " is too long\n");
        return -1;
    }
    platform_search search;
    int found = platform.search_start(&search, run_settings.demo_dir);
    if (found < 0)
        return report_directory_failure(errno);
    if (found == 0)
        platform.search_end(&search);
    // What a run cut short had taken is there to sort as well.
    if (found != 0 && !recover_anything_there(&run))
        return say_nothing_found();
    platform_moves_begin();
    int status = prepare();
    found = platform.search_start(&search, run_settings.demo_dir);
    if (found != 0) {
        int error = errno;
        end_run();
        if (found < 0)
            return report_directory_failure(error);
        return status != 0 ? status : say_nothing_found();
    }
    long failed = run.counts.failed;
    found = pipeline_run(&search, &run);
    int error = errno;
    platform.search_end(&search);
    end_run();
    if (run.counts.failed > failed)
        status = SCAN_FAILED;
    // The names after a failure were never seen: the scan did not run to
    // its end.
    if (found != PLATFORM_SEARCH_END)
        status = report_directory_failure(error);
    return status;
}

int scan_directory(long read_ahead_min_names)
{
    // A dry run makes the very calls of a run, through a layer that writes
    // nothing.
    if (run_settings.dry_run)
        platform_use_dry();
    int status = scan(read_ahead_min_names);
    if (run_settings.dry_run)
        platform_end_dry();
    // Nothing to sort is said as it is.
    if (run_settings.summary && status != -1)
        report_summary(&run.counts);
    report_clear(&run.counts);
    return status;
}
