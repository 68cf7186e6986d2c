// Hexadecimal text of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class CUtil {
public:
    virtual ~CUtil() = default;

    // Two upper-case hex digits per byte, each pair followed by a blank when spaced (the last
    // one too). No NUL is written: the caller sizes out to 2 or 3 characters a byte.
    static void Data2HexWString(const uint8_t* data, size_t count, char* out, bool spaced);
    // Two upper-case hex digits into out[0] and out[1]; no NUL. The text is UTF-8 inside, so
    // the wide form writes the same characters.
    static void Num2Hex(uint8_t value, char* out);
    static void Num2HexW(uint8_t value, char* out);
};
