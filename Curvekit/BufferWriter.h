// CBuffer and CBufferWriter: the writer of a plug-in result block (length word, then 4-byte-aligned
// little-endian items) over the caller's block. It never frees or grows the caller's block.
#pragma once

#include <cstdint>
#include <string_view>

namespace Curvekit {

class CBuffer {
public:
    static constexpr uint32_t kHeaderSize = 4;

    CBuffer(uint8_t* block, int32_t capacity) : m_block(block), m_capacity(capacity) {}
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // The payload length L (the block's first word).
    uint32_t Length() const;
    bool Good() const { return m_good; }

protected:
    void SetLength(uint32_t length);

    uint8_t* m_block;
    int32_t m_capacity;
    bool m_fixed = true;
    bool m_good = true;
};

class CBufferWriter : public CBuffer {
public:
    using CBuffer::CBuffer;

    // Sets L to 0: the start of a record.
    void Begin();
    // n bytes at the next aligned item position, or null (and nothing changed) when they do not
    // fit. A failure also clears the good flag, so a record stops at its first item that misses.
    uint8_t* Reserve(uint32_t n);
    bool WriteU32(uint32_t value);
    bool WriteI32(int32_t value) { return WriteU32(static_cast<uint32_t>(value)); }
    bool Write64(uint64_t value);
    bool WriteDouble(double value);
    bool WriteBool(bool value) { return WriteU32(value ? 1u : 0u); }
    bool WriteString(std::u16string_view text);
};

} // namespace Curvekit
