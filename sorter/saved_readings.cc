#include "sorter/saved_readings.h"

#include <cstring>

static saved_reading table[SAVED_SLOTS];

// The slots claimed since the last clear, so that a clear touches only
// those: a small collection's run then costs only the pages it used.
static int claimed[SAVED_SLOTS];
static int claimed_count;
static int claimed_more;  // more claims than the list holds

// The slot of path, or null.
static saved_reading* slot_of(uint64_t path)
{
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        saved_reading* s = &table[(path + i) % SAVED_SLOTS];
        if (s->path == path)
            return s;
    }
    return nullptr;
}

// A slot where path may go: a free one, else one whose reading no name
// from passed on uses; else null.
static saved_reading* room_for(uint64_t path, long passed)
{
    saved_reading* done = nullptr;
    for (uint64_t i = 0; i < SAVED_PROBES; i++) {
        saved_reading* s = &table[(path + i) % SAVED_SLOTS];
        if (s->path == 0)
            return s;
        if (!done && !s->busy && s->name < passed)
            done = s;
    }
    return done;
}

const saved_reading* saved_find(uint64_t path, long name)
{
    saved_reading* s = slot_of(path);
    if (s && s->name < name)
        s->name = name;
    return s;
}

int saved_claim(uint64_t path, long name, long passed)
{
    if (saved_find(path, name))
        return 0;
    saved_reading* s = room_for(path, passed);
    if (!s)
        return 0;
    memset(s, 0, sizeof *s);
    s->path = path;
    s->busy = 1;
    s->name = name;
    if (claimed_count < SAVED_SLOTS)
        claimed[claimed_count++] = (int)(s - table);
    else
        claimed_more = 1;
    return 1;
}

static void put(saved_reading* s, const demo_reading* reading, const reading_proof* proof)
{
    s->busy = 0;
    s->reading = *reading;
    s->proof = *proof;
}

void saved_fill(uint64_t path, const demo_reading* reading, const reading_proof* proof)
{
    saved_reading* s = slot_of(path);
    if (s && s->busy)
        put(s, reading, proof);
}

void saved_offer(uint64_t path, const demo_reading* reading, const reading_proof* proof)
{
    saved_reading* s = slot_of(path);
    if (s && !s->busy)
        put(s, reading, proof);
}

void saved_drop(uint64_t path)
{
    saved_reading* s = slot_of(path);
    if (s)
        memset(s, 0, sizeof *s);
}

void saved_clear()
{
    if (claimed_more)
        memset(table, 0, sizeof table);
    else
        for (int i = 0; i < claimed_count; i++)
            memset(&table[claimed[i]], 0, sizeof table[0]);
    claimed_count = 0;
    claimed_more = 0;
}
