// The base of the device links: the port, closed only when no read or write is inside it, and
// the receive dump that records every byte read into files named after the current log.
#pragma once

#include "Platform/Event.h"
#include "Platform/SerialPort.h"
#include "Platform/Time.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CMultiCommunication {
public:
    static constexpr int kLinkUart = 5;
    static constexpr int kLinkFramed = 6;
    static constexpr uint64_t kDumpFileCut = 0x6400001; // a dump file this long is closed
    static constexpr int kDefaultDumpFileCount = 256;
    static constexpr int kDefaultBaudRate = 115200;

    // Where the shared port code logs: the locations of the link class that runs it.
    struct PortLocations {
        const char* connect;
        const char* read;
        const char* devInfo;
    };

    // The full path of the log file being recorded; empty when none is open.
    using LogPathSource = std::string (*)();

    CMultiCommunication(int device, int linkType);
    virtual ~CMultiCommunication();
    CMultiCommunication(const CMultiCommunication&) = delete;
    CMultiCommunication& operator=(const CMultiCommunication&) = delete;

    virtual bool Write(const uint8_t* data, int length, int* bytesWritten) = 0;
    // Opens the port at path at the rate and connects; true at once when it is open there.
    bool ConnectDevice(const std::string& path, int baudRate);
    virtual bool CloseDevice() = 0;
    virtual void SetDumpRecv(bool on);
    // Closes the port, then opens it again at the same path and rate, up to ten tries.
    virtual bool Reconnect();
    virtual bool Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) = 0;
    // Makes a read under way return at once: true with nothing read, or false when its stop
    // event is set.
    void BreakRead();

    int GetLinkType() const { return m_nLinkType; }
    int GetDevice() const { return m_nDevice; }
    bool IsConnected() const { return m_bConnected.load(); }
    bool IsOpen();
    std::string GetComPath();
    int GetBaudRate() const { return m_nBaudRate.load(); }

    // Receive dump.
    bool IsRecording() const { return m_bRecording.load(); }
    std::string GetDumpFolder();
    std::string GetDumpFilePath();
    // Bytes stored since the dump series began; read without the dump lock.
    uint64_t GetStoredSize() const { return m_nStoredSize.load(); }
    // Closes the dump file and opens a new one named after the current log file, counting from 0.
    void CutDumpFile();
    void SetDumpFileCut(uint64_t bytes);
    void SetDumpFileCount(int count);
    int GetDumpFileCount();
    // Where dump files get their names; the bus serves it, tests replace it (none: the bus).
    static void SetLogPathSource(LogPathSource source);

protected:
    static constexpr int kOpenAttempts = 5;
    static constexpr uint32_t kOpenRetryMs = 100;

    // Opens the port at path (as it is held: under m_reconnectLock) and connects; the links
    // differ in how they set up the line and what they do once it is open.
    virtual bool ConnectLocked(const std::string& path, int baudRate) = 0;
    // Each read's bytes, before they are handed on.
    virtual void OnBytesRead(uint32_t) {}

    // The start of every connect: true when the port is already open at path (connected again);
    // else the port is closed and path and rate taken.
    bool BeginConnect(const std::string& path, int baudRate, const PortLocations& at);
    // Opens and sets up the port with up to kOpenAttempts tries; logs and sets errno on failure.
    template <typename Configure>
    bool OpenConfigured(const std::string& path, Configure configure, const PortLocations& at) {
        int err = 0;
        bool failedToOpen = true;
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            err = OpenPort(path, configure, failedToOpen);
            if (err == 0 || !failedToOpen)
                break;
            if (attempt < kOpenAttempts)
                Platform::SleepMs(kOpenRetryMs);
        }
        if (err != 0) {
            LogOpenFailure(path, err, failedToOpen, at);
            errno = err;
            return false;
        }
        m_readWake.Clear();
        return true;
    }
    // Closes the port, if open, and lets the line settle.
    void ClosePort();
    // Reads what has arrived; waits up to waitMs for it (negative: until stop, a break or a
    // close). True with 0 bytes after the wait passed or a break.
    bool ReadPort(uint8_t* dest, size_t length, int* bytesRead, Platform::Event* stop, int waitMs,
                  const PortLocations& at);
    // Writes all of data within timeoutMs; 0 or the errno of what stopped it (ETIMEDOUT,
    // ECANCELED for a close). done tells how much went out.
    int WritePort(const uint8_t* data, size_t length, uint32_t timeoutMs, size_t& done);
    // The device information of the port at path: false when the port is not listed.
    static bool FindPortInfo(const std::string& path, std::string& name, std::string& driver,
                             std::string& version, const PortLocations& at);

    // Counts a read or write inside the port; false when the port is closed or closing.
    bool BeginPortUse();
    void EndPortUse();
    // Breaks reads and writes under way, waits until they have returned, then closes the port.
    void CloseHandle(const char* file, int line);
    bool IsClosing();
    void SetComPath(const std::string& path);
    // Opens the port (one attempt) and sets it up with configure before any read or write can
    // reach it; a port that cannot be set up is closed again. 0 or errno; failedToOpen tells
    // which step failed.
    template <typename Configure>
    int OpenPort(const std::string& path, Configure configure, bool& failedToOpen) {
        std::lock_guard<std::mutex> lock(m_handleLock);
        failedToOpen = true;
        if (m_hComm.IsOpen())
            return EBUSY;
        if (const int err = m_hComm.Open(path))
            return err;
        failedToOpen = false;
        const int err = configure(m_hComm);
        if (err != 0)
            m_hComm.Close();
        return err;
    }

    void StoreDumpData(const uint8_t* data, int length);
    // Closes the dump file, if one is open; warns when none is.
    void CloseDumpFile(bool warnWhenNone);

    class PortUse {
    public:
        explicit PortUse(CMultiCommunication& link) : m_link(link), m_ok(link.BeginPortUse()) {}
        ~PortUse() {
            if (m_ok)
                m_link.EndPortUse();
        }
        PortUse(const PortUse&) = delete;
        PortUse& operator=(const PortUse&) = delete;
        explicit operator bool() const { return m_ok; }

    private:
        CMultiCommunication& m_link;
        bool m_ok;
    };

    std::mutex m_reconnectLock; // orders connecting, closing and reconnecting
    const int m_nDevice;
    const int m_nLinkType;
    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_nBaudRate{kDefaultBaudRate};

    Platform::SerialPort m_hComm;     // opened and closed only under m_handleLock
    Platform::WakeHandle m_closeWake; // set while the port is being closed
    Platform::WakeHandle m_readWake;  // breaks one read

private:
    static void LogOpenFailure(const std::string& path, int err, bool failedToOpen,
                               const PortLocations& at);
    bool CreateNewDumpFile();            // under the dump lock
    void CloseDumpFd(bool warnWhenNone); // under the dump lock
    void ClearBinLogsFunc();
    std::string ReplaceLogPath(const std::string& logPath) const;

    std::mutex m_handleLock;
    std::condition_variable m_portIdle;
    int m_portUsers = 0;
    bool m_closing = false;
    std::string m_sComPath;

    std::mutex m_dumpLock;
    std::string m_sDumpFolder;
    int m_dumpFd = -1;
    std::string m_dumpFilePath;
    uint64_t m_dumpFileLength = 0;
    int m_nDumpFileIndex = 0;
    std::atomic<uint64_t> m_nStoredSize{0};
    int m_nDumpFileCount = kDefaultDumpFileCount;
    uint64_t m_dumpFileCut = kDumpFileCut;
    std::atomic<bool> m_bRecording{false};

    static std::atomic<LogPathSource> ms_logPathSource;
};
