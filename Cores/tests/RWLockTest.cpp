// Reader/writer lock: writers-first hand-off between real threads, and the scope classes.
#include "Cores/services/RWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Long enough for any loaded machine; only reached when the lock hangs.
constexpr auto kWatchdog = std::chrono::seconds(10);

// A flag that is set once and stays set, so it does not matter whether Set or Wait comes first.
class CFlag {
public:
    void Set() {
        {
            // Setting under the mutex keeps the change from falling between a waiter's test of the
            // flag and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_set = true;
        }
        m_cond.notify_all();
    }
    bool IsSet() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_set;
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate absorbs spurious wake-ups and returns at once when the flag is already
        // set. The result is false when the watchdog expires first.
        return m_cond.wait_for(lock, kWatchdog, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_set = false;
};

// Polls a state that other threads reach by sleeping inside the lock.
bool Eventually(const std::function<bool()>& condition) {
    // Needed beside CFlag because a thread blocked inside the lock cannot raise a flag; its
    // presence shows only in the lock's waiting counts.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class Side { Read, Write };

// A thread that takes one side of the lock, says so, holds it until told to leave, releases it.
struct Participant {
    // The thread sets in once it holds the lock and out once it has released it; the test sets
    // leave. After out, the lock's counts already reflect the release.
    CFlag in, leave, out;
};

// Owns the participants' threads. A thread that ended is joined; one still stuck in the lock
// after the watchdog is left detached (its state is shared), so a hang fails the test instead
// of hanging the suite.
class CScenario {
public:
    // The lock is shared with the threads, so a detached one still has a valid lock after the
    // scenario is gone.
    CScenario() : m_lock(std::make_shared<CRWLock>()) {}
    ~CScenario() {
        // Everyone is told to leave before anyone is waited for. A participant may be queued
        // behind one started later, as r1 is behind w2 below, and waiting for them one by one
        // would stall.
        for (auto& p : m_participants)
            p->leave.Set();
        for (size_t i = 0; i < m_threads.size(); ++i) {
            if (m_participants[i]->out.Wait())
                m_threads[i].join();
            else
                m_threads[i].detach();
        }
    }

    CRWLock& Lock() { return *m_lock; }

    // The reference stays valid when more participants are added: the vector may move its shared
    // pointers, but not the objects they point to.
    Participant& Start(Side side) {
        auto p = std::make_shared<Participant>();
        m_participants.push_back(p);
        // The lock and the participant are captured as shared pointers by value, and nothing
        // refers to the scenario itself, which may be destroyed before a stuck thread ends.
        m_threads.emplace_back([lock = m_lock, p, side] {
            if (side == Side::Read)
                lock->WaitToRead();
            else
                lock->WaitToWrite();
            p->in.Set();
            p->leave.Wait();
            lock->Done();
            p->out.Set();
        });
        return *p;
    }

private:
    std::shared_ptr<CRWLock> m_lock;
    std::vector<std::shared_ptr<Participant>> m_participants;
    std::vector<std::thread> m_threads;
};

TEST(RWLock, WaitingWriterGoesBeforeLaterReaders) {
    CScenario s;
    CRWLock& lock = s.Lock();
    Participant& r1 = s.Start(Side::Read);
    Participant& r2 = s.Start(Side::Read);
    ASSERT_TRUE(r1.in.Wait());
    ASSERT_TRUE(r2.in.Wait());
    // Active counts the readers inside; it is 0 for a free lock and -1 while a writer holds it.
    EXPECT_EQ(lock.Active(), 2);

    Participant& w = s.Start(Side::Write);
    // The writer must be seen waiting before the next reader starts. Otherwise the reader might
    // arrive first and be let in, and the test would depend on thread timing.
    ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
    Participant& r3 = s.Start(Side::Read);
    ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }));
    EXPECT_FALSE(w.in.IsSet());
    // The lock is held by readers, so r3 could share it; it is kept out only because a writer
    // waits.
    EXPECT_FALSE(r3.in.IsSet());
    EXPECT_EQ(lock.Active(), 2);

    r1.leave.Set();
    ASSERT_TRUE(r1.out.Wait());
    EXPECT_EQ(lock.Active(), 1);
    EXPECT_EQ(lock.WaitingWriters(), 1);
    // One reader leaving is not enough: the count goes from 2 to 1, and the writer enters when it
    // reaches 0.
    EXPECT_FALSE(w.in.IsSet());

    r2.leave.Set();
    ASSERT_TRUE(w.in.Wait());
    EXPECT_EQ(lock.Active(), -1);
    EXPECT_EQ(lock.WaitingWriters(), 0);
    EXPECT_EQ(lock.WaitingReaders(), 1);
    EXPECT_FALSE(r3.in.IsSet());

    w.leave.Set();
    ASSERT_TRUE(r3.in.Wait());
    EXPECT_EQ(lock.Active(), 1);
    EXPECT_EQ(lock.WaitingReaders(), 0);

    r3.leave.Set();
    ASSERT_TRUE(r3.out.Wait());
    EXPECT_EQ(lock.Active(), 0);
}

TEST(RWLock, WriterReleaseServesWriterThenAllWaitingReadersAtOnce) {
    CScenario s;
    CRWLock& lock = s.Lock();
    Participant& w1 = s.Start(Side::Write);
    ASSERT_TRUE(w1.in.Wait());

    // The arrival order is r1, w2, r2, fixed by waiting for each count in turn. The writer is
    // served before r1 although r1 came first.
    Participant& r1 = s.Start(Side::Read);
    ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }));
    Participant& w2 = s.Start(Side::Write);
    ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
    Participant& r2 = s.Start(Side::Read);
    ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 2; }));

    w1.leave.Set();
    ASSERT_TRUE(w2.in.Wait());
    EXPECT_EQ(lock.Active(), -1);
    EXPECT_EQ(lock.WaitingReaders(), 2);
    EXPECT_FALSE(r1.in.IsSet());
    EXPECT_FALSE(r2.in.IsSet());

    w2.leave.Set();
    ASSERT_TRUE(r1.in.Wait());
    ASSERT_TRUE(r2.in.Wait());
    // Neither reader has been told to leave, so both are inside together: one release let in the
    // whole group.
    EXPECT_EQ(lock.Active(), 2);
    EXPECT_EQ(lock.WaitingReaders(), 0);
}

// Many threads on one lock: no reader ever sees a writer inside, no two writers meet, and every
// thread gets through (a lost wake-up would stall the end).
TEST(RWLock, ReadersAndWritersNeverOverlap) {
    // Held by a shared pointer, since threads detached after a hang go on using the lock and the
    // counters.
    struct Shared {
        CRWLock lock;
        std::atomic<int> readersInside{0};
        std::atomic<int> writersInside{0};
        std::atomic<int> violations{0};
        std::atomic<int> finished{0};
        std::mutex mutex;
        std::condition_variable cond;
    };
    auto shared = std::make_shared<Shared>();
    constexpr int kReaders = 4;
    constexpr int kWriters = 3;
    constexpr int kRounds = 2000;

    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders + kWriters; ++i) {
        // Threads 0 to 3 read and 4 to 6 write.
        const bool writer = i >= kReaders;
        threads.emplace_back([shared, writer] {
            for (int round = 0; round < kRounds; ++round) {
                if (writer) {
                    CRWWriteLock hold(shared->lock);
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // another writer is inside.
                    if (shared->writersInside.fetch_add(1) != 0 || shared->readersInside != 0)
                        ++shared->violations;
                    shared->writersInside.fetch_sub(1);
                } else {
                    CRWReadLock hold(shared->lock);
                    // Readers and writers raise their own counter before they look at the other
                    // one. If both looked first, an overlap could pass with each seeing 0.
                    shared->readersInside.fetch_add(1);
                    if (shared->writersInside != 0)
                        ++shared->violations;
                    shared->readersInside.fetch_sub(1);
                }
            }
            {
                // The counter is atomic, but it is raised under the mutex so that the last
                // thread's notification cannot slip in between the main thread's test and its
                // sleep.
                std::lock_guard<std::mutex> lock(shared->mutex);
                ++shared->finished;
            }
            shared->cond.notify_all();
        });
    }

    bool allFinished;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        allFinished = shared->cond.wait_for(
            lock, kWatchdog, [&] { return shared->finished == kReaders + kWriters; });
    }
    // This comes before the assertion because destroying a thread object that is neither joined
    // nor detached ends the whole program. Joining is possible only if all seven finished;
    // otherwise it would hang.
    for (auto& t : threads) {
        if (allFinished)
            t.join();
        else
            t.detach();
    }
    ASSERT_TRUE(allFinished);
    EXPECT_EQ(shared->violations, 0);
    EXPECT_EQ(shared->lock.Active(), 0);
}

TEST(RWLockScope, ReadLockAndWriteLockHoldForTheirScope) {
    CRWLock lock;
    {
        CRWReadLock first(lock);
        CRWReadLock second(lock);
        EXPECT_EQ(lock.Active(), 2);
    }
    EXPECT_EQ(lock.Active(), 0);
    {
        CRWWriteLock hold(lock);
        EXPECT_EQ(lock.Active(), -1);
    }
    EXPECT_EQ(lock.Active(), 0);
}

// A second release would show as a lost hold of the other reader that took the lock meanwhile.
TEST(RWLockScope, UnlockedReaderOrWriterReleasesOnlyOnce) {
    CRWLock lock;
    {
        CRWReader reader(lock);
        EXPECT_EQ(lock.Active(), 1);
        reader.Unlock();
        EXPECT_EQ(lock.Active(), 0);
        reader.Unlock();
        // This hold belongs to no scope object. If the reader's destructor released again, it
        // would take this one away and the count after the block would be 0, not 1.
        lock.WaitToRead();
    }
    EXPECT_EQ(lock.Active(), 1);
    lock.Done();

    {
        CRWWriter writer(lock);
        EXPECT_EQ(lock.Active(), -1);
        writer.Unlock();
        EXPECT_EQ(lock.Active(), 0);
        // A read hold again, so that a second release by the writer's destructor would show in the
        // count.
        lock.WaitToRead();
    }
    EXPECT_EQ(lock.Active(), 1);
    lock.Done();
    EXPECT_EQ(lock.Active(), 0);
}

TEST(RWLockScope, LockRetakesOnlyWhenNotHeld) {
    CRWLock lock;
    {
        CRWReader reader(lock);
        // The constructor has already taken the lock, so this call must do nothing: the count
        // stays 1. A second hold would make it 2 and leave one behind after the block.
        reader.Lock();
        EXPECT_EQ(lock.Active(), 1);
        reader.Unlock();
        reader.Lock();
        EXPECT_EQ(lock.Active(), 1);
    }
    EXPECT_EQ(lock.Active(), 0);
    {
        CRWWriter writer(lock);
        writer.Unlock();
        writer.Lock();
        EXPECT_EQ(lock.Active(), -1);
    }
    EXPECT_EQ(lock.Active(), 0);
}

} // namespace
