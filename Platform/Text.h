// Text conversions shared by the archive, settings, databases, logging and decoders: UTF-8
// checks, UTF-16 and code page 936, and the rule for 8-bit text written on the Windows side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform::Text {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character at s (n > 0 bytes there): its code point and byte length. False (length 1)
// for bytes that are no valid UTF-8: overlong forms, surrogates and values beyond U+10FFFF.
bool DecodeUtf8(const uint8_t* s, size_t n, uint32_t& codePoint, size_t& length);
void AppendUtf8(std::string& out, uint32_t codePoint);

bool IsAscii(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
std::u16string Utf8ToUtf16(std::string_view utf8);     // invalid bytes: U+FFFD
std::string Utf16ToUtf8(std::u16string_view text);     // lone surrogates: U+FFFD
std::string Cp936ToUtf8(std::string_view bytes);       // undecodable bytes: U+FFFD
std::string Utf8ToCp936(std::string_view utf8);        // unmapped or invalid: "?"

// 8-bit text as UTF-8: kept when valid UTF-8, else read as code page 936.
std::string NarrowToUtf8(std::string_view bytes);
void AppendNarrowText(std::string& out, const char* text, size_t n);
inline void AppendNarrowText(std::string& out, const uint8_t* text, size_t n) {
    AppendNarrowText(out, reinterpret_cast<const char*>(text), n);
}

} // namespace Platform::Text
