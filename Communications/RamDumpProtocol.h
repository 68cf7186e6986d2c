// The RAM-dump exchange with the modem: CRC-16, the request frames and the reading of the answers
// that arrive split over several raw-byte messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RamDump {

constexpr uint8_t kCmdGetData = 0x20;
constexpr uint8_t kCmdGetInfo = 0x21;
constexpr uint8_t kCmdFinish = 0x25;
constexpr uint16_t kMagic = 0x23DC;
constexpr uint32_t kMaxBlock = 1024;
constexpr size_t kAnswerHeader = 8;
constexpr size_t kInfoPayload = 8;
// The get-info answer ends in a 32-bit CRC field, a data answer in a 16-bit one.
constexpr size_t kInfoCrcBytes = 4;
constexpr size_t kDataCrcBytes = 2;
// What the modem sends while it waits, and the host's answer with its terminating zero.
constexpr const char* kHandshake = "DUMPDUMP";
constexpr size_t kHandshakeReplyLength = 9;
constexpr const char* kAssertConfirm = "okokok";

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR), a nibble at a time.
uint16_t Crc16(const uint8_t* data, size_t length);

// 12 bytes: get info or finish.
std::vector<uint8_t> BuildRequest(uint8_t command, uint8_t sequence);
// 20 bytes: get data of count bytes at address.
std::vector<uint8_t> BuildGetData(uint8_t sequence, uint32_t address, uint32_t count);

// Joins answer bytes until one whole answer is in; bytes past it are dropped.
class CAnswer {
public:
    enum class State { Incomplete, Complete, BadCrc, BadLength };

    // crcBytes: the width of the answer's CRC field. maxPayload: the most the answer may carry
    // (a data answer may not carry more than was asked); minPayload the least.
    CAnswer(size_t crcBytes, size_t minPayload, size_t maxPayload);

    void Append(const uint8_t* data, size_t length);
    State Check() const;
    uint16_t PayloadLength() const;
    const uint8_t* Payload() const { return m_bytes.data() + kAnswerHeader; }
    void Clear() { m_bytes.clear(); }

private:
    size_t m_crcBytes;
    size_t m_minPayload;
    size_t m_maxPayload;
    std::vector<uint8_t> m_bytes;
};

// Finds the handshake text across message ends: the tail of what came before is kept.
class CHandshakeScanner {
public:
    // True once the text was seen in the bytes given so far.
    bool Feed(const uint8_t* data, size_t length);
    void Clear() { m_tail.clear(); }

private:
    std::string m_tail;
};

uint32_t ReadLE32(const uint8_t* p);

} // namespace RamDump
