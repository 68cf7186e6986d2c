// Threads: cooperative stop, exit codes, and a late thread left alive with its state.
#include "Platform/Thread.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using Platform::Event;
using Platform::Thread;

// Runs real threads through their life: started with a procedure, asked to stop through the event
// it receives, waited for, and asked for their exit code. The last test shows that handles share
// one thread, and that the thread's captures live as long as its procedure.
TEST(Thread, RunsAndStopsCooperatively) {
    std::atomic<int> loops{0};
    Thread t = Thread::Start("worker", "Test", [&](Event& stop) -> unsigned {
        // Wait returns false after its 1 ms limit and true once a stop is requested, which ends
        // the loop.
        while (!stop.Wait(1))
            ++loops;
        return 7;
    });
    ASSERT_TRUE(t.IsValid());
    Platform::SleepMs(20);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_TRUE(t.Stop(5000));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.ExitCode(), 7u);
    EXPECT_NE(t.Id(), 0u);
    EXPECT_NE(t.Id(), Platform::CurrentThreadId());
}

TEST(Thread, ExceptionEndsThreadWithMinusOne) {
    Thread t = Thread::Start("thrower", "Test", [](Event&) -> unsigned {
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(t.WaitFor(5000));
    // An escaped exception must not end the process; it becomes exit code 4294967295, which is -1
    // as unsigned.
    EXPECT_EQ(t.ExitCode(), static_cast<unsigned>(-1));
}

// A thread that ignores the stop request is not killed; what it holds stays valid.
TEST(Thread, LateThreadIsLeftRunningWithItsState) {
    auto release = std::make_shared<Event>(true, false);
    auto payload = std::make_shared<int>(42);
    // Watches the payload without keeping it alive.
    std::weak_ptr<int> watch = payload;
    std::atomic<int> seen{0};
    {
        Thread t = Thread::Start("late", "Test", [release, payload, &seen](Event&) -> unsigned {
            release->Wait();
            seen = *payload;
            return 0;
        });
        // Now the procedure's copy is the sole owner, so reading 42 later proves that the captures
        // survived.
        payload.reset();
        // The procedure waits for release and ignores its stop event, so the 30 ms run out.
        EXPECT_FALSE(t.Stop(30));
        EXPECT_TRUE(t.IsRunning());
        Thread copy = t;
        t = Thread();
        EXPECT_TRUE(copy.IsRunning()) << "dropping a handle must not end the thread";
        release->Set();
        // The procedure writes to the local variable seen, so it must end before the test does.
        EXPECT_TRUE(copy.WaitFor(5000));
    }
    EXPECT_EQ(seen.load(), 42);
    EXPECT_TRUE(watch.expired()) << "the procedure's captures are released when it ends";
}
