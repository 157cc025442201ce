// The threads, the lock and the wake-ups of the work beside the scan, on
// each host (under Wine for the Win32 ones, built from events and a
// generation count): a wake reaches every thread that waits on its channel,
// and only those.
#include "platform/threads.h"

#include <gtest/gtest.h>

namespace
{

int waiting[PLATFORM_CHANNELS];
bool go[PLATFORM_CHANNELS];
int woken[PLATFORM_CHANNELS];

template <int CHANNEL>
void waiter()
{
    platform_lock();
    waiting[CHANNEL]++;
    while (!go[CHANNEL])
        platform_wait(CHANNEL);
    woken[CHANNEL]++;
    platform_unlock();
}

// Waits, under the lock, until count threads wait on channel: each counts
// itself under the lock, which it gives back only inside platform_wait.
void until_waiting(int channel, int count)
{
    platform_lock();
    while (waiting[channel] < count) {
        platform_unlock();
        platform_lock();
    }
}

TEST(Threads, WakeReachesEveryWaiterOfItsChannelOnly)
{
    for (int c = 0; c < PLATFORM_CHANNELS; c++)
        waiting[c] = woken[c] = 0, go[c] = false;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(0, platform_thread_start(waiter<0>));
        ASSERT_EQ(0, platform_thread_start(waiter<1>));
    }
    until_waiting(0, 4);
    platform_unlock();
    until_waiting(1, 4);
    // All eight wait. The wake of channel 0 is for its four alone.
    go[0] = true;
    platform_wake_all(0);
    platform_unlock();
    until_waiting(0, 4);
    while (woken[0] < 4) {
        platform_unlock();
        platform_lock();
    }
    EXPECT_EQ(0, woken[1]);
    go[1] = true;
    platform_wake_all(1);
    platform_unlock();
    platform_thread_join_all();
    EXPECT_EQ(4, woken[0]);
    EXPECT_EQ(4, woken[1]);
}

// A wake that comes when nobody waits is not kept for a later waiter: it
// finds its condition and waits for the next.
TEST(Threads, WakeWithNoWaiterIsNotKept)
{
    waiting[0] = woken[0] = 0;
    go[0] = false;
    platform_lock();
    platform_wake_all(0);
    platform_unlock();
    ASSERT_EQ(0, platform_thread_start(waiter<0>));
    until_waiting(0, 1);
    EXPECT_EQ(0, woken[0]);
    go[0] = true;
    platform_wake_all(0);
    platform_unlock();
    platform_thread_join_all();
    EXPECT_EQ(1, woken[0]);
}

}  // namespace
