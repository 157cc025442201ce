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
    save_names_clear(&run.saved_names);
    platform_end_private(run_settings.demo_dir);
    platform_end_private(run.save_dir);
    platform_release(&run.held);
}

// Notes a link of save (dir 0) or of the demo directory (1).
static void note_link(void* links, int dir, const char* name, const platform_file_id* id)
{
    char path[PLATFORM_PATH_SIZE];
    uint64_t key = platform_join_path(path, sizeof path,
                                      dir == 0 ? run.save_dir : run_settings.demo_dir, name) == 0
                       ? platform.path_key(path)
                       : 0;
    saved_links* table = static_cast<saved_links*>(links);
    if (dir == 0)
        saved_links_note_saved(table, name, key, id);
    else
        saved_links_note_demo(table, name, key, id);
}

// Notes every link of save and of the demo directory into the run's
// table, and says where they cannot all be known: the writes that rest
// on them then stay. Returns 0, or -1 (said).
static int know_links()
{
    const char* dirs[] = {run.save_dir, run_settings.demo_dir};
    char failed[PLATFORM_NAME_SIZE];
    int failed_dir = 0;
    if (platform_list_links(dirs, 2, note_link, &run.links, &failed_dir, failed, sizeof failed) ==
        0)
        return 0;
    int error = errno;
    const char* dir = dirs[failed_dir];
    saved_links_unread(&run.links, failed_dir == 0 ? LINKS_UNREAD_SAVE : LINKS_UNREAD_DEMOS);
    if (failed[0]) {
        char link[PLATFORM_PATH_SIZE];
        report_name(stderr, "Could not follow link ",
                    platform_join_path(link, sizeof link, dir, failed) == 0 ? link : failed, "");
    } else {
        report_name(stderr, "Could not read directory ", dir, "");
    }
    fprintf(stderr, ": %s\n", report_reason(error));
    if (!failed[0] && failed_dir == 1)
        run.demo_dir_said = error;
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
    // A collection copied from Windows may hold its save in another case.
    run.save_folds = 0;
    char other[PLATFORM_PATH_SIZE];
    if (!PLATFORM_NAMES_FOLD_CASE && platform.probe(run.save_dir) == PLATFORM_NO_ENTRY &&
        save_names_other_case(run_settings.demo_dir, other, sizeof other) == 0) {
        memcpy(run.save_dir, other, strlen(other) + 1);
        run.save_folds = 1;
        if (run_settings.verbose)
            report_name(stdout, "the save directory is ", run.save_dir, "\n");
    }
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
    if (run.save_folds)
        save_names_read(&run.saved_names, run.save_dir);
    // Every link among the saved demos and the demos is known before the
    // first write: the demo one leads to is never moved, deleted or
    // replaced.
    saved_links_clear(&run.links, LINK_LIMIT);
    if (know_links() != 0)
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
