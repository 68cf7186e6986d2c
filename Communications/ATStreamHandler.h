// The stream handler of a device: a reader thread that reads the link into a buffer and hands the
// bytes on as packed-stream frames, text lines or raw RAM-dump bytes.
#pragma once

#include "Communications/StreamHandler.h"
#include "Platform/Thread.h"

#include <cstdint>
#include <memory>

class CATStreamHandler : public IStreamHandler {
public:
    static constexpr int kBufferSize = 0x30000;
    static constexpr int kDefaultReadSize = 4096;
    static constexpr int kTextBaudRate = 115200;
    // Longest message handed on: the decoders and the trace message's length are 16-bit.
    static constexpr int kMaxMessageLength = 65535;
    static constexpr uint32_t kLowMemoryMB = 100;
    static constexpr uint32_t kKillWaitMs = 2000;

    // Free physical memory in MB (the system's available memory).
    using MemoryProbe = uint32_t (*)();

    explicit CATStreamHandler(int device);
    ~CATStreamHandler() override;

    // The per-device table: only device 0 has a handler, created on first use.
    static CATStreamHandler* GetStreamHandler(int device);
    // Destroys device 0's handler and empties its slot; false for any other device.
    static bool SafeClose(int device);

    void StartThread() override;
    bool KillThread(uint32_t ms) override;
    void Resume() override;
    void Pause() override;

    void SetReadBuffSize(int size);
    int GetReadBuffSize() const;
    // The configured line rate; exactly 115200 makes the stream text lines.
    void SetBaudRate(int baudRate);
    // Asks for RAM-dump mode on or off and an empty buffer. The reader applies both at the start
    // of its next pass, before it reads again; a read under way is broken off.
    void SwitchDumpMode(bool dump);
    bool IsDumpMode() const;
    // Replaces the memory query (tests); none restores the system's.
    void SetMemoryProbe(MemoryProbe probe);
    static uint32_t GetAvailableMemoryMB();

    // One reader pass over bytes as if a read had just delivered them. Only while no reader
    // thread runs (tests and tools).
    void ProcessBytes(const uint8_t* data, int length);
    // Bytes kept in the buffer for the next pass.
    int GetFillLevel() const;
    bool IsThreadRunning() const { return m_thread.IsRunning(); }

    struct Context;

private:
    int m_device;
    std::shared_ptr<Context> m_ctx; // what the reader thread uses; it may outlive the handler
    Platform::Thread m_thread;
};
