// The process-wide fan-out of the live trace stream: producers hand messages in without waiting,
// the dispatcher's thread offers each one to every registered receiver queue.
#pragma once

#include "Cores/dispatch/LockOrder.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class CKEVOMessage;
class CMessageReceiverBase;

class CDispatcher {
public:
    // The singleton, created with its thread running on first use.
    static CDispatcher* Instance();
    // The singleton or null, without creating it.
    static CDispatcher* GetInstance();
    // Clears the singleton, then stops and empties it. The object itself is never freed: a
    // producer or sender that still holds it has its messages discarded, as with no dispatcher.
    static void DestroyInstance();

    // Registration as the receivers do it: under the creation lock, so it cannot meet the
    // destruction of the singleton. Register creates the singleton when needed; Unregister
    // removes the first registration (every one when all is true) when a singleton exists.
    static void RegisterToInstance(CMessageReceiverBase* receiver);
    static void UnregisterFromInstance(CMessageReceiverBase* receiver, bool all);

    // A receiver registered twice is offered each message twice.
    void RegisterReceiver(CMessageReceiverBase* receiver);
    // Removes the first registration; nothing when absent.
    void UnregisterReceiver(CMessageReceiverBase* receiver);

    // Takes over the producer's message (reference count 0): numbers it and queues it, or frees
    // it at once while stopped. The producer must not use it afterwards.
    void HandleMessage(CKEVOMessage* message);
    // Intake off: queued messages not yet taken by the thread are released.
    void StopDispatcher();
    void ResumeDispather();

    // Starts a dispatcher thread when none runs.
    void StartThread();
    // Asks the thread to end and waits up to ms; a late thread is logged and left to end.
    bool StopThread(uint32_t ms);

    static constexpr uint32_t kStopWaitMs = 2000;
    // Messages offered to the receivers in one go (one receivers lock, one wake per queue).
    static constexpr size_t kGroupSize = 256;
    // A wake that comes within kBusyGap of the last batch, on a stream slower than
    // kLingerBelowPerSecond (measured over windows of kRateWindow), waits up to kLingerMs for
    // more messages, or until kFullBatch are queued.
    static constexpr double kLingerBelowPerSecond = 200000;
    static constexpr uint32_t kLingerMs = 10;
    static constexpr std::chrono::milliseconds kBusyGap{20};
    static constexpr std::chrono::milliseconds kRateWindow{100};
    static constexpr size_t kFullBatch = 1024;

    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

private:
    // What the thread uses. Shared with the thread, so a late thread keeps it alive.
    struct Core {
        COrderedMutex receiversLock{ELockRank::Receivers};
        std::vector<CMessageReceiverBase*> receivers; // registration order, not owned

        COrderedMutex queueLock{ELockRank::DispatcherQueue};
        std::vector<CKEVOMessage*> incoming; // each entry holds the dispatcher's reference
        uint64_t runningIndex = 0;
        bool running = true; // under queueLock
        // Set once, under queueLock, when the dispatcher stops being the singleton: nothing is
        // queued or registered afterwards.
        std::atomic<bool> retired{false};
        std::atomic<bool> receiversCleared{false}; // once retired and the thread let go

        // Only the dispatcher thread touches the work queue (and the destruction once the
        // thread has ended).
        std::vector<CKEVOMessage*> work;
        size_t workHead = 0;

        Platform::Event stopEvent{true, false};
        Platform::Event dataEvent{false, false};
        std::atomic<bool> stopRequested{false}; // stopEvent's state, read once per message

        ~Core();
    };

    CDispatcher();
    ~CDispatcher() = delete; // retired dispatchers stay, see DestroyInstance
    // The singleton, created when missing; the caller holds m_csLock.
    static CDispatcher* CreateLocked();
    // Takes the singleton away and retires it; nothing when there is none.
    static void RetireInstance();
    // Stops intake and the thread, releases the queues and forgets the receivers.
    void Retire();
    // Retires the singleton at process exit.
    struct ExitGuard {
        ~ExitGuard() { RetireInstance(); }
    };

    static void SwapQueue(Core& core);
    static void DispatchMessageW(Core& core);
    static void DispatchGroup(Core& core, CKEVOMessage* const* messages, size_t count);
    static void ClearIncomingQueue(Core& core);
    static void ClearWorkQueue(Core& core);
    static unsigned ThreadProc(const std::shared_ptr<Core>& core);
    static unsigned ThreadFunc(Core& core);

    std::shared_ptr<Core> m_Core;
    Platform::Thread m_Thread;

    static std::atomic<CDispatcher*> m_pInstance;
    static COrderedMutex m_csLock;
    // Every dispatcher that was the singleton once, under m_csLock.
    static std::vector<CDispatcher*>& Retired();
};
