// Decoder of a packed trace frame (protocol 1): an 8-byte header of two little-endian words,
// then the arguments.
#pragma once

#include "Cores/dispatch/DiagMessage.h"

// Decodes fields from the payload on each call and stores nothing of its own. The direction flag
// selects the layout: the message id, counter, frame number and module id are read differently for
// frames from the target and frames sent to it.
class CDiag1Message : public CDiagMessage {
public:
    using CDiagMessage::CDiagMessage;

    uint16_t GetArgLen() override;
    uint16_t GetDebugLevel() override;
    uint8_t GetMsgType() override;
    uint8_t GetHeaderLen_DW() override { return 2; }
    uint8_t GetSrcId() override { return m_bFromTarget ? 0 : 0xFF; }
    uint8_t GetDstId() override { return m_bFromTarget ? 0xFF : 0; }
    uint32_t GetMsgId() override;
    uint16_t GetMsgCtr() override;
    uint32_t GetFrameNum() override;
    uint16_t GetHeaderLen() override;
    uint8_t GetDiagSap() override;
    uint32_t GetModuleID(bool) override;
    uint16_t GetExtraData() override;
    int32_t GetClientID() override { return IsApp() ? 1 : 0; }
    bool IsDiag1Format() override { return true; }

    // In bytes; GetHeaderLen_DW gives the same size as 2 words of 4 bytes.
    static constexpr uint16_t kHeaderLength = 8;
};
