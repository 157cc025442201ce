#include "sorter/helpers.h"

#include <atomic>

#include "platform/threads.h"
#include "sorter/read.h"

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

// The wake-ups: helpers wait for a batch, the scan for them.
#define HELPERS_CHANNEL 0
#define SCAN_CHANNEL 1

// What the helpers share of each batch handed to them: the items go by one
// counter, each marked once read or left; the chains by another.
struct handed {
    std::atomic<int> next;  // the item the next helper takes
    std::atomic<bool> done[BATCH_NAMES];
    std::atomic<long long> bytes;  // read for its items so far
    std::atomic<int> next_chain;
    std::atomic<bool> chains_open;
    bool open;   // handed to read; under the lock
    int inside;  // helpers in it; under the lock
};

// Shared with the helpers: the batches and their counters; what a helper
// writes with; and the flags and counts of all of them.
static struct {
    batch batches[3];
    handed batch_state[2];
    const run_state* run;
    std::atomic<bool> stopping, no_descriptors, reads_wait, scan_waits;
    std::atomic<long> reads_tried, reads_waited;
    int started;  // helpers, counted by the scan
    // Each helper reads into a block of its own; only the pages it fills
    // count.
    unsigned char blocks[READ_AHEAD_THREADS][DEMO_BLOCK_SIZE];
    std::atomic<int> next_block;
} shared;

static handed* state_of(const batch* b)
{
    return &shared.batch_state[b == &shared.batches[0] ? 0 : 1];
}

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
    for (int i = 0; i < 2; i++) {
        batch* b = &shared.batches[i];
        handed* h = &shared.batch_state[i];
        if (h->chains_open && h->next_chain.load() < b->chains)
            return b;
        if (h->open && h->next.load() < b->count && (!found || b->first < found->first))
            found = b;
    }
    return found;
}

// Reads item i of b, or leaves it to the scan once the batch has read its
// bytes or the process has no descriptor left, and marks it.
static void read_item(batch* b, handed* h, int i, unsigned char* block)
{
    if (!shared.stopping && !shared.no_descriptors && h->bytes.load() < BATCH_BYTES) {
        bool none_left = false;
        h->bytes += read_ahead_name(&b->items[i], helper_read, block, &none_left);
        if (none_left)
            shared.no_descriptors = true;
    }
    h->done[i].store(true);
    if (shared.scan_waits.load()) {
        platform_lock();
        platform_wake_all(SCAN_CHANNEL);
        platform_unlock();
    }
}

static void run_helper()
{
    unsigned char* block = shared.blocks[shared.next_block++];
    for (;;) {
        platform_lock();
        batch* b;
        while (!(b = work_left()) && !shared.stopping)
            platform_wait(HELPERS_CHANNEL);
        handed* h = b ? state_of(b) : nullptr;
        if (b)
            h->inside++;
        platform_unlock();
        if (!b)
            return;
        for (int c; h->chains_open && (c = h->next_chain.fetch_add(1)) < b->chains;)
            batch_write_chain(b, c, shared.run, block);
        for (int i; !h->chains_open && (i = h->next.fetch_add(1)) < b->count;)
            read_item(b, h, i, block);
        platform_lock();
        if (--h->inside == 0)
            platform_wake_all(SCAN_CHANNEL);
        platform_unlock();
    }
}

// Waits, under the lock, until done says so.
template <typename F>
static void wait_until(F done)
{
    platform_lock();
    shared.scan_waits = true;
    while (!done())
        platform_wait(SCAN_CHANNEL);
    shared.scan_waits = false;
    platform_unlock();
}

void helpers_hand(batch* b)
{
    handed* h = state_of(b);
    h->next = 0;
    h->bytes = 0;
    for (int i = 0; i < b->count; i++)
        h->done[i].store(false, std::memory_order_relaxed);
    platform_lock();
    h->open = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
}

void helpers_take(batch* b, int i)
{
    handed* h = state_of(b);
    if (!h->done[i].load())
        wait_until([h, i] { return h->done[i].load(); });
}

void helpers_leave(batch* b)
{
    handed* h = state_of(b);
    wait_until([h] { return h->inside == 0; });
    platform_lock();
    h->open = false;
    platform_unlock();
}

void helpers_write_chains(batch* b)
{
    handed* h = state_of(b);
    h->next_chain = 0;
    platform_lock();
    h->chains_open = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
    wait_until([h, b] { return h->next_chain.load() >= b->chains && h->inside == 0; });
    // Under the lock, as the helpers look: none may still be reading the
    // batch's count of chains when the scan fills it again.
    platform_lock();
    h->chains_open = false;
    platform_unlock();
}

int helpers_grow(int wanted, bool writes_wait, const run_state* run)
{
    shared.run = run;
    bool wait = shared.reads_wait || writes_wait;
    int should = wait ? wanted : HELPERS_PER_CORE * platform.cores();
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
    platform_lock();
    shared.stopping = true;
    platform_wake_all(HELPERS_CHANNEL);
    platform_unlock();
    platform_thread_join_all();
    for (handed& h : shared.batch_state)
        h.open = false, h.chains_open = false, h.inside = 0;
    for (batch& b : shared.batches)
        b.count = 0, b.first = 0, b.end = 0;
    shared.stopping = shared.no_descriptors = shared.reads_wait = false;
    shared.reads_tried = shared.reads_waited = 0;
    shared.started = 0;
    shared.next_block = 0;
}
