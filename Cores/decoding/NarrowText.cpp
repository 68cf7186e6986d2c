// 8-bit text conversion and number rendering of the decoders.
#include "Cores/decoding/NarrowText.h"


#include <cstdarg>
#include <cstdio>
#include <cstring>

// Cleans trace text for a single row and renders printf-style numbers, both appending to the
// caller's string. Bytes are filtered one by one before any decoding, and the whole line is then
// converted at once, so that multi-byte characters are not split.
void AppendCleanLine(std::string& out, const uint8_t* text, size_t n, bool whitespace) {
    std::string line;
    line.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(text[i]);
        if (c == '\b' || c == '\0')
            continue;
        if (whitespace && (c == '\r' || c == '\n'))
            line += ' ';
        else if (whitespace && c == '\t')
            line += "  ";
        else
            line += c;
    }
    Platform::Text::AppendNarrowText(out, line.data(), line.size());
}

void AppendFormat(std::string& out, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
    } else {
        const size_t at = out.size();
        // One extra byte takes the terminating NUL and is cut off afterwards: 300 characters need
        // 301.
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}
