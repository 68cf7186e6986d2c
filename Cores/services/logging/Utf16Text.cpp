// UTF-8 decoding for the UTF-16 measure and form of log texts.
#include "Cores/services/logging/Utf16Text.h"

namespace LogText {

namespace {
constexpr uint32_t kReplacement = 0xFFFD;

size_t Units(uint32_t codePoint) {
    return codePoint >= 0x10000 ? 2 : 1;
}

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void PutUnit(std::string& out, uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}
} // namespace

bool DecodeUtf8(const unsigned char* s, size_t n, uint32_t& codePoint, size_t& length) {
    length = 1;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        codePoint = b0;
        return true;
    }
    size_t need;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (n < need)
        return false;
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    codePoint = cp;
    length = need;
    return true;
}

bool AppendCut(std::string& out, std::string_view src, size_t& unitsLeft) {
    const auto* s = reinterpret_cast<const unsigned char*>(src.data());
    size_t pos = 0;
    while (pos < src.size()) {
        uint32_t cp;
        size_t length;
        if (!DecodeUtf8(s + pos, src.size() - pos, cp, length))
            cp = kReplacement;
        const size_t units = Units(cp);
        if (units > unitsLeft)
            return false;
        unitsLeft -= units;
        if (cp == kReplacement)
            PutUtf8(out, cp);
        else
            out.append(src.data() + pos, length);
        pos += length;
    }
    return true;
}

void AppendUtf16Le(std::string& out, std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp;
        size_t length;
        if (!DecodeUtf8(s + pos, utf8.size() - pos, cp, length))
            cp = kReplacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PutUnit(out, 0xD800 | (cp >> 10));
            PutUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
        pos += length;
    }
}

size_t Utf16Length(std::string_view utf8) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t pos = 0;
    size_t units = 0;
    while (pos < utf8.size()) {
        uint32_t cp;
        size_t length;
        if (!DecodeUtf8(s + pos, utf8.size() - pos, cp, length))
            cp = kReplacement;
        units += Units(cp);
        pos += length;
    }
    return units;
}

} // namespace LogText
