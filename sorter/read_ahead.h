// Measuring ahead of the scan: helper threads read the next names of the
// scan's own directory search in batches (batch.h), each demo and its saved
// demo as the scan would, many files at a time, so that a collection on a
// slow disk or a network share costs the device's parallel read time rather
// than one round trip after the other. The scan goes through one batch while
// the helpers read the next. A helper's reading stands for what the scan
// prints only when the file at the path is provably the one the helper read
// (reading_proof.h); a move or delete never rests on one. Helpers never
// write, print nothing and fail silently.
#pragma once

#include "demo/demo_reader.h"
#include "platform/platform.h"

/// Names the scan goes past, and the time it takes at least, before the
/// helpers start: a smaller collection, or one read this fast, gains too
/// little to pay for threads (0 names starts them at once, whatever the
/// time). READ_AHEAD_OFF never starts them. Each program defines it.
extern long read_ahead_min_names;
#define READ_AHEAD_MIN_NAMES 32
#define READ_AHEAD_MIN_NS 10000000LL
#define READ_AHEAD_OFF (-1L)

/// At most this many names are read ahead of the name the scan is at, and
/// this many bytes: two batches.
#define READ_AHEAD_NAMES 128
#define READ_AHEAD_BYTES (8LL * 1024 * 1024)

/// Helper threads at most, each with one file open at a time: enough reads
/// in flight to keep a disk or a network share busy, whatever the cores,
/// since a helper waiting for its read costs no CPU. Measured: a cold disk
/// is read faster with 24 than with 16 (as fast as 16 threads that only
/// read), a share no faster with more.
#define READ_AHEAD_THREADS 24

/// Which file of the name the scan is at.
#define READ_AHEAD_CANDIDATE 0
#define READ_AHEAD_SAVED 1

/// Hands the names of search out to the scan from now on, search->name
/// first; read_ahead_end ends the search.
void read_ahead_begin(platform_search* search);

/// Puts the next name of the search in *name (until the next call) and
/// *exact. Returns 0, PLATFORM_SEARCH_END, or -1 (errno set) when the
/// directory could not be read on. Starts the helpers past
/// read_ahead_min_names names and READ_AHEAD_MIN_NS.
int read_ahead_next(const char** name, int* exact);

/// Reads the demo at path, the candidate or the saved demo (which) of the
/// name the scan is at, into *reading as read_demo does; or gives a
/// helper's reading of it, when it provably stands for the file at path
/// now. What is printed may rest on a helper's reading; a write may not.
void read_ahead_read_demo(int which, const char* path, demo_reading* reading);

/// Reads the saved demo at path of the name the scan is at as
/// read_ahead_read_demo does and returns 0; or, where writes wait (a share)
/// and no reading of it stands, reads nothing and returns 1: it is to be
/// read beside the others, with the writes of its save name.
int read_ahead_read_saved(const char* path, demo_reading* reading);

/// Whether the reading that read_ahead_read_demo last gave of which was a
/// helper's: a write may not rest on it.
int read_ahead_borrowed(int which);

/// What the handling of the name the scan is at found and did, when the
/// read-ahead has carried it out with its batch (the writes of a batch run
/// side by side, each save name's in its order), or null.
const struct demo_outcome* read_ahead_done();

/// Tells that the scan has moved a demo to the saved path: what was read
/// there before stands no more. No helper had it open meanwhile: helpers
/// read no saved demo of the batch the scan goes through.
void read_ahead_wrote(const char* saved);

/// Stops the helpers, waits for them, forgets what they read and ends the
/// search; the scan calls it before it returns. A new scan may start them
/// again.
void read_ahead_end();
