// The threads of the work beside the scan, as a pool that a run owns: its
// threads, the one lock they share with the scan, and its wake-ups; and a
// lock of its own for a layer that helpers call into. One implementation
// per host, from what Windows XP has on Windows.
//
// These are not in the table of operations (platform.h): a test swaps the
// table's calls to fail or record the run's work on the file system, and
// the threads do no such work; a layer over the table is called from them
// and locks its own state with a platform_mutex.
#pragma once

/// Threads for work beside the scan, at most PLATFORM_THREADS at a time in
/// one pool, which has PLATFORM_CHANNELS wake-ups, each for one kind of
/// waiter.
#define PLATFORM_THREADS 32
#define PLATFORM_CHANNELS 2

struct platform_pool;
struct platform_mutex;

/// Makes a pool with no thread. Returns it, or null without memory.
platform_pool* platform_pool_open();

/// Starts run(context) on a new thread of pool with a small stack. Returns
/// 0, or -1 when none can be had. Called by one thread at a time.
int platform_pool_start(platform_pool* pool, void (*run)(void* context), void* context);

/// Waits until every thread of pool has ended.
void platform_pool_join(platform_pool* pool);

/// Frees pool, whose threads have all ended.
void platform_pool_close(platform_pool* pool);

/// Takes and gives back the lock of pool.
void platform_pool_lock(platform_pool* pool);
void platform_pool_unlock(platform_pool* pool);

/// Gives back the lock of pool, waits for platform_pool_wake_all on
/// channel, and takes it again.
void platform_pool_wait(platform_pool* pool, int channel);

/// Wakes every thread in platform_pool_wait on channel.
void platform_pool_wake_all(platform_pool* pool, int channel);

/// A lock of its own. Returns it, or null without memory.
platform_mutex* platform_mutex_open();
void platform_mutex_lock(platform_mutex* mutex);
void platform_mutex_unlock(platform_mutex* mutex);
void platform_mutex_close(platform_mutex* mutex);
