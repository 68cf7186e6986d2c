// The block writer: item placement and the primitive encodings.
#include "Curvekit/BufferWriter.h"

#include <cstring>

namespace Curvekit {

namespace {

// Builds a record as a chain of items, each placed through Reserve, which moves the length word in
// the block forward; that word is the writer's only position. Integers are split byte by byte,
// which gives little-endian output on any host. Begin has to run before the first item, since
// Reserve would otherwise continue from whatever length the block held.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

uint32_t CBuffer::Length() const {
    return static_cast<uint32_t>(m_block[0]) | static_cast<uint32_t>(m_block[1]) << 8 |
           static_cast<uint32_t>(m_block[2]) << 16 | static_cast<uint32_t>(m_block[3]) << 24;
}

void CBuffer::SetLength(uint32_t length) {
    PutU32(m_block, length);
}

void CBufferWriter::Begin() {
    SetLength(0);
    m_good = true;
}

uint8_t* CBufferWriter::Reserve(uint32_t n) {
    if (!m_good)
        return nullptr;
    // Rounds up to a multiple of 4: after "abc" (4 + 6 bytes, L = 10) the next item starts at 12.
    // The 64-bit sums cannot wrap, even with a length word near the 32-bit limit.
    const uint64_t offset = (static_cast<uint64_t>(Length()) + 3) & ~uint64_t{3};
    const uint64_t need = kHeaderSize + offset + n;
    if (m_capacity < 0 || need > static_cast<uint64_t>(m_capacity)) {
        m_good = false;
        return nullptr;
    }
    SetLength(static_cast<uint32_t>(offset + n));
    return m_block + kHeaderSize + offset;
}

bool CBufferWriter::WriteU32(uint32_t value) {
    uint8_t* p = Reserve(4);
    if (!p)
        return false;
    PutU32(p, value);
    return true;
}

bool CBufferWriter::Write64(uint64_t value) {
    uint8_t* p = Reserve(8);
    if (!p)
        return false;
    PutU32(p, static_cast<uint32_t>(value));
    PutU32(p + 4, static_cast<uint32_t>(value >> 32));
    return true;
}

bool CBufferWriter::WriteDouble(double value) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    return Write64(bits);
}

bool CBufferWriter::WriteString(std::u16string_view text) {
    // The cap keeps 4 + 2 * n within 32 bits: the largest accepted size gives 0x80000002.
    if (text.size() > 0x3FFFFFFFu) {
        m_good = false;
        return false;
    }
    const auto n = static_cast<uint32_t>(text.size());
    uint8_t* p = Reserve(4 + 2 * n);
    if (!p)
        return false;
    PutU32(p, n);
    for (uint32_t i = 0; i < n; ++i) {
        p[4 + 2 * i] = static_cast<uint8_t>(text[i]);
        p[5 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
    }
    // The padding after an odd string keeps the next item aligned; it is written only inside the
    // block, since a record may end exactly at the block's end.
    if (n % 2 != 0) {
        // One character makes a 6-byte item, so two pad bytes follow; L leaves them out until the
        // next Reserve rounds past them.
        uint8_t* pad = p + 4 + 2 * n;
        const uint8_t* end = m_block + m_capacity;
        for (int i = 0; i < 2 && pad + i < end; ++i)
            pad[i] = 0;
    }
    return true;
}

} // namespace Curvekit
