// The placeholder decoder embedded in every trace message: its first use makes the message
// create the real decoder, and every question is passed on to that one.
#pragma once

#include "Cores/dispatch/Diag1Message.h"

// The answers come from the decoder behind Real(), not from the base class. A virtual method that
// is not overridden here is answered by CDiag1Message with the empty data given to the
// constructor, so a new question that depends on the payload needs a forwarding line here as well.
class CTmpDiagMessage : public CDiag1Message {
public:
    // Passes no data to the base: this object decodes nothing itself and only needs its owner.
    explicit CTmpDiagMessage(CKEVOMessage* owner) : CDiag1Message(owner, nullptr, 0, false) {}

    // Embedded in its message, so there is nothing to free.
    void Release() override {}
    bool IsApp() override { return Real().IsApp(); }
    bool IsFrame2Exist() override { return Real().IsFrame2Exist(); }
    // The payload needs no decoder.
    const uint8_t* GetDataBuffer() override;
    // Like GetDataBuffer, declared here without a forwarding body, so the pair must stay in step:
    // the length belongs to the buffer the other one returns.
    uint16_t GetDataBufferLen() override;
    // Unlike the two methods above, this one needs the real decoder, so it may be the call that
    // creates it.
    const uint8_t* GetData(uint32_t offset) override { return Real().GetData(offset); }
    uint16_t GetDataLen() override { return Real().GetDataLen(); }
    uint16_t GetArgLen() override { return Real().GetArgLen(); }
    uint16_t GetDebugLevel() override { return Real().GetDebugLevel(); }
    uint8_t GetMsgType() override { return Real().GetMsgType(); }
    uint8_t GetHeaderLen_DW() override { return Real().GetHeaderLen_DW(); }
    uint8_t GetChannel() override { return Real().GetChannel(); }
    uint8_t GetSrcId() override { return Real().GetSrcId(); }
    uint8_t GetDstId() override { return Real().GetDstId(); }
    uint32_t GetMsgId() override { return Real().GetMsgId(); }
    uint16_t GetMsgCtr() override { return Real().GetMsgCtr(); }
    uint32_t GetFrameNum() override { return Real().GetFrameNum(); }
    uint32_t GetFrame2Num() override { return Real().GetFrame2Num(); }
    uint16_t GetHeaderLen() override { return Real().GetHeaderLen(); }
    uint8_t GetDiagSap() override { return Real().GetDiagSap(); }
    uint8_t GetService() override { return Real().GetService(); }
    uint32_t GetModuleID(bool b) override { return Real().GetModuleID(b); }
    uint16_t GetFullDiagSap() override { return Real().GetFullDiagSap(); }
    uint8_t GetDiagId() override { return Real().GetDiagId(); }
    uint16_t GetExtraData() override { return Real().GetExtraData(); }
    uint16_t GetDspOpCode() override { return Real().GetDspOpCode(); }
    uint16_t GetEntireDspOpCode() override { return Real().GetEntireDspOpCode(); }
    bool IsMessageTypeDiag() override { return Real().IsMessageTypeDiag(); }
    bool IsMessageTypeService() override { return Real().IsMessageTypeService(); }
    bool IsMessageTypeSignal() override { return Real().IsMessageTypeSignal(); }
    bool IsMessageTypeString() override { return Real().IsMessageTypeString(); }
    int32_t GetDiagMessageType() override { return Real().GetDiagMessageType(); }
    bool IsAligned() override { return Real().IsAligned(); }
    bool IsValidMessage() override { return Real().IsValidMessage(); }
    int32_t GetDevice() override { return Real().GetDevice(); }
    // GetMessageNumber, GetPCTimeStamp and GetUserRemark need only the owner: inherited.
    bool IsPrintMessage() override { return Real().IsPrintMessage(); }
    int32_t GetClientID() override { return Real().GetClientID(); }
    bool IsFromTarget() override { return Real().IsFromTarget(); }
    // Building is forwarded too, with the arguments unchanged, so the header is laid out by the
    // real decoder's class and not by CDiag1Message.
    int32_t BuildHeader(uint8_t* buffer, int32_t a, uint32_t msgId, uint32_t moduleId, unsigned b,
                        int32_t c, bool d) override {
        return Real().BuildHeader(buffer, a, msgId, moduleId, b, c, d);
    }
    int32_t BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                              stDiagHeaderParams& params) override {
        return Real().BuildTargetHeader(buffer, bufferLen, params);
    }
    // Without this override the base class would answer for itself, whatever format the message
    // really has.
    bool IsDiag1Format() override { return Real().IsDiag1Format(); }

private:
    // Returns a reference that the forwarding methods use unchecked, so it must yield a decoder in
    // every case.
    IDiagMessage& Real();
};
