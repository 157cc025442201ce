// The threads of the work beside the scan on POSIX (threads.h).
#include <pthread.h>

#include <cstdlib>

#include "platform/threads.h"

// The threads of one pool, and the lock and wake-ups they share.
// cppcheck-suppress ctuOneDefinitionRuleViolation ; one per host, each built alone
struct platform_pool {
    pthread_t threads[PLATFORM_THREADS];
    int count;
    pthread_mutex_t lock;
    pthread_cond_t wake_up[PLATFORM_CHANNELS];
};

// cppcheck-suppress ctuOneDefinitionRuleViolation
struct platform_mutex {
    pthread_mutex_t lock;
};

// The locks are held a few hundred nanoseconds at a time by many threads:
// a short spin costs less than a sleep in the kernel, most of all on a
// virtual machine.
static void init_lock(pthread_mutex_t* lock)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

platform_pool* platform_pool_open()
{
    platform_pool* pool = static_cast<platform_pool*>(calloc(1, sizeof(platform_pool)));
    if (!pool)
        return nullptr;
    init_lock(&pool->lock);
    for (int c = 0; c < PLATFORM_CHANNELS; c++)
        pthread_cond_init(&pool->wake_up[c], nullptr);
    return pool;
}

// What a thread of a pool runs.
struct thread_start {
    void (*run)(void* context);
    void* context;
};

static void* thread_main(void* start)
{
    thread_start what = *static_cast<thread_start*>(start);
    free(start);
    what.run(what.context);
    return nullptr;
}

int platform_pool_start(platform_pool* pool, void (*run)(void* context), void* context)
{
    // The helpers need little stack; a small one keeps the address space
    // small under a limit on it.
    pthread_attr_t attr;
    if (pool->count == PLATFORM_THREADS || pthread_attr_init(&attr) != 0)
        return -1;
    thread_start* start = static_cast<thread_start*>(malloc(sizeof *start));
    int result = -1;
    if (start) {
        *start = {run, context};
        pthread_attr_setstacksize(&attr, (size_t)256 * 1024);
        result = pthread_create(&pool->threads[pool->count], &attr, thread_main, start);
        if (result != 0)
            free(start);
    }
    pthread_attr_destroy(&attr);
    if (result != 0)
        return -1;
    pool->count++;
    return 0;
}

void platform_pool_join(platform_pool* pool)
{
    for (int i = 0; i < pool->count; i++)
        pthread_join(pool->threads[i], nullptr);
    pool->count = 0;
}

void platform_pool_close(platform_pool* pool)
{
    if (!pool)
        return;
    pthread_mutex_destroy(&pool->lock);
    for (int c = 0; c < PLATFORM_CHANNELS; c++)
        pthread_cond_destroy(&pool->wake_up[c]);
    free(pool);
}

void platform_pool_lock(platform_pool* pool)
{
    pthread_mutex_lock(&pool->lock);
}

void platform_pool_unlock(platform_pool* pool)
{
    pthread_mutex_unlock(&pool->lock);
}

void platform_pool_wait(platform_pool* pool, int channel)
{
    pthread_cond_wait(&pool->wake_up[channel], &pool->lock);
}

void platform_pool_wake_all(platform_pool* pool, int channel)
{
    pthread_cond_broadcast(&pool->wake_up[channel]);
}

platform_mutex* platform_mutex_open()
{
    platform_mutex* mutex = static_cast<platform_mutex*>(calloc(1, sizeof(platform_mutex)));
    if (mutex)
        init_lock(&mutex->lock);
    return mutex;
}

void platform_mutex_lock(platform_mutex* mutex)
{
    pthread_mutex_lock(&mutex->lock);
}

void platform_mutex_unlock(platform_mutex* mutex)
{
    pthread_mutex_unlock(&mutex->lock);
}

void platform_mutex_close(platform_mutex* mutex)
{
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->lock);
    free(mutex);
}
