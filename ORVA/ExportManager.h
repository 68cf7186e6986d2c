// The file work behind a log export: folders, copies, merging logs with their indexes, and
// packing a folder with 7-Zip. One process-wide object, which also hears the extracted-log path.
#pragma once

#include "Cores/messaging/Message.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CExportManager : public ImcListener {
public:
    // 25 minutes for one packer run; its process group is ended after that.
    static constexpr uint32_t kPackLimitMs = 1500000;

    // Created on first use and never destroyed: exports may run until the process ends.
    static CExportManager& Instance();

    // Creates the folder with its missing parents; an existing folder is success.
    bool MakeSureFolderExists(const std::string& folder);
    // Recursive removal; links are removed, never followed.
    bool DeleteDirectory(const std::string& folder);
    // Packs every entry of work into archive (which must not exist yet), with the child's
    // folder set to work. True when 7-Zip ended with 0 or 1 (warnings) and the archive is there.
    bool CompressFiles(const std::string& archive, const std::string& work,
                       uint32_t ms = kPackLimitMs);
    // Copies source's files and sub-folders into destination; paths containing ".ldb", folders
    // whose name begins with '.', and the excluded paths are left out.
    bool CopyFolder(const std::string& destination, const std::string& source, const char* caller,
                    const std::vector<std::string>& excluded = {});
    // Copies one file over destination, creating its folder.
    bool CopyAndRenameExportFile(const std::string& source, const std::string& destination,
                                 const char* caller);
    // Writes target: the records of every log (oldest first) followed by the newest log's
    // header, with its bookmarks moved behind the older records. bases receives, per log, the
    // offset its records start at in target. False, with nothing written, when a log is
    // unsound (header offset outside 4..length) or the merged records reach 4 GiB.
    bool MergeLogFiles(const std::vector<std::string>& logs, const std::string& target,
                       std::vector<uint32_t>& bases);
    // The index of the merged log: every log's index with its offsets moved by its base - 4;
    // rebuilt from the merged log when an index is missing or refuses to merge.
    bool MergeIndexFiles(const std::vector<std::string>& logs, const std::vector<uint32_t>& bases,
                         const std::string& mergedLog, const std::string& target);
    // The newest non-empty log of the recording and the one before it when that is non-empty
    // and adjacent, oldest first (online); the loaded log (offline).
    void GetLogNames(bool online, std::vector<std::string>& list,
                     std::map<std::string, uint64_t>& sizes);
    // The run folder of this process's diagnostic logs.
    std::string GetLoggingPath();
    std::string GetExtractedLogPath();

    long OnMessageReceived(CMessage* pMsg) override;

private:
    CExportManager();
    ~CExportManager() override = default;

    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::string m_strExtractedLogPath;
    std::string m_strLoggingPath;
};
