// The text decoders' common texts, and the decoders of text lines, raw messages and messages
// without a record.
#include "Cores/decoding/DiagMessageEx.h"

#include "Cores/decoding/ConverterEx.h"
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/decoding/NarrowText.h"
#include "Cores/dispatch/KEVOMessage.h"

#include <cinttypes>
#include <cstring>

// Turns one trace message into display texts such as time stamps, names, ids, lengths and data.
// GetDataStr picks BuildDataText or BuildCommandText by message direction; the base versions just
// fail, and derived decoders supply the content. Raw dumps go through FormatRawData or
// FormatRawDataWords, which also replace m_strRawText, so GetRawText reflects the latest dump.
// Park detaches a decoder from its message, and Reuse attaches the next one. The record test here
// matches only the beginning of the format line.
bool IsPollingRecord(const EnumValsRecord& record) {
    return record.m_formatLine.compare(0, 18, "QUILN_DUMP_POLLING") == 0;
}

namespace {

struct ClientName {
    int id;
    const char* name;
};

// Searched rather than indexed, because the ids have gaps (6, 7 and 10 to 13) and include -1. Ids
// and names must both stay unique, since the table is read in both directions and the first match
// wins.
constexpr ClientName kClientNames[] = {
    {-1, "None"},          {0, "Comm"},          {1, "App"},    {2, "MTSD"},
    {3, "Audio"},          {4, "Error Handler"}, {5, "Val IF"}, {8, "Apps_Diag_Server"},
    {9, "AP_Diag_Server"}, {14, "RF_Bin"},       {15, "DSP"},   {127, "ALL"},
    {128, "Diag_Server"},  {255, "DUNO"},
};

// The position is the level, so the order matters: level 4 is "WARNING".
constexpr const char* kDebugLevelNames[] = {"DEBUG", "INFO", "VALUE", "SIG", "WARNING", "ERROR"};

} // namespace

// --- CDiagMessageEx ------------------------------------------------------------------------------

bool CDiagMessageEx::BuildDataText(std::string&) {
    return false;
}

bool CDiagMessageEx::BuildCommandText(std::string&) {
    return false;
}

// Only the pointer is stored, so the record must outlive its use here, until it is replaced or
// dropped by Park or Reuse. Null is accepted and detaches it.
void CDiagMessageEx::SetConversionData(MessageConversionData* data) {
    m_pConversionData = data;
    if (data)
        data->m_strText.clear();
}

// The raw text survives parking and is emptied only by Reuse.
void CDiagMessageEx::Park() {
    m_pMessage = nullptr;
    m_pConversionData = nullptr;
}

// The base class holds no record and ignores that argument. Without the clear, GetRawText would
// still return the previous message's dump.
void CDiagMessageEx::Reuse(CKEVOMessage* message, EnumValsRecordPtr) {
    m_pMessage = message;
    m_pConversionData = nullptr;
    m_strRawText.clear();
}

// False without a message too, which sends GetDataStr to BuildCommandText.
bool CDiagMessageEx::IsFromTargetDirection() const {
    return m_pMessage && m_pMessage->m_Direction == 1;
}

const uint8_t* CDiagMessageEx::GetDataBuffer() {
    return m_pMessage ? m_pMessage->GetDataBuffer() : nullptr;
}

uint16_t CDiagMessageEx::GetDataBufferLen() {
    return m_pMessage ? m_pMessage->GetDataBufferLen() : 0;
}

const uint8_t* CDiagMessageEx::GetData(uint32_t offset) {
    return m_pMessage ? m_pMessage->GetData(offset) : nullptr;
}

uint16_t CDiagMessageEx::GetDataLen() {
    return m_pMessage ? m_pMessage->GetDataLen() : 0;
}

uint16_t CDiagMessageEx::GetArgLen() {
    return m_pMessage ? m_pMessage->GetArgLen() : 0;
}

uint16_t CDiagMessageEx::GetDebugLevel() {
    return m_pMessage ? m_pMessage->GetDebugLevel() : 0;
}

uint32_t CDiagMessageEx::GetFrameNum() {
    return m_pMessage ? m_pMessage->GetFrameNum() : 0;
}

uint32_t CDiagMessageEx::GetFrame2Num() {
    return m_pMessage ? m_pMessage->GetFrame2Num() : 0;
}

uint32_t CDiagMessageEx::GetTargetTs() {
    return m_pMessage ? m_pMessage->GetTargetTs() : 0;
}

// Complements GetCommTS: a message's clock is reported by one of the two, and the other gives 0.
uint32_t CDiagMessageEx::GetAppTS() {
    return m_pMessage && m_pMessage->IsApp() ? GetTargetTs() : 0;
}

uint32_t CDiagMessageEx::GetCommTS() {
    return m_pMessage && !m_pMessage->IsApp() ? GetTargetTs() : 0;
}

// False means the stamp does not apply to this direction; a zero clock word gives true with an
// empty text.
bool CDiagMessageEx::GetTargetTSStr(std::string& text) {
    text.clear();
    if (!IsFromTargetDirection())
        return false;
    const uint32_t t = GetTargetTs();
    if (t == 0)
        return true;
    // Tick, frame, sub-frame and slot fields of the device's clock word.
    char buffer[32];
    // The fields are bits 0-4, 20-29, 16-19 and 5-15, written in that order; bits 30 and 31 are
    // dropped. For 0x12345678 they are 24, 291, 4 and 691. The masks cap them at 31, 1023, 15 and
    // 2047, so each fits its width.
    char* at = WriteUnsigned(buffer, t & 0x1F, 2);
    *at++ = ':';
    at = WriteUnsigned(at, (t >> 20) & 0x3FF, 4);
    *at++ = ':';
    at = WriteUnsigned(at, (t >> 16) & 0xF, 2);
    *at++ = ':';
    at = WriteUnsigned(at, (t >> 5) & 0x7FF, 4);
    text.assign(buffer, at);
    return true;
}

bool CDiagMessageEx::GetAppTSStr(std::string& text) {
    if (m_pMessage && m_pMessage->IsApp())
        return GetTargetTSStr(text);
    return Empty(text);
}

bool CDiagMessageEx::GetCommTSStr(std::string& text) {
    if (m_pMessage && !m_pMessage->IsApp())
        return GetTargetTSStr(text);
    return Empty(text);
}

const char* CDiagMessageEx::GetDebugLevelName(int level) {
    if (level >= 0 && level < static_cast<int>(std::size(kDebugLevelNames)))
        return kDebugLevelNames[level];
    return "UNKNOWN";
}

// Reads the level through the virtual getter, so a derived class that overrides it changes the
// name as well. Without a message the level is 0, hence "DEBUG".
bool CDiagMessageEx::GetDebugLevelStr(std::string& text) {
    text = GetDebugLevelName(GetDebugLevel());
    return true;
}

bool CDiagMessageEx::GetMessageNumberStr(std::string& text) {
    text.clear();
    AppendUnsigned(text, m_pMessage ? m_pMessage->GetMessageNumber() : 0);
    return true;
}

int CDiagMessageEx::GetDevice() {
    return m_pMessage ? m_pMessage->GetDevice() : -1;
}

bool CDiagMessageEx::GetDeviceStr(std::string& text) {
    const int device = m_pMessage ? m_pMessage->GetDevice() : -1;
    if (device < 0) {
        text = "N/A";
    } else {
        text = "Device ";
        AppendSigned(text, device);
    }
    return true;
}

// A failed build discards any partial text, and the result is true either way, so callers see the
// failure only in the text.
bool CDiagMessageEx::GetDataStr(std::string& text) {
    text.clear();
    const bool built = IsFromTargetDirection() ? BuildDataText(text) : BuildCommandText(text);
    if (!built)
        text = "Error in Data";
    return true;
}

bool CDiagMessageEx::GetFullDiagSapStr(std::string& text) {
    text.clear();
    AppendSigned(text, m_pMessage ? m_pMessage->GetFullDiagSap() : 0);
    return true;
}

bool CDiagMessageEx::GetModuleIDStr(std::string& text) {
    text.clear();
    // The mask keeps the low 16 bits, so an id of -1 would print as 65535.
    AppendSigned(text, m_pMessage ? (m_pMessage->GetModuleID(true) & 0xFFFF) : 0);
    return true;
}

bool CDiagMessageEx::GetPCTimeStampStr(std::string& text) {
    text.clear();
    if (!m_pMessage)
        return true;
    const SYSTEMTIME& t = m_pMessage->GetPCTimeStamp().m_time;
    char buffer[64];
    char* at = WriteUnsigned(buffer, t.wYear, 4);
    *at++ = '-';
    at = WriteUnsigned(at, t.wMonth, 2);
    *at++ = '-';
    at = WriteUnsigned(at, t.wDay, 2);
    *at++ = ' ';
    at = WriteUnsigned(at, t.wHour, 2);
    *at++ = ':';
    at = WriteUnsigned(at, t.wMinute, 2);
    *at++ = ':';
    at = WriteUnsigned(at, t.wSecond, 2);
    *at++ = '.';
    at = WriteUnsigned(at, t.wMilliseconds, 3);
    text.assign(buffer, at);
    return true;
}

bool CDiagMessageEx::GetUserRemarkStr(std::string& text) {
    if (!m_pMessage)
        return Empty(text);
    return m_pMessage->GetUserRemark(text);
}

bool CDiagMessageEx::GetSrcIdStr(std::string& text) {
    text = "0x";
    AppendHex(text, m_pMessage ? m_pMessage->GetSrcId() : 0, 2, true);
    return true;
}

bool CDiagMessageEx::GetDstIdStr(std::string& text) {
    text = "0x";
    AppendHex(text, m_pMessage ? m_pMessage->GetDstId() : 0, 2, true);
    return true;
}

// Without a message, id 0 is looked up, which gives "Comm" rather than an empty name.
bool CDiagMessageEx::GetSrcNameStr(std::string& text) {
    return GetClientName(m_pMessage ? m_pMessage->GetSrcId() : 0, text);
}

bool CDiagMessageEx::GetDstNameStr(std::string& text) {
    return GetClientName(m_pMessage ? m_pMessage->GetDstId() : 0, text);
}

bool CDiagMessageEx::GetDiagIdStr(std::string& text) {
    text = "DIAG ";
    AppendSigned(text, m_pMessage ? m_pMessage->GetDiagId() : 0);
    return true;
}

// Diag ids below 2, and a missing message, show the "DIAG n" text instead of a type. From 2
// upwards the type is in hex, for example 10 as "0x0A".
bool CDiagMessageEx::GetMsgTypeStr(std::string& text) {
    if (!m_pMessage || m_pMessage->GetDiagId() < 2)
        return GetDiagIdStr(text);
    text.clear();
    AppendFormat(text, "0x%02X", m_pMessage->GetMsgType());
    return true;
}

// Measures GetDataExLen, which defaults to GetDataLen, whereas GetDataLenStr measures the whole
// data buffer.
bool CDiagMessageEx::GetDataExLenStr(std::string& text) {
    text.clear();
    AppendSigned(text, GetDataExLen());
    return true;
}

bool CDiagMessageEx::GetDataLenStr(std::string& text) {
    text.clear();
    AppendSigned(text, GetDataBufferLen());
    return true;
}

bool CDiagMessageEx::GetDataHexStr(std::string& text) {
    text.clear();
    const uint8_t* payload = GetDataBuffer();
    if (!payload)
        return false;
    FormatRawDataWords(payload, GetDataBufferLen(), text);
    return true;
}

bool CDiagMessageEx::GetClientName(int id, std::string& name) {
    for (const ClientName& client : kClientNames) {
        if (client.id == id) {
            name = client.name;
            return true;
        }
    }
    name.clear();
    AppendSigned(name, id);
    return true;
}

// On failure id is left untouched. The decimal text GetClientName writes for an unnamed id is not
// converted back: "7" gives false.
bool CDiagMessageEx::GetClientID(const std::string& name, int& id) {
    for (const ClientName& client : kClientNames) {
        if (name == client.name) {
            id = client.id;
            return true;
        }
    }
    return false;
}

namespace {

// Strips blanks only, not tabs or line ends, and leaves the source text as it is. An all-blank
// text becomes empty.
void KeepTrimmed(std::string& raw, const std::string& text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    raw.assign(text, 0, end);
}

} // namespace

void CDiagMessageEx::FormatRawData(const uint8_t* data, int length, std::string& text) {
    CConverterEx::FormatData(data, length, text);
    KeepTrimmed(m_strRawText, text);
}

// An empty but non-null payload still counts as success; on false, text is left unchanged.
bool CDiagMessageEx::FormatPayload(std::string& text) {
    const uint8_t* payload = GetDataBuffer();
    if (!payload)
        return false;
    FormatRawData(payload, GetDataBufferLen(), text);
    return true;
}

void CDiagMessageEx::FormatRawDataWords(const uint8_t* data, int length, std::string& text) {
    // Besides data too short for one word, this catches null and negative lengths before the
    // conversion to size_t below.
    if (!data || length < 4) {
        FormatRawData(data, length, text);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto n = static_cast<size_t>(length);
    // Two digits and a blank per byte make exactly three characters, so the writes through the raw
    // pointer fill the string without resizing it.
    text.resize(n * 3);
    char* out = text.data();
    auto put = [&out](uint8_t b) {
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0xF];
        *out++ = ' ';
    };
    size_t i = 0;
    // Each full group of four is written last byte first, and leftover bytes keep their order: 01
    // 02 03 04 05 06 becomes "04 03 02 01 05 06 ".
    for (; i + 4 <= n; i += 4) {
        put(data[i + 3]);
        put(data[i + 2]);
        put(data[i + 1]);
        put(data[i]);
    }
    for (; i < n; ++i)
        put(data[i]);
    KeepTrimmed(m_strRawText, text);
}

// --- CDiagMessageDiagErrorEx ---------------------------------------------------------------------

bool CDiagMessageDiagErrorEx::GetDataStr(std::string& text) {
    text.clear();
    // A message without payload bytes still has its time stamp to show.
    if (GetDataBufferLen() == 0) {
        std::string stamp;
        // The result can be ignored because a stamp that does not apply comes back empty, leaving
        // only the fixed words.
        GetCommTSStr(stamp);
        text = "Print time stamp only!  ";
        text += stamp;
        return true;
    }
    return FormatPayload(text);
}

// --- CStringMessageEx and the raw decoders
// --------------------------------------------------------

bool CStringMessageEx::BuildDataText(std::string& text) {
    text.clear();
    const uint8_t* data = GetData(0);
    const size_t length = data ? GetDataLen() : 0;
    const int presentation = m_pReader ? m_pReader->GetRawMessagePresentation() : 0;
    // Print messages are shown as text whatever the reader's setting, and without a reader the
    // setting counts as 0. This path makes no dump, so the raw text is not updated.
    if (presentation == 0 || (m_pMessage && m_pMessage->IsPrintMessage())) {
        AppendCleanLine(text, data, length, true);
        return true;
    }
    if (presentation == 1) {
        FormatRawData(data, static_cast<int>(length), text);
    } else if (presentation == 2) {
        // Shows the readable line followed by its dump in brackets. The dump is built in its own
        // string, so the remembered raw text holds the bytes without the line.
        AppendCleanLine(text, data, length, true);
        std::string raw;
        FormatRawData(data, static_cast<int>(length), raw);
        text += " [ ";
        text += raw;
        text += "]";
    }
    return true;
}

// Ignores the reader's presentation setting and dumps the whole data buffer, not the GetData range
// the text line uses. With no buffer it fails, and GetDataStr then shows "Error in Data".
bool CErrorMessageEx::BuildDataText(std::string& text) {
    text.clear();
    return FormatPayload(text);
}

// Serves both directions, since the command text forwards here.
bool CDiagMessageHexEx::BuildDataText(std::string& text) {
    text.clear();
    return FormatPayload(text);
}
