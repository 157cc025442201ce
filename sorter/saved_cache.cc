#include "sorter/saved_cache.h"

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
