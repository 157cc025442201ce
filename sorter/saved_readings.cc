#include "sorter/saved_readings.h"

#include <cstring>

static saved_reading table[SAVED_SLOTS];
static int used;  // whether anything was put in since the last clear

// The slot of path: its own, else a free one where it may go, else null.
static saved_reading* slot_of(uint64_t path, int take)
{
    saved_reading* free_slot = nullptr;
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        saved_reading* s = &table[(path + i) % SAVED_SLOTS];
        if (s->path == path)
            return s;
        if (s->path == 0 && !free_slot)
            free_slot = s;
    }
    return take ? free_slot : nullptr;
}

int saved_claim(uint64_t path)
{
    if (slot_of(path, 0))
        return 0;
    saved_reading* s = slot_of(path, 1);
    if (!s)
        return 0;
    memset(s, 0, sizeof *s);
    s->path = path;
    s->busy = 1;
    used = 1;
    return 1;
}

static void put(saved_reading* s, uint64_t path, const demo_reading* reading,
                const reading_proof* proof)
{
    s->path = path;
    s->busy = 0;
    s->reading = *reading;
    s->proof = *proof;
    used = 1;
}

void saved_fill(uint64_t path, const demo_reading* reading, const reading_proof* proof)
{
    saved_reading* s = slot_of(path, 0);
    if (s && s->busy)
        put(s, path, reading, proof);
}

void saved_offer(uint64_t path, const demo_reading* reading, const reading_proof* proof)
{
    saved_reading* s = slot_of(path, 0);
    if (s && !s->busy)
        put(s, path, reading, proof);
}

const saved_reading* saved_find(uint64_t path)
{
    return slot_of(path, 0);
}

void saved_drop(uint64_t path)
{
    saved_reading* s = slot_of(path, 0);
    if (s)
        memset(s, 0, sizeof *s);
}

void saved_clear()
{
    // Only what a run used, so that a run without helpers touches none of it.
    if (used)
        memset(table, 0, sizeof table);
    used = 0;
}
