// Compiler checks for printf-style formats used in log and message texts, and such a text made
// into a string.
#pragma once

#include <string>

#if defined(__GNUC__)
#define ORVA_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ORVA_PRINTF(fmtIndex, firstArg)
#endif

namespace Platform {

// The text printf writes for format and the arguments, of any length.
std::string FormatText(const char* format, ...) ORVA_PRINTF(1, 2);

} // namespace Platform
