// A stand-in for the export library: counts the starts and keeps the last argument, which a
// test reads through the same loaded library.
#include <atomic>

namespace {
std::atomic<int> g_starts{0};
std::atomic<int> g_lastArgument{-1};
} // namespace

extern "C" __attribute__((visibility("default"))) void StartExportLog(int argument) {
    g_lastArgument = argument;
    ++g_starts;
}

extern "C" __attribute__((visibility("default"))) int StubExportStarts(int* lastArgument) {
    if (lastArgument)
        *lastArgument = g_lastArgument;
    return g_starts;
}
