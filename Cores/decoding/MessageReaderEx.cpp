// The message reader: text decoder choice, header fields and time-stamp differences.
#include "Cores/decoding/MessageReaderEx.h"

#include "Cores/decoding/ConverterEx.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/XmlConfig.h"

// Binds one trace message at a time to a text decoder and answers questions about it. SetMessage
// parks the decoder in use, then picks a class by hex mode, sub-protocol, message type and
// database record, in that order, and takes the parked object of that class if there is one.
// Header getters go straight to the message and answer a neutral value without one, while texts
// come from the decoder. The time-stamp differences depend on two stored stamps, so they need the
// messages in order and one call for each.
CMessageReaderEx::CMessageReaderEx() : m_pDecoder(std::make_unique<CdumyMessageEx>(this)) {}

// The delegated constructor has already installed the dummy decoder, so SetMessage finds one to
// park. The options still have their defaults at this point, which means that a message given here
// is matched with hex mode off.
CMessageReaderEx::CMessageReaderEx(CKEVOMessage* message) : CMessageReaderEx() {
    SetMessage(message);
}

CMessageReaderEx::CMessageReaderEx(MessageConversionData* data) : CMessageReaderEx() {
    SetMessage(data);
}

CMessageReaderEx::~CMessageReaderEx() = default;

const uint8_t* CMessageReaderEx::GetDataBuffer() {
    return m_pMessage ? m_pMessage->GetDataBuffer() : nullptr;
}

uint16_t CMessageReaderEx::GetDataBufferLen() {
    return m_pMessage ? m_pMessage->GetDataBufferLen() : 0;
}

const uint8_t* CMessageReaderEx::GetData(uint32_t offset) {
    return m_pMessage ? m_pMessage->GetData(offset) : nullptr;
}

uint16_t CMessageReaderEx::GetDataLen() {
    return m_pMessage ? m_pMessage->GetDataLen() : 0;
}

// Also forgets both previous time stamps, so the next difference is counted from 0. The current
// message and its decoder stay, and a changed hex mode counts only from the next SetMessage.
void CMessageReaderEx::InitParams() {
    m_nPrevAppTs = 0;
    m_nPrevCommTs = 0;
    m_nTimeStampFormat = 0;
    m_nTimeStampTextFormat = 0;
    m_nRawDataFormat = 0;
    m_nRawPresentation = 1;
    m_nStructPresentation = 0;
    m_nLeadingZeros = 1;
    m_nOfflineMode = 0;
    m_nRawMsgPresentation = 0;
    m_bHexDisplayMode = false;
    m_nFrameNumberFormat = 0;
}

// Reads the same keys with the same defaults as CFormatData::ReadParemeters, and the two must stay
// in step. Offline mode, hex mode, frame-number format and the previous time stamps are not
// touched. Without a configuration the current options remain.
void CMessageReaderEx::InitParamsFromIni() {
    CXmlConfig* config = CXmlConfig::Instance();
    if (!config)
        return;
    const std::string section = "Tracelens\\DataFormat\\";
    m_nRawDataFormat = config->GetAttributeInt(section + "RawDataFor", 0);
    m_nRawPresentation = config->GetAttributeInt(section + "RawDataPresentation", 1);
    // The fallback is 2 here, whereas InitParams sets 0.
    m_nTimeStampFormat = config->GetAttributeInt(section + "TimeStampFormat", 2);
    m_nRawMsgPresentation = config->GetAttributeInt(section + "RawMsgPresentation", 0);
    m_nStructPresentation = config->GetAttributeInt(section + "StrucruePresentaion", 0);
    m_nLeadingZeros = config->GetAttributeBool(section + "LeadingZeros", true) ? 1 : 0;
    m_nTimeStampTextFormat = config->GetAttributeInt(section + "TimeStampTxtFormat", 0);
}

// Makes the decoder of a slot current. The factory runs only when the slot holds no parked
// decoder; otherwise the old object is bound to the new message and record, which saves an
// allocation for each message. SetMessage must have parked the previous decoder before this call.
template <typename Make>
void CMessageReaderEx::UseDecoder(EDecoderSlot slot, CKEVOMessage* message,
                                  EnumValsRecordPtr record, Make make) {
    std::unique_ptr<CDiagMessageEx>& spare = m_spareDecoders[slot];
    if (spare) {
        // The move leaves the slot empty, so a decoder is either current or parked, never both.
        m_pDecoder = std::move(spare);
        m_pDecoder->Reuse(message, std::move(record));
    } else {
        m_pDecoder = make(std::move(record));
    }
    // The next SetMessage parks the decoder under this number. A wrong number would later hand out
    // a decoder of another class.
    m_nDecoderSlot = slot;
}

void CMessageReaderEx::SetMessage(CKEVOMessage* message) {
    m_pMessage = message;
    // Parking comes before the choice, so that a message of the same kind gets the same object
    // back. For two ordinary diagnostic messages in a row, the first builds the decoder, and the
    // second moves it into slot 4 and straight out again. The pointer is null here only after a
    // factory has thrown.
    if (m_pDecoder) {
        m_pDecoder->Park();
        m_spareDecoders[m_nDecoderSlot] = std::move(m_pDecoder);
    }
    if (!message) {
        UseDecoder(SLOT_DUMMY, nullptr, nullptr,
                   [this](EnumValsRecordPtr) { return std::make_unique<CdumyMessageEx>(this); });
        return;
    }
    message->IsDiagProtocol(); // makes the message create its payload decoder
    // Hex mode comes first and overrides every other choice, so no database lookup is made for it.
    if (m_bHexDisplayMode) {
        UseDecoder(SLOT_HEX, message, nullptr, [this, message](EnumValsRecordPtr) {
            return std::make_unique<CDiagMessageHexEx>(this, message);
        });
        return;
    }
    // Tested before the message type, so a message with a nonzero sub-protocol gets the error
    // decoder even if its type is 4.
    if (message->m_SubProtocol != 0) {
        UseDecoder(SLOT_ERROR, message, nullptr, [this, message](EnumValsRecordPtr) {
            return std::make_unique<CErrorMessageEx>(this, message);
        });
        return;
    }
    if (message->GetDiagMessageType() == 4) {
        UseDecoder(SLOT_STRING, message, nullptr, [this, message](EnumValsRecordPtr) {
            return std::make_unique<CStringMessageEx>(this, message);
        });
        return;
    }
    EnumValsRecordPtr record;
    const int device = message->GetDevice();
    // A negative device has no converter manager. The record then stays null and the message falls
    // through to the diagnostic error decoder, just as it does when the lookup finds nothing.
    if (CConverterManager* manager = device >= 0 ? CConverterManager::Instance(device) : nullptr) {
        const auto moduleId = static_cast<int>(message->GetModuleID(false));
        const auto messageId = static_cast<int>(message->GetMsgId());
        const bool app = message->IsApp();
        // Direction 1 is a message from the target, as in IsFromTarget, and is looked up among the
        // reports. Any other direction is looked up among the commands.
        record = message->m_Direction == 1 ? manager->GetReportRecord(moduleId, messageId, app)
                                           : manager->GetCommandRecord(moduleId, messageId, app);
    }
    if (!record) {
        UseDecoder(SLOT_DIAG_ERROR, message, nullptr, [this, message](EnumValsRecordPtr) {
            return std::make_unique<CDiagMessageDiagErrorEx>(this, message);
        });
    } else if (IsPollingRecord(*record)) {
        UseDecoder(SLOT_POLLING, message, std::move(record), [this, message](EnumValsRecordPtr r) {
            return std::make_unique<CDiagMessageDiagPollingEx>(this, message, std::move(r));
        });
    } else {
        UseDecoder(SLOT_DIAG, message, std::move(record), [this, message](EnumValsRecordPtr r) {
            return std::make_unique<CDiagMessageDiagEx>(this, message, std::move(r));
        });
    }
}

// The decoder must be chosen first, because SetConversionData goes to whichever decoder is current
// afterwards. It is also called with null, so a decoder taken from its slot is not left with the
// record of an earlier call.
void CMessageReaderEx::SetMessage(MessageConversionData* data) {
    SetMessage(data ? data->m_pMessage : nullptr);
    m_pDecoder->SetConversionData(data);
    // Overwrites what SetOfflineMode stored. Without a record the last mode stays in force.
    if (data)
        m_nOfflineMode = data->m_bOffline;
}

// --- header fields -------------------------------------------------------------------------------

bool CMessageReaderEx::IsApp() {
    return m_pMessage && m_pMessage->IsApp();
}
bool CMessageReaderEx::IsFrame2Exist() {
    return m_pMessage && m_pMessage->IsFrame2Exist();
}
uint8_t CMessageReaderEx::GetMsgType() {
    return m_pMessage ? m_pMessage->GetMsgType() : 0;
}
uint8_t CMessageReaderEx::GetHeaderLen_DW() {
    return m_pMessage ? m_pMessage->GetHeaderLen_DW() : 0;
}
uint8_t CMessageReaderEx::GetChannel() {
    return m_pMessage ? m_pMessage->GetChannel() : 0;
}
uint8_t CMessageReaderEx::GetPriority() {
    return m_pMessage ? m_pMessage->GetPriority() : 0;
}
uint8_t CMessageReaderEx::GetSrcId() {
    return m_pMessage ? m_pMessage->GetSrcId() : 0;
}
uint8_t CMessageReaderEx::GetDstId() {
    return m_pMessage ? m_pMessage->GetDstId() : 0;
}
uint32_t CMessageReaderEx::GetTargetTs() {
    return m_pMessage ? m_pMessage->GetTargetTs() : 0;
}
uint32_t CMessageReaderEx::GetMsgId() {
    return m_pMessage ? m_pMessage->GetMsgId() : 0;
}
uint16_t CMessageReaderEx::GetMsgCtr() {
    return m_pMessage ? m_pMessage->GetMsgCtr() : 0;
}
uint16_t CMessageReaderEx::GetHeaderLen() {
    return m_pMessage ? m_pMessage->GetHeaderLen() : 0;
}
uint8_t CMessageReaderEx::GetDiagSap() {
    return m_pMessage ? m_pMessage->GetDiagSap() : 0;
}
uint8_t CMessageReaderEx::GetService() {
    return m_pMessage ? m_pMessage->GetService() : 0;
}
uint32_t CMessageReaderEx::GetModuleID(bool b) {
    return m_pMessage ? m_pMessage->GetModuleID(b) : 0;
}
uint16_t CMessageReaderEx::GetFullDiagSap() {
    return m_pMessage ? m_pMessage->GetFullDiagSap() : 0;
}
uint8_t CMessageReaderEx::GetDiagId() {
    return m_pMessage ? m_pMessage->GetDiagId() : 0;
}
uint16_t CMessageReaderEx::GetExtraData() {
    return m_pMessage ? m_pMessage->GetExtraData() : 0;
}
bool CMessageReaderEx::IsMessageTypeDiag() {
    return m_pMessage && m_pMessage->IsMessageTypeDiag();
}
bool CMessageReaderEx::IsMessageTypeService() {
    return m_pMessage && m_pMessage->IsMessageTypeService();
}
bool CMessageReaderEx::IsMessageTypeSignal() {
    return m_pMessage && m_pMessage->IsMessageTypeSignal();
}
bool CMessageReaderEx::IsMessageTypeString() {
    return m_pMessage && m_pMessage->IsMessageTypeString();
}
int CMessageReaderEx::GetDiagMessageType() {
    return m_pMessage ? m_pMessage->GetDiagMessageType() : 0;
}
bool CMessageReaderEx::IsAligned() {
    return m_pMessage && m_pMessage->IsAligned();
}
bool CMessageReaderEx::IsValidMessage() {
    return m_pMessage && m_pMessage->IsValidMessage();
}
// Without a message the answer is -1 and not 0, because SetMessage treats 0 as a usable device
// number.
int CMessageReaderEx::GetDevice() {
    return m_pMessage ? m_pMessage->GetDevice() : -1;
}
uint64_t CMessageReaderEx::GetMessageNumber() {
    return m_pMessage ? m_pMessage->GetMessageNumber() : 0;
}
const CSystemTime& CMessageReaderEx::GetPCTimeStamp() {
    // Static because a reference is returned, which must outlive the call.
    static const CSystemTime kNone;
    return m_pMessage ? m_pMessage->GetPCTimeStamp() : kNone;
}
bool CMessageReaderEx::IsPrintMessage() {
    return m_pMessage && m_pMessage->IsPrintMessage();
}
bool CMessageReaderEx::GetUserRemark(std::string& remark) {
    if (!m_pMessage) {
        remark.clear();
        return false;
    }
    return m_pMessage->GetUserRemark(remark);
}
uint8_t CMessageReaderEx::GetClientID() {
    // Only the low 8 bits of the client number are kept.
    return m_pMessage ? static_cast<uint8_t>(m_pMessage->GetClientID()) : 0;
}
bool CMessageReaderEx::IsFromTarget() {
    return m_pMessage && m_pMessage->m_Direction == 1;
}
bool CMessageReaderEx::IsDiagProtocol() {
    return m_pMessage && m_pMessage->IsDiagProtocol();
}

// --- time-stamp differences ----------------------------------------------------------------------

uint32_t CMessageReaderEx::GetDifTargetTS() {
    // The two kinds are measured apart. After a reset, stamps of 1000 (app), 400 (other) and 1250
    // (app) give 1000, 400 and 250. Unsigned subtraction carries over the wrap: from 0xFFFFFFF0 to
    // 0x10 is 32.
    const uint32_t t = GetTargetTs();
    uint32_t& previous = IsApp() ? m_nPrevAppTs : m_nPrevCommTs;
    const uint32_t difference = t - previous;
    previous = t;
    return difference;
}

uint32_t CMessageReaderEx::GetDifAppTS() {
    // For a message of the other kind the stored stamps are left alone, so asking for both
    // differences of one message moves only one of them.
    return IsApp() ? GetDifTargetTS() : 0;
}

uint32_t CMessageReaderEx::GetDifCommTS() {
    return IsApp() ? 0 : GetDifTargetTS();
}

bool CMessageReaderEx::GetDifTargetTSStr(std::string& text) {
    text.clear();
    // Returns before GetDifTargetTS, so a message that is not from the target does not shift the
    // previous time stamp.
    if (!IsFromTarget())
        return false;
    CConverterEx::FormatTimeStamp(GetDifTargetTS(), text);
    return true;
}

bool CMessageReaderEx::GetDifAppTSStr(std::string& text) {
    if (!IsApp()) {
        text.clear();
        return false;
    }
    return GetDifTargetTSStr(text);
}

bool CMessageReaderEx::GetDifCommTSStr(std::string& text) {
    if (IsApp()) {
        text.clear();
        return false;
    }
    return GetDifTargetTSStr(text);
}

// --- names and raw data --------------------------------------------------------------------------

bool CMessageReaderEx::GetTraceNameStr(std::string& text, bool withClient) {
    std::string module;
    std::string sub;
    // The sub name is not asked for when the module name fails. The text is still put together
    // from what there is, so callers have to look at the result.
    const bool found = GetModuleNameStr(module) && GetSubNameStr(sub);
    if (withClient) {
        CDiagMessageEx::GetClientName(GetClientID(), text);
        text += "_";
    }
    text += module;
    text += "_";
    text += sub;
    return found;
}

void CMessageReaderEx::FormatData(const uint8_t* data, int length, std::string& text) {
    m_pDecoder->FormatRawData(data, length, text);
}

void CMessageReaderEx::GetCurrentRawData(std::string& text) {
    text = m_pDecoder->GetRawText();
}
