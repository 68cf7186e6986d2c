// The reader thread against a scripted link: failed and empty reads, text mode, RAM-dump mode,
// the low-memory pause, stopping, and the callback slot it delivers through.
#include "Communications/ATStreamHandler.h"
#include "Communications/tests/StreamTestSupport.h"
#include "tools/modemsim/PackedEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using Bytes = std::vector<uint8_t>;

namespace {

// Shared between the test and the reader thread, hence atomic. They outlive each test, so whoever
// depends on a value has to set it first.
std::atomic<uint32_t> g_memoryMB{4096};
std::atomic<int> g_probeCalls{0};

uint32_t ProbeMemory() {
    ++g_probeCalls;
    return g_memoryMB.load();
}

Bytes OneFrame(uint32_t header, std::vector<uint32_t> words) {
    ModemSim::PackedFrame f;
    f.header = header;
    f.words = std::move(words);
    Bytes out;
    ModemSim::AppendFrame(out, f);
    return out;
}

// The predicate is polled about once a millisecond, so ms is really the number of polls and the
// true wait can be somewhat longer. The final call catches a change during the last sleep.
template <typename Pred> bool WaitUntil(Pred pred, int ms = 10000) {
    for (int waited = 0; waited < ms; ++waited) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// A handler wired to a scripted session and a collector. The handler is declared last and so
// destroyed first, before the two objects it works with.
struct Reader {
    StreamTest::CScriptedSession session;
    StreamTest::CCollector collector;
    std::unique_ptr<CATStreamHandler> handler = std::make_unique<CATStreamHandler>(0);

    explicit Reader(int baudRate = 6000000) {
        // Undoes what an earlier test may have left: the low-memory test, for example, ends with
        // 101. g_probeCalls is not reset here.
        g_memoryMB = 4096;
        session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
        handler->SetSessionManager(&session);
        handler->SetBaudRate(baudRate);
        handler->SetReadBuffSize(0x10000);
        handler->SetMemoryProbe(&ProbeMemory);
    }
    ~Reader() {
        if (handler) {
            // The thread is stopped before the session is taken away, since it may be inside a
            // read on that session.
            handler->KillThread(CATStreamHandler::kKillWaitMs);
            handler->ClearSessionManager();
        }
    }
    // Separate from the constructor so that a test can first script its reads, switch to dump mode
    // or lower the memory figure, and have that in force from the first read.
    void Start() {
        handler->StartThread();
        handler->Resume();
    }
};

} // namespace

TEST(ReaderThread, FailedAndEmptyReadsAreRetried) {
    Reader r;
    // The fields are the read's result, its bytes and whether it throws. Two failed reads and one
    // empty but successful one come before the frame, so at least 4 reads are needed to get to it.
    r.session.Push({false, {}, false});
    r.session.Push({false, {}, false});
    r.session.Push({true, {}, false});
    r.session.PushBytes(OneFrame(0x1234, {0x40000001, 0x2}));
    r.Start();
    ASSERT_TRUE(r.collector.WaitCount(1));
    EXPECT_EQ(r.collector.Frames(),
              (std::vector<ModemSim::DecodedFrame>{{0x1234, {0x40000001, 0x2}}}));
    EXPECT_GE(r.session.Reads(), 4);
}

TEST(ReaderThread, TextLinesOnlyAtExactly115200) {
    struct Case {
        int baudRate;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // Runs of CR and LF count as one separator and give no empty lines, and "CD" is delivered
    // without waiting for a line end. In the second row "AB" therefore goes out with the first
    // read and is not joined to what follows. At 115201 the same text gives nothing, so the rate
    // is compared for equality and not as a limit.
    const Case cases[] = {
        {115200, {"AB\r\n\r\nCD"}, {"AB", "CD"}},
        {115200, {"\n\rAB", "CD\r\n"}, {"AB", "CD"}}, // a line cut by a read boundary
        {115201, {"AB\r\n\r\nCD"}, {}},
        {921600, {"AB\r\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baudRate);
        Reader r(c.baudRate);
        for (const std::string& text : c.reads)
            r.session.PushText(text);
        r.Start();
        // Idle means the script has been used up, which makes an empty list of lines a real result
        // and not one checked too early.
        ASSERT_TRUE(r.session.WaitIdle());
        EXPECT_EQ(r.collector.Texts(0), c.lines);
        for (const StreamTest::Message& m : r.collector.Messages())
            EXPECT_EQ(m.timeStamp, 0u);
    }
}

TEST(ReaderThread, LongDeliveriesAreSplitAt65535Bytes) {
    struct Case {
        bool dump;
        int protocol;
    };
    for (const Case c : {Case{false, 0}, Case{true, 3}}) {
        SCOPED_TRACE(c.protocol);
        Reader r(115200);
        if (c.dump)
            r.handler->SwitchDumpMode(true);
        // 70000 bytes exceed both the 65535 allowed in one message and the read buffer of 65536,
        // so at least two messages are needed, for example 65535 + 4465. The test fixes only the
        // limit and the joined content, not where the cuts fall.
        const std::string token(70000, 'x');
        r.session.PushText(token);
        r.Start();
        ASSERT_TRUE(r.session.WaitIdle());
        std::string joined;
        for (const StreamTest::Message& m : r.collector.Messages()) {
            EXPECT_EQ(m.protocol, c.protocol);
            EXPECT_LE(m.data.size(), 65535u);
            joined.append(m.data.begin(), m.data.end());
        }
        EXPECT_EQ(joined, token);
        EXPECT_GT(r.collector.Messages().size(), 1u);
    }
}

TEST(ReaderThread, DumpModeSwitchEmptiesTheBufferBeforeTheNextRead) {
    Reader r;
    r.session.PushBytes({0x01, 0x02, 0x03}); // a possible header start, kept in the buffer
    r.Start();
    // The three bytes must have been read before the switch, or they would arrive as dump data
    // themselves. If the switch left them in the buffer, the raw message would hold 6 bytes and
    // not 3.
    ASSERT_TRUE(r.session.WaitIdle());
    r.handler->SwitchDumpMode(true);
    r.session.PushBytes({0x41, 0x00, 0xFF});
    ASSERT_TRUE(r.collector.WaitCount(1));
    ASSERT_TRUE(r.session.WaitIdle());
    auto messages = r.collector.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].protocol, 3);
    EXPECT_EQ(messages[0].data, (Bytes{0x41, 0x00, 0xFF}));

    r.handler->SwitchDumpMode(false);
    r.session.PushBytes(OneFrame(0x77, {0x40000077}));
    // The count includes the raw message from before, so 2 means one new message. That it decodes
    // as a frame shows that no dump bytes were left in front of it.
    ASSERT_TRUE(r.collector.WaitCount(2));
    EXPECT_EQ(r.collector.Frames(), (std::vector<ModemSim::DecodedFrame>{{0x77, {0x40000077}}}));
}

TEST(ReaderThread, LowMemoryPausesReadingAt100MBAndNotAbove) {
    Reader r;
    // Set after the Reader is built, because its constructor puts the figure back to 4096, and
    // before Start, so that the first probe already sees 100.
    g_memoryMB = 100;
    g_probeCalls = 0;
    r.session.PushBytes(OneFrame(5, {0x40000005}));
    r.Start();
    // Three probes show that the thread is running and has gone round its pause more than once, so
    // zero reads means it is holding back and not that it has yet to start.
    ASSERT_TRUE(WaitUntil([] { return g_probeCalls.load() >= 3; }));
    EXPECT_EQ(r.session.Reads(), 0);
    EXPECT_TRUE(r.collector.Messages().empty());

    g_memoryMB = 101;
    ASSERT_TRUE(r.collector.WaitCount(1));
    EXPECT_EQ(r.collector.Frames(), (std::vector<ModemSim::DecodedFrame>{{5, {0x40000005}}}));
}

namespace {

// A line that delivers a chunk every half millisecond; a read takes all that has come.
class CLineSession : public StreamTest::CSessionBase {
public:
    void Deliver(const Bytes& chunk) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.insert(m_pending.end(), chunk.begin(), chunk.end());
        m_changed.notify_all();
    }
    // Waits at most 5 ms for data, a break or the stop event, then takes up to length bytes and
    // leaves the rest for the next read. A timeout is reported as success with 0 bytes. Setting
    // the stop event does not wake the condition variable, so it can go unnoticed until the 5 ms
    // are over.
    bool Read(int, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override {
        *bytesRead = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_reads;
        m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] {
            return !m_pending.empty() || m_break || (stop && stop->IsSet());
        });
        // A break counts for one read only. Because it is kept as a flag, one that comes between
        // two reads is not lost but ends the next one at once.
        m_break = false;
        const size_t n = std::min(m_pending.size(), static_cast<size_t>(length));
        std::copy(m_pending.begin(), m_pending.begin() + static_cast<long>(n), dest);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
        *bytesRead = static_cast<int>(n);
        return true;
    }
    void BreakRead(int) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_break = true;
        m_changed.notify_all();
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_pending;
    bool m_break = false;
    int m_reads = 0;
};

} // namespace

TEST(ReaderThread, ALiveStreamIsTakenInBatches) {
    // Each read waking the dispatcher and every receiver's thread once per chunk, and opening
    // the memory figures each time, is what a live stream must not cost.
    CLineSession session;
    StreamTest::CCollector collector;
    session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
    auto handler = std::make_unique<CATStreamHandler>(0);
    handler->SetSessionManager(&session);
    handler->SetBaudRate(6000000);
    handler->SetReadBuffSize(0x10000);
    handler->SetMemoryProbe(&ProbeMemory);
    g_memoryMB = 4096;
    g_probeCalls = 0;
    handler->StartThread();
    handler->Resume();

    constexpr uint32_t kChunks = 400;
    std::vector<ModemSim::DecodedFrame> sent;
    for (uint32_t i = 0; i < kChunks; ++i) {
        const std::vector<uint32_t> words = {0x40001000 + i, i, ~i};
        session.Deliver(OneFrame(i + 1, words));
        sent.push_back({i + 1, words});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The last frame ends with the next header.
    session.Deliver(OneFrame(kChunks + 1, {0x40000001}));
    ASSERT_TRUE(collector.WaitCount(kChunks));
    // The thread is stopped before the counters are compared, so reads and probes no longer move
    // between the checks.
    handler->KillThread(CATStreamHandler::kKillWaitMs);
    handler->ClearSessionManager();

    std::vector<ModemSim::DecodedFrame> got = collector.Frames();
    // The closing frame may have been decoded as well and is cut off. The min keeps resize from
    // padding a short result with empty frames.
    got.resize(std::min<size_t>(got.size(), kChunks));
    EXPECT_EQ(got, sent);
    // 400 chunks in fewer than 100 reads means more than 4 chunks a read on average. The memory
    // probe has to be rarer still: with 80 reads, fewer than 80 / 4 + 2 = 22 calls.
    EXPECT_LT(session.Reads(), static_cast<int>(kChunks) / 4);
    EXPECT_LT(g_probeCalls.load(), session.Reads() / 4 + 2);
}

TEST(ReaderThread, SystemMemoryIsRead) {
    const uint32_t mb = CATStreamHandler::GetAvailableMemoryMB();
    EXPECT_GT(mb, 0u);
    EXPECT_LT(mb, UINT32_MAX); // MemAvailable was found
}

TEST(ReaderThread, ExceptionEndsTheThreadAndSignalsItsExit) {
    Reader r;
    // The third field makes this read throw inside the reader thread.
    r.session.Push({true, {}, true});
    r.Start();
    ASSERT_TRUE(WaitUntil([&] { return !r.handler->IsThreadRunning(); }));
    // Without the exit signal this would wait for ever.
    EXPECT_TRUE(r.handler->KillThread(Platform::kInfinite));
}

namespace {

// A read that takes no notice of stop events or breaks until it is released.
class CStubbornSession : public StreamTest::CSessionBase {
public:
    bool Read(int, uint8_t* dest, int, int* bytesRead, Platform::Event*) override {
        m_entered.Set();
        m_release.Wait();
        dest[0] = 0x92; // writes into the handler's buffer: it must still be there
        *bytesRead = 1;
        // Set only after the write into the buffer, so a test that sees it knows that the write
        // has taken place.
        m_written = true;
        return true;
    }
    void BreakRead(int) override {}
    Platform::Event m_entered{true, false};
    Platform::Event m_release{true, false};
    std::atomic<bool> m_written{false};
};

} // namespace

TEST(ReaderThread, LateThreadKeepsItsBufferAfterTheHandlerIsGone) {
    // Never destroyed: nothing tells when the late thread has finished with it.
    static CStubbornSession* const session = new CStubbornSession();
    auto handler = std::make_unique<CATStreamHandler>(0);
    handler->SetSessionManager(session);
    handler->SetMemoryProbe(&ProbeMemory);
    g_memoryMB = 4096;
    handler->StartThread();
    handler->Resume();
    ASSERT_TRUE(session->m_entered.Wait(10000));

    // KillThread returns true although the thread is still inside Read once the 50 ms are over, so
    // its result does not mean that the thread has ended; IsThreadRunning tells that.
    EXPECT_TRUE(handler->KillThread(50));
    EXPECT_TRUE(handler->IsThreadRunning());
    handler->StartThread(); // no second reader beside the late one
    handler.reset();        // waits once more, then leaves the thread to end by itself

    session->m_release.Set();
    // The late thread writes into its buffer and ends; the sanitizers tell if that buffer was
    // freed with the handler.
    EXPECT_TRUE(WaitUntil([] { return session->m_written.load(); }));
}

TEST(StreamHandlerTable, OnlyDeviceZeroHasAHandler) {
    EXPECT_EQ(CATStreamHandler::GetStreamHandler(1), nullptr);
    CATStreamHandler* first = CATStreamHandler::GetStreamHandler(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CATStreamHandler::GetStreamHandler(0), first);
    EXPECT_FALSE(CATStreamHandler::SafeClose(1));
    EXPECT_TRUE(CATStreamHandler::SafeClose(0));
    // Closing does not block the device for good: the next request makes a handler again, which is
    // why a second SafeClose finds one to close.
    EXPECT_NE(CATStreamHandler::GetStreamHandler(0), nullptr);
    EXPECT_TRUE(CATStreamHandler::SafeClose(0));
}

TEST(MessageCallbackSlot, OneCallbackAtATime) {
    CMessageCallbackSlot slot;
    StreamTest::CCollector first, second;
    EXPECT_TRUE(slot.Register(&first, &StreamTest::CCollector::Callback));
    // A second registration is refused and the first stays in place, as the delivery below shows.
    // Call returns true only when a callback was there to take the data.
    EXPECT_FALSE(slot.Register(&second, &StreamTest::CCollector::Callback));
    const uint8_t byte = 7;
    EXPECT_TRUE(slot.Call(0, 1, &byte, 1, 9));
    EXPECT_EQ(first.Messages().size(), 1u);
    EXPECT_TRUE(second.Messages().empty());
    slot.Unregister();
    EXPECT_FALSE(slot.Call(0, 1, &byte, 1, 9));
    EXPECT_TRUE(slot.Register(&second, &StreamTest::CCollector::Callback));
}

namespace {

// A callback that reports when it has been entered and then holds the call open until released.
// After that it notes whether Unregister had already returned while the call was still going on.
struct Blocking {
    Platform::Event entered{true, false};
    Platform::Event release{true, false};
    std::atomic<bool> unregisteredWhileInCall{false};
    std::atomic<bool>* unregistered = nullptr;

    static void Callback(void* user, int, int, const uint8_t*, int, uint32_t) {
        auto* self = static_cast<Blocking*>(user);
        self->entered.Set();
        self->release.Wait();
        if (self->unregistered->load())
            self->unregisteredWhileInCall = true;
    }
};

void SelfUnregistering(void* user, int, int, const uint8_t*, int, uint32_t) {
    static_cast<CMessageCallbackSlot*>(user)->Unregister();
}

} // namespace

TEST(MessageCallbackSlot, UnregisterWaitsForACallInFlight) {
    CMessageCallbackSlot slot;
    Blocking b;
    std::atomic<bool> unregistered{false};
    b.unregistered = &unregistered;
    slot.Register(&b, &Blocking::Callback);
    const uint8_t byte = 1;
    std::thread reader([&] { slot.Call(0, 1, &byte, 1, 0); });
    ASSERT_TRUE(b.entered.Wait(10000));
    std::thread closer([&] {
        slot.Unregister();
        unregistered = true;
    });
    // Gives the closer time to get into Unregister while the callback is held. Had Unregister
    // returned early, the flag would be set by now and the callback would see it after its
    // release. A slow closer cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.release.Set();
    reader.join();
    closer.join();
    EXPECT_FALSE(b.unregisteredWhileInCall.load());
    EXPECT_FALSE(slot.IsRegistered());
}

TEST(MessageCallbackSlot, CallbackMayUnregisterItself) {
    CMessageCallbackSlot slot;
    // The slot is its own user pointer, which is how the callback reaches it. Unregister then runs
    // on the thread that is making the call, where waiting for the call to end would never finish.
    slot.Register(&slot, &SelfUnregistering);
    const uint8_t byte = 1;
    EXPECT_TRUE(slot.Call(0, 1, &byte, 1, 0)); // returns instead of waiting for itself
    EXPECT_FALSE(slot.IsRegistered());
}
