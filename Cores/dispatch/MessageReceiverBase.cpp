// Receiver base: registration, start and stop, the name.
#include "Cores/dispatch/MessageReceiverBase.h"

#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"

#include <cinttypes>
#include <mutex>

CMessageReceiverBase::~CMessageReceiverBase() {
    LeaveDispatcher();
}

void CMessageReceiverBase::LeaveDispatcher() {
    // Passing true asks for every registration to go, whereas Unregister passes false and takes
    // back one.
    CDispatcher::UnregisterFromInstance(this, true);
    m_bRegistered.store(false, std::memory_order_release);
}

void CMessageReceiverBase::Register(bool start) {
    // Set before the dispatcher knows the receiver, so the first message it offers already meets
    // the wanted state. The registered flag follows only once registration is done.
    m_bStarted.store(start, std::memory_order_release);
    CDispatcher::RegisterToInstance(this);
    m_bRegistered.store(true, std::memory_order_release);
}

void CMessageReceiverBase::Unregister() {
    CDispatcher::UnregisterFromInstance(this, false);
    m_bRegistered.store(false, std::memory_order_release);
}

void CMessageReceiverBase::StartReceiver() {
    m_bStarted.store(true, std::memory_order_release);
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageReceiverBase", "StartReceiver"),
                 "IMRxer_Start: %s", GetReceiverName().c_str());
}

void CMessageReceiverBase::StopReceiver() {
    m_bStarted.store(false, std::memory_order_release);
    // Reads and zeroes in one step, so a drop counted at the same moment lands either in this
    // report or in the next one. With 5 drops the log shows 5 and the count restarts at 0.
    const uint32_t dropped = m_Dropped.exchange(0, std::memory_order_acq_rel);
    if (dropped != 0)
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CMessageReceiverBase", "StopReceiver"),
                     "IMRxer_Stop: %s, dropped: %u, Index:%" PRIu64, GetReceiverName().c_str(),
                     dropped, CKEVOMessage::m_MessageCounter.load(std::memory_order_relaxed));
}

void CMessageReceiverBase::SetReceiverName(const std::string& name) {
    std::lock_guard<COrderedMutex> lock(m_NameLock);
    m_Name = name;
}

// Returns a copy made under the lock, so the caller's text stays unchanged when another thread
// renames the receiver.
std::string CMessageReceiverBase::GetReceiverName() const {
    std::lock_guard<COrderedMutex> lock(m_NameLock);
    return m_Name;
}
