// Events: reset modes, waiting on several, the lowest signalled index winning.
#include "Platform/Event.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Platform::Event;
using Platform::kWaitTimeout;

// Checks which waits a signal satisfies, and how many. WaitAny answers the index of a signalled
// object or kWaitTimeout, and takes only from the object it answers. A wait uses up an auto-reset
// event or one count of a semaphore, while a manual-reset event stays set until Reset. The
// threaded tests count wakes in an atomic and compare the sum with the signals sent.
TEST(Event, ResetModes) {
    Event autoEv(false, true);
    EXPECT_TRUE(autoEv.Wait(0));
    EXPECT_FALSE(autoEv.Wait(0)) << "auto-reset is consumed by one wait";

    Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)) << "manual stays set";
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WaitAnyAnswersLowestAndConsumesOnlyIt) {
    Event stop(false, false), data(false, false);
    stop.Set();
    data.Set();
    EXPECT_EQ(Event::WaitAny({&stop, &data}, 0), 0);
    EXPECT_FALSE(stop.IsSet());
    EXPECT_TRUE(data.IsSet()) << "the other auto-reset event must stay signalled";
    EXPECT_EQ(Event::WaitAny({&stop, &data}, 0), 1);
    EXPECT_EQ(Event::WaitAny({&stop, &data}, 20), kWaitTimeout);
}

TEST(Event, WaitAnyWakesOnSetFromOtherThread) {
    Event a(false, false), b(true, false);
    std::thread t([&] {
        Platform::SleepMs(20);
        b.Set();
    });
    // The 5000 ms are only an upper bound; the wait ends when b is set after about 20 ms.
    EXPECT_EQ(Event::WaitAny({&a, &b}, 5000), 1);
    t.join();
    EXPECT_TRUE(b.IsSet());
}

// Every Set of an auto-reset event wakes exactly one consumer; none is lost, none doubled.
TEST(Event, AutoResetHandsEachSignalToOneWaiter) {
    Event ev(false, false);
    // Manual reset, so a single Set releases all four waiters; an auto-reset event would free just
    // one.
    Event quit(true, false);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            for (;;) {
                int r = Event::WaitAny({&quit, &ev}, 5000);
                // Leaves on 0, the quit event, and also on a timeout, so a stuck test still ends.
                if (r != 1)
                    return;
                ++taken;
            }
        });
    const int kSignals = 200;
    for (int i = 0; i < kSignals; ++i) {
        const int before = taken.load();
        ev.Set();
        // An auto-reset event holds one pending signal at most, so two Sets with no wait between
        // them would merge. The loop therefore lets each signal be taken first, for roughly five
        // seconds at most.
        for (int spin = 0; spin < 5000 && taken.load() == before; ++spin)
            Platform::SleepMs(1);
    }
    quit.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(taken.load(), kSignals);
}

TEST(Semaphore, CountsReleasesAndWaitsAmongEvents) {
    Platform::Semaphore sema;
    Event stop(true, false);
    EXPECT_EQ(Event::WaitAny({&stop, &sema}, 0), kWaitTimeout);
    EXPECT_EQ(sema.Release(), 1);
    // Release answers the new count: 1 + 2 = 3.
    EXPECT_EQ(sema.Release(2), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Event::WaitAny({&stop, &sema}, 0), 1) << "each wait takes one";
    EXPECT_EQ(sema.Count(), 0);
    EXPECT_FALSE(sema.Wait(10));

    sema.Release(2);
    stop.Set();
    EXPECT_EQ(Event::WaitAny({&stop, &sema}, 0), 0) << "the lower index wins";
    EXPECT_EQ(sema.Count(), 2) << "and the semaphore keeps its count";
    sema.Reset();
    EXPECT_EQ(sema.Count(), 0);

    Platform::Semaphore bounded(1, 2);
    // 1 + 2 would pass the maximum of 2, so the release is refused whole and the count stays 1.
    EXPECT_EQ(bounded.Release(2), -1);
    EXPECT_EQ(bounded.Count(), 1);
    EXPECT_EQ(bounded.Release(0), -1);
    bounded.Set();
    bounded.Set(); // at the maximum: stays 2
    EXPECT_EQ(bounded.Count(), 2);
}

TEST(Semaphore, EveryReleaseWakesExactlyOneWait) {
    Platform::Semaphore sema;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // A waiter leaves after 300 ms without a release, so no quit event is needed.
            while (sema.Wait(300))
                ++taken;
        });
    for (int i = 0; i < 1000; ++i) {
        sema.Release();
        // Short pauses let the waiters drain the count and block again. Releases in between may
        // pile up, since a semaphore counts them.
        if (i % 100 == 0)
            Platform::SleepMs(1);
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(taken.load(), 1000);
    EXPECT_EQ(sema.Count(), 0);
}
