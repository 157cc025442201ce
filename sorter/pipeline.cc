#include "sorter/pipeline.h"

#include <errno.h>

#include "sorter/batch.h"
#include "sorter/helpers.h"
#include "sorter/plan.h"
#include "sorter/read.h"
#include "sorter/report.h"

// A batch's writes are carried out one after the other by the scan while
// they take it little time, and side by side by the helpers, a chain each,
// once they wait (a share, a disk that syncs): at least WRITES_WAITED_NS a
// chain in a batch.
#define WRITES_WAITED_NS 1000000LL

// Where the scan is on its road.
struct road {
    platform_search* search;
    run_state* run;
    bool pending;        // search->name is not in a batch yet
    long at;             // names taken from the search
    long long began_ns;  // when the scan came to its first name
    bool tried;          // to start the helpers
    bool started;        // helpers run, and the names come in batches of them
    batch* current;      // the batch the scan goes through, once started
    int helpers_wanted;  // helpers in all, as descriptors allow
    bool writes_wait;    // chains run on the helpers
};

// Reads and plans item i of b, from what a helper read of it and what the
// run keeps.
static void read_and_plan(road* w, batch* b, int i)
{
    name_record* r = &b->items[i];
    run_state* run = w->run;
    if (r->left_alone)
        return;
    long number = b->first + i;
    // The saved demos that helpers read serve every name from now on,
    // while they stand.
    if (r->saved_ahead.path != 0 && r->saved_ahead.proof.finished)
        saved_cache_put(&run->cache, &r->saved_ahead, number, b->first);
    read_name(r, run, w->started, number, b->first, w->writes_wait, run->block);
    if (r->saved_source != READ_WITH_WRITE)
        r->plan = plan_name(r, platform.clock_ns(), &run->links);
}

// Carries out the writes of b's chains, on the scan or on the helpers, and
// drops the saved readings they made stale.
static void write_batch(road* w, batch* b)
{
    batch_link_chains(b);
    if (b->chains > 0 && w->writes_wait) {
        helpers_write_chains(b);
    } else if (b->chains > 0) {
        long long began = platform.clock_ns();
        for (int c = 0; c < b->chains; c++)
            batch_write_chain(b, c, w->run, w->run->block);
        if (w->current && platform.clock_ns() - began >= WRITES_WAITED_NS * b->chains) {
            w->writes_wait = true;
            helpers_grow(w->helpers_wanted, true, w->run);
        }
    }
    for (int i = 0; w->started && i < b->count; i++) {
        if (b->items[i].moved)
            saved_cache_drop(&w->run->cache, b->items[i].saved_key);
    }
}

// Reports every name of b in its order.
static void report_batch(road* w, const batch* b)
{
    for (int i = 0; i < b->count; i++)
        report_outcome(&b->items[i], &w->run->counts);
}

// Starts the helpers on the two batches after the scan's name, whose saved
// demo (own) the scan may write while they read.
static void start_helpers(road* w, uint64_t own)
{
    // A helper that writes may have two files open at once, for a copy.
    int spare = platform.spare_descriptors(SCAN_DESCRIPTORS + 2 * READ_AHEAD_THREADS);
    w->helpers_wanted = (spare - SCAN_DESCRIPTORS) / 2;
    if (w->helpers_wanted > READ_AHEAD_THREADS)
        w->helpers_wanted = READ_AHEAD_THREADS;
    if (helpers_grow(w->helpers_wanted, false, w->run) == 0)
        return;
    w->started = true;
    batch* a = helpers_batch(0);
    batch_fill(a, BATCH_NAMES, w->search, &w->pending, w->at, nullptr, own, w->run);
    helpers_hand(a);
    if (a->end == 0) {
        batch* b = helpers_batch(1);
        batch_fill(b, BATCH_NAMES, w->search, &w->pending, w->at + a->count, a, own, w->run);
        helpers_hand(b);
    }
}

// Takes the next name of the search as a batch of one and carries it out;
// the helpers start at it once the scan has gone past enough names and
// time. Returns 0, or what the search gave.
static int one_name(road* w)
{
    batch* one = helpers_batch(HELPERS_BATCH_OF_ONE);
    batch_fill(one, 1, w->search, &w->pending, w->at, nullptr, 0, w->run);
    if (one->count == 0) {
        errno = one->end_errno;
        return one->end;
    }
    long passed = w->at++;
    long min_names = w->run->read_ahead_min_names;
    if (!w->tried && min_names >= 0 && passed >= min_names &&
        (min_names == 0 || platform.clock_ns() - w->began_ns >= READ_AHEAD_MIN_NS)) {
        w->tried = true;
        if (platform.spare_descriptors(SCAN_DESCRIPTORS + 1) > SCAN_DESCRIPTORS)
            start_helpers(w, one->items[0].saved_key);
    }
    read_and_plan(w, one, 0);
    write_batch(w, one);
    report_batch(w, one);
    return 0;
}

// Goes through the batch after the one the scan has gone through (none at
// the start), item by item as helpers leave them; refills that one first
// with the names after the next, for the helpers to read meanwhile.
// Returns 0, or what the search gave after the last name.
static int next_batch(road* w)
{
    batch* done = w->current;
    batch* next = helpers_batch(done == helpers_batch(0) ? 1 : 0);
    if (done && done->end != 0) {
        errno = done->end_errno;
        return done->end;
    }
    if (done && next->end == 0) {
        batch_fill(done, BATCH_NAMES, w->search, &w->pending, next->first + next->count, next, 0,
                   w->run);
        helpers_hand(done);
    }
    if (helpers_reads_wait())
        helpers_grow(w->helpers_wanted, w->writes_wait, w->run);
    // The readings the run keeps serve the names of this batch and of the
    // one after it: none gives its place to another before.
    batch* after = helpers_batch(next == helpers_batch(0) ? 1 : 0);
    for (int i = 0; i < next->count; i++)
        saved_cache_use(&w->run->cache, next->items[i].saved_key, next->first + i);
    for (int i = 0; after->first > next->first && i < after->count; i++)
        saved_cache_use(&w->run->cache, after->items[i].saved_key, after->first + i);
    w->current = next;
    for (int i = 0; i < next->count; i++) {
        helpers_take(next, i);
        read_and_plan(w, next, i);
    }
    helpers_leave(next);
    write_batch(w, next);
    report_batch(w, next);
    w->at += next->count;
    errno = next->end_errno;
    return next->count == 0 ? next->end : 0;
}

int pipeline_run(platform_search* search, run_state* run)
{
    road w = {};
    w.search = search;
    w.run = run;
    w.pending = true;
    w.began_ns = platform.clock_ns();
    int result;
    while ((result = w.started ? next_batch(&w) : one_name(&w)) == 0) {
    }
    // Only what helpers used, so that a run without them touches none.
    if (w.started)
        saved_cache_clear(&run->cache);
    helpers_stop();
    return result;
}
