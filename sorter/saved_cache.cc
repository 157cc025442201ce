#include "sorter/saved_cache.h"

#include <cstring>

#include "platform/platform.h"

struct cache_entry {
    ahead_reading r;  // r.path 0 when free
    long last;        // the last name, in the order of the search, that uses it
};

static cache_entry table[SAVED_SLOTS];

// The slots filled since the last clear, so that a clear touches only
// those: a small collection's run then costs only the pages it used.
static int filled[SAVED_SLOTS];
static int filled_count;
static int filled_more;  // more than the list holds

uint64_t hash_path(const char* path)
{
    // One file under two spellings is one path: the saved demos of "a$1.cv"
    // and "A$2.cv" are one file on Windows, and one chain of writes.
    return platform_path_key(path);
}

static cache_entry* entry_of(uint64_t path)
{
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        cache_entry* e = &table[(path + i) % SAVED_SLOTS];
        if (e->r.path == path)
            return e;
    }
    return nullptr;
}

const ahead_reading* saved_cache_get(uint64_t path)
{
    cache_entry* e = entry_of(path);
    return e ? &e->r : nullptr;
}

int saved_cache_use(uint64_t path, long name)
{
    cache_entry* e = entry_of(path);
    if (e && e->last < name)
        e->last = name;
    return e != nullptr;
}

void saved_cache_put(const ahead_reading* r, long name, long passed)
{
    // Its own slot, else a free one, else one whose names are all passed.
    cache_entry* e = entry_of(r->path);
    for (uint64_t i = 0; !e && i < SAVED_PROBES; i++) {
        cache_entry* s = &table[(r->path + i) % SAVED_SLOTS];
        if (s->r.path == 0)
            e = s;
    }
    for (uint64_t i = 0; !e && i < SAVED_PROBES; i++) {
        cache_entry* s = &table[(r->path + i) % SAVED_SLOTS];
        if (s->last < passed)
            e = s;
    }
    if (!e)
        return;
    if (e->r.path == 0) {
        if (filled_count < SAVED_SLOTS)
            filled[filled_count++] = (int)(e - table);
        else
            filled_more = 1;
    }
    long last = e->r.path == r->path && e->last > name ? e->last : name;
    e->r = *r;
    e->last = last;
}

void saved_cache_read(const char* path, demo_reading* reading, long name, long passed)
{
    ahead_reading own;
    memset(&own, 0, sizeof own);
    own.proof.read_ns = platform.clock_ns();
    read_demo(path, reading);
    own.path = hash_path(path);
    own.reading = *reading;
    own.proof.before = reading->id;
    own.proof.finished =
        reading->result == DEMO_MEASURED && platform.stat_demo(path, &own.proof.after) == 0;
    saved_cache_put(&own, name, passed);
}

void saved_cache_drop(uint64_t path)
{
    cache_entry* e = entry_of(path);
    if (e)
        e->r.path = 0;
}

void saved_cache_clear()
{
    if (filled_more)
        memset(table, 0, sizeof table);
    else
        for (int i = 0; i < filled_count; i++)
            memset(&table[filled[i]], 0, sizeof table[0]);
    filled_count = 0;
    filled_more = 0;
}
