#include "util/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SyncEventTest, StartsSignalledOnce) {
    SyncEvent ev;
    EXPECT_TRUE(ev.TryWait());
    EXPECT_FALSE(ev.TryWait());
}

TEST(SyncEventTest, SignalsDoNotAccumulate) {
    SyncEvent ev;
    ev.WaitInfinite();
    ev.Set();
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
}

TEST(SyncEventTest, TimedWaitTimesOut) {
    SyncEvent ev;
    ev.WaitInfinite();
    auto start = Clock::now();
    EXPECT_FALSE(ev.Wait(300));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
}

TEST(SyncEventTest, SetFromAnotherThreadReleasesWait) {
    SyncEvent ev;
    ev.WaitInfinite();
    std::thread setter([&ev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ev.Set();
    });
    EXPECT_TRUE(ev.Wait(30000));
    setter.join();
    EXPECT_FALSE(ev.TryWait());
}

TEST(SyncEventTest, WaitInfiniteConsumesSignal) {
    SyncEvent ev;
    ev.WaitInfinite();
    std::thread setter([&ev] { ev.Set(); });
    ev.WaitInfinite();
    setter.join();
    EXPECT_FALSE(ev.TryWait());
}

// The deadline is `ms` after a moment between the clock readings around the
// call, however long the call took.
TEST(MonotonicDeadlineTest, MillisecondsCarryIntoSeconds) {
    const auto nanoseconds = [](const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
    for (uint32_t ms : {0u, 1u, 999u, 1000u, 1999u, 123456u}) {
        struct timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        struct timespec d = kvx::monotonicDeadline(ms);
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(d.tv_nsec, 0);
        EXPECT_LT(d.tv_nsec, 1000000000L);
        const long long offset = ms * 1000000LL;
        EXPECT_GE(nanoseconds(d), nanoseconds(before) + offset) << ms;
        EXPECT_LE(nanoseconds(d), nanoseconds(after) + offset) << ms;
    }
}

TEST(MutexTest, TryLockBusy) {
    Mutex m;
    EXPECT_FALSE(m.tryLockBusy());  // now held by us
    bool busy = false;
    std::thread other([&] { busy = m.tryLockBusy(); });
    other.join();
    EXPECT_TRUE(busy);
    m.unlock();
}

TEST(ConditionTest, WaitForTimesOutAndSignals) {
    Mutex m;
    Condition c;
    m.lock();
    EXPECT_FALSE(c.waitFor(m, 20));
    bool ready = false;
    std::thread t([&] {
        m.lock();
        ready = true;
        c.signal();
        m.unlock();
    });
    while (!ready) c.waitFor(m, 1000);
    m.unlock();
    t.join();
    EXPECT_TRUE(ready);
}

}  // namespace
