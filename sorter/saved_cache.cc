#include "sorter/saved_cache.h"

#include <cstdlib>

// The slot of the i-th probe for key in a table of size slots.
static size_t probe(const saved_cache* cache, uint64_t key, size_t i)
{
    return (size_t)(key + i) & (cache->size - 1);
}

static int slot_of(const saved_cache* cache, uint64_t key)
{
    for (size_t i = 0; cache->table && i < SAVED_PROBES; i++) {
        size_t slot = probe(cache, key, i);
        if (cache->table[slot].r.key == key)
            return (int)slot;
    }
    return -1;
}

// A free slot for key, or -1.
static int free_slot(const saved_cache* cache, uint64_t key)
{
    for (size_t i = 0; cache->table && i < SAVED_PROBES; i++) {
        size_t slot = probe(cache, key, i);
        if (cache->table[slot].r.key == 0)
            return (int)slot;
    }
    return -1;
}

// Doubles the table, or makes its first. Returns 0, or -1 at its largest
// or without memory: it stays as it was.
static int grow(saved_cache* cache)
{
    size_t size = cache->size ? cache->size * 2 : SAVED_SLOTS;
    auto* table = static_cast<saved_cache_entry*>(
        size <= SAVED_SLOTS_MAX ? calloc(size, sizeof(saved_cache_entry)) : nullptr);
    if (!table)
        return -1;
    saved_cache bigger = {table, size, 0};
    for (size_t i = 0; i < cache->size; i++) {
        const saved_cache_entry& e = cache->table[i];
        int slot = e.r.key != 0 ? free_slot(&bigger, e.r.key) : -1;
        if (slot >= 0) {
            table[slot] = e;
            bigger.used++;
        }
    }
    free(cache->table);
    *cache = bigger;
    return 0;
}

void saved_cache_free(saved_cache* cache)
{
    free(cache->table);
    *cache = {nullptr, 0, 0};
}

const ahead_reading* saved_cache_get(const saved_cache* cache, uint64_t key)
{
    int slot = slot_of(cache, key);
    return slot >= 0 ? &cache->table[slot].r : nullptr;
}

int saved_cache_use(saved_cache* cache, uint64_t key, long name)
{
    int slot = slot_of(cache, key);
    if (slot >= 0 && cache->table[slot].last < name)
        cache->table[slot].last = name;
    return slot >= 0;
}

void saved_cache_put(saved_cache* cache, const ahead_reading* r, long name, long passed)
{
    // Its own slot, else a free one (in a table grown while more than
    // half is used), else one whose names are all passed.
    int slot = slot_of(cache, r->key);
    if (slot < 0 && (cache->used + 1) * 2 > cache->size)
        grow(cache);
    if (slot < 0 && (slot = free_slot(cache, r->key)) < 0 && grow(cache) == 0)
        slot = free_slot(cache, r->key);
    for (size_t i = 0; slot < 0 && cache->table && i < SAVED_PROBES; i++) {
        size_t s = probe(cache, r->key, i);
        if (cache->table[s].last < passed)
            slot = (int)s;
    }
    if (slot < 0)
        return;
    saved_cache_entry& e = cache->table[slot];
    if (e.r.key == 0)
        cache->used++;
    long last = e.r.key == r->key && e.last > name ? e.last : name;
    e.r = *r;
    e.last = last;
}

void saved_cache_drop(saved_cache* cache, uint64_t key)
{
    int slot = slot_of(cache, key);
    if (slot >= 0) {
        cache->table[slot].r.key = 0;
        cache->used--;
    }
}
