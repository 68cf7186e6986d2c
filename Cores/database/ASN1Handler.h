// Decoding of encoded protocol payloads (RRC, NAS, IP) with the outside dissector tshark, kept
// running per dissector and fed records through a pipe, and the table from trace message names to
// dissector protocols.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAsn1Dissector;

class CASN1Handler {
public:
    // How long an outside tool may stay silent before it is ended.
    static constexpr uint32_t kDefaultTimeLimitMs = 30000;
    // About 160 MB each: the least recently used one ends first beyond this.
    static constexpr size_t kMaxDissectors = 4;

    static CASN1Handler* Instance();

    int IsAsn1Message(const std::string& name) const;
    // 1 and the table's protocol for a known message name; 0 with protocol untouched otherwise.
    int GetProtString(const std::string& name, std::string& protocol) const;
    // 1 with the payload's hex text and the dissection; 0 without the tools or on failure.
    int DecodeASN1Message(const std::string& protocol, const uint8_t* data, int length,
                          std::string& text);
    // Ends every running dissector process; the next decode starts what it needs.
    void EndDissectors();
    // The running dissector processes by tshark protocol name, for tests.
    std::map<std::string, int> DissectorPids();

    // The folder holding the tools: the first PATH entry with an executable tshark. False when
    // there is none.
    static bool GetWiresharkPath(std::string& folder);
    // The dump text2pcap reads: offset, a blank and up to 16 hex pairs per line.
    static std::string BuildHexDump(const std::string& hex);
    // The protocol name tshark knows for a table protocol.
    static std::string DissectorName(const std::string& protocol);

    // Runs argv (no shell, stdin and output on /dev/null) to its end or the time limit.
    static bool RunCMDLine(const std::vector<std::string>& argv, std::string& error);
    // Runs argv and collects its standard output and error. With messages given, the text of a
    // message box is appended there instead of shown.
    static bool RunExecFile(const std::vector<std::string>& argv, std::string& output,
                            std::vector<std::string>* messages = nullptr);

    // For tests, which cannot wait the full limit.
    static void SetTimeLimitMs(uint32_t ms);
    static uint32_t GetTimeLimitMs();

    CASN1Handler(const CASN1Handler&) = delete;
    CASN1Handler& operator=(const CASN1Handler&) = delete;

private:
    CASN1Handler();
    ~CASN1Handler();

    // The running process for a dissector, started when missing; most recently used first.
    CAsn1Dissector* Acquire(const std::string& folder, const std::string& dissector);
    void Retire(CAsn1Dissector* dissector, bool restart);

    std::map<std::string, std::string> m_protocols; // filled once, then only read
    std::mutex m_lock;                              // one decode at a time
    std::list<std::unique_ptr<CAsn1Dissector>> m_dissectors;
};
