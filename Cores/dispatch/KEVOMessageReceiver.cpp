// The bounded receiver queue: intake with drop of the oldest, taking, trimming, emptying.
#include "Cores/dispatch/KEVOMessageReceiver.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"

#include <cinttypes>
#include <mutex>

// Holds trace messages until a consumer takes them, with one reference per entry. AddToFIFO and
// AddGroupToFIFO lead to Enqueue, which drops from the front when full, adds a reference and
// signals m_NotEmpty; RemoveHead hands the oldest entry and its reference to the caller. Queue,
// event and owner name change under m_QueueLock. The destructor leaves the dispatcher first, so
// that nothing is fed after RemoveAll has emptied the queue.
CKEVOMessageReceiver::~CKEVOMessageReceiver() {
    LeaveDispatcher();
    try {
        RemoveAll();
        const uint32_t dropped = GetDroppedCount();
        if (dropped != 0)
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CKEVOMessageReceiver", "~CKEVOMessageReceiver"),
                         "IMRxer_Exit: %s, dropped: %u, Index:%" PRIu64, GetReceiverName().c_str(),
                         dropped, CKEVOMessage::m_MessageCounter.load(std::memory_order_relaxed));
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CKEVOMessageReceiver", "~CKEVOMessageReceiver"),
                     "Exception thrown from ~CKEVOMessageReceiver");
    }
}

void CKEVOMessageReceiver::AddToFIFO(CKEVOMessage* message) {
    // The qualified call bypasses virtual dispatch, so an override of AddGroupToFIFO in a derived
    // class is not reached from here.
    CKEVOMessageReceiver::AddGroupToFIFO(&message, 1);
}

void CKEVOMessageReceiver::AddGroupToFIFO(CKEVOMessage* const* messages, size_t count) {
    if (!IsStarted())
        return;
    std::lock_guard<COrderedMutex> lock(m_QueueLock);
    for (size_t i = 0; i < count; ++i)
        Enqueue(messages[i]);
}

void CKEVOMessageReceiver::Enqueue(CKEVOMessage* message) {
    if (!message)
        return;
    const size_t capacity = m_Capacity.load(std::memory_order_relaxed);
    // Makes room before adding, and loops because the capacity may have been lowered: 10 queued
    // with capacity 4 drops 7, and the new message makes 4.
    while (m_Queue.size() >= capacity) {
        CKEVOMessage* oldest = m_Queue.front();
        m_Queue.pop_front();
        const uint32_t dropped = m_Dropped.fetch_add(1, std::memory_order_relaxed) + 1;
        // The first drops tell that a consumer falls behind; later ones only now and then.
        if (dropped < 100 || dropped % 20000 == 0)
            Logging::Log(LOG_WARN, LOG_LOCATION("CKEVOMessageReceiver", "AddToFIFO"),
                         "MsgRxr:%s, Drop(Cnt%u,Idx:%" PRIu64 "), New(Idx:%" PRIu64 ")",
                         GetReceiverName().c_str(), dropped, oldest->m_MessageNumber,
                         message->m_MessageNumber);
        // May free the message, so it comes after the log line has read its number.
        oldest->Delete(m_OwnerName.c_str());
    }
    message->AddRef(m_OwnerName.c_str());
    m_Queue.push_back(message);
    // Only the step from empty to one entry needs a signal; the manual-reset event then stays set.
    if (m_Queue.size() == 1)
        m_NotEmpty.Set();
}

CKEVOMessage* CKEVOMessageReceiver::PopHead() {
    std::lock_guard<COrderedMutex> lock(m_QueueLock);
    CKEVOMessage* head = nullptr;
    if (!m_Queue.empty()) {
        head = m_Queue.front();
        m_Queue.pop_front();
    }
    // Under the same lock as Enqueue, so no message can slip in between the test and the reset and
    // leave consumers waiting.
    if (m_Queue.empty())
        m_NotEmpty.Reset();
    return head;
}

CKEVOMessage* CKEVOMessageReceiver::RemoveHead() {
    return PopHead();
}

void CKEVOMessageReceiver::RemoveAll() {
    unsigned removed = 0;
    {
        std::lock_guard<COrderedMutex> lock(m_QueueLock);
        m_Queue.ForEach([this](CKEVOMessage* message) { message->Delete(m_OwnerName.c_str()); });
        removed = static_cast<unsigned>(m_Queue.size());
        m_Queue.clear();
        m_Queue.shrink_to_fit();
        m_NotEmpty.Reset();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CKEVOMessageReceiver", "RemoveAll"),
                 "%s, Removed %u unprocessed messages", GetReceiverName().c_str(), removed);
}

void CKEVOMessageReceiver::SetFIFOSize(unsigned capacity) {
    // With capacity 0 the loop in Enqueue would not stop at an empty queue and would call front on
    // it.
    m_Capacity.store(capacity == 0 ? 1 : capacity, std::memory_order_relaxed);
}

void CKEVOMessageReceiver::FitSize() {
    std::lock_guard<COrderedMutex> lock(m_QueueLock);
    const size_t capacity = m_Capacity.load(std::memory_order_relaxed);
    // Nothing is added here, so a full queue may stay: 10 queued with capacity 4 releases 6.
    while (m_Queue.size() > capacity) {
        m_Queue.front()->Delete(m_OwnerName.c_str());
        m_Queue.pop_front();
    }
    if (m_Queue.empty())
        m_NotEmpty.Reset();
}

void CKEVOMessageReceiver::SetFifoOwnerName(const std::string& owner) {
    std::lock_guard<COrderedMutex> lock(m_QueueLock);
    m_OwnerName = owner;
}

std::string CKEVOMessageReceiver::GetFifoOwnerName() const {
    std::lock_guard<COrderedMutex> lock(m_QueueLock);
    return m_OwnerName;
}
