// The base of every receiver queue of the trace stream: name, start/stop, registration with the
// dispatcher, drop count.
#pragma once

#include "Cores/dispatch/LockOrder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class CKEVOMessage;

class CMessageReceiverBase {
public:
    CMessageReceiverBase() = default;
    // Leaves the dispatcher first. Every derived destructor does the same before it destroys
    // anything, so the dispatcher never offers a message to a half-destroyed receiver.
    virtual ~CMessageReceiverBase();
    CMessageReceiverBase(const CMessageReceiverBase&) = delete;
    CMessageReceiverBase& operator=(const CMessageReceiverBase&) = delete;

    // Called on the dispatcher thread for every message; the base takes nothing.
    virtual void AddToFIFO(CKEVOMessage*) {}
    // The dispatcher offers messages in groups; a receiver may take a group in one go.
    virtual void AddGroupToFIFO(CKEVOMessage* const* messages, size_t count) {
        for (size_t i = 0; i < count; ++i)
            AddToFIFO(messages[i]);
    }

    // Sets started to start and registers with the dispatcher, creating it if needed.
    void Register(bool start);
    // Removes the receiver's first registration when a dispatcher exists.
    void Unregister();
    void StartReceiver();
    // Stops intake; logs and resets the dropped count when there were drops.
    void StopReceiver();

    void SetReceiverName(const std::string& name);
    std::string GetReceiverName() const;
    uint32_t GetDroppedCount() const { return m_Dropped.load(std::memory_order_relaxed); }
    bool IsStarted() const { return m_bStarted.load(std::memory_order_acquire); }
    bool IsRegistered() const { return m_bRegistered.load(std::memory_order_acquire); }

protected:
    // Removes every registration of this receiver from the dispatcher, waiting for a dispatch in
    // progress. Called at the top of every destructor of the hierarchy.
    void LeaveDispatcher();

    std::string m_Name;
    mutable COrderedMutex m_NameLock{ELockRank::ReceiverName};
    std::atomic<bool> m_bStarted{true};
    std::atomic<bool> m_bRegistered{false};
    // Changed under the queue lock by the dispatcher thread, read by the owner.
    std::atomic<uint32_t> m_Dropped{0};
};
