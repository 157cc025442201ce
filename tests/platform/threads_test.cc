// The threads, the lock and the wake-ups of the work beside the scan, on
// each host (under Wine for the Win32 ones, built from events and a
// generation count): a wake reaches every thread that waits on its channel,
// and only those.
#include "platform/threads.h"

#include <gtest/gtest.h>

namespace
{

// What the waiters of one test share, under the pool's lock.
struct waiters {
    platform_pool* pool;
    int waiting[PLATFORM_CHANNELS];
    bool go[PLATFORM_CHANNELS];
    int woken[PLATFORM_CHANNELS];
};

template <int CHANNEL>
void waiter(void* context)
{
    waiters* w = static_cast<waiters*>(context);
    platform_pool_lock(w->pool);
    w->waiting[CHANNEL]++;
    while (!w->go[CHANNEL])
        platform_pool_wait(w->pool, CHANNEL);
    w->woken[CHANNEL]++;
    platform_pool_unlock(w->pool);
}

// Waits, under the lock, until count threads wait on channel: each counts
// itself under the lock, which it gives back only inside platform_pool_wait.
void until_waiting(waiters* w, int channel, int count)
{
    platform_pool_lock(w->pool);
    while (w->waiting[channel] < count) {
        platform_pool_unlock(w->pool);
        platform_pool_lock(w->pool);
    }
}

TEST(Threads, WakeReachesEveryWaiterOfItsChannelOnly)
{
    waiters w = {};
    w.pool = platform_pool_open();
    ASSERT_NE(nullptr, w.pool);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(0, platform_pool_start(w.pool, waiter<0>, &w));
        ASSERT_EQ(0, platform_pool_start(w.pool, waiter<1>, &w));
    }
    until_waiting(&w, 0, 4);
    platform_pool_unlock(w.pool);
    until_waiting(&w, 1, 4);
    // All eight wait. The wake of channel 0 is for its four alone.
    w.go[0] = true;
    platform_pool_wake_all(w.pool, 0);
    platform_pool_unlock(w.pool);
    until_waiting(&w, 0, 4);
    while (w.woken[0] < 4) {
        platform_pool_unlock(w.pool);
        platform_pool_lock(w.pool);
    }
    EXPECT_EQ(0, w.woken[1]);
    w.go[1] = true;
    platform_pool_wake_all(w.pool, 1);
    platform_pool_unlock(w.pool);
    platform_pool_join(w.pool);
    EXPECT_EQ(4, w.woken[0]);
    EXPECT_EQ(4, w.woken[1]);
    platform_pool_close(w.pool);
}

// A wake that comes when nobody waits is not kept for a later waiter: it
// finds its condition and waits for the next.
TEST(Threads, WakeWithNoWaiterIsNotKept)
{
    waiters w = {};
    w.pool = platform_pool_open();
    ASSERT_NE(nullptr, w.pool);
    platform_pool_lock(w.pool);
    platform_pool_wake_all(w.pool, 0);
    platform_pool_unlock(w.pool);
    ASSERT_EQ(0, platform_pool_start(w.pool, waiter<0>, &w));
    until_waiting(&w, 0, 1);
    EXPECT_EQ(0, w.woken[0]);
    w.go[0] = true;
    platform_pool_wake_all(w.pool, 0);
    platform_pool_unlock(w.pool);
    platform_pool_join(w.pool);
    EXPECT_EQ(1, w.woken[0]);
    platform_pool_close(w.pool);
}

// Two pools are two: the threads of one are joined without the other's.
TEST(Threads, PoolsAreTheirOwn)
{
    waiters a = {}, b = {};
    a.pool = platform_pool_open();
    b.pool = platform_pool_open();
    ASSERT_NE(nullptr, a.pool);
    ASSERT_NE(nullptr, b.pool);
    ASSERT_EQ(0, platform_pool_start(a.pool, waiter<0>, &a));
    ASSERT_EQ(0, platform_pool_start(b.pool, waiter<0>, &b));
    until_waiting(&b, 0, 1);
    platform_pool_unlock(b.pool);
    until_waiting(&a, 0, 1);
    a.go[0] = true;
    platform_pool_wake_all(a.pool, 0);
    platform_pool_unlock(a.pool);
    platform_pool_join(a.pool);
    EXPECT_EQ(1, a.woken[0]);
    platform_pool_lock(b.pool);
    EXPECT_EQ(0, b.woken[0]);
    b.go[0] = true;
    platform_pool_wake_all(b.pool, 0);
    platform_pool_unlock(b.pool);
    platform_pool_join(b.pool);
    EXPECT_EQ(1, b.woken[0]);
    platform_pool_close(a.pool);
    platform_pool_close(b.pool);
}

}  // namespace
