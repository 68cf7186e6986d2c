// RAM-dump capture: the frame codec, and whole transfers against the modem simulator's responder
// over a pseudo-terminal through the real link, reader thread and dispatcher.
#include "Communications/ATStreamHandler.h"
#include "Communications/MultiComm/UE/UEDevice.h"
#include "Communications/RamDumpHandler.h"
#include "Communications/RamDumpManager.h"
#include "Communications/RamDumpProtocol.h"
#include "Communications/SessionManager.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/database/DBUtils.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSimRamDump.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using ModemSim::CRamDumpResponder;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The i / 256 term keeps the pattern from repeating: i * 7 alone returns to 0 at every multiple of
// 256, so two 1024-byte blocks would look alike. With it, byte 0 is 0, byte 1024 is 4 and byte
// 2048 is 8, and a block written to the wrong place shows up in the file comparison.
std::vector<uint8_t> Image(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return image;
}

// --- Codec
// ----------------------------------------------------------------------------------------

TEST(RamDumpCodec, Crc16MatchesTheModbusCheckValue) {
    const std::vector<uint8_t> check = Bytes("123456789");
    EXPECT_EQ(RamDump::Crc16(check.data(), check.size()), 0x4B37);
    // With no bytes the result is the CRC's start value, and the null pointer must not be read.
    EXPECT_EQ(RamDump::Crc16(nullptr, 0), 0xFFFF);
}

TEST(RamDumpCodec, RequestFramesAreLittleEndianWithA32BitCrcField) {
    const std::vector<uint8_t> info = RamDump::BuildRequest(RamDump::kCmdGetInfo, 0);
    ASSERT_EQ(info.size(), 12u);
    // Both checks compare raw bytes, so they pin the byte order whatever the host's is. The
    // sequence sits in byte 1, and the four bytes from offset 4 hold the length of what follows
    // the header, which is 0 here.
    EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 8),
              (std::vector<uint8_t>{0x21, 0x00, 0xDC, 0x23, 0, 0, 0, 0}));
    const uint16_t crc = RamDump::Crc16(info.data(), 8);
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 8, info.end()),
              (std::vector<uint8_t>{uint8_t(crc), uint8_t(crc >> 8), 0, 0}));

    // The length field is 8 because an address and a count follow, four bytes each with the low
    // byte first: 0x20000400 becomes 00 04 00 20, and 452, which is 0x1C4, becomes C4 01 00 00.
    // With the CRC field the frame is 8 + 8 + 4 = 20 bytes.
    const std::vector<uint8_t> data = RamDump::BuildGetData(3, 0x20000400, 452);
    ASSERT_EQ(data.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 16),
              (std::vector<uint8_t>{0x20, 0x03, 0xDC, 0x23, 8, 0, 0, 0, 0x00, 0x04, 0x00, 0x20,
                                    0xC4, 0x01, 0, 0}));
    // Reading all 32 bits also proves that the upper half of the CRC field is zero.
    EXPECT_EQ(RamDump::ReadLE32(data.data() + 16), RamDump::Crc16(data.data(), 16));
}

// An answer: 6 bytes not examined, the payload length, the payload, its CRC.
std::vector<uint8_t> Answer(std::vector<uint8_t> payload, size_t crcBytes, uint16_t crcFlip = 0,
                            int lengthOverride = -1) {
    std::vector<uint8_t> out = {0x20, 2, 0xDC, 0x23, 0, 0};
    // A lengthOverride of 0 or more replaces the true payload size in the length field only; the
    // payload itself stays as given. The CRC is computed afterwards and so covers the false
    // length, which means such an answer fails for its length and not for its CRC.
    const size_t n = lengthOverride >= 0 ? size_t(lengthOverride) : payload.size();
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    // The CRC covers the 8 header bytes and the payload. crcFlip is XORed in to spoil it: 0x0100
    // changes one bit of the second CRC byte. With 4 CRC bytes, the upper two are appended as
    // zeros.
    const uint16_t crc = RamDump::Crc16(out.data(), out.size()) ^ crcFlip;
    out.push_back(uint8_t(crc));
    out.push_back(uint8_t(crc >> 8));
    if (crcBytes == 4)
        out.insert(out.end(), {0, 0});
    return out;
}

TEST(RamDumpCodec, AnswersAreJudgedOnceTheirCrcBytesAreIn) {
    using State = RamDump::CAnswer::State;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t crcBytes, minPayload, maxPayload;
        State expected;
    };
    const std::vector<uint8_t> block = Image(16);
    // Relative to a whole answer of 8 + 16 + 2 = 26 bytes, this one has three bytes too many and
    // missingCrc one too few. Surplus bytes must not disturb the verdict, while a single absent
    // CRC byte must hold it back.
    std::vector<uint8_t> withStray = Answer(block, 2);
    withStray.insert(withStray.end(), {0xEE, 0xEE, 0xEE});
    std::vector<uint8_t> missingCrc = Answer(block, 2);
    missingCrc.pop_back();
    // The lower 16 bits still match here, so the answer is refused only if the 4-byte CRC field is
    // compared as a whole.
    std::vector<uint8_t> infoUpperCrc = Answer(Image(8), 4);
    infoUpperCrc.back() = 1;
    // The numbers in each row are the CRC size and the smallest and largest payload accepted. The
    // row with a length field of 900 allows up to 1024, so the length itself is acceptable and the
    // answer is merely waiting for 8 + 900 + 2 = 910 bytes, of which 26 came. Under a limit of 16
    // it would be a bad length instead.
    const Case cases[] = {
        {"header only", {0x20, 2, 0xDC, 0x23, 0, 0, 16}, 2, 1, 16, State::Incomplete},
        {"whole", Answer(block, 2), 2, 1, 16, State::Complete},
        {"last CRC byte missing", missingCrc, 2, 1, 16, State::Incomplete},
        {"extra bytes dropped", withStray, 2, 1, 16, State::Complete},
        {"wrong CRC", Answer(block, 2, 0x0100), 2, 1, 16, State::BadCrc},
        {"data of no bytes", Answer({}, 2), 2, 1, 16, State::BadLength},
        {"more than asked", Answer(Image(17), 2), 2, 1, 16, State::BadLength},
        {"length field beyond what came", Answer(block, 2, 0, 900), 2, 1, 1024, State::Incomplete},
        {"info", Answer(Image(8), 4), 4, 8, 0xFFFF, State::Complete},
        {"info of 4 bytes", Answer(Image(4), 4), 4, 8, 0xFFFF, State::BadLength},
        {"info CRC upper half set", infoUpperCrc, 4, 8, 0xFFFF, State::BadCrc},
    };
    for (const Case& c : cases) {
        RamDump::CAnswer whole(c.crcBytes, c.minPayload, c.maxPayload);
        whole.Append(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(whole.Check(), c.expected) << c.name;
        // Byte by byte it reaches the same verdict.
        RamDump::CAnswer split(c.crcBytes, c.minPayload, c.maxPayload);
        // Bytes keep being appended after a verdict is possible, so the stray-bytes row also shows
        // that late bytes do not change a complete answer.
        for (uint8_t b : c.bytes)
            split.Append(&b, 1);
        EXPECT_EQ(split.Check(), c.expected) << c.name << " (split)";
    }
}

TEST(RamDumpCodec, HandshakeIsFoundAcrossMessageEnds) {
    struct Case {
        std::vector<std::string> parts;
        bool found;
    };
    // The scanner has to carry a partial match from one part to the next: "xxDUM", "PDU" and
    // "MPyy" bring it to 3, 6 and then 8 matching characters. Any other character between the
    // pieces breaks the match, so "DUMP" followed by "xDUMP" is not a handshake.
    const Case cases[] = {
        {{"DUMPDUMP"}, true},
        {{"xxDUM", "PDU", "MPyy"}, true},
        {{"D", "U", "M", "P", "D", "U", "M", "P"}, true},
        {{"DUMP", "xDUMP"}, false},
        {{"DUMPDUM"}, false},
        {{"okDUMPDU", "zzMP"}, false},
    };
    for (const Case& c : cases) {
        RamDump::CHandshakeScanner scanner;
        bool found = false;
        std::string joined;
        for (const std::string& part : c.parts) {
            // Feed answers for the part just given, so the loop stops at the first true; a further
            // call could overwrite the result.
            found = scanner.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size());
            joined += part + "|";
            if (found)
                break;
        }
        EXPECT_EQ(found, c.found) << joined;
    }
}

// --- Transfers over a pseudo-terminal
// -------------------------------------------------------------

constexpr int kStreamRate = 6000000;

// Writes go through the session as the command channel's exports would take them; the rate
// switch is the library's own.
class CPtyLink : public CRamDumpDeviceLink {
public:
    explicit CPtyLink(CSessionManager& session) : CRamDumpDeviceLink(&session) {}
    // While failWrites is set nothing reaches the session, and 9 stands in as a non-zero failure
    // code. SendAT goes through here too, so the one switch fails both AT text and binary frames.
    int SendRaw(int device, const uint8_t* data, int length) override {
        if (failWrites.load())
            return 9;
        return Session()->SendCommand(device, 1, data, length);
    }
    int SendAT(int device, const std::string& text) override {
        const std::string line = text + "\r\n";
        return SendRaw(device, reinterpret_cast<const uint8_t*>(line.data()),
                       static_cast<int>(line.size()));
    }
    // Attempts are counted before the forced failure, so toStream includes the refused ones. A
    // refused restore returns without calling the base class and leaves the rate as it was;
    // switches to the dump rate are not affected by failRestore.
    bool ChangeBaudRate(int device, bool dump) override {
        (dump ? toDump : toStream)++;
        if (!dump && failRestore.load())
            return false;
        return CRamDumpDeviceLink::ChangeBaudRate(device, dump);
    }
    bool ReopenDevice(int device) override {
        ++reopens;
        return CRamDumpDeviceLink::ReopenDevice(device);
    }
    void ClearAnswers(int) override {}

    // Atomic because the test sets the switches and reads the counters while the transfer runs on
    // the handler's own thread.
    std::atomic<bool> failWrites{false}, failRestore{false};
    std::atomic<int> toDump{0}, toStream{0}, reopens{0};
};

// Hears 6077 on the bus.
class CReadyListener : public ImcListener {
public:
    CReadyListener() {
        m_receiver.Listen(IMC_RAM_DUMP_FILE_READY);
        m_receiver.Register(this);
    }
    ~CReadyListener() override { m_receiver.Unregister(); }
    long OnMessageReceived(CMessage* pMsg) override {
        if (auto* ready = dynamic_cast<CMsgRamDumpFileReady*>(pMsg)) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_paths.push_back(ready->m_strFilePath);
        }
        return 0;
    }
    // Returns a copy made under the lock, so a test can compare it while further messages may
    // still arrive.
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_paths;
    }

private:
    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::vector<std::string> m_paths;
};

// Device 0 opened by a session on the simulator's pty; its messages go to the dispatcher as the
// core's callback hands them on.
class RamDumpPty : public ::testing::Test {
protected:
    static void ToDispatcher(void*, int device, int protocol, const uint8_t* data, int length,
                             uint32_t ts) {
        auto* message =
            new CKEVOMessage(protocol, 1, device, const_cast<uint8_t*>(data), length, ts, 1);
        CDispatcher::Instance()->HandleMessage(message);
    }

    // The configuration is pointed at the temporary home first, so nothing is taken from the
    // user's own. The callback is registered before the device is opened, so that what the reader
    // delivers from then on has somewhere to go.
    void SetUp() override {
        CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        m_sim = std::make_unique<ModemSim::CModemSim>(3);
        m_session.MessageCallback().Register(nullptr, &ToDispatcher);
        CCommSettings settings;
        settings.m_eCommType = COMM_TYPE_SERIAL;
        settings.m_sComPath = m_sim->SlavePath();
        settings.m_nBaudRate = kStreamRate;
        m_session.SetSettings(settings);
        ASSERT_TRUE(m_session.InitDevice(settings));
        m_link = std::make_shared<CPtyLink>(m_session);
    }
    // Undoes SetUp in reverse: the device is closed while the callback is still in place, and only
    // then is the slot emptied.
    void TearDown() override {
        m_session.FinalDevice(0);
        m_session.MessageCallback().Unregister();
    }

    // Short waits keep the failing transfers quick: a modem that stays silent is given up after
    // about 200 ms of handshake. Even 32 requests that each used up the 400 ms answer wait would
    // take 12.8 s, well within the 60 s that Run allows.
    static CRamDumpTimings Fast() {
        CRamDumpTimings t;
        t.handshakePauseMs = 20;
        t.handshakeBudgetMs = 200;
        t.afterHandshakeMs = 10;
        t.answerWaitMs = 400;
        t.waitSliceMs = 50;
        return t;
    }

    // Runs one transfer to its end.
    void Run(CRamDumpHandler& handler) {
        ASSERT_TRUE(handler.StartIdleThread());
        ASSERT_TRUE(handler.WaitIdle(60000));
    }

    // Picks the requests with one command out of the responder's record and keeps their order, so
    // the tests can check sequence numbers by index.
    std::vector<CRamDumpResponder::Request> Of(CRamDumpResponder& responder, uint8_t command) {
        std::vector<CRamDumpResponder::Request> out;
        for (const auto& r : responder.Requests())
            if (r.command == command)
                out.push_back(r);
        return out;
    }

    // Reader and link are back on the stream.
    void ExpectStreamRestored() {
        // The rate is checked at both ends, in the simulator and in the device record, because
        // either could be left at the dump rate without the other. The handler's mode is separate
        // again: at the right rate but still in dump mode, the reader would pass raw bytes on
        // instead of decoding the stream.
        EXPECT_EQ(m_sim->BaudRate(), uint32_t(kStreamRate));
        EXPECT_EQ(UEDevice::Instance(0)->GetBaudRate(), kStreamRate);
        ASSERT_NE(CATStreamHandler::GetStreamHandler(0), nullptr);
        EXPECT_FALSE(CATStreamHandler::GetStreamHandler(0)->IsDumpMode());
    }

    StreamTest::CTempHome m_home;
    std::unique_ptr<ModemSim::CModemSim> m_sim;
    CSessionManager m_session;
    std::shared_ptr<CPtyLink> m_link;
    CReadyListener m_ready;
};

TEST_F(RamDumpPty, ImageOf2500BytesIsPulledInThreeBlocks) {
    const std::vector<uint8_t> image = Image(2500);
    CRamDumpResponder responder(*m_sim, image);
    CRamDumpHandler handler(0, m_link, Fast());
    Run(handler);
    // An idle handler has sent its last frame, but that does not show that the responder at the
    // other end of the terminal has taken it in, so this is waited for separately.
    ASSERT_TRUE(responder.WaitFinished(5000));

    EXPECT_EQ(responder.Confirmations(), 1);
    EXPECT_GE(responder.HandshakeReplies(), 1);
    const auto info = Of(responder, RamDump::kCmdGetInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].sequence, 0);
    const auto data = Of(responder, RamDump::kCmdGetData);
    ASSERT_EQ(data.size(), 3u);
    const uint32_t base = CRamDumpResponder::kStartAddress;
    // Each row is sequence, address and count. 2500 bytes make two full blocks of 1024 and a rest
    // of 452. The info request uses sequence 0 and the data requests start at 2, so the finish
    // request after three blocks carries 2 + 3 = 5.
    const uint32_t expected[3][3] = {
        {2, base, 1024}, {3, base + 1024, 1024}, {4, base + 2048, 452}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data[i].sequence, expected[i][0]) << i;
        EXPECT_EQ(data[i].address, expected[i][1]) << i;
        EXPECT_EQ(data[i].count, expected[i][2]) << i;
    }
    const auto finish = Of(responder, RamDump::kCmdFinish);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].sequence, 5);

    const std::string path = handler.GetDumpFilePath();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(m_home.Path()) / "RamDump");
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix; the rest of the name is left open.
    EXPECT_EQ(fs::path(path).filename().string().rfind("RamDumpData_", 0), 0u) << path;
    EXPECT_EQ(ReadFile(path), image);
    EXPECT_EQ(m_ready.Paths(), std::vector<std::string>{path});
    EXPECT_EQ(m_link->toDump.load(), 1);
    ExpectStreamRestored();
}

// Each fault the modem can show; the transfer either survives it with the whole image or ends
// with the link back on the stream and no file reported.
TEST_F(RamDumpPty, FaultsEndWithTheStreamRestored) {
    struct Case {
        const char* name;
        CRamDumpResponder::Switches sw;
        size_t imageSize;
        bool fileReady;
        size_t infoRequests; // 0: not checked
        size_t dataRequests; // 0: not checked
    };
    // Builds a set of switches with one fault turned on and the others at their defaults, so each
    // row tests a single fault.
    auto with = [](auto set) {
        CRamDumpResponder::Switches s;
        set(s);
        return s;
    };
    using S = CRamDumpResponder::Switches;
    // An image of 2500 bytes needs 3 data requests. A single bad answer costs one repeat and makes
    // 4, while a fault that never goes away ends the transfer after 32 requests for the same
    // thing, be it the first block or the info.
    const Case cases[] = {
        {"bad CRC once", with([](S& s) { s.badCrcOnce = true; }), 2500, true, 1, 4},
        {"bad CRC always", with([](S& s) { s.badCrcAlways = true; }), 2500, false, 1, 32},
        {"split answers", with([](S& s) { s.splitAnswers = true; }), 2500, true, 1, 3},
        {"stray bytes", with([](S& s) { s.strayBytes = true; }), 2500, true, 1, 0},
        {"short info", with([](S& s) { s.shortInfo = true; }), 2500, false, 32, 0},
        {"zero-length data", with([](S& s) { s.zeroLengthData = true; }), 2500, true, 1, 4},
        {"more data than asked", with([](S& s) { s.oversizeData = true; }), 2500, true, 1, 4},
        {"split handshake", with([](S& s) { s.splitHandshake = true; }), 2500, true, 1, 3},
        {"total 0", S{}, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = Image(c.imageSize);
        // The listener lives through all the cases and its list only grows, so each case compares
        // with the count from before it started.
        const size_t readyBefore = m_ready.Paths().size();
        {
            // The inner block destroys the handler and then the responder before the next case
            // puts a new responder on the same simulator.
            CRamDumpResponder responder(*m_sim, image, c.sw);
            CRamDumpHandler handler(0, m_link, Fast());
            Run(handler);
            // Only a transfer that got the whole image, or found it empty, has to reach the finish
            // request. The cases that give up after 32 requests are not held to it.
            if (c.fileReady || c.imageSize == 0) {
                EXPECT_TRUE(responder.WaitFinished(5000));
            }
            if (c.infoRequests) {
                EXPECT_EQ(Of(responder, RamDump::kCmdGetInfo).size(), c.infoRequests);
            }
            if (c.dataRequests) {
                EXPECT_EQ(Of(responder, RamDump::kCmdGetData).size(), c.dataRequests);
            }
            if (c.fileReady) {
                EXPECT_EQ(ReadFile(handler.GetDumpFilePath()), image);
                EXPECT_EQ(m_ready.Paths().size(), readyBefore + 1);
            } else {
                EXPECT_EQ(m_ready.Paths().size(), readyBefore);
            }
            if (c.imageSize == 0) {
                // Finished at once, with the first data sequence.
                const auto finish = Of(responder, RamDump::kCmdFinish);
                ASSERT_EQ(finish.size(), 1u);
                // No block used up a number, so the finish request gets 2, the one the first data
                // request would have had. The table's 0 data requests means unchecked, hence the
                // explicit check for none below.
                EXPECT_EQ(finish[0].sequence, 2);
                EXPECT_TRUE(Of(responder, RamDump::kCmdGetData).empty());
            }
            // Selected by the text of the case name, so renaming the case would silently drop
            // these checks. The repeat must ask for the same block under the same sequence number,
            // giving 2, 2, 3, 4; a new number or address would skip the damaged block.
            if (std::string(c.name) == "bad CRC once") {
                const auto data = Of(responder, RamDump::kCmdGetData);
                ASSERT_GE(data.size(), 2u);
                EXPECT_EQ(data[1].sequence, data[0].sequence);
                EXPECT_EQ(data[1].address, data[0].address);
            }
        }
        ExpectStreamRestored();
        m_sim->ClearReceived();
    }
}

TEST_F(RamDumpPty, NoHandshakeOrAFailingLinkEndsTheTransfer) {
    CRamDumpResponder::Switches silent;
    // The responder notes the confirmation but never sends the handshake, so the transfer runs
    // through its handshake budget and ends without a single request frame.
    silent.silentHandshake = true;
    {
        CRamDumpResponder responder(*m_sim, Image(100), silent);
        CRamDumpHandler handler(0, m_link, Fast());
        Run(handler);
        EXPECT_EQ(responder.Confirmations(), 1);
        EXPECT_TRUE(responder.Requests().empty());
    }
    ExpectStreamRestored();

    m_link->failWrites = true;
    {
        CRamDumpResponder responder(*m_sim, Image(100));
        CRamDumpHandler handler(0, m_link, Fast());
        Run(handler);
        EXPECT_EQ(responder.Confirmations(), 0);
        // The count of 1 comes from the first half of this test, which used the same link. With
        // the confirmation failing to go out, the second transfer must not add to it.
        EXPECT_EQ(m_link->toDump.load(), 1) << "no rate switch without the confirmation";
    }
    ExpectStreamRestored();
    EXPECT_TRUE(m_ready.Paths().empty());
}

// A rate that cannot be restored after 16 tries: device 0 is opened again, on the stream.
TEST_F(RamDumpPty, AStreamRateThatCannotBeRestoredReopensTheDevice) {
    // The failing writes end the transfer at its first step, so no responder is needed. The way
    // out still tries to restore the stream rate, and failRestore refuses each attempt until the
    // handler falls back to reopening the device.
    m_link->failWrites = true;
    m_link->failRestore = true;
    CRamDumpHandler handler(0, m_link, Fast());
    Run(handler);
    EXPECT_EQ(m_link->toStream.load(), CRamDumpHandler::kBaudTries);
    EXPECT_EQ(m_link->reopens.load(), 1);
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    ExpectStreamRestored();
}

// A dump folder that cannot take the file ends the transfer.
TEST_F(RamDumpPty, AFileThatCannotBeCreatedEndsTheTransfer) {
    CRamDumpHandler handler(0, m_link, Fast());
    // The folder is replaced by an ordinary file of the same name, so no path below it can be
    // created. The handler is built before this and the transfer started after it. The temporary
    // stream closes at the end of its statement, so the file is on disk by then.
    fs::remove_all(m_home / "RamDump");
    std::ofstream(m_home / "RamDump") << "not a folder";
    CRamDumpResponder responder(*m_sim, Image(2500));
    Run(handler);
    // Exactly one request shows that the file is opened only once the first block has arrived, and
    // that failing to open it is not retried like a bad answer.
    EXPECT_EQ(Of(responder, RamDump::kCmdGetData).size(), 1u);
    EXPECT_FALSE(responder.Finished());
    EXPECT_TRUE(m_ready.Paths().empty());
    ExpectStreamRestored();
}

// --- The manager
// ----------------------------------------------------------------------------------

constexpr uint32_t kAssertId = 0x40000FA1; // a first word the stream decoder hands on

class RamDumpManagerTest : public RamDumpPty {
protected:
    void SetUp() override {
        RamDumpPty::SetUp();
        const std::string db = m_home / "reports.txt";
        // A minimal message database with one entry, which ties the assert's module and message
        // names to kAssertId, written in decimal. The manager is created last in SetUp, when the
        // link exists and these names can be resolved.
        std::ofstream(db) << "DbVersion\n1,1\n<end>\nEnumVals\n"
                          << "4," << kAssertId
                          << ",0,0,EXCEP_PRINT,zr_assert_start,P_ERROR,QUILN_TRACE \"assert\"\n"
                          << "<end>\n";
        ASSERT_EQ(CDBUtils::Instance(0)->LoadDataBase(db), 1);
        uint32_t module = 0, message = 0;
        ASSERT_TRUE(CDBUtils::Instance(0)->VantraceNameToID("EXCEP_PRINT", "zr_assert_start",
                                                            module, message, 1));
        ASSERT_EQ(message, kAssertId);
        m_manager = CRamDumpManager::Instance(m_link, Fast());
    }
    void TearDown() override {
        // The manager shares the link, which works on the session, so it has to go before the base
        // class closes the device.
        CRamDumpManager::DestroyInstance();
        RamDumpPty::TearDown();
    }

    // Puts a message on the dispatcher directly, bypassing the terminal and the decoder. Words are
    // laid out low byte first, so kAssertId becomes A1 0F 00 40.
    static void Dispatch(std::vector<uint32_t> words, int device = 0) {
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back(uint8_t(w >> (8 * i)));
        CDispatcher::Instance()->HandleMessage(
            new CKEVOMessage(1, 1, device, bytes.data(), static_cast<int>(bytes.size()), 5, 1));
    }

    CRamDumpManager* m_manager = nullptr;
};

TEST_F(RamDumpManagerTest, AssertInTheStreamLeadsToTheDumpFile) {
    const std::vector<uint8_t> image = Image(3000);
    CRamDumpResponder responder(*m_sim, image);
    m_sim->Send(CRamDumpResponder::AssertFrame(kAssertId));
    // The transfer starts by itself some time after the frame is sent. Waiting for idle first
    // could succeed before it has even begun, so the finish is awaited first and then the handler,
    // which still has to restore the stream.
    ASSERT_TRUE(responder.WaitFinished(30000));
    ASSERT_TRUE(m_manager->Handler().WaitIdle(30000));
    EXPECT_EQ(ReadFile(m_manager->Handler().GetDumpFilePath()), image);
    EXPECT_EQ(m_ready.Paths().size(), 1u);
    ExpectStreamRestored();
}

TEST_F(RamDumpManagerTest, OnlyAWholeAssertOfDevice0StartsOneTransfer) {
    CRamDumpResponder::Switches silent;
    silent.silentHandshake = true; // keeps the transfer running
    CRamDumpResponder responder(*m_sim, Image(100), silent);

    Dispatch({kAssertId});           // 4 bytes: not an assert
    Dispatch({kAssertId + 1, 0, 0}); // another message
    // Something that must not happen cannot be waited for, so the two messages simply get 300 ms
    // to do harm.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(m_manager->Handler().IsRunning());
    EXPECT_EQ(responder.Confirmations(), 0);

    CMsgTriggerAssert other;
    other.m_nDevice = 1;
    // A trigger for another device is turned away with -1, and no transfer starts. The later
    // trigger, which leaves m_nDevice at its default, returns 0 even though a transfer is already
    // running.
    EXPECT_EQ(m_manager->OnMessageReceived(&other), -1);
    EXPECT_FALSE(m_manager->Handler().IsRunning());

    Dispatch({kAssertId, 1, 2});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled because the dispatched message takes effect on other threads. Once the confirmation
    // is seen, the silent handshake keeps the transfer busy for its 200 ms budget, and the checks
    // for a second start rely on that time.
    while (responder.Confirmations() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(responder.Confirmations(), 1);
    EXPECT_TRUE(m_manager->Handler().IsRunning());

    // A second trigger while it runs starts nothing beside it.
    CMsgTriggerAssert again;
    EXPECT_EQ(m_manager->OnMessageReceived(&again), 0);
    EXPECT_FALSE(m_manager->Handler().StartIdleThread());
    ASSERT_TRUE(m_manager->Handler().WaitIdle(30000));
    EXPECT_EQ(responder.Confirmations(), 1);
    ExpectStreamRestored();
}

// A transfer without an accepted block for longer than the limit is asked to stop by the next
// trigger; it ends by itself and the link is back on the stream.
TEST_F(RamDumpPty, AHungTransferIsStoppedByTheNextTrigger) {
    CRamDumpResponder::Switches silent;
    silent.silentHandshake = true;
    CRamDumpResponder responder(*m_sim, Image(100), silent);
    CRamDumpTimings t = Fast();
    // With both waits at 60 s the transfer cannot run out by itself during the test, so becoming
    // idle within 5 s can only come from the stop request. A limit of 0 seconds is exceeded after
    // the sleep of 1.1 s.
    t.handshakeBudgetMs = 60000;
    t.answerWaitMs = 60000;
    t.hungSeconds = 0;
    CRamDumpHandler handler(0, m_link, t);
    ASSERT_TRUE(handler.StartIdleThread());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // This call returns false although it has an effect: it asks the hung transfer to stop but
    // does not start a new one in its place. That takes another call after the old one has ended.
    EXPECT_FALSE(handler.StartIdleThread());
    ASSERT_TRUE(handler.WaitIdle(5000));
    ExpectStreamRestored();
    EXPECT_TRUE(handler.StartIdleThread()) << "a new transfer once the old one ended";
    handler.StopIdleThread();
    EXPECT_TRUE(handler.WaitIdle(5000));
}

// The main program finds the wrappers by name; they create the one manager and destroy it.
TEST(RamDumpExports, WrappersCreateAndDestroyTheOneManager) {
    StreamTest::CTempHome home;
    // dlsym searches by plain symbol name and returns null if the wrapper is not exported under
    // exactly this name, which the two asserts catch before the pointers are called.
    auto instance = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "CRamDumpManager_Instance"));
    auto destroy =
        reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "CRamDumpManager_DestroyInstance"));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(destroy, nullptr);
    void* first = instance();
    // The class's own Instance must return the same object as the wrapper, otherwise the program
    // and the library would each work with a manager of their own.
    EXPECT_EQ(first, CRamDumpManager::Instance());
    EXPECT_EQ(instance(), first);
    EXPECT_TRUE(fs::is_directory(fs::path(home.Path()) / "RamDump"));
    destroy();
    destroy(); // none left: nothing happens
}

} // namespace
