// The simulator's sent list and its realistic stream: the list is the line byte for byte (also
// with a version answer cut in while the stream runs), its payloads are what the device library's
// decoder hands on, pacing holds the rate, and every kind of message decodes to what it stands
// for, ASN.1 signalling through tshark included.
#include "Communications/PackedDecoder.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Platform/SerialPort.h"
#include "tools/modemsim/DemoStream.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"
#include "tools/modemsim/SentList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

using ModemSim::SentRecord;
using Bytes = std::vector<uint8_t>;

namespace {

// Puts the line bytes of all records end to end in list order; an empty list gives an empty
// result.
Bytes Joined(const std::vector<SentRecord>& records) {
    Bytes all;
    for (const SentRecord& r : records)
        all.insert(all.end(), r.line.begin(), r.line.end());
    return all;
}

// The program's side of the pseudo-terminal: everything that arrives, and a way to write.
class CPtyReader {
public:
    // Opens and configures the port before the thread starts, so Loop never works on a port that
    // is not set up. Fatal gtest assertions cannot stand in a constructor, so a failed open is
    // recorded and construction goes on.
    explicit CPtyReader(const std::string& path) {
        EXPECT_EQ(m_port.Open(path), 0);
        EXPECT_EQ(m_port.Configure(6000000), 0);
        m_thread = std::thread([this] { Loop(); });
    }
    // The wake must come before the join: Loop returns only when its wait reports Woken, so a join
    // without it would never end.
    ~CPtyReader() {
        m_wake.Set();
        m_thread.join();
    }
    // Hands out a copy taken under the lock, so a caller can compare it while Loop goes on
    // appending.
    Bytes Received() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bytes.size();
    }
    // A short write counts as a failure. The fatal assertion leaves only this function, so the
    // calling test runs on with the failure recorded.
    void Write(const std::string& text) {
        ASSERT_EQ(m_port.Write(text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    void Loop() {
        uint8_t buffer[65536];
        for (;;) {
            // Any result other than Woken leads to a read; when that brings nothing the loop
            // simply waits again.
            if (m_port.Wait(false, 1000, {&m_wake}) == Platform::PortWait::Woken)
                return;
            const ssize_t n = m_port.Read(buffer, sizeof buffer);
            if (n > 0) {
                // The lock covers just the append, not the wait or the read, so Size and Received
                // are not held up while the line is quiet.
                std::lock_guard<std::mutex> lock(m_lock);
                m_bytes.insert(m_bytes.end(), buffer, buffer + n);
            }
        }
    }

    Platform::SerialPort m_port;
    Platform::WakeHandle m_wake;
    // Guards m_bytes, which Loop fills on its own thread while the test reads it through Received
    // and Size.
    std::mutex m_lock;
    Bytes m_bytes;
    std::thread m_thread;
};

// One payload with its header, as the decoder hands it on. The defaulted comparison lets whole
// vectors be compared, which checks order and count as well as content.
struct Handed {
    uint32_t header;
    Bytes payload;
    bool operator==(const Handed&) const = default;
};

// The decoder's callback: user is the vector that Decode passed along with this function. The
// bytes are copied, so nothing here depends on the decoder's buffer after the call.
void Collect(void* user, const uint8_t* data, int length, uint32_t header) {
    static_cast<std::vector<Handed>*>(user)->push_back({header, Bytes(data, data + length)});
}

// What the device library's decoder hands on for the bytes, fed in random cuts.
std::vector<Handed> Decode(const Bytes& bytes, uint64_t seed) {
    std::vector<Handed> out;
    CPackedDecoder decoder(&Collect, &out);
    // A fixed seed makes the cuts repeatable, so a failing cut can be run again.
    std::mt19937_64 rng(seed);
    // Bytes fed in but not yet used up by the decoder; they stay at the front until later cuts
    // complete them.
    Bytes pending;
    size_t at = 0;
    while (at < bytes.size()) {
        // Each cut is 1 to 700 bytes and never more than what is left, so the loop always moves
        // forward and cuts can fall inside a frame or its header.
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 700);
        pending.insert(pending.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                       bytes.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
        std::exception_ptr error;
        const int used =
            decoder.DecodePackedData(pending.data(), static_cast<int>(pending.size()), error);
        EXPECT_FALSE(error);
        // Only the used bytes go. With 300 pending and 260 used, the last 40 stay and are offered
        // again in front of the next cut.
        pending.erase(pending.begin(), pending.begin() + used);
    }
    return out;
}

// The expected counterpart of Decode. Records without a payload take up room on the line but give
// the decoder nothing to hand on, so they are left out; a record with a payload must also have a
// header, as it is dereferenced unchecked.
std::vector<Handed> Listed(const std::vector<SentRecord>& records) {
    std::vector<Handed> out;
    for (const SentRecord& r : records)
        if (!r.payload.empty())
            out.push_back({*r.header, r.payload});
    return out;
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string TempFile(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("modemsim-") + name + "-" + std::to_string(getpid())))
        .string();
}

// Builds 400 random frames with all the awkward shapes switched on. Garbage is left to the caller:
// the byte-for-byte test wants it on the line, while the payload test leaves it out. The switches
// must be set before the frames are added, and Finish comes after the last one.
ModemSim::CPackedStreamBuilder AwkwardFrames(bool garbage) {
    ModemSim::CPackedStreamBuilder builder(5);
    ModemSim::CPackedStreamBuilder::Switches sw;
    sw.headerless = sw.skipBytes = sw.zeroWordFrames = sw.boundaryFirstWords = sw.longFrames = true;
    sw.garbage = garbage;
    builder.SetSwitches(sw);
    builder.AddRandomFrames(400);
    builder.Finish();
    return builder;
}

} // namespace

// Sends the awkward frames and then a running demo stream through one simulator and one list, with
// two version queries on the way. The list read back from disk must then equal, byte for byte,
// what the reader received at the other end.
TEST(SentList, IsTheLineByteForByteWithTheAnswerCutIn) {
    const std::string path = TempFile("sent");
    ModemSim::CModemSim sim(3);
    CPtyReader reader(sim.SlavePath());
    ModemSim::CSentList list;
    ASSERT_TRUE(list.Open(path));

    const ModemSim::CPackedStreamBuilder builder = AwkwardFrames(true);
    const std::vector<SentRecord> awkward = builder.Records();
    ASSERT_EQ(Joined(awkward), builder.Bytes()) << "the records cover every byte";
    ASSERT_TRUE(ModemSim::SendRecords(sim, list, awkward));

    ModemSim::CDemoStream::Options options;
    options.seed = 9;
    ModemSim::CStreamRunner runner(sim, list, options);
    // Asked before the stream starts, and while it runs.
    reader.Write("at^logversion\r\n");
    // Gives the first query time to reach the simulator, so that it is already there when Run
    // begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The second query waits until 200,000 bytes have arrived, awkward frames included, so its
    // answer has to be cut into a stream already under way. It needs its own thread because this
    // one is busy in Run.
    std::thread query([&] {
        while (reader.Size() < 200000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader.Write("at^logversion\r\n");
    });
    const size_t sent = runner.Run(20000, 1500);
    // Joined before the next fatal assertion, since an early return with the thread still joinable
    // would end the whole program.
    query.join();
    EXPECT_EQ(sent, 20000u);
    ASSERT_TRUE(sim.WaitDrained(20000));
    // Taken once the line has drained, so a late answer is counted too; the file must later give
    // back exactly this many records.
    const size_t count = list.Count();
    // The list is closed before it is read back, so the check works on the finished file.
    ASSERT_TRUE(list.Close());

    const auto records = ModemSim::CSentList::Read(path);
    // Removed ahead of the assertions below, so their failure leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), count);
    // The awkward records were sent first, so they must form the front of the list, in the same
    // order.
    EXPECT_TRUE(std::equal(awkward.begin(), awkward.end(), records->begin()))
        << "every field reads back as written";
    // The reader thread may still be behind the simulator, so it gets up to 10 seconds to catch
    // up. If the time runs out, the comparison below fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader.Size() < Joined(*records).size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reader.Received() == Joined(*records)) << "the list is the line";

    std::map<std::string, size_t> kinds;
    // Counting starts behind the awkward records, so the kinds are those of the demo stream and
    // the answers alone.
    for (size_t i = awkward.size(); i < records->size(); ++i)
        ++kinds[(*records)[i].kind];
    // The stream opens with its ready report, even though a query was already waiting.
    EXPECT_EQ((*records)[awkward.size()].kind, "ready");
    // One answer for each of the two queries: none lost, none sent twice.
    EXPECT_EQ(kinds["answer"], 2u);
    // Whole division: a last stretch shorter than markEvery adds no mark.
    EXPECT_EQ(kinds["mark"], 20000u / options.markEvery);
    for (const char* kind : {"graph", "report", "text", "poll", "asn1", "packet", "dump"})
        EXPECT_GT(kinds[kind], 0u) << kind;
}

// Compares two views of the same line: the payloads noted in the records, and those the decoder
// finds in the joined bytes.
TEST(SentList, PayloadsAreWhatTheDecoderHandsOn) {
    std::vector<SentRecord> records = AwkwardFrames(false).Records();
    ModemSim::CDemoStream stream({});
    records.push_back(stream.ReadyReport());
    for (int i = 0; i < 5000; ++i)
        records.push_back(stream.Next());
    records.push_back(stream.VersionAnswer());
    // The last frame only ends at the next header.
    Bytes line = Joined(records);
    // Added to the line but not to the records: it supplies the header that ends the last frame,
    // and Listed expects no payload from it.
    ModemSim::AppendZeroWordFrame(line, 1);
    // The same line is cut in three different ways and must give the same result each time, so the
    // outcome cannot hang on where a read happens to end.
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        EXPECT_TRUE(Decode(line, seed) == Listed(records));
    }
}

// Checks only a lower bound on the time, so a slow machine cannot make it fail.
TEST(SentList, BytesPerSecondHoldsTheWholeStreamBack) {
    ModemSim::CModemSim sim(4);
    CPtyReader reader(sim.SlavePath());
    ModemSim::CModemSim::Pacing pacing;
    pacing.bytesPerSecond = 100000;
    sim.SetPacing(pacing);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) // in pieces, with the queue running empty between some
        sim.Send(Bytes(5000, static_cast<uint8_t>(i)));
    ASSERT_TRUE(sim.WaitDrained(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sent after the queue has been empty for 100 ms, so the pacing also has to cope with a fresh
    // start after a pause.
    sim.Send(Bytes(5000, 9));
    ASSERT_TRUE(sim.WaitDrained(10000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // 35,000 bytes: the first 10 ms slice goes at once, the rest at the rate.
    EXPECT_GE(seconds, 0.33);
}

namespace {

// Gives each test its own home folder with a fresh configuration and the demo reports loaded as
// database 0, which the decoding goes through.
class DemoStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        // Drops an instance an earlier test may have left, so the configuration is set up anew
        // from this home's file.
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance((*m_home / "orva.xml").c_str()), nullptr);
        ASSERT_TRUE(ModemSim::WriteDemoReports(*m_home / "reports.txt"));
        // The reports file has to be written before this load, and 1 is the result that counts as
        // success.
        ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(*m_home / "reports.txt"), 1);
    }
    void TearDown() override {
        // The shared objects go first and the folder holding their files last, so the next test
        // starts with none of this one's state.
        CConverterManager::DeleteInstance(0);
        CFormatData::DestroyInstance();
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }

    std::unique_ptr<CTempHome> m_home;
};

// What the program makes of one record. The key joins module and sub, as in RLC_UL_BufferHigh, and
// serves for lookups in the test's tables; the number finds the message's cached ASN.1 bytes
// again.
struct Decoded {
    std::string key; // module_sub
    std::string text;
    unsigned level = 0;
    uint64_t number = 0;
};

// Takes a record the way the program would: wraps a heap copy of the payload in a message and asks
// the reader for names, text and level. The header is dereferenced, so only records with a payload
// and header may come here.
Decoded DecodeRecord(const SentRecord& r) {
    auto* payload = new uint8_t[r.payload.size()];
    std::copy(r.payload.begin(), r.payload.end(), payload);
    CKEVOMessage message(1, 1, 0, payload, static_cast<int>(r.payload.size()), *r.header, 0);
    CMessageReaderEx reader(&message);
    Decoded d;
    std::string module, sub;
    reader.GetModuleNameStr(module);
    reader.GetSubNameStr(sub);
    d.key = module + "_" + sub;
    reader.GetDataStr(d.text);
    d.level = reader.GetDebugLevel();
    d.number = message.m_MessageNumber;
    return d;
}

} // namespace

// Works in two stages. First each record is decoded and its text checked by kind, keeping the
// first message of each signalling type; then those kept messages go through tshark and are
// searched for the fields they should hold.
TEST_F(DemoStreamTest, EveryKindDecodesToWhatItMeans) {
    const std::string mark = "ORVA-NEEDLE-7Q";
    const std::string hex = "([0-9A-F]{2} )";
    // These are matched against the whole text, so stray characters at either end fail. A pattern
    // wrapped in (...)? also accepts an empty text, for dumps that may carry no data.
    const std::map<std::string, std::string> patterns = {
        {"PLA_INTERNAL_CMD_ZR_READY", "modem ready after \\d+ ms"},
        {"PLA_STRING_get_log_version", "LOGVERSION:0x20240517"},
        {"PLA_STRING_Print", "\\[[A-Z]+\\] [a-z][^%]+"},
        {"PLA_STRING_UserNote", "note \\d+: " + mark},
        {"LL1_MEAS_ServingCell", "pci 10[123] earfcn 6300 rsrp -\\d+ dBm snr -?\\d+ dB"},
        {"LL1_MEAS_Neighbours", "neighbour rsrp -\\d+(, -\\d+){0,3} dBm"},
        {"RRC_CTRL_StateChange", "rrc [A-Z]+ -> [A-Z]+, cause [0-7]"},
        {"MAC_DL_Harq", "harq [0-7] ndi [01] rv [0-3] crc [PF]"},
        {"OS_TIMER_Expiry", "timer 0x0*34[0-3][0-9a-f] expired at [0-9:.]+, "
                            "owner 0xA000[0-9A-F]{4}, mode [0-7]"},
        {"NAS_EMM_Counters", "attach \\d+ tau \\d+ ul bytes 0x[0-9a-f]+"},
        {"MAC_UL_Grants", "ul grants \\d+, \\d+, \\d+, \\d+ prb, load \\d+%+"},
        {"RLC_UL_BufferHigh", "ul buffer \\d+ bytes above 65536"},
        {"PHY_CTRL_SyncLoss", "out of sync on earfcn 6300 for \\d+ ms"},
        {"PHY_POLL_ChannelEstimate", "(channel estimate " + hex + "{32,64})?"},
        {"PS_SIG_DUMP_DUMP_SIG_HEADER",
         "signal Task Id:[A-Za-z0-9_]+\\(0x[1-5]\\), sigId:[A-Za-z0-9_]+\\(0x[0-9a-f]+\\)"},
        {"PS_SIG_DUMP_DUMP_FULL_SIGNAL",
         "signal [A-Za-z0-9_]+\\(0x[0-9a-f]+\\),body len:\\d+, body data:" + hex + "+"},
        {"PS_INTER_MSG_DUMP_INTERNAL_MSG",
         "internal (tx queue|rx done),srcId:\\d, argvUint8:\\d+, argvUint16:\\d+, "
         "argvUint32:-?\\d+"},
        {"L2_DUMP_MacPdu", "mac pdu " + hex + "+"},
        {"PS_DUMP_PsifDumpUlPacket_1", "(UL packet " + hex + "+)?"},
        {"PS_DUMP_PsifDumpDLPacket_1", "(DL packet " + hex + "+)?"},
    };
    // A name, a colon and two whole numbers, either of which may be negative, such as "abc:-95,
    // 12".
    const std::regex graph("[A-Za-z_0-9]+:-?\\d+, -?\\d+");

    ModemSim::CDemoStream stream({});
    std::vector<SentRecord> records{stream.ReadyReport(), stream.VersionAnswer()};
    for (int i = 0; i < 6000; ++i)
        records.push_back(stream.Next());

    // Gathers each key met, so the check after the loop can tell whether some demo record never
    // came up.
    std::set<std::string> seen;
    std::map<std::string, std::pair<uint64_t, Bytes>> signalling; // key: first message, bytes
    size_t marks = 0, textsWithMark = 0;
    for (const SentRecord& r : records) {
        ASSERT_FALSE(r.payload.empty());
        const Decoded d = DecodeRecord(r);
        seen.insert(d.key);
        SCOPED_TRACE(r.kind + " " + d.key + ": " + d.text);
        EXPECT_EQ(d.text.find("Error in"), std::string::npos);
        // The comparison adds 1 or 0. Marks are counted by kind here and by text below, and the
        // two totals must agree in the end.
        marks += r.kind == "mark";
        textsWithMark += d.text.find(mark) != std::string::npos;
        if (r.kind == "graph") {
            EXPECT_TRUE(std::regex_match(d.text, graph));
        } else if (r.kind == "asn1") {
            EXPECT_EQ(d.level, 3u) << "shown by the signalling viewer";
            // Module names hold underscores themselves, so the key is split at "_DUMP_". In
            // LTE_RRC_DL_PCCH_DUMP_Paging it is found at 15: the first 20 characters give the
            // module LTE_RRC_DL_PCCH_DUMP, and the text from 21 on gives Paging.
            const size_t underscore = d.key.find("_DUMP_");
            ASSERT_NE(underscore, std::string::npos);
            const std::string format = ModemSim::DemoRecordOf(d.key.substr(0, underscore + 5),
                                                              d.key.substr(underscore + 6))
                                           .format;
            // Takes what stands between the first quote and the closing one, which must be the
            // last character. For X "abc" the size is 7 and the quote is at 2, so 7 - 2 - 2 = 3
            // characters remain.
            const size_t open = format.find('"');
            EXPECT_EQ(d.text, format.substr(open + 1, format.size() - open - 2));
            const ASN1PKGPtr cached = CConverterManager::Instance(0)->GetASN1Data(d.number);
            ASSERT_TRUE(cached);
            // The argument starts at byte 8, and its length is 12 bits: byte 4 plus the low four
            // bits of byte 5. Bytes 0x2C and 0x01 give 0x12C, or 300. Going by this length keeps
            // padding after the argument out of the comparison.
            const Bytes bytes(r.payload.begin() + 8,
                              r.payload.begin() + 8 + (r.payload[4] | (r.payload[5] & 0xF) << 8));
            EXPECT_TRUE(cached->m_data == bytes) << "the viewers decode exactly the encoding";
            // emplace leaves an existing entry alone, so each key keeps its first message and
            // tshark later runs once per type, not once per record.
            signalling.emplace(d.key, std::make_pair(d.number, bytes));
        } else {
            const auto p = patterns.find(d.key);
            // A key without a pattern fails here, so a new kind of demo message also needs an
            // entry in the table.
            ASSERT_NE(p, patterns.end());
            EXPECT_TRUE(std::regex_match(d.text, std::regex(p->second)));
        }
        if (d.key == "RLC_UL_BufferHigh") {
            EXPECT_EQ(d.level, 4u);
        } else if (d.key == "PHY_CTRL_SyncLoss") {
            EXPECT_EQ(d.level, 5u);
        }
    }
    // Whole division: 6000 / 997 gives 6 marks.
    EXPECT_EQ(marks, 6000u / 997);
    EXPECT_EQ(textsWithMark, marks) << "only the marked messages hold the mark";
    // Every record the demo knows must have turned up at least once, so 6000 messages have to be
    // enough to reach the rarest one.
    for (const ModemSim::DemoRecord& r : ModemSim::DemoRecords())
        EXPECT_TRUE(seen.count(std::string(r.module) + "_" + r.sub)) << r.module << " " << r.sub;

    // tshark reads every encoding as the message it is meant to be.
    const std::map<std::string, std::vector<std::string>> meant = {
        {"LTE_RRC_BCCH_BCH_DUMP_MasterInformationBlock",
         {"BCCH-BCH-Message", "dl-Bandwidth: n50 (3)", "phich-Resource: one (2)"}},
        {"LTE_RRC_DL_PCCH_DUMP_Paging", {"PCCH-Message", "mmec: 21 ", "m-TMSI: c0ff", "cn-Domain: ps"}},
        {"LTE_RRC_UL_CCCH_DUMP_RRCConnectionRequest",
         {"UL-CCCH-Message", "rrcConnectionRequest", "randomValue: 5a",
          "establishmentCause: mo-Signalling"}},
        {"LTE_RRC_DL_CCCH_DUMP_RRCConnectionSetup",
         {"DL-CCCH-Message", "rrcConnectionSetup", "radioResourceConfigDedicated"}},
        {"LTE_RRC_UL_DCCH_DUMP_RRCConnectionSetupComplete",
         {"UL-DCCH-Message", "rrcConnectionSetupComplete", "Attach request (0x41)",
          "PDN connectivity request"}},
        {"EPS_PLAIN_DUMP_AttachComplete", {"Attach complete (0x43)"}},
        {"LTE_RRC_DL_DCCH_DUMP_DLInformationTransfer",
         {"DL-DCCH-Message", "dlInformationTransfer", "EMM information (0x61)"}},
        {"EPS_SECURITY_DUMP_SecuredMessage",
         {"Integrity protected (1)", "Attach complete (0x43)"}},
        {"LTE_RRC_DL_DCCH_DUMP_UECapabilityEnquiry",
         {"ueCapabilityEnquiry", "RAT-Type: eutra (0)"}},
        {"LTE_RRC_UL_DCCH_DUMP_RRCConnectionReconfigurationComplete",
         {"rrcConnectionReconfigurationComplete"}},
        {"LTE_RRC_UL_DCCH_DUMP_MeasurementReport", {"measurementReport", "measId: 1", "rsrpResult: "}},
        {"IP_PKG_DUMP_IpPacket", {"Internet Protocol Version", "User Datagram Protocol",
                                  "Domain Name System (query)"}},
        {"LTE_RRC_DL_DCCH_DUMP_RRCConnectionRelease",
         {"rrcConnectionRelease", "releaseCause: other (1)"}},
        {"EPS_PLAIN_DUMP_DetachRequest", {"Detach request (0x45)", "GUTI"}},
        {"LTE_RRC_DL_CCCH_DUMP_RRCConnectionReject", {"rrcConnectionReject", "waitTime"}},
        {"NB_RRC_BCCH_BCH_DUMP_MasterInformationBlock-NB",
         {"BCCH-BCH-Message-NB", "systemInfoValueTag-r13: 7", "standalone-r13"}},
        {"NB_RRC_DL_PCCH_DUMP_Paging-NB", {"PCCH-Message-NB", "mmec: 22 ", "m-TMSI: c0ff"}},
        {"NB_RRC_UL_CCCH_DUMP_RRCConnectionRequest-NB",
         {"UL-CCCH-Message-NB", "rrcConnectionRequest-r13", "randomValue: 3c", "mo-Signalling"}},
        {"NB_RRC_DL_CCCH_DUMP_RRCConnectionReject-NB",
         {"DL-CCCH-Message-NB", "rrcConnectionReject-r13", "extendedWaitTime-r13"}},
        {"LTE_RRC_BCCH_DL_SCH_DUMP_SystemInformation",
         {"BCCH-DL-SCH-Message", "sib9", "hnb-Name: Home cell "}},
        {"LTE_RRC_BCCH_DL_SCH_BR_DUMP_SystemInformation-BR",
         {"BCCH-DL-SCH-Message-BR", "sib9", "hnb-Name: Home cell "}},
        {"LTE_RRC_SC_MCCH_DUMP_SCPTMConfiguration",
         {"SC-MCCH-Message-r13", "scptmConfiguration-r13", "sc-mtch-InfoList-r13: 0 items"}},
        {"NB_RRC_DL_DCCH_DUMP_DLInformationTransfer-NB",
         {"DL-DCCH-Message-NB", "dlInformationTransfer-r13", "EMM information (0x61)"}},
        {"NB_RRC_UL_DCCH_DUMP_ULInformationTransfer-NB",
         {"UL-DCCH-Message-NB", "ulInformationTransfer-r13", "Attach complete (0x43)"}},
    };
    // Equal sizes here, together with each key being found below, mean that both maps hold exactly
    // the same keys.
    ASSERT_EQ(signalling.size(), meant.size());
    CConverterManager* manager = CConverterManager::Instance(0);
    for (const auto& [key, entry] : signalling) {
        SCOPED_TRACE(key);
        // Looked up by number again after all records were decoded, so the first message of each
        // type must still be in the cache.
        const ASN1PKGPtr cached = manager->GetASN1Data(entry.first);
        ASSERT_TRUE(cached);
        std::string protocol, text;
        // Turns the name stored with the cached bytes into the protocol that the decoding call
        // needs.
        ASSERT_EQ(manager->GetProtString(cached->m_name, protocol), 1);
        ASSERT_EQ(manager->DecodeASN1Message(protocol, cached->m_data.data(),
                                             static_cast<int>(cached->m_length), text),
                  1);
        // tshark can return text even for bytes it could not fully read, so a successful call is
        // not enough: its own complaints are searched for as well.
        EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
        EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos) << text;
        const auto wanted = meant.find(key);
        ASSERT_NE(wanted, meant.end());
        for (const std::string& part : wanted->second)
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST(DemoStream, PacketsAreWholeIpPacketsWithTheirChecksums) {
    // Adds 16-bit big-endian words to a starting value and folds the carries, as the Internet
    // checksum does. With the stored checksum included, an intact packet gives 0xFFFF. An odd last
    // byte counts as the high half of a word filled up with zero.
    auto sum = [](const Bytes& b, size_t from, size_t to, uint32_t s) {
        for (size_t i = from; i < to; i += 2)
            s += static_cast<uint32_t>(b[i]) << 8 | (i + 1 < to ? b[i + 1] : 0);
        // Folding goes on until no carry is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
        while (s >> 16)
            s = (s & 0xFFFF) + (s >> 16);
        return s;
    };
    ModemSim::CDemoStream stream({});
    std::map<int, int> versions;
    size_t empty = 0, counted = 0;
    for (int i = 0; i < 6000; ++i) {
        const SentRecord r = stream.Next();
        if (r.kind != "packet")
            continue;
        ++counted;
        // The packet is the argument, which starts behind the first 8 payload bytes and here must
        // reach to the very end.
        const Bytes p(r.payload.begin() + 8, r.payload.end());
        ASSERT_EQ(r.payload[4] | (r.payload[5] & 0xF) << 8, static_cast<int>(p.size()))
            << "the argument length is the packet, no padding";
        // Must come before the version is read, since an empty packet has no first byte.
        if (p.empty()) {
            ++empty;
            continue;
        }
        // The version is the high half of the first byte: 0x45 gives 4.
        const int version = p[0] >> 4;
        ++versions[version];
        if (version == 4) {
            ASSERT_EQ(static_cast<size_t>(p[2] << 8 | p[3]), p.size());
            // The sum covers exactly 20 bytes, so the demo's IPv4 headers must carry no options.
            EXPECT_EQ(sum(p, 0, 20, 0), 0xFFFFu) << "header checksum";
            if (p[9] == 17) {
                // UDP's checksum also covers a pseudo header: both addresses (bytes 12 to 19), the
                // protocol number 17 and the UDP length, which is the packet without its 20-byte
                // header.
                const uint32_t pseudo = (p[12] << 8 | p[13]) + (p[14] << 8 | p[15]) +
                                        (p[16] << 8 | p[17]) + (p[18] << 8 | p[19]) + 17 +
                                        static_cast<uint32_t>(p.size() - 20);
                EXPECT_EQ(sum(p, 20, p.size(), pseudo), 0xFFFFu) << "UDP checksum";
            } else {
                // Whatever is not UDP must be ICMP, protocol 1, whose checksum over IPv4 takes no
                // pseudo header and so starts from 0.
                EXPECT_EQ(p[9], 1);
                EXPECT_EQ(sum(p, 20, p.size(), 0), 0xFFFFu) << "ICMP checksum";
            }
        } else {
            ASSERT_EQ(version, 6);
            // Unlike the IPv4 total length, the IPv6 length field leaves out the fixed 40-byte
            // header.
            ASSERT_EQ(static_cast<size_t>(p[4] << 8 | p[5]) + 40, p.size());
            // The IPv6 pseudo header: the UDP length and next header 17, then the 32 address bytes
            // from 8 to 39, added as words.
            uint32_t pseudo = static_cast<uint32_t>(p.size() - 40) + 17;
            for (size_t k = 8; k < 40; k += 2)
                pseudo += p[k] << 8 | p[k + 1];
            EXPECT_EQ(sum(p, 40, p.size(), pseudo), 0xFFFFu) << "UDP checksum";
        }
    }
    EXPECT_GT(empty, 0u) << "some dumps hold no packet, which the export skips";
    EXPECT_GT(versions[4], 0);
    EXPECT_GT(versions[6], 0);
    // Each packet counted was either empty or of one of the two versions.
    EXPECT_EQ(empty + static_cast<size_t>(versions[4] + versions[6]), counted);
}
