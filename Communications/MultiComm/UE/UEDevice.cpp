// The device record and its routing to the links.
#include "Communications/MultiComm/UE/UEDevice.h"

#include "Communications/CommLog.h"
#include "Communications/MultiComm/UE/ReliableSerialCommunication.h"
#include "Communications/MultiComm/UE/UARTCommunication.h"
#include "Cores/services/SmartShell.h"
#include "Cores/services/Util.h"
#include "Platform/Time.h"

#include <algorithm>
#include <vector>

namespace {

// Keeps one record per device number and passes reads, writes and closing to whichever link object
// the stored link kind selects. Connect sets that kind, and every later call looks the link up
// again through Link(), so no link pointer is held in the record. Kind and rate are atomics, the
// path has its own lock, and a separate lock serialises writes.
SmartShell<UEDevice>& DeviceTable() {
    static SmartShell<UEDevice> table;
    return table;
}

std::mutex& DeviceTableLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

UEDevice::UEDevice(int device) : m_nDevice(device) {}

// A negative number gives null. The lock covers the check and the creation together, so two
// threads asking for the same new device cannot each build a record.
UEDevice* UEDevice::Instance(int device) {
    if (device < 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(DeviceTableLock());
    SmartShell<UEDevice>& table = DeviceTable();
    if (table.GetSize() < kInitialTableSize)
        table.SetSize(kInitialTableSize);
    if (!table.IsAlive(device))
        table.SetInstance(device, std::make_unique<UEDevice>(device).release());
    return table.GetInstance(device);
}

// Gives null when the kind is neither of the two, so callers test the result. Connect can skip
// that test after storing one of the two kinds.
CMultiCommunication* UEDevice::Link() {
    switch (m_nLinkType.load()) {
    case CMultiCommunication::kLinkUart:
        return CUARTCommunication::Instance(m_nDevice);
    case CMultiCommunication::kLinkFramed:
        return CReliableSerialCommunication::Instance(m_nDevice);
    default:
        return nullptr;
    }
}

std::string UEDevice::GetComPath() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_sComPath;
}

bool UEDevice::Connect(const std::string& path, int baudRate, bool framed) {
    // The old link must be closed before the kind changes, because afterwards Link() would find
    // the new one.
    if (CMultiCommunication* link = Link())
        link->CloseDevice();
    m_nLinkType.store(framed ? CMultiCommunication::kLinkFramed : CMultiCommunication::kLinkUart);
    // On failure the new kind stays selected, while path and rate keep their earlier values.
    if (!Link()->ConnectDevice(path, baudRate))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_sComPath = path;
    }
    m_nBaudRate.store(baudRate);
    return true;
}

bool UEDevice::Write(const uint8_t* data, int length, int* bytesWritten) {
    // Held for the whole send, so the bytes of two writers cannot mix. Read does not take it and
    // can wait while a write runs.
    std::lock_guard<std::mutex> lock(m_writeLock);
    CMultiCommunication* link = Link();
    if (!link) {
        if (bytesWritten)
            *bytesWritten = 0;
        return false;
    }
    const bool ok = link->GetLinkType() == CMultiCommunication::kLinkFramed
                        ? static_cast<CReliableSerialCommunication*>(link)->WritePDU(
                              data, length, bytesWritten)
                        : link->Write(data, length, bytesWritten);
    if (!ok)
        return false;
    // The trace shows at most 32 bytes. Each takes three characters, plus one for the terminator,
    // so a full line needs 97.
    const int shown = std::clamp(length, 0, 32);
    std::vector<char> hex(static_cast<size_t>(shown) * 3 + 1, '\0');
    CUtil::Data2HexWString(data, static_cast<size_t>(shown), hex.data(), true);
    Logging::Log(LOG_TRACE, LOG_LOCATION("UEDevice", "Write"), "Write data success! Buff is : %s",
                 hex.data());
    return true;
}

bool UEDevice::Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) {
    if (CMultiCommunication* link = Link()) {
        if (link->GetLinkType() == CMultiCommunication::kLinkFramed)
            return static_cast<CReliableSerialCommunication*>(link)->ReliableRead(
                dest, length, bytesRead, stop);
        return link->Read(dest, length, bytesRead, stop);
    }
    if (bytesRead)
        *bytesRead = 0;
    // Keeps a caller that reads in a loop from spinning while no link is selected.
    Platform::SleepMs(50);
    return false;
}

void UEDevice::BreakRead() {
    if (CMultiCommunication* link = Link())
        link->BreakRead();
}

bool UEDevice::CloseDevice() {
    CMultiCommunication* link = Link();
    return link ? link->CloseDevice() : false;
}

bool UEDevice::ChangeBaudrate(int baudRate) {
    if (m_nLinkType.load() != CMultiCommunication::kLinkUart)
        return false;
    if (!CUARTCommunication::Instance(m_nDevice)->ChangeBaudrate(baudRate))
        return false;
    m_nBaudRate.store(baudRate);
    return true;
}

void UEDevice::SetSerialReadOnce(bool serial) {
    CUARTCommunication::Instance(m_nDevice)->SetReadTime(serial ? 1 : 20);
}

void UEDevice::StartDumpRecv() {
    if (CMultiCommunication* link = Link())
        link->SetDumpRecv(true);
}

void UEDevice::SaveDumpDataOnce() {
    CMultiCommunication* link = Link();
    if (!link)
        return;
    // A raw link still at the default rate does not get its dump file cut.
    const bool uartStream = link->GetLinkType() == CMultiCommunication::kLinkUart &&
                            link->GetBaudRate() != CMultiCommunication::kDefaultBaudRate;
    if (uartStream || link->GetLinkType() == CMultiCommunication::kLinkFramed)
        link->CutDumpFile();
}

uint64_t UEDevice::GetStoredDumpSize() {
    // The framed link records into a dump of its own.
    if (CMultiCommunication* link = Link())
        return link->GetStoredSize();
    return CUARTCommunication::Instance(m_nDevice)->GetStoredSize();
}
