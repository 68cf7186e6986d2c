// Bounds-checked reading of plug-in result blocks.
#include "Plotdeck/BufferReader.h"

#include <cstring>

// Fixes the payload end once for the later range checks: header plus length word, cut to the
// capacity. With a capacity of 20, a length of 10 ends the payload at byte 14 and a length of 100
// at byte 20.
CBufferReader::CBufferReader(const uint8_t* block, int32_t capacity) : m_block(block) {
    if (!block || capacity < static_cast<int32_t>(kHeaderSize)) {
        // With no room for a length word the end falls on Begin(), so the payload is empty and a
        // read of one or more bytes from there fails.
        m_end = block ? block + kHeaderSize : nullptr;
        return;
    }
    uint32_t length;
    std::memcpy(&length, block, sizeof length);
    const uint64_t room = static_cast<uint64_t>(capacity) - kHeaderSize;
    m_end = block + kHeaderSize + (length > room ? room : length);
}

// Accepts count bytes that end no later than the payload does; zero bytes exactly at the end still
// pass.
bool CBufferReader::InRange(const uint8_t* at, int64_t count) const {
    if (!m_block || count < 0 || at < m_block)
        return false;
    const auto start = reinterpret_cast<uintptr_t>(at);
    // Catches a sum that wraps around the address space, which would look like a small address and
    // pass the last test.
    if (start + static_cast<uint64_t>(count) < start)
        return false;
    return start + static_cast<uint64_t>(count) <= reinterpret_cast<uintptr_t>(m_end);
}

bool CBufferReader::ReadRaw(const uint8_t*& cursor, void* out, uint32_t n) const {
    if (!InRange(cursor, n))
        return false;
    // A byte copy also works when the cursor is not aligned for the target type.
    std::memcpy(out, cursor, n);
    cursor += n;
    return true;
}

bool CBufferReader::ReadUInt32(const uint8_t*& cursor, uint32_t& value) const {
    return ReadRaw(cursor, &value, 4);
}

bool CBufferReader::ReadInt32(const uint8_t*& cursor, int32_t& value) const {
    return ReadRaw(cursor, &value, 4);
}

bool CBufferReader::ReadDouble(const uint8_t*& cursor, double& value) const {
    return ReadRaw(cursor, &value, 8);
}

bool CBufferReader::ReadBool(const uint8_t*& cursor, bool& value) const {
    uint32_t word;
    if (!ReadUInt32(cursor, word))
        return false;
    value = word != 0;
    return true;
}

// The count is in 16-bit units and an odd count is followed by two bytes of padding: three units
// take 4 + 6 + 2 = 12 bytes.
bool CBufferReader::ReadString(const uint8_t*& cursor, std::u16string& text) const {
    uint32_t n;
    if (!ReadUInt32(cursor, n))
        return false;
    // The range is checked before the resize, so a count larger than the payload fails without
    // allocating memory for it.
    if (n > kMaxStringUnits || !InRange(cursor, 2 * static_cast<int64_t>(n)))
        return false;
    text.resize(n);
    std::memcpy(text.data(), cursor, 2 * static_cast<size_t>(n));
    cursor += 2 * static_cast<size_t>(n);
    // The padding after an odd string may lie past the payload; the next read then fails.
    if (n % 2)
        cursor = m_end - cursor >= 2 ? cursor + 2 : m_end;
    return true;
}

// The order of the reads is the layout of the record. The result is that of the last read; a
// number whose read fails keeps the value it had.
bool CBufferReader::ReadAxis(const uint8_t*& c, AxisConfig& a) const {
    ReadUInt32(c, a.kind);
    ReadDouble(c, a.initialMin);
    ReadDouble(c, a.initialMax);
    ReadDouble(c, a.minSpan);
    ReadDouble(c, a.maxSpan);
    ReadDouble(c, a.fifth);
    ReadString(c, a.title);
    ReadBool(c, a.gridHidden);
    ReadUInt32(c, a.gridColour);
    return ReadUInt32(c, a.gridStyle);
}

bool CBufferReader::ReadSerieConfig(const uint8_t*& c, SerieConfig& s) const {
    ReadUInt32(c, s.kind);
    ReadString(c, s.name);
    ReadAxis(c, s.x);
    ReadAxis(c, s.y);
    ReadString(c, s.displayName);
    // The kind decides how many bytes follow the common fields: 24 for kind 0, 20 for kinds 1 and
    // 2, and 32 for kind 3. An unknown kind has no known length, so reading stops there.
    switch (s.kind) {
    case 0:
        ReadDouble(c, s.baseValue);
        ReadUInt32(c, s.pointShape);
        ReadUInt32(c, s.pointWidth);
        ReadUInt32(c, s.pointHeight);
        return ReadUInt32(c, s.colour);
    case 1:
        ReadDouble(c, s.baseValue);
        ReadUInt32(c, s.lineWidth);
        ReadUInt32(c, s.colour);
        return ReadBool(c, s.smooth);
    case 2:
        ReadDouble(c, s.baseValue);
        ReadUInt32(c, s.barWidth);
        ReadUInt32(c, s.colour);
        return ReadUInt32(c, s.colour2);
    case 3:
        ReadDouble(c, s.baseValue);
        ReadUInt32(c, s.pointShape);
        ReadUInt32(c, s.pointWidth);
        ReadUInt32(c, s.pointHeight);
        ReadUInt32(c, s.colour);
        ReadUInt32(c, s.lineWidth);
        return ReadBool(c, s.smooth);
    default:
        return false;
    }
}

bool CBufferReader::ReadPoint(const uint8_t*& c, PluginPoint& p) const {
    ReadDouble(c, p.x);
    ReadDouble(c, p.y);
    ReadUInt32(c, p.colour);
    ReadUInt32(c, p.colour2);
    ReadString(c, p.serie);
    ReadString(c, p.label);
    ReadString(c, p.third);
    return ReadString(c, p.fourth);
}

bool CBufferReader::ReadDItem(const uint8_t*& c, PluginDItem& item) const {
    uint32_t count;
    if (!ReadString(c, item.name) || !ReadUInt32(c, count))
        return false;
    // The count needs no limit of its own: an entry takes at least 8 bytes, so a count too large
    // for the payload ends in a failed read. Entries read before that stay in the item.
    for (uint32_t i = 0; i < count; ++i) {
        std::pair<std::u16string, int32_t> entry;
        if (!ReadString(c, entry.first) || !ReadInt32(c, entry.second))
            return false;
        item.entries.push_back(std::move(entry));
    }
    return true;
}
