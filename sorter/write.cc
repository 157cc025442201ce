#include "sorter/write.h"

#include <errno.h>

#include "platform/platform.h"
#include "sorter/plan.h"
#include "sorter/reading_proof.h"
#include "sorter/recover.h"

// Plans made again on a saved demo found changed, at most: another
// program that keeps rewriting it has the candidate stay instead.
#define WRITE_ATTEMPTS 3

// Reads the private file at path, taken from dir, as it read there: a
// link's relative target leads from dir.
static void read_private(const platform_operations* host, const char* path, const char* dir,
                         int linked, demo_reading* r, unsigned char* buffer)
{
    char target[PLATFORM_PATH_SIZE], there[PLATFORM_PATH_SIZE];
    if (linked && host->read_link(host, path, target, sizeof target) > 0 &&
        target[0] != PLATFORM_SEPARATOR &&
        platform_join_path(host, there, sizeof there, dir, target) == 0) {
        read_demo(host, there, r, buffer);
        r->id.linked = 1;
        return;
    }
    read_demo(host, path, r, buffer);
}

// Whether a and b read one file, unchanged between them.
static int same_reading(const demo_reading* a, const demo_reading* b)
{
    if (a->result != b->result)
        return 0;
    const platform_file_id* x = &a->id;
    const platform_file_id* y = &b->id;
    // A rename changes a file's change time, never what it holds.
    return x->device == y->device && (x->inode == y->inode || !x->inode_known || !y->inode_known) &&
           x->size == y->size && x->modified_ns == y->modified_ns && a->corrected == b->corrected &&
           a->ff_count == b->ff_count;
}

// Whether the kept reading of r's saved demo stands for the file now, by
// a look at it: a demo measured to its end, unchanged since.
static bool kept_saved_stands(const platform_operations* host, const name_record* r)
{
    return r->saved_source == READ_AHEAD && r->saved_reading.result == DEMO_MEASURED &&
           reading_stands(host, r->saved, &r->saved_proof);
}

// How a checked move ended.
enum move_step {
    MOVE_DONE,     // the candidate is the saved demo now
    MOVE_FAILED,   // a step failed (errno); both files are as they were
    MOVE_CHANGED,  // the saved demo was not the one read: r->saved_reading is what is there
    MOVE_STAYS,    // it may not be made at all (r->plan says why)
    MOVE_LEFT,     // a step failed (errno) with the files where the next run finds them
};

// Puts the saved demo set aside at aside back at saved, into r.
static void put_saved_back(const platform_operations* host, const char* aside, const char* saved,
                           name_record* r)
{
    char kept[PLATFORM_PATH_SIZE];
    int n = platform_put_back(host, aside, saved, kept, sizeof kept);
    if (n != 0 && r->saved_put_back == 0) {
        r->saved_put_back = n;
        r->saved_put_back_error = n < 0 ? errno : 0;
    }
}

// Puts the candidate taken at taken in the place of the saved demo at
// saved, but only of the one its plan read (r->saved_reading): swapped in
// and what came out read, or else what is there set aside, read, and the
// candidate put where it was.
static int move_checked(const char* taken, const char* saved, name_record* r, run_state* run,
                        unsigned char* buffer)
{
    const platform_operations* host = run->host;
    demo_reading* s = &r->saved_reading;
    if (s->result == DEMO_NO_FILE) {
        int placed = platform_place_file(host, taken, saved);
        if (placed == 0)
            return MOVE_DONE;
        if (placed == PLATFORM_PLACED_TWICE || errno != EEXIST)
            return MOVE_FAILED;
        // A directory there stays, as it always did, and so does anything
        // else that is no demo to read (a link to a directory).
        if (host->probe(host, saved) == PLATFORM_ENTRY_DIRECTORY) {
            errno = EISDIR;
            return MOVE_FAILED;
        }
        read_demo(host, saved, s, buffer);
        if (s->result == DEMO_NO_FILE) {
            errno = EEXIST;
            return MOVE_FAILED;
        }
        return MOVE_CHANGED;
    }
    char aside[PLATFORM_PATH_SIZE];
    if (platform_private_path(host, saved, aside, sizeof aside) != 0)
        return MOVE_FAILED;
    int swapped = platform_swap_in(host, &run->moves, taken, saved, aside);
    int set_aside = swapped == PLATFORM_NO_SWAP
                        ? platform_take_file(host, saved, aside, sizeof aside, run->look_first[1])
                        : 0;
    if (swapped == PLATFORM_PRIVATE_UNMADE || set_aside == PLATFORM_PRIVATE_UNMADE) {
        r->unmade = UNMADE_SAVE_PRIVATE;
        return MOVE_FAILED;
    }
    if (swapped < 0)
        return MOVE_FAILED;
    if (set_aside != 0) {
        if (errno == ELOOP) {
            r->plan = PLAN_STAY_SAVED_A_LINK;
            return MOVE_STAYS;
        }
        if (errno != ENOENT)
            return MOVE_FAILED;
        read_demo(host, saved, s, buffer);  // gone meanwhile
        return MOVE_CHANGED;
    }
    demo_reading out;
    read_private(host, aside, run->save_dir, s->id.linked, &out, buffer);
    if (same_reading(&out, s)) {
        // What a failed removal leaves, the next run removes.
        if (swapped == 0) {
            host->delete_file(host, aside);
            host->delete_file(host, taken);
            return MOVE_DONE;
        }
        int placed = platform_place_file(host, taken, saved);
        if (placed >= 0) {
            // In place, maybe beside its source: what it replaced goes.
            int error = errno;
            host->delete_file(host, aside);
            errno = error;
            return placed == 0 ? MOVE_DONE : MOVE_FAILED;
        }
        int error = errno;
        put_saved_back(host, aside, saved, r);
        errno = error;
        if (error != EEXIST)
            return MOVE_FAILED;
        read_demo(host, saved, s, buffer);
        return MOVE_CHANGED;
    }
    if (swapped == 0 && platform_swap_back(host, saved, aside) != 0)
        return MOVE_LEFT;
    if (swapped != 0)
        put_saved_back(host, aside, saved, r);
    *s = out;
    return MOVE_CHANGED;
}

void write_name(name_record* r, run_state* run, int saved_changed, unsigned char* buffer)
{
    const platform_operations* host = run->host;
    const char* candidate = r->candidate;
    const char* saved = r->saved;
    // A move or delete rests only on readings that stand for the files now:
    // the candidate's once it is taken, and the saved demo's, a delete's
    // alone. A reading of the saved demo kept from an earlier name (or a
    // helper) stands where a look shows the file unchanged since it was
    // read; any other is read again here, where the write rests on it.
    if (saved_changed || (r->saved_source != READ_BY_SCAN && !kept_saved_stands(host, r))) {
        read_demo(host, saved, &r->saved_reading, buffer);
        r->saved_source = READ_BY_SCAN;
        r->plan = plan_name(host, r, host->clock_ns(host), &run->rules, &run->links);
    }
    if (!plan_writes(r->plan))
        return;
    // Its saved demo waits in the private directory: what a move put at
    // its name would keep it from coming back.
    if (r->plan == PLAN_MOVE && recover_waits(run, r->saved_key)) {
        r->plan = PLAN_STAY_SAVED_WAITING;
        return;
    }
    if (run->blocked) {
        r->error = run->blocked;
        return;
    }
    // Without save no move can be made, as the run has said.
    if (r->plan == PLAN_MOVE && run->no_save) {
        r->error = run->no_save;
        r->unmade = UNMADE_SAVE;
        return;
    }
    char taken[PLATFORM_PATH_SIZE];
    int took = platform_take_file(host, candidate, taken, sizeof taken, run->look_first[0]);
    if (took != 0) {
        if (took == PLATFORM_PRIVATE_UNMADE)
            r->unmade = UNMADE_DEMO_PRIVATE;
        if (took < 0 && errno == ELOOP)
            r->plan = PLAN_STAY_A_LINK;
        else
            r->error = errno;
        return;
    }
    long long now = host->clock_ns(host);
    read_private(host, taken, run->settings->demo_dir, r->reading.id.linked, &r->reading, buffer);
    r->plan = plan_name(host, r, now, &run->rules, &run->links);
    for (int attempt = 0; r->plan == PLAN_MOVE; attempt++) {
        // A relative link would lead elsewhere from the save directory,
        // and the demo it stood for would seem lost.
        if (platform_check_link_move(host, taken, run->settings->demo_dir, saved) != 0) {
            r->link_would_break = 1;
            break;
        }
        if (attempt == WRITE_ATTEMPTS) {
            r->plan = PLAN_STAY_SAVED_CHANGING;
            break;
        }
        r->moved = 1;
        int step = move_checked(taken, saved, r, run, buffer);
        if (step == MOVE_DONE)
            return;
        if (step == MOVE_FAILED || step == MOVE_LEFT) {
            r->error = errno;
            if (step == MOVE_FAILED)
                break;
            r->put_back = -1;
            r->put_back_error = r->error;
            return;
        }
        if (step == MOVE_STAYS)
            break;
        r->plan = plan_name(host, r, host->clock_ns(host), &run->rules, &run->links);
    }
    if (r->plan == PLAN_DELETE) {
        if (host->delete_file(host, taken) == 0)
            return;
        r->error = errno;
    }
    char kept[PLATFORM_PATH_SIZE];
    r->put_back = platform_put_back(host, taken, candidate, kept, sizeof kept);
    r->put_back_error = r->put_back < 0 ? errno : 0;
    // A move that failed after its copy had taken its place leaves the
    // taken file only where its copy succeeded: nothing to put back then.
    if (r->put_back < 0 && errno == ENOENT)
        r->put_back = 0;
}
