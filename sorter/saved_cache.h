// The readings of saved demos, by path key, for the scan alone: the
// numbered attempts of a level share one saved demo, which is read once for
// them all until the run writes that save name, also where the directory
// lists the attempts far apart.
#pragma once

#include <cstdint>

#include "demo/demo_reader.h"
#include "sorter/reading_proof.h"

/// The table's first size, and its largest: it doubles while more than
/// half of it holds readings, so that a reading stays for every name of
/// its level, up to 8,192 levels at once (3 MiB); past that a reading
/// gives its place once the scan has gone past its names, and a path only
/// costs a reading more. A path sits within SAVED_PROBES slots of its own.
#define SAVED_SLOTS 1024
#define SAVED_SLOTS_MAX 16384
#define SAVED_PROBES 8

/// A reading taken ahead of the scan, and what it rests on; key is the
/// key of the path read (the host's path_key), 0 for none.
struct ahead_reading {
    uint64_t key;
    demo_reading reading;
    reading_proof proof;
};

struct saved_cache_entry {
    ahead_reading r;  // r.key 0 when free
    long last;        // the last name, in the order of the search, that uses it
};

/// A run's table, empty as it starts (zeroed): it takes memory with its
/// first reading.
struct saved_cache {
    saved_cache_entry* table;  // size entries, or null
    size_t size, used;
};

/// Frees what the table holds, and empties it.
void saved_cache_free(saved_cache* cache);

/// The reading of the path whose key is key, or null.
const ahead_reading* saved_cache_get(const saved_cache* cache, uint64_t key);

/// Tells that the name numbered name uses the saved demo of key, so that its
/// reading stays until the scan has gone past that name. Returns whether
/// there is one.
int saved_cache_use(saved_cache* cache, uint64_t key, long name);

/// Keeps r, used by the names up to the one numbered name, in the place of
/// any reading of its path; it may take the place of one whose names all
/// come before the one numbered passed, or find no room.
void saved_cache_put(saved_cache* cache, const ahead_reading* r, long name, long passed);

/// Tells that the scan has written the path whose key is key: its
/// reading stands no more.
void saved_cache_drop(saved_cache* cache, uint64_t key);
