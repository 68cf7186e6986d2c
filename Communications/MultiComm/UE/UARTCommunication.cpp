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

// Passed with each call to the shared base class helpers, so that they get this class's log
// locations.
const CMultiCommunication::PortLocations kAt{
    LOG_LOCATION("CUARTCommunication", "ConnectDevice"), LOG_LOCATION("CUARTCommunication", "Read"),
    LOG_LOCATION("CUARTCommunication", "GetUARTDevInfo")};

// Created on first use, independent of the set-up order of other static objects. Instance reaches
// it under UartTableLock.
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

// Check and creation happen under one lock, so threads asking for the same device at the same time
// get one object. A negative device answers nullptr.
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

void CUARTCommunication::OnBytesRead(uint32_t bytes) {
    // Added up in 64 bits so that passing the 32-bit range shows. The counter then starts again at
    // 0 and the excess is dropped: 0xFFFFFFF0 + 0x20 stores 0, not 0x10.
    const uint64_t total = static_cast<uint64_t>(m_nTotalRead.load()) + bytes;
    m_nTotalRead.store(total >= 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(total));
}

bool CUARTCommunication::ConnectLocked(const std::string& path, int baudRate) {
    if (BeginConnect(path, baudRate, kAt))
        return true;

    // Answers 0 or an error number. A baud rate of 0 or less is refused with EINVAL before the
    // port is touched, and the modem lines are set only after Configure succeeded.
    auto initDcb = [&](Platform::SerialPort& port) {
        int err = baudRate > 0 ? port.Configure(static_cast<uint32_t>(baudRate)) : EINVAL;
        if (err == 0)
            err = port.SetModemLines(false, true); // DTR off, RTS on
        return err;
    };
    if (!OpenConfigured(path, initDcb, kAt))
        return false;

    // Wanted for the log line only; the result is not checked and cannot fail the connection.
    std::string name, driver, version;
    GetUARTDevInfo(path, name, driver, version);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "ConnectDevice"),
                 "Connected Serial Device, Device Name: %s, Driver Name: %s, Version: %s",
                 name.c_str(), driver.c_str(), version.c_str());
    // Set only once the port is open and configured.
    m_bConnected.store(true);
    return true;
}

bool CUARTCommunication::CloseDevice() {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    m_bConnected.store(false);
    // Comes before the dump file is closed: once ClosePort is through, no read or write is still
    // inside the port.
    ClosePort();
    if (IsRecording())
        CloseDumpFile(true);
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "CloseDevice"),
                 "Device %d - Close UART device!", m_nDevice);
    return true;
}

// A negative length counts as 0. The -1 sets no time limit, so the wait ends through data, the
// stop event, an error or a close.
bool CUARTCommunication::Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) {
    return ReadPort(dest, length > 0 ? static_cast<size_t>(length) : 0, bytesRead, stop, -1, kAt);
}

bool CUARTCommunication::Write(const uint8_t* data, int length, int* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    PortUse use(*this);
    if (!use) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                     "Device %d - Set last error as 6!", m_nDevice);
        errno = EBADF;
        // Slows down a caller that keeps writing to a port that is not open; without the pause its
        // loop would spin and flood the log.
        Platform::SleepMs(500);
        return false;
    }
    size_t done = 0;
    // WritePort counts in done what went out, and that count is reported even when the write fails
    // or times out partway.
    const int err = WritePort(data, length > 0 ? static_cast<size_t>(length) : 0,
                              m_writeTimeoutMs.load(), done);
    const bool ok = err == 0;
    if (err == ETIMEDOUT)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                     "Device %d - UART WriteFile timeout!", m_nDevice);
    else if (!ok)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CUARTCommunication", "Write"),
                     "Device %d - UART WriteFile ErrCode: %d", m_nDevice, err);
    // The 1 and the 0 are constants because this line is logged on success only.
    if (ok)
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CUARTCommunication", "Write"),
                     "GetOverlappedResult return %d, ErrCode: %d, nBytes: %d", 1, 0,
                     static_cast<int>(done));
    Logging::Log(LOG_INFO, LOG_LOCATION("CUARTCommunication", "Write"),
                 "Current readed bytes is: 0x%X", m_nTotalRead.load());
    if (bytesWritten)
        *bytesWritten = static_cast<int>(done);
    // Set after the last logging call, since logging may change errno.
    if (!ok)
        errno = err;
    return ok;
}

bool CUARTCommunication::ChangeBaudrate(int baudRate) {
    // Stands unless the port can be used, so a closed port takes the same failure path as a
    // refused rate. One message covers every case and errno tells them apart: EBADF for no usable
    // port, EINVAL for a rate of 0 or less, otherwise the error from SetBaudRate.
    int err = EBADF;
    {
        // The inner scope gives the port back before the logging, so a close does not have to wait
        // for that.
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

bool CUARTCommunication::GetUARTDevInfo(const std::string& path, std::string& name,
                                        std::string& driver, std::string& version) {
    return FindPortInfo(path, name, driver, version, kAt);
}
