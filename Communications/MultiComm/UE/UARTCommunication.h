// The raw serial link to the modem (link type 5): exclusive open, raw 8N1 at the configured rate,
// reads that wait on the port and the reader's stop event, and writes with a time limit.
#pragma once

#include "Communications/MultiComm/UE/MultiCommunication.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CUARTCommunication : public CMultiCommunication {
public:
    static constexpr uint32_t kWriteTimeoutMs = 30000;

    explicit CUARTCommunication(int device);
    ~CUARTCommunication() override;

    // The per-device table, created on first use.
    static CUARTCommunication* Instance(int device);

    bool CloseDevice() override;
    bool Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override;
    bool Write(const uint8_t* data, int length, int* bytesWritten) override;
    // Queued output goes out at the old rate first.
    bool ChangeBaudrate(int baudRate);

    // The number of reads kept under way: 1 on a serial link. Reads here wait on the port one at
    // a time whatever the number; it is kept for the callers' sake.
    void SetReadTime(int count);
    int GetReadTime() const { return m_nReadTime.load(); }
    uint32_t GetTotalRead() const { return m_nTotalRead.load(); }
    void SetWriteTimeout(uint32_t ms) { m_writeTimeoutMs.store(ms); }

    // The device information of the port at path: false when the port is not listed.
    static bool GetUARTDevInfo(const std::string& path, std::string& name, std::string& driver,
                               std::string& version);

private:
    bool ConnectLocked(const std::string& path, int baudRate) override;
    void OnBytesRead(uint32_t bytes) override;

    std::atomic<int> m_nReadTime{1};
    std::atomic<uint32_t> m_nTotalRead{0};
    std::atomic<uint32_t> m_writeTimeoutMs{kWriteTimeoutMs};
};
