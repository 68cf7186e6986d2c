// The forwarder of trace messages to the dispatcher.
#include "Cores/dispatch/KEVOMessageSender.h"

#include "Cores/dispatch/Dispatcher.h"

CKEVOMessageSender::CKEVOMessageSender() : m_pDispatcher(CDispatcher::Instance()) {}

void CKEVOMessageSender::SendKEVOMessage(CKEVOMessage* message) {
    m_pDispatcher->HandleMessage(message);
}
