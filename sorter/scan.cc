#include "sorter/scan.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/report.h"
#include "platform/platform.h"
#include "sorter/batch.h"
#include "sorter/pipeline.h"
#include "sorter/recover.h"
#include "sorter/run.h"
#include "sorter/summary.h"

// Says that the demo directory could not be read, with the host's reason
// error. Returns SCAN_FAILED.
static int report_directory_failure(run_state* run, int error)
{
    // A failure is never silent, even one the host gave no reason for;
    // and it is said once for the run, where its listing failed alike.
    if (error == 0)
        error = EIO;
    if (run->demo_dir_said == error)
        return SCAN_FAILED;
    run->demo_dir_said = error;
    report_name(run->out, stderr, "Could not read directory ", run->settings->demo_dir, "");
    fprintf(stderr, ": %s\n", report_reason(error));
    return SCAN_FAILED;
}

// Says, where the switches ask to be told, what the demo directory was
// when it held nothing to sort. Returns -1.
static int say_nothing_found(run_state* run)
{
    const platform_operations* host = run->host;
    const run_settings_record* settings = run->settings;
    const char* dir = settings->demo_dir;
    // A player who types the host's switch for an option is told always.
    int a_switch = host->is_switch(host, dir);
    if (!settings->verbose && !settings->summary && !a_switch)
        return -1;
    int kind = host->probe(host, dir);
    if (kind == PLATFORM_NO_ENTRY) {
        report_name(run->out, stderr, "directory ", dir, " does not exist");
        if (a_switch)
            fprintf(stderr, "; options begin with -, as in -%s", dir + 1);
        fputs("\n", stderr);
    } else if (kind == PLATFORM_ENTRY_FILE || kind == PLATFORM_ENTRY_OTHER) {
        report_name(run->out, stderr, "", dir,
                    " is not a directory: give the one that holds the demos\n");
    } else {
        report_name(run->out, stderr, "directory ", dir, " holds no demo (no *.cv file)\n");
    }
    return -1;
}

// Tells a person at a terminal why nothing happens yet.
static void say_waiting(void* context)
{
    run_state* run = static_cast<run_state*>(context);
    report_name(run->out, stderr, "waiting for another run on ", run->settings->demo_dir, "\n");
}

// Says that the save directory's lock could not be taken, for the reason
// error, but another run's holding it.
static void say_not_locked(run_state* run, int error)
{
    char lock[PLATFORM_PATH_SIZE];
    if (platform_join_path(run->host, lock, sizeof lock, run->save_dir, PLATFORM_LOCK_NAME) != 0)
        lock[0] = '\0';
    report_name(run->out, stderr, "Could not lock ", lock, "");
    fprintf(stderr, ": %s; the run went on without it\n",
            error == EINVAL ? "it is no regular file" : report_reason(error));
}

// Removes the private directories of the run once they are empty, and
// lets go of the save directory.
static void end_run(run_state* run)
{
    save_names_clear(&run->saved_names);
    platform_end_private(run->host, run->settings->demo_dir);
    platform_end_private(run->host, run->save_dir);
    platform_release(run->host, &run->held);
}

// Notes a link of save (dir 0) or of the demo directory (1).
static void note_link(void* context, int dir, const char* name, const platform_file_id* id)
{
    run_state* run = static_cast<run_state*>(context);
    const platform_operations* host = run->host;
    char path[PLATFORM_PATH_SIZE];
    const char* in = dir == 0 ? run->save_dir : run->settings->demo_dir;
    uint64_t key =
        platform_join_path(host, path, sizeof path, in, name) == 0 ? host->path_key(host, path) : 0;
    if (dir == 0)
        saved_links_note_saved(&run->links, name, key, id);
    else
        saved_links_note_demo(&run->links, name, key, id);
}

// What the listing of a directory's links told: its facts, and why it
// failed (an errno, or 0) at the link named failed (empty: the listing).
struct links_told {
    platform_listing_facts facts;
    int error;
    char failed[PLATFORM_NAME_SIZE];
};

// Lists the links of save (dir 0) or of the demo directory (1) into the
// run's table, in the one listing that tells the rest of *told as well.
static void list_links(run_state* run, int dir, int flags, links_told* told)
{
    const char* path = dir == 0 ? run->save_dir : run->settings->demo_dir;
    told->error = platform_links_list(run->host, run->listed, dir, path, flags, &told->facts,
                                      told->failed, sizeof told->failed) == 0
                      ? 0
                      : errno;
}

// Says where the links of save (dir 0) or of the demo directory (1) could
// not all be known, as *told tells: the writes that rest on them stay.
static void say_links_unread(run_state* run, int dir, const links_told* told)
{
    const platform_operations* host = run->host;
    const char* path = dir == 0 ? run->save_dir : run->settings->demo_dir;
    if (told->failed[0]) {
        char link[PLATFORM_PATH_SIZE];
        report_name(run->out, stderr, "Could not follow link ",
                    platform_join_path(host, link, sizeof link, path, told->failed) == 0
                        ? link
                        : told->failed,
                    "");
    } else {
        report_name(run->out, stderr, "Could not read directory ", path, "");
    }
    fprintf(stderr, ": %s\n", report_reason(told->error));
    if (!told->failed[0] && dir == 1)
        run->demo_dir_said = told->error;
}

// Makes the save directory unless it is there, and says when it cannot.
// Returns 0, or the reason (an errno).
static int make_save(run_state* run)
{
    const platform_operations* host = run->host;
    if (host->make_dir(host, run->save_dir) == 0)
        return 0;
    int error = errno;
    // It may be there already, or a link that may lead to one: only what is
    // no directory at all, or nothing, stops the moves.
    int kind = host->probe(host, run->save_dir);
    if (kind != PLATFORM_ENTRY_FILE && kind != PLATFORM_ENTRY_OTHER && kind != PLATFORM_NO_ENTRY)
        return 0;
    report_name(run->out, stderr, "Could not make directory ", run->save_dir, "");
    fprintf(stderr, ": %s\n", report_reason(error));
    return error;
}

// Holds the save directory and makes ready to write: puts back what a
// run cut short left, and knows every link, those of the demo directory
// from *demos, its listing. Returns 0, or SCAN_FAILED when the run is to
// say so at its end (said).
static int prepare(run_state* run, links_told* demos)
{
    const platform_operations* host = run->host;
    int status = 0;
    // A collection copied from Windows may hold its save in another case.
    run->save_folds = 0;
    char other[PLATFORM_PATH_SIZE];
    if (!PLATFORM_NAMES_FOLD_CASE && host->probe(host, run->save_dir) == PLATFORM_NO_ENTRY &&
        save_names_other_case(host, run->settings->demo_dir, other, sizeof other) == 0) {
        memcpy(run->save_dir, other, strlen(other) + 1);
        run->save_folds = 1;
        if (run->settings->verbose)
            report_name(run->out, stdout, "the save directory is ", run->save_dir, "\n");
    }
    run->no_save = make_save(run);
    // Another run on the same collection could replace a saved demo that
    // this one has just measured, or the other way round: runs take turns.
    // The names come from a search begun once this run holds the save
    // directory, so that none is one that another run has moved or deleted.
    // Without save there is nothing to hold, nor any move to make.
    int locked = -1;
    if (run->no_save == 0) {
        bool tell = host->is_terminal(host, stderr);
        locked = platform_hold(host, &run->held, run->save_dir, tell ? say_waiting : nullptr, run);
        if (locked < 0)
            say_not_locked(run, errno);
    } else {
        platform_hold_nothing(&run->held);
    }
    if (locked < 0)
        status = SCAN_FAILED;
    // Every run puts back what a run cut short left, whatever the lock
    // file says.
    if (recover_private(run) != 0)
        status = SCAN_FAILED;
    // Every link among the saved demos and the demos is known before the
    // first write: the demo one leads to is never moved, deleted or
    // replaced. Where a run cut short had taken demos, one that a link of
    // the demo directory leads to may have come back since its listing
    // (here, or by a run this one waited for): it is listed again.
    if (demos->facts.private_dir) {
        saved_links_clear(&run->links, LINK_LIMIT);
        platform_links_forget(run->listed);
        list_links(run, 1, 0, demos);
    }
    // Save is listed once, for its links and for the temporary copies of
    // a run cut short, which only the run that holds it may remove.
    links_told saved;
    list_links(run, 0, locked >= 0 ? PLATFORM_CLEAR_TEMPORARIES : 0, &saved);
    if (run->save_folds)
        save_names_read(host, &run->saved_names, run->save_dir);
    if (saved.error != 0)
        saved_links_unread(&run->links, LINKS_UNREAD_SAVE);
    if (demos->error != 0)
        saved_links_unread(&run->links, LINKS_UNREAD_DEMOS);
    // Where neither could be read, save's is said: nothing rests on the
    // other.
    if (saved.error != 0)
        say_links_unread(run, 0, &saved);
    else if (demos->error != 0)
        say_links_unread(run, 1, demos);
    if (saved.error != 0 || demos->error != 0)
        status = SCAN_FAILED;
    return status;
}

static int scan(run_state* run)
{
    const platform_operations* host = run->host;
    const char* demo_dir = run->settings->demo_dir;
    // "save" is as long as the "*.cv" search pattern, so this one check
    // covers both.
    if (platform_join_path(host, run->save_dir, sizeof run->save_dir, demo_dir, "save") != 0) {
        report_name(run->out, stderr, "path of directory ", demo_dir, " is too long\n");
        return -1;
    }
    // One listing of the demo directory tells whether it holds demos, and
    // its links.
    links_told demos;
    saved_links_clear(&run->links, LINK_LIMIT);
    list_links(run, 1, 0, &demos);
    if (!demos.facts.started || (demos.error != 0 && !demos.failed[0] && demos.facts.demos == 0))
        return report_directory_failure(run, demos.error);
    // What a run cut short had taken is there to sort as well.
    if (demos.facts.demos == 0 && !recover_anything_there(run))
        return say_nothing_found(run);
    int status = prepare(run, &demos);
    platform_search search;
    int found = host->search_start(host, &search, demo_dir);
    if (found != 0) {
        int error = errno;
        end_run(run);
        if (found < 0)
            return report_directory_failure(run, error);
        return status != 0 ? status : say_nothing_found(run);
    }
    long failed = run->counts.failed;
    found = pipeline_run(&search, run);
    int error = errno;
    host->search_end(host, &search);
    end_run(run);
    if (run->counts.failed > failed)
        status = SCAN_FAILED;
    // The names after a failure were never seen: the scan did not run to
    // its end.
    if (found != PLATFORM_SEARCH_END)
        status = report_directory_failure(run, error);
    return status;
}

int scan_directory(const platform_operations* host, const run_settings_record* settings,
                   report_out* out, long read_ahead_min_names)
{
    // A dry run makes the very calls of a run, through a layer that writes
    // nothing; and its state is large tables, zeroed by calloc, which costs
    // no page until it is used.
    const platform_operations* over = settings->dry_run ? platform_dry_open(host) : host;
    run_state* run = over ? static_cast<run_state*>(calloc(1, sizeof(run_state))) : nullptr;
    batch* batches = run ? static_cast<batch*>(calloc(RUN_BATCHES, sizeof(batch))) : nullptr;
    platform_links* listed = batches ? platform_links_open(note_link, run) : nullptr;
    if (!listed) {
        free(batches);
        free(run);
        report_name(out, stderr, "Could not sort directory ", settings->demo_dir, "");
        fprintf(stderr, ": %s\n", report_reason(ENOMEM));
        if (over != host)
            platform_dry_close(over);
        return SCAN_FAILED;
    }
    run->host = over;
    run->batches = batches;
    run->listed = listed;
    run->settings = settings;
    run->rules.no_copy = settings->no_copy;
    run->rules.delete_unsaved = settings->delete_unsaved;
    run->out = out;
    run->read_ahead_min_names = read_ahead_min_names;
    int status = scan(run);
    // Nothing to sort is said as it is.
    if (settings->summary && status != -1)
        summary_print(out, settings->dry_run, &run->counts);
    summary_clear(&run->counts);
    saved_links_clear(&run->links, LINK_LIMIT);
    saved_cache_free(&run->cache);
    platform_links_close(listed);
    free(batches);
    free(run);
    if (over != host)
        platform_dry_close(over);
    return status;
}
