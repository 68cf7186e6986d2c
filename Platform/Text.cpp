// Text conversions: UTF-8, UTF-16 and code page 936.
#include "Platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace Platform::Text {

// Converts text between UTF-8, UTF-16 and code page 936, substituting a marker for what cannot be
// converted instead of failing. DecodeUtf8 is the one place that judges UTF-8: validation, the
// conversion to UTF-16 and the error recovery of Utf8ToCp936 step through their input by the
// length it reports. AppendUtf8 is its counterpart for output. Code page work goes through iconv,
// with an ASCII-only fallback when no converter can be opened. The functions keep no state between
// calls.
bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return (ch & 0x80) == 0; });
}

bool DecodeUtf8(const uint8_t* s, size_t n, uint32_t& codePoint, size_t& length) {
    // Set before any test so that a caller can always advance by length, even after a failure;
    // otherwise its loop would stand still on a bad byte.
    length = 1;
    const uint8_t b0 = s[0];
    if (b0 < 0x80) {
        codePoint = b0;
        return true;
    }
    size_t need;
    uint32_t cp;
    uint32_t min;
    // The lead byte gives the sequence length and the first payload bits. min is the smallest
    // value that needs this length, used below to refuse overlong forms.
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // A sequence cut off by the end of the buffer; checked before the loop reads past n.
    if (n < need)
        return false;
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits. E4 B8 AD starts with 0x4, becomes 0x138 and ends
        // as 0x4E2D.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // C0 80, for example, decodes to 0, which is below its min of 0x80 and so is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    codePoint = cp;
    length = need;
    return true;
}

// The value is not checked, so callers must pass no surrogates and nothing above 0x10FFFF. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c;
        size_t length;
        if (!DecodeUtf8(s + i, bytes.size() - i, c, length))
            return false;
        i += length;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // No sequence yields more UTF-16 units than it has bytes (four bytes give two units), so this
    // reservation is always enough.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = 0;
        size_t length;
        if (!DecodeUtf8(s + i, utf8.size() - i, c, length))
            c = kReplacement;
        i += length;
        if (c >= 0x10000) {
            // Characters beyond 0xFFFF become a surrogate pair. U+1F600 leaves 0xF600 here, whose
            // upper bits give D83D and whose lower ten give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts only with a low one right behind it. D83D DE00 combines to
        // 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra increment skips the second half.
        // Without a partner only this unit is replaced, and the next one is judged by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Cp936ToUtf8(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII survives.
        std::string out;
        // This works per byte, so a two-byte character gives two replacements, or one followed by
        // an ASCII character when its second byte is below 0x80.
        for (char ch : bytes)
            (ch & 0x80) ? AppendUtf8(out, kReplacement) : void(out += ch);
        return out;
    }
    std::string out;
    // A private copy, because iconv takes a non-const pointer and moves it along.
    std::string in(bytes);
    char* src = in.data();
    size_t srcLeft = in.size();
    char chunk[1024];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Taken over before the error check, since iconv may have converted good text ahead of the
        // bad byte. E2BIG only means that chunk is full, and the next pass goes on from src.
        out.append(chunk, sizeof chunk - dstLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut sequence: one replacement for its first byte, then go on.
            AppendUtf8(out, kReplacement);
            ++src;
            --srcLeft;
            // Puts the converter back into its initial state before it goes on behind the skipped
            // byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string Utf8ToCp936(std::string_view utf8) {
    // ASCII bytes are the same in both encodings, so no converter is needed.
    if (IsAscii(utf8))
        return std::string(utf8);
    iconv_t cd = iconv_open("CP936", "UTF-8");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char ch : utf8)
            out += (ch & 0x80) ? '?' : ch;
        return out;
    }
    std::string in(utf8);
    char* src = in.data();
    size_t srcLeft = in.size();
    char chunk[1024];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, sizeof chunk - dstLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // A character the code page lacks, or bytes that are no UTF-8: one "?" for each.
            uint32_t codePoint = 0;
            size_t length = 1;
            // Only length matters here. A valid character that the code page lacks is skipped
            // whole, so a four-byte emoji gives one "?"; for invalid bytes length is 1.
            DecodeUtf8(reinterpret_cast<const uint8_t*>(src), srcLeft, codePoint, length);
            out += '?';
            src += length;
            srcLeft -= length;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

std::string NarrowToUtf8(std::string_view bytes) {
    // UTF-8 has to be tried first, because bytes that are valid UTF-8 may also be readable as code
    // page 936. D6 D0 fails here, as D0 is no continuation byte, and is then read as U+4E2D.
    if (IsAscii(bytes) || IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp936ToUtf8(bytes);
}

// Applies the rule of NarrowToUtf8, but appends text that needs no conversion without a temporary
// string. The text needs no terminator.
void AppendNarrowText(std::string& out, const char* text, size_t n) {
    const std::string_view bytes(text, n);
    if (IsAscii(bytes) || IsValidUtf8(bytes))
        out.append(bytes);
    else
        out += Cp936ToUtf8(bytes);
}

} // namespace Platform::Text
