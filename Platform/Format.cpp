// printf texts of any length.
#include "Platform/Format.h"

#include <cstdarg>
#include <cstdio>

namespace Platform {

// Formats in two passes: the first only measures, on a copy because a pass uses up its argument
// list; a zero or negative size gives an empty string.
std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        // Room for the terminating null that vsnprintf writes: "42" needs 3 bytes and is then cut
        // to 2.
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(size));
    }
    va_end(args);
    return text;
}

} // namespace Platform
