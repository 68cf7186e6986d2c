// The owner of device 0's internal service: it starts the version query when the device
// connects, when the modem reports ready in the trace stream, or when asked on the bus.
#pragma once

#include "Cores/device/InternalService.h"
#include "Cores/messaging/Message.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CInternalServiceManager : public ImcListener {
public:
    static constexpr uint32_t kUnknownReadyId = 0xFFFFFFFFu;
    static constexpr uint32_t kListenStopWaitMs = 1000;

    // Created on the first call; called from the user-interface thread only.
    static CInternalServiceManager* Instance();
    static CInternalServiceManager* GetInstance() { return ms_pInstance; }
    static void DestroyInstance();

    ~CInternalServiceManager() override;
    CInternalServiceManager(const CInternalServiceManager&) = delete;
    CInternalServiceManager& operator=(const CInternalServiceManager&) = delete;

    // Null for any device but 0.
    CInternalService* GetInternalService(int device);
    // The message id of the modem's ready report; all ones until a database names it.
    uint32_t GetRdyId(int device) const;
    // Looks the ready report up again in device 0's database.
    void Reload();
    // Starts a listen thread and returns once its receiver takes messages.
    void StartListenThread();

    long OnMessageReceived(CMessage* pMsg) override;

private:
    // What a listen thread uses; it stays alive for a thread that ends late.
    struct Listen {
        Platform::Event stopEvent{true, false};
        std::atomic<uint32_t> readyId{kUnknownReadyId};
        std::weak_ptr<CInternalService> service;
    };

    CInternalServiceManager();

    static unsigned ListenProc(const std::shared_ptr<Listen>& listen, Platform::Event* ready);
    static unsigned ListenFunc(Listen& listen, Platform::Event* ready);

    std::shared_ptr<CInternalService> m_pService;
    std::shared_ptr<Listen> m_Listen;
    CMessageReceiver m_Receiver;
    Platform::Thread m_ListenThread;

    static CInternalServiceManager* ms_pInstance;
};
