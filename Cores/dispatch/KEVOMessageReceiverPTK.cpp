// The receiver queue that shows each message to a function on the dispatcher thread.
#include "Cores/dispatch/KEVOMessageReceiverPTK.h"

CKEVOMessageReceiverPTK::~CKEVOMessageReceiverPTK() {
    LeaveDispatcher();
}

void CKEVOMessageReceiverPTK::AddToFIFO(CKEVOMessage* message) {
    if (!message)
        return;
    if (m_pCallback && IsPtkStarted())
        m_pCallback(m_pUser, message);
    CKEVOMessageReceiver::AddToFIFO(message);
}
