#include "sorter/saved_cache.h"

#include <cstring>

static int slot_of(const saved_cache* cache, uint64_t key)
{
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        int slot = (int)((key + i) % SAVED_SLOTS);
        if (cache->table[slot].r.key == key)
            return slot;
    }
    return -1;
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
    // Its own slot, else a free one, else one whose names are all passed.
    int slot = slot_of(cache, r->key);
    for (uint64_t i = 0; slot < 0 && i < SAVED_PROBES; i++) {
        int s = (int)((r->key + i) % SAVED_SLOTS);
        if (cache->table[s].r.key == 0)
            slot = s;
    }
    for (uint64_t i = 0; slot < 0 && i < SAVED_PROBES; i++) {
        int s = (int)((r->key + i) % SAVED_SLOTS);
        if (cache->table[s].last < passed)
            slot = s;
    }
    if (slot < 0)
        return;
    auto& e = cache->table[slot];
    if (e.r.key == 0) {
        if (cache->filled_count < SAVED_SLOTS)
            cache->filled[cache->filled_count++] = slot;
        else
            cache->filled_more = 1;
    }
    long last = e.r.key == r->key && e.last > name ? e.last : name;
    e.r = *r;
    e.last = last;
}

void saved_cache_drop(saved_cache* cache, uint64_t key)
{
    int slot = slot_of(cache, key);
    if (slot >= 0)
        cache->table[slot].r.key = 0;
}

void saved_cache_clear(saved_cache* cache)
{
    if (cache->filled_more)
        memset(cache->table, 0, sizeof cache->table);
    else
        for (int i = 0; i < cache->filled_count; i++)
            memset(&cache->table[cache->filled[i]], 0, sizeof cache->table[0]);
    cache->filled_count = 0;
    cache->filled_more = 0;
}
