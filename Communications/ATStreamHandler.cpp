// The reader thread and the three readings of a device's bytes: RAM-dump bytes, text lines and the
// packed trace stream. Everything the thread touches lives in a context it shares, so a thread
// that does not stop in time can be left to end without anything being freed under it.
#include "Communications/ATStreamHandler.h"

#include "Communications/CommLog.h"
#include "Communications/PackedDecoder.h"
#include "Cores/services/SmartShell.h"
#include "Platform/CrashGuard.h"
#include "Platform/Time.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kEmptyBufferRequest = 1;
constexpr uint32_t kRetryPauseMs = 20;
// A read of less than kGatherBelow bytes is followed by this pause, so that a live stream is
// taken in reads of some kilobytes: the dispatcher and every receiver's thread then wake a few
// hundred times a second rather than once per chunk the line delivers. A read that found a
// pseudo-terminal full (4095 bytes) goes on at once: pausing after it would cap the line's rate.
constexpr uint32_t kGatherPauseMs = 5;
constexpr int kGatherBelow = 4000;
// The available memory is read again after this long (at once while it is low): reading it
// costs a file open and parse, too much for every read.
constexpr uint64_t kMemoryCheckMs = 100;

SmartShell<CATStreamHandler>& HandlerTable() {
    static SmartShell<CATStreamHandler> table;
    return table;
}

std::mutex& HandlerTableLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

struct CATStreamHandler::Context {
    explicit Context(int dev, std::shared_ptr<SessionRef> ref)
        : device(dev), sessionRef(std::move(ref)),
          m_lpBuf(std::make_unique<uint8_t[]>(kBufferSize)),
          decoder(&Context::OnPackedMessage, this) {}

    const int device;
    const std::shared_ptr<SessionRef> sessionRef;
    const std::unique_ptr<uint8_t[]> m_lpBuf;
    int m_iNextPos = 0; // fill level
    int m_iPrevPos = 0; // fill level before the last read
    std::atomic<int> m_nReadBuffSize{kDefaultReadSize};
    std::atomic<int> m_nBaudRate{0};
    std::atomic<int> m_bRamDumpMode{0}; // as requested
    std::atomic<int> m_requests{0};
    bool m_dumpMode = false; // as applied by the reader
    std::atomic<int> m_bStop{0};
    std::atomic<MemoryProbe> m_probe{nullptr};
    Platform::Event m_hStopEvent{false, false};
    Platform::Event m_hExitEvent{false, false};
    Platform::Event m_hReadGate{true, false}; // stays open until Pause
    CPackedDecoder decoder;

    static void OnPackedMessage(void* user, const uint8_t* data, int length, uint32_t header) {
        static_cast<Context*>(user)->Deliver(kProtocolPacked, data, length, header);
    }

    void Deliver(int protocol, const uint8_t* data, int length, uint32_t timeStamp) {
        IDeviceSession* session = sessionRef->session.load();
        if (!session)
            return;
        CMessageCallbackSlot& slot = session->MessageCallback();
        do {
            const int n = std::min(length, kMaxMessageLength);
            slot.Call(device, protocol, data, n, timeStamp);
            data += n;
            length -= n;
        } while (length > 0);
    }

    void EmptyBuffer() {
        m_iNextPos = 0;
        decoder.DropCarry();
    }

    void ApplyRequests() {
        if (m_requests.exchange(0) & kEmptyBufferRequest)
            EmptyBuffer();
        m_dumpMode = m_bRamDumpMode.load() != 0;
    }

    bool IncrNextPos(int increment) {
        const int64_t level = static_cast<int64_t>(m_iNextPos) + increment;
        if (level < 0 || level > kBufferSize) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CATStreamHandler", "IncrNextPos"),
                         "Overflow: m_iNextPos:%d, nIncrement:%d", m_iNextPos, increment);
            EmptyBuffer();
            return false;
        }
        m_iNextPos = static_cast<int>(level);
        return true;
    }

    void AfterRead(int bytesRead) {
        m_iPrevPos = m_iNextPos;
        if (!IncrNextPos(bytesRead))
            return;
        if (m_dumpMode)
            HandleDumpData();
        else if (m_nBaudRate.load() == kTextBaudRate)
            HandleString();
        else
            HandleStream();
    }

    // The buffer holds only the bytes of the last read once the switch into RAM-dump mode has
    // emptied it; whatever it holds is handed on, nothing stays behind.
    void HandleDumpData() {
        if (m_iNextPos > 0)
            Deliver(kProtocolRawDump, m_lpBuf.get(), m_iNextPos, 0);
        m_iNextPos = 0;
    }

    void HandleString() {
        SplitTextLines(m_lpBuf.get(), m_iNextPos);
        m_iNextPos = 0;
    }

    void SplitTextLines(const uint8_t* data, int length) {
        int start = 0;
        for (int i = 0; i <= length; ++i) {
            if (i < length && data[i] != '\r' && data[i] != '\n')
                continue;
            if (i > start)
                Deliver(kProtocolText, data + start, i - start, 0);
            start = i + 1;
        }
    }

    void HandleStream() {
        const int consumed = DecodePackedData(m_lpBuf.get(), m_iNextPos);
        if (consumed < 0)
            return;
        const int rest = m_iNextPos - consumed;
        if (rest > 0 && consumed > 0)
            std::memmove(m_lpBuf.get(), m_lpBuf.get() + consumed, static_cast<size_t>(rest));
        m_iNextPos = rest;
    }

    // -1 when the range is not inside the buffer: nothing is decoded and the buffer is emptied.
    int DecodePackedData(const uint8_t* pBuf, int nLen) {
        const uint8_t* begin = m_lpBuf.get();
        if (pBuf < begin || nLen < 0 || nLen > m_iNextPos - (pBuf - begin)) {
            Logging::Log(LOG_FATAL, LOG_LOCATION("CATStreamHandler", "DecodePackedData"),
                         "Error: pBuf:0x%08" PRIxPTR ", nLen:%d, m_lpBuf:0x%08" PRIxPTR
                         ", m_iNextPos:%d",
                         reinterpret_cast<uintptr_t>(pBuf), nLen,
                         reinterpret_cast<uintptr_t>(begin), m_iNextPos);
            EmptyBuffer();
            return -1;
        }
        std::exception_ptr error;
        const int consumed = decoder.DecodePackedData(pBuf, nLen, error);
        if (error) {
            Platform::RunGuarded("Communicatios", [&] { std::rethrow_exception(error); });
            Logging::Log(LOG_FATAL, LOG_LOCATION("CATStreamHandler", "DecodePackedData"),
                         "Exception throw from DecodePackedData.");
        }
        return consumed;
    }

    void PauseAfterRead() {
        // The stop event ends the pause early; the loop then sees the stop flag.
        m_hStopEvent.Wait(kRetryPauseMs);
    }

    void ThreadBody() {
        Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                     "ThreadDiagSH(TID:%u) started, device num: %d", Platform::CurrentThreadId(),
                     device);
        Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                     "nBytesToReadDefault is %d!", m_nReadBuffSize.load());
        EmptyBuffer();
        m_hStopEvent.Reset();
        int lastOutcome = -1;
        uint32_t availableMB = 0;
        uint64_t memoryReadAt = 0;
        bool memoryKnown = false;
        while (!m_bStop.load()) {
            if (Platform::Event::WaitAny({&m_hStopEvent, &m_hReadGate}) == 0)
                break;
            ApplyRequests();

            int bytesRead = 0;
            int length = 0;
            bool ok = true;
            const uint64_t now = Platform::TickCount64();
            if (!memoryKnown || availableMB <= kLowMemoryMB ||
                now - memoryReadAt >= kMemoryCheckMs) {
                const MemoryProbe probe = m_probe.load();
                availableMB = probe ? probe() : GetAvailableMemoryMB();
                memoryReadAt = now;
                memoryKnown = true;
            }
            if (availableMB <= kLowMemoryMB) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                             "Current Available memory < 100MB, pause read Diag log from UE! "
                             "uiAvailableMem: %u",
                             availableMB);
            } else {
                length = std::min(m_nReadBuffSize.load(), kBufferSize - m_iNextPos);
                ok = ReadThrough(*sessionRef, device, m_lpBuf.get() + m_iNextPos, length,
                                 &bytesRead, &m_hStopEvent);
            }
            if (lastOutcome != static_cast<int>(ok)) {
                if (ok)
                    Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                                 "Read Success! bReadSuccess: %d", 1);
                else
                    Logging::Log(LOG_ERROR, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                                 "Read Fail! bReadSuccess: %d", 0);
                lastOutcome = ok;
            }
            if (!ok || bytesRead <= 0) {
                PauseAfterRead();
                continue;
            }
            AfterRead(bytesRead);
            // RAM-dump transfers go block by block, each waiting for its answer: no pause.
            if (bytesRead < std::min(length, kGatherBelow) && !m_dumpMode)
                m_hStopEvent.Wait(kGatherPauseMs);
        }
        Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                     "ThreadATSH(TID:%u) exited, device num: %d", Platform::CurrentThreadId(),
                     device);
    }

    static unsigned ThreadATSH(const std::shared_ptr<Context>& ctx) {
        if (!Platform::RunGuarded("Communications", [&] { ctx->ThreadBody(); }))
            Logging::Log(LOG_FATAL, LOG_LOCATION("CATStreamHandler", "ThreadATSH"),
                         "One Communications crash was triggered!");
        ctx->m_hExitEvent.Set();
        return 0;
    }
};

CATStreamHandler::CATStreamHandler(int device)
    : m_device(device), m_ctx(std::make_shared<Context>(device, m_sessionRef)) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "CATStreamHandler"),
                 "Construct success, device num: %d", device);
}

CATStreamHandler::~CATStreamHandler() {
    try {
        KillThread(kKillWaitMs);
        if (IDeviceSession* s = Session())
            s->SetDeviceClosed(m_device, true);
        Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "~CATStreamHandler"),
                     "ATStreamHandler exit, device num: %d", m_device);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CATStreamHandler", "~CATStreamHandler"),
                     "Exception thrown from ~CATStreamHandler");
    }
}

CATStreamHandler* CATStreamHandler::GetStreamHandler(int device) {
    return HandlerTable().GetOrCreate(device, HandlerTableLock(),
                                      [](int d) { return std::make_unique<CATStreamHandler>(d); });
}

bool CATStreamHandler::SafeClose(int device) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "SafeClose"),
                 "Device %d - ATStreamHandler SafeClose!", device);
    if (device != 0)
        return false;
    std::lock_guard<std::mutex> lock(HandlerTableLock());
    HandlerTable().DeleteInstance(0);
    return true;
}

void CATStreamHandler::StartThread() {
    if (m_thread.IsRunning())
        return;
    m_ctx->m_bStop.store(0);
    m_ctx->m_hExitEvent.Reset(); // an earlier thread's exit is not this one's
    m_ctx->decoder.ResetState();
    std::shared_ptr<Context> ctx = m_ctx;
    m_thread = Platform::Thread::Start("ThreadATSH", "Communications", [ctx](Platform::Event&) {
        return Context::ThreadATSH(ctx);
    });
    if (!m_thread.IsRunning() && !m_ctx->m_hExitEvent.IsSet())
        Logging::Log(LOG_ERROR, LOG_LOCATION("CATStreamHandler", "StartThread"),
                     "The reader thread of device %d could not be started", m_device);
}

bool CATStreamHandler::KillThread(uint32_t ms) {
    if (!m_thread.IsValid())
        return true;
    m_ctx->m_bStop.store(1);
    m_ctx->m_hStopEvent.Set();
    if (IDeviceSession* s = Session())
        s->BreakRead(m_device);
    if (m_ctx->m_hExitEvent.Wait(ms)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "KillThread"),
                     "Thread(device%d) exited gracefully", m_device);
        m_thread.Reset();
    } else {
        // Never killed: it keeps its context alive and ends by itself. The handle stays, so that
        // no second reader is started beside it.
        Logging::Log(LOG_WARN, LOG_LOCATION("CATStreamHandler", "KillThread"),
                     "Thread(device%d) did not exit within %u ms and is left to end by itself",
                     m_device, ms);
    }
    return true;
}

void CATStreamHandler::Resume() {
    m_ctx->m_hReadGate.Set();
}

void CATStreamHandler::Pause() {
    m_ctx->m_hReadGate.Reset();
}

void CATStreamHandler::SetReadBuffSize(int size) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CATStreamHandler", "SetReadBuffSize"),
                 "Set m_nReadBuffSize is 0x%x", static_cast<unsigned>(size));
    m_ctx->m_nReadBuffSize.store(size);
}

int CATStreamHandler::GetReadBuffSize() const {
    return m_ctx->m_nReadBuffSize.load();
}

void CATStreamHandler::SetBaudRate(int baudRate) {
    m_ctx->m_nBaudRate.store(baudRate);
}

void CATStreamHandler::SwitchDumpMode(bool dump) {
    m_ctx->m_bRamDumpMode.store(dump ? 1 : 0);
    m_ctx->m_requests.fetch_or(kEmptyBufferRequest);
    if (IDeviceSession* s = Session())
        s->BreakRead(m_device);
}

bool CATStreamHandler::IsDumpMode() const {
    return m_ctx->m_bRamDumpMode.load() != 0;
}

void CATStreamHandler::SetMemoryProbe(MemoryProbe probe) {
    m_ctx->m_probe.store(probe);
}

uint32_t CATStreamHandler::GetAvailableMemoryMB() {
    // MemAvailable counts what can be had without swapping, caches included; free RAM alone
    // would pause reading on a machine that is merely caching files.
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return UINT32_MAX; // unknown: do not stop reading for it
    char text[4096];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return UINT32_MAX;
    text[n] = '\0';
    const char* line = std::strstr(text, "MemAvailable:");
    if (!line)
        return UINT32_MAX;
    const unsigned long long kB = std::strtoull(line + 13, nullptr, 10);
    return static_cast<uint32_t>(std::min<unsigned long long>(kB / 1024, UINT32_MAX - 1));
}

void CATStreamHandler::ProcessBytes(const uint8_t* data, int length) {
    Context& c = *m_ctx;
    c.ApplyRequests();
    while (length > 0) {
        const int n = std::min(length, kBufferSize - c.m_iNextPos);
        if (n <= 0) {
            c.IncrNextPos(length); // reports the overflow and empties the buffer
            return;
        }
        std::memcpy(c.m_lpBuf.get() + c.m_iNextPos, data, static_cast<size_t>(n));
        c.AfterRead(n);
        data += n;
        length -= n;
    }
}

int CATStreamHandler::GetFillLevel() const {
    return m_ctx->m_iNextPos;
}
