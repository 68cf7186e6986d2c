// The RAM-dump manager: the listen thread over the trace stream and the bus trigger.
#include "Communications/RamDumpManager.h"

#include "Communications/CommLog.h"
#include "Communications/RamDumpProtocol.h"
#include "Cores/database/DBUtils.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"

#include <cinttypes>

namespace {
// Covers creating and taking away the instance, not using it: a pointer from Instance() is dead
// once DestroyInstance() has run.
std::mutex g_instanceLock;
std::unique_ptr<CRamDumpManager> g_instance;

// An assert announcement: a packed message whose first word is the assert message's id.
bool IsAssertMessage(CKEVOMessage* message) {
    const uint8_t* data = message->GetPayload();
    // The length must exceed 4, so the four bytes ReadLE32 takes are inside the payload; a message
    // of exactly 4 bytes is refused as well.
    if (message->m_Protocol != 1 || !data || message->GetLength() <= 4)
        return false;
    CDBUtils* db = CDBUtils::Instance(message->m_Device);
    uint32_t moduleId = 0;
    uint32_t messageId = 0;
    // The id is looked up by name in the database of the message's own device. Without a database
    // or a match, no message of the stream counts as an assert.
    if (!db || !db->VantraceNameToID("EXCEP_PRINT", "zr_assert_start", moduleId, messageId, 1))
        return false;
    return RamDump::ReadLE32(data) == messageId;
}

unsigned ListenFunc(CKEVOMessageReceiver& receiver, Platform::Event& stop) {
    // The stop event is first in the list, so index 0 ends the loop. The inner loop empties the
    // queue before the next wait, so a stop is noticed only between two drains.
    while (Platform::Event::WaitAny({&stop, &receiver.GetNotEmptyEvent()}) != 0) {
        while (CKEVOMessage* message = receiver.RemoveHead()) {
            if (IsAssertMessage(message)) {
                auto* trigger = new CMsgTriggerAssert();
                trigger->m_nDevice = message->m_Device;
                trigger->m_nKind = 0;
                trigger->Post();
                // Gives up this thread's own reference; trigger must not be touched after it.
                trigger->DecRef();
                Logging::Log(LOG_INFO, LOG_LOCATION("CRamDumpManager", "ListenFunc"),
                             "post message trigger assert, index %" PRIu64,
                             message->m_MessageNumber);
            }
            // Caught for each message, so that one failing Delete does not end the thread and with
            // it the watch for asserts.
            try {
                message->Delete(CRamDumpManager::kListenName);
            } catch (const std::bad_alloc&) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpManager", "ListenFunc"),
                             "MemExcept from del Message. Index:%" PRIu64,
                             message->m_MessageNumber);
            } catch (...) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CRamDumpManager", "ListenFunc"),
                             "Except from del Message. Index:%" PRIu64, message->m_MessageNumber);
            }
        }
    }
    receiver.Unregister();
    return 0;
}
} // namespace

CRamDumpManager* CRamDumpManager::Instance() {
    return Instance(nullptr, CRamDumpTimings{});
}

CRamDumpManager* CRamDumpManager::Instance(std::shared_ptr<IRamDumpLink> link,
                                           const CRamDumpTimings& timings) {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // Only the call that creates the instance uses link and timings; later calls get the existing
    // one, whatever they pass.
    if (!g_instance)
        g_instance.reset(new CRamDumpManager(std::move(link), timings));
    return g_instance.get();
}

void CRamDumpManager::DestroyInstance() {
    // Declared outside the inner block so that the destructor runs after the lock is released. It
    // can wait kListenStopMs for the listen thread, and Instance() would be blocked for that time.
    std::unique_ptr<CRamDumpManager> doomed;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        doomed = std::move(g_instance);
    }
}

CRamDumpManager::CRamDumpManager(std::shared_ptr<IRamDumpLink> link, const CRamDumpTimings& timings)
    : m_handler(0, std::move(link), timings) {
    m_receiver.Listen(IMC_TRIGGER_ASSERT_OR_HARDFAULT);
    // Registered before the listen thread starts, so that a trigger posted by that thread already
    // finds its listener.
    m_receiver.Register(this);
    StartListenThread();
}

CRamDumpManager::~CRamDumpManager() {
    try {
        // The bus goes first, so that no further trigger starts a transfer while the listen thread
        // and then the handler are stopped.
        m_receiver.Unregister();
        std::lock_guard<std::mutex> lock(m_listenLock);
        if (m_listenThread.IsValid() && !m_listenThread.Stop(kListenStopMs))
            Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpManager", "~CRamDumpManager"),
                         "ListenThread did not end in time and is left to end by itself");
        m_handler.StopIdleThread();
    } catch (...) {
        // An exception leaving a destructor would end the process, so it is logged and dropped
        // here.
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpManager", "~CRamDumpManager"),
                     "Exception thrown from ~CRamDumpManager");
    }
}

void CRamDumpManager::StartListenThread() {
    std::lock_guard<std::mutex> lock(m_listenLock);
    if (m_listenThread.IsRunning())
        return;
    // Registered before the thread runs, so that an assert right after the start is not missed.
    // The thread owns the receiver: one left running keeps it.
    auto receiver = std::make_shared<CKEVOMessageReceiver>();
    receiver->SetReceiverName(kListenName);
    receiver->SetFifoOwnerName(kListenName);
    receiver->Register(true);
    m_listenThread = Platform::Thread::Start(
        "RamDumpListen", "RamDumpManager",
        [receiver](Platform::Event& stop) { return ListenFunc(*receiver, stop); });
    // Without a thread ListenFunc never reaches its own Unregister, so the registration is undone
    // here.
    if (!m_listenThread.IsValid())
        receiver->Unregister();
}

long CRamDumpManager::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg || pMsg->GetMsgId() != IMC_TRIGGER_ASSERT_OR_HARDFAULT)
        return 0;
    auto* trigger = dynamic_cast<CMsgTriggerAssert*>(pMsg);
    if (!trigger || trigger->m_nDevice != 0)
        return -1;
    // The result is ignored: a trigger that arrives during a running transfer starts nothing, and
    // 0 is returned all the same.
    m_handler.StartIdleThread();
    return 0;
}

void* CRamDumpManager_Instance() {
    return CRamDumpManager::Instance();
}

void CRamDumpManager_DestroyInstance() {
    CRamDumpManager::DestroyInstance();
}
