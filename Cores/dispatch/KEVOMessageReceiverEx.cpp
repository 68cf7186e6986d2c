// The receiver queue with a worker thread of its own.
#include "Cores/dispatch/KEVOMessageReceiverEx.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"

#include <new>

namespace {
// Catches whatever Delete throws, so an exception cannot leave the worker's loop. It takes no
// receiver, which lets the worker call it after the receiver is gone.
bool Release(CKEVOMessage* message) {
    try {
        message->Delete();
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

std::unique_ptr<CKEVOMessageReceiverEx>
CKEVOMessageReceiverEx::CreateMsgReceiver(void* user, int, Callback callback) {
    try {
        return std::make_unique<CKEVOMessageReceiverEx>(user, callback);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CKEVOMessageReceiverEx::DeleteMsgReceiver(std::unique_ptr<CKEVOMessageReceiverEx>& receiver) {
    if (!receiver)
        return;
    if (receiver->IsRegistered())
        receiver->Unregister();
    receiver.reset();
}

CKEVOMessageReceiverEx::CKEVOMessageReceiverEx(void* user, Callback callback)
    : m_Shared(std::make_shared<Shared>()) {
    SetReceiverName("ReceiverEx");
    // Callback and user are filled in before the thread starts, because the worker may read them
    // at once.
    m_Shared->callback = callback;
    m_Shared->user = user;
    // The lambda keeps its own reference, so Shared stays alive for a late worker after the
    // receiver has dropped m_Shared.
    std::shared_ptr<Shared> shared = m_Shared;
    m_Thread = Platform::Thread::Start(
        "ReceiverEx", "Cores", [this, shared](Platform::Event&) { return Worker(this, shared); });
}

CKEVOMessageReceiverEx::~CKEVOMessageReceiverEx() {
    // Comes first, so that no further message is queued while the worker is being stopped.
    LeaveDispatcher();
    m_Shared->stop.Set();
    if (!m_Thread.WaitFor(kStopWaitMs)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CKEVOMessageReceiverEx", "~CKEVOMessageReceiverEx"),
                     "Stop receiver thread timeout: %s", GetReceiverName().c_str());
        // The worker is inside the callback (it holds the access lock everywhere else, and a
        // set stop event ends its waits): once detached it leaves without touching us again.
        std::lock_guard<std::mutex> lock(m_Shared->access);
        m_Shared->detached = true;
    }
}

unsigned CKEVOMessageReceiverEx::Worker(CKEVOMessageReceiverEx* self,
                                        const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> access(shared->access);
    for (;;) {
        // Tested under the access lock before self is used at all, even for the address of
        // m_NotEmpty.
        if (shared->detached)
            return 0;
        // Result 0 is the stop event, the first in the list; messages still queued are then left
        // to the destructors.
        if (Platform::Event::WaitAny({&shared->stop, &self->m_NotEmpty}) == 0)
            return 0;
        CKEVOMessage* message = self->PopHead();
        if (!message)
            continue;
        // The lock is free during the callback; otherwise a destructor that timed out could not
        // set detached until the callback returned.
        access.unlock();
        if (shared->callback)
            shared->callback(shared->user, message);
        Release(message); // not DeleteMessage: the receiver may be gone by now
        access.lock();
    }
}

void CKEVOMessageReceiverEx::ReceiveMessage() {
    CKEVOMessage* message = PopHead();
    if (!message)
        return;
    if (m_Shared->callback)
        m_Shared->callback(m_Shared->user, message);
    DeleteMessage(message);
}

bool CKEVOMessageReceiverEx::DeleteMessage(CKEVOMessage* message) {
    return Release(message);
}
