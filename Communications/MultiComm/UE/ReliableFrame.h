// The frames of the framed serial link: a checked header, the payload and an Adler-32 trailer,
// and the receive buffer that cuts frames out of the byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ReliableFrame {

constexpr uint8_t kFlag = 0x7E;
enum Type : uint8_t { kPdu = 0, kAck = 1, kNack = 2 };
constexpr size_t kHeaderSize = 8;
constexpr size_t kOverhead = 12; // header and Adler-32
constexpr size_t kMaxPayload = 0xFFFF - kOverhead;

// RFC 1950 Adler-32.
uint32_t Adler32(const uint8_t* data, size_t length);
// Over the first six header bytes: low byte their sum, high byte their exclusive or.
uint16_t HeaderCheck(const uint8_t* header);
// One whole frame; the payload must not exceed kMaxPayload.
std::vector<uint8_t> Build(uint8_t type, uint16_t index, const uint8_t* payload, size_t length);
inline std::vector<uint8_t> BuildAnswer(uint8_t type, uint16_t index) {
    return Build(type, index, nullptr, 0);
}

// A frame cut out of the receive buffer; the payload points into the buffer and is valid until
// the next change of it.
struct Frame {
    uint8_t type = 0;
    uint16_t index = 0;
    size_t length = 0;   // whole frame
    bool intact = false; // Adler-32 matches
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

// Bytes read from the port wait here until they make whole frames.
class CReceiveBuffer {
public:
    static constexpr size_t kCapacity = 0x30000;

    size_t Count() const { return m_count; }
    size_t FreeRoom() const { return kCapacity - m_count; }
    // Appends at most the free room; answers what was taken.
    size_t Append(const uint8_t* data, size_t length);
    // Passes over bytes that start no valid header (counted in Skipped) and answers true with
    // the frame at the front when all of it is here; false when more bytes are needed.
    bool Peek(Frame& frame);
    // Removes the frame Peek answered.
    void Consume(const Frame& frame);
    void Clear();
    uint64_t Skipped() const { return m_skipped; }

private:
    std::vector<uint8_t> m_data = std::vector<uint8_t>(kCapacity);
    size_t m_read = 0;
    size_t m_count = 0;
    uint64_t m_skipped = 0;
};

} // namespace ReliableFrame
