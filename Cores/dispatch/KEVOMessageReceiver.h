// A named, bounded queue of trace messages fed by the dispatcher thread; when full it drops its
// oldest message, so a slow consumer loses old messages instead of stalling the stream.
#pragma once

#include "Cores/dispatch/MessageReceiverBase.h"
#include "Cores/dispatch/MessageRing.h"
#include "Platform/Event.h"

#include <string>

class CKEVOMessageReceiver : public CMessageReceiverBase {
public:
    static constexpr uint32_t kDefaultCapacity = 204800;

    CKEVOMessageReceiver() = default;
    // Leaves the dispatcher, then releases what is still queued.
    ~CKEVOMessageReceiver() override;

    // Adds one reference to the message and queues it, dropping the oldest ones beyond the
    // capacity. Nothing while stopped.
    void AddToFIFO(CKEVOMessage* message) override;
    // The same for a group, under one taking of the queue lock.
    void AddGroupToFIFO(CKEVOMessage* const* messages, size_t count) override;
    // The oldest message with the queue's reference, which passes to the caller (release it with
    // Delete); null when empty.
    CKEVOMessage* RemoveHead();
    // Releases every queued message.
    void RemoveAll();
    // Takes effect at the next FitSize or AddToFIFO; 0 counts as 1.
    void SetFIFOSize(unsigned capacity);
    // Releases the oldest messages beyond the capacity; these are not counted as drops.
    void FitSize();
    void SetFifoOwnerName(const std::string& owner);
    std::string GetFifoOwnerName() const;

    // Manual reset; signalled while messages wait. Consumers wait on it, then take messages.
    Platform::Event& GetNotEmptyEvent() { return m_NotEmpty; }
    unsigned GetFIFOSize() const { return m_Capacity.load(std::memory_order_relaxed); }

protected:
    // Steps of AddToFIFO under the queue lock: drops beyond the capacity, then queues.
    void Enqueue(CKEVOMessage* message);
    // Unlinks the oldest message (null when empty), clearing the event once the queue is empty.
    CKEVOMessage* PopHead();

    Platform::Event m_NotEmpty{true, false};
    std::atomic<unsigned> m_Capacity{kDefaultCapacity};
    CMessageRing m_Queue; // each entry holds one reference
    mutable COrderedMutex m_QueueLock{ELockRank::ReceiverQueue};
    std::string m_OwnerName; // under the queue lock
};
