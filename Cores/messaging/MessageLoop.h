// The in-process message bus: the table from id to subscribed receivers, synchronous delivery on
// the sender's thread and delivery of posted messages on the bus's own thread.
#pragma once

#include "Cores/messaging/Message.h"

#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CMessageLoop {
public:
    // The bus, created with its thread on the first call.
    static CMessageLoop* Instance();
    static CMessageLoop* GetInstance();
    static void DestroyInstance();

    virtual ~CMessageLoop();
    // Asks the bus thread to end and waits up to ms; a thread that does not end is left (logged).
    virtual void QuitThread(uint32_t ms);
    // Delivery of one posted message on the bus thread; results are ignored.
    virtual void DispatchMessageW(CMessage* pMsg);

    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    // Inside a listener (this thread is delivering) the table edit is applied when the delivery
    // ends; an unregistered receiver hears nothing more from the moment Unregister returns.
    void RegisterReceiver(CMessageReceiver* pReceiver);
    void UnregisterReceiver(CMessageReceiver* pReceiver);

    // Runs every listener of the id on this thread; the last one's result, -1 when none.
    long SendMessageW(CMessage* pMsg);
    // Adds the queue's reference and wakes the bus thread.
    void PostMessageW(CMessage* pMsg);
    static void PostQuitMessage();
    void Quit(uint32_t ms);
    // Starts a new bus thread.
    void Run();

    // Registrations waiting for running deliveries to end, and the bus thread (diagnostics).
    int32_t WaitingRegistrations() const;
    Platform::Thread GetThread() const { return m_thread; }

    struct State;

private:
    CMessageLoop();

    static unsigned RunLoop(const std::shared_ptr<State>& state);
    static int GetMessageW(State& state, CMessage*& pMsg);
    static void ReloadWorkQueue(State& state);

    // Shared with the bus thread, so that a thread left running keeps what it uses.
    std::shared_ptr<State> m_state;
    Platform::Thread m_thread;

    static std::atomic<CMessageLoop*> m_pInstance;
    static std::mutex m_csLock;
};
