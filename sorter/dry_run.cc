/*
 * Remembers, in a hash table keyed by saved path, the reading that each simulated move would leave
 * there. dry_run_moved copies the path and the reading in, replacing an earlier reading for the
 * same path, and dry_run_saved looks them up. The table is shared by these functions without a
 * lock, so calls must not overlap.
 */
#include "sorter/dry_run.h"

#include <cstdlib>
#include <cstring>

// An open-addressing table of saved paths, grown by doubling, so that a
// collection of any size is looked up in constant time.
struct moved_entry {
    char* saved;  // nullptr: free
    demo_reading reading;
};

static moved_entry* table;
static size_t table_size;  // a power of two, or 0
static size_t used;

static size_t hash_of(const char* s)
{
    size_t h = 14695981039346656037ull & (size_t)-1;
    for (; *s; s++)
        h = (h ^ (unsigned char)*s) * (size_t)1099511628211ull;
    return h;
}

static moved_entry* slot_of(moved_entry* in, size_t size, const char* saved)
{
    size_t i = hash_of(saved) & (size - 1);
    // Ends only because the table keeps free slots; the mask wraps the index at the power-of-two
    // size.
    while (in[i].saved && strcmp(in[i].saved, saved) != 0)
        i = (i + 1) & (size - 1);
    return &in[i];
}

void dry_run_clear()
{
    for (size_t i = 0; i < table_size; i++)
        free(table[i].saved);
    free(table);
    table = nullptr;
    table_size = used = 0;
}

static int grow()
{
    size_t size = table_size ? table_size * 2 : 64;
    moved_entry* bigger = static_cast<moved_entry*>(calloc(size, sizeof *bigger));
    if (!bigger)
        return -1;
    for (size_t i = 0; i < table_size; i++) {
        // The path strings change owner here, so only the old array is freed below.
        if (table[i].saved)
            *slot_of(bigger, size, table[i].saved) = table[i];
    }
    free(table);
    table = bigger;
    table_size = size;
    return 0;
}

int dry_run_moved(const char* saved, const demo_reading* reading)
{
    // Keeps the table at most half full: 64 slots hold 32 paths, and the next call doubles them.
    if ((used + 1) * 2 > table_size && grow() != 0)
        return -1;
    moved_entry* e = slot_of(table, table_size, saved);
    if (!e->saved) {
        size_t len = strlen(saved) + 1;
        e->saved = static_cast<char*>(malloc(len));
        if (!e->saved)
            return -1;
        memcpy(e->saved, saved, len);
        used++;
    }
    e->reading = *reading;
    return 0;
}

int dry_run_saved(const char* saved, demo_reading* reading)
{
    if (table_size == 0)
        return 0;
    const moved_entry* e = slot_of(table, table_size, saved);
    if (!e->saved)
        return 0;
    *reading = e->reading;
    return 1;
}
