#include "sorter/read_ahead.h"

#include <errno.h>

#include <cstring>

#include "common/run_settings.h"
#include "sorter/batch.h"
#include "sorter/demo_paths.h"
#include "sorter/helpers.h"
#include "sorter/saved_cache.h"

// A batch's writes are carried out one after the other by the scan while
// they take it little time, and side by side by the helpers, a chain each,
// once they wait (a share, a disk that syncs): at least WRITES_WAITED_NS a
// chain in a batch.
#define WRITES_WAITED_NS 1000000LL

// The scan's own.
static struct {
    platform_search* search;
    bool pending;                   // search->name is not handed out yet
    long at;                        // names handed out
    long long began_ns;             // when the scan came to its first name
    bool tried;                     // to start the helpers
    bool started;                   // helpers run, and the names come from the batches
    batch* current;                 // the batch of the name the scan is at, once started
    int index;                      // that name's item
    int helpers_wanted;             // helpers in all, as descriptors allow
    bool writes_wait;               // chains run on the helpers
    bool borrowed[2];               // the reading given of each file was a helper's
    char name[PLATFORM_NAME_SIZE];  // the name at which the helpers start
} scan;

// Plans every name of b in its order, then carries out the writes of its
// chains, and drops the saved readings they made stale.
static void sort_ahead(batch* b)
{
    for (scan.index = 0; scan.index < b->count; scan.index++) {
        batch_item* item = &b->items[scan.index];
        item->writes = sort_plan(item->name, item->exact, &item->outcome);
    }
    batch_link_chains(b);
    if (b->chains > 0 && scan.writes_wait) {
        b->next_chain = 0;
        helpers_hand(b, true);
        helpers_wait(b);
    } else if (b->chains > 0) {
        long long began = platform.clock_ns();
        static unsigned char block[DEMO_BLOCK_SIZE];
        for (int c = 0; c < b->chains; c++)
            batch_write_chain(b, c, block);
        // A dry run's chains share what it moved, and stay in the scan.
        if (platform.clock_ns() - began >= WRITES_WAITED_NS * b->chains && !run_settings.dry_run) {
            scan.writes_wait = true;
            helpers_grow(scan.helpers_wanted, true);
        }
    }
    for (int i = 0; i < b->count; i++) {
        if (b->items[i].outcome.moved)
            saved_cache_drop(b->items[i].saved_path);
    }
    b->sorted = true;
}

// Starts the helpers on the two batches after the scan's name, whose saved
// demo the scan may write while they read.
static void start_helpers()
{
    // A helper that writes may have two files open at once, for a copy.
    int spare = platform_spare_descriptors(SCAN_DESCRIPTORS + 2 * READ_AHEAD_THREADS);
    scan.helpers_wanted = (spare - SCAN_DESCRIPTORS) / 2;
    if (scan.helpers_wanted > READ_AHEAD_THREADS)
        scan.helpers_wanted = READ_AHEAD_THREADS;
    if (helpers_grow(scan.helpers_wanted, false) == 0)
        return;
    scan.started = true;
    char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    uint64_t own =
        make_demo_paths(scan.name, candidate, save_name, saved) == 0 ? hash_path(saved) : 0;
    batch* a = helpers_batch(0);
    batch_fill(a, scan.search, &scan.pending, scan.at, nullptr, own);
    helpers_hand(a, false);
    if (a->end == 0) {
        batch_fill(helpers_batch(1), scan.search, &scan.pending, scan.at + a->count, a, own);
        helpers_hand(helpers_batch(1), false);
    }
}

// Comes to the batch after the one the scan has gone through (none at the
// start): refills that one with the names after the next, for the helpers
// to read while the scan goes through the next, once they are done with
// it. Returns 0, or what the search gave after the last name.
static int next_batch()
{
    batch* done = scan.current;
    batch* next = helpers_batch(done == helpers_batch(0) ? 1 : 0);
    if (done && done->end != 0) {
        errno = done->end_errno;
        return done->end;
    }
    if (done && next->end == 0) {
        batch_fill(done, scan.search, &scan.pending, next->first + next->count, next, 0);
        helpers_hand(done, false);
    }
    helpers_wait(next);
    if (helpers_reads_wait())
        helpers_grow(scan.helpers_wanted, scan.writes_wait);
    // The saved demos that helpers read serve every name of theirs from
    // now on, while they stand, those of the batch after it too.
    for (int i = 0; i < next->count; i++) {
        batch_item* item = &next->items[i];
        if (item->saved.path != 0 && item->saved.proof.finished)
            saved_cache_put(&item->saved, next->first + i, next->first);
        saved_cache_use(item->saved_path, next->first + i);
    }
    batch* after = helpers_batch(next == helpers_batch(0) ? 1 : 0);
    for (int i = 0; after->first > next->first && i < after->count; i++)
        saved_cache_use(after->items[i].saved_path, after->first + i);
    scan.current = next;
    sort_ahead(next);
    scan.index = 0;
    errno = next->end_errno;
    return next->count == 0 ? next->end : 0;
}

void read_ahead_begin(platform_search* search)
{
    memset(&scan, 0, sizeof scan);
    scan.search = search;
    scan.pending = true;
    scan.began_ns = platform.clock_ns();
}

int read_ahead_next(const char** name, int* exact)
{
    scan.borrowed[READ_AHEAD_CANDIDATE] = scan.borrowed[READ_AHEAD_SAVED] = false;
    if (scan.started) {
        if (!scan.current || ++scan.index >= scan.current->count) {
            int result = next_batch();
            if (result != 0)
                return result;
        }
        scan.at++;
        *name = scan.current->items[scan.index].name;
        *exact = scan.current->items[scan.index].exact;
        return 0;
    }
    if (!scan.pending) {
        int result = platform.search_next(scan.search);
        if (result != 0)
            return result;
    }
    scan.pending = false;
    // Batches take the search on: the name is kept apart.
    memcpy(scan.name, scan.search->name, sizeof scan.name);
    *name = scan.name;
    *exact = scan.search->exact;
    if (!scan.tried && read_ahead_min_names >= 0 && scan.at >= read_ahead_min_names &&
        (read_ahead_min_names == 0 || platform.clock_ns() - scan.began_ns >= READ_AHEAD_MIN_NS)) {
        scan.tried = true;
        scan.at++;
        if (platform_spare_descriptors(SCAN_DESCRIPTORS + 1) > SCAN_DESCRIPTORS)
            start_helpers();
        return 0;
    }
    scan.at++;
    return 0;
}

void read_ahead_read_demo(int which, const char* path, demo_reading* reading)
{
    scan.borrowed[which] = false;
    if (!scan.started) {
        read_demo(path, reading);
        return;
    }
    uint64_t hash = hash_path(path);
    const ahead_reading* r = which == READ_AHEAD_SAVED ? saved_cache_get(hash)
                             : scan.current            ? &scan.current->items[scan.index].candidate
                                                       : nullptr;
    if (r && r->path == hash && reading_stands(path, &r->proof)) {
        *reading = r->reading;
        scan.borrowed[which] = true;
        return;
    }
    if (which == READ_AHEAD_CANDIDATE) {
        read_demo(path, reading);
        return;
    }
    long name = scan.current ? scan.current->first + scan.index : scan.at - 1;
    saved_cache_read(path, reading, name, scan.current ? scan.current->first : 0);
}

int read_ahead_read_saved(const char* path, demo_reading* reading)
{
    if (!scan.current || !scan.writes_wait) {
        read_ahead_read_demo(READ_AHEAD_SAVED, path, reading);
        return 0;
    }
    const ahead_reading* r = saved_cache_get(hash_path(path));
    scan.borrowed[READ_AHEAD_SAVED] = r && reading_stands(path, &r->proof);
    if (scan.borrowed[READ_AHEAD_SAVED])
        *reading = r->reading;
    return !scan.borrowed[READ_AHEAD_SAVED];
}

int read_ahead_borrowed(int which)
{
    return scan.borrowed[which];
}

const demo_outcome* read_ahead_done()
{
    if (!scan.current || !scan.current->sorted)
        return nullptr;
    return &scan.current->items[scan.index].outcome;
}

void read_ahead_wrote(const char* saved)
{
    if (scan.started)
        saved_cache_drop(hash_path(saved));
}

void read_ahead_end()
{
    // Only what helpers used, so that a run without them touches none.
    if (scan.started)
        saved_cache_clear();
    helpers_stop();
    memset(&scan, 0, sizeof scan);
}
