// Reference counting of bus messages and the subscription list of a listener.
#include "Cores/messaging/Message.h"

#include "Cores/messaging/MessageLoop.h"

#include <algorithm>

// Messages and receivers both reach the bus through the CMessageLoop singleton. Sending runs the
// listeners before it returns, while posting leaves the message to the bus thread. A receiver
// gathers its ids first, because registering hands the bus the list as it stands then.
CMessage::CMessage(uint32_t id) : m_nMsgId(id) {}

CMessage::CMessage() = default;

CMessage::CMessage(const CMessage& other) : m_nMsgId(other.m_nMsgId) {}

CMessage& CMessage::operator=(const CMessage& other) {
    // The count stays untouched because holders of this object must still release it.
    m_nMsgId = other.m_nMsgId;
    return *this;
}

CMessage::~CMessage() = default;

long CMessage::AddRef() {
    return m_nRefCount.fetch_add(1) + 1;
}

long CMessage::DecRef() {
    // fetch_sub returns the old value, so 1 gives 0 here, for one thread only.
    const int32_t count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this; // the owner of the last reference frees it, whichever thread that is
    return count;
}

long CMessage::Send() {
    return CMessageLoop::Instance()->SendMessageW(this);
}

long CMessage::Post() {
    // The queue adds its own reference, so the caller still releases its own.
    CMessageLoop::Instance()->PostMessageW(this);
    return 0;
}

CMessageReceiver::CMessageReceiver() = default;

// The copy is not registered: the bus table holds receiver addresses.
CMessageReceiver::CMessageReceiver(const CMessageReceiver& other)
    : m_pListener(other.m_pListener.load()), m_arrIds(other.m_arrIds) {}

CMessageReceiver& CMessageReceiver::operator=(const CMessageReceiver& other) {
    if (this != &other) {
        m_pListener.store(other.m_pListener.load());
        m_arrIds = other.m_arrIds;
    }
    return *this;
}

CMessageReceiver::~CMessageReceiver() = default;

void CMessageReceiver::Listen(uint32_t id) {
    m_arrIds.push_back(id);
}

void CMessageReceiver::CancelListen(uint32_t id) {
    auto it = std::find(m_arrIds.begin(), m_arrIds.end(), id);
    if (it != m_arrIds.end())
        m_arrIds.erase(it);
}

void CMessageReceiver::Register(ImcListener* pListener) {
    // Set before registering, since delivery can begin once the table lists this receiver.
    m_pListener.store(pListener);
    CMessageLoop::Instance()->RegisterReceiver(this);
}

void CMessageReceiver::Unregister() {
    // GetInstance never creates a bus, so unregistering after its destruction does nothing.
    if (CMessageLoop* loop = CMessageLoop::GetInstance())
        loop->UnregisterReceiver(this);
}

long CMessageReceiver::HandleMessage(CMessage* pMsg) {
    // One load keeps the null test and the call on the same pointer.
    ImcListener* listener = m_pListener.load();
    return listener ? listener->OnMessageReceived(pMsg) : -1;
}
