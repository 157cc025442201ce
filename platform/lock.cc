// The turns that runs take on one collection, for both hosts over the
// host's steps: a byte-range lock on one file, and the lock of the release
// before; the waits for a lock that the host cannot wait for itself.
#include <errno.h>

#include "platform/platform.h"

// How long a wait for a lock that cannot be waited for pauses between
// tries, and how many tries a lock file that may not be opened gets (a
// run that let go removes it, which denies it for a moment; so does a
// folder that may not be written to, given up after a few seconds).
#define LOCK_PAUSE_MS 50
#define LOCK_DENIED_TRIES 100

// Calls held's waiting the first time only: the run waits once, whichever
// lock it waits for.
static void wait_once(platform_hold_record* held)
{
    void (*waiting)(void*) = held->waiting;
    held->waiting = nullptr;
    if (waiting)
        waiting(held->context);
}

// Opens the lock file of held, waiting while it is busy. Returns it,
// PLATFORM_NO_LOCK (errno) or PLATFORM_LOCK_AGAIN.
static intptr_t open_lock_file(const platform_operations* host, platform_hold_record* held)
{
    for (int denied = 0;;) {
        intptr_t lock = host->lock_open(host, held->lock_path);
        if (lock != PLATFORM_LOCK_BUSY)
            return lock;
        if (errno == EACCES && ++denied >= LOCK_DENIED_TRIES)
            return PLATFORM_NO_LOCK;
        wait_once(held);
        host->pause(host, LOCK_PAUSE_MS);
    }
}

// Takes the lock of the open lock file, waiting for another run that has
// it. Returns 0, or -1.
static int take_lock(const platform_operations* host, platform_hold_record* held, intptr_t lock)
{
    int taken = host->lock_take(host, lock, 0);
    if (taken != PLATFORM_LOCK_BUSY)
        return taken;
    wait_once(held);
    while ((taken = host->lock_take(host, lock, 1)) == PLATFORM_LOCK_BUSY)
        host->pause(host, LOCK_PAUSE_MS);
    return taken;
}

// Takes the lock file of dir into held: a run that lets go removes it
// while it holds it, so a run that got the lock of a file no longer at the
// path tries again. Returns 0, or -1.
static int take_lock_file(const platform_operations* host, platform_hold_record* held,
                          const char* dir)
{
    if (platform_join_path(host, held->lock_path, sizeof held->lock_path, dir,
                           PLATFORM_LOCK_NAME) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (;;) {
        intptr_t lock = open_lock_file(host, held);
        if (lock == PLATFORM_LOCK_AGAIN)
            continue;
        if (lock == PLATFORM_NO_LOCK)
            return -1;
        if (take_lock(host, held, lock) != 0) {
            int error = errno;
            host->lock_close(host, lock, nullptr);
            errno = error;
            return -1;
        }
        if (host->lock_is_at(host, lock, held->lock_path)) {
            held->lock = lock;
            return 0;
        }
        host->lock_close(host, lock, nullptr);
    }
}

void platform_hold_nothing(platform_hold_record* held)
{
    held->lock = held->old_lock = PLATFORM_NO_LOCK;
    held->lock_path[0] = '\0';
    held->waiting = nullptr;
    held->context = nullptr;
}

int platform_hold(const platform_operations* host, platform_hold_record* held, const char* dir,
                  void (*waiting)(void* context), void* context)
{
    // The locks live with the open files: a run that is killed lets go.
    // That of the release before is taken first, by every run.
    platform_hold_nothing(held);
    held->waiting = waiting;
    held->context = context;
    held->old_lock = host->old_lock_take(host, dir, 0);
    if (held->old_lock == PLATFORM_LOCK_BUSY) {
        wait_once(held);
        held->old_lock = host->old_lock_take(host, dir, 1);
    }
    int locked = take_lock_file(host, held, dir);
    held->waiting = nullptr;
    return locked;
}

void platform_release(const platform_operations* host, platform_hold_record* held)
{
    // Removed while it is still held, so that no run takes it meanwhile.
    if (held->lock != PLATFORM_NO_LOCK)
        host->lock_close(host, held->lock, held->lock_path);
    if (held->old_lock != PLATFORM_NO_LOCK)
        host->release(host, held->old_lock);
    platform_hold_nothing(held);
}
