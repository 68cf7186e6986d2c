// Decoder of a text-line trace message (protocol 0): no header, the whole payload is the text.
#pragma once

#include "Cores/dispatch/DiagMessage.h"

class CStringMessage : public CDiagMessage {
public:
    using CDiagMessage::CDiagMessage;

    bool IsMessageTypeString() override { return true; }
    int32_t GetDiagMessageType() override { return 4; }
};
