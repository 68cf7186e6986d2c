// The RAM-dump transfer of device 0: confirm the assert, switch the link to the dump rate, pull
// the memory block by block, write the dump file and report it on the bus.
#pragma once

#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKEVOMessageReceiver;

// What a transfer needs of the device. Results: 0 when the bytes were written.
class IRamDumpLink {
public:
    virtual ~IRamDumpLink() = default;
    virtual int SendRaw(int device, const uint8_t* data, int length) = 0;
    // An AT text ended by CR LF.
    virtual int SendAT(int device, const std::string& text) = 0;
    // TRUE: the dump rate and raw-byte reading; FALSE: back to the configured rate and stream
    // decoding.
    virtual bool ChangeBaudRate(int device, bool dump) = 0;
    // The last resort when the stream rate cannot be restored.
    virtual bool ReopenDevice(int device) = 0;
    // Drops answers the command channel has queued.
    virtual void ClearAnswers(int device) = 0;
};

class CSessionManager;

// Commands go through the device's command channel, the rate and the reader's mode through the
// session manager.
class CRamDumpDeviceLink : public IRamDumpLink {
public:
    // None: the library's own session manager.
    explicit CRamDumpDeviceLink(CSessionManager* session = nullptr);
    int SendRaw(int device, const uint8_t* data, int length) override;
    int SendAT(int device, const std::string& text) override;
    bool ChangeBaudRate(int device, bool dump) override;
    bool ReopenDevice(int device) override;
    void ClearAnswers(int device) override;

protected:
    CSessionManager* Session() const;

private:
    CSessionManager* m_pSession;
};

// Every wait of a transfer; tests shorten them.
struct CRamDumpTimings {
    uint32_t handshakePauseMs = 500;
    uint32_t handshakeBudgetMs = 5000; // pause time of one handshake pass
    uint32_t afterHandshakeMs = 100;
    uint32_t answerWaitMs = 2000;
    uint32_t waitSliceMs = 200;
    uint32_t stopWaitMs = 5000;
    int64_t hungSeconds = 300; // without an accepted block
};

class CRamDumpHandler {
public:
    static constexpr int kMaxTries = 32;
    static constexpr int kBaudTries = 16;
    static constexpr int kHandshakePasses = 8;
    static constexpr const char* kReceiverName = "c_RamDumpHandlerName";

    // Kinds of answer WaitRamDumpAckAndData accepts.
    enum EWaitKind { kWaitHandshake = 2, kWaitInfo = 5, kWaitData = 6 };
    // Its results.
    enum EWaitResult { kWaitOk = 0, kWaitTimeout = 1, kWaitStopped = 28 };

    CRamDumpHandler(int device, std::shared_ptr<IRamDumpLink> link, const CRamDumpTimings& timings);
    ~CRamDumpHandler();
    CRamDumpHandler(const CRamDumpHandler&) = delete;
    CRamDumpHandler& operator=(const CRamDumpHandler&) = delete;

    // Starts a transfer; false when one still runs (a hung one is asked to stop, never killed).
    bool StartIdleThread();
    void StopIdleThread();
    bool IsRunning() const { return m_thread.IsRunning(); }
    // True when no transfer runs within ms.
    bool WaitIdle(uint32_t ms) const;
    // The file of the last transfer that wrote one; empty before.
    std::string GetDumpFilePath() const;

    struct Context;

private:
    const int m_nDevice;
    std::shared_ptr<Context> m_ctx; // shared with a transfer thread that may outlive this
    Platform::Thread m_thread;
};
