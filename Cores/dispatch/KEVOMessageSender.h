// A forwarder of trace messages to the dispatcher.
#pragma once

class CDispatcher;
class CKEVOMessage;

class CKEVOMessageSender {
public:
    // Takes the dispatcher singleton, creating it if needed.
    CKEVOMessageSender();
    CKEVOMessageSender(const CKEVOMessageSender&) = default;
    CKEVOMessageSender& operator=(const CKEVOMessageSender&) = default;

    // Hands the message over to the dispatcher, which takes it over.
    void SendKEVOMessage(CKEVOMessage* message);

private:
    CDispatcher* m_pDispatcher;
};
