// The platform layer's own diagnostic lines. The core installs a sink that forwards them to its
// logger; without one they go to standard error.
#pragma once

#include "Platform/Format.h"

namespace Platform {

// Levels have the logger's values (WARN 30000, ERROR 40000, ...).
using DiagSink = void (*)(int level, const char* location, const char* text);

void SetDiagSink(DiagSink sink);
void DiagLog(int level, const char* location, const char* format, ...) ORVA_PRINTF(3, 4);

} // namespace Platform
