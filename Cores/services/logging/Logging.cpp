// The module's logger: records are formatted on the caller's thread and written by the logger's
// own thread, so logging never waits for the disk.
#include "Cores/services/logging/Logging.h"

#include "Cores/services/logging/HtmlAppender.h"
#include "Cores/services/logging/TxtFileAppender.h"
#include "Cores/services/logging/Utf16Text.h"

#include "Platform/Diag.h"

#include <cstdio>
#include <thread>

std::atomic<Logging*> Logging::m_pInstance{nullptr};
std::atomic<int> Logging::ms_inLog{0};
std::atomic<uint32_t> Logging::ms_recordCounter{0};
std::atomic<Logging*> Logging::ms_left{nullptr};

namespace {
constexpr uint32_t kStopWaitMs = 300;
constexpr uint32_t kAbortWaitMs = 100;

// Keeps the module's count of Log calls under way, so a logger is not destroyed under one.
class InLogScope {
public:
    explicit InLogScope(std::atomic<int>& count) : m_count(count) { m_count.fetch_add(1); }
    ~InLogScope() { m_count.fetch_sub(1); }
    InLogScope(const InLogScope&) = delete;
    InLogScope& operator=(const InLogScope&) = delete;

private:
    std::atomic<int>& m_count;
};
} // namespace

const char* LogLevelName(int level) {
    switch (level) {
    case LOG_OFF:
        return "OFF";
    case LOG_FATAL:
        return "FATAL";
    case LOG_ERROR:
        return "ERROR";
    case LOG_WARN:
        return "WARN";
    case LOG_NOTICE:
        return "NOTICE";
    case LOG_INFO:
        return "INFO";
    case LOG_TEST:
        return "TEST";
    case LOG_DEBUG:
        return "DEBUG";
    case LOG_TRACE:
        return "TRACE";
    case LOG_ALL:
        return "ALL";
    default:
        return "UNDEF";
    }
}

Logging::Logging() = default;

// Members go in reverse order: both queues with what they still hold, then the appender.
Logging::~Logging() = default;

Logging* Logging::CreateInstance() {
    if (Logging* existing = m_pInstance.load())
        return existing;
    std::unique_ptr<Logging> logger(new Logging());
    logger->Attach({&m_pInstance, &ms_inLog});
    Logging* expected = nullptr;
    if (!m_pInstance.compare_exchange_strong(expected, logger.get()))
        return expected; // another thread was first; ours never ran
    return logger.release();
}

void Logging::CopyInstance(Logging* logger) {
    Logging* old = m_pInstance.load();
    if (old == logger)
        return;
    if (logger)
        logger->Attach({&m_pInstance, &ms_inLog});
    m_pInstance.store(logger);
    if (!old)
        return;
    while (ms_inLog.load() != 0)
        std::this_thread::yield();
    // A logger that no module refers to any more would only leak.
    if (old->Detach(&m_pInstance))
        Destroy(old);
}

Logging* Logging::Instance() {
    return m_pInstance.load();
}

void Logging::DestroyInstance() {
    if (Logging* logger = m_pInstance.load())
        Destroy(logger);
}

void Logging::Destroy(Logging* logger) {
    logger->DetachAll();
    bool stopped;
    {
        std::lock_guard<std::mutex> lock(logger->m_controlLock);
        stopped = logger->StopWriter();
    }
    if (stopped) {
        std::unique_ptr<Logging> owner(logger);
        return;
    }
    // Its writer still runs and uses it: keep it, reachable, for as long as the process lives.
    Logging* head = ms_left.load();
    do {
        logger->m_nextLeft = head;
    } while (!ms_left.compare_exchange_weak(head, logger));
}

void Logging::Attach(const ModuleRef& ref) {
    std::lock_guard<std::mutex> lock(m_refsLock);
    for (const ModuleRef& r : m_refs)
        if (r.instance == ref.instance)
            return;
    m_refs.push_back(ref);
}

bool Logging::Detach(std::atomic<Logging*>* instance) {
    std::lock_guard<std::mutex> lock(m_refsLock);
    for (auto it = m_refs.begin(); it != m_refs.end(); ++it) {
        if (it->instance == instance) {
            m_refs.erase(it);
            break;
        }
    }
    return m_refs.empty();
}

void Logging::DetachAll() {
    std::vector<ModuleRef> refs;
    {
        std::lock_guard<std::mutex> lock(m_refsLock);
        refs.swap(m_refs);
    }
    for (const ModuleRef& ref : refs) {
        Logging* self = this;
        ref.instance->compare_exchange_strong(self, nullptr);
    }
    // A Log call that read the pointer before it was cleared finishes before we go on.
    for (const ModuleRef& ref : refs)
        while (ref.inLog->load() != 0)
            std::this_thread::yield();
}

bool Logging::InitLogging(int level, std::unique_ptr<Appender> appender) {
    Logging* logger = m_pInstance.load();
    if (!logger)
        return false;
    (void)level; // the threshold after start is always TRACE; SetLevel changes it
    return logger->Init(std::move(appender));
}

bool Logging::Init(std::unique_ptr<Appender> appender) {
    std::lock_guard<std::mutex> control(m_controlLock);
    if (m_writerLeft && m_thread.IsRunning()) {
        // That writer may still be inside the old appender, and two writers on one queue would
        // break the order of records: leave everything as it is.
        Platform::DiagLog(LOG_ERROR, LOG_LOCATION("Logging", "InitLogging"),
                          "The earlier writer thread still runs; no new one is started");
        return false;
    }
    m_received = 0;
    m_accepted = 0;
    m_appended = 0;
    m_threshold = LOG_TRACE;
    bool ready;
    {
        // The writer is never inside the old appender while we replace it. The old one closes its
        // file before the new one opens, which may be the same file.
        std::lock_guard<std::mutex> lock(m_appenderLock);
        m_appender.reset();
        m_appender = std::move(appender);
        m_appenderReady = m_appender && m_appender->Open();
        ready = m_appenderReady;
    }
    if (!ready)
        return false;

    if (m_thread.IsValid()) {
        bool draining;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            draining = m_draining;
        }
        if (draining && m_thread.IsRunning())
            return true;
        // It ended (stopped late, or by an exception) or is just returning after an exception.
        if (!m_thread.WaitFor(kStopWaitMs)) {
            m_writerLeft = true;
            Platform::DiagLog(LOG_ERROR, LOG_LOCATION("Logging", "InitLogging"),
                              "The earlier writer thread still runs; no new one is started");
            return false;
        }
        m_thread.Reset();
        m_writerLeft = false;
    }

    m_abort = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_draining = true;
    }
    m_thread = Platform::Thread::Start("LogWriter", "Logging",
                                       [this](Platform::Event& stop) { return ThreadProc(stop); });
    if (m_thread.WaitFor(0) && m_thread.ExitCode() == static_cast<unsigned>(-1)) {
        // The thread could not be started.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_draining = false;
        m_thread.Reset();
        return false;
    }
    return true;
}

void Logging::FinalizeLogging() {
    if (Logging* logger = m_pInstance.load()) {
        std::lock_guard<std::mutex> lock(logger->m_controlLock);
        logger->StopWriter();
    }
}

bool Logging::StopWriter() {
    if (!m_thread.IsValid())
        return true;
    {
        // From now on the queue is bounded again.
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_draining = false;
    }
    m_thread.RequestStop();
    if (!m_thread.WaitFor(kStopWaitMs)) {
        m_abort = true;
        if (!m_thread.WaitFor(kAbortWaitMs)) {
            m_writerLeft = true;
            Platform::DiagLog(LOG_ERROR, LOG_LOCATION("Logging", "FinalizeLogging"),
                              "The writer thread did not stop within %u ms; left to end by itself",
                              kStopWaitMs + kAbortWaitMs);
            return false;
        }
    }
    m_thread.Reset();
    m_writerLeft = false;
    return true;
}

void Logging::Log(int level, const char* location, const char* format, ...) {
    InLogScope scope(ms_inLog);
    Logging* logger = m_pInstance.load();
    if (!logger)
        return;
    va_list args;
    va_start(args, format);
    try {
        logger->Log1(level, location, format, args);
    } catch (...) {
        // Logging never fails towards its caller.
    }
    va_end(args);
}

void Logging::LogSelf(int level, const char* location, const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        Log1(level, location, format, args);
    } catch (...) {
    }
    va_end(args);
}

void Logging::Log1(int level, const char* location, const char* format, va_list args) {
    m_received.fetch_add(1, std::memory_order_relaxed);
    if (!IsAccept(level))
        return;
    m_accepted.fetch_add(1, std::memory_order_relaxed);

    LogMessage record;
    record.level = level;
    record.sequence = ms_recordCounter.fetch_add(1) + 1;
    Platform::GetLocalTime(record.time);

    char threadId[16];
    std::snprintf(threadId, sizeof threadId, "%X  ", Platform::CurrentThreadId());
    // 255 units need at most 3 bytes each, so a longer message is cut anyway.
    char message[1024];
    message[0] = '\0';
    if (format)
        std::vsnprintf(message, sizeof message, format, args);

    size_t unitsLeft = kRecordCapacity - 1;
    record.text.reserve(3 * unitsLeft);
    if (LogText::AppendCut(record.text, threadId, unitsLeft) &&
        (!location || LogText::AppendCut(record.text, location, unitsLeft)))
        LogText::AppendCut(record.text, message, unitsLeft);
    Queue(std::move(record));
}

void Logging::Queue(LogMessage&& record) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!m_draining && m_incoming.size() >= kPendingLimit) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_incoming.push_back(std::move(record));
        first = m_incoming.size() == 1;
    }
    // Only the first record of a burst wakes the writer.
    if (first)
        m_dataEvent.Set();
}

bool Logging::IsAccept(int level) const {
    return level >= m_threshold.load();
}

void Logging::Append(const LogMessage& record) {
    std::lock_guard<std::mutex> lock(m_appenderLock);
    if (!m_appender || !m_appenderReady) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_appender->Append(record);
    m_appended.fetch_add(1, std::memory_order_relaxed);
}

unsigned Logging::ThreadProc(Platform::Event& stopEvent) {
    try {
        ThreadFunc(stopEvent);
    } catch (...) {
        LogSelf(LOG_ERROR, LOG_LOCATION("Logging", "ThreadProc"),
                "Exception throw from ThreadFunc.");
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_draining = false;
    return 0;
}

void Logging::Drain() {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_outgoing.empty()) {
            m_outgoing.swap(m_incoming);
        } else {
            // Records an earlier writer could not write still go first.
            for (LogMessage& record : m_incoming)
                m_outgoing.push_back(std::move(record));
            m_incoming.clear();
        }
    }
    while (!m_outgoing.empty() && !m_abort.load()) {
        Append(m_outgoing.front());
        m_outgoing.pop_front();
    }
}

void Logging::ThreadFunc(Platform::Event& stopEvent) {
    Drain(); // what was queued before the writer started
    for (;;) {
        // The stop event comes first, so it wins when both are set.
        if (Platform::Event::WaitAny({&stopEvent, &m_dataEvent}) != 1)
            break;
        Drain();
    }
    if (m_abort.load())
        return;
    Drain(); // a normal stop writes what is already queued
    if (m_abort.load())
        return;

    LogMessage closing;
    char text[64];
    std::snprintf(text, sizeof text, "Received=%u, Accepted=%u, Appended=%u", m_received.load(),
                  m_accepted.load(), m_appended.load());
    closing.text = text;
    closing.level = LOG_OFF;
    Platform::GetLocalTime(closing.time);
    closing.sequence = ms_recordCounter.fetch_add(1) + 1;
    Append(closing);
}

void Logging::SetLevel(int level) {
    if (Logging* logger = m_pInstance.load())
        logger->m_threshold = level;
}

int Logging::GetLevel() {
    Logging* logger = m_pInstance.load();
    return logger ? logger->m_threshold.load() : 0;
}

unsigned Logging::ReceivedCount() {
    Logging* logger = m_pInstance.load();
    return logger ? logger->m_received.load() : 0;
}

unsigned Logging::AcceptedCount() {
    Logging* logger = m_pInstance.load();
    return logger ? logger->m_accepted.load() : 0;
}

unsigned Logging::AppendedCount() {
    Logging* logger = m_pInstance.load();
    return logger ? logger->m_appended.load() : 0;
}

unsigned Logging::DroppedCount() {
    Logging* logger = m_pInstance.load();
    return logger ? logger->m_dropped.load() : 0;
}

std::unique_ptr<Appender> Logging::CreateTxtAppender(const std::string& path,
                                                     OldFileDeletionFlag flag) {
    return std::make_unique<CTxtFileAppender>(path, flag);
}

std::unique_ptr<Appender> Logging::CreateHtmlAppender(const std::string& path,
                                                      OldFileDeletionFlag) {
    return std::make_unique<CHtmlAppender>(path);
}
