// A receiver queue that also shows every message to a function, on the dispatcher thread,
// before it is queued.
#pragma once

#include "Cores/dispatch/KEVOMessageReceiver.h"

class CKEVOMessageReceiverPTK : public CKEVOMessageReceiver {
public:
    using Callback = void (*)(void* user, CKEVOMessage* message);

    CKEVOMessageReceiverPTK() = default;
    ~CKEVOMessageReceiverPTK() override;

    // The callback runs whether or not queueing is started; it holds no reference of its own, so
    // it may use the message only during the call unless it adds one.
    void AddToFIFO(CKEVOMessage* message) override;
    // Message by message: each is shown to the callback right before it is queued.
    void AddGroupToFIFO(CKEVOMessage* const* messages, size_t count) override {
        CMessageReceiverBase::AddGroupToFIFO(messages, count);
    }
    void StartReceiverPtk() { m_bPtk.store(true, std::memory_order_release); }
    void StopReceiverPtk() { m_bPtk.store(false, std::memory_order_release); }
    bool IsPtkStarted() const { return m_bPtk.load(std::memory_order_acquire); }

    // Set before Register: registration hands both to the dispatcher thread.
    void SetCallback(Callback callback, void* user) {
        m_pCallback = callback;
        m_pUser = user;
    }

protected:
    Callback m_pCallback = nullptr;
    void* m_pUser = nullptr;
    std::atomic<bool> m_bPtk{true};
};
