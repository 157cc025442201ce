// One name that the listing gave, from the listing to its report: its
// paths (made once), its readings and where each came from, its plan, and
// what its write did.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sorter/saved_cache.h"

/// Where the saved demo's reading came from.
#define READ_BY_SCAN 0     // the scan's own, taken for this name
#define READ_AHEAD 1       // a helper's, or one kept for the level's names
#define READ_WITH_WRITE 2  // not yet: to be read with the write (writes wait)

/// Why a name is left alone before it is read, if it is.
enum name_left {
    NAME_SORTED,         // it is not
    NAME_PATH_TOO_LONG,  // its own path or its saved demo's does not fit
    NAME_INEXACT,        // its name only approximates the entry's
};

/// The directories a write needs, where one could not be made: save, and
/// the private directories of the demo directory and of save.
#define UNMADE_SAVE 1
#define UNMADE_DEMO_PRIVATE 2
#define UNMADE_SAVE_PRIVATE 3

struct name_record {
    char name[PLATFORM_NAME_SIZE];  // as the search gave it
    int exact;                      // as the search gave it
    int left_alone;                 // a name_left
    const char* candidate;          // its own path, its save name and its saved demo's
    const char* save_name;          // path, kept by the batch
    const char* saved;
    uint64_t saved_key;          // the host's key of saved, 0 for none
    int read_saved_ahead;        // a helper may read its saved demo
    ahead_reading ahead;         // what a helper read of it (key 0: nothing)
    ahead_reading saved_ahead;   // and of its saved demo
    demo_reading reading;        // the candidate's; once taken, the taken file's
    demo_reading saved_reading;  // the saved demo's
    int saved_source;            // READ_BY_SCAN ...
    reading_proof saved_proof;   // for READ_AHEAD: what its reading rests on
    int plan;                    // what it does, as it was carried out
    const char* link_name;       // for PLAN_STAY_SAVED_LINKED: the link to its saved demo
    int chain_next;              // the next name of its chain in its batch, or -1
    // What its write did.
    int error;                 // why the write failed (an errno), or 0
    int unmade;                // a directory it needed could not be made: an UNMADE_ kind
    int link_would_break;      // the move was refused: a relative link would break
    int moved;                 // a move into the saved path was tried, or found it changed
    int put_back;              // 0 back or never taken, n kept as kept name n, -1 left taken
    int put_back_error;        // why it was left taken (an errno)
    int saved_put_back;        // the saved demo, set aside and back: as put_back
    int saved_put_back_error;  // why it was left aside (an errno)
};
