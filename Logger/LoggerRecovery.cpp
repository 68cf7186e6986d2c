// Logs a killed run left unfinished (offset word 0): cut back to their last whole record, given
// an index and a header, so that they load like any closed log.
#include "Logger/LoggerCore.h"

#include "Cores/services/FileSys.h"
#include "Platform/UserNotifier.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The offset word of the log at path; false when it cannot be read.
bool ReadOffsetWord(const fs::path& path, uint32_t& word) {
    std::ifstream in(path, std::ios::binary);
    uint8_t bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

} // namespace

void CLoggerCore::RecoverUnfinishedLogs() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".vtq" || !fs::is_regular_file(it->symlink_status(ec)))
            continue;
        // Shorter than the offset word: killed before the word was written.
        uint32_t word = 1;
        if (fs::file_size(path, ec) < CLogFile::kFirstRecord ||
            (ReadOffsetWord(path, word) && word == 0))
            candidates.push_back(path);
    }
    size_t recovered = 0;
    for (const fs::path& path : candidates) {
        const uint64_t before = fs::file_size(path, ec);
        CLogFile log;
        // A writer that still runs holds its log locked: such a log is left alone.
        if (!log.Open(path.string(), 1, 0, 0))
            continue;
        const uint64_t after = log.GetLength();
        try {
            log.Close();
        } catch (const std::exception& e) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "RecoverUnfinishedLogs"),
                         "Finishing %s failed: %s", path.c_str(), e.what());
            continue;
        }
        CLogDescrFile index("Logger-Recovery");
        if (!index.CreateFromLog(path.string(), nullptr, 0, nullptr, nullptr)) {
            // No whole record: an index of none.
            index.Close();
            index.Open(path.string(), 1, 1, 1);
        }
        index.Close();
        fs::path indexPath = path;
        indexPath.replace_extension(".lif");
        const uint64_t indexLength = fs::file_size(indexPath, ec);
        const uint64_t records =
            ec || indexLength < CLogDescrFile::kHeaderSize
                ? 0
                : (indexLength - CLogDescrFile::kHeaderSize) / CLogDescrFile::kElementSize;
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "RecoverUnfinishedLogs"),
                     "Recovered unfinished log %s: %" PRIu64 " records, %" PRIu64 " bytes cut",
                     path.c_str(), records, before > after ? before - after : 0);
        ++recovered;
    }
    if (recovered != 0) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "%zu unfinished log(s) in %s were recovered; see Logger.log for details.",
                      recovered, m_folder.c_str());
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
    }
}
