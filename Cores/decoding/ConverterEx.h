// The message converter: one trace message turned into the texts of the columns a viewer asks
// for, and the text routines the decoders share (time stamps, raw-data renderings, the format-line
// conversion of the direct column conversions).
#pragma once

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/SerialzeData.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CKEVOMessage;

// One requested column: its key in the result and the text it shows (0 to 10).
struct COneField {
    std::string m_strKey;
    int m_nType = 0;
    int16_t m_nIndex = 0; // the column's display position
    int16_t m_nWidth = 0; // in pixels
};

// One titled column of the direct conversions.
struct FieldStruct {
    std::string m_strTitle;
    std::string m_strValue;
};

// Column key to text: the result of one row. Rows ask for the same keys in the same order, so
// a lookup starts where the previous one ended and mostly finds its key at once, and clear()
// keeps the keys for the next row.
class CConversionResult {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    CConversionResult() = default;
    CConversionResult(std::initializer_list<Entry> entries);

    // The text of key, inserted empty when missing.
    std::string& operator[](const std::string& key);
    // The text of key; std::out_of_range when missing.
    const std::string& at(const std::string& key) const;
    const std::string* Find(const std::string& key) const;
    size_t count(const std::string& key) const { return Find(key) ? 1 : 0; }
    size_t size() const { return m_live; }
    bool empty() const { return m_live == 0; }
    void clear();
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.begin() + static_cast<std::ptrdiff_t>(m_live); }
    // The same keys with the same texts, in any order.
    bool operator==(const CConversionResult& other) const;
    // Calls take(key, text) for each entry in order; take may move the text away.
    template <class Take> void TakeEach(Take&& take) {
        for (size_t i = 0; i < m_live; ++i)
            take(std::as_const(m_entries[i].first), m_entries[i].second);
    }

private:
    // The index of key, or size() when missing.
    size_t IndexOf(const std::string& key) const;
    size_t Search(const std::string& key) const;

    // The row's entries first; past them the keys of earlier rows, kept for reuse.
    std::vector<Entry> m_entries;
    size_t m_live = 0;
    mutable size_t m_next = 0;
};

using ConversionResult = CConversionResult;

// Column title to a value; a column is wanted when its title is present with a value but -1.
using ColumnRequests = std::unordered_map<std::string, int>;

enum EMessageType : int {
    MESSAGE_TYPE_OTHER = 0,
    MESSAGE_TYPE_DIAG = 1, // protocol 1
};

class CConverterEx {
public:
    // The column types of COneField.
    enum EColumnType : int {
        COLUMN_DEBUG_LEVEL = 0,
        COLUMN_DEVICE = 1,
        COLUMN_DATA_HEX = 2,
        COLUMN_MESSAGE_NUMBER = 3,
        COLUMN_DATA_LENGTH = 4,
        COLUMN_DATA = 5,
        COLUMN_MODULE_NAME = 6,
        COLUMN_PC_TIME = 7,
        COLUMN_SFN = 8,
        COLUMN_SUB_NAME = 9,
        COLUMN_TARGET_TIME = 10,
    };

    // The owner window is not kept.
    explicit CConverterEx(int device = -1, void* owner = nullptr);
    virtual ~CConverterEx();
    CConverterEx(const CConverterEx&) = delete;
    CConverterEx& operator=(const CConverterEx&) = delete;

    // Fills result[key] for every column. False when the message cannot be set, a column
    // fails, or its data text (type 5) comes out empty; result may then hold earlier columns.
    bool ConvertMessage(MessageConversionData* data, ConversionResult& result,
                        const std::vector<COneField>& columns);

    int GetRawMessagePresentation();
    // The number of the lowest set bit of a device mask; 0 for none.
    static int GetTargetDeviceIndex(CSerialzeData::eDirection mask);
    static bool GetMsgIdGkiIdDspCode(CKEVOMessage* message, EMessageType& type, uint32_t& id);

    // Target ticks as text, by the settings' clock and text formats.
    static void FormatTimeStamp(uint32_t ticks, std::string& text);
    // Raw bytes as elements of the settings' size, in the settings' letter (FormatData) or in
    // unsigned decimal (FormatDataEx); 16-bit words in lower-case hex (FormatDSPData).
    static void FormatData(const uint8_t* data, int length, std::string& text);
    static void FormatDataEx(const uint8_t* data, int length, std::string& text);
    static std::string FormatDSPData(const uint8_t* data, int length);
    // The text of a message that has no database record.
    void ConvertRawDataMessage(CKEVOMessage* message, std::string& text);
    // The data as characters when the prototype's first parameter is a char pointer.
    static bool FormatExportedFunctionData(const std::string& prototype, const uint8_t* data,
                                           int length, std::string& text);

    // The format-line conversion over remaining bytes at cursor (alignment counted from the
    // cursor as given); the cursor advances over what the conversions read.
    bool ConvertString(const std::string& line, const uint8_t*& cursor, int remaining, bool aligned,
                       bool& isStructure, std::string& structureName, std::string& text, int flag,
                       int device);
    std::string ConvertParam(char letter, bool isLong, const uint8_t*& cursor, bool aligned,
                             int flag, int device);

    // The direct conversions into titled columns.
    bool ConvertMessage_DIAG(MessageConversionData* data, ConversionResult& result,
                             const ColumnRequests& requests);
    bool ConvertMessage_RAW(MessageConversionData* data, ConversionResult& result,
                            const ColumnRequests& requests);

    // Column getters: 1 with out filled when the title is wanted, else 0.
    int GetCommDevice(FieldStruct& out, const std::string& device, const ColumnRequests& req);
    int GetDiagSap(FieldStruct& out, uint16_t sap, const ColumnRequests& req);
    int GetDiagCounter(FieldStruct& out, int counter, const ColumnRequests& req);
    int GetSFN(FieldStruct& out, unsigned sfn, const ColumnRequests& req);
    int GetModuleID(FieldStruct& out, uint16_t moduleId, const ColumnRequests& req);
    int GetMessageID(FieldStruct& out, int messageId, const ColumnRequests& req);
    int GetExtraData(FieldStruct& out, uint16_t counter, const ColumnRequests& req);
    int GetDataLength(FieldStruct& out, int length, const ColumnRequests& req);
    int GetCommTimeStamp(FieldStruct& out, uint32_t ticks, const ColumnRequests& req);
    int GetCommTSDiff(FieldStruct& out, uint32_t ticks, const ColumnRequests& req);
    int GetAppTimeStamp(FieldStruct& out, uint32_t ticks, const ColumnRequests& req);
    int GetAppTSDiff(FieldStruct& out, uint32_t difference, const ColumnRequests& req);
    int GetSourceID(FieldStruct& out, int sourceId, const ColumnRequests& req);
    int GetUserRemarks(FieldStruct& out, int fileId, int messageId, uint32_t timeStamp,
                       const ColumnRequests& req);
    int GetUserRemarks(FieldStruct& out, const std::string& remarks, const ColumnRequests& req);
    int GetDSPOpcode(FieldStruct& out, unsigned opcode, int length, const ColumnRequests& req);
    int GetSetID(FieldStruct& out, const std::string& name, unsigned id, const ColumnRequests& req);
    int GetSubOpcode(FieldStruct& out, const std::string& name, unsigned code, int length,
                     const ColumnRequests& req);
    int GetData(FieldStruct& out, const std::string& text, const ColumnRequests& req);
    int GetSourceTaskID(FieldStruct& out, uint16_t taskId, const ColumnRequests& req);
    int GetTargetTaskID(FieldStruct& out, uint16_t taskId, const ColumnRequests& req);
    int GetFrameNumber(FieldStruct& out, uint32_t frame, const ColumnRequests& req);
    int GetFrameTicks(FieldStruct& out, uint32_t ticks, const ColumnRequests& req);
    int GetSignalGroup(FieldStruct& out, const std::string& group, const ColumnRequests& req);
    int GetServiceID(FieldStruct& out, int serviceId, const ColumnRequests& req);
    int GetChannelID(FieldStruct& out, int channel, const ColumnRequests& req);
    int GetCopyType(FieldStruct& out, const std::string& copyType, const ColumnRequests& req);
    int GetDataPacket(FieldStruct& out, const std::string& packet, const ColumnRequests& req);
    int GetModuleName(FieldStruct& out, const std::string& name, const ColumnRequests& req);
    int GetSubName(FieldStruct& out, const std::string& name, const ColumnRequests& req);
    int GetPCTimeStamp(FieldStruct& out, const std::string& time, const ColumnRequests& req);

    static const char* const m_strCopyTypes[3];

    CMessageReaderEx* GetReader() const { return m_pReader.get(); }
    int GetDevice() const { return m_nDevice; }
    const std::string& GetTypeName() const { return m_strTypeName; }
    uint32_t GetLastTargetTs() const { return m_nLastTargetTs; }

private:
    // Positions of the format-line conversion, counted from the cursor it was given.
    size_t Offset(const uint8_t* at) const { return static_cast<size_t>(at - m_pDataStart); }
    size_t EndOffset() const { return Offset(m_pEndOfData); }

    const uint8_t* m_pEndOfData = nullptr;
    std::string m_strTypeName;
    uint32_t m_nLastTargetTs = 0;
    int m_nDevice;
    std::unique_ptr<CMessageReaderEx> m_pReader;
    const uint8_t* m_pDataStart = nullptr;
};
