// What the platforms of both hosts share: the turns that runs take on the
// lock file, and the table of threads.
#include <errno.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/threads.h"

// What hold_dir holds.
static intptr_t held_lock = HOST_NO_LOCK;
static char held_lock_path[PLATFORM_PATH_SIZE];

static void (*wait_note)(const char* dir);
static const char* wait_dir;  // the directory being held, until noted

void platform_note_wait(void (*note)(const char* dir))
{
    wait_note = note;
}

void host_waiting()
{
    if (wait_note && wait_dir)
        wait_note(wait_dir);
    wait_dir = nullptr;
}

// Takes the lock file of dir: a run that lets go removes it while it holds
// it, so a run that got the lock of a file no longer at the path tries
// again. Returns the flags of hold_dir, or -1.
static int take_lock_file(const char* dir)
{
    if (platform_join_path(held_lock_path, sizeof held_lock_path, dir, PLATFORM_LOCK_NAME) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int flags = PLATFORM_HELD;
    for (;;) {
        intptr_t lock = host_open_lock(held_lock_path, &flags);
        if (lock == HOST_LOCK_AGAIN)
            continue;
        if (lock == HOST_NO_LOCK)
            return -1;
        int result = host_lock(lock);
        if (result < 0) {
            int error = errno;
            host_close_lock(lock, nullptr);
            errno = error;
            return -1;
        }
        if (result > 0)
            flags |= PLATFORM_HELD_AFTER_WAITING;
        if (host_lock_is_at(lock, held_lock_path)) {
            held_lock = lock;
            return flags;
        }
        host_close_lock(lock, nullptr);
    }
}

int platform_hold(const char* dir)
{
    // The locks live with the open files: a run that is killed lets go.
    // That of the release before is taken first, by every run, and kept
    // when the lock file cannot be had.
    int flags = PLATFORM_HELD;
    wait_dir = dir;
    host_hold_as_before(dir, &flags);
    int locked = take_lock_file(dir);
    wait_dir = nullptr;
    return locked < 0 ? -1 : flags | locked;
}

void platform_release_dir()
{
    // Removed while it is still held, so that no run takes it meanwhile.
    if (held_lock != HOST_NO_LOCK)
        host_close_lock(held_lock, held_lock_path);
    held_lock = HOST_NO_LOCK;
    host_release_as_before();
    host_release_places();
}

static int thread_count;

int platform_thread_start(void (*run)())
{
    if (thread_count == PLATFORM_THREADS || host_thread_start(thread_count, run) != 0)
        return -1;
    thread_count++;
    return 0;
}

void platform_thread_join_all()
{
    for (int i = 0; i < thread_count; i++)
        host_thread_join(i);
    thread_count = 0;
}
