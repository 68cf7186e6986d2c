// The raw serial link. Reads wait with poll on the port, the closing wake and the read break, so a
// stop or a close never waits for data; the port is closed only once no read or write is inside.
#include "Communications/MultiComm/UE/UARTCommunication.h"

#include "Communications/CommLog.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Cores/services/SmartShell.h"
#include "Platform/Time.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

constexpr uint32_t kReadErrorPauseMs = 50;
constexpr int kReadPollSliceMs = 100; // a stop event set without a break is seen this soon
constexpr uint32_t kCloseSettleMs = 10;

SmartShell<CUARTCommunication>& UartTable() {
    static SmartShell<CUARTCommunication> table;
    return table;
}

std::mutex& UartTableLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

CUARTCommunication::CUARTCommunication(int device) : CMultiCommunication(device, kLinkUart) {}

CUARTCommunication::~CUARTCommunication() = default;

CUARTCommunication* CUARTCommunication::Instance(int device) {
    if (device < 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(UartTableLock());
    if (!UartTable().IsAlive(device))
        UartTable().SetInstance(device, std::make_unique<CUARTCommunication>(device).release());
    return UartTable().GetInstance(device);
}

void CUARTCommunication::SetReadTime(int count) {
    m_nReadTime.store(count);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "SetReadTime"), "m_nReadTime is %d!",
                 count);
}

void CUARTCommunication::CountRead(uint32_t bytes) {
    const uint64_t total = static_cast<uint64_t>(m_nTotalRead.load()) + bytes;
    m_nTotalRead.store(total >= 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(total));
}

void CUARTCommunication::ClosePort() {
    if (!IsOpen())
        return;
    CloseHandle(__FILE__, __LINE__);
    Platform::SleepMs(kCloseSettleMs);
}

bool CUARTCommunication::ConnectDevice(const std::string& path, int baudRate) {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    return ConnectLocked(path, baudRate);
}

bool CUARTCommunication::ConnectLocked(const std::string& path, int baudRate) {
    if (IsOpen() && GetComPath() == path) {
        m_bConnected.store(true);
        return true;
    }
    ClosePort();
    SetComPath(path);
    m_nBaudRate.store(baudRate);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "ConnectDevice"), "Open %s",
                 path.c_str());

    auto initDcb = [&](Platform::SerialPort& port) {
        int err = baudRate > 0 ? port.Configure(static_cast<uint32_t>(baudRate)) : EINVAL;
        if (err == 0)
            err = port.SetModemLines(false, true); // DTR off, RTS on
        return err;
    };
    int err = 0;
    bool failedToOpen = true;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        err = OpenPort(path, initDcb, failedToOpen);
        if (err == 0 || !failedToOpen)
            break;
        if (attempt < kOpenAttempts)
            Platform::SleepMs(kOpenRetryMs);
    }
    if (err != 0) {
        if (failedToOpen)
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "ConnectDevice"),
                         "Open %s Failed! ErrorCode: %d", path.c_str(), err);
        else // a port left open unconfigured would pass for connected at the next try
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "ConnectDevice"),
                         "InitDcb Failed! ErrorCode: %d", err);
        errno = err;
        return false;
    }
    m_readWake.Clear();

    std::string name, driver, version;
    GetUARTDevInfo(path, name, driver, version);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "ConnectDevice"),
                 "Connected Serial Device, Device Name: %s, Driver Name: %s, Version: %s",
                 name.c_str(), driver.c_str(), version.c_str());
    m_bConnected.store(true);
    return true;
}

bool CUARTCommunication::CloseDevice() {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    m_bConnected.store(false);
    ClosePort();
    if (IsRecording())
        CloseDumpFile(true);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "CloseDevice"),
                 "Device %d - Close UART device!", m_nDevice);
    return true;
}

bool CUARTCommunication::Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) {
    if (bytesRead)
        *bytesRead = 0;
    PortUse use(*this);
    if (!use) {
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CUARTCommunication", "Read"),
                     "Device %d - m_hComm is invalid!", m_nDevice);
        Platform::SleepMs(kReadErrorPauseMs);
        return false;
    }
    if (length <= 0)
        return true; // nothing asked for
    auto hungUp = [&] {
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CUARTCommunication", "Read"),
                     "Device %d - The port hung up!", m_nDevice);
        Platform::SleepMs(kReadErrorPauseMs);
        return false;
    };
    for (;;) {
        if (stop && stop->IsSet()) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "Read"),
                         "Device %d - Will kill Thread!", m_nDevice);
            return false;
        }
        const ssize_t n = m_hComm.Read(dest, static_cast<size_t>(length));
        if (n > 0) {
            CountRead(static_cast<uint32_t>(n));
            if (m_nBaudRate.load() != kDefaultBaudRate)
                StoreDumpData(dest, static_cast<int>(n));
            if (bytesRead)
                *bytesRead = static_cast<int>(n);
            return true;
        }
        const int err = n < 0 ? errno : 0;
        if ((n == 0 || err == EIO) && m_hComm.HasHungUp())
            return hungUp();
        if (n < 0 && err != EAGAIN) {
            Logging::Log(LOG_DEBUG, LOG_LOCATION("CUARTCommunication", "Read"),
                         "Device %d - Loop %d: ReadFile Error Code is not ERROR_IO_PENDING! "
                         "Err: 0x%X, bRes: %d",
                         m_nDevice, 0, static_cast<unsigned>(err), 0);
            Platform::SleepMs(kReadErrorPauseMs);
            return false;
        }
        switch (m_hComm.Wait(false, kReadPollSliceMs, {&m_closeWake, &m_readWake})) {
        case Platform::PortWait::Ready:
        case Platform::PortWait::TimedOut:
            break;
        case Platform::PortWait::Woken:
            if (m_closeWake.IsSet())
                return false;
            if (m_readWake.IsSet()) {
                m_readWake.Clear();
                if (!(stop && stop->IsSet()))
                    return true; // broken off: nothing read
            }
            break;
        case Platform::PortWait::HangUp:
            return hungUp();
        case Platform::PortWait::Error:
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Read"),
                         "Device %d - GetOverlappedResult return FALSE, ErrCode: %d", m_nDevice,
                         errno);
            Platform::SleepMs(kReadErrorPauseMs);
            return false;
        }
    }
}

bool CUARTCommunication::Write(const uint8_t* data, int length, int* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    PortUse use(*this);
    if (!use) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                     "Device %d - Set last error as 6!", m_nDevice);
        errno = EBADF;
        Platform::SleepMs(500);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs.load());
    size_t done = 0;
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    bool ok = true;
    int err = 0;
    while (done < total) {
        const ssize_t n = m_hComm.Write(data + done, total - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            err = errno;
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                         "Device %d - UART WriteFile ErrCode: %d", m_nDevice, err);
            ok = false;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const Platform::PortWait w =
            left > 0 ? m_hComm.Wait(true, static_cast<int>(left), {&m_closeWake})
                     : Platform::PortWait::TimedOut;
        if (w == Platform::PortWait::Ready)
            continue;
        ok = false;
        if (w == Platform::PortWait::TimedOut) {
            err = ETIMEDOUT;
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                         "Device %d - UART WriteFile timeout!", m_nDevice);
            m_hComm.Discard(false, true); // nothing of it stays queued
        } else {
            err = w == Platform::PortWait::Woken ? ECANCELED : EIO;
            Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                         "Device %d - UART WriteFile ErrCode: %d", m_nDevice, err);
        }
        break;
    }
    if (ok)
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CUARTCommunication", "Write"),
                     "GetOverlappedResult return %d, ErrCode: %d, nBytes: %d", 1, 0,
                     static_cast<int>(done));
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "Write"),
                 "Current readed bytes is: 0x%X", m_nTotalRead.load());
    if (bytesWritten)
        *bytesWritten = static_cast<int>(done);
    if (!ok)
        errno = err;
    return ok;
}

bool CUARTCommunication::ChangeBaudrate(int baudRate) {
    int err = EBADF;
    {
        PortUse use(*this);
        if (use)
            err = baudRate > 0 ? m_hComm.SetBaudRate(static_cast<uint32_t>(baudRate),
                                                     static_cast<int>(m_writeTimeoutMs.load()))
                               : EINVAL;
    }
    if (err != 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CUARTCommunication", "ChangeBaudrate"),
                     "SetCommState or SetupComm failed!");
        errno = err;
        return false;
    }
    return true;
}

bool CUARTCommunication::Reconnect() {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    CloseHandle(__FILE__, __LINE__);
    Platform::SleepMs(100);
    const std::string path = GetComPath();
    const int baudRate = m_nBaudRate.load();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!IsOpen()) {
            Platform::SleepMs(15);
            ConnectLocked(path, baudRate);
        }
        if (IsOpen())
            return true;
        Platform::SleepMs(5);
    }
    return false;
}

bool CUARTCommunication::GetUARTDevInfo(const std::string& path, std::string& name,
                                        std::string& driver, std::string& version) {
    std::vector<std::string> names, drivers, versions;
    CSerialPortList::GetPortInfo(names, drivers, versions);
    if (names.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "GetUARTDevInfo"),
                     "Can't get any COM port!");
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (CSerialPortList::PathInName(names[i]) == path) {
            name = names[i];
            driver = drivers[i];
            version = versions[i];
            return true;
        }
    }
    return false;
}
