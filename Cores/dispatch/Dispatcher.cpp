// The trace dispatcher: the producers' incoming queue, the thread that fans every message out to
// the receiver queues, and the singleton's life.
#include "Cores/dispatch/Dispatcher.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/MessageReceiverBase.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"
#include "Platform/Time.h"

#include <algorithm>
#include <chrono>
#include <mutex>

std::atomic<CDispatcher*> CDispatcher::m_pInstance{nullptr};
COrderedMutex CDispatcher::m_csLock{ELockRank::DispatcherInstance};

namespace {
// The producer's message had no holder: taking and dropping one reference frees it, and leaves
// it to anybody who does hold it.
void Discard(CKEVOMessage* message) {
    message->AddRef();
    message->Delete();
}
} // namespace

// --- Singleton ----------------------------------------------------------------------------------

std::vector<CDispatcher*>& CDispatcher::Retired() {
    // Never destroyed: a retired dispatcher stays reachable (and valid) until the process ends.
    static auto* retired = new std::vector<CDispatcher*>();
    return *retired;
}

CDispatcher* CDispatcher::CreateLocked() {
    if (!m_pInstance.load(std::memory_order_relaxed)) {
        // At process exit the singleton is retired as by DestroyInstance, without its pause.
        static ExitGuard exitGuard;
        auto* created = new CDispatcher();
        Retired().reserve(Retired().size() + 1); // so that DestroyInstance cannot fail to note it
        m_pInstance.store(created, std::memory_order_release);
    }
    return m_pInstance.load(std::memory_order_relaxed);
}

CDispatcher* CDispatcher::Instance() {
    if (CDispatcher* p = m_pInstance.load(std::memory_order_acquire))
        return p;
    std::lock_guard<COrderedMutex> lock(m_csLock);
    return CreateLocked();
}

CDispatcher* CDispatcher::GetInstance() {
    return m_pInstance.load(std::memory_order_acquire);
}

void CDispatcher::DestroyInstance() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CDispatcher", "DestroyInstance"), "Destroy...");
    Platform::SleepMs(50);
    RetireInstance();
}

void CDispatcher::RetireInstance() {
    CDispatcher* dispatcher = nullptr;
    {
        std::lock_guard<COrderedMutex> lock(m_csLock);
        dispatcher = m_pInstance.exchange(nullptr, std::memory_order_acq_rel);
        if (!dispatcher)
            return;
        Retired().push_back(dispatcher);
    }
    // Outside m_csLock: a callback on the dispatcher thread that asks for the instance meanwhile
    // must not wait for this lock while the retirement waits for that thread.
    dispatcher->Retire();
}

void CDispatcher::RegisterToInstance(CMessageReceiverBase* receiver) {
    std::lock_guard<COrderedMutex> lock(m_csLock);
    CreateLocked()->RegisterReceiver(receiver);
}

void CDispatcher::UnregisterFromInstance(CMessageReceiverBase* receiver, bool all) {
    std::vector<CDispatcher*> retired;
    {
        std::lock_guard<COrderedMutex> lock(m_csLock);
        // A dispatcher being retired may still be inside a dispatch to this receiver: it lets go
        // of it too, after m_csLock (see DestroyInstance).
        for (CDispatcher* old : Retired())
            if (!old->m_Core->receiversCleared.load(std::memory_order_acquire))
                retired.push_back(old);
        CDispatcher* dispatcher = m_pInstance.load(std::memory_order_relaxed);
        if (dispatcher) {
            if (!all) {
                dispatcher->UnregisterReceiver(receiver);
            } else {
                for (;;) {
                    {
                        std::lock_guard<COrderedMutex> rl(dispatcher->m_Core->receiversLock);
                        auto& list = dispatcher->m_Core->receivers;
                        if (std::find(list.begin(), list.end(), receiver) == list.end())
                            break;
                    }
                    dispatcher->UnregisterReceiver(receiver);
                }
            }
        }
    }
    for (CDispatcher* old : retired) {
        std::lock_guard<COrderedMutex> rl(old->m_Core->receiversLock);
        auto& list = old->m_Core->receivers;
        list.erase(std::remove(list.begin(), list.end(), receiver), list.end());
    }
}

CDispatcher::CDispatcher() : m_Core(std::make_shared<Core>()) {
    StartThread();
}

void CDispatcher::Retire() {
    try {
        {
            std::lock_guard<COrderedMutex> lock(m_Core->queueLock);
            m_Core->retired.store(true, std::memory_order_release);
        }
        const bool ended = StopThread(kStopWaitMs);
        // A late thread releases its queues itself when it ends.
        if (ended) {
            ClearIncomingQueue(*m_Core);
            ClearWorkQueue(*m_Core);
        }
        // A late thread is inside a dispatch and holds this lock: waiting here is what keeps it
        // from offering a message to a receiver that is destroyed after us.
        std::lock_guard<COrderedMutex> lock(m_Core->receiversLock);
        m_Core->receivers.clear();
        m_Core->receiversCleared.store(true, std::memory_order_release);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CDispatcher", "Retire"),
                     "Exception thrown from ~CDispatcher");
    }
}

// --- Registration -------------------------------------------------------------------------------

void CDispatcher::RegisterReceiver(CMessageReceiverBase* receiver) {
    int count = 0;
    {
        std::lock_guard<COrderedMutex> lock(m_Core->receiversLock);
        // A retired dispatcher forgets its receivers once and offers nothing any more.
        if (m_Core->retired.load(std::memory_order_acquire))
            return;
        m_Core->receivers.push_back(receiver);
        count = static_cast<int>(m_Core->receivers.size());
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CDispatcher", "RegisterReceiver"),
                 "Register KEVOMessageReceiver[%s], RxrCount:%d",
                 receiver->GetReceiverName().c_str(), count);
}

void CDispatcher::UnregisterReceiver(CMessageReceiverBase* receiver) {
    if (m_Core->retired.load(std::memory_order_acquire))
        return;
    int count = 0;
    {
        std::lock_guard<COrderedMutex> lock(m_Core->receiversLock);
        auto& list = m_Core->receivers;
        auto it = std::find(list.begin(), list.end(), receiver);
        if (it != list.end())
            list.erase(it);
        count = static_cast<int>(list.size());
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CDispatcher", "UnregisterReceiver"),
                 "Unregister KEVOMessageReceiver[%s], RxrCount:%d",
                 receiver->GetReceiverName().c_str(), count);
}

// --- Intake -------------------------------------------------------------------------------------

void CDispatcher::HandleMessage(CKEVOMessage* message) {
    if (!message)
        return;
    size_t size = 0;
    {
        std::lock_guard<COrderedMutex> lock(m_Core->queueLock);
        // Tested under the lock, so nothing slips in after StopDispatcher or the retirement has
        // emptied the queue.
        if (m_Core->running && !m_Core->retired.load(std::memory_order_relaxed)) {
            message->m_MessageNumber = m_Core->runningIndex++;
            message->AddRef();
            m_Core->incoming.push_back(message);
            size = m_Core->incoming.size();
        }
    }
    if (size == 0)
        Discard(message);
    else if (size == 1 || size == kFullBatch)
        m_Core->dataEvent.Set();
}

void CDispatcher::StopDispatcher() {
    std::lock_guard<COrderedMutex> lock(m_Core->queueLock);
    m_Core->running = false;
    for (CKEVOMessage* message : m_Core->incoming)
        message->Delete();
    m_Core->incoming.clear();
}

void CDispatcher::ResumeDispather() {
    std::lock_guard<COrderedMutex> lock(m_Core->queueLock);
    m_Core->running = true;
}

// --- Thread -------------------------------------------------------------------------------------

void CDispatcher::StartThread() {
    if (m_Thread.IsRunning())
        return; // two threads on one work queue would break the order of messages
    if (m_Core->retired.load(std::memory_order_acquire))
        return;
    m_Core->stopRequested.store(false);
    m_Core->stopEvent.Reset();
    m_Core->dataEvent.Reset();
    {
        // Messages handed in while no thread ran set no event (only the first of a queue does):
        // without this the new thread would sleep on them until the queue ran empty once more.
        std::lock_guard<COrderedMutex> lock(m_Core->queueLock);
        if (!m_Core->incoming.empty())
            m_Core->dataEvent.Set();
    }
    std::shared_ptr<Core> core = m_Core;
    m_Thread = Platform::Thread::Start("Dispatcher", "Cores",
                                       [core](Platform::Event&) { return ThreadProc(core); });
}

bool CDispatcher::StopThread(uint32_t ms) {
    m_Core->stopRequested.store(true);
    m_Core->stopEvent.Set();
    if (m_Thread.WaitFor(ms))
        return true;
    Logging::Log(LOG_ERROR, LOG_LOCATION("CDispatcher", "StopThread"),
                 "Stop message dispatching thread timeout");
    return false;
}

unsigned CDispatcher::ThreadProc(const std::shared_ptr<Core>& core) {
    unsigned result = 0;
    if (!Platform::RunGuarded("Cores", [&] { result = ThreadFunc(*core); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDispatcher", "ThreadProc"),
                     "Exception throw from ThreadFunc.");
        result = static_cast<unsigned>(-1);
    }
    // Retired while this thread was late: nobody else releases what it left.
    if (core->retired.load(std::memory_order_acquire)) {
        ClearIncomingQueue(*core);
        ClearWorkQueue(*core);
    }
    return result;
}

unsigned CDispatcher::ThreadFunc(Core& core) {
    using Clock = std::chrono::steady_clock;
    ClearWorkQueue(core);
    Clock::time_point lastEnd{};
    Clock::time_point windowStart = Clock::now();
    size_t windowCount = 0;
    double lastRate = 0;
    for (;;) {
        // StopThread raises the flag before the event: a batch cut short by the flag may meet
        // the data event first, and must not go on.
        if (Platform::Event::WaitAny({&core.stopEvent, &core.dataEvent}) == 0 ||
            core.stopRequested.load(std::memory_order_relaxed))
            return 0;
        // On a steady stream every message found the queue empty and woke this thread and then
        // each consumer: a short wait lets a batch gather, and one wake a queue carries it.
        // A message that comes alone after a quiet spell goes at once, and so does a burst,
        // which gathers its batches by itself. The rate is the stream's over the current
        // window once it is long enough, else over the window before.
        const auto woken = Clock::now();
        const std::chrono::duration<double> windowAge = woken - windowStart;
        const double rate = windowAge >= kBusyGap
                                ? static_cast<double>(windowCount) / windowAge.count()
                                : lastRate;
        // A full queue ends the wait early (HandleMessage sets the event again then).
        if (woken - lastEnd < kBusyGap && rate < kLingerBelowPerSecond &&
            Platform::Event::WaitAny({&core.stopEvent, &core.dataEvent}, kLingerMs) == 0)
            return 0;
        SwapQueue(core);
        windowCount += core.work.size();
        if (const auto now = Clock::now(); now - windowStart >= kRateWindow) {
            lastRate = static_cast<double>(windowCount) /
                       std::chrono::duration<double>(now - windowStart).count();
            windowStart = now;
            windowCount = 0;
        }
        DispatchMessageW(core);
        lastEnd = Clock::now();
    }
}

void CDispatcher::SwapQueue(Core& core) {
    if (core.workHead >= core.work.size()) {
        core.work.clear();
        core.workHead = 0;
        std::lock_guard<COrderedMutex> lock(core.queueLock);
        core.work.swap(core.incoming);
        return;
    }
    // Messages left by a batch that was cut short are older than the incoming ones: they keep
    // their place (and their references) in front.
    core.work.erase(core.work.begin(), core.work.begin() + static_cast<ptrdiff_t>(core.workHead));
    core.workHead = 0;
    std::lock_guard<COrderedMutex> lock(core.queueLock);
    core.work.insert(core.work.end(), core.incoming.begin(), core.incoming.end());
    core.incoming.clear();
}

void CDispatcher::DispatchGroup(Core& core, CKEVOMessage* const* messages, size_t count) {
    std::lock_guard<COrderedMutex> lock(core.receiversLock);
    // Receiver by receiver: each queue gets the whole group in a row, so its consumer is woken
    // once per group and not once per message. The length is read again after every receiver.
    for (size_t r = 0; r < core.receivers.size(); ++r)
        core.receivers[r]->AddGroupToFIFO(messages, count);
    for (size_t i = 0; i < count; ++i)
        messages[i]->Delete();
}

void CDispatcher::DispatchMessageW(Core& core) {
    while (core.workHead < core.work.size()) {
        // A stop request ends the batch after the group in progress; what is left stays queued
        // and is released later.
        if (core.stopRequested.load(std::memory_order_relaxed))
            return;
        const size_t count = std::min(kGroupSize, core.work.size() - core.workHead);
        DispatchGroup(core, core.work.data() + core.workHead, count);
        core.workHead += count;
    }
    core.work.clear();
    core.workHead = 0;
}

void CDispatcher::ClearIncomingQueue(Core& core) {
    std::vector<CKEVOMessage*> incoming;
    {
        std::lock_guard<COrderedMutex> lock(core.queueLock);
        incoming.swap(core.incoming);
    }
    for (CKEVOMessage* message : incoming)
        message->Delete();
}

void CDispatcher::ClearWorkQueue(Core& core) {
    for (size_t i = core.workHead; i < core.work.size(); ++i)
        core.work[i]->Delete();
    core.work.clear();
    core.workHead = 0;
}

CDispatcher::Core::~Core() {
    for (CKEVOMessage* message : incoming)
        message->Delete();
    for (size_t i = workHead; i < work.size(); ++i)
        work[i]->Delete();
}
