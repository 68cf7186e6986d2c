// Diagnostic logging: a level filter, a queue and a writer thread per module that hands records
// to one appender. Every module links its own copy (hidden symbols), so each keeps its own logger.
#pragma once

#include "Cores/services/logging/LogLocation.h"
#include "Platform/Event.h"
#include "Platform/Format.h"
#include "Platform/Thread.h"
#include "Platform/Time.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum LogLevel : int {
    LOG_OFF = 2147483647,
    LOG_FATAL = 50000,
    LOG_ERROR = 40000,
    LOG_WARN = 30000,
    LOG_NOTICE = 25000,
    LOG_INFO = 20000,
    LOG_TEST = 15000,
    LOG_DEBUG = 10000,
    LOG_TRACE = 5000,
    LOG_ALL = 0,
};

// The level's name as appenders print it; "UNDEF" outside the table.
const char* LogLevelName(int level);

// One queued record. text is valid UTF-8; its length in UTF-16 units is at most 255.
struct LogMessage {
    std::string text;
    int level = 0;
    SYSTEMTIME time{};
    uint32_t sequence = 0;

    LogMessage() = default;
    LogMessage(const LogMessage&) = default;
    LogMessage(LogMessage&&) noexcept = default;
    LogMessage& operator=(const LogMessage&) = default;
    LogMessage& operator=(LogMessage&&) noexcept = default;
    virtual ~LogMessage() = default;
};

// 0 starts a new, empty file; any other value keeps an existing one.
enum OldFileDeletionFlag : int { NEW_FILE = 0, KEEP_OLD_FILE = 1 };

// A record sink. Called from the logger's writer thread only.
class Appender {
public:
    virtual ~Appender() = default;
    // Opens the sink and writes its header; true when ready.
    virtual bool Open() = 0;
    // Writes one record synchronously; a failing write throws.
    virtual void Append(const LogMessage& record) = 0;
};

class FileAppender : public Appender {
public:
    FileAppender(std::string path, OldFileDeletionFlag flag)
        : m_flag(flag), m_path(std::move(path)) {}
    // Nonzero on success.
    virtual int OpenFile(const std::string& path, OldFileDeletionFlag flag) = 0;
    virtual void CloseFile() = 0;
    // Length of the open file in bytes, 0 when none is open.
    virtual uint64_t FileSize() = 0;

protected:
    OldFileDeletionFlag m_flag;
    std::string m_path;
};

class Logging {
public:
    // Records queued while no writer thread runs are kept up to this many; later ones are dropped.
    static constexpr size_t kPendingLimit = 8192;
    // Characters per record text, the terminating NUL included.
    static constexpr int kRecordCapacity = 256;

    static Logging* CreateInstance();
    // Makes logger (created by another module) this module's logger too.
    static void CopyInstance(Logging* logger);
    static Logging* Instance();
    // Destroys the logger and detaches it from every module that refers to it. A logger whose
    // writer thread could not be stopped is left alive for that thread.
    static void DestroyInstance();

    // Installs appender (replacing and destroying an earlier one) and starts the writer thread.
    // The threshold becomes TRACE whatever level says. False when there is no logger or the
    // appender cannot be opened.
    static bool InitLogging(int level, std::unique_ptr<Appender> appender);
    // Stops the writer thread: queued records are written, then the closing record.
    static void FinalizeLogging();
    static void Log(int level, const char* location, const char* format, ...) ORVA_PRINTF(3, 4);
    static void SetLevel(int level);
    static int GetLevel();
    static unsigned ReceivedCount();
    static unsigned AcceptedCount();
    static unsigned AppendedCount();
    // Records lost because the queue was full while no writer ran, or no appender was ready.
    static unsigned DroppedCount();
    static std::unique_ptr<Appender> CreateTxtAppender(const std::string& path,
                                                       OldFileDeletionFlag flag);
    // The HTML page appender; its pages always start empty, whatever flag says.
    static std::unique_ptr<Appender> CreateHtmlAppender(const std::string& path,
                                                        OldFileDeletionFlag flag);

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

private:
    // A module's reference to a logger: its instance pointer and its count of Log calls under way.
    struct ModuleRef {
        std::atomic<Logging*>* instance;
        std::atomic<int>* inLog;
    };

    friend struct std::default_delete<Logging>;
    Logging();
    ~Logging();

    bool Init(std::unique_ptr<Appender> appender);
    bool StopWriter();
    void Log1(int level, const char* location, const char* format, va_list args) ORVA_PRINTF(4, 0);
    void LogSelf(int level, const char* location, const char* format, ...) ORVA_PRINTF(4, 5);
    void Queue(LogMessage&& record);
    void Append(const LogMessage& record);
    bool IsAccept(int level) const;
    unsigned ThreadProc(Platform::Event& stopEvent);
    void ThreadFunc(Platform::Event& stopEvent);
    void Drain();
    void Attach(const ModuleRef& ref);
    bool Detach(std::atomic<Logging*>* instance);
    void DetachAll();
    static void Destroy(Logging* logger);

    std::mutex m_appenderLock; // held while the appender is used or replaced
    std::unique_ptr<Appender> m_appender;
    bool m_appenderReady = false;

    std::atomic<int> m_threshold{LOG_INFO};
    std::atomic<uint32_t> m_received{0};
    std::atomic<uint32_t> m_accepted{0};
    std::atomic<uint32_t> m_appended{0};
    std::atomic<uint32_t> m_dropped{0};

    std::atomic<bool> m_abort{false};
    Platform::Event m_dataEvent{false, false};
    std::mutex m_controlLock; // serialises starting and stopping the writer
    Platform::Thread m_thread;
    bool m_writerLeft = false; // a writer that did not stop in time still runs

    std::mutex m_queueLock; // guards both queues' swap and m_draining
    std::deque<LogMessage> m_outgoing;
    std::deque<LogMessage> m_incoming;
    bool m_draining = false; // a writer thread takes records from the queue

    std::mutex m_refsLock;
    std::vector<ModuleRef> m_refs;

    Logging* m_nextLeft = nullptr; // chain of loggers kept alive for their late writers

    static std::atomic<Logging*> m_pInstance;
    static std::atomic<int> ms_inLog;
    static std::atomic<uint32_t> ms_recordCounter;
    static std::atomic<Logging*> ms_left;
};
