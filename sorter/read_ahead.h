// Measuring ahead of the scan: helper threads walk the demo directory a
// bounded window ahead of the scan, in its order, and read each demo and its
// saved demo as the scan would, many files at a time, so that a collection
// on a slow disk or a network share costs the device's parallel read time
// rather than one round trip after the other. The scan takes a helper's
// reading only when the file at the path is provably the one the helper
// read; anything else it reads itself, as it always did. Helpers never
// write, print nothing and fail silently.
#pragma once

#include "demo/demo_reader.h"

/// Names the scan goes past, and the time it takes at least, before the
/// helpers start: a smaller collection, or one read this fast, gains too
/// little to pay for threads (0 names starts them at once, whatever the
/// time). READ_AHEAD_OFF never starts them.
extern long read_ahead_min_names;
#define READ_AHEAD_MIN_NAMES 32
#define READ_AHEAD_MIN_NS 10000000LL
#define READ_AHEAD_OFF (-1L)

/// At most this many names, and about this many bytes, read ahead of the
/// name the scan is at.
#define READ_AHEAD_NAMES 128
#define READ_AHEAD_BYTES (8LL * 1024 * 1024)

/// Helper threads at most, each with one file open at a time: enough reads
/// in flight to keep a disk or a network share busy, whatever the cores,
/// since a helper waiting for its read costs no CPU. Measured: a cold disk
/// is read faster with 24 than with 16 (as fast as 16 threads that only
/// read), a share no faster with more.
#define READ_AHEAD_THREADS 24

/// A file changed less than this long before it was read (or after) may
/// have changed again within one tick of its time stamps, unseen: a reading
/// of it is not trusted.
#define READ_AHEAD_RACY_NS 2000000000LL

/// Which file of the name the scan is at.
#define READ_AHEAD_CANDIDATE 0
#define READ_AHEAD_SAVED 1

/// Tells that the scan moves on to the next name of run_settings.demo_dir;
/// starts the helpers after read_ahead_min_names and READ_AHEAD_MIN_NS.
void read_ahead_next();

/// Reads the demo at path, the candidate or the saved demo (which) of the
/// name the scan is at, into *reading as read_demo does; or gives the
/// helpers' reading of it, when the file at path is provably the one they
/// read, unchanged, and not written by the scan since. What is printed may
/// rest on a helper's reading; a move or delete may not.
void read_ahead_read_demo(int which, const char* path, demo_reading* reading);

/// Reads the demo at path again itself when the reading that
/// read_ahead_read_demo gave of it was a helper's; keeps one the scan took
/// itself. Before a move or delete, so that it rests on the file as the
/// scan finds it now: a change that the stat data cannot show (a write
/// through a shared mapping, a share's cache of attributes) can then at
/// most make a printed line stale.
void read_ahead_read_own(int which, const char* path, demo_reading* reading);

/// Tells that the scan is about to move or delete the file at path, and at
/// other unless it is null (waiting until no helper has either open), and
/// that it has done so: what the helpers read there before counts no more.
void read_ahead_begin_write(const char* path, const char* other);
void read_ahead_end_write();

/// Stops the helpers and waits for them; the scan calls it before it
/// returns. Afterwards a new scan may start them again.
void read_ahead_end();
