// The calendar time kept in trace messages and log headers, with its 16-byte serialised form.
#pragma once

#include "Platform/Time.h"

namespace Platform {
class Archive;
}

class CSystemTime {
public:
    CSystemTime() = default; // all eight words zero
    explicit CSystemTime(const SYSTEMTIME& time) : m_time(time) {}
    CSystemTime(const CSystemTime&) = default;
    CSystemTime& operator=(const CSystemTime&) = default;
    virtual ~CSystemTime() = default;

    // Writes the eight words in order (year, month, day of week, day, hour, minute, second,
    // milliseconds), little-endian: 16 bytes, no tag or length.
    void Serialize(void* out) const;
    // The same 16 bytes stored into or loaded from an archive.
    void Serialize(Platform::Archive& ar);

    SYSTEMTIME m_time{};
};
