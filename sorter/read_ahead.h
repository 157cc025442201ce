// Read-ahead for the scan: helper threads that walk the demo directory a
// bounded window ahead of the scan and asks the host to bring each demo and
// its saved demo into the cache, so that a collection not in the cache is
// read at the speed of the device rather than one file after the other. It
// is only a hint: it writes nothing, decides nothing, fails silently, and
// the scan reads and decides exactly as without it.
#pragma once

/// Names the scan goes past before the helpers start: a smaller collection
/// gains too little to pay for threads. READ_AHEAD_OFF never starts it.
extern long read_ahead_min_names;
#define READ_AHEAD_MIN_NAMES 32
#define READ_AHEAD_OFF (-1L)

/// At most this many names, and about this many bytes, hinted ahead of the
/// name the scan is at.
#define READ_AHEAD_NAMES 128
#define READ_AHEAD_BYTES (8LL * 1024 * 1024)

/// Helper threads at most (as many as the cores the process may use): they
/// keep reads in flight, and each waits for the host's calls in turn.
#define READ_AHEAD_THREADS 4

/// The helpers check the first names they hint against the cache and leave
/// when this many are all there already.
#define READ_AHEAD_CACHED_NAMES 64

/// Tells the read-ahead that the scan moves on to the next name of
/// run_settings.demo_dir; starts the helpers after read_ahead_min_names.
void read_ahead_next();

/// Stops the helpers and waits for them; the scan calls it before it
/// returns.
/// Afterwards a new scan may start a read-ahead again.
void read_ahead_end();
