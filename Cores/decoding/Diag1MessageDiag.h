// The two frame layouts of the target header builder: the diagnostic layout and the
// internal-service layout, each a packed-frame decoder that also writes its header.
#pragma once

#include "Cores/dispatch/Diag1Message.h"

// What BuildTargetHeader writes into a header.
struct stDiagHeaderParams {
    int32_t m_nDirection = 0; // above 0 sets bit 15 of the first 16-bit word
    uint16_t m_wWord3 = 0;    // bytes 6-7
    uint16_t m_wWord2 = 0;    // bytes 4-5
    uint16_t m_wWord1 = 0;    // bytes 2-3 without the alternative form
    uint16_t m_wAltWord1 = 0; // bytes 2-3 with the alternative form
    uint8_t m_byAltByte5 = 0; // byte 5 with the alternative form
    int32_t m_nFrame2Num = 0; // 20-bit second frame number
    bool m_bAltForm = false;
    bool m_bFrame2 = false; // the header carries the second frame number
    uint8_t m_byFill = 0;   // bytes 8-11
};

constexpr int32_t kTargetHeaderLength = 12;

class CDiag1MessageDiag : public CDiag1Message {
public:
    using CDiag1Message::CDiag1Message;

    uint32_t GetFrame2Num() override;
    uint16_t GetDspOpCode() override;
    uint16_t GetEntireDspOpCode() override;
    bool IsAligned() override;
    bool IsMessageTypeDiag() override { return true; }
    int32_t GetDiagMessageType() override { return 1; }

    // 16-bit 0, the module id as 16 bits, the message id as 32 bits, 32-bit 0. Answers 12, or 0
    // without writing for a buffer shorter than 12 bytes.
    int32_t BuildHeader(uint8_t* buffer, int32_t bufferLen, uint32_t msgId, uint32_t moduleId,
                        unsigned, int32_t, bool) override;
    // Answers 12, or 0 without writing for a buffer shorter than 12 bytes.
    int32_t BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                              stDiagHeaderParams& params) override;
};

class CDiag1MessageIS : public CDiag1Message {
public:
    using CDiag1Message::CDiag1Message;

    uint8_t GetService() override;
    bool IsMessageTypeService() override { return true; }
    int32_t GetDiagMessageType() override { return 2; }

    // Byte 0, the low byte of the message id, 16-bit 0xFFFF, two 32-bit 0. Answers 12, or 0
    // without writing for a buffer shorter than 12 bytes.
    int32_t BuildHeader(uint8_t* buffer, int32_t bufferLen, uint32_t msgId, uint32_t moduleId,
                        unsigned, int32_t, bool) override;
    int32_t BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                              stDiagHeaderParams& params) override;
};
