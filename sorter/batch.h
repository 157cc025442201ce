// A batch of the next names of the scan's search, which helpers read ahead
// while the scan works through the batch before it: each item is one name,
// with the readings of its candidate and, where the batch allows, of its
// saved demo. The scan fills a batch while no helper is in it; helpers take
// its items by one counter and write only their own.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "sorter/saved_cache.h"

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
};

struct batch {
    batch_item items[BATCH_NAMES];
    int count;      // of items
    long first;     // the number of its first name, from 0 in the search's order
    int end;        // what the search gave after its last item: 0, PLATFORM_SEARCH_END or -1
    int end_errno;  // the reason of a search that failed there
    int inside;     // helpers in it; under the helpers' lock
    bool open;      // handed to helpers; under the helpers' lock
    std::atomic<int> next;         // the item the next helper takes
    std::atomic<long long> bytes;  // read for its items so far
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
