// A batch of the next names of the search: one record each (name.h), with
// the paths the batch made for it; and the chains of its writes, one for
// each save name that a name of it writes, to be carried out in its order.
#pragma once

#include "platform/platform.h"
#include "sorter/name.h"

struct run_state;

/// Names in a batch, and the bytes at which no helper starts another item:
/// two batches in flight hold the window of names and bytes ahead.
#define BATCH_NAMES 64
#define BATCH_BYTES (4LL * 1024 * 1024)

struct batch {
    name_record items[BATCH_NAMES];
    int count;      // of items
    long first;     // the number of its first name, from 0 in the search's order
    int end;        // what the search gave after its last item: 0, PLATFORM_SEARCH_END or -1
    int end_errno;  // the reason of a search that failed there
    int chains;
    int chain_first[BATCH_NAMES];
    // The items' paths, one after the other: only the pages they fill count.
    char paths[BATCH_NAMES * 3 * PLATFORM_PATH_SIZE];
    size_t paths_used;
};

/// Fills b with up to most names that follow in search, the first
/// numbered first: search->name first when *pending (it was not taken
/// yet), and no name is left pending. Makes each name's paths; a helper
/// may read an item's saved demo only where neither ahead (a batch of
/// names before these that may be in flight, or null) nor the scan's own
/// name of this moment (its saved demo's key, or 0) uses it, the run keeps
/// no reading of it, and no item before in b reads it.
void batch_fill(batch* b, int most, platform_search* search, bool* pending, long first,
                const batch* ahead, uint64_t scan_saved, run_state* run);

/// Links the items of b into chains: one for each save name whose item
/// writes, from that item on, all the items of that save name in their
/// order. Called once every item has its plan.
void batch_link_chains(batch* b);

/// Carries out the writes of chain c of b in its order (write.h), with
/// block to read into: a name after one that moved a demo to the saved
/// path reads that anew.
void batch_write_chain(batch* b, int c, run_state* run, unsigned char* block);
