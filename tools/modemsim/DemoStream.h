// The realistic stream of --stream: a modem at work as the viewers see it. Reports whose format
// lines use every argument kind the decoder knows, firmware text lines, segmented polling dumps,
// signal and internal-message dumps, ASN.1 signalling (RRC, NAS, IP) carried by polling records
// so the signalling viewer can have tshark dissect them, IPv4 and IPv6 packet dumps for the pcap
// export, the graph viewer's signal-quality reports, and a known text at chosen messages. The
// ready report and the answer to the program's version query come from here too.
#pragma once

#include "tools/modemsim/GraphStream.h"
#include "tools/modemsim/SentRecord.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ModemSim {

// One line of the stream's trace database.
struct DemoRecord {
    uint32_t id; // the frame's first word
    const char* module;
    const char* sub;
    const char* level; // print level name
    const char* format;
};

// The database lines of the stream (the graph messages are written beside them); ids are fixed.
const std::vector<DemoRecord>& DemoRecords();
// The record of module/sub; throws std::out_of_range for a name not in the table.
const DemoRecord& DemoRecordOf(const std::string& module, const std::string& sub);
// A text database with the stream's records and the graph messages; false when it cannot be
// written.
bool WriteDemoReports(const std::string& path);

// Valid encodings of our own, checked against tshark by the tests: (module, bytes) in the order
// the stream sends them in its signalling cycle.
struct SignallingMessage {
    const char* module; // the database module, which names the dissector
    const char* sub;
    std::vector<uint8_t> bytes;
};
std::vector<SignallingMessage> SignallingCycle(uint32_t step, int rsrpDbm);

// IPv4 and IPv6 packets with correct checksums; payload bytes after the UDP or ICMP header.
std::vector<uint8_t> Ipv4Udp(uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort,
                             const std::vector<uint8_t>& payload);
std::vector<uint8_t> Ipv4IcmpEcho(uint32_t src, uint32_t dst, uint16_t ident, uint16_t seq,
                                  const std::vector<uint8_t>& payload);
std::vector<uint8_t> Ipv6Udp(const uint8_t src[16], const uint8_t dst[16], uint16_t srcPort,
                             uint16_t dstPort, const std::vector<uint8_t>& payload);

class CModemSim;
class CSentList;

class CDemoStream {
public:
    struct Options {
        uint64_t seed = 1;
        // Messages a second the clock of the frames' time stamps counts (the pace of a paced
        // stream); 0 for a stream as fast as the line: then 4096 a second.
        double rate = 0;
        std::string mark = "ORVA-NEEDLE-7Q";
        size_t markEvery = 997; // every markEvery-th message holds the mark; 0: none
    };

    explicit CDemoStream(const Options& options);

    // The next message of the stream.
    SentRecord Next();
    // The modem's ready report, which makes the program ask for the version.
    SentRecord ReadyReport();
    // The answer to the version query.
    SentRecord VersionAnswer();
    // The version the answer carries.
    static constexpr uint32_t kVersion = 0x20240517;
    // Messages made so far (Next, ReadyReport and VersionAnswer).
    size_t Count() const { return m_count; }

private:
    uint32_t Clock();
    SentRecord Frame(const char* kind, const DemoRecord& record, uint32_t second,
                     const std::vector<uint8_t>& args);
    SentRecord Report();
    SentRecord Text();
    SentRecord Mark();
    SentRecord Dump();
    SentRecord Packet();
    SentRecord Signalling();
    void QueuePolling();
    uint32_t Random(uint32_t below) { return static_cast<uint32_t>(m_rng() % below); }

    Options m_options;
    std::mt19937_64 m_rng;
    CGraphValues m_graph;
    size_t m_count = 0;
    size_t m_marks = 0;
    uint32_t m_signallingStep = 0;
    uint32_t m_pollSeries = 0;
    uint16_t m_ipId = 1;
    struct Segment {
        uint32_t second; // the frame's second word
        std::vector<uint8_t> bytes;
    };
    std::deque<Segment> m_queued; // polling segments waiting their turn
};

// Runs the stream on a simulator: answers every version query the program writes from
// construction on, so a query before the stream starts is answered when it does.
class CStreamRunner {
public:
    CStreamRunner(CModemSim& sim, CSentList& list, const CDemoStream::Options& options);
    ~CStreamRunner();
    CStreamRunner(const CStreamRunner&) = delete;
    CStreamRunner& operator=(const CStreamRunner&) = delete;

    // Sends the ready report, then total messages of the stream (paced to options.rate a second
    // when above 0, else as fast as the line takes them), noting each in the list, and answers
    // queries until lingerMs after the last; answers the number of stream messages sent (short of
    // total when the line was unplugged).
    size_t Run(size_t total, int lingerMs);

private:
    struct Watch;
    CModemSim& m_sim;
    CSentList& m_list;
    CDemoStream::Options m_options;
    std::shared_ptr<Watch> m_watch;
};

} // namespace ModemSim
