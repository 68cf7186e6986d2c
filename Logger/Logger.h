// The online recorder: every trace message of its receiver queue "Logger" becomes one record of
// the current .vtq log and one element of its .lif index; files rotate by size, and the bus
// starts, pauses, stops and clears the recording.
#pragma once

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Message.h"
#include "Logger/LoggerLog.h"
#include "Platform/Time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One closed log of this run, as the list queries and the disk rule see it.
struct ClosedLogEntry {
    std::string m_strFileName;
    std::string m_strFullPath;
    uint32_t m_nSize = 0; // before the header was appended
    int m_nLogId = 0;
    uint64_t m_nFirstMsgNumber = 0;
    uint64_t m_nLastMsgNumber = 0;
};

class CLoggerCore;

class LOGGER_EXPORT CLogger : public ImcListener {
public:
    enum EDiskFullOperation : int { DeleteOlderLogs = 0, StopRecording = 1 };

    // What tests replace: the clock of the names, the free-space query, the resume limit, the
    // two merges, the pause between open retries and the dump cut.
    struct Hooks {
        std::function<void(bool local, SYSTEMTIME& out)> clock;
        std::function<int64_t(const std::string& folder)> freeSpace; // bytes, -1 on failure
        uint32_t resumeLimitMB = 60;
        std::function<unsigned(LogFilesMergeData*)> mergeLogs;
        std::function<unsigned(LogDescriptorFilesMergeData*)> mergeIndexes;
        uint32_t openRetryMs = 1000;
        // In place of the device library's dump cut.
        std::function<void()> syncDump;
    };

    static CLogger* Instance();
    static void DestroyInstance();

    CLogger();
    explicit CLogger(Hooks hooks);
    ~CLogger() override;
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void StartLogging();
    void StopLogging();
    int CloseLogFile(bool pause);
    void SetMaxFilesizeMB(uint32_t mb);
    void SetMinDiskFreeSpaceMB(uint32_t mb);
    void SetDiskFullOperation(EDiskFullOperation operation);
    void SetUseDunoLogName(bool local);
    void SetLogFilePath(const std::string& folder);
    std::string GetLogFilePath();
    void GetCurrentFilename(std::string& name, int& logId);
    uint32_t GetNumOfDroppedMsg();
    void SetCustomizedLogName(const std::string& name);
    std::string GetFullPath();
    std::string GetFileName();
    void ClearBinLogs() {}

    long OnMessageReceived(CMessage* pMsg) override;

    // Read without the file lock, for display.
    uint32_t GetWrittenPosition() const;
    uint64_t GetMessageCount() const;
    // Copies, taken under the file-list lock.
    std::vector<ClosedLogEntry> GetClosedLogs() const;
    std::vector<ClosedLogEntry> GetPausedSnapshot() const;

private:
    static std::mutex ms_Lock;
    static std::atomic<CLogger*> ms_pInstance;

    // Shared with the recorder thread, which keeps it alive when it outlasts the destructor.
    std::shared_ptr<CLoggerCore> m_core;
    CMessageReceiver m_busReceiver;
};

extern "C" {
LOGGER_EXPORT void* CLogger_Instance();
LOGGER_EXPORT void CLogger_DestroyInstance();
}
