// Mutexes of the trace path that know their place in its lock order. Debug builds check on every
// acquisition that the calling thread holds only locks of a lower rank, so an inverted order
// fails at once instead of deadlocking some day under load.
#pragma once

#include <cstdint>
#include <pthread.h>

// The order of the trace path: a lock may be taken only while holding locks of lower ranks.
enum class ELockRank : uint8_t {
    DispatcherInstance = 1, // creation and destruction of the dispatcher singleton
    Receivers = 2,          // the dispatcher's receiver array, held through one dispatch
    ReceiverQueue = 3,      // one receiver's queue
    ReceiverName = 4,       // one receiver's name
    DispatcherQueue = 5,    // the dispatcher's incoming queue (producers, queue swap)
};

namespace LockOrder {
#ifndef NDEBUG
constexpr bool kChecked = true;
// Aborts with both ranks named when the thread already holds a lock of rank >= rank.
void Acquire(ELockRank rank);
void Release(ELockRank rank);
// Highest rank the calling thread holds, 0 when none.
uint8_t HighestHeld();
#else
constexpr bool kChecked = false;
inline void Acquire(ELockRank) {}
inline void Release(ELockRank) {}
inline uint8_t HighestHeld() {
    return 0;
}
#endif
} // namespace LockOrder

// A mutex with a rank; usable with std::lock_guard and std::unique_lock. It spins briefly before
// sleeping: the trace path's critical sections are a few dozen instructions, and a sleeping
// waiter costs two system calls per message under load.
class COrderedMutex {
public:
    explicit constexpr COrderedMutex(ELockRank rank) : m_rank(rank) {}
    ~COrderedMutex() { pthread_mutex_destroy(&m_mutex); }
    COrderedMutex(const COrderedMutex&) = delete;
    COrderedMutex& operator=(const COrderedMutex&) = delete;

    void lock() {
        LockOrder::Acquire(m_rank);
        pthread_mutex_lock(&m_mutex);
    }
    void unlock() {
        pthread_mutex_unlock(&m_mutex);
        LockOrder::Release(m_rank);
    }

private:
    pthread_mutex_t m_mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
    ELockRank m_rank;
};
