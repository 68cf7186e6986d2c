// The raw serial link over a pseudo-terminal with the modem simulator on the other side: opening,
// the line rate as the modem sees it, raw bytes both ways, hang-up, write time-out, closing and
// replacing a port while a read waits, and the whole road from the modem to the callback.
#include "Communications/ATStreamHandler.h"
#include "Communications/MultiComm/UE/UARTCommunication.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using Bytes = std::vector<uint8_t>;
using ModemSim::CModemSim;

namespace {

class SerialLink : public ::testing::Test {
protected:
    // The configuration is pointed at a temporary home, which keeps the tests away from the user's
    // own settings.
    void SetUp() override { CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str()); }
    StreamTest::CTempHome m_home;
};

// Reads until count bytes came or a read fails.
Bytes ReadBytes(CUARTCommunication& link, size_t count) {
    Bytes got;
    uint8_t buffer[4096];
    // The last read is appended whole, so the result can be longer than count, and a failed read
    // leaves it shorter. Callers compare the content to notice either. A successful read of zero
    // bytes just goes round again.
    while (got.size() < count) {
        int n = 0;
        if (!link.Read(buffer, sizeof buffer, &n, nullptr))
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST_F(SerialLink, OpensAtTheRateAndChangesItAfterDraining) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(sim.BaudRate(), 6000000u);

    int written = 0;
    // The temporary from Text lives until the end of the full expression, so its data stays valid
    // throughout the call.
    ASSERT_TRUE(link.Write(Text("dump?").data(), 5, &written));
    EXPECT_EQ(written, 5);
    // The rate changes right after the write, while bytes may still be on their way out. All five
    // must arrive nevertheless.
    ASSERT_TRUE(link.ChangeBaudrate(921600));
    EXPECT_EQ(sim.BaudRate(), 921600u);
    ASSERT_TRUE(sim.WaitReceived(5, 10000));
    EXPECT_EQ(sim.Received(), Text("dump?"));
}

TEST_F(SerialLink, RefusedRateChangeKeepsTheOldRate) {
    CModemSim sim;
    CUARTCommunication link(0);
    EXPECT_FALSE(link.ChangeBaudrate(921600)); // no port
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    // A refused rate must leave the line as it was, so the modem still sees 6000000.
    EXPECT_FALSE(link.ChangeBaudrate(0));
    EXPECT_EQ(sim.BaudRate(), 6000000u);
}

TEST_F(SerialLink, ReconnectOpensThePortAgainAtItsRate) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    ASSERT_TRUE(link.ChangeBaudrate(921600));
    // Reconnect goes back to the rate given to ConnectDevice, not to the 921600 set later by
    // ChangeBaudrate.
    ASSERT_TRUE(link.Reconnect());
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    int written = 0;
    ASSERT_TRUE(link.Write(Text("again").data(), 5, &written));
    ASSERT_TRUE(sim.WaitReceived(5, 10000));
    EXPECT_EQ(sim.Received(), Text("again"));
}

TEST_F(SerialLink, ConnectingToTheOpenPortKeepsItAndItsRate) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    // Success here means only that this port is open: the requested 115200 is not applied. An open
    // port gets another rate through ChangeBaudrate.
    EXPECT_TRUE(link.ConnectDevice(sim.SlavePath(), 115200));
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    EXPECT_EQ(link.GetBaudRate(), 6000000);
}

TEST_F(SerialLink, RefusedSetupLeavesThePortClosed) {
    CModemSim sim;
    CUARTCommunication link(0);
    EXPECT_FALSE(link.ConnectDevice(sim.SlavePath(), 0)); // would hang up the line
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.ConnectDevice("/dev/nonexistent-orva-port", 115200));
    // The failed attempts must not hold on to the port, since it can be opened by one link at a
    // time.
    EXPECT_TRUE(link.ConnectDevice(sim.SlavePath(), 115200));
}

TEST_F(SerialLink, PortIsExclusive) {
    CModemSim sim;
    CUARTCommunication first(0), second(1);
    ASSERT_TRUE(first.ConnectDevice(sim.SlavePath(), 6000000));
    // Exclusive use holds between two links in the same process, and ends when the first one
    // closes.
    EXPECT_FALSE(second.ConnectDevice(sim.SlavePath(), 6000000));
    first.CloseDevice();
    EXPECT_TRUE(second.ConnectDevice(sim.SlavePath(), 6000000));
}

TEST_F(SerialLink, BytesPassUnchangedBothWays) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    Bytes all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    // These are the bytes a terminal treats specially: carriage return and line feed may be
    // translated, 0x03 can raise an interrupt, and 0x11 and 0x13 are flow control. Any such
    // handling would change or swallow some of the 266 bytes.
    const Bytes lineEnds = Text("A\rB\nC\r\n\x03\x11\x13");
    all.insert(all.end(), lineEnds.begin(), lineEnds.end());
    sim.Send(all);
    EXPECT_EQ(ReadBytes(link, all.size()), all);

    // Output processing could turn a line feed into two bytes, so 8 bytes would arrive as 9.
    const Bytes out = Text("X\nY\rZ\x11\x13\x7F");
    int written = 0;
    ASSERT_TRUE(link.Write(out.data(), static_cast<int>(out.size()), &written));
    ASSERT_TRUE(sim.WaitReceived(out.size(), 10000));
    EXPECT_EQ(sim.Received(), out);
}

TEST_F(SerialLink, ReadFailsOnceTheModemIsUnplugged) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    sim.Send(Text("last"));
    // Taking the pending bytes first leaves the next read with nothing to return but the hang-up.
    EXPECT_EQ(ReadBytes(link, 4), Text("last"));
    auto reading = std::async(std::launch::async, [&] {
        uint8_t buffer[64];
        int n = 0;
        return link.Read(buffer, sizeof buffer, &n, nullptr);
    });
    // The read may begin before or after the unplugging; it has to fail in both cases.
    sim.Unplug();
    EXPECT_FALSE(reading.get());
    uint8_t buffer[64];
    // Starting from -1 shows that a failing read sets the count to zero itself.
    int n = -1;
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0);
}

TEST_F(SerialLink, WriteGivesUpAtItsTimeLimit) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    sim.PauseReading(true);
    link.SetWriteTimeout(300);
    // With the modem not reading, 8 MiB is far more than the terminal buffers hold, so the write
    // must stall and run into its 300 ms limit. The count then tells how much was accepted before
    // that.
    const Bytes big(8 * 1024 * 1024, 0x5A);
    int written = -1;
    EXPECT_FALSE(link.Write(big.data(), static_cast<int>(big.size()), &written));
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));

    sim.PauseReading(false);
    // Bytes accepted earlier may still be queued ahead of the new ones, so this write gets much
    // more time.
    link.SetWriteTimeout(30000);
    sim.ClearReceived();
    EXPECT_TRUE(link.Write(Text("ok").data(), 2, &written));
}

TEST_F(SerialLink, StopEventAndBreakEndARead) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    uint8_t buffer[16];
    int n = -1;
    Platform::Event stop(false, true);
    // A stop event ends the read with false and no bytes, whereas BreakRead ends it with true and
    // no bytes. Callers must therefore look at the count before they use the buffer.
    EXPECT_FALSE(link.Read(buffer, sizeof buffer, &n, &stop));
    EXPECT_EQ(n, 0);

    auto reading = std::async(std::launch::async, [&] {
        int got = -1;
        const bool ok = link.Read(buffer, sizeof buffer, &got, nullptr);
        return std::make_pair(ok, got);
    });
    // Nothing makes sure that the other thread is already waiting, so a break that comes first
    // must still end the read. Otherwise get would block for good.
    link.BreakRead();
    EXPECT_EQ(reading.get(), std::make_pair(true, 0));
}

TEST_F(SerialLink, ClosingWaitsForTheReadInsideThePort) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    auto reading = std::async(std::launch::async, [&] {
        uint8_t buffer[16];
        int n = 0;
        return link.Read(buffer, sizeof buffer, &n, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the read begin waiting
    // Closing wakes the waiting read, which reports failure because its port is gone, unlike a
    // read ended by BreakRead.
    EXPECT_TRUE(link.CloseDevice());
    EXPECT_FALSE(reading.get());
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(SerialLink, ReplacingThePortWhileAReadWaits) {
    CModemSim first, second;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(first.SlavePath(), 6000000));
    std::atomic<bool> done{false};
    std::mutex lock;
    Bytes got;
    std::thread reader([&] {
        uint8_t buffer[256];
        // The loop carries on after a failed read, because a read may fail while the port is being
        // exchanged. The lock is needed since both threads use got.
        while (!done) {
            int n = 0;
            if (link.Read(buffer, sizeof buffer, &n, nullptr) && n > 0) {
                std::lock_guard<std::mutex> l(lock);
                got.insert(got.end(), buffer, buffer + n);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A different path replaces the open port, whereas the same path would have kept it.
    ASSERT_TRUE(link.ConnectDevice(second.SlavePath(), 6000000));
    EXPECT_EQ(second.BaudRate(), 6000000u);
    second.Send(Text("from the second"));
    for (int i = 0; i < 10000; ++i) {
        {
            std::lock_guard<std::mutex> l(lock);
            // The expected text has 15 characters. Running out of tries, after at least ten
            // seconds, is not reported here but by the comparison at the end.
            if (got.size() >= 15)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flag must be set before the break: a reader woken earlier would find it still false and
    // could wait again. After the join, got can be read without the lock.
    done = true;
    link.BreakRead();
    reader.join();
    EXPECT_EQ(got, Text("from the second"));
}

// The modem's stream over the pseudo-terminal, written in random chunks with small gaps, reaches
// the callback frame for frame.
TEST_F(SerialLink, PackedStreamFromTheModemReachesTheCallback) {
    CModemSim sim(11);
    sim.SetPacing({1, 700, 300});
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    StreamTest::CLinkSession session(link);
    StreamTest::CCollector collector;
    // The callback is registered and the handler fully set up before the thread starts, so the
    // first frame already finds its receiver.
    session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
    CATStreamHandler handler(0);
    handler.SetSessionManager(&session);
    // The rate decides how the handler reads the stream: packed frames are expected here, lines of
    // text at 115200.
    handler.SetBaudRate(6000000);
    handler.SetReadBuffSize(0x10000);
    handler.StartThread();
    handler.Resume();

    ModemSim::CPackedStreamBuilder builder(5);
    ModemSim::CPackedStreamBuilder::Switches sw;
    sw.headerless = sw.skipBytes = sw.zeroWordFrames = sw.boundaryFirstWords = true;
    sw.longFrames = true;
    builder.SetSwitches(sw);
    builder.AddRandomFrames(400);
    builder.Finish();
    sim.Send(builder.Bytes());
    ASSERT_TRUE(collector.WaitCount(builder.Expected().size(), 30000));
    EXPECT_TRUE(sim.WaitDrained(10000));
    // The comparison covers content and order, which the count alone would not.
    EXPECT_EQ(collector.Frames(), builder.Expected());

    // The thread is stopped before the session is taken away, because it may be using the session
    // until then.
    handler.KillThread(CATStreamHandler::kKillWaitMs);
    handler.ClearSessionManager();
}

// At 115200 the modem talks in lines; a line that reaches the program in two reads is handed
// on as two messages.
TEST_F(SerialLink, TextLinesFromTheModem) {
    CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 115200));
    StreamTest::CLinkSession session(link);
    StreamTest::CCollector collector;
    session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
    CATStreamHandler handler(0);
    handler.SetSessionManager(&session);
    handler.SetBaudRate(115200);
    handler.StartThread();
    handler.Resume();

    // The empty line in the middle produces no message, so three line ends give two texts, both
    // without their line ends.
    sim.Send(Text("+CEREG: 1\r\n\r\nOK\r\n"));
    ASSERT_TRUE(collector.WaitCount(2));
    sim.Send(Text("first hal"));
    // The second part is sent only after the first has been handed on. Sent together, both could
    // arrive in one read and come out as a single line.
    ASSERT_TRUE(collector.WaitCount(3));
    sim.Send(Text("f\r\n"));
    ASSERT_TRUE(collector.WaitCount(4));
    EXPECT_EQ(collector.Texts(0), (std::vector<std::string>{"+CEREG: 1", "OK", "first hal", "f"}));

    handler.KillThread(CATStreamHandler::kKillWaitMs);
    handler.ClearSessionManager();
}
