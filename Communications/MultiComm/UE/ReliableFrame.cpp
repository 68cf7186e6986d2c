// Frame building and cutting for the framed serial link.
#include "Communications/MultiComm/UE/ReliableFrame.h"

#include <algorithm>
#include <cstring>

namespace ReliableFrame {

namespace {

// Joins two bytes low byte first, whatever the machine's own byte order: 0x0C 0x00 reads as 12.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

uint32_t Adler32(const uint8_t* data, size_t length) {
    constexpr uint32_t kMod = 65521;
    constexpr size_t kBlock = 5552; // the longest run whose sums cannot overflow 32 bits
    uint32_t a = 1, b = 0;
    while (length > 0) {
        const size_t n = std::min(length, kBlock);
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        // Reducing once per block is enough because n stops at kBlock; b grows fastest, since it
        // adds the whole of a for each byte.
        a %= kMod;
        b %= kMod;
        data += n;
        length -= n;
    }
    return b << 16 | a;
}

// Worked for an ACK of index 1: the bytes 7E 01 0C 00 01 00 sum to 0x8C and xor to 0x72, which
// gives 0x728C.
uint16_t HeaderCheck(const uint8_t* header) {
    uint8_t sum = 0, x = 0;
    for (int i = 0; i < 6; ++i) {
        sum = static_cast<uint8_t>(sum + header[i]);
        x = static_cast<uint8_t>(x ^ header[i]);
    }
    return static_cast<uint16_t>(sum | x << 8);
}

std::vector<uint8_t> Build(uint8_t type, uint16_t index, const uint8_t* payload, size_t length) {
    // The cap keeps frame.size() at 65535 or less, so the cast to 16 bits below loses nothing.
    length = std::min(length, kMaxPayload);
    std::vector<uint8_t> frame(length + kOverhead);
    frame[0] = kFlag;
    frame[1] = type;
    Put16(&frame[2], static_cast<uint16_t>(frame.size()));
    Put16(&frame[4], index);
    Put16(&frame[6], HeaderCheck(frame.data()));
    if (length)
        std::memcpy(&frame[kHeaderSize], payload, length);
    // Taken last, since it covers the finished header as well as the payload. The trailer goes out
    // low byte first, the order in which Get32 reads it back.
    const uint32_t adler = Adler32(frame.data(), kHeaderSize + length);
    for (int i = 0; i < 4; ++i)
        frame[kHeaderSize + length + static_cast<size_t>(i)] = static_cast<uint8_t>(adler >> 8 * i);
    return frame;
}

size_t CReceiveBuffer::Append(const uint8_t* data, size_t length) {
    length = std::min(length, FreeRoom());
    if (length == 0)
        return 0;
    if (m_read + m_count + length > kCapacity) { // keep the bytes in one piece
        std::memmove(m_data.data(), m_data.data() + m_read, m_count);
        m_read = 0;
    }
    std::memcpy(m_data.data() + m_read + m_count, data, length);
    m_count += length;
    return length;
}

bool CReceiveBuffer::Peek(Frame& frame) {
    while (m_count >= kHeaderSize) {
        const uint8_t* p = m_data.data() + m_read;
        const size_t length = Get16(p + 2);
        // A length below the overhead is no header: it would never leave the buffer.
        if (p[0] == kFlag && Get16(p + 6) == HeaderCheck(p) && length >= kOverhead) {
            // Nothing is consumed, so the next call starts at the same header. The largest frame,
            // 65535 bytes, is smaller than kCapacity (196608), so a started frame has room to
            // complete.
            if (m_count < length)
                return false;
            frame.type = p[1];
            frame.index = Get16(p + 4);
            frame.length = length;
            frame.payload = p + kHeaderSize;
            frame.payloadLength = length - kOverhead;
            frame.intact = Adler32(p, length - 4) == Get32(p + length - 4);
            return true;
        }
        // Moves on by one byte only, because a real frame may start inside the bytes just
        // rejected.
        ++m_read;
        --m_count;
        ++m_skipped;
    }
    return false;
}

void CReceiveBuffer::Consume(const Frame& frame) {
    const size_t n = std::min(frame.length, m_count);
    m_read += n;
    m_count -= n;
    // An empty buffer starts at the front again, which spares Append a memmove.
    if (m_count == 0)
        m_read = 0;
}

void CReceiveBuffer::Clear() {
    m_read = 0;
    m_count = 0;
}

} // namespace ReliableFrame
