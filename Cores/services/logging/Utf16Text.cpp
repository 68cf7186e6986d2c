// UTF-8 decoding for the UTF-16 measure and form of log texts.
#include "Cores/services/logging/Utf16Text.h"

#include "Platform/Text.h"

namespace LogText {

namespace {
// One loop decodes UTF-8 character by character, and cutting, converting and measuring are
// visitors of that loop. They therefore agree on where characters end and count an invalid
// sequence as one unit.
constexpr uint32_t kReplacement = 0xFFFD;

size_t Units(uint32_t codePoint) {
    return codePoint >= 0x10000 ? 2 : 1;
}

void PutUnit(std::string& out, uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// Calls visit(codePoint, offset, length) for each character of text, bytes that are not valid
// UTF-8 as U+FFFD, until visit answers false; false then.
template <typename Visit> bool ForEachCharacter(std::string_view text, Visit visit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t cp;
        size_t length;
        if (!Platform::Text::DecodeUtf8(s + pos, text.size() - pos, cp, length))
            cp = kReplacement;
        if (!visit(cp, pos, length))
            return false;
        pos += length;
    }
    return true;
}
} // namespace

bool AppendCut(std::string& out, std::string_view src, size_t& unitsLeft) {
    return ForEachCharacter(src, [&](uint32_t cp, size_t pos, size_t length) {
        const size_t units = Units(cp);
        // Stops the walk even if a later, smaller character would fit: with one unit left, U+1F600
        // needs two, so the unit stays unused.
        if (units > unitsLeft)
            return false;
        unitsLeft -= units;
        // Copying the source here would carry invalid bytes into out; a genuine U+FFFD gives the
        // same bytes either way.
        if (cp == kReplacement)
            Platform::Text::AppendUtf8(out, cp);
        else
            out.append(src.data() + pos, length);
        return true;
    });
}

void AppendUtf16Le(std::string& out, std::string_view utf8) {
    ForEachCharacter(utf8, [&](uint32_t cp, size_t, size_t) {
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00, written
            // as bytes 3D D8 00 DE.
            cp -= 0x10000;
            PutUnit(out, 0xD800 | (cp >> 10));
            PutUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            PutUnit(out, cp);
        }
        return true;
    });
}

size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    ForEachCharacter(utf8, [&](uint32_t cp, size_t, size_t) {
        units += Units(cp);
        return true;
    });
    return units;
}

} // namespace LogText
