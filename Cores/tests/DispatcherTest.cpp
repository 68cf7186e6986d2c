// Trace dispatcher: numbering and order, references left by the fan-out, stopping intake and the
// thread, receivers that come and go under traffic, many producers against bounded queues, and
// the lock order check.
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/DispatcherBase.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/dispatch/KEVOMessageReceiverPTK.h"
#include "Cores/dispatch/KEVOMessageSender.h"
#include "Cores/dispatch/LockOrder.h"

#include "TraceTestSupport.h"

#include "Platform/Event.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWatchdogMs = 30000;

bool WaitFor(const std::function<bool()>& done) {
    const uint64_t end = Platform::TickCount64() + kWatchdogMs;
    while (!done()) {
        if (Platform::TickCount64() > end)
            return false;
        Platform::SleepMs(1);
    }
    return true;
}

// Returns once the dispatch in progress, if any, has finished: registration waits for it.
void AfterCurrentDispatch() {
    CMessageReceiverBase barrier;
    barrier.Register(true);
    barrier.Unregister();
}

// Takes n messages from rx (waiting on its event), in order.
std::vector<CKEVOMessage*> Take(CKEVOMessageReceiver& rx, size_t n) {
    std::vector<CKEVOMessage*> got;
    const uint64_t end = Platform::TickCount64() + kWatchdogMs;
    while (got.size() < n && Platform::TickCount64() < end) {
        rx.GetNotEmptyEvent().Wait(100);
        while (CKEVOMessage* m = rx.RemoveHead())
            got.push_back(m);
    }
    return got;
}

void Release(const std::vector<CKEVOMessage*>& messages) {
    for (CKEVOMessage* m : messages)
        m->Delete();
}

// Messages taken from a queue, released when the test leaves, also by a failed assertion.
struct Taken {
    std::vector<CKEVOMessage*> messages;
    ~Taken() { Release(messages); }
};

// A callback receiver whose callback stops the dispatcher thread on chosen sequences until
// the test lets it go on.
struct Gate {
    std::set<uint32_t> holdAt;
    Platform::Event entered{false, false};
    Platform::Event go{false, false};
    static void Callback(void* user, CKEVOMessage* m) {
        auto* g = static_cast<Gate*>(user);
        if (g->holdAt.count(CTracedMessage::Sequence(m))) {
            g->entered.Set();
            g->go.Wait(kWatchdogMs);
        }
    }
};

class DispatcherTest : public testing::Test {
protected:
    void TearDown() override {
        CDispatcher::DestroyInstance();
        EXPECT_TRUE(WaitFor([] { return g_tracedLive.load() == 0; }))
            << g_tracedLive.load() << " messages alive";
    }
    static CDispatcher& D() { return *CDispatcher::Instance(); }
};

} // namespace

TEST_F(DispatcherTest, NumbersFromCreationInQueueOrder) {
    CKEVOMessageReceiver rx;
    rx.SetReceiverName("order");
    rx.Register(true);
    constexpr uint32_t kEach = 2000;
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < 2; ++p)
        producers.emplace_back([p] {
            CKEVOMessageSender sender;
            for (uint32_t i = 0; i < kEach; ++i)
                sender.SendKEVOMessage(new CTracedMessage(p, i));
        });
    for (auto& t : producers)
        t.join();
    const Taken taken{Take(rx, 2 * kEach)};
    const std::vector<CKEVOMessage*>& got = taken.messages;
    ASSERT_EQ(got.size(), 2 * kEach);
    // The consumer may take the last group before the dispatcher has dropped its own reference.
    AfterCurrentDispatch();
    uint32_t next[2] = {0, 0};
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i]->m_MessageNumber, i) << "numbered in the order of the incoming queue";
        const uint32_t p = CTracedMessage::Producer(got[i]);
        ASSERT_EQ(CTracedMessage::Sequence(got[i]), next[p]++);
        ASSERT_EQ(got[i]->GetRefCount(), 1);
    }
    rx.Unregister();
}

TEST_F(DispatcherTest, ReferencesLeftByTheFanOut) {
    // No receiver: freed right after dispatch.
    D().HandleMessage(new CTracedMessage(0, 0));
    EXPECT_TRUE(WaitFor([] { return g_tracedLive.load() == 0; }));

    CKEVOMessageReceiver started, stopped;
    started.Register(true);
    stopped.Register(false);
    auto* m = new CTracedMessage(0, 1);
    D().HandleMessage(m);
    const auto got = Take(started, 1);
    ASSERT_EQ(got.size(), 1u);
    AfterCurrentDispatch();
    EXPECT_EQ(m->GetRefCount(), 1) << "only the started queue holds it";
    EXPECT_EQ(stopped.RemoveHead(), nullptr);
    Release(got);
    EXPECT_EQ(g_tracedLive.load(), 0);

    // Registered twice: offered twice.
    started.Register(true);
    D().HandleMessage(new CTracedMessage(0, 2));
    const auto twice = Take(started, 2);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
    Release(twice);
}

TEST_F(DispatcherTest, RegistrationLines) {
    CLogCapture log;
    CKEVOMessageReceiver a, ghost;
    a.SetReceiverName("A");
    ghost.SetReceiverName("ghost");
    a.Register(true);
    EXPECT_TRUE(a.IsRegistered());
    ghost.Unregister(); // not registered: nothing changes, the count is logged
    a.Unregister();
    EXPECT_FALSE(a.IsRegistered());
    EXPECT_EQ(log.Matching("Register KEVOMessageReceiver[A], RxrCount:1").size(), 1u);
    EXPECT_EQ(log.Matching("Unregister KEVOMessageReceiver[ghost], RxrCount:1").size(), 1u);
    EXPECT_EQ(log.Matching("Unregister KEVOMessageReceiver[A], RxrCount:0").size(), 1u);
}

TEST_F(DispatcherTest, StopAndResumeIntake) {
    Gate gate;
    gate.holdAt = {0};
    CKEVOMessageReceiverPTK rx;
    rx.SetCallback(&Gate::Callback, &gate);
    rx.Register(true);

    D().HandleMessage(new CTracedMessage(0, 0));
    ASSERT_TRUE(gate.entered.Wait(kWatchdogMs)); // the thread is inside message 0
    for (uint32_t i = 1; i <= 3; ++i)
        D().HandleMessage(new CTracedMessage(0, i)); // numbered 1..3, not yet swapped
    D().StopDispatcher();
    EXPECT_EQ(g_tracedLive.load(), 1) << "queued messages are released";
    D().HandleMessage(new CTracedMessage(0, 4));
    EXPECT_EQ(g_tracedLive.load(), 1) << "a message offered while stopped is freed at once";
    gate.go.Set();

    D().ResumeDispather();
    D().HandleMessage(new CTracedMessage(0, 5));
    const auto got = Take(rx, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(CTracedMessage::Sequence(got[0]), 0u);
    EXPECT_EQ(CTracedMessage::Sequence(got[1]), 5u);
    EXPECT_EQ(got[1]->m_MessageNumber, 4u) << "numbering goes on from the last index";
    Release(got);
}

TEST_F(DispatcherTest, StopRequestEndsTheBatchAfterTheGroupInProgress) {
    Gate gate;
    gate.holdAt = {0, 1};
    CKEVOMessageReceiverPTK rx;
    rx.SetCallback(&Gate::Callback, &gate);
    rx.Register(true);

    constexpr uint32_t kBatch = CDispatcher::kGroupSize + 36; // more than one group
    static_assert(kBatch > CDispatcher::kGroupSize);
    D().HandleMessage(new CTracedMessage(0, 0));
    ASSERT_TRUE(gate.entered.Wait(kWatchdogMs));
    for (uint32_t i = 1; i <= kBatch; ++i)
        D().HandleMessage(new CTracedMessage(0, i)); // the next batch
    gate.go.Set();
    ASSERT_TRUE(gate.entered.Wait(kWatchdogMs)); // inside message 1, the first of that batch
    EXPECT_FALSE(D().StopThread(0));
    gate.go.Set();
    ASSERT_TRUE(D().StopThread(kWatchdogMs)); // the thread has ended
    const size_t dispatched = 1 + CDispatcher::kGroupSize;
    EXPECT_EQ(g_tracedLive.load(), static_cast<int>(kBatch + 1));
    const auto got = Take(rx, dispatched);
    ASSERT_EQ(got.size(), dispatched);
    for (size_t i = 0; i < dispatched; ++i)
        EXPECT_EQ(CTracedMessage::Sequence(got[i]), i);
    EXPECT_EQ(rx.RemoveHead(), nullptr) << "the groups after the stop were not dispatched";
    Release(got);

    // Handed in while no thread runs: queued, and served by the next thread, which releases
    // what the old one left.
    D().HandleMessage(new CTracedMessage(0, 500));
    D().StartThread();
    const auto waiting = Take(rx, 1);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(CTracedMessage::Sequence(waiting[0]), 500u);
    Release(waiting);
    ASSERT_TRUE(WaitFor([] { return g_tracedLive.load() == 0; }));
    D().HandleMessage(new CTracedMessage(0, 999));
    const auto after = Take(rx, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(CTracedMessage::Sequence(after[0]), 999u);
    Release(after);
}

// A receiver destroyed while registered leaves the dispatcher before anything of it goes.
TEST_F(DispatcherTest, ReceiversComeAndGoUnderTraffic) {
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        uint32_t i = 0;
        while (!stop.load()) {
            D().HandleMessage(new CTracedMessage(0, i++));
            if (i % 500 == 0)
                Platform::SleepMs(1); // keeps the backlog small
        }
    });
    for (int round = 0; round < 200; ++round) {
        if (round % 2) {
            auto rx = std::make_unique<CKEVOMessageReceiverPTK>();
            rx->SetCallback([](void*, CKEVOMessage* m) { (void)m->GetMsgId(); }, nullptr);
            rx->SetFIFOSize(16);
            rx->Register(true);
            Platform::SleepMs(round % 3);
        } else {
            auto rx = std::make_unique<CKEVOMessageReceiver>();
            rx->Register(true);
            rx->Register(true);
            rx->Unregister(); // one registration left when it is destroyed
            Platform::SleepMs(round % 3);
        }
    }
    stop = true;
    producer.join();
}

// Four producers against three receivers, one of them far too small for the stream.
TEST_F(DispatcherTest, ManyProducersBoundedQueues) {
    constexpr uint32_t kProducers = 4, kEach = 100000;
    constexpr uint32_t kTotal = kProducers * kEach + 1; // and the closing sentinel
    constexpr uint32_t kSentinel = 0xFFFFFFFF;

    struct Consumer {
        CKEVOMessageReceiver rx;
        uint64_t taken = 0;
        bool consecutive = true; // numbers seen are 0, 1, 2, ...
        bool ordered = true;     // each producer's sequence only increases
        std::thread thread;
    };
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_unique<Consumer>();
        c->rx.SetReceiverName("rx" + std::to_string(i));
        c->rx.SetFifoOwnerName("consumer" + std::to_string(i));
        c->rx.SetFIFOSize(i == 2 ? 10 : kTotal);
        c->rx.Register(true);
        consumers.push_back(std::move(c));
    }
    for (auto& cp : consumers) {
        Consumer* c = cp.get();
        c->thread = std::thread([c] {
            int64_t last[kProducers] = {-1, -1, -1, -1};
            const std::string owner = c->rx.GetFifoOwnerName();
            for (;;) {
                if (!c->rx.GetNotEmptyEvent().Wait(kWatchdogMs))
                    return;
                while (CKEVOMessage* m = c->rx.RemoveHead()) {
                    const uint32_t p = CTracedMessage::Producer(m);
                    const bool sentinel = p == kSentinel;
                    if (m->m_MessageNumber != c->taken)
                        c->consecutive = false;
                    if (!sentinel) {
                        const int64_t seq = CTracedMessage::Sequence(m);
                        if (seq <= last[p])
                            c->ordered = false;
                        last[p] = seq;
                    }
                    ++c->taken;
                    m->Delete(owner.c_str());
                    if (sentinel)
                        return;
                }
            }
        });
    }

    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([p] {
            CDispatcher* d = CDispatcher::Instance();
            for (uint32_t i = 0; i < kEach; ++i)
                d->HandleMessage(new CTracedMessage(p, i));
        });
    for (auto& t : producers)
        t.join();
    D().HandleMessage(new CTracedMessage(kSentinel, 0)); // the newest is never dropped
    for (auto& c : consumers)
        c->thread.join();
    AfterCurrentDispatch(); // the dispatcher's references of the last group

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Consumer& c = *consumers[i];
        EXPECT_TRUE(c.ordered);
        EXPECT_EQ(c.taken + c.rx.GetDroppedCount(), kTotal) << "every message taken or dropped";
        if (i < 2) {
            EXPECT_EQ(c.rx.GetDroppedCount(), 0u);
            EXPECT_TRUE(c.consecutive);
        }
    }
    consumers.clear();
    EXPECT_EQ(g_tracedLive.load(), 0);
}

// After DestroyInstance a dispatcher still held (by a pointer or a sender) takes nothing in, and
// the next use builds a new one.
TEST_F(DispatcherTest, HeldDispatcherDiscardsAfterDestroy) {
    CDispatcher* held = CDispatcher::Instance();
    CKEVOMessageSender sender;
    CKEVOMessageReceiver old;
    old.Register(true);
    CDispatcher::DestroyInstance();
    EXPECT_EQ(CDispatcher::GetInstance(), nullptr);

    held->HandleMessage(new CTracedMessage(0, 0));
    sender.SendKEVOMessage(new CTracedMessage(0, 1));
    held->ResumeDispather();
    held->StartThread();
    held->HandleMessage(new CTracedMessage(0, 2));
    EXPECT_EQ(g_tracedLive.load(), 0) << "discarded as with no dispatcher";
    held->RegisterReceiver(&old);

    CDispatcher* live = CDispatcher::Instance();
    EXPECT_NE(live, held);
    CKEVOMessageReceiver rx;
    rx.Register(true);
    live->HandleMessage(new CTracedMessage(0, 3));
    const Taken taken{Take(rx, 1)};
    ASSERT_EQ(taken.messages.size(), 1u);
    EXPECT_EQ(taken.messages[0]->m_MessageNumber, 0u) << "a new dispatcher numbers from 0";
    AfterCurrentDispatch();
    EXPECT_EQ(taken.messages[0]->GetRefCount(), 1) << "the old dispatcher's receiver got nothing";
    EXPECT_EQ(old.RemoveHead(), nullptr);
}

// Producers, senders, Instance() callers and receivers that come and go, while the singleton is
// destroyed again and again: every caller gets the live dispatcher or none, never a freed one
// (run under ASan), and every message is freed once.
TEST_F(DispatcherTest, DestroyRacesProducersAndInstanceCallers) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < 2; ++p)
        threads.emplace_back([&stop, p] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                CDispatcher::Instance()->HandleMessage(new CTracedMessage(p, i));
                if (i % 64 == 0)
                    Platform::SleepMs(0);
            }
        });
    threads.emplace_back([&stop] {
        while (!stop.load()) {
            CKEVOMessageSender sender; // keeps its pointer across destructions
            for (uint32_t i = 0; i < 200 && !stop.load(); ++i)
                sender.SendKEVOMessage(new CTracedMessage(2, i));
            Platform::SleepMs(0);
        }
    });
    threads.emplace_back([&stop] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            if (CDispatcher* d = CDispatcher::GetInstance()) {
                d->HandleMessage(new CTracedMessage(3, i));
                if (i % 500 == 0) {
                    d->StopDispatcher();
                    d->ResumeDispather();
                }
            }
        }
    });
    threads.emplace_back([&stop] {
        while (!stop.load()) {
            auto rx = std::make_unique<CKEVOMessageReceiverPTK>();
            rx->SetCallback([](void*, CKEVOMessage* m) { (void)m->GetMsgId(); }, nullptr);
            rx->SetFIFOSize(32);
            rx->Register(true);
            Platform::SleepMs(1);
            while (CKEVOMessage* m = rx->RemoveHead())
                m->Delete();
        }
    });
    for (int round = 0; round < 20; ++round) {
        Platform::SleepMs(static_cast<uint32_t>(round % 4));
        CDispatcher::DestroyInstance();
    }
    stop = true;
    for (auto& t : threads)
        t.join();
}

TEST(LockOrder, InvertedOrderAborts) {
    if (!LockOrder::kChecked)
        GTEST_SKIP() << "checked in debug builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            COrderedMutex queue(ELockRank::ReceiverQueue);
            COrderedMutex receivers(ELockRank::Receivers);
            std::lock_guard<COrderedMutex> a(queue);
            std::lock_guard<COrderedMutex> b(receivers);
        },
        "lock order violated");
    COrderedMutex receivers(ELockRank::Receivers);
    COrderedMutex queue(ELockRank::ReceiverQueue);
    std::lock_guard<COrderedMutex> a(receivers);
    std::lock_guard<COrderedMutex> b(queue);
    EXPECT_EQ(LockOrder::HighestHeld(), static_cast<uint8_t>(ELockRank::ReceiverQueue));
}

TEST(DispatcherBase, SenderList) {
    IDispatcherBase* named = RFCCreateMessageSender("Logger", "Rec");
    EXPECT_EQ(named->GetModuleName(), "Logger");
    EXPECT_EQ(named->GetInstanceName(), "Rec");
    IDispatcherBase* unnamed = IDispatcherBase::CreateMessageSender("Viewer", "");
    EXPECT_EQ(unnamed->GetInstanceName(), "Viewer");
    EXPECT_EQ(unnamed->GetNumMessagesInFIFO(), UINT32_MAX);
    EXPECT_EQ(unnamed->IsReceiving(), 0);
    IDispatcherBase::DeleteMessageSender(named);
    EXPECT_EQ(named, nullptr);
    IDispatcherBase stranger;
    IDispatcherBase* notListed = &stranger;
    IDispatcherBase::DeleteMessageSender(notListed); // not in the list: only the pointer clears
    EXPECT_EQ(notListed, nullptr);
    IDispatcherBase::DeleteMessageSender(unnamed);
}
