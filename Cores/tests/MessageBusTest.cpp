// Message bus: send results, posted delivery and release, the quit message, and listeners that
// send again or change subscriptions while other threads wait to subscribe.
#include "Cores/messaging/Message.h"
#include "Cores/messaging/MessageLoop.h"

#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Long enough for any loaded machine; reached only when something hangs.
constexpr uint32_t kWatchdogMs = 30000;

constexpr uint32_t kIdA = 7001;
constexpr uint32_t kIdB = 7002;

std::atomic<int> g_liveMessages{0};

class CTestMessage : public CMessage {
public:
    explicit CTestMessage(uint32_t id, Platform::Event* freed = nullptr)
        : CMessage(id), m_freed(freed) {
        ++g_liveMessages;
    }
    CTestMessage(const CTestMessage& other)
        : CMessage(other), m_nValue(other.m_nValue), m_freed(nullptr) {
        ++g_liveMessages;
    }
    CTestMessage& operator=(const CTestMessage& other) {
        CMessage::operator=(other);
        m_nValue = other.m_nValue;
        return *this;
    }
    ~CTestMessage() override {
        --g_liveMessages;
        if (m_freed)
            m_freed->Set();
    }
    int m_nValue = 0;

private:
    Platform::Event* m_freed;
};

// A listener whose answer and action are given by the test.
class CTestListener : public ImcListener {
public:
    explicit CTestListener(long answer, std::function<void(CMessage*)> action = {})
        : m_answer(answer), m_action(std::move(action)) {}
    long OnMessageReceived(CMessage* pMsg) override {
        ++m_calls;
        m_lastThread = Platform::CurrentThreadId();
        if (m_action)
            m_action(pMsg);
        return m_answer;
    }
    std::atomic<int> m_calls{0};
    std::atomic<uint32_t> m_lastThread{0};

private:
    long m_answer;
    std::function<void(CMessage*)> m_action;
};

// Runs fn on another thread; a run that does not end within the watchdog is a hang, and a hung
// thread cannot be joined, so the test program ends there.
void RunWithWatchdog(const std::function<void()>& fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([fn, done] {
        fn();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::milliseconds(kWatchdogMs)) != std::future_status::ready) {
        std::fprintf(stderr, "The bus hung: deadlock\n");
        std::_Exit(1);
    }
}

long SendNew(uint32_t id) {
    auto* msg = new CTestMessage(id);
    const long result = msg->Send();
    msg->DecRef();
    return result;
}

class MessageBusTest : public ::testing::Test {
protected:
    void TearDown() override {
        CMessageLoop::DestroyInstance();
        EXPECT_EQ(g_liveMessages.load(), 0);
    }
};

TEST_F(MessageBusTest, SendAnswersTheLastReceiver) {
    // Each receiver answers its listener's value; nullopt is a receiver without a listener.
    struct Case {
        const char* name;
        std::vector<std::optional<long>> receivers;
        long expected;
    };
    const Case cases[] = {
        {"no receiver", {}, -1},
        {"one", {5}, 5},
        {"two", {5, 7}, 7},
        {"last without listener", {5, std::nullopt}, -1},
        {"first without listener", {std::nullopt, 9}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<CTestListener>> listeners;
        std::vector<std::unique_ptr<CMessageReceiver>> receivers;
        for (const auto& answer : c.receivers) {
            auto receiver = std::make_unique<CMessageReceiver>();
            receiver->Listen(kIdA);
            if (answer) {
                listeners.push_back(std::make_unique<CTestListener>(*answer));
                receiver->Register(listeners.back().get());
            } else {
                receiver->Register(nullptr);
            }
            receivers.push_back(std::move(receiver));
        }
        EXPECT_EQ(SendNew(kIdA), c.expected);
        for (const auto& listener : listeners) {
            EXPECT_EQ(listener->m_calls.load(), 1);
            EXPECT_EQ(listener->m_lastThread.load(), Platform::CurrentThreadId());
        }
        for (const auto& receiver : receivers)
            receiver->Unregister();
    }
}

TEST_F(MessageBusTest, RepeatedIdsAndRegistrationsDeliverOnce) {
    CTestListener listener(1);
    CMessageReceiver receiver;
    receiver.Listen(kIdA);
    receiver.Listen(kIdA);
    receiver.Register(&listener);
    receiver.Listen(kIdB);
    receiver.Register(&listener); // adds kIdB, keeps kIdA once
    EXPECT_EQ(SendNew(kIdA), 1);
    EXPECT_EQ(SendNew(kIdB), 1);
    EXPECT_EQ(listener.m_calls.load(), 2);

    receiver.Unregister();
    EXPECT_EQ(SendNew(kIdA), -1);
    EXPECT_EQ(listener.m_calls.load(), 2);
}

TEST_F(MessageBusTest, PostedMessageIsDeliveredOnTheBusThreadAndFreedAfterwards) {
    Platform::Event delivered(true, false);
    std::vector<int> order;
    CTestListener listener(0, [&](CMessage* msg) {
        order.push_back(static_cast<CTestMessage*>(msg)->m_nValue);
        if (order.size() == 3)
            delivered.Set();
    });
    CMessageReceiver receiver;
    receiver.Listen(kIdA);
    receiver.Register(&listener);

    Platform::Event freed(true, false);
    for (int i = 1; i <= 3; ++i) {
        auto* msg = new CTestMessage(kIdA, i == 3 ? &freed : nullptr);
        msg->m_nValue = i;
        EXPECT_EQ(msg->Post(), 0);
        EXPECT_GE(msg->GetRefCount(), 1); // the creator's reference is still there
        msg->DecRef();                    // the bus's own reference keeps it alive
    }
    ASSERT_TRUE(delivered.Wait(kWatchdogMs));
    ASSERT_TRUE(freed.Wait(kWatchdogMs));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(listener.m_lastThread.load(), Platform::CurrentThreadId());
    EXPECT_EQ(listener.m_lastThread.load(), CMessageLoop::Instance()->GetThread().Id());
    receiver.Unregister();
}

TEST_F(MessageBusTest, PostedMessageWithoutReceiverIsFreed) {
    Platform::Event freed(true, false);
    auto* msg = new CTestMessage(kIdB, &freed);
    msg->Post();
    msg->DecRef();
    EXPECT_TRUE(freed.Wait(kWatchdogMs));
}

TEST_F(MessageBusTest, QuitMessageEndsTheBusThread) {
    CMessageLoop* loop = CMessageLoop::Instance();
    Platform::Thread thread = loop->GetThread();
    ASSERT_TRUE(thread.IsRunning());

    auto* quit = new CMsg();
    quit->Post();
    quit->DecRef();
    ASSERT_TRUE(thread.WaitFor(kWatchdogMs));

    // Nothing delivers any more; what is still queued goes with the bus.
    auto* late = new CTestMessage(kIdA);
    late->Post();
    EXPECT_EQ(late->DecRef(), 1);
    CMessageLoop::DestroyInstance();
    EXPECT_EQ(g_liveMessages.load(), 0);

    // The next use builds a new bus with a running thread.
    EXPECT_TRUE(CMessageLoop::Instance()->GetThread().IsRunning());
}

TEST_F(MessageBusTest, CopiesKeepTheirOwnReferenceCount) {
    auto* original = new CTestMessage(kIdA);
    original->AddRef();
    auto* copy = new CTestMessage(*original);
    EXPECT_EQ(copy->GetMsgId(), kIdA);
    EXPECT_EQ(copy->GetRefCount(), 1);

    auto* target = new CTestMessage(kIdB);
    *target = *original;
    EXPECT_EQ(target->GetMsgId(), kIdA);
    EXPECT_EQ(target->GetRefCount(), 1);

    EXPECT_EQ(copy->DecRef(), 0);
    EXPECT_EQ(target->DecRef(), 0);
    EXPECT_EQ(original->DecRef(), 1);
    EXPECT_EQ(original->DecRef(), 0);
}

// A listener sends again while another thread waits to subscribe: with a plain writers-first
// lock the nested read would queue behind the writer, which waits for the outer read.
TEST_F(MessageBusTest, NestedSendWithConcurrentSubscriptionFinishes) {
    CMessageLoop* loop = CMessageLoop::Instance();
    CTestListener inner(42);
    CMessageReceiver innerReceiver;
    innerReceiver.Listen(kIdB);
    innerReceiver.Register(&inner);

    Platform::Event inListener(true, false);
    long nested = 0;
    CTestListener outer(1, [&](CMessage*) {
        if (inListener.IsSet())
            return; // a later delivery
        inListener.Set();
        while (loop->WaitingRegistrations() == 0)
            std::this_thread::yield();
        nested = SendNew(kIdB);
    });
    CMessageReceiver outerReceiver;
    outerReceiver.Listen(kIdA);
    outerReceiver.Register(&outer);

    CTestListener late(3);
    CMessageReceiver lateReceiver;
    lateReceiver.Listen(kIdA);

    RunWithWatchdog([&] {
        std::thread subscriber([&] {
            inListener.Wait();
            lateReceiver.Register(&late);
        });
        EXPECT_EQ(SendNew(kIdA), 1);
        subscriber.join();
    });
    EXPECT_EQ(nested, 42);
    EXPECT_EQ(SendNew(kIdA), 3); // the late subscription is in place after the first delivery

    outerReceiver.Unregister();
    innerReceiver.Unregister();
    lateReceiver.Unregister();
}

TEST_F(MessageBusTest, SubscribingInsideAListenerIsAppliedAfterTheDelivery) {
    CTestListener added(8);
    CMessageReceiver addedReceiver;
    addedReceiver.Listen(kIdA);
    addedReceiver.Listen(kIdB);

    long nestedBeforeEnd = 0;
    bool once = false;
    CTestListener first(1, [&](CMessage*) {
        if (std::exchange(once, true))
            return;
        addedReceiver.Register(&added);
        nestedBeforeEnd = SendNew(kIdB);
    });
    CMessageReceiver firstReceiver;
    firstReceiver.Listen(kIdA);
    firstReceiver.Register(&first);

    RunWithWatchdog([&] { EXPECT_EQ(SendNew(kIdA), 1); });
    EXPECT_EQ(nestedBeforeEnd, -1);
    EXPECT_EQ(added.m_calls.load(), 0);

    EXPECT_EQ(SendNew(kIdA), 8);
    EXPECT_EQ(SendNew(kIdB), 8);
    EXPECT_EQ(added.m_calls.load(), 2);

    firstReceiver.Unregister();
    addedReceiver.Unregister();
}

TEST_F(MessageBusTest, UnsubscribingInsideAListenerStopsDeliveriesAtOnce) {
    // Receivers in subscription order on kIdA: first (unregisters itself and the third), second,
    // third. The second also hears kIdB, which the first sends after unregistering.
    auto third = std::make_unique<CMessageReceiver>();
    CTestListener thirdListener(3);
    CTestListener secondListener(2);
    CMessageReceiver secondReceiver;
    long nested = 0;
    CMessageReceiver firstReceiver;
    CTestListener firstListener(1, [&](CMessage*) {
        firstReceiver.Unregister();
        third->Unregister();
        third.reset(); // its owner may free it as soon as Unregister returns
        nested = SendNew(kIdB);
    });

    firstReceiver.Listen(kIdA);
    firstReceiver.Register(&firstListener);
    secondReceiver.Listen(kIdA);
    secondReceiver.Listen(kIdB);
    secondReceiver.Register(&secondListener);
    third->Listen(kIdA);
    third->Listen(kIdB);
    third->Register(&thirdListener);

    RunWithWatchdog([&] { EXPECT_EQ(SendNew(kIdA), 2); });
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(thirdListener.m_calls.load(), 0);

    EXPECT_EQ(SendNew(kIdA), 2);
    EXPECT_EQ(firstListener.m_calls.load(), 1);
    EXPECT_EQ(secondListener.m_calls.load(), 3);

    secondReceiver.Unregister();
}

} // namespace
