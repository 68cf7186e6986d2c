// The modem's firmware version query: the internal-service command, the wait for its answer in
// the trace stream, and the version thread that repeats it until a version arrives.
#pragma once

#include "Cores/device/CommandChannel.h"
#include "Cores/device/DevCommApi.h"
#include "Cores/logfile/DevInf.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CKEVOMessageReceiver;

class CInternalService {
public:
    // The pauses and the answer time-out of the version thread.
    struct Timings {
        uint32_t firstPauseMs = 2000;
        uint32_t answerTimeoutMs = 2000;
        uint32_t retryPauseMs = 1000;
    };
    static constexpr int kVersionAttempts = 10;
    static constexpr uint32_t kVersionBufferSize = 32;
    static constexpr uint32_t kDestroyWaitMs = 5000;

    explicit CInternalService(int device = 0);
    // Stops the version thread as StopGetVersionThread(5000) does.
    ~CInternalService();
    CInternalService(const CInternalService&) = delete;
    CInternalService& operator=(const CInternalService&) = delete;

    UE_errCode_t SendInternalServiceCommand(uint8_t command, eTargetType target);
    // Sends the command and waits for its answer with a receiver of its own.
    UE_errCode_t SendInternalServiceCommandAndWait(uint8_t command, eTargetType target,
                                                   uint16_t answerId, eTargetType answerTarget,
                                                   uint8_t* buffer, uint32_t size,
                                                   uint32_t timeoutMs);
    UE_errCode_t SendInternalServiceCommandAndWait(uint8_t command, uint16_t answerId,
                                                   uint8_t* buffer, uint32_t size,
                                                   uint32_t timeoutMs);
    // Waits on receiver for the answer to command id; 28 when the stop event ends the wait.
    UE_errCode_t WaitForInternalServiceCommand(uint16_t commandId, eTargetType target,
                                               uint8_t* buffer, uint32_t size,
                                               CKEVOMessageReceiver* receiver, uint32_t timeoutMs);
    UE_errCode_t WaitForInternalServiceCommand(uint16_t commandId, uint8_t* buffer, uint32_t size,
                                               CKEVOMessageReceiver* receiver, uint32_t timeoutMs);

    // Starts the version thread unless one runs; query false only pauses and ends.
    void StartGetVersionThread(bool query, bool second);
    // Ends a running version query: sets the stop event and waits for the thread up to
    // timeoutMs; a thread still running is logged and left to end by itself.
    void StopGetVersionThread(uint32_t timeoutMs);

    void SetDeviceID(int device);
    uint32_t GetUECpVersion() const;
    uint32_t GetUEApVersion() const;
    // False while the information is not gathered, which nothing does.
    bool GetUECpInfo(CUeCpInfo& info);

    void SetTimings(const Timings& timings);
    // The current or last version thread (no thread before the first start).
    Platform::Thread GetVersionThread() const;

    // The value of hexadecimal text as strtoul reads it (leading blanks, an optional 0x), within
    // size bytes; all ones beyond 32 bits.
    static uint32_t HexValue(const uint8_t* text, size_t size);

private:
    // What the version thread uses; it stays alive for a thread that ends late.
    struct Core {
        std::atomic<int> device{0};
        Platform::Event stopEvent{true, false};
        std::atomic<uint32_t> cpVersion{0};
        std::atomic<uint32_t> apVersion{0};
        std::mutex timingsLock;
        Timings timings;

        Timings GetTimings();
        UE_errCode_t SendCommand(uint8_t command, eTargetType target);
        UE_errCode_t SendAndWait(uint8_t command, eTargetType target, uint16_t answerId,
                                 eTargetType answerTarget, uint8_t* buffer, uint32_t size,
                                 uint32_t timeoutMs);
        UE_errCode_t Wait(uint16_t commandId, eTargetType target, uint8_t* buffer, uint32_t size,
                          CKEVOMessageReceiver* receiver, uint32_t timeoutMs);
        // The version answers of a packed frame and of a text line; true when it matched.
        bool MatchPacked(const CKEVOMessage& message, uint8_t* buffer, uint32_t size);
        bool MatchText(const CKEVOMessage& message, uint8_t* buffer, uint32_t size);
        // A pause that a stop request ends; false when it did.
        bool Pause(uint32_t ms);
        void ThreadFunc(bool query);
    };

    static unsigned ThreadProc(const std::shared_ptr<Core>& core, bool query);

    std::shared_ptr<Core> m_Core;
    mutable std::mutex m_ThreadLock; // one start at a time
    Platform::Thread m_VersionThread;

    std::mutex m_CpInfoLock;
    CUeCpInfo m_CpInfo;
    bool m_bCpInfoNotGathered = true;
};
