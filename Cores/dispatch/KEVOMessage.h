// One trace message of one device: its payload, the facts that place it, its running number,
// its shared ownership by reference count, and its 49 + N byte log record.
#pragma once

#include "Cores/dispatch/TmpDiagMessage.h"
#include "Cores/services/SystemTime.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {
class Archive;
}

class CKEVOMessage {
public:
    // Every form but the copy takes the next running number and the local time; the device mask
    // is 2046, the reference count, flag and sub-protocol 0.
    CKEVOMessage();
    // With copy non-zero the bytes are copied; with copy 0 the message adopts data, which must
    // come from new[] (a zero or negative length adopts nothing and the caller keeps data).
    CKEVOMessage(int protocol, int direction, int device, uint8_t* data, int length,
                 uint32_t targetTs, int copy);
    CKEVOMessage(int direction, int device, uint8_t* data, int length, uint32_t targetTs, int copy);
    // Payload: a copy of data1 followed by data2; protocol 0, target time stamp 0.
    CKEVOMessage(int direction, int device, const uint8_t* data1, int length1, const uint8_t* data2,
                 int length2);
    // Keeps the number; takes the local time; device mask 2046; reference count 0.
    CKEVOMessage(const CKEVOMessage& other);
    // For reading buffers only: the target must have no holders.
    CKEVOMessage& operator=(const CKEVOMessage& other);
    virtual ~CKEVOMessage();

    // Messages (and derived ones) live in the size-class pool: the producer allocates them, the
    // consumer that drops the last reference frees them.
    static void* operator new(size_t bytes);
    static void operator delete(void* block, size_t bytes) noexcept;

    // Reference counting. The owner name is for the caller's bookkeeping only.
    void AddRef(const char* owner = nullptr);
    // Drops one reference and frees the message on the last one; a count of 0 is left alone.
    // Answers the number the message had on entry.
    uint64_t Delete(const char* owner = nullptr);
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    // Gives the message the next running number.
    void GetNumber();

    // Stores or loads one log record. Loading bounds the stored payload length by what the
    // archive has left and raises the archive exception beyond it.
    void Serialize(Platform::Archive& ar);

    static constexpr uint32_t kRecordOverhead = 49;
    uint32_t GetMsgSize(bool withPayload) const;
    uint32_t GetLengthInFile() const;

    bool IsFromTarget() const { return m_Direction == 1; }
    bool IsEmpty() const { return !m_pData || m_Length == 0; }
    bool IsValid() const { return m_Length > 0 && m_TargetTs != 0; }
    bool IsDiagProtocol();

    const uint8_t* GetPayload() const { return m_pData; }
    int32_t GetLength() const { return m_Length; }
    // Replaces the payload by a copy of data (none when length is not positive).
    void SetPayload(const uint8_t* data, int length);

    // Header fields, decoded from the payload on first use.
    virtual bool IsApp();
    virtual bool IsFrame2Exist();
    virtual bool IsClientMatch(int client);
    virtual int GetClientID();
    virtual unsigned int GetMsgId();
    virtual uint16_t GetEntireDspOpCode();
    virtual uint16_t GetDataLen();
    virtual const uint8_t* GetData(unsigned int offset);
    virtual int GetDevice();
    virtual uint32_t GetTargetTs();
    virtual const uint8_t* GetDataBuffer();
    virtual uint16_t GetDataBufferLen();
    virtual uint16_t GetArgLen();
    virtual uint16_t GetDebugLevel();
    virtual uint8_t GetMsgType();
    virtual uint8_t GetHeaderLen_DW();
    virtual uint8_t GetPriority();
    virtual uint8_t GetChannel();
    virtual uint8_t GetSrcId();
    virtual uint8_t GetDstId();
    virtual uint16_t GetMsgCtr();
    virtual uint32_t GetFrameNum();
    virtual uint32_t GetFrame2Num();
    virtual uint16_t GetHeaderLen();
    virtual uint8_t GetDiagSap();
    virtual uint8_t GetService();
    virtual unsigned int GetModuleID(bool b);
    virtual uint16_t GetFullDiagSap();
    virtual uint8_t GetDiagId();
    virtual uint16_t GetExtraData();
    virtual uint16_t GetDspOpCode();
    virtual bool IsMessageTypeDiag();
    virtual bool IsMessageTypeService();
    virtual bool IsMessageTypeSignal();
    virtual bool IsMessageTypeString();
    virtual int GetDiagMessageType();
    virtual bool IsAligned();
    virtual bool IsValidMessage();
    virtual uint64_t GetMessageNumber();
    virtual const CSystemTime& GetPCTimeStamp();
    virtual bool GetUserRemark(std::string& remark);
    virtual bool IsPrintMessage();

    // The next running number; a full 64-bit counter from 0 at process start.
    static std::atomic<uint64_t> m_MessageCounter;

    // Ordered so that a message fills 120 bytes: small blocks are cheap to hand between threads.
    CSystemTime m_PCTime;
    uint64_t m_MessageNumber = 0;
    int32_t m_Direction = 0; // 1 from the target, 3 echo of a command sent to it
    int32_t m_Device = 0;    // device index
    int32_t m_DeviceMask = kDefaultDeviceMask;
    int32_t m_Protocol = 0;     // 0 text line, 1 packed trace frame, 3 raw dump bytes
    uint32_t m_TargetTs = 0;    // device clock ticks, 32768 per second
    uint16_t m_SubProtocol = 0; // non-zero selects the default decoder
    uint8_t m_Flag = 0;         // carried unchanged

    static constexpr int32_t kDefaultDeviceMask = 0x7FE;

protected:
    friend class CTmpDiagMessage;
    // The current decoder, created once on first need.
    IDiagMessage* CreateDiagMsg();
    void SetMessage();
    // Drops a created decoder; the placeholder answers again.
    void InitDiagMsg();

private:
    void Init(const uint8_t* data, int length);
    void TakeNextNumber();
    // A pooled buffer of length bytes (length > 0), not yet the payload.
    static uint8_t* NewPayload(int length);
    // Frees the payload, a pooled buffer or an adopted new[] array, and leaves none.
    void FreePayload();

    bool m_bAdoptedPayload = false; // the payload came from new[] (right after m_Flag: no gap)
    int32_t m_Length = 0;
    std::atomic<int32_t> m_RefCount{0};
    uint8_t* m_pData = nullptr; // m_Length bytes, owned
    // Points at m_TmpDiagMsg until the real decoder exists, which the message then owns.
    std::atomic<IDiagMessage*> m_pDiagMsg{&m_TmpDiagMsg};
    CTmpDiagMessage m_TmpDiagMsg{this};
};
