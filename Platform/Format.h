// Compiler checks for printf-style formats used in log and message texts.
#pragma once

#if defined(__GNUC__)
#define ORVA_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ORVA_PRINTF(fmtIndex, firstArg)
#endif
