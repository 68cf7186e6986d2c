// Reader/writer lock on which waiting writers are served before waiting readers, and the scope
// classes that take and release its two sides.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CRWLock {
public:
    CRWLock();
    ~CRWLock();
    CRWLock(const CRWLock&) = delete;
    CRWLock& operator=(const CRWLock&) = delete;

    // Not re-entrant: asking for the read side again while a writer waits, or for the write side
    // while holding either side, sleeps forever.
    void WaitToRead();
    void WaitToWrite();
    // Releases the side the caller holds.
    void Done();

    // A snapshot of the counters, for diagnostics and tests.
    int32_t WaitingReaders() const;
    int32_t WaitingWriters() const;
    int32_t Active() const; // 0 free, n > 0 readers, -1 one writer

private:
    // Counting semaphore with a count that can be released by more than one at once.
    class CSemaphore {
    public:
        void Acquire();
        void Release(int32_t count);

    private:
        std::mutex m_mutex;
        std::condition_variable m_cond;
        int64_t m_count = 0;
    };

    mutable std::mutex m_guard; // protects the three counters
    CSemaphore m_readerSemaphore;
    CSemaphore m_writerSemaphore;
    int32_t m_waitingReaders = 0;
    int32_t m_waitingWriters = 0;
    int32_t m_active = 0;
};

// Holds the read side for its lifetime.
class CRWReadLock {
public:
    explicit CRWReadLock(CRWLock& lock) : m_lock(lock) { m_lock.WaitToRead(); }
    ~CRWReadLock() { m_lock.Done(); }
    CRWReadLock(const CRWReadLock&) = delete;
    CRWReadLock& operator=(const CRWReadLock&) = delete;

private:
    CRWLock& m_lock;
};

// Holds the write side for its lifetime.
class CRWWriteLock {
public:
    explicit CRWWriteLock(CRWLock& lock) : m_lock(lock) { m_lock.WaitToWrite(); }
    ~CRWWriteLock() { m_lock.Done(); }
    CRWWriteLock(const CRWWriteLock&) = delete;
    CRWWriteLock& operator=(const CRWWriteLock&) = delete;

private:
    CRWLock& m_lock;
};

// Takes the read side at construction; may release and retake it; releases it at the end only
// when still held.
class CRWReader {
public:
    explicit CRWReader(CRWLock& lock);
    ~CRWReader();
    CRWReader(const CRWReader&) = delete;
    CRWReader& operator=(const CRWReader&) = delete;

    void Lock();
    void Unlock();

private:
    CRWLock& m_lock;
    bool m_held = false;
};

// The same for the write side.
class CRWWriter {
public:
    explicit CRWWriter(CRWLock& lock);
    ~CRWWriter();
    CRWWriter(const CRWWriter&) = delete;
    CRWWriter& operator=(const CRWWriter&) = delete;

    void Lock();
    void Unlock();

private:
    CRWLock& m_lock;
    bool m_held = false;
};
