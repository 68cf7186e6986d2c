/*
 * Cuts the records of a range of message numbers out of a log and writes them as a new log with
 * its own index. The source log's index turns the two numbers into one byte range, which is copied
 * block by block and followed by the source's header. The offset word at the start of the new file
 * is filled in last, and the index build then reads the closed file. Each failure returns 0 and
 * leaves a status text on the view, if there is one.
 */
#include "Logger/LogExtractor.h"

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"

#include <cstdio>
#include <vector>

namespace {

void Status(IExtractView* view, const std::string& text) {
    if (view)
        view->SetStatus(text);
}

// An empty box text leaves out the message box, but the status is set either way. The 0 is
// Extract's failure result, so callers return it directly.
int Failed(IExtractView* view, const std::string& box) {
    if (!box.empty())
        Platform::ShowMessage(box);
    Status(view, "Extracting failed!");
    return 0;
}

// Index of the first element numbered at least number (count when none): element numbers
// increase along the index.
uint64_t LowerBound(CLogDescrFile& index, uint64_t count, uint64_t number, bool& ok) {
    // The answer stays within [low, high]. With elements 10, 20, 30 and number 15, mid is first 1
    // (20, so high = 1), then 0 (10, so low = 1), and the answer is 1.
    uint64_t low = 0, high = count;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        DescrElement e;
        if (!index.ReadElement(CLogDescrFile::kHeaderSize + mid * CLogDescrFile::kElementSize, e)) {
            // ok is cleared here and not set again, so one flag serves both searches. Once it is
            // false, the returned count is no answer.
            ok = false;
            return count;
        }
        if (e.number < number)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace

std::string CLogExtractor::OutputPathOf(const std::string& logPath) {
    std::string folder = FileSys::GetPathInAllPath(logPath);
    return folder + FileSys::GetTitleInPath(FileSys::GetNameInPath(logPath)) + "__Extracted.vtq";
}

bool CLogExtractor::IsValidRange(uint64_t first, uint64_t last, uint64_t from, uint64_t to) {
    return first <= from && from <= to && to <= last;
}

int CLogExtractor::Extract(const std::string& logPath, uint64_t from, uint64_t to,
                           const std::string& outputPath, IExtractView* view) {
    uint64_t begin = 0, end = 0; // record bytes [begin, end) of the log
    {
        CLogDescrFile index("Logger");
        if (!index.Open(logPath, 0, 0, 0)) {
            index.Close();
            return Failed(view, "Open ILD file failed");
        }
        std::string indexPath = logPath;
        FileSys::ReplaceExtension(indexPath, "lif");
        const uint64_t length = FileSys::GetFileSize(indexPath);
        // The division drops a partly written element at the end, and the length test keeps the
        // subtraction from wrapping below zero.
        const uint64_t count =
            length > CLogDescrFile::kHeaderSize
                ? (length - CLogDescrFile::kHeaderSize) / CLogDescrFile::kElementSize
                : 0;
        bool ok = true;
        // With elements 10, 20, 30 and the range 15 to 25, firstElement is 1 and aboveLast is 2,
        // so element 1 alone is taken. For 21 to 25 both are 2 and nothing is found. The largest
        // possible number skips the second search, because adding 1 would wrap to 0.
        const uint64_t firstElement = LowerBound(index, count, from, ok);
        // The last element numbered at most to: one before the first above it.
        const uint64_t aboveLast = to == ~0ull ? count : LowerBound(index, count, to + 1, ok);
        DescrElement a, b;
        const bool found =
            ok && firstElement < count && aboveLast > 0 && firstElement < aboveLast &&
            index.ReadElement(
                CLogDescrFile::kHeaderSize + firstElement * CLogDescrFile::kElementSize, a) &&
            index.ReadElement(
                CLogDescrFile::kHeaderSize + (aboveLast - 1) * CLogDescrFile::kElementSize, b);
        index.Close();
        if (!found || a.offset == 0xFFFFFFFFu || b.offset == 0xFFFFFFFFu) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogExtractor", "Extract"),
                         "No message of %llu..%llu in %s", static_cast<unsigned long long>(from),
                         static_cast<unsigned long long>(to), logPath.c_str());
            return Failed(view, "");
        }
        begin = a.offset;
        // Widened before the addition, so the sum cannot wrap at 32 bits. Offset 1000 and length
        // 200 give 1200, one past the last byte.
        end = static_cast<uint64_t>(b.offset) + b.length;
        if (end <= begin)
            return Failed(view, "");
    }

    FILE* out = std::fopen(outputPath.c_str(), "wb");
    if (out == nullptr)
        return Failed(view, "Create vtq file failed");
    CLogFile log;
    if (!log.Open(logPath, 0, 0, 1)) {
        std::fclose(out);
        return Failed(view, "Open vtq file failed");
    }

    Status(view, "Extracting messages...");
    bool written = true;
    try {
        // Holds the place of the header offset, which is unknown until the records are copied. A
        // file left with 0 here is what CLogLoader::RecoverUnfinished takes for an unfinished log.
        const uint32_t zero = 0;
        written = std::fwrite(&zero, 4, 1, out) == 1;
        const uint64_t headerPosition = log.GetHeaderPosition();
        // Keeps header bytes out of the record part when the index reaches past the start of the
        // header.
        if (end > headerPosition)
            end = headerPosition;
        const uint64_t total = end > begin ? end - begin : 0;
        std::vector<uint8_t> block(kBlock);
        log.Seek(static_cast<int64_t>(begin), Platform::File::begin);
        uint64_t remaining = total;
        int lastPercent = -1;
        while (written && remaining > 0) {
            const size_t want = static_cast<size_t>(remaining < kBlock ? remaining : kBlock);
            const size_t got = log.Read(block.data(), want);
            if (got == 0)
                break;
            written = std::fwrite(block.data(), 1, got, out) == got;
            remaining -= got;
            // With total 100000, the first full block leaves 67232, and 100 - 67 gives 33. The
            // loop condition rules out a total of 0.
            const int percent = static_cast<int>(100 - remaining * 100 / total);
            if (view && percent != lastPercent) {
                view->SetProgress(percent);
                lastPercent = percent;
            }
        }
        // The log's header as it is stored, behind the copied records.
        const uint64_t logLength = log.GetLength();
        std::vector<uint8_t> header(logLength > headerPosition ? logLength - headerPosition : 0);
        log.Seek(static_cast<int64_t>(headerPosition), Platform::File::begin);
        if (!header.empty() && log.Read(header.data(), header.size()) != header.size())
            written = false;
        const long newOffset = std::ftell(out);
        // The offset word has four bytes, so a longer record part fails. The -1 that ftell gives
        // on an error fails here too.
        if (written && newOffset > 0 && static_cast<uint64_t>(newOffset) <= 0xFFFFFFFFull) {
            written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
            const uint32_t word = static_cast<uint32_t>(newOffset);
            // Lowest byte first on any host, as ReadOffsetWord in the loader reads it: 0x00012345
            // becomes 45 23 01 00.
            uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
            written =
                written && std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(bytes, 4, 1, out) == 1;
        } else {
            written = false;
        }
    } catch (const std::exception& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogExtractor", "Extract"), "Reading %s failed: %s",
                     logPath.c_str(), e.what());
        written = false;
    }
    log.Close();
    // fclose stands first so that it runs after a failure too. Its result counts because buffered
    // bytes may reach the disk only now.
    written = std::fclose(out) == 0 && written;
    if (!written)
        return Failed(view, "Create vtq file failed");

    Status(view, "Creating log index file...");
    CLogDescrFile index("Logger");
    const int built = index.CreateFromLog(outputPath, view ? view->ProgressWindow() : nullptr,
                                          kProgressMessage, nullptr, nullptr);
    index.Close();
    if (!built) {
        Status(view, "Failed to create log index file!");
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogExtractor", "Extract"),
                     "Failed to create log index file!");
        return 0;
    }
    Status(view, "DONE!");
    return 1;
}
