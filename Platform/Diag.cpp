// Platform diag lines: to the installed sink, else standard error.
#include "Platform/Diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Platform {

namespace {
std::atomic<DiagSink> g_sink{nullptr};
}

void SetDiagSink(DiagSink sink) { g_sink = sink; }

void DiagLog(int level, const char* location, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off; the buffer is always terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Loading the pointer once keeps a concurrent SetDiagSink from clearing it between the test
    // and the call.
    if (DiagSink sink = g_sink.load()) {
        sink(level, location ? location : "", text);
        return;
    }
    std::fprintf(stderr, "%d %s%s\n", level, location ? location : "", text);
}

} // namespace Platform
