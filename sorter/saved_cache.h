// The readings of saved demos, by path, for the scan alone: the numbered
// attempts of a level share one saved demo, which is read once for them all
// while its reading provably stands, also where the directory lists the
// attempts far apart. A table of fixed size; an entry gives its place once
// the scan has gone past the last name that uses it.
#pragma once

#include <cstdint>

#include "demo/demo_reader.h"
#include "sorter/reading_proof.h"

/// Slots in all, and the slots from a path's own on where it may sit:
/// where all of them hold readings still in use, a path only costs a
/// reading more.
#define SAVED_SLOTS 1024
#define SAVED_PROBES 8

/// A reading taken ahead of the scan, and what it rests on; path is the
/// hash of the path read (hash_path), 0 for none.
struct ahead_reading {
    uint64_t path;
    demo_reading reading;
    reading_proof proof;
};

/// The hash of path that readings are kept by, letters folded
/// (platform_path_key); never 0.
uint64_t hash_path(const char* path);

/// The reading of path, or null.
const ahead_reading* saved_cache_get(uint64_t path);

/// Tells that the name numbered name uses the saved demo path, so that its
/// reading stays until the scan has gone past that name. Returns whether
/// there is one.
int saved_cache_use(uint64_t path, long name);

/// Keeps r, used by the names up to the one numbered name, in the place of
/// any reading of its path; it may take the place of one whose names all
/// come before the one numbered passed, or find no room.
void saved_cache_put(const ahead_reading* r, long name, long passed);

/// Reads the saved demo at path into *reading as read_demo does, and keeps
/// the reading as saved_cache_put does, to serve the names after it.
void saved_cache_read(const char* path, demo_reading* reading, long name, long passed);

/// Tells that the scan has written path: its reading stands no more.
void saved_cache_drop(uint64_t path);

/// Empties the table, so that a run starts with nothing of another.
void saved_cache_clear();
