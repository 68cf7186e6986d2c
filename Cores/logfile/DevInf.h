// Per-device records a log header keeps: protocol and version texts, the modem's CP
// information, and the (device, protocol) pairs the index builder collects for the loader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The protocol of a device's trace stream as a log header records it. Any other value read from
// a file passes through.
enum EProtocolType : int32_t {
    PROTOCOL_UNKNOWN = -1, // the header carried no protocol information
    PROTOCOL_STRING = 0,
    PROTOCOL_DIAG = 1, // packed trace messages
    PROTOCOL_RAW = 3,
};

class CDevInf {
public:
    CDevInf() = default;
    CDevInf(int32_t device, EProtocolType protocol, std::string cpVersion, std::string apVersion)
        : m_device(device), m_protocol(protocol), m_cpVersion(std::move(cpVersion)),
          m_apVersion(std::move(apVersion)) {}

    bool operator==(const CDevInf&) const = default;

    int32_t m_device = 0;
    EProtocolType m_protocol = PROTOCOL_UNKNOWN;
    std::string m_cpVersion; // "0x%08x" when the recorder fills it
    std::string m_apVersion;
};

// The modem's CP information of one device. The header stores the eight texts and the block
// only and does not interpret them.
class CUeCpInfo {
public:
    static constexpr size_t kTextCount = 8;
    static constexpr size_t kBlockSize = 44;

    bool operator==(const CUeCpInfo&) const = default;

    int32_t m_leading = 0;
    std::array<std::string, kTextCount> m_texts;
    std::array<uint8_t, kBlockSize> m_block{}; // zero when read from a header that lacks it
    int32_t m_trailing = 0;
};

// (device index, protocol) pairs in the order they were added.
class CDevInfoChunk {
public:
    void Add(int32_t device, int32_t protocol) { m_entries.emplace_back(device, protocol); }
    const std::vector<std::pair<int32_t, int32_t>>& Entries() const { return m_entries; }
    bool IsEmpty() const { return m_entries.empty(); }
    void Clear() { m_entries.clear(); }

private:
    std::vector<std::pair<int32_t, int32_t>> m_entries;
};
