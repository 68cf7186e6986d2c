// Serialised form of CSystemTime.
#include "Cores/services/SystemTime.h"

#include "Platform/Archive.h"

#include <cstdint>

// Both forms walk the eight words of m_time in one fixed order, with the day of the week third, so
// their two lists must change together. This one needs room for 16 bytes at out.
void CSystemTime::Serialize(void* out) const {
    const uint16_t words[8] = {m_time.wYear,   m_time.wMonth,       m_time.wDayOfWeek,
                               m_time.wDay,    m_time.wHour,        m_time.wMinute,
                               m_time.wSecond, m_time.wMilliseconds};
    // Byte by byte, so the file form stays little-endian whatever the host's order.
    auto* bytes = static_cast<uint8_t*>(out);
    // The low byte goes first: the year 2024 is 0x07E8 and is written as E8, 07.
    for (uint16_t word : words) {
        *bytes++ = static_cast<uint8_t>(word & 0xFF);
        *bytes++ = static_cast<uint8_t>(word >> 8);
    }
}

void CSystemTime::Serialize(Platform::Archive& ar) {
    uint16_t* words[8] = {&m_time.wYear,   &m_time.wMonth,       &m_time.wDayOfWeek,
                          &m_time.wDay,    &m_time.wHour,        &m_time.wMinute,
                          &m_time.wSecond, &m_time.wMilliseconds};
    // Pointers let one loop serve both directions; loading overwrites m_time word by word.
    for (uint16_t* word : words) {
        if (ar.IsStoring())
            ar << *word;
        else
            ar >> *word;
    }
}
