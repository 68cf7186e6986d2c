// The display accessor of one trace message at a time: display options, the choice of the text
// decoder, header fields and texts, and the time elapsed since the previous message.
#pragma once

#include "Cores/decoding/DiagMessageEx.h"
#include "Cores/services/SystemTime.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Describes a reader that is set up once and then moved from message to message. Callers set the
// display options, call SetMessage, and then use the getters until the next SetMessage. Header
// fields are read from the message and texts from the current decoder, which is built with a
// pointer back to the reader. The reader owns its decoders and keeps the unused ones for later
// messages, but it does not own the message. Even some getters change state: the time-stamp
// differences replace the stored previous stamp.
class CKEVOMessage;

// The caller's record of one conversion.
struct MessageConversionData {
    // May be null, in which case the reader uses its dummy decoder. The reader does not delete it.
    CKEVOMessage* m_pMessage = nullptr;
    int32_t m_nUser1 = 0;
    int32_t m_nUser2 = 0;
    int32_t m_nUser3 = 0;
    void* m_pUserContext = nullptr; // the trace viewer's bookmark context
    int32_t m_nUser4 = 0;
    std::string m_strText; // emptied when the record is given to a text decoder
    std::string m_strUser1;
    std::string m_strUser2;
    // Copied into the reader's offline mode by SetMessage, replacing an earlier SetOfflineMode.
    uint8_t m_bOffline = 0; // the message comes from a log file
};

// One object serves one thread at a time, because SetMessage and the difference getters change its
// members without a lock.
class CMessageReaderEx {
public:
    CMessageReaderEx();
    explicit CMessageReaderEx(CKEVOMessage* message);
    explicit CMessageReaderEx(MessageConversionData* data);
    virtual ~CMessageReaderEx();
    // Not copyable, because each decoder is built with the address of its reader and a copy would
    // share or misdirect it.
    CMessageReaderEx(const CMessageReaderEx&) = delete;
    CMessageReaderEx& operator=(const CMessageReaderEx&) = delete;

    // These four answer null or 0 without a message. They are virtual, so a derived reader can
    // supply the bytes from elsewhere.
    virtual const uint8_t* GetDataBuffer();
    virtual uint16_t GetDataBufferLen();
    virtual const uint8_t* GetData(uint32_t offset);
    virtual uint16_t GetDataLen();

    // Display options.
    void InitParams();
    // Covers only the seven options kept in the settings file. Call InitParams first if the others
    // and the previous time stamps must start afresh too.
    void InitParamsFromIni();
    // The setters below only store their value, without a range check and without choosing a
    // decoder again.
    void SetTimeStampFormat(int v) { m_nTimeStampFormat = v; }
    int GetTimeStampFormat() const { return m_nTimeStampFormat; }
    void SetTimeStampTextFormat(int v) { m_nTimeStampTextFormat = v; }
    int GetTimeStampTextFormat() const { return m_nTimeStampTextFormat; }
    void SetRawFormat(int v) { m_nRawDataFormat = v; }
    int GetRawFormat() const { return m_nRawDataFormat; }
    void SetRawPresentation(int v) { m_nRawPresentation = v; }
    int GetRawPresentation() const { return m_nRawPresentation; }
    void SetStructPresentation(int v) { m_nStructPresentation = v; }
    int GetStructPresentation() const { return m_nStructPresentation; }
    void SetHexadecimalLeadingZerosState(int v) { m_nLeadingZeros = v; }
    int GetHexadecimalLeadingZerosState() const { return m_nLeadingZeros; }
    // Lasts until the next SetMessage with a conversion record, which brings its own value.
    void SetOfflineMode(int v) { m_nOfflineMode = v; }
    int GetOfflineMode() const { return m_nOfflineMode; }
    void SetRawMessagePresentation(int v) { m_nRawMsgPresentation = v; }
    int GetRawMessagePresentation() const { return m_nRawMsgPresentation; }
    // Read only while SetMessage chooses the decoder. To change the view of the current message,
    // set the mode and then call SetMessage with the same message again.
    void SetHexDisplayMode(bool v) { m_bHexDisplayMode = v; }
    bool GetIsHexDisplayMode() const { return m_bHexDisplayMode; }
    void SetFrameNumberFormat(int v) { m_nFrameNumberFormat = v; }
    int GetFrameNumberFormat() const { return m_nFrameNumberFormat; }

    // Picks the text decoder of the message; the caller keeps the message alive meanwhile.
    void SetMessage(CKEVOMessage* message);
    // Null is accepted and selects the dummy decoder. The record is also passed on to the decoder,
    // so it should stay alive as long as its message.
    void SetMessage(MessageConversionData* data);
    CKEVOMessage* GetMessage() const { return m_pMessage; }
    // Still owned by the reader. After the next SetMessage the same object may be parked or bound
    // to another message, so the pointer should not be kept.
    CDiagMessageEx* GetDecoder() const { return m_pDecoder.get(); }

    // Header fields of the message.
    bool IsApp();
    bool IsFrame2Exist();
    uint8_t GetMsgType();
    uint8_t GetHeaderLen_DW();
    uint8_t GetChannel();
    uint8_t GetPriority();
    uint8_t GetSrcId();
    uint8_t GetDstId();
    uint32_t GetTargetTs();
    uint32_t GetMsgId();
    uint16_t GetMsgCtr();
    uint16_t GetHeaderLen();
    uint8_t GetDiagSap();
    uint8_t GetService();
    // SetMessage passes false here when it looks up the database record.
    uint32_t GetModuleID(bool b);
    uint16_t GetFullDiagSap();
    uint8_t GetDiagId();
    uint16_t GetExtraData();
    bool IsMessageTypeDiag();
    bool IsMessageTypeService();
    bool IsMessageTypeSignal();
    bool IsMessageTypeString();
    int GetDiagMessageType();
    bool IsAligned();
    bool IsValidMessage();
    // -1 without a message.
    int GetDevice();
    uint64_t GetMessageNumber();
    // The reference belongs to the message, or to a static empty value when there is none, so it
    // must not be used after the message is gone.
    const CSystemTime& GetPCTimeStamp();
    bool IsPrintMessage();
    // Clears the text and answers false without a message.
    bool GetUserRemark(std::string& remark);
    uint8_t GetClientID();
    // False without a message, just as for a message in the other direction. A false answer
    // therefore does not prove that it is a command.
    bool IsFromTarget();
    bool IsDiagProtocol();

    // Answered by the text decoder.
    uint16_t GetDebugLevel() { return m_pDecoder->GetDebugLevel(); }
    uint32_t GetFrameNum() { return m_pDecoder->GetFrameNum(); }
    uint32_t GetFrame2Num() { return m_pDecoder->GetFrame2Num(); }
    uint32_t GetAppTS() { return m_pDecoder->GetAppTS(); }
    uint32_t GetCommTS() { return m_pDecoder->GetCommTS(); }
    int GetCopyType() { return m_pDecoder->GetCopyType(); }
    // Like other pointers into message data, this one should be used only while the message is
    // alive and current.
    const uint8_t* GetDataPacket() { return m_pDecoder->GetDataPacket(); }
    uint16_t GetDataPacketLen() { return m_pDecoder->GetDataPacketLen(); }
    uint16_t GetDspOpCode() { return m_pDecoder->GetDspOpCode(); }
    uint16_t GetEntireDspOpCode() { return m_pDecoder->GetEntireDspOpCode(); }
    uint16_t GetDspDataLen() { return m_pDecoder->GetDspDataLen(); }
    uint16_t GetDspSetId() { return m_pDecoder->GetDspSetId(); }
    uint16_t GetDspSubOpCode() { return m_pDecoder->GetDspSubOpCode(); }
    const uint8_t* GetDataEx(uint32_t offset) { return m_pDecoder->GetDataEx(offset); }
    uint16_t GetDataExLen() { return m_pDecoder->GetDataExLen(); }
    uint32_t GetFrameTicks() { return m_pDecoder->GetFrameTicks(); }
    uint16_t GetSourceTaskId() { return m_pDecoder->GetSourceTaskId(); }
    uint16_t GetTargetTaskId() { return m_pDecoder->GetTargetTaskId(); }
    uint16_t GetSignalId() { return m_pDecoder->GetSignalId(); }
    uint16_t GetSignalLength() { return m_pDecoder->GetSignalLength(); }
    bool IsMessageTypeDSP() { return m_pDecoder->IsMessageTypeDSP(); }
    bool IsDSPReport() { return m_pDecoder->IsDSPReport(); }
    bool IsPLPMsg() { return m_pDecoder->IsPLPMsg(); }

    // The text getters pass on the decoder's own result, so the meaning of false is decided by the
    // decoder class.
    bool GetTargetTSStr(std::string& s) { return m_pDecoder->GetTargetTSStr(s); }
    bool GetAppTSStr(std::string& s) { return m_pDecoder->GetAppTSStr(s); }
    bool GetCommTSStr(std::string& s) { return m_pDecoder->GetCommTSStr(s); }
    bool GetModuleNameStr(std::string& s) { return m_pDecoder->GetModuleNameStr(s); }
    bool GetSubNameStr(std::string& s) { return m_pDecoder->GetSubNameStr(s); }
    bool GetDebugLevelStr(std::string& s) { return m_pDecoder->GetDebugLevelStr(s); }
    bool GetChannelStr(std::string& s) { return m_pDecoder->GetChannelStr(s); }
    bool GetMessageNumberStr(std::string& s) { return m_pDecoder->GetMessageNumberStr(s); }
    bool GetDeviceStr(std::string& s) { return m_pDecoder->GetDeviceStr(s); }
    bool GetCopyTypeStr(std::string& s) { return m_pDecoder->GetCopyTypeStr(s); }
    bool GetDataStr(std::string& s) { return m_pDecoder->GetDataStr(s); }
    bool GetDataPacketStr(std::string& s) { return m_pDecoder->GetDataPacketStr(s); }
    bool GetMsgCtrStr(std::string& s) { return m_pDecoder->GetMsgCtrStr(s); }
    bool GetFullDiagSapStr(std::string& s) { return m_pDecoder->GetFullDiagSapStr(s); }
    bool GetDspOpCodeStr(std::string& s) { return m_pDecoder->GetDspOpCodeStr(s); }
    bool GetFrameNumStr(std::string& s) { return m_pDecoder->GetFrameNumStr(s); }
    bool GetSFNStr(std::string& s) { return m_pDecoder->GetSFNStr(s); }
    bool GetFrameTicksStr(std::string& s) { return m_pDecoder->GetFrameTicksStr(s); }
    bool GetMsgIdStr(std::string& s) { return m_pDecoder->GetMsgIdStr(s); }
    bool GetModuleIDStr(std::string& s) { return m_pDecoder->GetModuleIDStr(s); }
    bool GetPCTimeStampStr(std::string& s) { return m_pDecoder->GetPCTimeStampStr(s); }
    bool GetServiceStr(std::string& s) { return m_pDecoder->GetServiceStr(s); }
    bool GetDspSetIdStr(std::string& s) { return m_pDecoder->GetDspSetIdStr(s); }
    bool GetSignalGroupStr(std::string& s) { return m_pDecoder->GetSignalGroupStr(s); }
    // The number is handed to the decoder unchanged.
    bool GetSourceTaskIdStr(std::string& s, int n) { return m_pDecoder->GetSourceTaskIdStr(s, n); }
    bool GetTargetTaskIdStr(std::string& s, int n) { return m_pDecoder->GetTargetTaskIdStr(s, n); }
    bool GetDspSubOpCodeStr(std::string& s) { return m_pDecoder->GetDspSubOpCodeStr(s); }
    bool GetUserDataStr(std::string& s) { return m_pDecoder->GetUserDataStr(s); }
    bool GetUserRemarkStr(std::string& s) { return m_pDecoder->GetUserRemarkStr(s); }
    bool GetSrcIdStr(std::string& s) { return m_pDecoder->GetSrcIdStr(s); }
    bool GetDstIdStr(std::string& s) { return m_pDecoder->GetDstIdStr(s); }
    bool GetSrcNameStr(std::string& s) { return m_pDecoder->GetSrcNameStr(s); }
    bool GetDstNameStr(std::string& s) { return m_pDecoder->GetDstNameStr(s); }
    bool GetDiagIdStr(std::string& s) { return m_pDecoder->GetDiagIdStr(s); }
    bool GetMsgTypeStr(std::string& s) { return m_pDecoder->GetMsgTypeStr(s); }
    bool GetExtraDataStr(std::string& s) { return m_pDecoder->GetExtraDataStr(s); }
    bool GetDataExLenStr(std::string& s) { return m_pDecoder->GetDataExLenStr(s); }
    bool GetDataLenStr(std::string& s) { return m_pDecoder->GetDataLenStr(s); }
    bool GetDataHexStr(std::string& s) { return m_pDecoder->GetDataHexStr(s); }

    // Elapsed target time since the previous message of the same kind (32-bit, wrapping);
    // each answer becomes the new previous time stamp.
    uint32_t GetDifTargetTS();
    // Answers 0 for a message of the other kind, which cannot be told apart from a true difference
    // of 0. The text form below returns false in that case.
    uint32_t GetDifAppTS();
    uint32_t GetDifCommTS();
    // Shares the stored stamps with the numeric getters. Asking for the number and then for the
    // text of the same message yields a difference of 0 the second time.
    bool GetDifTargetTSStr(std::string& text);
    bool GetDifAppTSStr(std::string& text);
    bool GetDifCommTSStr(std::string& text);

    // Module and sub name joined by "_", after the client name and "_" when withClient.
    bool GetTraceNameStr(std::string& text, bool withClient);
    // The raw-data text of the bytes, and the decoder's last raw text.
    void FormatData(const uint8_t* data, int length, std::string& text);
    // Belongs to the current decoder, so it should be read before the next SetMessage.
    void GetCurrentRawData(std::string& text);

private:
    // One kept decoder per class, numbered as the choice of SetMessage makes them.
    enum EDecoderSlot : int {
        // The numbers are indexes into m_spareDecoders. A new decoder class needs its own entry
        // before SLOT_COUNT, because a slot must hold objects of a single class.
        SLOT_DUMMY,
        SLOT_HEX,
        SLOT_ERROR,
        SLOT_STRING,
        SLOT_DIAG,
        SLOT_POLLING,
        SLOT_DIAG_ERROR,
        // Not a slot but the size of the array, so it has to stay last.
        SLOT_COUNT
    };
    // The body is in the source file, so only code there can use it. Make is called with the
    // record and returns a new decoder.
    template <typename Make>
    void UseDecoder(EDecoderSlot slot, CKEVOMessage* message, EnumValsRecordPtr record, Make make);

    // Not null between calls, and the forwarding getters rely on that.
    std::unique_ptr<CDiagMessageEx> m_pDecoder;
    // The slot to which m_pDecoder returns. It starts as the dummy slot to match the decoder that
    // the constructor builds.
    EDecoderSlot m_nDecoderSlot = SLOT_DUMMY;
    // An entry is null while its class has not been used yet or while its decoder is the current
    // one.
    std::array<std::unique_ptr<CDiagMessageEx>, SLOT_COUNT> m_spareDecoders;
    // Borrowed from the caller; null means no message.
    CKEVOMessage* m_pMessage = nullptr;
    // Kept apart from the stamp below, so that interleaved messages of the two kinds do not
    // disturb each other's differences. Both start at 0, which makes the first difference the full
    // time stamp.
    uint32_t m_nPrevAppTs = 0;
    uint32_t m_nPrevCommTs = 0;
    int m_nTimeStampFormat = 0;
    int m_nTimeStampTextFormat = 0;
    // Filled from the RawDataFor key, where CFormatData gives the element size as 1 << value: 0 is
    // one byte, 2 is four bytes.
    int m_nRawDataFormat = 0;
    // 0 decimal, 1 hexadecimal raw bytes, as in CFormatData.
    int m_nRawPresentation = 1;
    int m_nStructPresentation = 0;
    // An int used as a flag: the settings file stores a boolean, which is loaded as 1 or 0.
    int m_nLeadingZeros = 1;
    int m_nOfflineMode = 0;
    int m_nRawMsgPresentation = 0; // text lines: 0 plain, 1 raw data, 2 both
    bool m_bHexDisplayMode = false;
    int m_nFrameNumberFormat = 0; // 0 decimal, otherwise hexadecimal
};
