#include "sorter/helpers.h"

#include <atomic>
#include <cstdlib>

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
struct handed_batch {
    std::atomic<int> next;  // the item the next helper takes
    std::atomic<bool> done[BATCH_NAMES];
    std::atomic<long long> bytes;  // read for its items so far
    std::atomic<int> next_chain;
    std::atomic<bool> chains_open;
    bool open;   // handed to read; under the lock
    int inside;  // helpers in it; under the lock
};

// The helpers of one run: the run's batches and their counters; the flags
// and counts of all of them; the block each reads into.
struct helper_pool {
    run_state* run;
    platform_pool* threads;
    handed_batch handed[RUN_BATCHES];
    std::atomic<bool> stopping, no_descriptors, reads_wait;
    // The item's flag the scan waits for, or null: only the helper that
    // reads that item wakes it.
    std::atomic<const std::atomic<bool>*> awaited;
    std::atomic<long> reads_tried, reads_waited;
    int started;  // helpers, counted by the scan
    // Only the pages that a helper fills count.
    unsigned char blocks[READ_AHEAD_THREADS][DEMO_BLOCK_SIZE];
    std::atomic<int> next_block;
};

static handed_batch* handed_of(helper_pool* helpers, const batch* b)
{
    return &helpers->handed[b - helpers->run->batches];
}

// A helper's read: from memory while no read has had to wait.
static long helper_read(void* context, int fd, void* buf, size_t size)
{
    helper_pool* helpers = static_cast<helper_pool*>(context);
    const platform_operations* host = helpers->run->host;
    if (!helpers->reads_wait.load(std::memory_order_relaxed)) {
        long tried = helpers->reads_tried.fetch_add(1, std::memory_order_relaxed) + 1;
        long got = host->file_read_cached(host, fd, buf, size);
        if (got > 0)
            return got;
        // 0 may mean only that nothing is in memory: file_read says.
        if (got == PLATFORM_WOULD_WAIT) {
            long waited = helpers->reads_waited.fetch_add(1, std::memory_order_relaxed) + 1;
            if (waited >= READS_WAITED_FOR_ALL && waited * 8 >= tried)
                helpers->reads_wait.store(true, std::memory_order_relaxed);
        }
    }
    return host->file_read(host, fd, buf, size);
}

// The batch with chains left to write, or else the open batch with items
// left to read whose names come first, or null; under the lock.
static batch* work_left(helper_pool* helpers)
{
    batch* found = nullptr;
    for (int i = 0; i < RUN_BATCHES; i++) {
        batch* b = &helpers->run->batches[i];
        handed_batch* h = &helpers->handed[i];
        if (h->chains_open && h->next_chain.load() < b->chains)
            return b;
        if (h->open && h->next.load() < b->count && (!found || b->first < found->first))
            found = b;
    }
    return found;
}

// Reads item i of b, or leaves it to the scan once the batch has read its
// bytes or the process has no descriptor left, and marks it.
static void read_item(helper_pool* helpers, batch* b, handed_batch* h, int i, unsigned char* block)
{
    if (!helpers->stopping && !helpers->no_descriptors && h->bytes.load() < BATCH_BYTES) {
        bool none_left = false;
        h->bytes += read_ahead_name(helpers->run->host, &b->items[i], helper_read, helpers, block,
                                    &none_left);
        if (none_left)
            helpers->no_descriptors = true;
    }
    h->done[i].store(true);
    if (helpers->awaited.load() == &h->done[i]) {
        platform_pool_lock(helpers->threads);
        platform_pool_wake_all(helpers->threads, SCAN_CHANNEL);
        platform_pool_unlock(helpers->threads);
    }
}

static void run_helper(void* context)
{
    helper_pool* helpers = static_cast<helper_pool*>(context);
    platform_pool* threads = helpers->threads;
    unsigned char* block = helpers->blocks[helpers->next_block++];
    for (;;) {
        platform_pool_lock(threads);
        batch* b;
        while (!(b = work_left(helpers)) && !helpers->stopping)
            platform_pool_wait(threads, HELPERS_CHANNEL);
        handed_batch* h = b ? handed_of(helpers, b) : nullptr;
        if (b)
            h->inside++;
        platform_pool_unlock(threads);
        if (!b)
            return;
        for (int c; h->chains_open && (c = h->next_chain.fetch_add(1)) < b->chains;)
            batch_write_chain(b, c, helpers->run, block);
        for (int i; !h->chains_open && (i = h->next.fetch_add(1)) < b->count;)
            read_item(helpers, b, h, i, block);
        platform_pool_lock(threads);
        if (--h->inside == 0)
            platform_pool_wake_all(threads, SCAN_CHANNEL);
        platform_pool_unlock(threads);
    }
}

// Waits, under the lock, until done says so.
template <typename F>
static void wait_until(helper_pool* helpers, F done)
{
    platform_pool_lock(helpers->threads);
    while (!done())
        platform_pool_wait(helpers->threads, SCAN_CHANNEL);
    platform_pool_unlock(helpers->threads);
}

helper_pool* helpers_open(run_state* run)
{
    // Zeroed by calloc, which costs no page until it is written.
    helper_pool* helpers = static_cast<helper_pool*>(calloc(1, sizeof(helper_pool)));
    if (!helpers)
        return nullptr;
    helpers->run = run;
    helpers->threads = platform_pool_open();
    if (!helpers->threads) {
        free(helpers);
        return nullptr;
    }
    return helpers;
}

void helpers_hand(helper_pool* helpers, batch* b)
{
    if (!helpers)
        return;
    handed_batch* h = handed_of(helpers, b);
    h->next = 0;
    h->bytes = 0;
    for (int i = 0; i < b->count; i++)
        h->done[i].store(false, std::memory_order_relaxed);
    platform_pool_lock(helpers->threads);
    h->open = true;
    platform_pool_wake_all(helpers->threads, HELPERS_CHANNEL);
    platform_pool_unlock(helpers->threads);
}

void helpers_take(helper_pool* helpers, batch* b, int i)
{
    if (!helpers)
        return;
    handed_batch* h = handed_of(helpers, b);
    if (h->done[i].load())
        return;
    // Told before done is looked at again, as the helper marks done before
    // it looks here: one of the two sees the other.
    platform_pool_lock(helpers->threads);
    helpers->awaited = &h->done[i];
    while (!h->done[i].load())
        platform_pool_wait(helpers->threads, SCAN_CHANNEL);
    helpers->awaited = nullptr;
    platform_pool_unlock(helpers->threads);
}

void helpers_leave(helper_pool* helpers, batch* b)
{
    if (!helpers)
        return;
    handed_batch* h = handed_of(helpers, b);
    wait_until(helpers, [h] { return h->inside == 0; });
    platform_pool_lock(helpers->threads);
    h->open = false;
    platform_pool_unlock(helpers->threads);
}

void helpers_write_chains(helper_pool* helpers, batch* b)
{
    handed_batch* h = handed_of(helpers, b);
    h->next_chain = 0;
    platform_pool_lock(helpers->threads);
    h->chains_open = true;
    platform_pool_wake_all(helpers->threads, HELPERS_CHANNEL);
    platform_pool_unlock(helpers->threads);
    wait_until(helpers, [h, b] { return h->next_chain.load() >= b->chains && h->inside == 0; });
    // Under the lock, as the helpers look: none may still be reading the
    // batch's count of chains when the scan fills it again.
    platform_pool_lock(helpers->threads);
    h->chains_open = false;
    platform_pool_unlock(helpers->threads);
}

int helpers_grow(helper_pool* helpers, int wanted, bool writes_wait)
{
    const platform_operations* host = helpers->run->host;
    bool wait = helpers->reads_wait || writes_wait;
    int should = wait ? wanted : HELPERS_PER_CORE * host->cores(host);
    if (!wait && should > HELPERS_FROM_MEMORY)
        should = HELPERS_FROM_MEMORY;
    for (; helpers->started < should && helpers->started < wanted; helpers->started++) {
        if (platform_pool_start(helpers->threads, run_helper, helpers) != 0)
            break;
    }
    return helpers->started;
}

bool helpers_reads_wait(const helper_pool* helpers)
{
    return helpers && helpers->reads_wait;
}

void helpers_close(helper_pool* helpers)
{
    if (!helpers)
        return;
    platform_pool_lock(helpers->threads);
    helpers->stopping = true;
    platform_pool_wake_all(helpers->threads, HELPERS_CHANNEL);
    platform_pool_unlock(helpers->threads);
    platform_pool_join(helpers->threads);
    platform_pool_close(helpers->threads);
    free(helpers);
}
