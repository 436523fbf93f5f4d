/*
 * Tests CriticalSection, RecursiveTimedMutex and Event with real threads and steady-clock timing.
 * Exclusion is checked by trying the lock from a second thread while the first thread still holds
 * it. Timing checks allow 5 ms below the requested wait. Events coordinate the threads in the
 * timed-mutex test.
 */
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/timed_mutex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(CriticalSection, ReentersOnTheSameThreadAndExcludesOthers) {
    CriticalSection cs;
    cs.Lock();
    {
        CriticalSectionGuard again(cs);  // a nested take by the holder, as a hang-up inside a dial does
        // lock_guard compiles because CriticalSection also has lower-case lock and unlock.
        std::lock_guard<CriticalSection> andAgain(cs);
    }
    std::atomic<bool> otherGotIt{false};
    std::thread t([&] { otherGotIt = cs.TryLock(); });
    t.join();
    // Three takes and two releases leave the lock held once.
    EXPECT_FALSE(otherGotIt) << "still held once after the nested releases";
    cs.Unlock();
    std::thread t2([&] {
        otherGotIt = cs.TryLock();
        if (otherGotIt) cs.Unlock();
    });
    t2.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(RecursiveTimedMutex, CountsRecursionAndChecksTheOwner) {
    RecursiveTimedMutex m;
    ASSERT_TRUE(m.Lock(INFINITE));
    // Lock(0) on a mutex this thread already owns succeeds at once and raises the depth to 2.
    ASSERT_TRUE(m.Lock(0));
    EXPECT_EQ(m.Depth(), 2u);

    bool otherLock = true, otherUnlock = true;
    std::thread t([&] {
        otherLock = m.Lock(0);     // held elsewhere: false at once
        otherUnlock = m.Unlock();  // not the owner: refused, nothing changes
    });
    t.join();
    EXPECT_FALSE(otherLock);
    EXPECT_FALSE(otherUnlock);
    EXPECT_EQ(m.Depth(), 2u);
    EXPECT_TRUE(m.IsOwnedByCurrentThread());

    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(m.Unlock());
    EXPECT_FALSE(m.Unlock()) << "one Unlock per Lock, no more";
    EXPECT_EQ(m.Depth(), 0u);
}

TEST(RecursiveTimedMutex, TimedLockWaitsForTheHolderOrGivesUp) {
    RecursiveTimedMutex m;
    Event held, release;
    std::thread holder([&] {
        m.Lock();
        held.Set();
        release.Wait();
        m.Unlock();
    });
    // Makes sure the holder has the lock before timing starts.
    held.Wait();
    auto t0 = Clock::now();
    EXPECT_FALSE(m.Lock(50));
    // Allows 5 ms below the 50 ms limit.
    EXPECT_GE(MsSince(t0), 45);

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release.Set();
    });
    // Succeeds once release is set after about 20 ms and the holder unlocks.
    EXPECT_TRUE(m.Lock(5000));
    EXPECT_TRUE(m.Unlock());
    holder.join();
    releaser.join();
}

TEST(RecursiveTimedMutex, ExcludesUnderContention) {
    RecursiveTimedMutex m;
    int counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int j = 0; j < 2000; ++j) {
                // ASSERT inside a lambda returns only from the lambda, ending that thread's loop.
                ASSERT_TRUE(m.Lock());
                ASSERT_TRUE(m.Lock());
                ++counter;
                m.Unlock();
                m.Unlock();
            }
        });
    for (auto& t : ts) t.join();
    // 4 threads times 2000 increments; a lost update would leave a smaller count.
    EXPECT_EQ(counter, 8000);
}

TEST(Event, ManualResetStaysSignalledAndReleasesEveryWaiter) {
    Event e(EventKind::ManualReset);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
    std::atomic<int> woke{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            if (e.Wait(10000) == WAIT_OBJECT_0) ++woke;
        });
    // Waiters that start after Set still pass, because the flag stays set.
    e.Set();
    for (auto& t : ts) t.join();
    EXPECT_EQ(woke, 3);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0) << "a wait leaves a manual-reset event set";
    EXPECT_EQ(e.WaitAndReset(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT) << "WaitAndReset re-arms it";
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event e(EventKind::AutoReset);
    std::atomic<int> woke{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; ++i)
        ts.emplace_back([&] {
            if (e.Wait(300) == WAIT_OBJECT_0) ++woke;
        });
    // Gives both threads time to block first; Set then wakes one, and the other times out at 300
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.Set();
    for (auto& t : ts) t.join();
    EXPECT_EQ(woke, 1);
    // The one Set was consumed by the waiter that took it.
    EXPECT_FALSE(e.IsSet());

    e.Set();  // set with nobody waiting: the next wait takes it
    EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, TimesOutAfterRoughlyTheTimeAndStartsSignalledWhenAsked) {
    Event e;
    auto t0 = Clock::now();
    EXPECT_EQ(e.Wait(60), WAIT_TIMEOUT);
    // Allows 5 ms below the 60 ms limit.
    EXPECT_GE(MsSince(t0), 55);
    Event on(EventKind::ManualReset, true);
    EXPECT_EQ(on.Wait(0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace kx
