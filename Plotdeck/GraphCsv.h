// CSV export of one graph series from the point queue: "number,time,y" lines in C-locale text,
// CRLF between lines and none after the last, written in 64 KiB blocks. No Qt.
#pragma once

#include "Plotdeck/GraphFIFO.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace PlotdeckCsv {

constexpr size_t kBufferBytes = 64 * 1024;

// The time text of x seconds: elapsed "h:m:s.mmm" ("N/A" below 0 or past 32-bit milliseconds), or
// for a PC-time axis the wall-clock "YYYY-MM-DD h:m:s.mmm".
std::string TimeText(double x, bool pcTime);
// A name that is one plain file name: not empty, not "." or "..", no '/' and no NUL.
bool IsPlainFileName(std::string_view name);
std::string CsvPath(const std::string& folder, const std::string& serie);

class CCsvFile {
public:
    CCsvFile() = default;
    ~CCsvFile();
    CCsvFile(const CCsvFile&) = delete;
    CCsvFile& operator=(const CCsvFile&) = delete;

    bool Open(const std::string& path); // create or truncate
    bool AddLine(uint64_t number, std::string_view time, double y);
    // Writes what is buffered and closes; a failed write removes the file. errno tells why.
    bool Close();
    int Error() const { return m_errno; }

private:
    bool Flush();

    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_buffer;
    bool m_any = false;
    bool m_failed = false;
    int m_errno = 0;
};

struct SExportSerie {
    std::string name; // UTF-8, the file's name without ".csv"
    int32_t nEnum = -1;
    bool pcTime = false;
};

// Writes the series' points (its nEnum, devices passing the filter, -1 all) from the queue's
// base on until the queue ends or stop is set. False, logged, when the name is not a plain file
// name or the file cannot be written (nothing is left behind then).
bool ExportSerie(CGraphFIFO& fifo, const SExportSerie& serie, int32_t deviceFilter,
                 const std::string& folder, const std::atomic<bool>& stop);

} // namespace PlotdeckCsv
