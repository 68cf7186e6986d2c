// Extraction without windows: copies the records of a message range of a log into a new log
// beside it, with the log's header behind them, and builds the new log's index.
#pragma once

#include <cstdint>
#include <string>

// What the extraction reports to its dialog; every call comes from the worker thread.
class IExtractView {
public:
    virtual ~IExtractView() = default;
    virtual void SetProgress(int percent) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    // The window the index build reports its percentages to (IndexProgressCallback); may be null.
    virtual void* ProgressWindow() = 0;
};

class CLogExtractor {
public:
    static constexpr uint32_t kProgressMessage = 0x0400 + 1; // WM_USER + 1
    static constexpr uint32_t kBlock = 32768;

    // "<folder>/<title>__Extracted.vtq" beside the log.
    static std::string OutputPathOf(const std::string& logPath);
    // first <= from <= to <= last, all unsigned.
    static bool IsValidRange(uint64_t first, uint64_t last, uint64_t from, uint64_t to);
    // Copies the records of the first element numbered at least from through the last numbered
    // at most to. 1 on success; failures show their box or set the status (view may be null).
    static int Extract(const std::string& logPath, uint64_t from, uint64_t to,
                       const std::string& outputPath, IExtractView* view);
};
