#include "sorter/read_ahead.h"

#include <errno.h>

#include <atomic>
#include <cstring>

#include "platform/threads.h"
#include "sorter/batch.h"
#include "sorter/demo_paths.h"
#include "sorter/saved_cache.h"

// How many helpers run. Each takes a descriptor that the scan can spare:
// the scan may need SCAN_DESCRIPTORS at once beyond what it holds for the
// whole run (the two files of a copy across volumes, and one to spare).
// While reads come from memory they are work for the cores, and more
// helpers would only take turns on them: HELPERS_PER_CORE for each core,
// at most HELPERS_FROM_MEMORY. Once reads wait (a disk, a share: at least
// READS_WAITED_FOR_ALL, and one in 8 of those tried, since a few reads of
// files in memory are refused too) all of them run.
#define SCAN_DESCRIPTORS 3
#define HELPERS_PER_CORE 4
#define HELPERS_FROM_MEMORY 8
#define READS_WAITED_FOR_ALL 8
static_assert(READ_AHEAD_THREADS <= PLATFORM_THREADS, "more helpers than the platform starts");
static_assert(2 * BATCH_NAMES == READ_AHEAD_NAMES && 2 * BATCH_BYTES == READ_AHEAD_BYTES,
              "two batches hold the window");

// The wake-ups: helpers wait for a batch, the scan for them to leave one.
#define HELPERS_CHANNEL 0
#define SCAN_CHANNEL 1

// Shared with the helpers: the batches, whose open and inside are under
// the lock and the rest as batch.h says; and atomic flags and counts.
static struct {
    batch batches[2];
    std::atomic<bool> stopping, no_descriptors, reads_wait;
    std::atomic<long> reads_tried, reads_waited;
} shared;

// The scan's own.
static struct {
    platform_search* search;
    bool pending;        // search->name is not handed out yet
    long at;             // names handed out
    long long began_ns;  // when the scan came to its first name
    bool tried;          // to start the helpers
    bool started;        // helpers run, and the names come from the batches
    batch* current;      // the batch of the name the scan is at, once started
    int index;           // that name's item
    int helpers, helpers_wanted;
    bool borrowed[2];               // the reading given of each file was a helper's
    char name[PLATFORM_NAME_SIZE];  // the name at which the helpers start
} scan;

// Each helper reads into a block of its own; only the pages it fills count.
static unsigned char blocks[READ_AHEAD_THREADS][DEMO_BLOCK_SIZE];
static std::atomic<int> next_block;

// A helper's read: from memory while no read has had to wait.
static long helper_read(int fd, void* buf, size_t size)
{
    if (!shared.reads_wait.load(std::memory_order_relaxed)) {
        long tried = shared.reads_tried.fetch_add(1, std::memory_order_relaxed) + 1;
        long got = platform.file_read_cached(fd, buf, size);
        if (got > 0)
            return got;
        // 0 may mean only that nothing is in memory: file_read says.
        if (got == PLATFORM_WOULD_WAIT) {
            long waited = shared.reads_waited.fetch_add(1, std::memory_order_relaxed) + 1;
            if (waited >= READS_WAITED_FOR_ALL && waited * 8 >= tried)
                shared.reads_wait.store(true, std::memory_order_relaxed);
        }
    }
    return platform.file_read(fd, buf, size);
}

// The open batch with items left whose names come first, or null; under
// the lock.
static batch* work_left()
{
    batch* found = nullptr;
    for (batch& b : shared.batches) {
        if (b.open && b.next.load() < b.count && (!found || b.first < found->first))
            found = &b;
    }
    return found;
}

static void run_helper()
{
    unsigned char* block = blocks[next_block++];
    for (;;) {
        platform_lock();
        batch* b;
        while (!(b = work_left()) && !shared.stopping)
            platform_wait(HELPERS_CHANNEL);
        if (b)
            b->inside++;
        platform_unlock();
        if (!b)
            return;
        // No item is started once the batch has read its bytes, or when
        // the process has no descriptor left: the scan reads those itself.
        for (int i; (i = b->next.fetch_add(1)) < b->count;) {
            if (shared.stopping || shared.no_descriptors || b->bytes.load() >= BATCH_BYTES)
                continue;
            bool none_left = false;
            b->bytes += batch_read_item(&b->items[i], helper_read, block, &none_left);
            if (none_left)
                shared.no_descriptors = true;
        }
        platform_lock();
        if (--b->inside == 0)
            platform_wake_all(SCAN_CHANNEL);
        platform_unlock();
    }
}

// Hands b to the helpers, or with b null tells them to stop.
static void tell_helpers(batch* b)
{
    platform_lock();
    if (b)
        b->open = true;
    else
        shared.stopping = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
}

// Starts helpers up to as many as there should be now: from the scan's
// thread alone, at a batch's start.
static void start_more()
{
    int should = shared.reads_wait ? scan.helpers_wanted : HELPERS_PER_CORE * platform_cores();
    if (!shared.reads_wait && should > HELPERS_FROM_MEMORY)
        should = HELPERS_FROM_MEMORY;
    for (; scan.helpers < should && scan.helpers < scan.helpers_wanted; scan.helpers++) {
        if (platform_thread_start(run_helper) != 0) {
            scan.helpers_wanted = scan.helpers;  // one that cannot be had is not there
            break;
        }
    }
}

// Starts the helpers on the two batches after the scan's name, whose saved
// demo the scan may write while they read.
static void start_helpers()
{
    int spare = platform_spare_descriptors(SCAN_DESCRIPTORS + READ_AHEAD_THREADS);
    scan.helpers_wanted = spare - SCAN_DESCRIPTORS;
    if (scan.helpers_wanted > READ_AHEAD_THREADS)
        scan.helpers_wanted = READ_AHEAD_THREADS;
    start_more();
    if (scan.helpers == 0)
        return;
    scan.started = true;
    char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    uint64_t own =
        make_demo_paths(scan.name, candidate, save_name, saved) == 0 ? hash_path(saved) : 0;
    batch* a = &shared.batches[0];
    batch_fill(a, scan.search, &scan.pending, scan.at, nullptr, own);
    tell_helpers(a);
    if (a->end == 0) {
        batch_fill(&shared.batches[1], scan.search, &scan.pending, scan.at + a->count, a, own);
        tell_helpers(&shared.batches[1]);
    }
}

// Comes to the batch after the one the scan has gone through (none at the
// start): refills that one with the names after the next, for the helpers
// to read while the scan goes through the next, once they are done with
// it. Returns 0, or what the search gave after the last name.
static int next_batch()
{
    batch* done = scan.current;
    batch* next = &shared.batches[done == &shared.batches[0] ? 1 : 0];
    if (done && done->end != 0) {
        errno = done->end_errno;
        return done->end;
    }
    if (done && next->end == 0) {
        batch_fill(done, scan.search, &scan.pending, next->first + next->count, next, 0);
        tell_helpers(done);
    }
    platform_lock();
    while (next->next.load() < next->count || next->inside > 0)
        platform_wait(SCAN_CHANNEL);
    next->open = false;
    platform_unlock();
    if (shared.reads_wait)
        start_more();
    // The saved demos that helpers read serve every name of theirs from
    // now on, while they stand, those of the batch after it too.
    for (int i = 0; i < next->count; i++) {
        batch_item* item = &next->items[i];
        if (item->saved.path != 0 && item->saved.proof.finished)
            saved_cache_put(&item->saved, next->first + i, next->first);
        saved_cache_use(item->saved_path, next->first + i);
    }
    batch* after = &shared.batches[next == &shared.batches[0] ? 1 : 0];
    for (int i = 0; after->first > next->first && i < after->count; i++)
        saved_cache_use(after->items[i].saved_path, after->first + i);
    scan.current = next;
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
    if (which == READ_AHEAD_CANDIDATE)
        read_demo(path, reading);
    else
        saved_cache_read(path, reading, scan.at - 1, scan.current ? scan.current->first : 0);
}

void read_ahead_read_own(int which, const char* path, demo_reading* reading)
{
    if (scan.borrowed[which])
        read_demo(path, reading);
    scan.borrowed[which] = false;
}

void read_ahead_wrote(const char* saved)
{
    if (scan.started)
        saved_cache_drop(hash_path(saved));
}

void read_ahead_end()
{
    if (scan.helpers > 0) {
        tell_helpers(nullptr);
        platform_thread_join_all();
    }
    // Only what helpers used, so that a run without them touches none.
    if (scan.started) {
        saved_cache_clear();
        for (batch& b : shared.batches)
            b.count = 0, b.end = 0, b.open = false;
    }
    shared.stopping = shared.no_descriptors = shared.reads_wait = false;
    shared.reads_tried = shared.reads_waited = 0;
    next_block = 0;
    memset(&scan, 0, sizeof scan);
}
