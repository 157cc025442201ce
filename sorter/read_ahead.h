// Measuring ahead of the scan: helper threads walk the demo directory a
// bounded window ahead of the scan, in its order, and read each demo and its
// saved demo as the scan would, many files at a time, so that a collection
// on a slow disk or a network share costs the device's parallel read time
// rather than one round trip after the other. A helper's reading stands
// for what the scan prints only when the file at the path is provably the
// one the helper read (reading_proof.h); a move or delete never rests on
// one. Helpers never write, print nothing and fail silently.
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

/// At most this many names ahead of the name the scan is at; and no
/// helper starts on another name once this many bytes are read ahead.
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

/// Tells that the scan comes to the next name of run_settings.demo_dir;
/// starts the helpers after read_ahead_min_names and READ_AHEAD_MIN_NS.
void read_ahead_next();

/// Reads the demo at path, the candidate or the saved demo (which) of the
/// name the scan is at, into *reading as read_demo does; or gives a
/// helper's reading of it, when it provably stands for the file at path
/// now. What is printed may rest on a helper's reading; a write may not.
void read_ahead_read_demo(int which, const char* path, demo_reading* reading);

/// Reads the demo at path again itself when the reading that
/// read_ahead_read_demo gave of it was a helper's; keeps one the scan took
/// itself. Called before a move or delete, so that the write rests on the
/// file as the scan finds it now: a change that the stat data cannot show
/// (a write through a shared mapping, a share's cache of attributes) can
/// then at most make a printed line stale.
void read_ahead_read_own(int which, const char* path, demo_reading* reading);

/// Tells that the scan has moved a demo to the saved path: what was read
/// there before stands no more. No helper had it open meanwhile: from the
/// scan's look at the saved demo of its name on, none opens it.
void read_ahead_wrote(const char* saved);

/// Stops the helpers, waits for them and forgets what they read; the scan
/// calls it before it returns. A new scan may start them again.
void read_ahead_end();
