// The text decoders: one trace message turned into the texts a viewer shows (data text, names,
// levels, time stamps, numbers), one class per kind of message.
#pragma once

#include "Cores/database/DBUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CKEVOMessage;
class CMessageReaderEx;
struct MessageConversionData;

// True when the record's messages arrive in segments ("QUILN_DUMP_POLLING" lines).
bool IsPollingRecord(const EnumValsRecord& record);

class CDiagMessageEx {
public:
    CDiagMessageEx(CMessageReaderEx* reader, CKEVOMessage* message)
        : m_pReader(reader), m_pMessage(message) {}
    CDiagMessageEx(const CDiagMessageEx&) = delete;
    CDiagMessageEx& operator=(const CDiagMessageEx&) = delete;

    virtual bool BuildDataText(std::string& text);    // messages from the target
    virtual bool BuildCommandText(std::string& text); // every other direction
    // Keeps the converter's record and empties its output text.
    virtual void SetConversionData(MessageConversionData* data);
    virtual ~CDiagMessageEx() = default;

    virtual bool IsMessageTypeDSP() { return false; }
    virtual bool IsDSPReport() { return false; }
    virtual bool IsPLPMsg() { return false; }
    virtual const uint8_t* GetDataBuffer();
    virtual uint16_t GetDataBufferLen();
    virtual const uint8_t* GetData(uint32_t offset);
    virtual uint16_t GetDataLen();
    virtual uint16_t GetArgLen();
    virtual uint16_t GetDebugLevel();
    virtual uint32_t GetFrameNum();
    virtual uint32_t GetFrame2Num();
    virtual uint32_t GetTargetTs();
    virtual uint32_t GetAppTS();
    virtual uint32_t GetCommTS();
    virtual int GetCopyType() { return 0; }
    virtual const uint8_t* GetDataPacket() { return nullptr; }
    virtual uint16_t GetDataPacketLen() { return 0; }
    virtual uint16_t GetDspOpCode() { return 0; }
    virtual uint16_t GetEntireDspOpCode() { return 0; }
    virtual uint16_t GetDspDataLen() { return 0; }
    virtual uint16_t GetDspSetId() { return 0; }
    virtual uint16_t GetDspSubOpCode() { return 0; }
    virtual const uint8_t* GetDataEx(uint32_t offset) { return GetData(offset); }
    virtual uint16_t GetDataExLen() { return GetDataLen(); }
    virtual uint32_t GetFrameTicks() { return 0; }
    virtual uint16_t GetSourceTaskId() { return 0; }
    virtual uint16_t GetTargetTaskId() { return 0; }
    virtual uint16_t GetSignalId() { return 0; }
    virtual uint16_t GetSignalLength() { return 0; }

    // Text getters: a text that does not apply is empty with false.
    virtual bool GetTargetTSStr(std::string& text);
    virtual bool GetAppTSStr(std::string& text);
    virtual bool GetCommTSStr(std::string& text);
    virtual bool GetModuleNameStr(std::string& text) { return Empty(text); }
    virtual bool GetSubNameStr(std::string& text) { return Empty(text); }
    virtual bool GetDebugLevelStr(std::string& text);
    virtual bool GetChannelStr(std::string& text) { return Empty(text); }
    virtual bool GetMessageNumberStr(std::string& text);
    virtual bool GetDeviceStr(std::string& text);
    virtual int GetDevice();
    virtual bool GetCopyTypeStr(std::string& text) { return Empty(text); }
    virtual bool GetDataStr(std::string& text);
    virtual bool GetDataPacketStr(std::string& text) { return Empty(text); }
    virtual bool GetMsgCtrStr(std::string& text) { return Empty(text); }
    virtual bool GetFullDiagSapStr(std::string& text);
    virtual bool GetDspOpCodeStr(std::string& text) { return Empty(text); }
    virtual bool GetFrameNumStr(std::string& text) { return Empty(text); }
    virtual bool GetSFNStr(std::string& text) { return Empty(text); }
    virtual bool GetFrameTicksStr(std::string& text) { return Empty(text); }
    virtual bool GetMsgIdStr(std::string& text) { return Empty(text); }
    virtual bool GetModuleIDStr(std::string& text);
    virtual bool GetPCTimeStampStr(std::string& text);
    virtual bool GetServiceStr(std::string& text) { return Empty(text); }
    virtual bool GetDspSetIdStr(std::string& text) { return Empty(text); }
    virtual bool GetSignalGroupStr(std::string& text) { return Empty(text); }
    virtual bool GetSourceTaskIdStr(std::string& text, int) { return Empty(text); }
    virtual bool GetTargetTaskIdStr(std::string& text, int) { return Empty(text); }
    virtual bool GetDspSubOpCodeStr(std::string& text) { return Empty(text); }
    virtual bool GetUserDataStr(std::string& text) { return Empty(text); }
    virtual bool GetUserRemarkStr(std::string& text);
    virtual bool GetSrcIdStr(std::string& text);
    virtual bool GetDstIdStr(std::string& text);
    virtual bool GetSrcNameStr(std::string& text);
    virtual bool GetDstNameStr(std::string& text);
    virtual bool GetDiagIdStr(std::string& text);
    virtual bool GetMsgTypeStr(std::string& text);
    virtual bool GetExtraDataStr(std::string& text) { return Empty(text); }
    virtual bool GetDataExLenStr(std::string& text);
    virtual bool GetDataLenStr(std::string& text);
    virtual bool GetDataHexStr(std::string& text);

    // The client name of an id; an id without name is written in decimal. Always true.
    static bool GetClientName(int id, std::string& name);
    // The id of a client name, matched exactly; false for a name not in the table.
    static bool GetClientID(const std::string& name, int& id);
    // "DEBUG" ... "ERROR"; "UNKNOWN" for a level without name.
    static const char* GetDebugLevelName(int level);

    // Raw-data renderings of the settings; both keep their text, without trailing blanks, as
    // the decoder's raw text.
    void FormatRawData(const uint8_t* data, int length, std::string& text);
    void FormatRawDataWords(const uint8_t* data, int length, std::string& text);
    const std::string& GetRawText() const { return m_strRawText; }

    CKEVOMessage* GetMessage() const { return m_pMessage; }
    MessageConversionData* GetConversionData() const { return m_pConversionData; }

    // The reader keeps a decoder it no longer needs and starts it afresh on a later message of
    // the same kind, which spares the allocations of a new one.
    virtual void Park();
    virtual void Reuse(CKEVOMessage* message, EnumValsRecordPtr record);

protected:
    static bool Empty(std::string& text) {
        text.clear();
        return false;
    }
    // The payload as raw data; false when there is none.
    bool FormatPayload(std::string& text);
    bool IsFromTargetDirection() const;

    MessageConversionData* m_pConversionData = nullptr;
    CMessageReaderEx* m_pReader;
    std::string m_strRawText;
    CKEVOMessage* m_pMessage;
};

// A message with its trace database record: the data text is rebuilt from the record's format
// line. The record's table set is held for as long as the decoder lives.
class CDiagMessageDiagEx : public CDiagMessageEx {
public:
    CDiagMessageDiagEx(CMessageReaderEx* reader, CKEVOMessage* message, EnumValsRecordPtr record)
        : CDiagMessageEx(reader, message), m_pRecord(std::move(record)) {}

    bool BuildDataText(std::string& text) override;
    bool BuildCommandText(std::string& text) override;
    bool GetModuleNameStr(std::string& text) override;
    bool GetSubNameStr(std::string& text) override;
    bool GetMsgCtrStr(std::string& text) override;
    bool GetFrameNumStr(std::string& text) override;
    bool GetSFNStr(std::string& text) override;
    bool GetMsgIdStr(std::string& text) override;
    virtual void FormatArgData(std::string& text);

    const EnumValsRecord* GetRecord() const { return m_pRecord.get(); }
    const std::string& GetTypeName() const { return m_strTypeName; }

    void Park() override;
    void Reuse(CKEVOMessage* message, EnumValsRecordPtr record) override;

    // The format string of a format line: the text between its first two double quotes; with
    // join, further quoted pieces after it (blanks and tabs between) are appended. False when
    // the first quote has no partner.
    static bool ExtractFormat(const std::string& line, bool join, std::string& format);
    // The same without a copy when the format is one piece: format then views line, else
    // joined, which holds the pieces.
    static bool ExtractFormat(const std::string& line, bool join, std::string& joined,
                              std::string_view& format);
    // Rebuilds a printf-style format over the argument bytes [data, data + length). payload is
    // the first payload byte, from which alignment is counted. False when an array element
    // cannot be read; text then holds what was built so far.
    static bool FormatPrintf(std::string_view format, const uint8_t* payload, const uint8_t* data,
                             size_t length, bool aligned, std::string& typeName, std::string& text);
    // Appends the dump of the first n of length argument bytes for the module and sub names.
    // internalLimit bounds length for the text form of internal messages.
    static void AppendDump(std::string& text, const std::string& module, const std::string& sub,
                           const uint8_t* data, size_t n, size_t length, size_t internalLimit);

protected:
    // The ASN.1 module test and cache of the message's device.
    bool IsAsn1Module(const std::string& module) const;
    void StoreAsn1Data(const uint8_t* data, size_t length) const;

    EnumValsRecordPtr m_pRecord;
    std::string m_strTypeName;
    const uint8_t* m_pArgEnd = nullptr;
};

// A record whose messages arrive in segments: the segments are joined through the polling
// store and the last one shows the whole block.
class CDiagMessageDiagPollingEx : public CDiagMessageDiagEx {
public:
    using CDiagMessageDiagEx::CDiagMessageDiagEx;

    bool BuildDataText(std::string& text) override;
    uint16_t GetArgLen() override;
    uint16_t GetDebugLevel() override;
    bool GetDataLenStr(std::string& text) override;
    bool GetDataHexStr(std::string& text) override;
    virtual int GetSegmentIndex();
    virtual int GetSegmentTotal();
    virtual bool IsSegmentContinued();

    bool IsSegmented() { return IsSegmentContinued() || GetSegmentIndex() != 0; }

private:
    uint32_t Word1();
    // The stored segments of the message this first segment starts; false for a continued
    // segment or when none are stored.
    bool JoinedSegments(std::vector<uint8_t>& joined, uint32_t& total, bool& complete);
};

// A message for which the database has no record.
class CDiagMessageDiagErrorEx : public CDiagMessageDiagEx {
public:
    CDiagMessageDiagErrorEx(CMessageReaderEx* reader, CKEVOMessage* message)
        : CDiagMessageDiagEx(reader, message, nullptr) {}

    bool BuildDataText(std::string&) override { return false; }
    bool BuildCommandText(std::string&) override { return false; }
    bool GetModuleNameStr(std::string& text) override {
        return CDiagMessageEx::GetModuleNameStr(text);
    }
    bool GetSubNameStr(std::string& text) override { return CDiagMessageEx::GetSubNameStr(text); }
    bool GetDataStr(std::string& text) override;
};

// A text line (protocol 0).
class CStringMessageEx : public CDiagMessageEx {
public:
    using CDiagMessageEx::CDiagMessageEx;

    bool BuildDataText(std::string& text) override;
    bool BuildCommandText(std::string& text) override { return BuildDataText(text); }
    bool GetTargetTSStr(std::string& text) override { return Empty(text); }
    bool GetAppTSStr(std::string& text) override { return Empty(text); }
    bool GetCommTSStr(std::string& text) override { return Empty(text); }
    bool GetFullDiagSapStr(std::string& text) override { return Empty(text); }
    bool GetModuleIDStr(std::string& text) override { return Empty(text); }
    bool GetSrcIdStr(std::string& text) override { return Empty(text); }
    bool GetDstIdStr(std::string& text) override { return Empty(text); }
    bool GetSrcNameStr(std::string& text) override { return Empty(text); }
    bool GetDstNameStr(std::string& text) override { return Empty(text); }
    bool GetDiagIdStr(std::string& text) override { return Empty(text); }
    bool GetMsgTypeStr(std::string& text) override { return Empty(text); }
};

// A message with a sub-protocol word: shown as raw data.
class CErrorMessageEx : public CStringMessageEx {
public:
    using CStringMessageEx::CStringMessageEx;

    bool BuildDataText(std::string& text) override;
    bool BuildCommandText(std::string& text) override { return BuildDataText(text); }
};

// Any message while the hex display mode is on: shown as raw data.
class CDiagMessageHexEx : public CStringMessageEx {
public:
    using CStringMessageEx::CStringMessageEx;

    bool BuildDataText(std::string& text) override;
    bool BuildCommandText(std::string& text) override { return BuildDataText(text); }
};

// The reader's decoder before any message is set: no text at all.
class CdumyMessageEx : public CDiagMessageEx {
public:
    explicit CdumyMessageEx(CMessageReaderEx* reader) : CDiagMessageEx(reader, nullptr) {}

    const uint8_t* GetData(uint32_t) override { return nullptr; }
    uint16_t GetDataLen() override { return 0; }
    uint32_t GetFrameNum() override { return 0; }
    uint32_t GetFrame2Num() override { return 0; }
    uint32_t GetTargetTs() override { return 0; }
    bool GetTargetTSStr(std::string& text) override { return Empty(text); }
    bool GetAppTSStr(std::string& text) override { return Empty(text); }
    bool GetCommTSStr(std::string& text) override { return Empty(text); }
    bool GetMessageNumberStr(std::string& text) override { return Empty(text); }
    bool GetDeviceStr(std::string& text) override { return Empty(text); }
    bool GetDataStr(std::string& text) override { return Empty(text); }
    bool GetFullDiagSapStr(std::string& text) override { return Empty(text); }
    bool GetModuleIDStr(std::string& text) override { return Empty(text); }
    bool GetPCTimeStampStr(std::string& text) override { return Empty(text); }
    bool GetUserRemarkStr(std::string& text) override { return Empty(text); }
    bool GetSrcIdStr(std::string& text) override { return Empty(text); }
    bool GetDstIdStr(std::string& text) override { return Empty(text); }
    bool GetSrcNameStr(std::string& text) override { return Empty(text); }
    bool GetDstNameStr(std::string& text) override { return Empty(text); }
    bool GetDiagIdStr(std::string& text) override { return Empty(text); }
    bool GetMsgTypeStr(std::string& text) override { return Empty(text); }
    virtual void FormatArgData(std::string& text) { text.clear(); }
    virtual int GetSegmentIndex() { return 0; }
};
