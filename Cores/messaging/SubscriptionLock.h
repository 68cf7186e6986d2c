// The bus's subscription lock: the writers-first reader/writer lock, with re-entry of a thread
// that already reads, so that a listener that sends again never queues behind a waiting writer.
#pragma once

#include "Cores/services/RWLock.h"

#include <cstdint>

class CSubscriptionLock {
public:
    CSubscriptionLock() = default;
    ~CSubscriptionLock() = default;
    CSubscriptionLock(const CSubscriptionLock&) = delete;
    CSubscriptionLock& operator=(const CSubscriptionLock&) = delete;

    // A thread that holds the read side only counts one level deeper; every other reader waits
    // behind waiting writers.
    void LockToRead();
    // Answers true when this released the thread's outermost read.
    bool UnlockRead();
    bool IsReadHeldByThisThread() const;

    // Never called by a thread that holds the read side.
    void LockToWrite();
    void UnlockWrite();

    int32_t WaitingWriters() const { return m_lock.WaitingWriters(); }

private:
    int* ThreadDepth(bool create) const;

    CRWLock m_lock;
};
