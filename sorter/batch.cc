/*
 * Takes names from the search into a batch, gives each its paths and decides whose saved demo a
 * helper may read early; once the items have plans, it groups their writes by saved demo. What
 * ties items together is saved_key: equal keys are taken as the same saved demo, and 0 keeps a
 * name out of early reading and out of the chains. A chain lists items in search order, so names
 * that share a saved demo are written in sequence.
 */
#include "sorter/batch.h"

#include <errno.h>

#include <cstring>

#include "sorter/demo_paths.h"
#include "sorter/plan.h"
#include "sorter/run.h"
#include "sorter/write.h"

static bool uses(const batch* b, uint64_t key)
{
    // A null b uses no key, so batch_fill can pass ahead as it came.
    for (int i = 0; b && i < b->count; i++) {
        if (b->items[i].saved_key == key)
            return true;
    }
    return false;
}

// A copy of path among b's paths.
static const char* keep_path(batch* b, const char* path)
{
    // The array has room for three paths of PLATFORM_PATH_SIZE for each item, as many as
    // make_paths keeps. The copies last until batch_fill sets paths_used back to 0.
    size_t size = strlen(path) + 1;
    char* copy = b->paths + b->paths_used;
    memcpy(copy, path, size);
    b->paths_used += size;
    return copy;
}

// Makes the paths of r, whose name the search gave, among b's.
static void make_paths(batch* b, name_record* r, run_state* run)
{
    const platform_operations* host = run->host;
    char candidate[PLATFORM_PATH_SIZE], save_name[PLATFORM_PATH_SIZE], saved[PLATFORM_PATH_SIZE];
    if (make_demo_paths(host, r->name, run->settings->demo_dir, run->save_dir, candidate, save_name,
                        saved) != 0) {
        // The key stays 0 from the memset in batch_fill, so this name joins no chain.
        r->left_alone = NAME_PATH_TOO_LONG;
        r->candidate = r->save_name = r->saved = "";
        return;
    }
    // In a save of another case, the one file of that name but for case.
    const char* own = run->save_folds ? save_names_find(&run->saved_names, save_name) : nullptr;
    if (own && platform_join_path(host, saved, sizeof saved, run->save_dir, own) != 0) {
        r->left_alone = NAME_PATH_TOO_LONG;
        r->candidate = r->save_name = r->saved = "";
        return;
    }
    r->candidate = keep_path(b, candidate);
    r->save_name = keep_path(b, save_name);
    r->saved = keep_path(b, saved);
    // A name the host could only approximate may be another file's.
    if (!r->exact)
        r->left_alone = NAME_INEXACT;
    else
        r->saved_key = host->path_key(host, r->saved);
}

void batch_fill(batch* b, int most, platform_search* search, bool* pending, long first,
                const batch* ahead, uint64_t scan_saved, run_state* run)
{
    b->count = 0;
    b->chains = 0;
    b->first = first;
    b->end = 0;
    b->end_errno = 0;
    b->paths_used = 0;
    while (b->count < most) {
        if (!*pending) {
            // A pending name is already in search; searching again here would skip it.
            b->end = run->host->search_next(run->host, search);
            if (b->end != 0) {
                b->end_errno = errno;
                break;
            }
        }
        *pending = false;
        name_record* r = &b->items[b->count];
        memset(r, 0, sizeof *r);
        memcpy(r->name, search->name, sizeof r->name);
        r->exact = search->exact;
        make_paths(b, r, run);
        uint64_t key = r->saved_key;
        bool kept = key != 0 && saved_cache_use(&run->cache, key, first + b->count);
        // No saved demo that the scan may write while helpers read it, and
        // each read once.
        r->read_saved_ahead =
            key != 0 && !kept && key != scan_saved && !uses(ahead, key) && !uses(b, key);
        // Counted only now, so that uses(b, key) above compares the item with those before it and
        // not with itself.
        b->count++;
    }
}

void batch_link_chains(batch* b)
{
    // With keys A, A, B, A, of which only items 1 and 2 write, the chains begin at 1 and 2, and
    // item 1 links to item 3; item 0 comes before the first write and stays out.
    b->chains = 0;
    for (int i = 0; i < b->count; i++) {
        name_record* r = &b->items[i];
        r->chain_next = -1;
        int c = 0;
        while (c < b->chains && b->items[b->chain_first[c]].saved_key != r->saved_key)
            c++;
        if (c < b->chains) {
            int last = b->chain_first[c];
            while (b->items[last].chain_next >= 0)
                last = b->items[last].chain_next;
            b->items[last].chain_next = i;
        } else if (r->saved_key != 0 &&
                   (plan_writes(r->plan) || r->saved_source == READ_WITH_WRITE)) {
            b->chain_first[b->chains++] = i;
        }
    }
}

void batch_write_chain(batch* b, int c, run_state* run, unsigned char* block)
{
    int changed = 0;
    for (int i = b->chain_first[c]; i >= 0; i = b->items[i].chain_next) {
        // An item is told only of moves before its own, so changed is updated after the write.
        write_name(&b->items[i], run, changed, block);
        changed |= b->items[i].moved;
    }
}
