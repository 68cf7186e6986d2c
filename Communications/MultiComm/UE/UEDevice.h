// The per-device record of the link: which port, at which rate, over which kind of link, and the
// routing of reads, writes and closing to the link of that kind.
#pragma once

#include "Platform/Event.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CMultiCommunication;

class UEDevice {
public:
    static constexpr int kInitialTableSize = 10;

    explicit UEDevice(int device);

    // The per-device table, grown on demand, created on first use.
    static UEDevice* Instance(int device);

    // Closes the link of the current kind, then opens the raw serial link, or the framed one.
    bool Connect(const std::string& path, int baudRate, bool framed = false);
    // Serialised with other writes to the device.
    bool Write(const uint8_t* data, int length, int* bytesWritten);
    bool Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop);
    void BreakRead();
    bool CloseDevice();
    // Changes the raw serial link's rate and remembers it.
    bool ChangeBaudrate(int baudRate);

    // One read under way for a serial link, twenty otherwise.
    void SetSerialReadOnce(bool serial);
    void StartDumpRecv();
    // Begins a new receive-dump file named after the current log file.
    void SaveDumpDataOnce();
    uint64_t GetStoredDumpSize();

    int GetLinkType() const { return m_nLinkType.load(); }
    std::string GetComPath();
    int GetBaudRate() const { return m_nBaudRate.load(); }

private:
    CMultiCommunication* Link();

    const int m_nDevice;
    std::mutex m_stateLock;
    std::string m_sComPath;
    std::atomic<int> m_nBaudRate{0};
    std::atomic<int> m_nLinkType{0};
    std::mutex m_writeLock;
};
