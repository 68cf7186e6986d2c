// The recorder's state and work behind CLogger: files, names, counters, the disk rule, the
// recorder thread and the bus requests. Kept apart so that a thread that outlives the
// destructor's wait still has everything it uses.
#pragma once

#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/logfile/DevInf.h"
#include "Logger/Logger.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;

// One open log with its index and what has not reached the kernel yet. Records are whole in
// m_records; index elements follow the records they describe, so a failed write can be cut
// back to the last whole record with its index.
struct COpenLog {
    std::unique_ptr<CLogFile> file;
    std::unique_ptr<CLogDescrFile> index;
    std::vector<uint8_t> records;  // serialised records not yet written
    std::vector<uint8_t> elements; // index elements not yet written
    uint64_t durable = 0;          // log bytes handed to the kernel
    uint64_t firstPendingNumber = 0;
    uint64_t lastDurableNumber = 0; // of the last record handed to the kernel

    bool IsOpen() const { return file && index && file->IsOpen() && index->IsOpen(); }
};

class CLoggerCore : public std::enable_shared_from_this<CLoggerCore> {
public:
    static constexpr size_t kArchiveBuffer = 4096;
    static constexpr size_t kIndexBuffer = 64 * 1024;
    static constexpr int kBatch = 64;
    static constexpr uint32_t kMaxFileSizeLimitMB = 4095;
    static constexpr uint64_t kMB = 1048576;

    explicit CLoggerCore(CLogger::Hooks hooks);
    ~CLoggerCore();

    // Construction steps after the object exists: folder, settings, recovery, first file,
    // receiver, thread.
    void Start();
    // Destruction steps: the thread writes what is queued and ends, then the last file closes.
    void Stop();

    // Recording.
    void StartLogging();
    void StopLogging();
    int CloseLogFile(bool pause);
    void SetMaxFilesizeMB(uint32_t mb);
    void SetMinDiskFreeSpaceMB(uint32_t mb) { m_minFreeMB.store(mb); }
    void SetDiskFullOperation(int operation) { m_diskFullOperation.store(operation); }
    void SetUseDunoLogName(bool local);
    void SetLogFilePath(const std::string& folder);
    std::string GetLogFilePath();
    void GetCurrentFilename(std::string& name, int& logId);
    uint32_t GetNumOfDroppedMsg() { return m_receiver.GetDroppedCount(); }
    void SetCustomizedLogName(const std::string& name);
    std::string GetFullPath();
    std::string GetFileName();

    long OnMessageReceived(CMessage* pMsg);

    uint32_t GetWrittenPosition() const { return m_written.load(std::memory_order_relaxed); }
    uint64_t GetMessageCount() const { return m_count.load(std::memory_order_relaxed); }
    std::vector<ClosedLogEntry> GetClosedLogs() const;
    std::vector<ClosedLogEntry> GetPausedSnapshot() const;

private:
    // LoggerThread.
    void StartThread(int priority);
    void ThreadProc();
    void ThreadFunc();
    // Writes held messages while a file is open; answers false when none is.
    bool WriteHeld();
    void HandleMessage(CKEVOMessage* message);
    void RotationTest();
    // Hands buffered records, then their index elements, to the kernel. A failed log write
    // cuts the log back to its last whole record; false then.
    bool FlushRecords(COpenLog& log);
    bool FlushAll(COpenLog& log);
    void WriteFailed(COpenLog& log, const std::exception& error);

    // Files.
    std::string NextName();
    // A name whose log and index do not exist yet: "_2", "_3"... before the extension.
    std::string FreeName(const std::string& name);
    int OpenFileInternal(const std::string* name, bool resume);
    // A continued log's index must end where its records end, else it is built anew.
    void RebuildIndexIfDamaged(const std::string& path, uint64_t recordsEnd);
    void CloseFileInternal(COpenLog& log, bool addToList);
    void DiskFullOperation();
    void DeleteOlderLogs(uint64_t floorMB);
    int64_t FreeSpaceBytes(const std::string& folder);
    void SyncDumpData();
    void ClearAsn1Cache();
    void Now(bool local, SYSTEMTIME& out);
    // Finishes every log of the folder that a killed writer left with offset word 0.
    void RecoverUnfinishedLogs();

    // Bus requests.
    void OnStart(int previousState);
    void Resume();
    void OnPause();
    void OnStop();
    void OnClear();
    void OnGetLogFileNames(CMessage* pMsg);
    void OnGetLogFileNameByIndex(CMessage* pMsg);
    void OnGetUeCpInfo(CMessage* pMsg);
    void OnLogStringMessage(CMessage* pMsg);
    void RecordPausedLogFile();
    void EraseLogFileFromLists(const std::string& path, ClosedLogEntry* erased);
    void ClearFileInfoList();

    CLogger::Hooks m_hooks;

    // File lock: the current file, names, counters, written position.
    std::mutex m_fileLock;
    COpenLog m_current;
    std::string m_fileName; // of the current file, as opened
    std::string m_ruleName; // the name the rule gave it, before a "_N" for a clash
    std::string m_folder;
    bool m_folderUsable = true;
    std::atomic<uint32_t> m_written{0};
    std::atomic<uint64_t> m_count{0};
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    bool m_localName = true;
    int m_localSequence = 0;
    bool m_customised = false;
    std::string m_customisedName;
    int m_customisedSequence = 0;
    int m_opened = 0;
    std::atomic<uint32_t> m_maxFileMB{600};
    std::atomic<uint32_t> m_minFreeMB{50000};
    std::atomic<int> m_diskFullOperation{0};
    uint32_t m_cpVersion = 0;
    uint32_t m_apVersion = 0;
    int m_protocol = 1;
    int m_deviceSeen = -1;
    std::mutex m_ueCpLock;
    CUeCpInfo m_ueCpInfo;

    // Pause state.
    std::string m_pausedPath;
    uint64_t m_pausedSize = 0;
    std::string m_savedName;
    std::string m_savedRuleName;
    int m_savedSequence = 0;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stopped{false};

    // File-list lock, taken inside the file lock or alone.
    mutable std::mutex m_listLock;
    std::vector<ClosedLogEntry> m_closed;
    std::vector<ClosedLogEntry> m_snapshot;

    CKEVOMessageReceiver m_receiver;
    Platform::Event m_stopEvent{true, false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_threadLock;
    Platform::Thread m_thread;
    std::deque<CKEVOMessage*> m_held; // taken, waiting for an open file (recorder thread only)
    bool m_dumpPending = false;       // a rotation asks for a dump cut (recorder thread only)
};
