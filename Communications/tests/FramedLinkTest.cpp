// The framed serial link: its frame bytes and the cutting of frames from a byte stream, then the
// link over a pseudo-terminal against the simulator's framed mode (probe, stop-and-wait both
// ways, repeats, corruption, split frames, garbage, the index wrap) and the device record's
// routing to it.
#include "Communications/ATStreamHandler.h"
#include "Communications/MultiComm/UE/ReliableFrame.h"
#include "Communications/MultiComm/UE/ReliableSerialCommunication.h"
#include "Communications/MultiComm/UE/UEDevice.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/SerialPort.h"
#include "Platform/UserNotifier.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/ModemSimFramed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using Bytes = std::vector<uint8_t>;
using ModemSim::BuildFramedFrame;
using ModemSim::CFramedModem;
using ModemSim::CModemSim;

namespace {

// SetLogPathSource is given a plain function, which cannot capture, so the dump test hands its
// path over through this global.
std::string g_dumpLogPath;

// Byte i is seed + 7i modulo 256, so seed 1 begins 1, 8, 15. As 7 and 256 have no common factor, a
// value comes back only after 256 bytes, which makes lost or shifted bytes visible. Different
// seeds tell packets apart.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Records the message boxes while installed.
class CBoxes : public Platform::IUserNotifier {
public:
    // The notifier in use before is kept and put back by the destructor. An instance must exist
    // before ConnectDevice, because an unanswered probe is reported during that call.
    CBoxes() { m_previous = Platform::SetUserNotifier(this); }
    ~CBoxes() override { Platform::SetUserNotifier(m_previous); }
    // Answers at once with the default for the style, so a box cannot hold up a test that nobody
    // is watching.
    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(text);
        return Platform::DefaultAnswer(style);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

private:
    Platform::IUserNotifier* m_previous = nullptr;
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

} // namespace

TEST(FramedCodec, FramesHaveTheirExactBytes) {
    const uint8_t* probe = CReliableSerialCommunication::kProbePayload;
    struct Case {
        const char* what;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"ACK",
         ReliableFrame::BuildAnswer(ReliableFrame::kAck, 0x1234),
         {0x7E, 0x01, 0x0C, 0x00, 0x34, 0x12, 0xD1, 0x55, 0xF8, 0x01, 0x44, 0x07}},
        {"NACK",
         ReliableFrame::BuildAnswer(ReliableFrame::kNack, 0xFFFF),
         {0x7E, 0x02, 0x0C, 0x00, 0xFF, 0xFF, 0x8A, 0x70, 0x85, 0x03, 0xCB, 0x0C}},
        {"probe",
         ReliableFrame::Build(ReliableFrame::kPdu, 1, probe, 16),
         {0x7E, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x9B, 0x63, 0x10, 0x00, 0x00, 0x00, 0x00, 0x04,
          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAC, 0x03, 0xF6, 0x33}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.what;
        // Takes the expected bytes apart by position: the type at 1, the index at 4 and 5 with the
        // low byte first, the payload from 8 up to the last four bytes. 0x34 0x12 thus becomes
        // 0x1234. The simulator has to rebuild the same frame, otherwise the link tests below
        // would run two different formats against each other.
        EXPECT_EQ(c.frame,
                  BuildFramedFrame(c.expected[1],
                                   static_cast<uint16_t>(c.expected[4] | c.expected[5] << 8),
                                   Bytes(c.expected.begin() + 8, c.expected.end() - 4)))
            << c.what << ": the simulator builds it alike";
    }
    // A widely used check value for Adler-32.
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(ReliableFrame::Adler32(reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()),
              0x11E60398u);
    // Long enough that the sums must be reduced on the way.
    const Bytes ones(100000, 0xFF);
    // A plain reference that reduces both sums after each byte. The tested function may reduce
    // less often but must reach the same pair, with b in the upper 16 bits and a in the lower.
    uint64_t a = 1, b = 0;
    for (uint8_t x : ones) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(ReliableFrame::Adler32(ones.data(), ones.size()), uint32_t(b << 16 | a));
}

TEST(FramedCodec, TheBufferCutsFramesOutOfAnyStream) {
    const Bytes pdu = ReliableFrame::Build(ReliableFrame::kPdu, 7, Pattern(40, 1).data(), 40);
    Bytes badAdler = pdu;
    // The last byte belongs to the checksum over the frame, not to the header. The header still
    // checks and the length is known, so the buffer must find the frame and report it as not
    // intact.
    badAdler.back() ^= 1;
    // A header that checks but claims fewer bytes than a header has.
    auto shortHeader = [](uint16_t length) {
        // The length sits at bytes 2 and 3, low byte first. The check is then computed over the
        // false header itself and is right for it, so the length alone can give it away. Even a
        // frame without payload has 12 bytes, so 0 and 11 are both too short.
        Bytes h = {0x7E, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                   0x05, 0x00};
        const uint16_t check = ReliableFrame::HeaderCheck(h.data());
        h.push_back(static_cast<uint8_t>(check));
        h.push_back(static_cast<uint8_t>(check >> 8));
        return h;
    };
    // skipped counts the bytes passed over in the search for a frame: 4 for the leading garbage, 8
    // for a false header. A frame with a bad checksum counts as found, so it adds nothing. Of 100
    // garbage bytes the last 7 stay, because they are one short of an 8-byte header and more may
    // follow; 93 are skipped.
    struct Case {
        const char* what;
        std::vector<Bytes> reads; // appended one after the other
        size_t framesAfterFirstRead;
        size_t frames; // whole frames found in the end
        bool lastIntact;
        uint64_t skipped;
    } cases[] = {
        {"one frame", {pdu}, 1, 1, true, 0},
        {"garbage before it", {Concat({{0x00, 0x7E, 0x7E, 0x13}, pdu})}, 1, 1, true, 4},
        {"split inside the header",
         {Bytes(pdu.begin(), pdu.begin() + 5), Bytes(pdu.begin() + 5, pdu.end())},
         0,
         1,
         true,
         0},
        {"split inside the payload",
         {Bytes(pdu.begin(), pdu.begin() + 30), Bytes(pdu.begin() + 30, pdu.end())},
         0,
         1,
         true,
         0},
        {"length 0", {Concat({shortHeader(0), pdu})}, 1, 1, true, 8},
        {"length 11", {Concat({shortHeader(11), pdu})}, 1, 1, true, 8},
        {"bad Adler-32", {badAdler}, 1, 1, false, 0},
        {"two frames in one read", {Concat({pdu, pdu})}, 2, 2, true, 0},
        {"garbage only", {Bytes(100, 0x7E)}, 0, 0, false, 100 - 7},
    };
    for (const Case& c : cases) {
        ReliableFrame::CReceiveBuffer buffer;
        size_t frames = 0;
        bool lastIntact = false;
        // Takes out the whole frames present so far. Peek leaves a frame in place, so a damaged
        // one must be consumed as well or the loop would meet it again. The payload is compared
        // before Consume gives its bytes up.
        auto drain = [&] {
            ReliableFrame::Frame f;
            while (buffer.Peek(f)) {
                ++frames;
                lastIntact = f.intact;
                if (f.intact) {
                    EXPECT_EQ(f.index, 7) << c.what;
                    EXPECT_EQ(Bytes(f.payload, f.payload + f.payloadLength), Pattern(40, 1))
                        << c.what;
                }
                buffer.Consume(f);
            }
        };
        for (size_t i = 0; i < c.reads.size(); ++i) {
            ASSERT_EQ(buffer.Append(c.reads[i].data(), c.reads[i].size()), c.reads[i].size());
            // Draining after each read, and not once at the end, shows that the first part of a
            // split frame is not reported early.
            drain();
            if (i == 0) {
                EXPECT_EQ(frames, c.framesAfterFirstRead) << c.what;
            }
        }
        EXPECT_EQ(frames, c.frames) << c.what;
        if (c.frames) {
            EXPECT_EQ(lastIntact, c.lastIntact) << c.what;
        }
        EXPECT_EQ(buffer.Skipped(), c.skipped) << c.what;
    }
}

TEST(FramedCodec, AFullBufferTakesNoMore) {
    ReliableFrame::CReceiveBuffer buffer;
    // Ten bytes more than fit. Append answers with the number it took, so a caller has to compare
    // that with what it offered. 0x55 is not the start byte, so no frame can begin in here.
    const Bytes big(ReliableFrame::CReceiveBuffer::kCapacity + 10, 0x55);
    EXPECT_EQ(buffer.Append(big.data(), big.size()), ReliableFrame::CReceiveBuffer::kCapacity);
    EXPECT_EQ(buffer.FreeRoom(), 0u);
    ReliableFrame::Frame f;
    EXPECT_FALSE(buffer.Peek(f));
    EXPECT_EQ(buffer.Count(), 7u); // all but the last 7 bytes passed over
}

TEST(FramedCodec, AnswerWaitGrowsWithLongFrames) {
    struct Case {
        size_t payload;
        // The wait is a quarter of the frame's length in ms, rounded down, but at least 500. With
        // 12 bytes of overhead, a payload of 1988 makes 2000 bytes and exactly 500 ms, 3000 makes
        // 3012 and 753 ms, and 65523 makes 65535 and 16383 ms.
        uint32_t waitMs;
    } cases[] = {{100, 500}, {0, 500}, {1987, 500}, {1988, 500}, {3000, 753}, {65523, 16383}};
    for (const Case& c : cases)
        EXPECT_EQ(CReliableSerialCommunication::PduWaitMs(c.payload + ReliableFrame::kOverhead),
                  c.waitMs)
            << c.payload;
}

namespace {

// Reads the link on its own thread, as the device's reader does, and keeps what it delivers.
class CFramedReader {
public:
    // The thread starts in the constructor's body, when the members it uses are already set up.
    // The link is held by reference, so a test must declare it before the reader.
    explicit CFramedReader(CReliableSerialCommunication& link, int chunk = 65536)
        : m_link(link), m_chunk(chunk), m_stop(true) {
        m_thread = std::thread([this] { Loop(); });
    }
    // The stop is set before the read is broken off. The other way round, the loop could enter
    // another read before it sees the stop, and the join would have to wait for that one.
    ~CFramedReader() {
        m_stop.Set();
        m_link.BreakRead();
        m_thread.join();
    }

    // False after a timeout. It asks for at least count bytes, so a surplus delivery passes here
    // and shows only when Delivered() is compared.
    bool WaitBytes(size_t count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_bytes.size() >= count; });
    }
    Bytes Delivered() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }
    int LargestDelivery() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_largest;
    }
    // Reads that came back with nothing although nobody broke them off.
    int EmptyReturns() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_empty;
    }

private:
    void Loop() {
        Bytes buffer(static_cast<size_t>(m_chunk));
        while (!m_stop.IsSet()) {
            int n = 0;
            const bool ok = m_link.ReliableRead(buffer.data(), m_chunk, &n, &m_stop);
            // Locked after the read has returned, not around it, so a test can look at the results
            // while the reader waits for data.
            std::lock_guard<std::mutex> lock(m_lock);
            if (ok && n == 0 && !m_stop.IsSet())
                ++m_empty;
            if (!ok || n == 0)
                continue;
            m_bytes.insert(m_bytes.end(), buffer.begin(), buffer.begin() + n);
            m_largest = std::max(m_largest, n);
            m_changed.notify_all();
        }
    }

    CReliableSerialCommunication& m_link;
    const int m_chunk;
    Platform::Event m_stop;
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_bytes;
    int m_largest = 0;
    int m_empty = 0;
    std::thread m_thread;
};

class FramedLink : public ::testing::Test {
protected:
    void SetUp() override { CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str()); }
    StreamTest::CTempHome m_home;
};

} // namespace

TEST_F(FramedLink, ConnectSetsTheLineAndProbesTheModem) {
    CBoxes boxes;
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    // The framed link runs with two stop bits and the raw link with one, so this shows which kind
    // of line was set up.
    EXPECT_EQ(sim.StopBits(), 2);
    EXPECT_EQ(modem.GetCounts().probes, 1);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(link.GetLinkType(), CMultiCommunication::kLinkFramed);
}

TEST_F(FramedLink, AModemNotInFramedModeIsToldAndTheLinkStaysUp) {
    CBoxes boxes;
    CModemSim sim;
    CFramedModem modem(sim);
    modem.SetAnswerProbe(false);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 921600));
    EXPECT_TRUE(link.IsConnected());
    // The unanswered probe is tried three times, as many as an unanswered packet gets in WritePDU,
    // and then a single box appears.
    EXPECT_EQ(modem.GetCounts().probes, 3);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The UE is not under Reliable Serial Mode!"});
}

TEST_F(FramedLink, AnUnopenablePortIsRefused) {
    CReliableSerialCommunication link(0);
    EXPECT_FALSE(link.ConnectDevice(m_home.Path() + "/no-such-tty", 921600));
    EXPECT_FALSE(link.IsConnected());
    // Starts at -1 so that the 0 below proves the failed read set the count. A caller that looks
    // at the count alone then handles no bytes.
    int n = -1;
    uint8_t buffer[16];
    EXPECT_FALSE(link.ReliableRead(buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(link.WritePDU(buffer, sizeof buffer, &n));
}

TEST_F(FramedLink, PacketsAreDeliveredOnceInOrderWhateverTheWireDoes) {
    CModemSim sim;
    sim.SetPacing({1, 300, 100});
    CFramedModem modem(sim);
    modem.SetRetry(300, 3);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    CFramedReader reader(link);

    Bytes expected;
    // Sends one packet and waits until the modem has nothing outstanding, so the counters checked
    // afterwards belong to that packet. The payload joins expected once, however often the wire
    // carries it.
    auto pdu = [&](size_t n, uint8_t seed) {
        Bytes p = Pattern(n, seed);
        expected.insert(expected.end(), p.begin(), p.end());
        modem.SendPdu(p);
        ASSERT_TRUE(modem.WaitIdle(10000));
    };
    modem.SetNextIndex(10);
    pdu(100, 1); // 10

    // A repeat has to be acknowledged again, since a sender repeats when it missed the first ACK
    // and would otherwise go on. Its payload must not be delivered a second time.
    modem.RepeatNext();
    pdu(50, 2); // 11, sent twice
    EXPECT_EQ(modem.AcksFor(11), 2);

    // The damaged try is answered with a NACK and not delivered; the retry under the same index
    // then gets the one ACK.
    modem.CorruptNext();
    pdu(70, 3); // 12, first try corrupted
    EXPECT_EQ(modem.NacksFor(12), 1);
    EXPECT_EQ(modem.AcksFor(12), 1);

    // Garbage and a header claiming a length below 12, then a frame split across two reads.
    Bytes split = BuildFramedFrame(ModemSim::kFramedPdu, 13, Pattern(200, 4));
    const Bytes body = Pattern(200, 4);
    expected.insert(expected.end(), body.begin(), body.end());
    // Three bytes of noise, one of them a false start byte, and then a false header from offset 3
    // on, which is why the check is computed from there. It claims a length of 5 with a valid
    // check; the reader has to step over it and still find the real frame behind.
    Bytes lead = {0x00, 0x7E, 0xFF, 0x7E, 0x00, 0x05, 0x00, 0x05, 0x00};
    const uint16_t check = ReliableFrame::HeaderCheck(lead.data() + 3);
    lead.push_back(static_cast<uint8_t>(check));
    lead.push_back(static_cast<uint8_t>(check >> 8));
    sim.Send(lead);
    sim.SendSplit(std::string(split.begin(), split.end()), 20);
    ASSERT_TRUE(reader.WaitBytes(expected.size()));
    // Delivered bytes do not prove that the ACK has reached the modem and been counted, hence the
    // short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(modem.AcksFor(13), 1);

    // The index wraps: 0xFFFF is followed by 0 and 1, each new.
    modem.SetNextIndex(0xFFFE);
    for (uint8_t i = 0; i < 4; ++i)
        pdu(30, static_cast<uint8_t>(10 + i));
    ASSERT_TRUE(reader.WaitBytes(expected.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reader.Delivered(), expected);
    EXPECT_EQ(modem.GetCounts().dropped, 0);
    EXPECT_EQ(modem.AcksFor(0), 1);
    EXPECT_EQ(link.GetRecvIndex(), 1);
}

// The reader pauses after a read that brought nothing, so part of a frame must not end a read.
TEST_F(FramedLink, AReadWaitsForTheRestOfAFrame) {
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    CFramedReader reader(link);
    const Bytes frame = BuildFramedFrame(ModemSim::kFramedPdu, 3, Pattern(500, 1));
    // The frame has 512 bytes, 500 of payload and 12 around it. The cuts fall inside the header,
    // right behind it, in the payload and one byte before the end, at 511.
    for (size_t cut : {size_t(3), size_t(8), size_t(300), frame.size() - 1})
        sim.SendSplit(std::string(frame.begin(), frame.end()), cut);
    ASSERT_TRUE(reader.WaitBytes(500));
    EXPECT_EQ(reader.Delivered(), Pattern(500, 1)) << "the same index four times: one delivery";
    // The first copy already satisfies the wait for 500 bytes, while the answers to the later
    // copies are still to come. So the count is polled, for 2 seconds at most.
    for (int i = 0; i < 200 && modem.AcksFor(3) < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(modem.AcksFor(3), 4) << "every copy is answered";
    EXPECT_EQ(reader.EmptyReturns(), 0);
}

// The receive index holds a start value before anything has arrived. A first packet that happens
// to carry that value must not be taken for a repeat of an earlier one.
TEST_F(FramedLink, AFirstPacketWithTheStartIndexIsNew) {
    CModemSim sim;
    CFramedModem modem(sim);
    modem.SetNextIndex(0);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    CFramedReader reader(link);
    modem.SendPdu(Pattern(20, 9));
    ASSERT_TRUE(reader.WaitBytes(20));
    EXPECT_EQ(reader.Delivered(), Pattern(20, 9));
}

TEST_F(FramedLink, WhatDoesNotFitWaitsForTheNextRead) {
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    // Three packets arrive before anyone reads; the reader then asks for 64 bytes at a time.
    const Bytes a = Pattern(100, 1), b = Pattern(30, 2), c = Pattern(300, 3);
    // The packet's size serves as its index: 100, 30 and 300. They are neither consecutive nor
    // rising, and need only differ from one another to be taken as new.
    for (const Bytes* p : {&a, &b, &c})
        sim.Send(BuildFramedFrame(ModemSim::kFramedPdu, static_cast<uint16_t>(p->size()), *p));
    ASSERT_TRUE(sim.WaitPendingBelow(1, 5000)); // written, not yet read
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A packet of 100 bytes does not fit into a read of 64, so what is left must be kept for the
    // next one. Together the packets make 430 bytes, which have to come out in order and without a
    // gap.
    CFramedReader reader(link, 64);
    ASSERT_TRUE(reader.WaitBytes(430));
    EXPECT_EQ(reader.Delivered(), Concat({a, b, c}));
    EXPECT_LE(reader.LargestDelivery(), 64);
}

TEST_F(FramedLink, ASentPacketWaitsForItsOwnAcknowledgement) {
    struct Case {
        const char* what;
        bool answer;
        bool strayAck; // an ACK for another index arrives meanwhile
        bool ok;
    } cases[] = {
        {"answered", true, false, true},
        {"not answered", false, false, false},
        {"only a stray ACK", false, true, false},
    };
    for (const Case& c : cases) {
        CModemSim sim;
        CFramedModem modem(sim);
        CReliableSerialCommunication link(0);
        ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000)) << c.what;
        CFramedReader reader(link);
        modem.SetAnswerPackets(c.answer);
        // WritePDU will use the index after the current one, so an ACK for current + 5 belongs to
        // another packet and must not end its wait.
        if (c.strayAck)
            sim.Send(BuildFramedFrame(ModemSim::kFramedAck,
                                      static_cast<uint16_t>(link.GetSendIndex() + 5), {}));
        const Bytes command = Pattern(64, 5);
        int written = -1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link.WritePDU(command.data(), 64, &written), c.ok) << c.what;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        // The count says what went out on the port and is 64 even without an answer. It is the
        // return value that tells whether the packet was acknowledged.
        EXPECT_EQ(written, 64) << c.what;
        ASSERT_TRUE(modem.WaitPackets(c.ok ? 1 : 3, 5000)) << c.what;
        for (const Bytes& p : modem.Packets())
            EXPECT_EQ(p, command) << c.what << ": every try carries the packet";
        if (!c.ok) {
            // The frame has 64 + 12 = 76 bytes, so the least wait of 500 ms applies to each try.
            // 50 ms of the 1500 are allowed for timer tolerance.
            EXPECT_GE(ms, 3 * 500 - 50) << c.what << ": three tries of 500 ms";
        }
    }
}

TEST_F(FramedLink, ANackedPacketGoesAgain) {
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    CFramedReader reader(link);
    modem.SetAnswerPackets(false);
    // The index the packet will get, one after the last one sent. It is worked out before WritePDU
    // runs, because that call moves it on.
    const uint16_t index = static_cast<uint16_t>(link.GetSendIndex() + 1);
    // WritePDU blocks until it is answered, so the answers come from a second thread: a NACK for
    // the first try, an ACK for the second. Both carry the same index, because a retry keeps the
    // index of its packet.
    std::thread nacker([&] {
        ASSERT_TRUE(modem.WaitPackets(1, 5000));
        sim.Send(BuildFramedFrame(ModemSim::kFramedNack, index, {}));
        ASSERT_TRUE(modem.WaitPackets(2, 5000));
        sim.Send(BuildFramedFrame(ModemSim::kFramedAck, index, {}));
    });
    const Bytes command = Pattern(10, 1);
    int written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.WritePDU(command.data(), 10, &written));
    nacker.join();
    // 450 ms is less than the 500 ms a try waits for its answer, so the second try cannot have
    // been set off by a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450))
        << "the NACK starts the next try at once";
    EXPECT_EQ(modem.Packets().size(), 2u);
}

TEST_F(FramedLink, OversizePacketsAreRefused) {
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    // The frame's length field has two bytes and counts the 12 bytes of overhead, which limits the
    // payload. A larger packet is refused before anything is sent: the count is 0 and the modem
    // sees nothing, unlike a packet that merely gets no answer.
    const Bytes big(ReliableFrame::kMaxPayload + 1, 1);
    int written = -1;
    EXPECT_FALSE(link.WritePDU(big.data(), static_cast<int>(big.size()), &written));
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(modem.Packets().empty());
}

TEST_F(FramedLink, CloseEmptiesWhatWasReadButKeepsTheIndexes) {
    CModemSim sim;
    CFramedModem modem(sim);
    CReliableSerialCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    const Bytes frame = BuildFramedFrame(ModemSim::kFramedPdu, 41, Pattern(50, 2));
    uint16_t sent = 0;
    {
        // The inner block ends the reader and joins its thread before the link is opened again, so
        // it cannot take bytes from the second connection.
        CFramedReader reader(link);
        modem.SetNextIndex(40);
        modem.SendPdu(Pattern(10, 1));
        ASSERT_TRUE(reader.WaitBytes(10));
        // Half a frame is read, then the link closes under the waiting read.
        sim.Send(Bytes(frame.begin(), frame.begin() + 20));
        // The half frame has to leave the simulator before the link closes, or the close would
        // have nothing to empty.
        ASSERT_TRUE(sim.WaitDrained(5000));
        sent = link.GetSendIndex();
        EXPECT_TRUE(link.CloseDevice());
        EXPECT_FALSE(link.IsConnected());
    }
    // Packet 41 never became whole, so 40 is still the last index received.
    EXPECT_EQ(link.GetRecvIndex(), 40);

    // The rest of that frame alone is garbage now; the repeat of 40 is still a repeat.
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    EXPECT_EQ(link.GetSendIndex(), sent + 1); // the probe
    CFramedReader reader(link);
    sim.Send(Bytes(frame.begin() + 20, frame.end()));
    sim.Send(BuildFramedFrame(ModemSim::kFramedPdu, 40, Pattern(10, 1)));
    sim.Send(BuildFramedFrame(ModemSim::kFramedPdu, 42, Pattern(5, 3)));
    // The 5 bytes are those of packet 42. Had the first 20 bytes survived the close, the rest
    // would have completed packet 41 and brought 50 bytes. Had the receive index been reset, the
    // repeat of 40 would have brought another 10.
    ASSERT_TRUE(reader.WaitBytes(5));
    EXPECT_EQ(reader.Delivered(), Pattern(5, 3));
}

TEST_F(FramedLink, TheDeviceRecordRoutesToTheFramedLink) {
    CModemSim sim;
    CFramedModem modem(sim);
    UEDevice device(0);
    // The third argument selects the framed link. The second Connect below leaves it out and gets
    // the raw one on the same record.
    ASSERT_TRUE(device.Connect(sim.SlavePath(), 6000000, true));
    EXPECT_EQ(device.GetLinkType(), CMultiCommunication::kLinkFramed);
    EXPECT_EQ(sim.StopBits(), 2);

    // Filled by the reader thread without a lock, so the test looks at it only after the join.
    Bytes delivered;
    Platform::Event stopEvent(true);
    std::thread reader([&] {
        uint8_t buffer[4096];
        while (!stopEvent.IsSet()) {
            int n = 0;
            if (device.Read(buffer, sizeof buffer, &n, &stopEvent) && n > 0)
                delivered.insert(delivered.end(), buffer, buffer + n);
        }
    });
    modem.SendPdu(Pattern(33, 1));
    ASSERT_TRUE(modem.WaitIdle(5000));
    const Bytes command = Pattern(12, 2);
    int written = 0;
    EXPECT_TRUE(device.Write(command.data(), 12, &written));
    ASSERT_TRUE(modem.WaitPackets(1, 5000));
    EXPECT_EQ(modem.Packets().front(), command);
    EXPECT_EQ(modem.GetCounts().acksSent, 2); // the probe and the command
    // Stop first, then break the read off, for the same reason as in CFramedReader's destructor.
    stopEvent.Set();
    device.BreakRead();
    reader.join();
    EXPECT_EQ(delivered, Pattern(33, 1));
    EXPECT_TRUE(device.CloseDevice());

    // Back to the raw link: the line goes back to one stop bit.
    ASSERT_TRUE(device.Connect(sim.SlavePath(), 6000000));
    EXPECT_EQ(device.GetLinkType(), CMultiCommunication::kLinkUart);
    EXPECT_EQ(sim.StopBits(), 1);
    device.CloseDevice();
}

namespace {

// The reader's reads go through the device record.
class CDeviceSession : public StreamTest::CSessionBase {
public:
    explicit CDeviceSession(UEDevice& device) : m_device(device) {}
    // The device number is ignored, as there is just the one record passed to the constructor. It
    // is held by reference and must outlive the session.
    bool Read(int, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override {
        return m_device.Read(dest, length, bytesRead, stop);
    }
    void BreakRead(int) override { m_device.BreakRead(); }

private:
    UEDevice& m_device;
};

} // namespace

// The packed stream carried in packets of 1 to 8 KB across the index wrap reaches the callback
// whole, with repeats and corruptions on the way.
TEST_F(FramedLink, ThePackedStreamArrivesWholeThroughTheReader) {
    CModemSim sim;
    CFramedModem modem(sim);
    modem.SetRetry(300, 3);
    UEDevice device(0);
    ASSERT_TRUE(device.Connect(sim.SlavePath(), 6000000, true));
    CDeviceSession session(device);
    StreamTest::CCollector collector;
    // The callback and the session are in place before the thread starts, and Resume opens the
    // read gate last. So no data is read before there is somewhere to deliver it.
    session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
    CATStreamHandler handler(0);
    handler.SetSessionManager(&session);
    handler.SetBaudRate(6000000);
    handler.SetReadBuffSize(0x10000);
    handler.StartThread();
    handler.Resume();

    ModemSim::CPackedStreamBuilder builder(9);
    ModemSim::CPackedStreamBuilder::Switches sw;
    sw.skipBytes = sw.zeroWordFrames = sw.longFrames = true;
    builder.SetSwitches(sw);
    builder.AddRandomFrames(600);
    builder.Finish();
    const Bytes& bytes = builder.Bytes();
    // From 0xFFF0 there are 16 indexes up to 0xFFFF, so the 17th packet is the first with index 0.
    // That is why more than 16 packets are demanded below.
    modem.SetNextIndex(0xFFF0);
    size_t packets = 0;
    for (size_t pos = 0, n = 0; pos < bytes.size(); pos += n, ++packets) {
        // Sizes run from 1024 to 1024 + 7168 = 8192 bytes. They are worked out from the position
        // and not drawn at random, so the same stream is cut the same way in each run; the last
        // packet takes what is left.
        n = std::min(bytes.size() - pos, size_t(1024) + (pos * 7919) % 7169);
        // Packets 3, 10, 17 and so on are repeated, and packets 5, 16, 27 and so on are corrupted.
        // The two first meet in packet 38.
        if (packets % 7 == 3)
            modem.RepeatNext();
        if (packets % 11 == 5)
            modem.CorruptNext();
        modem.SendPdu(Bytes(bytes.begin() + static_cast<long>(pos),
                            bytes.begin() + static_cast<long>(pos + n)));
    }
    ASSERT_GT(packets, 16u) << "the index must wrap";
    ASSERT_TRUE(modem.WaitIdle(60000));
    // Counts the packets whose number leaves 5 when divided by 11. With 17 packets these are 5 and
    // 16, and (17 + 5) / 11 gives 2.
    EXPECT_EQ(modem.GetCounts().nacksReceived, static_cast<int>((packets + 5) / 11));
    // Likewise (packets + 3) / 7 counts the repeated ones: with 17 packets these are 3 and 10, so
    // 17 + 2 = 19 ACKs are wanted. A corrupted try adds a NACK but no ACK.
    EXPECT_EQ(modem.GetCounts().acksReceived,
              static_cast<int>(packets + (packets + 3) / 7)); // repeats are acknowledged too
    ASSERT_TRUE(collector.WaitCount(builder.Expected().size(), 30000));
    EXPECT_EQ(collector.Frames(), builder.Expected());
    EXPECT_EQ(modem.GetCounts().dropped, 0);

    // Taken down from the reader backwards: the thread is stopped before the session it reads
    // through is detached and the device is closed.
    handler.KillThread(CATStreamHandler::kKillWaitMs);
    handler.ClearSessionManager();
    device.CloseDevice();
}

namespace {

std::string DumpLogPath() {
    return g_dumpLogPath;
}

} // namespace

// The receive dump keeps the bytes as they came over the wire, frames and all.
TEST_F(FramedLink, TheReceiveDumpRecordsTheFramesAndTheDeviceCountsThem) {
    // The dump's path is derived from the log's path: the log's folder gives way to RecvDump
    // beside it, the base name stays, and .vtq becomes .bin.
    g_dumpLogPath = m_home.Path() + "/vantrace_data/20240601_101500.vtq";
    CMultiCommunication::SetLogPathSource(&DumpLogPath);
    CModemSim sim;
    CFramedModem modem(sim);
    UEDevice device(0);
    ASSERT_TRUE(device.Connect(sim.SlavePath(), 6000000, true));
    device.StartDumpRecv();
    // The counter need not stand at 0 by now, so its growth is compared and not its value.
    const uint64_t before = device.GetStoredDumpSize();
    modem.SetNextIndex(500);
    modem.SendPdu(Pattern(33, 4));
    Platform::Event stop(true);
    Bytes delivered;
    uint8_t buffer[256];
    while (delivered.size() < 33) {
        int n = 0;
        ASSERT_TRUE(device.Read(buffer, sizeof buffer, &n, &stop));
        delivered.insert(delivered.end(), buffer, buffer + n);
    }
    const Bytes frame = BuildFramedFrame(ModemSim::kFramedPdu, 500, Pattern(33, 4));
    // The reader gets 33 bytes, but the size grows by 33 + 12 = 45. Counting happens on the wire's
    // bytes, before the frame is unpacked.
    EXPECT_EQ(device.GetStoredDumpSize() - before, frame.size());
    // The device is closed before the dump is opened for reading, since a file still being written
    // could lack its last bytes.
    device.CloseDevice();
    // The source is set for the whole class, so it is taken back before later tests can be given
    // this test's temporary path.
    CMultiCommunication::SetLogPathSource(nullptr);
    std::ifstream in(m_home.Path() + "/RecvDump/20240601_101500.bin", std::ios::binary);
    const Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(dumped.size(), frame.size());
    // Only the end of the dump is compared, because bytes received before this packet may stand in
    // front of it.
    EXPECT_EQ(Bytes(dumped.end() - static_cast<long>(frame.size()), dumped.end()), frame);
}
