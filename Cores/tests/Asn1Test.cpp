// Tests of ASN.1 decoding: the payload cache, the protocol table, the hex dump, real decodes with
// the installed tshark, and fake tools that never end, print no marker or record their input.
#include "Cores/database/ASN1DataCache.h"
#include "Cores/database/ASN1Handler.h"

#include "TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(Asn1CacheTest, FirstEntryStaysAndHeldEntriesOutliveAClear) {
    CASN1DataCache* cache = CASN1DataCache::Instance();
    cache->ClearASN1Data();
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9};
    cache->SetASN1Data(42, "LTE_RRC_DL_DCCH_DUMP", first, 3);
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
    std::string untouched = "kept";
    EXPECT_EQ(handler->IsAsn1Message("lte_rrc_bcch_bch_dump"), 0) << "names compare with case";
    EXPECT_EQ(handler->GetProtString("PS_DUMP", untouched), 0);
    EXPECT_EQ(untouched, "kept");
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.PCCH"), "lte-rrc.pcch");
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.PCCH.NB"), "lte-rrc.pcch.nb");
    EXPECT_EQ(CASN1Handler::DissectorName("LTE-RRC.DL.DCCH"), "LTE-RRC.DL.DCCH");
}

TEST(Asn1DumpTest, LinesOfSixteenBytesWithTheirOffsets) {
    std::string hex;
    for (int i = 0; i < 40; ++i)
        hex += "A" + std::string(1, "0123456789ABCDEF"[i % 16]);
    EXPECT_EQ(CASN1Handler::BuildHexDump(hex),
              "\n0000 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
              "0010 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
              "0020 A0 A1 A2 A3 A4 A5 A6 A7 ");
    EXPECT_EQ(CASN1Handler::BuildHexDump(""), "\n0000  ");
    EXPECT_EQ(CASN1Handler::BuildHexDump("0102"), "\n0000 01 02 ");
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
    }
    std::string Temp() const { return m_home / "temp"; }

    // Puts fake text2pcap and tshark scripts alone on PATH.
    void FakeTools(const std::string& text2pcap, const std::string& tshark) {
        const std::string bin = m_home / "fakebin";
        WriteText(bin + "/text2pcap", "#!/bin/sh\n" + text2pcap + "\n");
        WriteText(bin + "/tshark", "#!/bin/sh\n" + tshark + "\n");
        chmod((bin + "/text2pcap").c_str(), 0755);
        chmod((bin + "/tshark").c_str(), 0755);
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    }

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
        const std::string head = std::string("\r\n") + c.hex + "\r\n\r\n\n" + c.firstLine + "\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
    }
    std::string text;
    ASSERT_EQ(Decode("LTE-RRC.BCCH.BCH", FromHex("68A400"), text), 1);
    EXPECT_NE(text.find("dl-Bandwidth: n50 (3)"), std::string::npos) << text;
    ASSERT_EQ(Decode("NAS-EPS_plain", FromHex("074100"), text), 1);
    EXPECT_NE(text.find("Attach request (0x41)"), std::string::npos) << text;
    EXPECT_TRUE(ListFolder(Temp()).empty()) << "temporary files are removed";
}

TEST_F(Asn1DecodeTest, ToolsGetTheDumpAndTheDissectorByArgumentVector) {
    FakeTools("printf '%s\\n' \"$@\" > \"$ORVA_HOME/t2p.txt\"; cp \"$4\" \"$ORVA_HOME/dump.txt\"",
              "printf '%s\\n' \"$@\" > \"$ORVA_HOME/tshark.txt\"\n"
              "printf 'frame\\nDLT: 147, Payload: x\\nPCCH-Message\\n  paging\\n'");
    std::string text;
    ASSERT_EQ(Decode("LTE-RRC.DL.PCCH", {0x40, 0x01}, text), 1);
    EXPECT_EQ(text, "\r\n4001\r\n\r\n\nPCCH-Message\n  paging\n");
    EXPECT_EQ(ReadText(m_home / "dump.txt"), "\n0000 40 01 ");

    const std::vector<std::string> t2p = [&] {
        std::vector<std::string> lines;
        std::string all = ReadText(m_home / "t2p.txt");
        for (size_t at = 0; at < all.size();) {
            const size_t nl = all.find('\n', at);
            lines.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        return lines;
    }();
    ASSERT_EQ(t2p.size(), 5u);
    EXPECT_EQ(t2p[0], "-l");
    EXPECT_EQ(t2p[1], "147");
    EXPECT_EQ(t2p[2], "--");
    EXPECT_EQ(t2p[3].rfind(Temp() + "/out-", 0), 0u) << t2p[3];
    EXPECT_EQ(t2p[4].substr(t2p[4].size() - 4), ".out");
    EXPECT_EQ(ReadText(m_home / "tshark.txt"),
              "-V\n-r\n" + t2p[4] +
                  "\n-o\nuat:user_dlts:\"User 0 (DLT=147)\",\"lte-rrc.pcch\",\"0\",\"\",\"0\","
                  "\"\"\n");
    EXPECT_TRUE(ListFolder(Temp()).empty());
}

TEST_F(Asn1DecodeTest, FailuresOfTheTools) {
    struct Case {
        const char* name;
        const char* text2pcap;
        const char* tshark;
        int result;
        const char* text; // what the output holds afterwards
    };
    const std::vector<Case> cases = {
        {"output without the marker: from its first line feed on", "exit 0",
         "printf 'first line\\nsecond line\\n'", 1, "\r\n0A0B\r\n\r\n\nsecond line\n"},
        {"tshark never ends", "exit 0", "sleep 600", 0, "kept"},
        {"text2pcap never ends", "sleep 600", "exit 0", 0,
         "Error decoding the NAS Message\nPlease contact the DUNO team"},
    };
    CASN1Handler::SetTimeLimitMs(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools(c.text2pcap, c.tshark);
        std::string text = "kept";
        EXPECT_EQ(Decode("IP", {0x0A, 0x0B}, text), c.result);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(ListFolder(Temp()).empty());
    }
}

TEST_F(Asn1DecodeTest, WithoutToolsOrTempFolderNothingIsDecoded) {
    setenv("PATH", (m_home / "nothing-here").c_str(), 1);
    std::string text = "kept";
    EXPECT_EQ(Decode("IP", {1}, text), 0);
    EXPECT_EQ(text, "kept");

    FakeTools("exit 0", "echo x");
    std::filesystem::remove_all(Temp());
    CNotifierCapture notifier;
    EXPECT_EQ(Decode("IP", {1}, text), 0);
    EXPECT_EQ(text, "kept");
    const std::vector<std::string> boxes = notifier.Texts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Can't creat file at: " + Temp() + "/out-", 0), 0u) << boxes[0];
    const std::string tail = " please make sure you have write permissions";
    EXPECT_EQ(boxes[0].substr(boxes[0].size() - tail.size()), tail);
}

} // namespace
