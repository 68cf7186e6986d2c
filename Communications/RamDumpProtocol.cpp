// CRC-16, request frames and answer joining of the RAM-dump exchange.
#include "Communications/RamDumpProtocol.h"

#include <cstring>

namespace RamDump {

namespace {
// CRC-16 of polynomial 0xA001 over one nibble.
constexpr uint16_t kNibbleTable[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                       0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                       0x5000, 0x9C01, 0x8801, 0x4400};

// Low byte first, whatever the byte order of the host: kMagic goes out as DC 23.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Eight header bytes, the payload, then the CRC over all bytes before it. The 16-bit CRC is sent
// as 32 bits, so its upper two bytes are zero.
std::vector<uint8_t> Frame(uint8_t command, uint8_t sequence, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    out.push_back(command);
    out.push_back(sequence);
    Put16(out, kMagic);
    Put32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    Put32(out, Crc16(out.data(), out.size()));
    return out;
}
} // namespace

uint32_t ReadLE32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        // Low nibble first, then the high one. For the single byte 0x01, index 14 gives 0x8801 ^
        // 0x0FFF = 0x87FE, then index 14 again gives 0x8801 ^ 0x087F = 0x807E.
        crc = static_cast<uint16_t>(kNibbleTable[(crc ^ data[i]) & 0x0F] ^ (crc >> 4));
        crc = static_cast<uint16_t>(kNibbleTable[(crc ^ (data[i] >> 4)) & 0x0F] ^ (crc >> 4));
    }
    return crc;
}

std::vector<uint8_t> BuildRequest(uint8_t command, uint8_t sequence) {
    return Frame(command, sequence, {});
}

// count is not checked against kMaxBlock here; keeping to it is up to the caller.
std::vector<uint8_t> BuildGetData(uint8_t sequence, uint32_t address, uint32_t count) {
    std::vector<uint8_t> payload;
    Put32(payload, address);
    Put32(payload, count);
    return Frame(kCmdGetData, sequence, payload);
}

CAnswer::CAnswer(size_t crcBytes, size_t minPayload, size_t maxPayload)
    : m_crcBytes(crcBytes), m_minPayload(minPayload), m_maxPayload(maxPayload) {}

void CAnswer::Append(const uint8_t* data, size_t length) {
    m_bytes.insert(m_bytes.end(), data, data + length);
}

// 0 also stands for a header that is not yet whole, which is why Check tests the size first. Bytes
// 00 04 mean 1024.
uint16_t CAnswer::PayloadLength() const {
    return m_bytes.size() < kAnswerHeader ? 0
                                          : static_cast<uint16_t>(m_bytes[6] | (m_bytes[7] << 8));
}

CAnswer::State CAnswer::Check() const {
    if (m_bytes.size() < kAnswerHeader)
        return State::Incomplete;
    const size_t n = PayloadLength();
    // A length the request cannot have asked for is refused at once: waiting for its bytes
    // would read past what the modem sends.
    if (n < m_minPayload || n > m_maxPayload)
        return State::BadLength;
    // A get-info answer with 8 payload bytes needs 8 + 8 + 4 = 20 bytes before its CRC is read.
    if (m_bytes.size() < kAnswerHeader + n + m_crcBytes)
        return State::Incomplete;
    const uint8_t* field = m_bytes.data() + kAnswerHeader + n;
    const uint32_t got =
        m_crcBytes == 4 ? ReadLE32(field) : static_cast<uint32_t>(field[0] | (field[1] << 8));
    // A 4-byte field is compared in full, so its upper half must be zero to match.
    return got == Crc16(m_bytes.data(), kAnswerHeader + n) ? State::Complete : State::BadCrc;
}

bool CHandshakeScanner::Feed(const uint8_t* data, size_t length) {
    static const size_t kLength = std::strlen(kHandshake);
    m_tail.append(reinterpret_cast<const char*>(data), length);
    if (m_tail.find(kHandshake) != std::string::npos) {
        m_tail.clear();
        return true;
    }
    // Keeps the last 7 characters, the longest start of the text that can still be completed.
    // After "xxDUMPDU" the tail is "xDUMPDU", and a following "MP" makes the match.
    if (m_tail.size() >= kLength)
        m_tail.erase(0, m_tail.size() - (kLength - 1));
    return false;
}

} // namespace RamDump
