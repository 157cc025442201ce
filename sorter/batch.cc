/*
 * Prepares names from the scan's search for helpers, reads their demos and orders the writes that
 * follow. batch_fill settles, name by name, which saved demos may be read ahead, and
 * batch_read_item then measures the candidate, and perhaps the saved demo, into the item. Once the
 * items have their plans, batch_link_chains groups those that share a saved path, and
 * batch_write_chain carries out one group in search order. No two chains have the same saved path.
 */
#include "sorter/batch.h"

#include <errno.h>

#include <cstring>

#include "sorter/demo_paths.h"

bool batch_uses(const batch* b, uint64_t path)
{
    for (int i = 0; b && i < b->count; i++) {
        // Matches an item even if its read_saved is 0: sharing the path is enough.
        if (b->items[i].saved_path == path)
            return true;
    }
    return false;
}

void batch_fill(batch* b, platform_search* search, bool* pending, long first, const batch* flight,
                uint64_t scan_saved)
{
    b->count = 0;
    b->chains = 0;
    b->sorted = false;
    b->first = first;
    b->end = 0;
    b->end_errno = 0;
    while (b->count < BATCH_NAMES) {
        if (!*pending) {
            // A batch that fills up leaves end at 0, so the search's end shows only in a later
            // batch.
            b->end = platform.search_next(search);
            if (b->end != 0) {
                b->end_errno = errno;
                break;
            }
        }
        *pending = false;
        batch_item* item = &b->items[b->count];
        memset(item, 0, sizeof *item);
        memcpy(item->name, search->name, sizeof item->name);
        item->exact = search->exact;
        char candidate[PLATFORM_PATH_SIZE];
        char save_name[PLATFORM_PATH_SIZE];
        char saved[PLATFORM_PATH_SIZE];
        // A name the scan leaves alone is not read here either.
        if (item->exact && make_demo_paths(item->name, candidate, save_name, saved) == 0)
            item->saved_path = hash_path(saved);
        uint64_t path = item->saved_path;
        bool cached = path != 0 && saved_cache_use(path, first + b->count);
        // No saved demo that the scan may write while helpers read it, and
        // each read once.
        item->read_saved = path != 0 && !cached && path != scan_saved &&
                           !batch_uses(flight, path) && !batch_uses(b, path);
        // Counted only now, so that batch_uses on b above saw the items before this one and not
        // the item itself.
        b->count++;
    }
    b->next.store(0);
    b->bytes.store(0);
}

// Reads the demo at path as the scan would into *out, with what the
// reading rests on. Returns the bytes read.
static long long measure(const char* path, long (*read_fn)(int, void*, size_t),
                         unsigned char* block, ahead_reading* out, bool* no_descriptors)
{
    memset(out, 0, sizeof *out);
    out->proof.read_ns = platform.clock_ns();
    demo_reading* r = &out->reading;
    int fd = platform.open_demo(path, &r->id);
    if (fd < 0) {
        *no_descriptors = *no_descriptors || fd == PLATFORM_NO_DESCRIPTORS;
        // out->path is still 0 here, which marks the demo as not read.
        return 0;
    }
    // Up to the size it had when opened: had it grown or shrunk since, its
    // identity afterwards would differ.
    out->path = hash_path(path);
    out->proof.before = r->id;
    // Gives after a defined value in case the chain below stops before file_identify.
    out->proof.after = r->id;
    out->proof.finished = read_open_demo(fd, read_fn, block, DEMO_BLOCK_SIZE, r->id.size, r) == 0 &&
                          r->result == DEMO_MEASURED &&
                          platform.file_identify(fd, &out->proof.after) == 0;
    platform.file_close(fd);
    return r->id.size;
}

long long batch_read_item(batch_item* item, long (*read_fn)(int, void*, size_t),
                          unsigned char* block, bool* no_descriptors)
{
    char candidate[PLATFORM_PATH_SIZE];
    char save_name[PLATFORM_PATH_SIZE];
    char saved[PLATFORM_PATH_SIZE];
    if (!item->exact || make_demo_paths(item->name, candidate, save_name, saved) != 0)
        return 0;
    long long bytes = measure(candidate, read_fn, block, &item->candidate, no_descriptors);
    // When opening the candidate found no descriptor left, the saved demo is not tried.
    if (item->read_saved && !*no_descriptors)
        bytes += measure(saved, read_fn, block, &item->saved, no_descriptors);
    return bytes;
}

void batch_link_chains(batch* b)
{
    b->chains = 0;
    for (int i = 0; i < b->count; i++) {
        batch_item* item = &b->items[i];
        item->chain_next = -1;
        int c = 0;
        // A path of 0 matches no chain, as only items with a path start one.
        while (c < b->chains && b->items[b->chain_first[c]].saved_path != item->saved_path)
            c++;
        if (c < b->chains) {
            int last = b->chain_first[c];
            while (b->items[last].chain_next >= 0)
                last = b->items[last].chain_next;
            // With saved paths A, A, B, A, where only the second and fourth items write,
            // chain_first[0] is 1 and items[1].chain_next is 3; items 0 and 2 stay outside.
            b->items[last].chain_next = i;
        } else if (item->writes && item->saved_path != 0) {
            b->chain_first[b->chains++] = i;
        }
    }
}

void batch_write_chain(batch* b, int c, unsigned char* block)
{
    int changed = 0;
    for (int i = b->chain_first[c]; i >= 0; i = b->items[i].chain_next) {
        sort_write(&b->items[i].outcome, changed, block);
        // Stays set for the rest of the chain, even after a later item that moves nothing.
        changed |= b->items[i].outcome.moved;
    }
}
