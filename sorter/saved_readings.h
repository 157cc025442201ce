// The readings of saved demos, by path: the numbered attempts of a level
// share one saved demo, which is read once for them all while its reading
// provably stands. A small table of fixed size, whose readings give their
// place once the scan has gone past every name that uses them; its caller
// holds the helpers' lock around every call.
#pragma once

#include <cstdint>

#include "demo/demo_reader.h"
#include "sorter/reading_proof.h"

/// Slots in all, and the slots from a path's own on where it may sit:
/// where all of them hold readings still in use, a path only costs a
/// reading more.
#define SAVED_SLOTS 1024
#define SAVED_PROBES 8

/// One saved demo's reading; path is the hash of its path (never 0).
struct saved_reading {
    uint64_t path;
    int busy;   // a helper is reading it
    long name;  // the last name, in the order of the search, that uses it
    demo_reading reading;
    reading_proof proof;
};

/// Claims path, the saved demo of the name numbered name, for the caller (a
/// helper, or the scan) to read now; a reading that no name from passed on
/// uses may give its place. Returns 1 when the caller is to read it, or 0
/// when a reading of it is there or under way (which name then uses too),
/// or when the table has no room for it. Once the scan has looked at the
/// saved demo of the name it is at, a reading of it is there (or there is
/// no room) until the scan writes it or goes on to the next name: no
/// helper opens a saved demo that the scan is about to replace.
int saved_claim(uint64_t path, long name, long passed);

/// Ends the claim of path with the claimer's reading of it.
void saved_fill(uint64_t path, const demo_reading* reading, const reading_proof* proof);

/// Puts the scan's own reading of path in the place of the one there,
/// unless a claim of it is under way.
void saved_offer(uint64_t path, const demo_reading* reading, const reading_proof* proof);

/// The reading of path, or null; it may be busy. The name numbered name
/// uses it from now on, as after a claim.
const saved_reading* saved_find(uint64_t path, long name);

/// Tells that the scan has moved a demo to path: the reading from before
/// is dropped.
void saved_drop(uint64_t path);

/// Empties the table, so that a run starts with nothing of another.
void saved_clear();
