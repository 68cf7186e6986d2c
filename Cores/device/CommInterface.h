// The core's client of the device-communication library: frames from the library become trace
// messages, commands go to the device with an echo in the trace stream, and the library's
// settings, status and enable functions are wrapped for the rest of the system.
#pragma once

#include "Cores/device/DevCommApi.h"
#include "Cores/messaging/Message.h"
#include "Cores/services/CommSettings.h"
#include "Platform/Library.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CKEVOMessage;

class CCommInterface : public ImcListener {
public:
    // The singleton, created on the first call: it loads the library and registers the message
    // callback.
    static CCommInterface* Instance();
    static void DestroyInstance();
    // The folder the next created instance loads libCommunications.so from; empty (the default)
    // is the program folder. Tests point it at a stand-in library.
    static void SetLibraryFolder(const std::string& folder);

    ~CCommInterface() override;
    CCommInterface(const CCommInterface&) = delete;
    CCommInterface& operator=(const CCommInterface&) = delete;

    // The library's message callback; user is the client.
    static void MessageFunc(void* user, int device, int protocol, const uint8_t* data, int length,
                            uint32_t targetTs);

    // Queues an echo of the command into the trace stream, then hands the bytes to the library.
    UE_errCode_t SendCommand(int device, int protocol, const uint8_t* data, int length);

    // Wrappers of the library's functions, looked up at every call. Nonzero means success where
    // the library answered 0; an absent library or function gives 0 (-1 for the status, 1 for
    // the protocol).
    int GetCommProtocol(int device);
    int GetCommSettings(int device, CCommSettings& settings);
    int SetCommSettings(CCommSettings settings);
    int RegStatusFunc(void* user, DevCommStatusFunc func);
    int GetConnectionStatus(int device);
    int EnableDev(int device);
    int DisableDev(int device);

    long OnMessageReceived(CMessage* pMsg) override;

    bool IsLibraryLoaded() const { return m_Library.IsOpen(); }

private:
    // The time base of device 0: the target time stamp that belongs to a known UTC second.
    struct SyncRecord {
        uint16_t baseMilliseconds = 0;
        int64_t baseTime = 0; // seconds since 1970
        uint32_t baseTick = 0;
        bool synchronised = false;
    };

    explicit CCommInterface(const std::string& libraryPath);

    // The library's export of that name, null when the library or the export is missing.
    void* LookUp(const char* name) const;

    // Replaces the PC time of a packed frame of device 0 by the synchronised target time.
    void ApplySync(CKEVOMessage& message) const;

    Platform::Library m_Library;
    DevCommApi::SendCommand m_pSendCommand = nullptr;
    CMessageReceiver m_Receiver;
    void* m_pSendADBCommand = nullptr; // never called: the library exports neither
    void* m_pStopADBCommand = nullptr;

    // Written by the bus thread, read by the reader thread.
    mutable std::mutex m_SyncLock;
    SyncRecord m_Sync;

    static std::atomic<CCommInterface*> ms_pInstance;
    static std::mutex ms_Lock;
};
