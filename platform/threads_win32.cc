// The threads of the work beside the scan on Win32 (threads.h), from what
// Windows XP has.
#include <windows.h>

#include <cstdlib>

#include "platform/threads.h"

// The threads of one pool, the lock they share, and for each channel a
// manual-reset event with a generation count, which wakes every thread
// that waits when the wake comes and none that begins to wait after it:
// Windows XP has no condition variables. The lock is a critical section,
// held a few hundred nanoseconds at a time: a short spin costs less than
// a sleep.
// cppcheck-suppress ctuOneDefinitionRuleViolation ; one per host, each built alone
struct platform_pool {
    HANDLE threads[PLATFORM_THREADS];
    int count;
    CRITICAL_SECTION lock;
    struct {
        HANDLE event;
        unsigned long generation;
        int waiting;  // threads in platform_pool_wait
        int to_wake;  // of those, the ones the last wake is for
    } channels[PLATFORM_CHANNELS];
};

// cppcheck-suppress ctuOneDefinitionRuleViolation
struct platform_mutex {
    CRITICAL_SECTION lock;
};

platform_pool* platform_pool_open()
{
    platform_pool* pool = static_cast<platform_pool*>(calloc(1, sizeof(platform_pool)));
    if (!pool)
        return nullptr;
    InitializeCriticalSectionAndSpinCount(&pool->lock, 4000);
    for (auto& c : pool->channels) {
        c.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!c.event) {
            platform_pool_close(pool);
            return nullptr;
        }
    }
    return pool;
}

// What a thread of a pool runs.
struct thread_start {
    void (*run)(void* context);
    void* context;
};

static DWORD WINAPI thread_main(void* start)
{
    thread_start what = *static_cast<thread_start*>(start);
    free(start);
    what.run(what.context);
    return 0;
}

int platform_pool_start(platform_pool* pool, void (*run)(void* context), void* context)
{
    // The helpers need little stack; a small one keeps the address space
    // small, which a 32-bit process has little of.
    thread_start* start = static_cast<thread_start*>(malloc(sizeof(thread_start)));
    if (pool->count == PLATFORM_THREADS || !start) {
        free(start);
        return -1;
    }
    *start = {run, context};
    HANDLE thread = CreateThread(nullptr, (SIZE_T)256 * 1024, thread_main, start,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        free(start);
        return -1;
    }
    pool->threads[pool->count++] = thread;
    return 0;
}

void platform_pool_join(platform_pool* pool)
{
    for (int i = 0; i < pool->count; i++) {
        WaitForSingleObject(pool->threads[i], INFINITE);
        CloseHandle(pool->threads[i]);
    }
    pool->count = 0;
}

void platform_pool_close(platform_pool* pool)
{
    if (!pool)
        return;
    for (auto& c : pool->channels) {
        if (c.event)
            CloseHandle(c.event);
    }
    DeleteCriticalSection(&pool->lock);
    free(pool);
}

void platform_pool_lock(platform_pool* pool)
{
    EnterCriticalSection(&pool->lock);
}

void platform_pool_unlock(platform_pool* pool)
{
    LeaveCriticalSection(&pool->lock);
}

void platform_pool_wait(platform_pool* pool, int channel)
{
    auto& c = pool->channels[channel];
    unsigned long generation = c.generation;
    c.waiting++;
    for (;;) {
        LeaveCriticalSection(&pool->lock);
        WaitForSingleObject(c.event, INFINITE);
        EnterCriticalSection(&pool->lock);
        if (c.generation != generation && c.to_wake > 0)
            break;
    }
    c.waiting--;
    if (--c.to_wake == 0)
        ResetEvent(c.event);
}

void platform_pool_wake_all(platform_pool* pool, int channel)
{
    auto& c = pool->channels[channel];
    if (c.waiting == c.to_wake)
        return;  // none waits but those a wake is already for
    c.generation++;
    c.to_wake = c.waiting;
    SetEvent(c.event);
}

platform_mutex* platform_mutex_open()
{
    platform_mutex* mutex = static_cast<platform_mutex*>(calloc(1, sizeof(platform_mutex)));
    if (mutex)
        InitializeCriticalSectionAndSpinCount(&mutex->lock, 4000);
    return mutex;
}

void platform_mutex_lock(platform_mutex* mutex)
{
    EnterCriticalSection(&mutex->lock);
}

void platform_mutex_unlock(platform_mutex* mutex)
{
    LeaveCriticalSection(&mutex->lock);
}

void platform_mutex_close(platform_mutex* mutex)
{
    if (!mutex)
        return;
    DeleteCriticalSection(&mutex->lock);
    free(mutex);
}
