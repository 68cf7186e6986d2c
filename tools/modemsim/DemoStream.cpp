// The --stream messages: database lines, argument encodings, signalling and packets.
#include "tools/modemsim/DemoStream.h"

#include "Cores/decoding/SignalNames.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/SentList.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace ModemSim {

namespace {

constexpr uint32_t kFirstId = 0x40100000; // top bits 010: the device library hands them on
constexpr uint32_t kIdStep = 0x10;

// Payload debug levels, as the print level names mean them.
int LevelOf(const char* level) {
    // The copy makes the comparisons below compare characters; == on two char pointers would
    // compare addresses.
    const std::string l = level;
    if (l == "P_ERROR")
        return 5;
    if (l == "P_WARNING")
        return 4;
    if (l == "P_SIG")
        return 3;
    if (l == "P_VALUE")
        return 2;
    if (l == "P_INFO")
        return 1;
    // Names not listed above share level 0.
    return 0;
}

// One row of the message database. DemoRecordOf finds it by module and sub together, since several
// rows share a module. The format text is written to the reports file as it stands; some formats
// contain commas, and as the last column they do not shift the columns before them.
struct Line {
    const char* module;
    const char* sub;
    const char* level;
    const char* format;
};

// The order fixes the ids: append, never insert.
const Line kLines[] = {
    {"PLA_INTERNAL_CMD", "ZR_READY", "P_INFO", "QUILN_TRACE \"modem ready after %u ms\""},
    {"PLA_STRING", "get_log_version", "P_INFO", "QUILN_STRING \"%s\""},
    {"PLA_STRING", "Print", "P_INFO", "QUILN_STRING \"%s\""},
    {"PLA_STRING", "UserNote", "P_INFO", "QUILN_STRING \"note %u: %s\""},
    {"LL1_MEAS", "ServingCell", "P_VALUE",
     "QUILN_TRACE \"pci %u earfcn %u rsrp %d dBm snr %d dB\""},
    {"LL1_MEAS", "Neighbours", "P_VALUE", "QUILN_TRACE \"neighbour rsrp %d[0] dBm\""},
    {"RRC_CTRL", "StateChange", "P_INFO", "QUILN_TRACE \"rrc %s -> %s, cause %d\""},
    {"MAC_DL", "Harq", "P_VALUE", "QUILN_TRACE \"harq %b ndi %b rv %b crc %c\""},
    {"OS_TIMER", "Expiry", "P_INFO",
     "QUILN_TRACE \"timer 0x%x expired at %t, owner 0x%X, mode %o\""},
    {"NAS_EMM", "Counters", "P_VALUE",
     "QUILN_TRACE \"%e{EmmCounters}attach %lu tau %ld \" \"ul bytes 0x%lx\""},
    {"MAC_UL", "Grants", "P_INFO", "QUILN_TRACE \"ul grants %u[4] prb, load %u%%\""},
    {"RLC_UL", "BufferHigh", "P_WARNING", "QUILN_TRACE \"ul buffer %u bytes above %u\""},
    {"PHY_CTRL", "SyncLoss", "P_ERROR", "QUILN_TRACE \"out of sync on earfcn %u for %d ms\""},
    {"PHY_POLL", "ChannelEstimate", "P_INFO", "QUILN_DUMP_POLLING \"channel estimate \""},
    {"PS_SIG_DUMP", "DUMP_SIG_HEADER", "P_INFO", "QUILN_DUMP \"signal \""},
    {"PS_SIG_DUMP", "DUMP_FULL_SIGNAL", "P_INFO", "QUILN_DUMP \"signal \""},
    {"PS_INTER_MSG", "DUMP_INTERNAL_MSG", "P_INFO", "QUILN_DUMP \"internal \""},
    {"L2_DUMP", "MacPdu", "P_INFO", "QUILN_DUMP \"mac pdu \""},
    {"PS_DUMP", "PsifDumpUlPacket_1", "P_INFO", "QUILN_DUMP \"UL packet \""},
    {"PS_DUMP", "PsifDumpDLPacket_1", "P_INFO", "QUILN_DUMP \"DL packet \""},
    {"LTE_RRC_BCCH_BCH_DUMP", "MasterInformationBlock", "P_SIG",
     "QUILN_DUMP_POLLING \"MasterInformationBlock\""},
    {"LTE_RRC_DL_PCCH_DUMP", "Paging", "P_SIG", "QUILN_DUMP_POLLING \"Paging\""},
    {"LTE_RRC_UL_CCCH_DUMP", "RRCConnectionRequest", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionRequest\""},
    {"LTE_RRC_DL_CCCH_DUMP", "RRCConnectionSetup", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionSetup\""},
    {"LTE_RRC_UL_DCCH_DUMP", "RRCConnectionSetupComplete", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionSetupComplete\""},
    {"EPS_PLAIN_DUMP", "AttachComplete", "P_SIG", "QUILN_DUMP_POLLING \"Attach complete\""},
    {"LTE_RRC_DL_DCCH_DUMP", "DLInformationTransfer", "P_SIG",
     "QUILN_DUMP_POLLING \"DLInformationTransfer\""},
    {"EPS_SECURITY_DUMP", "SecuredMessage", "P_SIG",
     "QUILN_DUMP_POLLING \"Integrity protected NAS\""},
    {"LTE_RRC_DL_DCCH_DUMP", "UECapabilityEnquiry", "P_SIG",
     "QUILN_DUMP_POLLING \"UECapabilityEnquiry\""},
    {"LTE_RRC_UL_DCCH_DUMP", "RRCConnectionReconfigurationComplete", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionReconfigurationComplete\""},
    {"LTE_RRC_UL_DCCH_DUMP", "MeasurementReport", "P_SIG",
     "QUILN_DUMP_POLLING \"MeasurementReport\""},
    {"IP_PKG_DUMP", "IpPacket", "P_SIG", "QUILN_DUMP_POLLING \"IP packet\""},
    {"LTE_RRC_DL_DCCH_DUMP", "RRCConnectionRelease", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionRelease\""},
    {"EPS_PLAIN_DUMP", "DetachRequest", "P_SIG", "QUILN_DUMP_POLLING \"Detach request\""},
    {"LTE_RRC_DL_CCCH_DUMP", "RRCConnectionReject", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionReject\""},
    {"NB_RRC_BCCH_BCH_DUMP", "MasterInformationBlock-NB", "P_SIG",
     "QUILN_DUMP_POLLING \"MasterInformationBlock-NB\""},
    {"NB_RRC_DL_PCCH_DUMP", "Paging-NB", "P_SIG", "QUILN_DUMP_POLLING \"Paging-NB\""},
    {"NB_RRC_UL_CCCH_DUMP", "RRCConnectionRequest-NB", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionRequest-NB\""},
    {"NB_RRC_DL_CCCH_DUMP", "RRCConnectionReject-NB", "P_SIG",
     "QUILN_DUMP_POLLING \"RRCConnectionReject-NB\""},
    {"LTE_RRC_BCCH_DL_SCH_DUMP", "SystemInformation", "P_SIG",
     "QUILN_DUMP_POLLING \"SystemInformation\""},
    {"LTE_RRC_BCCH_DL_SCH_BR_DUMP", "SystemInformation-BR", "P_SIG",
     "QUILN_DUMP_POLLING \"SystemInformation-BR\""},
    {"LTE_RRC_SC_MCCH_DUMP", "SCPTMConfiguration", "P_SIG",
     "QUILN_DUMP_POLLING \"SCPTMConfiguration\""},
    {"NB_RRC_DL_DCCH_DUMP", "DLInformationTransfer-NB", "P_SIG",
     "QUILN_DUMP_POLLING \"DLInformationTransfer-NB\""},
    {"NB_RRC_UL_DCCH_DUMP", "ULInformationTransfer-NB", "P_SIG",
     "QUILN_DUMP_POLLING \"ULInformationTransfer-NB\""},
};

// Unaligned argument bytes, as the printf decoder reads them.
struct Args {
    std::vector<uint8_t> bytes;
    // Low byte first: 0x12345678 is stored as 78 56 34 12. Returning the object lets a caller
    // chain values in the order the format string consumes them.
    Args& U32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    // The cast keeps the two's complement pattern, so -95 goes out as A1 FF FF FF.
    Args& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Args& U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    // The closing zero is the string's only end mark, as no length is stored. An embedded zero in
    // s would end it early for a reader.
    Args& Str(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    Args& Raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// Unaligned PER, most significant bit first.
class BitWriter {
public:
    // Writes the low count bits of value, highest first, and ignores bits above them. Bits(5, 3)
    // on an empty writer gives 101 and thus the byte A0; a following call goes on at the fourth
    // bit.
    BitWriter& Bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            // A byte is opened only when a bit needs it, and it starts as zero. The unused tail of
            // the last byte is therefore zero padding, and no extra byte appears when the bits end
            // on a boundary.
            if (m_bit % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_bit % 8));
            ++m_bit;
        }
        return *this;
    }
    // An unconstrained octet string shorter than 128 bytes: a length byte, then the bytes.
    BitWriter& Octets(const std::vector<uint8_t>& bytes) {
        // There is no alignment before the length, so it and the bytes may straddle byte
        // boundaries. From 128 bytes on, the length would need another form.
        Bits(bytes.size(), 8);
        for (uint8_t b : bytes)
            Bits(b, 8);
        return *this;
    }
    // Returns a copy, so the result outlives a temporary writer and the same writer can be read
    // more than once.
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    // Bits written so far, over the whole message. The byte count is this divided by 8, rounded
    // up.
    size_t m_bit = 0;
};

// Takes two digits at a time, so "0761" gives 07 61. An odd last digit is dropped, and a pair that
// does not start as a number makes stoul throw.
std::vector<uint8_t> Hex(const char* text) {
    std::vector<uint8_t> bytes;
    for (const char* p = text; p[0] && p[1]; p += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return bytes;
}

// Internet checksum of the bytes from "from" up to but not including "to", as big-endian 16-bit
// words; an odd last byte counts as the high half of a word. The checksum field itself must still
// be zero. The sum parameter brings in words that are not in the buffer, such as a pseudo header.
uint16_t Checksum(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint32_t sum = 0) {
    for (size_t i = from; i < to; i += 2)
        sum += static_cast<uint32_t>(bytes[i]) << 8 | (i + 1 < to ? bytes[i + 1] : 0);
    // Folding can carry again, hence a loop: 0x2FFFF becomes 0xFFFF + 2 = 0x10001, and that
    // becomes 0x0001 + 1 = 2.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Network byte order, the reverse of Args::U16. It overwrites in place, so the buffer must already
// reach at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> Ipv4Header(uint32_t src, uint32_t dst, uint8_t protocol, size_t total,
                                uint16_t ident) {
    std::vector<uint8_t> b(20, 0);
    // Version 4 and a header of five 32-bit words, which are the 20 bytes allocated above; options
    // would need a larger number here.
    b[0] = 0x45;
    Put16(b, 2, static_cast<uint16_t>(total));
    Put16(b, 4, ident);
    b[6] = 0x40; // don't fragment
    b[8] = 64;
    b[9] = protocol;
    // Addresses go in high byte first: k = 0 shifts by 24, k = 3 by 0.
    for (int k = 0; k < 4; ++k) {
        b[12 + k] = static_cast<uint8_t>(src >> (24 - 8 * k));
        b[16 + k] = static_cast<uint8_t>(dst >> (24 - 8 * k));
    }
    // Comes last because it covers the fields set above, and its own two bytes have to be zero
    // while it is summed.
    Put16(b, 10, Checksum(b, 0, 20));
    return b;
}

// Firmware text lines: the format and the range its number is drawn from.
struct TextLine {
    // Must hold a single %u, since Text passes one number.
    const char* format;
    // Both ends are included: Text adds 1 to the difference, so 5 and 15 allow eleven values.
    uint32_t low, high;
};
const TextLine kTexts[] = {
    {"[EMM] attach accepted, T3412 %u min", 6, 186},
    {"[ESM] default bearer %u active, apn internet", 5, 15},
    {"[RRC] cell reselection to pci %u", 0, 503},
    {"[PHY] agc settled at %u dB", 20, 60},
    {"[MAC] rach success after %u preambles", 1, 10},
    {"[SIM] iccid read, %u digits", 19, 20},
    {"[PDCP] rohc profile %u negotiated", 1, 6},
    {"[NAS] tau complete, tai list of %u", 1, 16},
    {"[PWR] battery %u mV", 3500, 4200},
    {"[IMS] registration refresh in %u s", 600, 3600},
};

// The order forms a ring: Report pairs a state with the one after it, and the last one leads back
// to the first.
const char* const kRrcStates[] = {"IDLE", "CONNECTING", "CONNECTED", "RELEASING"};

} // namespace

const std::vector<DemoRecord>& DemoRecords() {
    // Built on the first call and unchanged afterwards, so references handed out by DemoRecordOf
    // stay valid. A row's place gives its id: the third row of kLines gets 0x40100020.
    static const std::vector<DemoRecord> records = [] {
        std::vector<DemoRecord> r;
        uint32_t id = kFirstId;
        for (const Line& l : kLines) {
            r.push_back({id, l.module, l.sub, l.level, l.format});
            id += kIdStep;
        }
        return r;
    }();
    return records;
}

// A linear search that returns the first match. A pair missing from kLines throws, with the joined
// names as the text, so names used by the message builders and by SignallingCycle must match the
// table exactly.
const DemoRecord& DemoRecordOf(const std::string& module, const std::string& sub) {
    for (const DemoRecord& r : DemoRecords())
        if (module == r.module && sub == r.sub)
            return r;
    throw std::out_of_range(module + "_" + sub);
}

bool WriteDemoReports(const std::string& path) {
    // Binary mode keeps the \r\n line ends as written; text mode on Windows would turn them into
    // \r\r\n.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The same constant goes into VersionAnswer, so the database and the version the stream
    // reports agree.
    std::fprintf(f, "DbVersion\r\n%u,1\r\n<end>\r\n", CDemoStream::kVersion);
    std::fprintf(f, "BuildInfo\r\nmodemsim stream messages\r\n<end>\r\n");
    std::fprintf(f, "EnumVals\r\n");
    // The first column is ten bits of the id, from bit 19 up. For 0x40100000 the shift gives 0x802
    // and the mask leaves 2; the table is too short for its small id steps to change that.
    for (const DemoRecord& r : DemoRecords())
        std::fprintf(f, "%u,%u,0,0,%s,%s,%s,%s\r\n", (r.id >> 19) & 0x3FF, r.id, r.module, r.sub,
                     r.level, r.format);
    // Has to come before the closing <end> so that the graph records fall in the same EnumVals
    // block.
    WriteGraphRecords(f);
    std::fprintf(f, "<end>\r\n");
    // Closing flushes what is still buffered, so a write that fails only then is reported as
    // false.
    return std::fclose(f) == 0;
}

std::vector<uint8_t> Ipv4Udp(uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort,
                             const std::vector<uint8_t>& payload) {
    // 20 bytes of IP header and 8 of UDP header.
    const size_t total = 28 + payload.size();
    std::vector<uint8_t> b = Ipv4Header(src, dst, 17, total, static_cast<uint16_t>(srcPort ^ dst));
    const size_t udp = b.size();
    // The new bytes are zero, so the checksum field is already clear when Checksum runs over it.
    b.resize(udp + 8);
    Put16(b, udp, srcPort);
    Put16(b, udp + 2, dstPort);
    Put16(b, udp + 4, static_cast<uint16_t>(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    // The UDP checksum also covers a pseudo header: both addresses as 16-bit halves, the protocol
    // number 17 and the UDP length. It is kept as a plain sum because those words do not stand in
    // the UDP part of the buffer.
    uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + 17 +
                      static_cast<uint32_t>(8 + payload.size());
    uint16_t sum = Checksum(b, udp, b.size(), pseudo);
    // In UDP over IPv4 a zero field means that no checksum was made. A computed zero is sent as
    // 0xFFFF, which is equal to it in ones' complement.
    Put16(b, udp + 6, sum == 0 ? 0xFFFF : sum);
    return b;
}

std::vector<uint8_t> Ipv4IcmpEcho(uint32_t src, uint32_t dst, uint16_t ident, uint16_t seq,
                                  const std::vector<uint8_t>& payload) {
    // Protocol 1 is ICMP. The sequence number doubles as the IP identification.
    std::vector<uint8_t> b = Ipv4Header(src, dst, 1, 28 + payload.size(), seq);
    const size_t icmp = b.size();
    b.resize(icmp + 8);
    b[icmp] = 8; // echo request
    Put16(b, icmp + 4, ident);
    Put16(b, icmp + 6, seq);
    b.insert(b.end(), payload.begin(), payload.end());
    // Covers the ICMP header and payload without a pseudo header, and is taken after the payload
    // has been appended.
    Put16(b, icmp + 2, Checksum(b, icmp, b.size()));
    return b;
}

std::vector<uint8_t> Ipv6Udp(const uint8_t src[16], const uint8_t dst[16], uint16_t srcPort,
                             uint16_t dstPort, const std::vector<uint8_t>& payload) {
    const size_t udpLength = 8 + payload.size();
    std::vector<uint8_t> b(40, 0);
    b[0] = 0x60;
    // Unlike the IPv4 total length, this counts only what follows the 40-byte header. IPv6 has no
    // header checksum, so nothing more is filled in for the header.
    Put16(b, 4, static_cast<uint16_t>(udpLength));
    b[6] = 17;
    b[7] = 64;
    std::copy(src, src + 16, b.begin() + 8);
    std::copy(dst, dst + 16, b.begin() + 24);
    b.resize(48);
    Put16(b, 40, srcPort);
    Put16(b, 42, dstPort);
    Put16(b, 44, static_cast<uint16_t>(udpLength));
    b.insert(b.end(), payload.begin(), payload.end());
    uint32_t pseudo = static_cast<uint32_t>(udpLength) + 17;
    // Bytes 8 to 39 are the two addresses, summed as sixteen words for the pseudo header. They
    // must have been copied in before this point.
    for (size_t i = 8; i < 40; i += 2)
        pseudo += static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    uint16_t sum = Checksum(b, 40, b.size(), pseudo);
    // IPv6 expects UDP to carry a checksum, so a computed zero again goes out as 0xFFFF.
    Put16(b, 46, sum == 0 ? 0xFFFF : sum);
    return b;
}

// Builds one full cycle of messages in order. Nothing random enters: the same step and rsrpDbm
// give the same bytes. The step varies counters, identities and small fields, masked or reduced to
// fit their bit widths. Comments beside the bits name the fields; the widths must add up exactly,
// as one bit too many shifts everything after it.
std::vector<SignallingMessage> SignallingCycle(uint32_t step, int rsrpDbm) {
    // One identity per step, shared by both paging messages and the detach request: step 5 gives
    // 0xC0FF0005.
    const uint32_t tmsi = 0xC0FF0000u | (step & 0xFFFF);
    // The report carries whole dB above -140 in 7 bits, clamped to 0..97: -95 dBm becomes 45,
    // while -30 dBm would be 110 and is held at 97.
    const int rsrp = std::min(97, std::max(0, rsrpDbm + 140));
    const std::vector<uint8_t> attachRequest =
        Hex("07417108091010103254769802E0E000040201D011");
    // Used three times below: alone, inside the secured message, and inside the narrowband uplink
    // transfer.
    const std::vector<uint8_t> attachComplete = Hex("074300035200C2");
    std::vector<SignallingMessage> m;
    // System information, paging, connection set-up, attach, capabilities, measurement, release.
    m.push_back({"LTE_RRC_BCCH_BCH_DUMP", "MasterInformationBlock",
                 BitWriter()
                     .Bits(3, 3)             // dl-Bandwidth n50
                     .Bits(0, 1)             // phich-Duration normal
                     .Bits(2, 2)             // phich-Resource one
                     .Bits(step & 0xFF, 8)   // systemFrameNumber
                     .Bits(0, 5 + 1 + 4)     // schedulingInfoSIB1-BR, unchanged, spare
                     .Bytes()});
    // The fields take 53 bits, so the message is 7 bytes with three padding bits at the end.
    m.push_back({"LTE_RRC_DL_PCCH_DUMP", "Paging",
                 BitWriter()
                     .Bits(0, 1)       // c1
                     .Bits(0b1000, 4)  // pagingRecordList present
                     .Bits(0, 4)       // one record
                     .Bits(0, 1)       // record extension
                     .Bits(0, 1 + 1)   // identity extension, s-TMSI
                     .Bits(0x21, 8)    // mmec
                     .Bits(tmsi, 32)   // m-TMSI
                     .Bits(0, 1)       // cn-Domain ps
                     .Bytes()});
    // The random value's top byte is fixed. The product wraps at 32 bits, so the OR cannot disturb
    // that byte: step 1 gives 0x5A9E3779B1.
    m.push_back({"LTE_RRC_UL_CCCH_DUMP", "RRCConnectionRequest",
                 BitWriter()
                     .Bits(0, 1)                                  // c1
                     .Bits(1, 1)                                  // rrcConnectionRequest
                     .Bits(0, 1)                                  // r8
                     .Bits(1, 1)                                  // randomValue
                     .Bits(0x5A00000000ull | (step * 2654435761u), 40)
                     .Bits(3, 3)                                  // mo-Signalling
                     .Bits(0, 1)                                  // spare
                     .Bytes()});
    // The low two bits of step serve as transaction number here and in the later messages that
    // have one, so request and answer of the same step match.
    m.push_back({"LTE_RRC_DL_CCCH_DUMP", "RRCConnectionSetup",
                 BitWriter()
                     .Bits(0, 1)           // c1
                     .Bits(3, 2)           // rrcConnectionSetup
                     .Bits(step & 3, 2)    // transaction
                     .Bits(0, 1 + 3)       // c1, r8
                     .Bits(0, 1)           // no nonCriticalExtension
                     .Bits(0, 1 + 6)       // radioResourceConfigDedicated: nothing changed
                     .Bytes()});
    // The fields before the octet string take 15 bits, so its length byte starts at the last bit
    // of the second byte and the bytes after it stay shifted by one bit.
    m.push_back({"LTE_RRC_UL_DCCH_DUMP", "RRCConnectionSetupComplete",
                 BitWriter()
                     .Bits(0, 1)         // c1
                     .Bits(4, 4)         // rrcConnectionSetupComplete
                     .Bits(step & 3, 2)  // transaction
                     .Bits(0, 1 + 2)     // c1, r8
                     .Bits(0, 2)         // no registeredMME, no nonCriticalExtension
                     .Bits(0, 3)         // selectedPLMN-Identity 1
                     .Octets(attachRequest)
                     .Bytes()});
    m.push_back({"LTE_RRC_DL_DCCH_DUMP", "DLInformationTransfer",
                 BitWriter()
                     .Bits(0, 1)          // c1
                     .Bits(1, 4)          // dlInformationTransfer
                     .Bits(step & 3, 2)   // transaction
                     .Bits(0, 1 + 2)      // c1, r8
                     .Bits(0, 2)          // dedicatedInfoNAS
                     .Bits(0, 1)          // no nonCriticalExtension
                     .Octets(Hex("0761")) // EMM information
                     .Bytes()});
    // NAS messages in the EPS dumps are already whole bytes and go in directly, without the bit
    // writer.
    m.push_back({"EPS_PLAIN_DUMP", "AttachComplete", attachComplete});
    // The secured form is a first byte, four MAC bytes, a sequence byte and then the plain
    // message: 13 bytes in total. The MAC bytes are filler made from step, low byte first, and the
    // sequence byte wraps after 255.
    std::vector<uint8_t> secured = Hex("17");
    for (int k = 0; k < 4; ++k)
        secured.push_back(static_cast<uint8_t>((step * 0x9E3779B9u) >> (8 * k))); // MAC
    secured.push_back(static_cast<uint8_t>(step));                                 // sequence
    secured.insert(secured.end(), attachComplete.begin(), attachComplete.end());
    m.push_back({"EPS_SECURITY_DUMP", "SecuredMessage", secured});
    m.push_back({"LTE_RRC_DL_DCCH_DUMP", "UECapabilityEnquiry",
                 BitWriter()
                     .Bits(0, 1)          // c1
                     .Bits(7, 4)          // ueCapabilityEnquiry
                     .Bits(step & 3, 2)   // transaction
                     .Bits(0, 1 + 2)      // c1, r8
                     .Bits(0, 1)          // no nonCriticalExtension
                     .Bits(0, 3)          // one RAT
                     .Bits(0, 1 + 3)      // eutra
                     .Bytes()});
    // Nine bits in all, so the second byte holds one bit and seven of padding.
    m.push_back({"LTE_RRC_UL_DCCH_DUMP", "RRCConnectionReconfigurationComplete",
                 BitWriter()
                     .Bits(0, 1)         // c1
                     .Bits(2, 4)         // rrcConnectionReconfigurationComplete
                     .Bits(step & 3, 2)  // transaction
                     .Bits(0, 1)         // r8
                     .Bits(0, 1)         // no nonCriticalExtension
                     .Bytes()});
    // The signal level is the clamped value from the top of the function, and rsrq runs from 10 to
    // 29, which fits its 6 bits.
    m.push_back({"LTE_RRC_UL_DCCH_DUMP", "MeasurementReport",
                 BitWriter()
                     .Bits(0, 1)                 // c1
                     .Bits(1, 4)                 // measurementReport
                     .Bits(0, 1 + 3)             // c1, r8
                     .Bits(0, 1)                 // no nonCriticalExtension
                     .Bits(0, 1 + 1)             // measResults: extension, no neighbours
                     .Bits(0, 5)                 // measId 1
                     .Bits(static_cast<uint32_t>(rsrp), 7)
                     .Bits(10 + step % 20, 6)    // rsrq
                     .Bytes()});
    const uint8_t ue6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    const uint8_t dns6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
    // Its 29 bytes are an odd number, so the UDP checksum pads the last one with a zero byte.
    const std::vector<uint8_t> query = Hex("1A2B01000001000000000000076578616D706C65036F72670000010001");
    // Odd steps give an IPv6 packet and even steps an IPv4 one. The source port moves between
    // 40000 and 40255, and 53 is the DNS port.
    m.push_back({"IP_PKG_DUMP", "IpPacket",
                 step % 2 ? Ipv6Udp(ue6, dns6, 40000 + (step & 0xFF), 53, query)
                          : Ipv4Udp(0x0A2D0002, 0x08080808, 40000 + (step & 0xFF), 53, query)});
    m.push_back({"LTE_RRC_DL_DCCH_DUMP", "RRCConnectionRelease",
                 BitWriter()
                     .Bits(0, 1)          // c1
                     .Bits(5, 4)          // rrcConnectionRelease
                     .Bits(step & 3, 2)   // transaction
                     .Bits(0, 1 + 2)      // c1, r8
                     .Bits(0, 3)          // nothing optional
                     .Bits(1, 2)          // releaseCause other
                     .Bytes()});
    std::vector<uint8_t> detach = Hex("0745010BF600F110800101"); // EPS detach, GUTI ...
    // High byte first, as the paging message writes it, so both show the same number.
    for (int k = 3; k >= 0; --k)
        detach.push_back(static_cast<uint8_t>(tmsi >> (8 * k))); // ... its M-TMSI
    m.push_back({"EPS_PLAIN_DUMP", "DetachRequest", detach});
    // The wait time is four bits wide, and the remainder keeps it between 0 and 15.
    m.push_back({"LTE_RRC_DL_CCCH_DUMP", "RRCConnectionReject",
                 BitWriter()
                     .Bits(0, 1)           // c1
                     .Bits(2, 2)           // rrcConnectionReject
                     .Bits(0, 1 + 2)       // c1, r8
                     .Bits(0, 1)           // no nonCriticalExtension
                     .Bits(step % 16, 4)   // waitTime
                     .Bytes()});
    // 34 bits, so five bytes. The shift binds before the mask: step 0x25 puts 5 into the frame
    // number bits and 2 into the hyperframe bits.
    m.push_back({"NB_RRC_BCCH_BCH_DUMP", "MasterInformationBlock-NB",
                 BitWriter()
                     .Bits(step & 0xF, 4)   // systemFrameNumber-MSB
                     .Bits(step >> 4 & 3, 2) // hyperSFN-LSB
                     .Bits(2, 4)            // schedulingInfoSIB1
                     .Bits(7, 5)            // systemInfoValueTag
                     .Bits(0, 1)            // ab-Enabled
                     .Bits(3, 2)            // standalone
                     .Bits(0, 5 + 1 + 10)   // its spare, additionalTransmissionSIB1, spare
                     .Bytes()});
    m.push_back({"NB_RRC_DL_PCCH_DUMP", "Paging-NB",
                 BitWriter()
                     .Bits(0, 1)
                     .Bits(0b1000, 4)
                     .Bits(0, 4)
                     .Bits(0, 1)
                     .Bits(0, 1 + 1)
                     .Bits(0x22, 8)
                     .Bits(tmsi, 32)
                     .Bytes()});
    // The fixed top byte again survives the 32-bit product. The fields add up to 72 bits, exactly
    // nine bytes.
    m.push_back({"NB_RRC_UL_CCCH_DUMP", "RRCConnectionRequest-NB",
                 BitWriter()
                     .Bits(0, 1)                                 // c1
                     .Bits(1, 2)                                 // rrcConnectionRequest-r13
                     .Bits(0, 1)                                 // r13
                     .Bits(0, 2)                                 // no multi-tone, multi-carrier
                     .Bits(1, 1)                                 // randomValue
                     .Bits(0x3C00000000ull | (step * 40503u), 40)
                     .Bits(1, 3)                                 // mo-Signalling
                     .Bits(0, 1 + 4 + 17)                        // contention, cqi, spare
                     .Bytes()});
    m.push_back({"NB_RRC_DL_CCCH_DUMP", "RRCConnectionReject-NB",
                 BitWriter()
                     .Bits(0, 1)              // c1
                     .Bits(2, 3)              // rrcConnectionReject-r13
                     .Bits(0, 1 + 1)          // c1, r13
                     .Bits(0, 2)              // nothing optional
                     .Bits(59 + step % 60, 11) // extendedWaitTime
                     .Bytes()});
    // System information of a home cell: one SIB9 with the cell's name, on the normal and on the
    // bandwidth-reduced channel (the same encoding), and a multicast configuration with no
    // sessions.
    const std::string name = "Home cell " + std::to_string(1 + step % 9);
    // A named writer, because the name is appended in a loop and the result is read twice below.
    BitWriter sib9;
    // The last field is the name's length less one, since the range starts at 1: "Home cell 1" has
    // 11 characters and is written as 10. The remainder by 9 keeps the number to one digit, so the
    // length does not change with step.
    sib9.Bits(0, 1)           // c1
        .Bits(0, 1)           // systemInformation
        .Bits(0, 1)           // r8
        .Bits(0, 1)           // no nonCriticalExtension
        .Bits(0, 5)           // one SIB
        .Bits(0, 1)           // no extension of the choice
        .Bits(7, 4)           // sib9
        .Bits(0, 1)           // its extension
        .Bits(1, 1)           // hnb-Name present
        .Bits(name.size() - 1, 6);
    // The name starts after 22 bits, so its characters are not on byte boundaries either.
    for (char c : name)
        sib9.Bits(static_cast<uint8_t>(c), 8);
    m.push_back({"LTE_RRC_BCCH_DL_SCH_DUMP", "SystemInformation", sib9.Bytes()});
    m.push_back({"LTE_RRC_BCCH_DL_SCH_BR_DUMP", "SystemInformation-BR", sib9.Bytes()});
    // 14 zero bits, which makes two zero bytes.
    m.push_back({"LTE_RRC_SC_MCCH_DUMP", "SCPTMConfiguration",
                 BitWriter()
                     .Bits(0, 1)  // c1: scptmConfiguration-r13
                     .Bits(0, 3)  // nothing optional
                     .Bits(0, 10) // no sessions
                     .Bytes()});
    m.push_back({"NB_RRC_DL_DCCH_DUMP", "DLInformationTransfer-NB",
                 BitWriter()
                     .Bits(0, 1)          // c1
                     .Bits(0, 3)          // dlInformationTransfer-r13
                     .Bits(step & 3, 2)   // transaction
                     .Bits(0, 1 + 1)      // c1, r13
                     .Bits(0, 2)          // no late or further extension
                     .Octets(Hex("0761")) // EMM information
                     .Bytes()});
    m.push_back({"NB_RRC_UL_DCCH_DUMP", "ULInformationTransfer-NB",
                 BitWriter()
                     .Bits(0, 1)  // c1
                     .Bits(6, 4)  // ulInformationTransfer-r13
                     .Bits(0, 1)  // r13
                     .Bits(0, 2)  // no late or further extension
                     .Octets(attachComplete)
                     .Bytes()});
    return m;
}

// One seed starts both generators; the XOR gives the graph a different starting value from m_rng.
CDemoStream::CDemoStream(const Options& options)
    : m_options(options), m_rng(options.seed), m_graph(options.seed ^ 0x5DEECE66Dull) {}

// Time comes from the number of frames made, not from the wall clock, at 32768 ticks a second.
// With the fallback of 4096 messages a second each frame adds 8 ticks, so with 100 frames already
// made it returns 801.
uint32_t CDemoStream::Clock() {
    const double perSecond = m_options.rate > 0 ? m_options.rate : 4096;
    const auto ticks = static_cast<uint64_t>(static_cast<double>(m_count) * 32768.0 / perSecond);
    // The remainder is at most 0x3FFFFFFE, so adding 1 gives 1 to 0x3FFFFFFF. The clock starts
    // over after about 32768 seconds of stream time.
    return static_cast<uint32_t>(ticks % 0x3FFFFFFF) + 1; // 30 bits, never 0
}

// Lays out a frame as time stamp, record id, second word and then the arguments packed into 32-bit
// words, low byte first. The caller builds the second word, since polling frames use a different
// layout.
SentRecord CDemoStream::Frame(const char* kind, const DemoRecord& record, uint32_t second,
                              const std::vector<uint8_t>& args) {
    PackedFrame frame;
    frame.header = Clock();
    frame.words = {record.id, second};
    for (size_t i = 0; i < args.size(); i += 4) {
        uint32_t w = 0;
        // The inner bound stops at the last byte and leaves the rest of the word zero: 6 bytes
        // become two words with two padding bytes. The reader learns the true length from the
        // second word.
        for (size_t k = 0; k < 4 && i + k < args.size(); ++k)
            w |= static_cast<uint32_t>(args[i + k]) << (8 * k);
        frame.words.push_back(w);
    }
    // Must follow the Clock call above, because the count drives the clock. Marks and stream
    // timing depend on it as well.
    ++m_count;
    std::vector<uint8_t> line;
    AppendFrame(line, frame);
    return FrameRecord(kind, frame, std::move(line));
}

namespace {

// Argument length in the low 12 bits, level from bit 16: a P_WARNING with 8 bytes gives
// 0x00040008. The length counts bytes before padding, and more than 4095 would not fit.
uint32_t Second(const DemoRecord& record, size_t argLength) {
    return static_cast<uint32_t>(argLength & 0xFFF) |
           static_cast<uint32_t>(LevelOf(record.level)) << 16;
}

// Polling layout: argument length, level in bits 12-15, segment index, continued, total.
uint32_t PollingSecond(const DemoRecord& record, size_t argLength, uint32_t index, bool more,
                       uint32_t total) {
    // For a P_INFO record, 16 bytes, segment 1 of 3 with more to come, this gives 0x03811010. The
    // index and the total have 7 bits each.
    return static_cast<uint32_t>(argLength & 0xFFF) |
           static_cast<uint32_t>(LevelOf(record.level)) << 12 | (index & 0x7F) << 16 |
           (more ? 1u << 23 : 0u) | (total & 0x7F) << 24;
}

} // namespace

SentRecord CDemoStream::ReadyReport() {
    const DemoRecord& r = DemoRecordOf("PLA_INTERNAL_CMD", "ZR_READY");
    // The chain returns a reference to a temporary, so it is copied into a before that temporary
    // goes away; a reference here would dangle.
    const Args a = Args().U32(1800 + Random(400));
    return Frame("ready", r, Second(r, a.bytes.size()), a.bytes);
}

SentRecord CDemoStream::VersionAnswer() {
    const DemoRecord& r = DemoRecordOf("PLA_STRING", "get_log_version");
    char text[40];
    // The longest text is 13 characters, 8 hex digits and the terminator, well inside the buffer.
    std::snprintf(text, sizeof text, "LOGVERSION:0x%08X", kVersion);
    const Args a = Args().Str(text);
    return Frame("answer", r, Second(r, a.bytes.size()), a.bytes);
}

// Picks one of nine report kinds by weight, with the limits below running up to 100. Each branch
// has to push its arguments in the order and width that the record's format in kLines expects,
// because the frame carries no types.
SentRecord CDemoStream::Report() {
    const uint32_t which = Random(100);
    Args a;
    const char* sub;
    const char* module;
    if (which < 30) {
        module = "LL1_MEAS", sub = "ServingCell";
        // The cast comes before the subtraction so that the ratio can drop below zero; unsigned
        // arithmetic would wrap to a huge value. The signal level comes from the graph data, so
        // text and graph agree.
        a.U32(101 + Random(3)).U32(6300).I32(m_graph.Rsrp()).I32(static_cast<int32_t>(Random(25)) - 3);
    } else if (which < 40) {
        module = "LL1_MEAS", sub = "Neighbours";
        const uint32_t n = 1 + Random(4);
        // The list carries its own count in front, as the [0] in the format asks. Three neighbours
        // are announced as 6 and followed by three 4-byte values.
        a.U16(static_cast<uint16_t>(2 * n)); // the decoder halves a count of 4-byte values
        // Neighbours come out 3 to 17 dB below the serving cell.
        for (uint32_t k = 0; k < n; ++k)
            a.I32(m_graph.Rsrp() - 3 - static_cast<int32_t>(Random(15)));
    } else if (which < 50) {
        module = "RRC_CTRL", sub = "StateChange";
        const uint32_t s = Random(4);
        a.Str(kRrcStates[s]).Str(kRrcStates[(s + 1) % 4]).I32(static_cast<int32_t>(Random(8)));
    } else if (which < 65) {
        module = "MAC_DL", sub = "Harq";
        // Each value takes four bytes, even the character. Three draws out of four give 'P'.
        a.U32(Random(8)).U32(Random(2)).U32(Random(4)).U32(Random(4) ? 'P' : 'F');
    } else if (which < 75) {
        module = "OS_TIMER", sub = "Expiry";
        // Frame reads the same clock for the header, since the count has not moved yet, so the
        // printed expiry time equals the frame's time stamp.
        a.U32(0x3400 + Random(64)).U32(Clock()).U32(0xA0000000u | Random(0x10000)).U32(Random(8));
    } else if (which < 83) {
        module = "NAS_EMM", sub = "Counters";
        // The counters follow the frame count, so they rise through the stream, up to the point
        // where the 32-bit byte counter wraps.
        a.U32(1 + static_cast<uint32_t>(m_count / 50000)).I32(static_cast<int32_t>(m_count / 9000))
            .U32(static_cast<uint32_t>(m_count * 173));
    } else if (which < 93) {
        module = "MAC_UL", sub = "Grants";
        // The format fixes four grants, so no count goes in front of them, unlike the neighbour
        // list. The load is a percentage from 0 to 100.
        a.U32(Random(50)).U32(Random(50)).U32(Random(50)).U32(Random(50)).U32(Random(101));
    } else if (which < 97) {
        module = "RLC_UL", sub = "BufferHigh";
        // The reported level starts at the threshold, so the warning holds for every draw.
        a.U32(65536 + Random(65536)).U32(65536);
    } else {
        module = "PHY_CTRL", sub = "SyncLoss";
        a.U32(6300).I32(static_cast<int32_t>(20 + Random(200)));
    }
    const DemoRecord& r = DemoRecordOf(module, sub);
    return Frame("report", r, Second(r, a.bytes.size()), a.bytes);
}

SentRecord CDemoStream::Text() {
    const DemoRecord& r = DemoRecordOf("PLA_STRING", "Print");
    char text[96];
    // Random has to stay below its argument, or this index would leave the table.
    const TextLine& line = kTexts[Random(std::size(kTexts))];
    std::snprintf(text, sizeof text, line.format, line.low + Random(line.high - line.low + 1));
    const Args a = Args().Str(text);
    return Frame("text", r, Second(r, a.bytes.size()), a.bytes);
}

SentRecord CDemoStream::Mark() {
    const DemoRecord& r = DemoRecordOf("PLA_STRING", "UserNote");
    // The number is raised before use, so the first note is 1. The user's text follows as a
    // string.
    const Args a = Args().U32(static_cast<uint32_t>(++m_marks)).Str(m_options.mark);
    return Frame("mark", r, Second(r, a.bytes.size()), a.bytes);
}

SentRecord CDemoStream::Dump() {
    const uint32_t which = Random(4);
    Args a;
    const char* sub;
    const char* module;
    // Leaves the table's last entry out of the draw unless it is the sole one: with 10 entries the
    // index comes from the first 9.
    const size_t signals = g_SignalTableSize > 1 ? g_SignalTableSize - 1 : 1;
    const uint16_t signal = g_SignalIds[Random(static_cast<uint32_t>(signals))];
    if (which == 0) {
        module = "PS_SIG_DUMP", sub = "DUMP_SIG_HEADER";
        a.U16(static_cast<uint16_t>(1 + Random(5))).U16(signal);
    } else if (which == 1) {
        module = "PS_SIG_DUMP", sub = "DUMP_FULL_SIGNAL";
        // The length goes in front of the body and must equal the number of bytes pushed below,
        // here 4 to 15.
        const uint16_t body = static_cast<uint16_t>(4 + Random(12));
        a.U16(signal).U16(body);
        for (uint16_t k = 0; k < body; ++k)
            a.bytes.push_back(static_cast<uint8_t>(m_rng()));
    } else if (which == 2) {
        module = "PS_INTER_MSG", sub = "DUMP_INTERNAL_MSG";
        // A fixed head of eight bytes, made of two single bytes, a 16-bit and a 32-bit value,
        // followed by a zero-ended text.
        a.bytes.push_back(static_cast<uint8_t>(1 + Random(9)));
        a.bytes.push_back(static_cast<uint8_t>(Random(256)));
        a.U16(static_cast<uint16_t>(Random(65536))).U32(static_cast<uint32_t>(m_rng()));
        a.Str(Random(2) ? "tx queue" : "rx done");
    } else {
        module = "L2_DUMP", sub = "MacPdu";
        // 4 to 31 bytes, often not a whole number of words. Frame then pads the last word, and the
        // length in the second word tells where the data ends.
        const uint32_t n = 4 + Random(28);
        for (uint32_t k = 0; k < n; ++k)
            a.bytes.push_back(static_cast<uint8_t>(m_rng()));
    }
    const DemoRecord& r = DemoRecordOf(module, sub);
    return Frame("dump", r, Second(r, a.bytes.size()), a.bytes);
}

SentRecord CDemoStream::Packet() {
    const bool up = Random(2) == 0;
    const DemoRecord& r = DemoRecordOf("PS_DUMP", up ? "PsifDumpUlPacket_1" : "PsifDumpDLPacket_1");
    // Out of ten shapes, one is an empty dump, four are IPv4 UDP, one is an ICMP echo and four are
    // IPv6 UDP.
    const uint32_t shape = Random(10);
    std::vector<uint8_t> packet;
    // Payload sizes keep packets whole words: nothing pads them.
    std::vector<uint8_t> payload(4 * (1 + Random(40)));
    for (uint8_t& b : payload)
        b = static_cast<uint8_t>(m_rng());
    const uint32_t ue = 0x0A2D0002, server = 0x5DB8D822;
    const uint8_t ue6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    const uint8_t server6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x80};
    if (shape == 0) {
        // An empty dump: the export skips it.
    } else if (shape < 5) {
        // For the other direction both addresses and both ports change places, so the packets of
        // the two directions belong to one conversation.
        packet = up ? Ipv4Udp(ue, server, 50000, 443, payload) : Ipv4Udp(server, ue, 443, 50000, payload);
    } else if (shape < 6) {
        // The counter rises with each echo and becomes its sequence number, and through
        // Ipv4IcmpEcho the IP identification too.
        packet = Ipv4IcmpEcho(up ? ue : server, up ? server : ue, 0x77, m_ipId++, payload);
    } else {
        packet = up ? Ipv6Udp(ue6, server6, 50001, 443, payload)
                    : Ipv6Udp(server6, ue6, 443, 50001, payload);
    }
    return Frame("packet", r, Second(r, packet.size()), packet);
}

SentRecord CDemoStream::Signalling() {
    const std::vector<SignallingMessage> cycle = SignallingCycle(m_signallingStep / 20, m_graph.Rsrp());
    // The counter selects the message and then moves on; the remainder wraps it to the start of
    // the cycle. The reference is good because cycle lives until the function returns.
    const SignallingMessage& m = cycle[m_signallingStep++ % cycle.size()];
    const DemoRecord& r = DemoRecordOf(m.module, m.sub);
    // These records use the polling layout even though the message fits one segment: index 0,
    // nothing to follow, a total of 1.
    return Frame("asn1", r, PollingSecond(r, m.bytes.size(), 0, false, 1), m.bytes);
}

// Prepares a block of 2 to 4 segments without sending anything. Next takes them from the queue one
// per call.
void CDemoStream::QueuePolling() {
    const DemoRecord& r = DemoRecordOf("PHY_POLL", "ChannelEstimate");
    const uint32_t segments = 2 + Random(3);
    ++m_pollSeries;
    for (uint32_t s = 0; s < segments; ++s) {
        std::vector<uint8_t> bytes(16);
        // A rising pattern set by the series and the segment: in the first series, segment 0
        // starts at 16 and segment 1 at 20. It wraps at 256.
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<uint8_t>(m_pollSeries * 16 + s * 4 + k);
        // Framed when sent, so the time stamps keep rising.
        // The last segment's argument length covers the whole block the viewers show.
        const size_t argLength = s + 1 < segments ? bytes.size() : bytes.size() * segments;
        // With three segments the lengths read 16, 16 and 48, and the continued bit is set on the
        // first two. The data stays 16 bytes per segment.
        m_queued.push_back({PollingSecond(r, argLength, s, s + 1 < segments, segments), bytes});
    }
}

// Returns exactly one record and raises the frame count by one. A due mark comes first, then
// waiting poll segments, then a weighted draw: 30 graph, 25 report, 10 text, 12 signalling, 10
// packet, 2 polling and 11 dump out of 100.
SentRecord CDemoStream::Next() {
    // With markEvery 100 the mark is the 100th frame, counting ready and version frames too. Zero
    // turns marks off and also keeps the remainder from dividing by zero. A mark may fall between
    // two poll segments.
    if (m_options.markEvery && (m_count + 1) % m_options.markEvery == 0)
        return Mark();
    if (!m_queued.empty()) {
        // Moved out before pop_front, which destroys the element at the front.
        const Segment segment = std::move(m_queued.front());
        m_queued.pop_front();
        return Frame("poll", DemoRecordOf("PHY_POLL", "ChannelEstimate"), segment.second,
                     segment.bytes);
    }
    const uint32_t which = Random(100);
    if (which < 30) {
        // Graph frames arrive ready made and do not pass through Frame, so the count is raised
        // here. Without that, the clock would stand still for them.
        PackedFrame frame = m_graph.Next(Clock());
        ++m_count;
        std::vector<uint8_t> line;
        AppendFrame(line, frame);
        return FrameRecord("graph", frame, std::move(line));
    }
    if (which < 55)
        return Report();
    if (which < 65)
        return Text();
    if (which < 77)
        return Signalling();
    if (which < 87)
        return Packet();
    if (which < 89) {
        // The queue is filled now, so the call below returns the first segment, or a mark, and
        // does not come back here.
        QueuePolling();
        return Next();
    }
    return Dump();
}

// The simulator calls a copy of the responder, so what it keeps lives in shared state.
struct CStreamRunner::Watch {
    // Atomic because the reading thread raises it while Run lowers it.
    std::atomic<int> queries{0};
    std::string seen; // only the simulator's reading thread touches it
};

CStreamRunner::CStreamRunner(CModemSim& sim, CSentList& list, const CDemoStream::Options& options)
    : m_sim(sim), m_list(list), m_options(options), m_watch(std::make_shared<Watch>()) {
    // The query arrives on the simulator's reading thread; Run sends the answer, so the list
    // keeps the line's order.
    m_sim.SetResponder([watch = m_watch](CModemSim&, const uint8_t* data, size_t length) {
        static const std::string kQuery = "at^logversion";
        std::string& seen = watch->seen;
        seen.append(reinterpret_cast<const char*>(data), length);
        // Erases through the end of each match, so two queries in one chunk count twice and none
        // is counted again.
        for (size_t at; (at = seen.find(kQuery)) != std::string::npos;) {
            ++watch->queries;
            seen.erase(0, at + kQuery.size());
        }
        // Keeps the last 13 characters, the length of the query, so one split over two reads is
        // still found: "at^log" followed by "version". The cut also stops the text from growing on
        // unrelated input.
        if (seen.size() > kQuery.size())
            seen.erase(0, seen.size() - kQuery.size());
    });
}

CStreamRunner::~CStreamRunner() {
    // Takes the responder out when the runner ends. The simulator is held by reference and must
    // therefore outlive the runner.
    m_sim.SetResponder(nullptr);
}

// Sends the ready report and then total messages, and goes on answering version queries for
// lingerMs. The result counts messages from Next, not the ready report or the answers. It stops
// early once SendRecords returns false.
size_t CStreamRunner::Run(size_t total, int lingerMs) {
    CDemoStream messages(m_options);
    auto answers = [&](std::vector<SentRecord>& batch) {
        // Lowers the count one by one instead of setting it to zero, so a query that arrives
        // during the loop is not lost.
        for (; m_watch->queries > 0; --m_watch->queries)
            batch.push_back(messages.VersionAnswer());
    };
    // Made before anything else so that it is the first frame, with the lowest time stamp; it
    // leaves with the first batch.
    std::vector<SentRecord> batch{messages.ReadyReport()};
    const auto begin = std::chrono::steady_clock::now();
    size_t sent = 0;
    bool open = true;
    while (open && sent < total) {
        // Without a rate, batches of up to 256 go out with no pause. The limit keeps queries from
        // waiting until the whole stream has been built.
        size_t due = std::min(total, sent + 256);
        if (m_options.rate > 0) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            // The target follows the elapsed time, so a slow round is made up in the next one. At
            // 100 a second and 0.05 seconds the target is 6; the extra 1 lets the first message go
            // at once.
            due = std::min(total, static_cast<size_t>(elapsed * m_options.rate) + 1);
        }
        // Runs before the new messages are built, so answers stand ahead of them in the batch and
        // get earlier time stamps.
        answers(batch);
        for (; sent < due; ++sent)
            batch.push_back(messages.Next());
        open = SendRecords(m_sim, m_list, batch);
        batch.clear();
        if (m_options.rate > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lingerMs);
    // The stream is complete here, but a query may still arrive, so answers continue until the
    // time is up or sending fails.
    while (open && std::chrono::steady_clock::now() < until) {
        answers(batch);
        open = SendRecords(m_sim, m_list, batch);
        batch.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached on success and after a failed send alike, so the list is flushed in both cases.
    m_list.Flush();
    return sent;
}

} // namespace ModemSim
