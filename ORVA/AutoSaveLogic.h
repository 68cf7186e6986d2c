// Automatic saving of the live log, apart from the window: the settings, the size watch, and
// the save cycle that closes the recorder's current file and packs every log closed since the
// last save into one archive.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

class CAutoSaveLogic {
public:
    static constexpr int64_t kDefaultLimitMb = 100;

    // A limit below 1 becomes 100 (WARN).
    void Apply(bool enabled, int64_t limitMb, const std::string& folder);
    bool IsEnabled() const { return m_bEnabled; }
    int64_t GetLimitMb() const { return m_nLimitMb; }
    const std::string& GetFolder() const { return m_strFolder; }

    // The logs of the recording not packed yet, and the file being written, without doubles.
    std::vector<std::string> PendingLogs() const;
    // Their sizes plus the stored receive dumps.
    uint64_t TotalSize(uint64_t storedDumps) const;
    // True when the total is above the limit in megabytes (logged at INFO).
    bool IsSaveDue(uint64_t total) const;

    // Closes the recorder's current file and packs every log closed since the last save into
    // target. Those logs count as handled even when the export fails: the capture goes on in
    // new files, so they are not counted again.
    bool Save(const std::string& target);

    // folder + "/" + local time "%Y%m%d_%H%M%S" + ".zip".
    static std::string ArchivePath(const std::string& folder, std::time_t now);

private:
    bool m_bEnabled = false;
    int64_t m_nLimitMb = kDefaultLimitMb;
    std::string m_strFolder;
    std::set<std::string> m_packed;
};
