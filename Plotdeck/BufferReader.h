// The reader of graph plug-in result blocks, and the records it reads. Every item is read only
// when it lies wholly within the payload (and the block); a failed read leaves its target and the
// cursor as they were.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AxisConfig {
    uint32_t kind = 0;
    double initialMin = 0;
    double initialMax = 0;
    double minSpan = 0;
    double maxSpan = 0;
    double fifth = 0;
    std::u16string title;
    bool gridHidden = false;
    uint32_t gridColour = 0;
    uint32_t gridStyle = 0;
};

struct SerieConfig {
    uint32_t kind = 0;
    std::u16string name;
    AxisConfig x;
    AxisConfig y;
    std::u16string displayName;
    double baseValue = 0;
    uint32_t pointShape = 0;
    uint32_t pointWidth = 0;
    uint32_t pointHeight = 0;
    uint32_t colour = 0;
    uint32_t lineWidth = 0;
    bool smooth = false;
    uint32_t barWidth = 0;
    uint32_t colour2 = 0;
};

struct DSeriesEntry {
    std::u16string name;
    std::u16string config;
};

// One point record as a plug-in writes it.
struct PluginPoint {
    double x = 0;
    double y = 0;
    uint32_t colour = 0;
    uint32_t colour2 = 0;
    std::u16string serie, label, third, fourth;
};

struct PluginDItem {
    std::u16string name;
    std::vector<std::pair<std::u16string, int32_t>> entries;
};

class CBufferReader {
public:
    static constexpr uint32_t kHeaderSize = 4;
    static constexpr uint32_t kMaxStringUnits = 0x3FFFFFFF;

    // The caller's block, never freed. A length word past the capacity is not trusted.
    CBufferReader(const uint8_t* block, int32_t capacity);

    const uint8_t* Begin() const { return m_block + kHeaderSize; }
    bool InRange(const uint8_t* at, int64_t count) const;

    bool ReadUInt32(const uint8_t*& cursor, uint32_t& value) const;
    bool ReadInt32(const uint8_t*& cursor, int32_t& value) const;
    bool ReadDouble(const uint8_t*& cursor, double& value) const;
    bool ReadBool(const uint8_t*& cursor, bool& value) const;
    bool ReadString(const uint8_t*& cursor, std::u16string& text) const;

    bool ReadAxis(const uint8_t*& cursor, AxisConfig& axis) const;
    bool ReadSerieConfig(const uint8_t*& cursor, SerieConfig& config) const;
    bool ReadPoint(const uint8_t*& cursor, PluginPoint& point) const;
    bool ReadDItem(const uint8_t*& cursor, PluginDItem& item) const;

private:
    bool ReadRaw(const uint8_t*& cursor, void* out, uint32_t n) const;

    const uint8_t* m_block;
    const uint8_t* m_end; // payload end
};
