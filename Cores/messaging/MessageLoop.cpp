// The bus: subscription table under the re-entrant subscription lock, the two-queue posting
// scheme and the bus thread.
#include "Cores/messaging/MessageLoop.h"

#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/SubscriptionLock.h"
#include "Cores/services/logging/Logging.h"

#include "Platform/CrashGuard.h"
#include "Platform/Event.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {

// A table edit asked for inside a listener, applied once no delivery runs.
struct SPendingEdit {
    bool add;
    CMessageReceiver* receiver; // compared only: it may be gone when the edit is applied
    std::vector<uint32_t> ids;
};

std::unique_ptr<CMessageLoop> g_owner; // under CMessageLoop::m_csLock

} // namespace

struct CMessageLoop::State {
    Platform::Event dataEvent{false, false};
    Platform::Event quitEvent{false, false};

    std::mutex queueLock;              // the posted queue and the swap of the two queues
    std::deque<CMessage*> workQueue;   // bus thread only
    std::deque<CMessage*> postedQueue; // under queueLock

    CSubscriptionLock subscriptionLock;
    std::map<uint32_t, std::vector<CMessageReceiver*>> table;

    // Receivers unregistered inside a listener: skipped until their table edit is applied.
    std::mutex editLock;
    std::vector<SPendingEdit> pendingEdits;
    std::unordered_map<const CMessageReceiver*, int> stopped;
    std::atomic<bool> hasPendingEdits{false};
    std::atomic<int> stoppedCount{0};

    // Held shared by the bus thread while it calls the owner's DispatchMessageW, so that the
    // owner is not destroyed under it.
    std::shared_timed_mutex ownerGate;
    CMessageLoop* owner = nullptr;

    ~State() {
        for (CMessage* msg : workQueue)
            msg->DecRef();
        for (CMessage* msg : postedQueue)
            msg->DecRef();
    }

    bool IsStopped(const CMessageReceiver* receiver) {
        if (stoppedCount.load() == 0)
            return false;
        std::lock_guard<std::mutex> lock(editLock);
        return stopped.count(receiver) != 0;
    }

    void AddToTable(CMessageReceiver* receiver, const std::vector<uint32_t>& ids) {
        for (uint32_t id : ids) {
            std::vector<CMessageReceiver*>& entry = table[id];
            if (std::find(entry.begin(), entry.end(), receiver) == entry.end())
                entry.push_back(receiver);
        }
    }

    // Entries left empty stay in the table.
    void RemoveFromTable(const CMessageReceiver* receiver) {
        for (auto& [id, entry] : table) {
            auto it = std::find(entry.begin(), entry.end(), receiver);
            if (it != entry.end())
                entry.erase(it);
        }
    }

    // Caller holds the write side.
    void ApplyPendingEdits() {
        if (!hasPendingEdits.load())
            return;
        std::vector<SPendingEdit> edits;
        {
            std::lock_guard<std::mutex> lock(editLock);
            edits.swap(pendingEdits);
            hasPendingEdits.store(false);
        }
        for (const SPendingEdit& edit : edits) {
            if (edit.add) {
                AddToTable(edit.receiver, edit.ids);
                continue;
            }
            RemoveFromTable(edit.receiver);
            std::lock_guard<std::mutex> lock(editLock);
            auto it = stopped.find(edit.receiver);
            if (it != stopped.end() && --it->second == 0)
                stopped.erase(it);
            stoppedCount.fetch_sub(1);
        }
    }

    void Defer(SPendingEdit edit) {
        std::lock_guard<std::mutex> lock(editLock);
        if (!edit.add) {
            ++stopped[edit.receiver];
            stoppedCount.fetch_add(1);
        }
        pendingEdits.push_back(std::move(edit));
        hasPendingEdits.store(true);
    }

    // Runs the listeners of the message's id in subscription order on this thread.
    long Deliver(CMessage* msg, bool sent) {
        struct ReadScope {
            State& state;
            explicit ReadScope(State& s) : state(s) { state.subscriptionLock.LockToRead(); }
            ~ReadScope() {
                // Edits asked for inside this thread's listeners wait for its outermost delivery.
                if (state.subscriptionLock.UnlockRead() && state.hasPendingEdits.load()) {
                    state.subscriptionLock.LockToWrite();
                    state.ApplyPendingEdits();
                    state.subscriptionLock.UnlockWrite();
                }
            }
        } scope(*this);

        long result = -1;
        auto it = table.find(msg->GetMsgId());
        if (it == table.end())
            return result;
        for (CMessageReceiver* receiver : it->second) {
            if (IsStopped(receiver))
                continue;
            if (sent)
                result = receiver->HandleMessage(msg);
            else if (ImcListener* listener = receiver->GetListener())
                listener->OnMessageReceived(msg);
        }
        return result;
    }
};

std::atomic<CMessageLoop*> CMessageLoop::m_pInstance{nullptr};
std::mutex CMessageLoop::m_csLock;

CMessageLoop* CMessageLoop::Instance() {
    if (CMessageLoop* loop = m_pInstance.load())
        return loop;
    std::lock_guard<std::mutex> lock(m_csLock);
    if (CMessageLoop* loop = m_pInstance.load())
        return loop;
    g_owner.reset(new CMessageLoop());
    m_pInstance.store(g_owner.get());
    return g_owner.get();
}

CMessageLoop* CMessageLoop::GetInstance() {
    return m_pInstance.load();
}

void CMessageLoop::DestroyInstance() {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageLoop", "DestroyInstance"),
                 "Destroy CMessageLoop...");
    {
        std::lock_guard<std::mutex> lock(m_csLock);
        // Cleared first, so that nobody reaches a bus that is going away.
        m_pInstance.store(nullptr);
        g_owner.reset();
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageLoop", "DestroyInstance"),
                 "CMessageLoop Destroyed");
}

CMessageLoop::CMessageLoop() : m_state(std::make_shared<State>()) {
    m_state->owner = this;
    Run();
}

CMessageLoop::~CMessageLoop() {
    try {
        QuitThread(1000);
        // Destroyed by one of its own listeners: the thread ends after this delivery and keeps
        // the state alive; waiting for it here would wait for ourselves.
        if (Platform::CurrentThreadId() == m_thread.Id())
            return;
        std::unique_lock<std::shared_timed_mutex> gate(m_state->ownerGate, std::defer_lock);
        if (gate.try_lock_for(std::chrono::milliseconds(1000)))
            m_state->owner = nullptr;
        else
            Logging::Log(LOG_WARN, LOG_LOCATION("CMessageLoop", "~CMessageLoop"),
                         "The bus thread is still delivering; it keeps the bus data alive.");
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageLoop", "~CMessageLoop"),
                     "Exception thrown from ~CMessageLoop");
    }
    // Messages still queued are released with the state, once the bus thread lets go of it.
}

void CMessageLoop::Run() {
    std::shared_ptr<State> state = m_state;
    m_thread = Platform::Thread::Start("IMC bus", "Cores",
                                       [state](Platform::Event&) { return RunLoop(state); });
}

void CMessageLoop::QuitThread(uint32_t ms) {
    m_state->quitEvent.Set();
    // Wakes a thread that is busy with a batch and does not look at the quit event in between.
    CMessage* quit = new CMsg();
    PostMessageW(quit);
    quit->DecRef();
    if (Platform::CurrentThreadId() == m_thread.Id())
        return; // asked from a listener of a posted message: the thread ends after it
    if (!m_thread.WaitFor(ms))
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageLoop", "QuitThread"),
                     "The bus thread did not end within %u ms; it is left to end by itself.", ms);
}

void CMessageLoop::Quit(uint32_t ms) {
    QuitThread(ms);
}

void CMessageLoop::PostQuitMessage() {
    CMessageLoop* loop = GetInstance();
    if (loop == nullptr)
        return;
    CMessage* quit = new CMsg();
    loop->PostMessageW(quit);
    quit->DecRef();
}

void CMessageLoop::RegisterReceiver(CMessageReceiver* pReceiver) {
    if (pReceiver == nullptr)
        return;
    State& state = *m_state;
    if (state.subscriptionLock.IsReadHeldByThisThread()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageLoop", "RegisterReceiver"),
                     "Registering inside a listener; applied when the delivery ends.");
        state.Defer({true, pReceiver, pReceiver->GetIds()});
        return;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CMessageLoop", "RegisterReceiver"), "Registering...");
    state.subscriptionLock.LockToWrite();
    state.ApplyPendingEdits();
    state.AddToTable(pReceiver, pReceiver->GetIds());
    Logging::Log(LOG_INFO, LOG_LOCATION("CMessageLoop", "RegisterReceiver"), "Registered.");
    state.subscriptionLock.UnlockWrite();
}

void CMessageLoop::UnregisterReceiver(CMessageReceiver* pReceiver) {
    if (pReceiver == nullptr)
        return;
    State& state = *m_state;
    if (state.subscriptionLock.IsReadHeldByThisThread()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageLoop", "UnregisterReceiver"),
                     "Unregistering inside a listener; the table changes when the delivery ends.");
        state.Defer({false, pReceiver, {}});
        return;
    }
    state.subscriptionLock.LockToWrite();
    state.ApplyPendingEdits();
    state.RemoveFromTable(pReceiver);
    state.subscriptionLock.UnlockWrite();
}

long CMessageLoop::SendMessageW(CMessage* pMsg) {
    if (pMsg == nullptr)
        return -1;
    Logging::Log(LOG_INFO, LOG_LOCATION("CMessageLoop", "SendMessageW"), "%s",
                 ImcMessageText(pMsg->GetMsgId()).c_str());
    return m_state->Deliver(pMsg, true);
}

void CMessageLoop::PostMessageW(CMessage* pMsg) {
    if (pMsg == nullptr)
        return;
    Logging::Log(LOG_INFO, LOG_LOCATION("CMessageLoop", "PostMessageW"), "%s",
                 ImcMessageText(pMsg->GetMsgId()).c_str());
    State& state = *m_state;
    std::lock_guard<std::mutex> lock(state.queueLock);
    pMsg->AddRef();
    state.postedQueue.push_back(pMsg);
    // The bus thread swaps the whole queue, so only the first message of a batch wakes it.
    if (state.postedQueue.size() == 1)
        state.dataEvent.Set();
}

void CMessageLoop::DispatchMessageW(CMessage* pMsg) {
    m_state->Deliver(pMsg, false);
}

int32_t CMessageLoop::WaitingRegistrations() const {
    return m_state->subscriptionLock.WaitingWriters();
}

void CMessageLoop::ReloadWorkQueue(State& state) {
    std::lock_guard<std::mutex> lock(state.queueLock);
    state.workQueue.swap(state.postedQueue);
}

int CMessageLoop::GetMessageW(State& state, CMessage*& pMsg) {
    for (;;) {
        if (state.quitEvent.Wait(0))
            return 0;
        if (!state.workQueue.empty()) {
            pMsg = state.workQueue.front();
            state.workQueue.pop_front();
            return 1;
        }
        Platform::Event* waitPair[] = {&state.quitEvent, &state.dataEvent};
        if (Platform::Event::WaitAny(waitPair, 2) != 1)
            return 0;
        ReloadWorkQueue(state);
    }
}

unsigned CMessageLoop::RunLoop(const std::shared_ptr<State>& state) {
    const bool ok = Platform::RunGuarded("Cores", [&state] {
        CMessage* msg = nullptr;
        while (GetMessageW(*state, msg)) {
            // The queue's reference goes whatever the delivery does.
            struct Release {
                CMessage* msg;
                ~Release() { msg->DecRef(); }
            } release{msg};
            if (msg->GetMsgId() == CMsg::kQuitId)
                break;
            std::shared_lock<std::shared_timed_mutex> gate(state->ownerGate);
            if (state->owner != nullptr)
                state->owner->DispatchMessageW(msg);
            else
                state->Deliver(msg, false);
        }
    });
    if (!ok)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageLoop", "RunLoop"),
                     "Exception throw from RunLoop");
    return 0;
}
