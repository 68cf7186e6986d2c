// The internal-service manager: its listen thread on the trace stream and its bus listener.
#include "Cores/device/InternalServiceManager.h"

#include "Cores/device/CommandChannel.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"

#include <cinttypes>
#include <cstring>
#include <new>

// Runs the firmware version query of device 0 from two sides. Bus messages reach
// OnMessageReceived, while a listen thread compares the first four payload bytes of trace frames
// with the ready id. Both end in StartGetVersionThread on the one service. The thread shares only
// the Listen block with the manager: a stop event, the atomic ready id and a weak reference to the
// service. Until Reload has found the ready id, which a database change on the bus triggers, the
// thread drops every frame it receives.
CInternalServiceManager* CInternalServiceManager::ms_pInstance = nullptr;

namespace {
constexpr const char* kListenReceiverName = "IS-ListenFunc";

std::unique_ptr<CInternalServiceManager>& Owner() {
    static std::unique_ptr<CInternalServiceManager> owner;
    return owner;
}
} // namespace

CInternalServiceManager* CInternalServiceManager::Instance() {
    if (!ms_pInstance) {
        // The dispatcher first: at exit it then outlives a manager still alive.
        CDispatcher::Instance();
        // The constructor is private, so std::make_unique could not call it; reset with new works
        // because this is a member.
        Owner().reset(new CInternalServiceManager());
        ms_pInstance = Owner().get();
    }
    return ms_pInstance;
}

void CInternalServiceManager::DestroyInstance() {
    // Cleared before the manager is deleted, so GetInstance already gives null while the
    // destructor waits for the listen thread.
    ms_pInstance = nullptr;
    Owner().reset();
}

CInternalServiceManager::CInternalServiceManager()
    : m_pService(std::make_shared<CInternalService>(0)), m_Listen(std::make_shared<Listen>()) {
    // Must be set before StartListenThread, since the thread reads this weak pointer without a
    // lock. Being weak, it does not keep the service alive for a thread that ends late.
    m_Listen->service = m_pService;
    for (uint32_t id : {IMC_DEVICE_CHANGED, IMC_GET_UEDBVERSION, IMC_GET_UECPINFO,
                        IMC_STOP_GET_VERSION, IMC_REFRESH_DBVERSION, IMC_DATABASE_CHANGED})
        m_Receiver.Listen(id);
    m_Receiver.Register(this);
    StartListenThread();
}

// The stop event comes first, then a wait of at most 1000 ms. The bus listener and the service go
// last, so a bus message handled during the wait still finds m_pService. The catch-all is needed
// because an exception leaving a destructor ends the process.
CInternalServiceManager::~CInternalServiceManager() {
    try {
        m_Listen->stopEvent.Set();
        if (m_ListenThread.IsValid() && !m_ListenThread.WaitFor(kListenStopWaitMs))
            // Never killed: it keeps what it uses and ends at its next wait.
            Logging::Log(LOG_WARN,
                         LOG_LOCATION("CInternalServiceManager", "~CInternalServiceManager"),
                         "Terminate ListenThread");
        m_Receiver.Unregister();
        m_pService.reset();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CInternalServiceManager", "~CInternalServiceManager"),
                     "Exception thrown from ~CInternalServiceManager");
    }
}

CInternalService* CInternalServiceManager::GetInternalService(int device) {
    // The pointer stays owned by the manager and must not be kept beyond DestroyInstance.
    return device == 0 ? m_pService.get() : nullptr;
}

uint32_t CInternalServiceManager::GetRdyId(int) const {
    return m_Listen->readyId.load();
}

void CInternalServiceManager::Reload() {
    // Reset first, so the id of the previous database cannot match during the lookup, and the
    // unknown value remains if there is no channel or the name is not found.
    m_Listen->readyId.store(kUnknownReadyId);
    CCommandChannel* channel = CCommandChannel::Instance(0);
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    if (channel &&
        channel->VantraceNameToID("PLA_INTERNAL_CMD", "ZR_READY", moduleId, messageId, 1))
        m_Listen->readyId.store(messageId);
}

void CInternalServiceManager::StartListenThread() {
    auto ready = std::make_shared<Platform::Event>(true, false);
    std::shared_ptr<Listen> listen = m_Listen;
    // The lambda holds shared pointers and not this, so the listen block and the ready event
    // outlive both the manager and this call if the thread runs on.
    m_ListenThread =
        Platform::Thread::Start("IS-Listen", "InternalService", [listen, ready](Platform::Event&) {
            return ListenProc(listen, ready.get());
        });
    // A ready report right after this returns is not missed.
    if (m_ListenThread.IsValid())
        Platform::Event::WaitAny({ready.get(), m_ListenThread.DoneEvent()});
}

unsigned CInternalServiceManager::ListenProc(const std::shared_ptr<Listen>& listen,
                                             Platform::Event* ready) {
    unsigned result = 0;
    if (!Platform::RunGuarded("InternalService", [&] { result = ListenFunc(*listen, ready); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalServiceManager", "ListenProc"),
                     "Exception throw from ThreadFunc.");
        // StartListenThread may still be waiting; when the thread function threw before its own
        // Set, this releases the caller.
        ready->Set();
    }
    return result;
}

unsigned CInternalServiceManager::ListenFunc(Listen& listen, Platform::Event* ready) {
    CKEVOMessageReceiver receiver;
    receiver.SetReceiverName(kListenReceiverName);
    receiver.SetFifoOwnerName(kListenReceiverName);
    // Registration has to precede ready->Set(), because the caller takes that event as the promise
    // that frames are already being collected.
    receiver.Register(true);
    ready->Set();
    for (;;) {
        // Index 0 is the stop event. Leaving here abandons frames still queued, so the thread ends
        // after at most the message in hand.
        if (Platform::Event::WaitAny({&listen.stopEvent, &receiver.GetNotEmptyEvent()}) == 0)
            break;
        CKEVOMessage* message = receiver.RemoveHead();
        if (!message)
            continue;
        // Read once per message, so the test for the unknown value and the comparison see the same
        // id even if Reload stores a new one in between.
        const uint32_t readyId = listen.readyId.load();
        uint32_t first = 0;
        // The unknown id is excluded because a payload starting with FF FF FF FF would otherwise
        // equal it. The length must exceed 4, so a frame holding nothing but the id is ignored.
        if (message->m_Protocol == 1 && message->m_Device == 0 && message->GetPayload() &&
            message->GetLength() > 4 && readyId != kUnknownReadyId) {
            std::memcpy(&first, message->GetPayload(), 4);
            if (first == readyId) {
                Logging::Log(LOG_INFO, LOG_LOCATION("CInternalServiceManager", "ListenFunc"),
                             "Recv ZR_READY!");
                // lock() gives null once the manager has released the service; otherwise the local
                // pointer keeps it alive through the call.
                if (std::shared_ptr<CInternalService> service = listen.service.lock())
                    service->StartGetVersionThread(true, true);
            }
        }
        // Copied beforehand because the handlers below log it after Delete, when the message may
        // no longer be read.
        const uint64_t number = message->m_MessageNumber;
        try {
            message->Delete(kListenReceiverName);
        } catch (const std::bad_alloc&) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalServiceManager", "ListenFunc"),
                         "MemExcept from del Message. Index:%" PRIu64, number);
        } catch (...) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CInternalServiceManager", "ListenFunc"),
                         "Except from del Message. Index:%" PRIu64, number);
        }
    }
    receiver.Unregister();
    return 0;
}

// Runs the request on the calling thread. The result is -1 when a message has an unexpected type
// or names a device other than 0, and 0 otherwise, including for ids without a case here.
long CInternalServiceManager::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg)
        return 0;
    switch (pMsg->GetMsgId()) {
    case IMC_DEVICE_CHANGED: {
        auto* msg = dynamic_cast<CMsgDeviceChanged*>(pMsg);
        if (!msg || msg->m_nDevice != 0)
            return -1;
        if (msg->m_nStatus == 1)
            m_pService->StartGetVersionThread(true, true);
        return 0;
    }
    case IMC_REFRESH_DBVERSION: {
        auto* msg = dynamic_cast<CMsgRefreshDBVersion*>(pMsg);
        if (!msg || msg->m_nDevice != 0)
            return -1;
        if (msg->m_nRefresh == 1)
            m_pService->StartGetVersionThread(true, true);
        return 0;
    }
    case IMC_DATABASE_CHANGED: {
        auto* msg = dynamic_cast<CMsgDatabaseChanged*>(pMsg);
        if (msg && msg->m_nDevice == 0)
            Reload();
        // Unlike the other cases, a change for another device also gives 0 and leaves the ready id
        // as it is.
        return 0;
    }
    case IMC_GET_UEDBVERSION: {
        auto* msg = dynamic_cast<CMsgGetUEDBVersion*>(pMsg);
        if (!msg || msg->m_nDevice != 0)
            return -1;
        // The answer travels back inside the message. Both versions start at 0, so 0 means that no
        // query has stored one yet.
        msg->m_nVersion =
            msg->m_nWhich != 0 ? m_pService->GetUEApVersion() : m_pService->GetUECpVersion();
        return 0;
    }
    case IMC_STOP_GET_VERSION: {
        auto* msg = dynamic_cast<CMsgStopGetVersion*>(pMsg);
        if (!msg || msg->m_nDevice != 0)
            return -1;
        // The value is the longest wait in milliseconds, and the sender is held up for that time
        // if the version thread is slow to end.
        m_pService->StopGetVersionThread(static_cast<uint32_t>(msg->m_nValue));
        return 0;
    }
    default:
        return 0;
    }
}
