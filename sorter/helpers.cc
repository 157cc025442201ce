#include "sorter/helpers.h"

#include <atomic>

#include "platform/threads.h"
#include "sorter/read_ahead.h"

// How many helpers run. While reads come from memory they are work for the
// cores, and more helpers would only take turns on them: HELPERS_PER_CORE
// for each core, at most HELPERS_FROM_MEMORY. Once reads wait (a disk, a
// share: at least READS_WAITED_FOR_ALL, and one in 8 of those tried, since
// a few reads of files in memory are refused too), or writes do, all of
// them run.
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
    int started;  // helpers, counted by the scan
} shared;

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

// The batch with chains left to write, or else the open batch with items
// left to read whose names come first, or null; under the lock.
static batch* work_left()
{
    batch* found = nullptr;
    for (batch& b : shared.batches) {
        if (b.chains_open && b.next_chain.load() < b.chains)
            return &b;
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
        for (int c; b->chains_open && (c = b->next_chain.fetch_add(1)) < b->chains;)
            batch_write_chain(b, c, block);
        // No item is started once the batch has read its bytes, or when
        // the process has no descriptor left: the scan reads those itself.
        for (int i; !b->chains_open && (i = b->next.fetch_add(1)) < b->count;) {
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

void helpers_hand(batch* b, bool chains)
{
    platform_lock();
    if (b && chains)
        b->chains_open = true;
    else if (b)
        b->open = true;
    else
        shared.stopping = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
}

void helpers_wait(batch* b)
{
    platform_lock();
    while ((b->chains_open ? b->next_chain.load() < b->chains : b->next.load() < b->count) ||
           b->inside > 0)
        platform_wait(SCAN_CHANNEL);
    b->open = b->chains_open = false;
    platform_unlock();
}

int helpers_grow(int wanted, bool writes_wait)
{
    bool wait = shared.reads_wait || writes_wait;
    int should = wait ? wanted : HELPERS_PER_CORE * platform_cores();
    if (!wait && should > HELPERS_FROM_MEMORY)
        should = HELPERS_FROM_MEMORY;
    for (; shared.started < should && shared.started < wanted; shared.started++) {
        if (platform_thread_start(run_helper) != 0)
            break;
    }
    return shared.started;
}

batch* helpers_batch(int i)
{
    return &shared.batches[i];
}

bool helpers_reads_wait()
{
    return shared.reads_wait;
}

void helpers_stop()
{
    // Only what helpers used, so that a run without them touches none.
    if (shared.started == 0)
        return;
    helpers_hand(nullptr, false);
    platform_thread_join_all();
    for (batch& b : shared.batches)
        b.count = 0, b.end = 0, b.open = b.chains_open = b.sorted = false;
    shared.stopping = shared.no_descriptors = shared.reads_wait = false;
    shared.reads_tried = shared.reads_waited = 0;
    shared.started = 0;
    next_block = 0;
}
