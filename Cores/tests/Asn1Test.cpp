// Tests of ASN.1 decoding: the payload cache, the protocol table, the hex dump, real decodes with
// the installed tshark compared with a fresh text2pcap and tshark run, the life of the kept tshark
// processes, and fake tools that exit, stay silent, answer out of turn or record their input.
#include "Cores/database/ASN1DataCache.h"
#include "Cores/database/ASN1Handler.h"
#include "Cores/services/Process.h"

#include "TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// The tests exercise two singletons, the payload cache and the decoder that feeds payloads to
// tshark processes it keeps running. A message name is turned into a protocol name, the payload
// goes to the process for that protocol, and the text that comes back is compared with a one-off
// text2pcap and tshark run or with a fixed string. Where exact timing or faulty answers matter,
// shell scripts placed first on PATH stand in for the tools. The kept processes, PATH and the time
// limit outlive a test, so the fixture resets them after each one.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Stops before an unpaired last digit: "ABC" gives the single byte AB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(Asn1CacheTest, FirstEntryStaysAndHeldEntriesOutliveAClear) {
    CASN1DataCache* cache = CASN1DataCache::Instance();
    // The cache is shared by the whole process, so entries from elsewhere are dropped first.
    cache->ClearASN1Data();
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9};
    cache->SetASN1Data(42, "LTE_RRC_DL_DCCH_DUMP", first, 3);
    // The same key again with another name and length: the call must change nothing, so the checks
    // below expect the first entry.
    cache->SetASN1Data(42, "IP_PKG_DUMP", second, 1);
    const ASN1PKGPtr entry = cache->GetASN1Data(42);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->m_name, "LTE_RRC_DL_DCCH_DUMP");
    EXPECT_EQ(entry->m_data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(entry->m_length, 3);
    EXPECT_FALSE(cache->GetASN1Data(43));

    cache->ClearASN1Data();
    EXPECT_FALSE(cache->GetASN1Data(42));
    EXPECT_EQ(entry->m_data.size(), 3u) << "a held entry is not freed by the clear";
}

TEST(Asn1TableTest, EveryRowAndAnUnknownName) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"NB_RRC_BCCH_BCH_DUMP", "LTE-RRC.BCCH.BCH.NB"},
        {"NB_RRC_BCCH_DL_SCH_DUMP", "LTE-RRC.BCCH.DL.SCH.NB"},
        {"NB_RRC_DL_CCCH_DUMP", "LTE-RRC.DL.CCCH.NB"},
        {"NB_RRC_DL_DCCH_DUMP", "LTE-RRC.DL.DCCH.NB"},
        {"NB_RRC_DL_PCCH_DUMP", "LTE-RRC.DL.PCCH.NB"},
        {"NB_RRC_UL_CCCH_DUMP", "LTE-RRC.UL.CCCH.NB"},
        {"NB_RRC_UL_DCCH_DUMP", "LTE-RRC.UL.DCCH.NB"},
        {"LTE_RRC_BCCH_BCH_DUMP", "LTE-RRC.BCCH.BCH"},
        {"LTE_RRC_BCCH_DL_SCH_DUMP", "LTE-RRC.BCCH.DL.SCH"},
        {"LTE_RRC_BCCH_DL_SCH_BR_DUMP", "LTE-RRC.BCCH.DL.SCH.BR"},
        {"LTE_RRC_DL_CCCH_DUMP", "LTE-RRC.DL.CCCH"},
        {"LTE_RRC_DL_DCCH_DUMP", "LTE-RRC.DL.DCCH"},
        {"LTE_RRC_DL_PCCH_DUMP", "LTE-RRC.DL.PCCH"},
        {"LTE_RRC_SC_MCCH_DUMP", "LTE-RRC.SC.MCCH"},
        {"LTE_RRC_UL_CCCH_DUMP", "LTE-RRC.UL.CCCH"},
        {"LTE_RRC_UL_DCCH_DUMP", "LTE-RRC.UL.DCCH"},
        {"EPS_SECURITY_DUMP", "NAS-EPS"},
        {"EPS_PLAIN_DUMP", "NAS-EPS_plain"},
        {"IP_PKG_DUMP", "IP"},
    };
    CASN1Handler* handler = CASN1Handler::Instance();
    for (const auto& [name, protocol] : rows) {
        SCOPED_TRACE(name);
        std::string answer;
        EXPECT_EQ(handler->IsAsn1Message(name), 1);
        EXPECT_EQ(handler->GetProtString(name, answer), 1);
        EXPECT_EQ(answer, protocol);
    }
    // A failed lookup must leave the caller's string as it was, which an empty start value could
    // not show.
    std::string untouched = "kept";
    EXPECT_EQ(handler->IsAsn1Message("lte_rrc_bcch_bch_dump"), 0) << "names compare with case";
    EXPECT_EQ(handler->GetProtString("PS_DUMP", untouched), 0);
    EXPECT_EQ(untouched, "kept");
    // Only the paging names are translated here: the DL part goes and the letters become lower
    // case, with .nb kept at the end. Other names pass through unchanged.
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.PCCH"), "lte-rrc.pcch");
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.PCCH.NB"), "lte-rrc.pcch.nb");
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.DCCH"), "LTE-RRC.DL.DCCH");
}

TEST(Asn1DumpTest, LinesOfSixteenBytesWithTheirOffsets) {
    std::string hex;
    // Forty bytes make two full lines and one of eight. The low digit repeats every 16 bytes, so
    // each line has to start with A0.
    for (int i = 0; i < 40; ++i)
        hex += "A" + std::string(1, "0123456789ABCDEF"[i % 16]);
    // The dump starts with a line feed, offsets are four hex digits, and a space follows each
    // byte. Full lines end in a line feed, while the short last one does not.
    EXPECT_EQ(CASN1Handler::BuildHexDump(hex),
              "\n0000 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
              "0010 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
              "0020 A0 A1 A2 A3 A4 A5 A6 A7 ");
    EXPECT_EQ(CASN1Handler::BuildHexDump(""), "\n0000  ");
    EXPECT_EQ(CASN1Handler::BuildHexDump("0102"), "\n0000 01 02 ");
}

// Upper case and high digit first, as the decoder prints the payload at the head of its text;
// FreshDetail needs the same form for its result to compare equal.
std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string hex;
    for (uint8_t b : bytes) {
        hex += "0123456789ABCDEF"[b >> 4];
        hex += "0123456789ABCDEF"[b & 0x0F];
    }
    return hex;
}

// An IPv4 TCP segment from 10.0.0.1:40000 to 10.0.0.2:80 (checksums are not checked).
std::vector<uint8_t> TcpSegment(uint32_t sequence, const std::string& payload) {
    // The headers take 20 bytes for IPv4 and 20 for TCP. The total goes into bytes 2 and 3, high
    // byte first: a payload of 16 bytes gives 56, stored as 0 and 56.
    const size_t total = 40 + payload.size();
    std::vector<uint8_t> p = {0x45,
                              0,
                              static_cast<uint8_t>(total >> 8),
                              static_cast<uint8_t>(total),
                              0,
                              1,
                              0x40,
                              0,
                              64,
                              6,
                              0,
                              0,
                              10,
                              0,
                              0,
                              1,
                              10,
                              0,
                              0,
                              2,
                              0x9C,
                              0x40,
                              0,
                              80};
    // Network byte order, high byte first: 1000 becomes 00 00 03 E8.
    for (int i = 3; i >= 0; --i)
        p.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
    // Acknowledgement number 1, a header length of five 32-bit words (0x50), the PSH and ACK flags
    // (0x18), a window of 0x2000, then zero checksum and urgent pointer. With the 24 bytes above
    // and the sequence number this completes the 40 header bytes.
    const uint8_t rest[] = {0, 0, 0, 1, 0x50, 0x18, 0x20, 0, 0, 0, 0, 0};
    p.insert(p.end(), rest, rest + sizeof rest);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A home with its temp folder, PATH and the time limit restored afterwards.
class Asn1DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Temp());
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        setenv("PATH", m_oldPath.c_str(), 1);
        CASN1Handler::SetTimeLimitMs(CASN1Handler::kDefaultTimeLimitMs);
        // Processes are kept by the singleton, not by the fixture, so without this a later test
        // could be answered by a fake script started here.
        CASN1Handler::Instance()->EndDissectors();
    }

    // What a fresh text2pcap and tshark give for one payload, cut as the handler cuts. IP runs
    // without name resolution, as the kept processes do.
    std::string FreshDetail(const std::string& protocol, const std::vector<uint8_t>& payload) {
        const std::string hex = ToHex(payload);
        const std::string dump = m_home / "fresh.txt";
        const std::string capture = m_home / "fresh.pcap";
        WriteText(dump, CASN1Handler::BuildHexDump(hex));
        // Link type 147 is the first of the user-defined types. It says nothing about the content,
        // so the option passed to tshark below has to name the dissector for it.
        EXPECT_TRUE(
            RunProcess({"/usr/bin/text2pcap", "-l", "147", "--", dump, capture}, 30000, false)
                .started);
        std::vector<std::string> argv = {"/usr/bin/tshark",
                                         "-V",
                                         "-r",
                                         capture,
                                         "-o",
                                         "uat:user_dlts:\"User 0 (DLT=147)\",\"" +
                                             CASN1Handler::DissectorName(protocol) +
                                             "\",\"0\",\"\",\"0\",\"\""};
        if (protocol == "IP")
            argv.push_back("-n");
        std::string decoded = RunProcess(argv, 30000, true).output;
        // Drops everything up to the end of the link-layer line but keeps its line feed: "Frame 1:
        // a", "DLT: 147, x", "body" leaves a line feed and "body". Without that line the cut falls
        // at the first line feed of the whole output.
        const size_t marker = decoded.find("DLT: 147");
        if (marker != std::string::npos)
            decoded.erase(0, marker);
        const size_t lineFeed = decoded.find('\n');
        if (lineFeed != std::string::npos)
            decoded.erase(0, lineFeed);
        return "\r\n" + hex + "\r\n\r\n" + decoded;
    }

    static int PidOf(const std::string& dissector) {
        const auto pids = CASN1Handler::Instance()->DissectorPids();
        const auto it = pids.find(dissector);
        // Zero stands for a dissector without a process, as no child can have that id.
        return it == pids.end() ? 0 : it->second;
    }
    std::string Temp() const { return m_home / "temp"; }

    // Puts fake text2pcap and tshark scripts alone on PATH.
    void FakeTools(const std::string& text2pcap, const std::string& tshark) {
        const std::string bin = m_home / "fakebin";
        WriteText(bin + "/text2pcap", "#!/bin/sh\n" + text2pcap + "\n");
        WriteText(bin + "/tshark", "#!/bin/sh\n" + tshark + "\n");
        chmod((bin + "/text2pcap").c_str(), 0755);
        chmod((bin + "/tshark").c_str(), 0755);
        // The fakes win because their folder is searched first; the system folders stay behind it
        // so that the scripts can find cat, head and sleep.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }

    // Returns the decoder's result, 1 for success and 0 for failure. Tests of failures preset text
    // to "kept", since a failed decode must not touch it.
    int Decode(const std::string& protocol, const std::vector<uint8_t>& payload,
               std::string& text) {
        return CASN1Handler::Instance()->DecodeASN1Message(protocol, payload.data(),
                                                           static_cast<int>(payload.size()), text);
    }

    CTempHome m_home;
    std::string m_oldPath;
};

TEST_F(Asn1DecodeTest, RealDecodeOfOneMessagePerProtocolRow) {
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder))
        GTEST_SKIP() << "tshark is not installed";
    struct Case {
        const char* name;
        const char* hex;
        const char* firstLine;
    };
    // The payloads are short, and mostly zero bits, yet enough for the dissector to print its top
    // line. The IP row is a complete packet: its length field 001C is 28, a 20-byte IPv4 header
    // and an 8-byte UDP header without data.
    const std::vector<Case> cases = {
        {"NB_RRC_BCCH_BCH_DUMP", "0000000000", "BCCH-BCH-Message-NB"},
        {"NB_RRC_BCCH_DL_SCH_DUMP", "0000", "BCCH-DL-SCH-Message-NB"},
        {"NB_RRC_DL_CCCH_DUMP", "0000", "DL-CCCH-Message-NB"},
        {"NB_RRC_DL_DCCH_DUMP", "0000", "DL-DCCH-Message-NB"},
        {"NB_RRC_DL_PCCH_DUMP", "0000", "PCCH-Message-NB"},
        {"NB_RRC_UL_CCCH_DUMP", "0000", "UL-CCCH-Message-NB"},
        {"NB_RRC_UL_DCCH_DUMP", "0000", "UL-DCCH-Message-NB"},
        {"LTE_RRC_BCCH_BCH_DUMP", "68A400", "BCCH-BCH-Message"},
        {"LTE_RRC_BCCH_DL_SCH_DUMP", "0000", "BCCH-DL-SCH-Message"},
        {"LTE_RRC_BCCH_DL_SCH_BR_DUMP", "0000", "BCCH-DL-SCH-Message-BR"},
        {"LTE_RRC_DL_CCCH_DUMP", "0000", "DL-CCCH-Message"},
        {"LTE_RRC_DL_DCCH_DUMP", "0000", "DL-DCCH-Message"},
        {"LTE_RRC_DL_PCCH_DUMP", "0000", "PCCH-Message"},
        {"LTE_RRC_SC_MCCH_DUMP", "0000", "SC-MCCH-Message-r13"},
        {"LTE_RRC_UL_CCCH_DUMP", "0000", "UL-CCCH-Message"},
        {"LTE_RRC_UL_DCCH_DUMP", "0000", "UL-DCCH-Message"},
        {"EPS_SECURITY_DUMP", "0741", "Non-Access-Stratum (NAS)PDU"},
        {"EPS_PLAIN_DUMP", "074100", "Non-Access-Stratum (NAS)PDU"},
        {"IP_PKG_DUMP", "4500001C000100004011F9D90A0000010A00000204D2162E0008F7C4",
         "Internet Protocol Version 4, Src: 10.0.0.1, Dst: 10.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string protocol;
        ASSERT_EQ(CASN1Handler::Instance()->GetProtString(c.name, protocol), 1);
        std::string text;
        ASSERT_EQ(Decode(protocol, FromHex(c.hex), text), 1);
        // The payload in hex stands between CRLF pairs. The single line feed after them is what
        // remains of the link-layer line, so 68A400 is followed by an empty line and then
        // BCCH-BCH-Message.
        const std::string head = std::string("\r\n") + c.hex + "\r\n\r\n\n" + c.firstLine + "\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        // The full text is compared too, so nothing that comes from the process being kept, such
        // as a running frame number, may show up in it.
        EXPECT_EQ(text, FreshDetail(protocol, FromHex(c.hex)));
    }
    std::string text;
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", FromHex("68A400"), text), 1);
    // The bandwidth is the first three bits of the message: 0x68 is 0110 1000, so they are 011,
    // which is 3 and stands for n50.
    EXPECT_NE(text.find("dl-Bandwidth: n50 (3)"), std::string::npos) << text;
    ASSERT_EQ(Decode("NAS-EPS_plain", FromHex("074100"), text), 1);
    EXPECT_NE(text.find("Attach request (0x41)"), std::string::npos) << text;
    EXPECT_TRUE(ListFolder(Temp()).empty()) << "temporary files are removed";
}

TEST_F(Asn1DecodeTest, TwoSegmentsOfOneStreamEachEqualAFreshDissection) {
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder))
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<uint8_t> first = TcpSegment(1000, "GET / HTTP/1.1\r\n");
    // Same addresses and ports as the first, so both belong to one TCP stream. A process that had
    // seen the first segment would carry stream state into this one, and its text would differ
    // from that of a fresh run.
    const std::vector<uint8_t> second = TcpSegment(1017, "Host: a\r\n\r\n");
    std::string text;
    ASSERT_EQ(Decode("IP", first, text), 1);
    EXPECT_EQ(text, FreshDetail("IP", first));
    ASSERT_EQ(Decode("IP", second, text), 1);
    EXPECT_EQ(text, FreshDetail("IP", second)) << "the second segment is read alone";
}

TEST_F(Asn1DecodeTest, KeptProcessesRestartAfterAKillOrAStallAndAreBoundedInNumber) {
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder))
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<uint8_t> mib = FromHex("68A400");
    std::string text;
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", mib, text), 1);
    const std::string expected = text;
    const int first = PidOf("LTE-RRC.BCCH.BCH");
    ASSERT_GT(first, 0);
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", mib, text), 1);
    EXPECT_EQ(PidOf("LTE-RRC.BCCH.BCH"), first) << "one process serves every decode";

    ::kill(first, SIGKILL);
    // Gives the signal time to take effect, so that the next decode meets a process that is
    // already dead.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text.clear();
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", mib, text), 1) << "a killed process is started again";
    EXPECT_EQ(text, expected);
    const int second = PidOf("LTE-RRC.BCCH.BCH");
    EXPECT_NE(second, first);

    ::kill(second, SIGSTOP);
    // A stopped process still exists and keeps its pipes open, so only the time limit can end the
    // wait; it is shortened to keep the test quick.
    CASN1Handler::SetTimeLimitMs(1000);
    text = "kept";
    EXPECT_EQ(Decode("LTE-RRC.BCCH.BCH", mib, text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(PidOf("LTE-RRC.BCCH.BCH"), 0) << "the stalled process is ended";
    // Signal 0 only asks whether the process exists. An ended child that nobody waited for would
    // still answer with 0, so a failure here proves that it was reaped.
    EXPECT_NE(::kill(second, 0), 0) << "and reaped";
    // The replacement is a real tshark that has to start up first, which may take longer than the
    // short limit.
    CASN1Handler::SetTimeLimitMs(CASN1Handler::kDefaultTimeLimitMs);
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", mib, text), 1) << "only that decode failed";
    EXPECT_EQ(text, expected);

    // An IP process serves one decode and a fresh one waits behind it.
    const std::vector<uint8_t> ip = TcpSegment(1, "x");
    ASSERT_EQ(Decode("IP", ip, text), 1);
    // This is already the process waiting for the next decode. The second decode uses it up, so a
    // different id must be listed afterwards.
    const int ipFirst = PidOf("IP");
    ASSERT_GT(ipFirst, 0);
    ASSERT_EQ(Decode("IP", ip, text), 1);
    EXPECT_NE(PidOf("IP"), ipFirst);

    // With BCCH.BCH and IP these make five dissectors, more than may be kept. BCCH.BCH was used
    // longest ago, before the two IP decodes, so it has to go.
    for (const char* protocol : {"LTE-RRC.DL.CCCH", "LTE-RRC.UL.CCCH", "NAS-EPS_plain"})
        ASSERT_EQ(Decode(protocol, FromHex("0000"), text), 1) << protocol;
    // A copy, taken before the processes are ended, so that each id can still be checked
    // afterwards.
    const auto pids = CASN1Handler::Instance()->DissectorPids();
    EXPECT_EQ(pids.size(), CASN1Handler::kMaxDissectors);
    EXPECT_EQ(pids.count("LTE-RRC.BCCH.BCH"), 0u) << "the least recently used ended first";
    EXPECT_EQ(pids.count("IP"), 1u);
    CASN1Handler::Instance()->EndDissectors();
    EXPECT_TRUE(CASN1Handler::Instance()->DissectorPids().empty());
    for (const auto& [name, pid] : pids)
        EXPECT_NE(::kill(pid, 0), 0) << name;
}

TEST_F(Asn1DecodeTest, OneKeptProcessGetsTheOptionByArgumentVectorAndPcapOnItsInput) {
    // The fake tshark writes its arguments one per line, then becomes a cat that stores its input.
    // Descriptor 3 holds the original output pipe open, so the decoder sees silence rather than
    // end of file and runs into its time limit. The failing text2pcap shows that the input is
    // built without it.
    FakeTools("exit 1", "printf '%s\\n' \"$@\" > \"$ORVA_HOME/tshark.txt\"\n"
                        "exec 3>&1 cat > \"$ORVA_HOME/input.bin\"");
    CASN1Handler::SetTimeLimitMs(300);
    std::string text = "kept";
    EXPECT_EQ(Decode("LTE-RRC.DL.PCCH", {0x40, 0x01}, text), 0) << "cat never answers";
    EXPECT_EQ(text, "kept");
    // The user_dlts option arrives as one argument with its quotes intact, which shows that no
    // shell has split it. The lone - after -r makes tshark read the capture from its standard
    // input.
    EXPECT_EQ(ReadText(m_home / "tshark.txt"),
              "-l\n-n\n-V\n-r\n-\n-o\nuat:user_dlts:\"User 0 (DLT=147)\",\"lte-rrc.pcch\",\"0\","
              "\"\",\"0\",\"\"\n");
    // The pcap file header in little-endian order: magic number, version 2.4, zero time zone and
    // accuracy, a packet limit of 65535 and link type 0x93, which is 147. The length 24 is given
    // because the text contains zero bytes.
    const std::string header("\xD4\xC3\xB2\xA1\x02\x00\x04\x00"
                             "\x00\x00\x00\x00\x00\x00\x00\x00"
                             "\xFF\xFF\x00\x00\x93\x00\x00\x00",
                             24);
    // A 16-byte record header with zero time and both lengths 2, then the two payload bytes.
    const std::string record("\0\0\0\0\0\0\0\0\x02\0\0\0\x02\0\0\0\x40\x01", 18);
    // A record header of zeros is an empty packet. It makes tshark print a second frame, whose
    // first line tells the decoder that the text of the first is complete.
    const std::string marker(16, '\0');
    EXPECT_EQ(ReadText(m_home / "input.bin"), header + record + marker);
    EXPECT_TRUE(ListFolder(Temp()).empty()) << "no temporary files";
}

TEST_F(Asn1DecodeTest, FailuresOfTheTool) {
    struct Case {
        const char* name;
        const char* tshark;
        int result;
        const char* text; // what the output holds afterwards
    };
    // $READ takes the capture header, the record and the marker before the fake answers.
    const std::vector<Case> cases = {
        {"output without the link-layer line: from its first line feed on",
         "$READ >/dev/null; printf 'Frame 1: a\\nfirst line\\nsecond line\\nFrame 2: b\\n'; exec "
         "sleep 600",
         1, "\r\n0A0B\r\n\r\n\nfirst line\nsecond line\n"},
        {"the marker's line comes in pieces",
         "$READ >/dev/null; printf 'Frame 1: a\\nDLT: 147, x\\nbody\\n'; sleep 0.1; printf 'Fra'; "
         "sleep 0.1;"
         "printf 'me 2: b\\n'; exec sleep 600",
         1, "\r\n0A0B\r\n\r\n\nbody\n"},
        {"exits at once", "exit 0", 0, "kept"},
        {"exits after the record", "$READ >/dev/null; printf 'Frame 1: a\\nDLT: 147\\nbody\\n'", 0,
         "kept"},
        {"stays silent", "exec sleep 600", 0, "kept"},
        {"answers out of turn",
         "$READ >/dev/null; printf 'Frame 3: a\\nFrame 4: b\\n'; exec sleep 600", 0, "kept"},
        {"skips the record", "$READ >/dev/null; printf 'Frame 2: b\\n'; exec sleep 600", 0, "kept"},
    };
    // Long enough for the two pauses of 0.1 s in the piecewise case, short enough that the silent
    // one ends soon.
    CASN1Handler::SetTimeLimitMs(500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the IP dissector, so a process left from the case before would answer with
        // the previous script.
        CASN1Handler::Instance()->EndDissectors();
        // The count fits a payload of two bytes: 24 for the capture header, 16 + 2 for the record
        // and 16 for the marker make 58. Another payload length needs another count, or head would
        // wait for more input or stop early.
        FakeTools("exit 1", std::string("READ='head -c 58'\n") + c.tshark);
        std::string text = "kept";
        EXPECT_EQ(Decode("IP", {0x0A, 0x0B}, text), c.result);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(Asn1DecodeTest, WithoutToolsNothingIsDecodedAndNoTempFolderIsNeeded) {
    // The folder does not exist, so no tool can be found. This part comes before the skip below
    // and therefore runs on machines without tshark too.
    setenv("PATH", (m_home / "nothing-here").c_str(), 1);
    std::string text = "kept";
    EXPECT_EQ(Decode("IP", {1}, text), 0);
    EXPECT_EQ(text, "kept");

    setenv("PATH", m_oldPath.c_str(), 1);
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder))
        GTEST_SKIP() << "tshark is not installed";
    // With the folder gone, the decode must neither fail, nor report anything to the user, nor
    // create it again.
    std::filesystem::remove_all(Temp());
    CNotifierCapture notifier;
    EXPECT_EQ(Decode("NAS-EPS_plain", FromHex("074100"), text), 1);
    EXPECT_TRUE(notifier.Texts().empty());
    EXPECT_FALSE(std::filesystem::exists(Temp()));
}

} // namespace
