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

// Where the scan is among the names of the search.
struct pipeline {
    platform_search* search;
    run_state* run;
    bool pending;        // search->name is not in a batch yet
    long at;             // names taken from the search one by one
    long long began_ns;  // when the scan came to its first name
    bool tried;          // to start the helpers
    int helpers_wanted;  // helpers in all, as descriptors allow
    bool writes_wait;    // chains run on the helpers
    // The batches filled and handed to the helpers, in the order of their
    // names, and the one the scan went through last.
    batch* ahead[RUN_BATCHES];
    int ahead_count;
    batch* last;
    int next_slot;  // of run->batches, for a batch of one name
};

// Reads and plans item i of b, from what a helper read of it and what the
// run keeps of saved demos.
static void read_and_plan(pipeline* p, batch* b, int i)
{
    name_record* r = &b->items[i];
    run_state* run = p->run;
    const platform_operations* host = run->host;
    if (r->left_alone)
        return;
    long number = b->first + i;
    // The saved demos that helpers read serve every name from now on, until
    // the run writes their save names.
    if (r->saved_ahead.key != 0 && r->saved_ahead.proof.finished)
        saved_cache_put(&run->cache, &r->saved_ahead, number, b->first);
    read_candidate(host, r, run->block);
    if (!take_kept_saved(r, saved_cache_get(&run->cache, r->saved_key))) {
        // The helpers that write its chain read it there, side by side.
        if (p->writes_wait) {
            r->saved_source = READ_WITH_WRITE;
            return;
        }
        // Kept, to serve the names after it.
        ahead_reading own;
        read_saved(host, r, &own, run->block);
        saved_cache_put(&run->cache, &own, number, b->first);
    }
    r->plan = plan_name(host, r, host->clock_ns(host), &run->rules, &run->links);
}

// Carries out the writes of b's chains, on the scan or on the helpers
// (whether they wait measured where b was handed to them), and drops the
// saved readings they made stale.
static void write_batch(pipeline* p, batch* b, bool read_ahead)
{
    run_state* run = p->run;
    const platform_operations* host = run->host;
    batch_link_chains(b);
    if (b->chains > 0 && p->writes_wait) {
        helpers_write_chains(run->helpers, b);
    } else if (b->chains > 0) {
        long long began = host->clock_ns(host);
        for (int c = 0; c < b->chains; c++)
            batch_write_chain(b, c, run, run->block);
        if (read_ahead && host->clock_ns(host) - began >= WRITES_WAITED_NS * b->chains) {
            p->writes_wait = true;
            helpers_grow(run->helpers, p->helpers_wanted, true);
        }
    }
    for (int i = 0; i < b->count; i++) {
        if (b->items[i].moved)
            saved_cache_drop(&run->cache, b->items[i].saved_key);
    }
}

// Fills b with the names that follow in the search, first numbered first,
// none of whose saved demos the helpers read where ahead (or the scan's
// own name, whose saved demo's key is own) uses it, hands it to the
// helpers and queues it.
static void fill_ahead(pipeline* p, batch* b, long first, const batch* ahead, uint64_t own)
{
    batch_fill(b, BATCH_NAMES, p->search, &p->pending, first, ahead, own, p->run);
    helpers_hand(p->run->helpers, b);
    p->ahead[p->ahead_count++] = b;
}

// Starts the helpers on two batches after the scan's name, b, whose saved
// demo the scan may write while they read; where the scan has gone past
// enough names and time.
static void start_helpers(pipeline* p, const batch* b, long passed)
{
    run_state* run = p->run;
    const platform_operations* host = run->host;
    long min_names = run->read_ahead_min_names;
    if (p->tried || min_names < 0 || passed < min_names ||
        (min_names != 0 && host->clock_ns(host) - p->began_ns < READ_AHEAD_MIN_NS))
        return;
    p->tried = true;
    if (host->spare_descriptors(host, SCAN_DESCRIPTORS + 1) <= SCAN_DESCRIPTORS)
        return;
    // A helper that writes may have two files open at once, for a copy.
    int spare = host->spare_descriptors(host, SCAN_DESCRIPTORS + 2 * READ_AHEAD_THREADS);
    p->helpers_wanted = (spare - SCAN_DESCRIPTORS) / 2;
    if (p->helpers_wanted > READ_AHEAD_THREADS)
        p->helpers_wanted = READ_AHEAD_THREADS;
    run->helpers = helpers_open(run);
    if (run->helpers && helpers_grow(run->helpers, p->helpers_wanted, false) == 0) {
        helpers_close(run->helpers);
        run->helpers = nullptr;
    }
    if (!run->helpers)
        return;
    uint64_t own = b->items[0].saved_key;
    batch* first = &run->batches[(b - run->batches + 1) % RUN_BATCHES];
    batch* second = &run->batches[(b - run->batches + 2) % RUN_BATCHES];
    fill_ahead(p, first, p->at, nullptr, own);
    if (first->end == 0)
        fill_ahead(p, second, p->at + first->count, first, own);
}

// The batch the scan goes through next, and whether the helpers had it:
// the first of those ahead, the one gone through refilled behind it where
// no other is; else, before the helpers start, the next name alone. Null
// once the search has given its last name, with what it gave after it in
// *end (and errno).
static batch* next_batch(pipeline* p, bool* read_ahead, int* end)
{
    run_state* run = p->run;
    batch* done = p->last;
    if (done && done->end != 0) {
        errno = done->end_errno;
        *end = done->end;
        return nullptr;
    }
    *read_ahead = p->ahead_count > 0;
    if (*read_ahead) {
        batch* b = p->ahead[0];
        p->ahead[0] = p->ahead[1];
        p->ahead_count--;
        if (p->ahead_count == 0 && b->end == 0)
            fill_ahead(p, done, b->first + b->count, b, 0);
        return b;
    }
    batch* one = &run->batches[p->next_slot];
    p->next_slot = (p->next_slot + 1) % RUN_BATCHES;
    batch_fill(one, 1, p->search, &p->pending, p->at, nullptr, 0, run);
    if (one->count == 0) {
        errno = one->end_errno;
        *end = one->end;
        return nullptr;
    }
    start_helpers(p, one, p->at++);
    return one;
}

// Goes through b item by item, as helpers leave them where it was handed
// to them: each read and planned, then the writes of the batch, then the
// lines of each name in its order.
static void go_through(pipeline* p, batch* b, bool read_ahead)
{
    run_state* run = p->run;
    if (helpers_reads_wait(run->helpers))
        helpers_grow(run->helpers, p->helpers_wanted, p->writes_wait);
    // The readings the run keeps serve the names of this batch and of the
    // one after it: none gives its place to another before.
    const batch* after = p->ahead_count > 0 ? p->ahead[0] : nullptr;
    for (int i = 0; read_ahead && i < b->count; i++)
        saved_cache_use(&run->cache, b->items[i].saved_key, b->first + i);
    for (int i = 0; read_ahead && after && i < after->count; i++)
        saved_cache_use(&run->cache, after->items[i].saved_key, after->first + i);
    // A batch the helpers never had is there to take at once.
    helper_pool* readers = read_ahead ? run->helpers : nullptr;
    for (int i = 0; i < b->count; i++) {
        helpers_take(readers, b, i);
        read_and_plan(p, b, i);
    }
    helpers_leave(readers, b);
    write_batch(p, b, read_ahead);
    for (int i = 0; i < b->count; i++)
        report_outcome(run, &b->items[i]);
    p->last = b;
}

int pipeline_run(platform_search* search, run_state* run)
{
    pipeline p = {};
    p.search = search;
    p.run = run;
    p.pending = true;
    p.began_ns = run->host->clock_ns(run->host);
    bool read_ahead = false;
    int end = 0;
    for (batch* b; (b = next_batch(&p, &read_ahead, &end)) != nullptr;)
        go_through(&p, b, read_ahead);
    int error = errno;
    helpers_close(run->helpers);
    run->helpers = nullptr;
    errno = error;
    return end;
}
