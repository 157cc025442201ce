// The turns that runs take on one collection, for both hosts over the
// host's steps: a byte-range lock on one file, and the lock of the release
// before.
#include <errno.h>

#include "platform/platform.h"

// Takes the lock file of dir into held: a run that lets go removes it
// while it holds it, so a run that got the lock of a file no longer at the
// path tries again. Returns 0, or -1.
static int take_lock_file(platform_hold_record* held, const char* dir, void (*waiting)())
{
    if (platform_join_path(held->lock_path, sizeof held->lock_path, dir, PLATFORM_LOCK_NAME) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (;;) {
        intptr_t lock = platform.lock_open(held->lock_path, waiting);
        if (lock == PLATFORM_LOCK_AGAIN)
            continue;
        if (lock == PLATFORM_NO_LOCK)
            return -1;
        if (platform.lock_take(lock, waiting) < 0) {
            int error = errno;
            platform.lock_close(lock, nullptr);
            errno = error;
            return -1;
        }
        if (platform.lock_is_at(lock, held->lock_path)) {
            held->lock = lock;
            return 0;
        }
        platform.lock_close(lock, nullptr);
    }
}

// Calls waiting the first time only: the run waits once, whichever lock
// it waits for.
static void (*first_wait)();
static void wait_once()
{
    void (*waiting)() = first_wait;
    first_wait = nullptr;
    if (waiting)
        waiting();
}

void platform_hold_nothing(platform_hold_record* held)
{
    held->lock = held->old_lock = PLATFORM_NO_LOCK;
    held->places[0] = held->places[1] = PLATFORM_NO_LOCK;
    held->lock_path[0] = '\0';
}

int platform_hold(platform_hold_record* held, const char* dir, void (*waiting)())
{
    // The locks live with the open files: a run that is killed lets go.
    // That of the release before is taken first, by every run.
    platform_hold_nothing(held);
    first_wait = waiting;
    held->old_lock = platform.old_lock_take(dir, waiting ? wait_once : nullptr);
    int locked = take_lock_file(held, dir, waiting ? wait_once : nullptr);
    first_wait = nullptr;
    return locked;
}

void platform_release(platform_hold_record* held)
{
    // Removed while it is still held, so that no run takes it meanwhile.
    if (held->lock != PLATFORM_NO_LOCK)
        platform.lock_close(held->lock, held->lock_path);
    const intptr_t others[] = {held->old_lock, held->places[0], held->places[1]};
    for (intptr_t other : others) {
        if (other != PLATFORM_NO_LOCK)
            platform.release(other);
    }
    platform_hold_nothing(held);
}
