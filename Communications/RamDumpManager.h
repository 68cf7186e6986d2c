// The process-wide RAM-dump manager: it watches the trace stream for the modem's assert message,
// hears the assert trigger on the bus and starts the transfer of device 0.
#pragma once

#include "Communications/RamDumpHandler.h"
#include "Cores/messaging/Message.h"
#include "Platform/Thread.h"

#include <memory>
#include <mutex>

class __attribute__((visibility("default"))) CRamDumpManager : public ImcListener {
public:
    static constexpr const char* kListenName = "RamDump-ListenFunc";
    static constexpr uint32_t kListenStopMs = 1000;

    // Created on first use, under a lock.
    static CRamDumpManager* Instance();
    // Builds the instance with the given link and waits when none exists yet (tests).
    static CRamDumpManager* Instance(std::shared_ptr<IRamDumpLink> link,
                                     const CRamDumpTimings& timings);
    static void DestroyInstance();

    ~CRamDumpManager() override;
    CRamDumpManager(const CRamDumpManager&) = delete;
    CRamDumpManager& operator=(const CRamDumpManager&) = delete;

    // Starts the listen thread when it does not run.
    void StartListenThread();
    long OnMessageReceived(CMessage* pMsg) override;
    CRamDumpHandler& Handler() { return m_handler; }

private:
    CRamDumpManager(std::shared_ptr<IRamDumpLink> link, const CRamDumpTimings& timings);

    CRamDumpHandler m_handler;
    CMessageReceiver m_receiver;
    Platform::Thread m_listenThread;
    std::mutex m_listenLock;
};

// The wrappers the main program looks up by name.
extern "C" __attribute__((visibility("default"))) void* CRamDumpManager_Instance();
extern "C" __attribute__((visibility("default"))) void CRamDumpManager_DestroyInstance();
