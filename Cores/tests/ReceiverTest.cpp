// Receiver queues: dropping the oldest with its sampled log lines, trimming, stopping, the
// callback receiver on the dispatcher thread and the receiver with a worker of its own.
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/dispatch/KEVOMessageReceiverEx.h"
#include "Cores/dispatch/KEVOMessageReceiverPTK.h"

#include "TraceTestSupport.h"

#include "Platform/Event.h"
#include "Platform/Time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Long enough for any loaded machine; reached only when something hangs.
constexpr uint32_t kWatchdogMs = 30000;

// The message starts without any reference, and the queue adds its own on entry. The number is
// what the drop lines print as Idx, while the sequence is what the sink records.
CTracedMessage* Numbered(uint64_t number) {
    auto* m = new CTracedMessage(0, static_cast<uint32_t>(number));
    m->m_MessageNumber = number;
    return m;
}

// Waits until no traced message is alive; false when the watchdog expires.
bool AllFreed() {
    const uint64_t end = Platform::TickCount64() + kWatchdogMs;
    while (g_tracedLive.load() != 0) {
        if (Platform::TickCount64() > end)
            return false;
        Platform::SleepMs(1);
    }
    return true;
}

class ReceiverTest : public testing::Test {
protected:
    // Runs after the test body, when its local receivers are already destroyed, so a message still
    // alive here means a reference was not released. It waits because a worker may need a moment
    // to finish.
    void TearDown() override { EXPECT_TRUE(AllFreed()) << g_tracedLive.load() << " alive"; }
};

} // namespace

TEST_F(ReceiverTest, FullQueueDropsTheOldest) {
    // Declared outside the block so that it still captures the line which the receiver's
    // destructor writes.
    CLogCapture log;
    {
        CKEVOMessageReceiver rx;
        rx.SetReceiverName("rx");
        rx.SetFifoOwnerName("owner");
        rx.SetFIFOSize(2);
        CTracedMessage* m[3] = {Numbered(1), Numbered(2), Numbered(3)};
        EXPECT_FALSE(rx.GetNotEmptyEvent().IsSet());
        rx.AddToFIFO(m[0]);
        EXPECT_TRUE(rx.GetNotEmptyEvent().IsSet());
        rx.AddToFIFO(m[1]);
        // The queue holds two, so message 1 goes to make room for message 3. That gives the line
        // with count 1, Idx 1 dropped and Idx 3 new.
        rx.AddToFIFO(m[2]);
        EXPECT_EQ(rx.GetDroppedCount(), 1u);
        EXPECT_EQ(g_tracedLive.load(), 2) << "the dropped message's reference was released";
        EXPECT_EQ(m[1]->GetRefCount(), 1);

        CKEVOMessage* head = rx.RemoveHead();
        EXPECT_EQ(head, m[1]);
        EXPECT_TRUE(rx.GetNotEmptyEvent().IsSet()) << "set while messages remain";
        EXPECT_EQ(rx.RemoveHead(), m[2]);
        EXPECT_FALSE(rx.GetNotEmptyEvent().IsSet());
        // An empty queue gives null at once instead of waiting.
        EXPECT_EQ(rx.RemoveHead(), nullptr);
        EXPECT_FALSE(rx.GetNotEmptyEvent().IsSet());
        EXPECT_EQ(m[2]->GetRefCount(), 1) << "the queue's reference passed to the caller";
        // RemoveHead handed over the queue's reference, so the caller must release it; here it is
        // the last one and frees the message.
        m[1]->Delete("owner");
        m[2]->Delete("owner");
    }
    EXPECT_EQ(log.Matching("MsgRxr:").size(), 1u);
    EXPECT_EQ(log.Matching("MsgRxr:rx, Drop(Cnt1,Idx:1), New(Idx:3)").size(), 1u);
    EXPECT_EQ(log.Matching("IMRxer_Exit: rx, dropped: 1, Index:").size(), 1u);
}

TEST_F(ReceiverTest, DropLinesAreSampled) {
    CLogCapture log;
    CKEVOMessageReceiver rx;
    rx.SetReceiverName("slow");
    rx.SetFIFOSize(1);
    // With room for one, the first of the 20001 messages fits and each later one pushes out its
    // predecessor: 20000 drops.
    for (int i = 0; i <= 20000; ++i)
        rx.AddToFIFO(Numbered(static_cast<uint64_t>(i)));
    EXPECT_EQ(rx.GetDroppedCount(), 20000u);
    rx.RemoveAll();

    std::vector<unsigned> counts;
    for (const std::string& t : log.Matching("MsgRxr:slow, Drop(Cnt")) {
        // Skips the 8 characters of the marker; stoul then reads the digits and stops at the
        // comma.
        const size_t at = t.find("Drop(Cnt") + 8;
        counts.push_back(static_cast<unsigned>(std::stoul(t.substr(at))));
    }
    std::vector<unsigned> expected;
    // The first 99 drops are logged one by one, then nothing until number 20000. So 20000 drops
    // give 100 lines.
    for (unsigned c = 1; c < 100; ++c)
        expected.push_back(c);
    expected.push_back(20000);
    EXPECT_EQ(counts, expected);
}

TEST_F(ReceiverTest, TrimmingAndCapacityOne) {
    CKEVOMessageReceiver rx;
    CTracedMessage* m[5];
    for (int i = 0; i < 5; ++i)
        rx.AddToFIFO(m[i] = Numbered(static_cast<uint64_t>(i)));
    rx.SetFIFOSize(2);
    EXPECT_EQ(g_tracedLive.load(), 5) << "not trimmed before FitSize";
    rx.FitSize();
    EXPECT_EQ(g_tracedLive.load(), 2);
    EXPECT_EQ(rx.GetDroppedCount(), 0u) << "trimming is no drop";

    // A capacity of 0 is raised to 1, so the queue can still pass messages on.
    rx.SetFIFOSize(0);
    EXPECT_EQ(rx.GetFIFOSize(), 1u);
    rx.FitSize();
    CTracedMessage* last = Numbered(9);
    // FitSize left one old message in the queue. It is dropped for the new one, which is why the
    // next RemoveHead gives message 9.
    rx.AddToFIFO(last);
    EXPECT_EQ(rx.RemoveHead(), last);
    EXPECT_EQ(rx.RemoveHead(), nullptr);
    last->Delete();
}

TEST_F(ReceiverTest, StoppedReceiverTakesNothing) {
    CLogCapture log;
    {
        CKEVOMessageReceiver rx;
        rx.SetReceiverName("rx");
        rx.StopReceiver(); // no drops: no line
        CTracedMessage* m = Numbered(1);
        rx.AddToFIFO(m);
        // A stopped queue takes no reference, so the message stays with its creator, who must
        // destroy it directly.
        EXPECT_EQ(m->GetRefCount(), 0);
        EXPECT_EQ(rx.RemoveHead(), nullptr);
        EXPECT_FALSE(rx.GetNotEmptyEvent().IsSet());
        delete m; // never referenced: its creator destroys it

        rx.StartReceiver();
        rx.SetFIFOSize(1);
        // Four messages for one place make 3 drops, the number expected in the stop line.
        for (int i = 0; i < 4; ++i)
            rx.AddToFIFO(Numbered(static_cast<uint64_t>(i)));
        rx.StopReceiver();
        EXPECT_EQ(rx.GetDroppedCount(), 0u) << "stopping resets the count";
        rx.StopReceiver();
        // Stopping kept the last message in the queue, so this call removes 1 and the next one 0.
        rx.RemoveAll();
        rx.RemoveAll();
    }
    EXPECT_EQ(log.Matching("IMRxer_Start: rx").size(), 1u);
    const auto stops = log.Matching("IMRxer_Stop: ");
    // StopReceiver was called three times, but a line appears only when there were drops to
    // report, and it resets the count. For the same reason the destructor writes no exit line.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("IMRxer_Stop: rx, dropped: 3, Index:"), std::string::npos);
    EXPECT_EQ(log.Matching("rx, Removed 1 unprocessed messages").size(), 1u);
    EXPECT_EQ(log.Matching("rx, Removed 0 unprocessed messages").size(), 2u)
        << "also when nothing was queued (the second call and the destructor)";
    EXPECT_TRUE(log.Matching("IMRxer_Exit").empty());
}

TEST_F(ReceiverTest, CallbackReceiverSeesEveryMessageBeforeQueueing) {
    struct Seen {
        std::vector<uint64_t> numbers;
        std::vector<int> counts;
    } seen;
    CKEVOMessageReceiverPTK rx;
    // The lambda captures nothing so that it can serve as a plain function pointer; its state
    // comes back through the user pointer.
    rx.SetCallback(
        [](void* user, CKEVOMessage* m) {
            auto* s = static_cast<Seen*>(user);
            s->numbers.push_back(m->m_MessageNumber);
            s->counts.push_back(m->GetRefCount());
        },
        &seen);
    rx.StopReceiver(); // the queue is off, the callback stays on
    CTracedMessage* a = Numbered(1);
    // Keeps the message alive through the callback even when the queue takes no reference, as in
    // this first call.
    a->AddRef(); // the dispatcher's reference
    rx.AddToFIFO(a);
    rx.StartReceiver();
    CTracedMessage* b = Numbered(2);
    b->AddRef();
    rx.AddToFIFO(b);
    // Switches the callback off but leaves the queue running, the reverse of the state above: c is
    // queued without being seen.
    rx.StopReceiverPtk();
    CTracedMessage* c = Numbered(3);
    c->AddRef();
    rx.AddToFIFO(c);

    EXPECT_EQ(seen.numbers, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(seen.counts, (std::vector<int>{1, 1})) << "called before the queue's reference";
    EXPECT_EQ(rx.RemoveHead(), b);
    EXPECT_EQ(rx.RemoveHead(), c);
    a->Delete(); // only the dispatcher's reference: a stopped queue took none
    for (CTracedMessage* m : {b, c}) {
        m->Delete(); // the queue's, passed on by RemoveHead
        m->Delete(); // the dispatcher's
    }
}

namespace {
struct ExSink {
    std::vector<uint32_t> sequences;
    std::vector<int> counts;
    Platform::Event got{false, false};
    // Starts set, so the callback normally passes straight through. A test that wants to hold the
    // worker inside resets it first.
    Platform::Event release{true, true};
    Platform::Event entered{true, false};
    size_t expected = 0;
    static void Callback(void* user, CKEVOMessage* m) {
        auto* s = static_cast<ExSink*>(user);
        s->entered.Set();
        s->release.Wait(kWatchdogMs);
        s->sequences.push_back(CTracedMessage::Sequence(m));
        s->counts.push_back(m->GetRefCount());
        // Set after the last message is recorded, so a test that waited for it can read the
        // vectors. The default of 0 is never matched, as the size is at least 1 here.
        if (s->sequences.size() == s->expected)
            s->got.Set();
    }
};
} // namespace

TEST_F(ReceiverTest, WorkerReceiverHandsOnAndReleases) {
    ExSink sink;
    sink.expected = 50;
    auto rx = CKEVOMessageReceiverEx::CreateMsgReceiver(&sink, 0, &ExSink::Callback);
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(rx->GetReceiverName(), "ReceiverEx");
    for (uint32_t i = 0; i < 50; ++i)
        rx->AddToFIFO(new CTracedMessage(0, i));
    ASSERT_TRUE(sink.got.Wait(kWatchdogMs));
    // The signal is given from inside the callback, before the worker has released the last
    // message, so the release needs a wait of its own.
    ASSERT_TRUE(AllFreed()) << "the worker releases what it handed on";
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ(sink.sequences[i], i);
    // While the callback runs, the single reference is the one taken by the queue, now held by the
    // worker. A sink that wants to keep a message must add its own.
    for (int c : sink.counts)
        EXPECT_EQ(c, 1);

    CKEVOMessageReceiverEx::DeleteMsgReceiver(rx);
    EXPECT_EQ(rx, nullptr);

    // One step by hand, with the worker idle.
    ExSink manual;
    auto rx2 = CKEVOMessageReceiverEx::CreateMsgReceiver(&manual, 0, &ExSink::Callback);
    rx2->StopReceiver();
    // Called on the test's own thread, so it must return at once on an empty queue instead of
    // waiting for a message.
    rx2->ReceiveMessage(); // nothing queued: nothing happens
    EXPECT_TRUE(manual.sequences.empty());
    CKEVOMessageReceiverEx::DeleteMsgReceiver(rx2);
}

// A worker stuck in its callback when the receiver is destroyed is left running; it must never
// touch the destroyed receiver again.
TEST_F(ReceiverTest, LateWorkerOutlivesItsReceiver) {
    auto sink = std::make_unique<ExSink>();
    // Holds the worker inside its callback until the test sets the event again.
    sink->release.Reset();
    sink->expected = 1;
    auto rx = CKEVOMessageReceiverEx::CreateMsgReceiver(sink.get(), 0, &ExSink::Callback);
    rx->AddToFIFO(new CTracedMessage(0, 1));
    rx->AddToFIFO(new CTracedMessage(0, 2));
    // Makes sure that the worker has taken message 1 out of the queue, so that deleting the
    // receiver finds only message 2 there.
    ASSERT_TRUE(sink->entered.Wait(kWatchdogMs));
    CKEVOMessageReceiverEx::DeleteMsgReceiver(rx); // waits 3000 ms, then leaves the worker
    EXPECT_EQ(g_tracedLive.load(), 1) << "the queued message was released, the held one not";
    // The worker goes on without its receiver. It records message 1 and releases it, and message 2
    // never reaches the callback.
    sink->release.Set();
    ASSERT_TRUE(sink->got.Wait(kWatchdogMs));
    // Also protects the sink: once message 1 is released, the callback that uses the sink has
    // returned, and the sink may be destroyed.
    EXPECT_TRUE(AllFreed());
    EXPECT_EQ(sink->sequences, (std::vector<uint32_t>{1}));
}
