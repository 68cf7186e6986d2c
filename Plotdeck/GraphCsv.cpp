/*
 * Turns the points of one series into a CSV file. ExportSerie reads the point queue in batches by
 * position, formats the time of each matching point with TimeText and hands the line to a
 * CCsvFile, which collects text in memory and writes it in large blocks. Open must succeed before
 * AddLine, and success is known only after Close, because the last block is written there. A write
 * error sticks: it refuses further lines and makes Close delete the file.
 */
#include "Plotdeck/GraphCsv.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Time.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace PlotdeckCsv {

namespace {
void Append(std::string& out, long long value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}
void Append3(std::string& out, long long value) {
    out.push_back(static_cast<char>('0' + value / 100 % 10));
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}
void AppendClock(std::string& out, long long h, long long m, long long s, long long ms) {
    Append(out, h);
    out.push_back(':');
    Append(out, m);
    out.push_back(':');
    Append(out, s);
    out.push_back('.');
    Append3(out, ms);
}
void Append2(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}
} // namespace

// Works on whole milliseconds cut towards zero: 3661.5 s gives 3661500, so h = 1, m = 61 % 60 = 1,
// s = 1 and the text is "1:1:1.500". Hours, minutes and seconds are not padded.
std::string TimeText(double x, bool pcTime) {
    std::string out;
    const double ms = std::trunc(x * 1000.0);
    if (!pcTime) {
        // The negated test also catches NaN, whose cast to an integer would be undefined.
        if (!(ms >= 0) || ms > 2147483647.0)
            return "N/A";
        const long long t = static_cast<long long>(ms);
        AppendClock(out, t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
        return out;
    }
    // The bound lies below the largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
    if (!(ms >= 0) || ms > 9.2e18)
        return "N/A";
    const long long t = static_cast<long long>(ms);
    const long long whole = t / 1000;
    SYSTEMTIME st{};
    Platform::SecondsToUtc(whole, st);
    Append(out, st.wYear);
    out.push_back('-');
    Append2(out, st.wMonth);
    out.push_back('-');
    Append2(out, st.wDay);
    out.push_back(' ');
    // The clock comes straight from the second count, since days start at multiples of 86400;
    // SecondsToUtc supplies just the date.
    AppendClock(out, whole / 3600 % 24, whole / 60 % 60, whole % 60, t % 1000);
    return out;
}

bool IsPlainFileName(std::string_view name) {
    // A NUL matters because fopen takes a C string: the name would end there and lose its ".csv".
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string CsvPath(const std::string& folder, const std::string& serie) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + serie + ".csv";
}

CCsvFile::~CCsvFile() {
    if (m_file)
        Close();
}

bool CCsvFile::Open(const std::string& path) {
    m_path = path;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        m_errno = errno;
        return false;
    }
    // Our own buffer decides the write size.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_buffer.reserve(kBufferBytes + 128);
    return true;
}

bool CCsvFile::AddLine(uint64_t number, std::string_view time, double y) {
    if (!m_file || m_failed)
        return false;
    // The break goes in front of every line but the first, which leaves none after the last. An
    // empty buffer could not stand for "first line", as Flush empties it too.
    if (m_any)
        m_buffer.append("\r\n");
    m_any = true;
    char text[400]; // "%f" of the largest double has 309 digits before the point
    m_buffer.append(text, std::to_chars(text, text + sizeof text, number).ptr);
    m_buffer.push_back(',');
    m_buffer.append(time);
    m_buffer.push_back(',');
    auto r = std::to_chars(text, text + sizeof text, y, std::chars_format::fixed, 6);
    if (r.ec == std::errc())
        m_buffer.append(text, r.ptr);
    return m_buffer.size() < kBufferBytes || Flush();
}

bool CCsvFile::Flush() {
    if (m_buffer.empty())
        return true;
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size()) {
        m_errno = errno;
        m_failed = true;
    }
    m_buffer.clear();
    return !m_failed;
}

bool CCsvFile::Close() {
    if (!m_file)
        return false;
    Flush();
    // fclose can report a write error of its own; an earlier error keeps its errno.
    if (std::fclose(m_file) != 0 && !m_failed) {
        m_errno = errno;
        m_failed = true;
    }
    m_file = nullptr;
    if (m_failed)
        std::remove(m_path.c_str());
    return !m_failed;
}

bool ExportSerie(CGraphFIFO& fifo, const SExportSerie& serie, int32_t deviceFilter,
                 const std::string& folder, const std::atomic<bool>& stop) {
    const std::string path = CsvPath(folder, serie.name);
    if (!IsPlainFileName(serie.name)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CPlotdeckView", "ExportSeriesToCSVFunc"),
                     "Export to csv failed:%s", path.c_str());
        return false;
    }
    CCsvFile file;
    if (!file.Open(path)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CPlotdeckView", "ExportSeriesToCSVFunc"),
                     "Export to csv failed:%s (%s)", path.c_str(), std::strerror(file.Error()));
        return false;
    }
    uint64_t position = 0;
    std::vector<CGxMessage*> batch;
    bool ok = true;
    // Stop is looked at between batches. A stopped export keeps the lines written so far and still
    // returns true.
    while (ok && !stop.load(std::memory_order_relaxed)) {
        batch.clear();
        if (fifo.GetBatch(position, batch, 4096) == 0)
            break;
        for (CGxMessage* item : batch) {
            const GraphPoint& p = item->Point();
            if (ok && p.nEnum == serie.nEnum && (deviceFilter == -1 || p.device == deviceFilter))
                ok = file.AddLine(p.messageNumber, TimeText(p.x, serie.pcTime), p.y);
            // GetBatch took a reference for each item, so the loop goes on releasing after a
            // failed line instead of breaking out.
            item->Release();
        }
    }
    // Close comes first in the condition so that it runs even when a line has failed.
    if (!file.Close() || !ok) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CPlotdeckView", "ExportSeriesToCSVFunc"),
                     "Export to csv failed:%s (%s)", path.c_str(), std::strerror(file.Error()));
        return false;
    }
    return true;
}

} // namespace PlotdeckCsv
