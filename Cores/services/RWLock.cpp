// Writers-first reader/writer lock: the releasing thread hands the lock over, counting the woken
// threads into the active count before they wake.
#include "Cores/services/RWLock.h"

// Three counters under m_guard decide who runs. An arriving thread either enters at once by
// changing m_active, or counts itself as waiting and then, with m_guard let go, sleeps on the
// semaphore of its side. Done takes one holder away and, once the lock is free, picks the next
// holders and releases their semaphore. CRWReader and CRWWriter pair a wait with one Done through
// m_held.
void CRWLock::CSemaphore::Acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_count > 0; });
    --m_count;
}

void CRWLock::CSemaphore::Release(int32_t count) {
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count keeps a release that comes early: a thread that has counted itself as waiting
        // but has not yet reached Acquire still finds its wake-up here.
        m_count += count;
    }
    if (count == 1)
        m_cond.notify_one();
    else
        m_cond.notify_all();
}

CRWLock::CRWLock() = default;

CRWLock::~CRWLock() = default;

void CRWLock::WaitToRead() {
    bool mustWait;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        // A waiting writer holds back new readers even while other readers are active, so a steady
        // stream of readers cannot starve it.
        mustWait = m_waitingWriters > 0 || m_active < 0;
        if (mustWait)
            ++m_waitingReaders;
        else
            ++m_active;
    }
    // The thread that wakes us has already counted us into m_active.
    if (mustWait)
        m_readerSemaphore.Acquire();
}

void CRWLock::WaitToWrite() {
    bool mustWait;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        mustWait = m_active != 0;
        if (mustWait)
            ++m_waitingWriters;
        else
            m_active = -1;
    }
    if (mustWait)
        m_writerSemaphore.Acquire();
}

void CRWLock::Done() {
    CSemaphore* wake = nullptr;
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_guard);
        if (m_active > 0)
            --m_active;
        else if (m_active < 0)
            m_active = 0;

        if (m_active == 0) {
            if (m_waitingWriters > 0) {
                // Set before m_guard is dropped, so no newcomer can slip in between this release
                // and the writer's waking.
                m_active = -1;
                --m_waitingWriters;
                wake = &m_writerSemaphore;
                count = 1;
            } else if (m_waitingReaders > 0) {
                // The waiting readers enter together: with three of them m_active becomes 3 and
                // the reader semaphore rises by 3, one for each sleeper.
                m_active = m_waitingReaders;
                count = m_waitingReaders;
                m_waitingReaders = 0;
                wake = &m_readerSemaphore;
            }
        }
    }
    if (wake != nullptr)
        wake->Release(count);
}

int32_t CRWLock::WaitingReaders() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_waitingReaders;
}

int32_t CRWLock::WaitingWriters() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_waitingWriters;
}

int32_t CRWLock::Active() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_active;
}

CRWReader::CRWReader(CRWLock& lock) : m_lock(lock) {
    m_lock.WaitToRead();
    m_held = true;
}

CRWReader::~CRWReader() {
    if (m_held)
        m_lock.Done();
}

void CRWReader::Lock() {
    if (!m_held) {
        m_lock.WaitToRead();
        m_held = true;
    }
}

void CRWReader::Unlock() {
    if (m_held) {
        m_lock.Done();
        m_held = false;
    }
}

CRWWriter::CRWWriter(CRWLock& lock) : m_lock(lock) {
    m_lock.WaitToWrite();
    m_held = true;
}

CRWWriter::~CRWWriter() {
    if (m_held)
        m_lock.Done();
}

void CRWWriter::Lock() {
    if (!m_held) {
        m_lock.WaitToWrite();
        m_held = true;
    }
}

void CRWWriter::Unlock() {
    if (m_held) {
        m_lock.Done();
        m_held = false;
    }
}
