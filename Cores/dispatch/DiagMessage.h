// The payload-decoder interface of trace messages, and the default decoder that answers "nothing
// here" for every header field.
#pragma once

#include "Cores/services/SystemTime.h"

#include <cstdint>
#include <string>

// Puts one set of virtual questions in front of a trace payload, so that callers can read header
// fields without knowing the protocol. CDiagMessage answers them with constants or with what its
// constructor stored, and leaves the rest to bodies outside the class. A decoder for a real
// protocol derives from it and overrides the fields it can supply, using the protected helpers to
// read the payload. The decoder keeps plain pointers to the payload and its owner and frees
// neither, so it must not be used once they are gone.
class CKEVOMessage;
struct stDiagHeaderParams;

class IDiagMessage {
public:
    // Virtual because Release deletes through a base-class pointer: the derived decoder's own
    // destructor has to run as well.
    virtual ~IDiagMessage() = default;
    // Destroys a decoder allocated on its own; embedded decoders ignore it.
    virtual void Release() = 0;
    virtual bool IsApp() = 0;
    virtual bool IsFrame2Exist() = 0;
    virtual const uint8_t* GetDataBuffer() = 0;
    virtual uint16_t GetDataBufferLen() = 0;
    virtual const uint8_t* GetData(uint32_t offset) = 0;
    virtual uint16_t GetDataLen() = 0;
    virtual uint16_t GetArgLen() = 0;
    virtual uint16_t GetDebugLevel() = 0;
    virtual uint8_t GetMsgType() = 0;
    virtual uint8_t GetHeaderLen_DW() = 0;
    virtual uint8_t GetChannel() = 0;
    virtual uint8_t GetSrcId() = 0;
    virtual uint8_t GetDstId() = 0;
    virtual uint32_t GetMsgId() = 0;
    virtual uint16_t GetMsgCtr() = 0;
    virtual uint32_t GetFrameNum() = 0;
    virtual uint32_t GetFrame2Num() = 0;
    virtual uint16_t GetHeaderLen() = 0;
    virtual uint8_t GetDiagSap() = 0;
    virtual uint8_t GetService() = 0;
    virtual uint32_t GetModuleID(bool) = 0;
    virtual uint16_t GetFullDiagSap() = 0;
    virtual uint8_t GetDiagId() = 0;
    virtual uint16_t GetExtraData() = 0;
    virtual uint16_t GetDspOpCode() = 0;
    virtual uint16_t GetEntireDspOpCode() = 0;
    virtual bool IsMessageTypeDiag() = 0;
    virtual bool IsMessageTypeService() = 0;
    virtual bool IsMessageTypeSignal() = 0;
    virtual bool IsMessageTypeString() = 0;
    virtual int32_t GetDiagMessageType() = 0;
    virtual bool IsAligned() = 0;
    virtual bool IsValidMessage() = 0;
    virtual int32_t GetDevice() = 0;
    virtual uint64_t GetMessageNumber() = 0;
    // Answers a reference, so an implementation needs a time object that outlives the call; a
    // local one would leave the caller with a dangling reference.
    virtual const CSystemTime& GetPCTimeStamp() = 0;
    virtual bool GetUserRemark(std::string& remark) = 0;
    virtual bool IsPrintMessage() = 0;
    virtual int32_t GetClientID() = 0;
    virtual bool IsFromTarget() = 0;
    virtual int32_t BuildHeader(uint8_t* buffer, int32_t, uint32_t msgId, uint32_t moduleId,
                                unsigned, int32_t, bool) = 0;
    virtual int32_t BuildTargetHeader(uint8_t* buffer, int32_t bufferLen,
                                      stDiagHeaderParams& params) = 0;
    virtual bool IsDiag1Format() = 0;
};

// Default decoder: the base of every decoder, and the one for unknown protocols and for
// messages with a sub-protocol.
class CDiagMessage : public IDiagMessage {
public:
    // length is the owner's payload length cut to 16 bits; the payload stays the owner's.
    CDiagMessage(CKEVOMessage* owner, const uint8_t* payload, uint16_t length, bool fromTarget)
        : m_pData(payload), m_pOwner(owner), m_Length(length), m_bFromTarget(fromTarget) {}

    // Valid only for an object made with new, and the caller must not touch the decoder
    // afterwards. A decoder that is a member of another object has to override this, since its
    // memory is not a heap block of its own.
    void Release() override { delete this; }
    bool IsApp() override { return m_bApp; }
    bool IsFrame2Exist() override { return m_bFrame2; }
    // Hands out the payload itself, not a copy, so the pointer lasts no longer than the owner's
    // payload.
    const uint8_t* GetDataBuffer() override { return m_pData; }
    // Wraps for long payloads: one of 65546 bytes is reported as 10, because 65546 - 65536 = 10.
    // Code that needs the real size uses OwnerLength.
    uint16_t GetDataBufferLen() override { return m_Length; }
    const uint8_t* GetData(uint32_t offset) override;
    uint16_t GetDataLen() override;
    uint16_t GetArgLen() override { return 0; }
    uint16_t GetDebugLevel() override { return 0; }
    uint8_t GetMsgType() override { return 0; }
    uint8_t GetHeaderLen_DW() override { return 0; }
    uint8_t GetChannel() override { return 0; }
    uint8_t GetSrcId() override { return 0; }
    uint8_t GetDstId() override { return 0; }
    uint32_t GetMsgId() override { return 0; }
    uint16_t GetMsgCtr() override { return 0; }
    uint32_t GetFrameNum() override { return 0; }
    uint32_t GetFrame2Num() override { return 0; }
    uint16_t GetHeaderLen() override { return 0; }
    uint8_t GetDiagSap() override { return 0; }
    // Differs from the neighbouring defaults: a caller that tests for 0 will not recognise this
    // answer as "no service".
    uint8_t GetService() override { return 0xFF; }
    uint32_t GetModuleID(bool) override { return 0; }
    uint16_t GetFullDiagSap() override;
    uint8_t GetDiagId() override { return 0; }
    uint16_t GetExtraData() override { return 0; }
    uint16_t GetDspOpCode() override { return 0; }
    uint16_t GetEntireDspOpCode() override { return 0; }
    // This and the next three tests are all false by default, so a caller that tries them in turn
    // must cope with no match.
    bool IsMessageTypeDiag() override { return false; }
    bool IsMessageTypeService() override { return false; }
    bool IsMessageTypeSignal() override { return false; }
    bool IsMessageTypeString() override { return false; }
    int32_t GetDiagMessageType() override { return 0; }
    bool IsAligned() override { return false; }
    bool IsValidMessage() override;
    int32_t GetDevice() override;
    uint64_t GetMessageNumber() override;
    const CSystemTime& GetPCTimeStamp() override;
    bool GetUserRemark(std::string& remark) override;
    bool IsPrintMessage() override;
    int32_t GetClientID() override { return 0; }
    bool IsFromTarget() override { return m_bFromTarget; }
    // Leaves the buffer untouched and answers 0, so the caller must not send or parse its contents
    // as a header.
    int32_t BuildHeader(uint8_t*, int32_t, uint32_t, uint32_t, unsigned, int32_t, bool) override {
        return 0;
    }
    int32_t BuildTargetHeader(uint8_t*, int32_t, stDiagHeaderParams&) override { return 0; }
    bool IsDiag1Format() override { return false; }

protected:
    // The owner's whole payload length (not cut to 16 bits); 0 without an owner.
    uint32_t OwnerLength() const;
    // Payload byte i when the owner's payload holds it, else 0.
    uint8_t Byte(uint32_t i) const;
    // Bytes 0x34, 0x12 give 0x1234.
    uint16_t Word16(uint32_t i) const; // little-endian, bytes i and i + 1
    // Bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    uint32_t Word32(uint32_t i) const; // little-endian, bytes i to i + 3

    const uint8_t* m_pData;
    CKEVOMessage* m_pOwner;
    uint16_t m_Length;
    bool m_bFromTarget;
    // This flag and the next are not constructor arguments: a derived decoder can set them to
    // change what IsApp and IsFrame2Exist answer without overriding either.
    bool m_bApp = false;
    bool m_bFrame2 = false;
};
