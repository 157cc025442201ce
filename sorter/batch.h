// A batch of the next names of the scan's search, which helpers read ahead
// while the scan works through the batch before it: each item is one name,
// with the readings of its candidate and, where the batch allows, of its
// saved demo, and the outcome of its handling. The scan fills a batch while
// no helper is in it; helpers take its items, and then the chains of its
// writes, by one counter each, and write only their own.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "sorter/saved_cache.h"
#include "sorter/sort_file.h"

/// Names in a batch, and the bytes at which no helper starts another item:
/// two batches in flight hold the window of names and bytes ahead.
#define BATCH_NAMES 64
#define BATCH_BYTES (4LL * 1024 * 1024)

/// One name of a batch, and what helpers read of it.
struct batch_item {
    char name[PLATFORM_NAME_SIZE];
    int exact;                       // as the search gave it
    uint64_t saved_path;             // the hash of its saved demo's path, 0 when it has none
    int read_saved;                  // a helper may read its saved demo
    ahead_reading candidate, saved;  // path 0: not read
    demo_outcome outcome;            // of its handling, once the batch is sorted
    bool writes;                     // its plan moves or deletes it
    int chain_next;                  // the next item of its chain, or -1
};

struct batch {
    batch_item items[BATCH_NAMES];
    int count;      // of items
    long first;     // the number of its first name, from 0 in the search's order
    int end;        // what the search gave after its last item: 0, PLATFORM_SEARCH_END or -1
    int end_errno;  // the reason of a search that failed there
    int inside;     // helpers in it; under the helpers' lock
    bool open;      // handed to helpers to read; under the helpers' lock
    std::atomic<int> next;         // the item the next helper takes
    std::atomic<long long> bytes;  // read for its items so far
    // The chains of its writes: one for each save name that a name writes,
    // from that name on, each to be carried out in its order.
    int chains;
    int chain_first[BATCH_NAMES];
    bool chains_open;             // handed to helpers to write; under the lock
    std::atomic<int> next_chain;  // the chain the next helper takes
    bool sorted;                  // every item has its outcome
};

/// Fills b with the names that follow in search, the first numbered first,
/// up to BATCH_NAMES or the search's end: search->name first when *pending
/// (it was not taken yet), and no name is left pending. A helper may read
/// an item's saved demo only where neither flight (the batch the scan goes
/// through before this one, or null) nor the scan's own name of this
/// moment (its saved demo's hash, or 0) uses it, the cache holds no reading
/// of it and no item before in b reads it.
void batch_fill(batch* b, platform_search* search, bool* pending, long first, const batch* flight,
                uint64_t scan_saved);

/// Whether some item of b has the saved demo whose hash is path.
bool batch_uses(const batch* b, uint64_t path);

/// Reads the item's candidate, and its saved demo when it may, as the
/// scan would, into the item, with read_fn into block. Returns the bytes
/// read; sets *no_descriptors when the process has none left.
long long batch_read_item(batch_item* item, long (*read_fn)(int, void*, size_t),
                          unsigned char* block, bool* no_descriptors);

/// Links the items of b into chains: one for each save name whose item
/// writes, from that item on, all the items of that save name in their
/// order. Called once every item has its outcome's plan.
void batch_link_chains(batch* b);

/// Carries out the writes of chain c of b in its order, as sort_write
/// does, with block to read into: a name after one that moved a demo to
/// the saved path reads that anew.
void batch_write_chain(batch* b, int c, unsigned char* block);
