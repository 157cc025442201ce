// The threads of the work beside the scan, the one lock they share with it,
// and its wake-ups: one implementation per host, from what Windows XP has
// on Windows.
#pragma once

/// Threads for work beside the scan, at most PLATFORM_THREADS at a time,
/// and the one lock they share with it, with PLATFORM_CHANNELS wake-ups,
/// each for one kind of waiter.
#define PLATFORM_THREADS 32
#define PLATFORM_CHANNELS 2

/// Starts run on a new thread with a small stack. Returns 0, or -1 when
/// none can be had. Called by one thread at a time.
int platform_thread_start(void (*run)());

/// Waits until every thread started has ended.
void platform_thread_join_all();

/// Takes and gives back the shared lock.
void platform_lock();
void platform_unlock();

/// Gives back the lock, waits for platform_wake_all on channel, and takes
/// it again.
void platform_wait(int channel);

/// Wakes every thread in platform_wait on channel.
void platform_wake_all(int channel);
