// 8-bit texts of trace messages as UTF-8, and the small number renderers the text getters share.
#pragma once

#include "Platform/Format.h"
#include "Platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

// 8-bit text: kept when valid UTF-8, else read as code page 936.
using Platform::Text::AppendNarrowText;

// A text line made fit for one row: backspace and NUL characters removed; with whitespace
// also CR and LF each become a blank and a tab two blanks. Appended as UTF-8.
void AppendCleanLine(std::string& out, const uint8_t* text, size_t n, bool whitespace);

// "00" to "99", two digits a step.
inline constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546"
    "474849505152535455565758596061626364656667686970717273747576777879808182838485868788899091"
    "9293949596979899";

// Decimal digits of value, at least minDigits of them (as "%N.Nu"), into a buffer that has room
// (20 digits at most); answers the end of the digits. Inline: every row writes dozens of them.
inline char* WriteUnsigned(char* at, uint64_t value, int minDigits = 1) {
    int digits = 1;
    for (uint64_t limit = 10; digits < 20 && value >= limit; limit *= 10)
        ++digits;
    char* const end = at + (digits > minDigits ? digits : minDigits);
    char* p = end;
    while (value >= 100) {
        const auto pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        p -= 2;
        p[0] = kDigitPairs[pair];
        p[1] = kDigitPairs[pair + 1];
    }
    if (value >= 10) {
        p -= 2;
        p[0] = kDigitPairs[value * 2];
        p[1] = kDigitPairs[value * 2 + 1];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    while (p > at)
        *--p = '0';
    return end;
}

// The same appended to out.
inline void AppendUnsigned(std::string& out, uint64_t value, int minDigits = 1) {
    char digits[24];
    if (minDigits > 20) {
        out.append(static_cast<size_t>(minDigits - 20), '0');
        minDigits = 20;
    }
    out.append(digits, WriteUnsigned(digits, value, minDigits));
}

inline void AppendSigned(std::string& out, int64_t value) {
    char digits[24];
    char* at = digits;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    out.append(digits, WriteUnsigned(at, magnitude, 1));
}

// Hexadecimal digits of value, at least minDigits of them (as "%N.Nx" or "%N.NX").
inline void AppendHex(std::string& out, uint64_t value, int minDigits = 1, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buffer[32];
    char* const end = buffer + sizeof buffer;
    char* p = end;
    do {
        *--p = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (auto n = static_cast<int>(end - p); n < minDigits && p > buffer; ++n)
        *--p = '0';
    out.append(p, end);
}

// printf into out, appended.
void AppendFormat(std::string& out, const char* format, ...) ORVA_PRINTF(2, 3);
