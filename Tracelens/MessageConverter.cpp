// Message-to-row conversion of the trace viewer.
#include "Tracelens/MessageConverter.h"

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Tracelens/DeviceIDFilter.h"

#include <exception>
#include <new>

// Turns one trace message into one row of named texts. Both ParseMessage overloads check for null
// and go through Parse, which finds the device, applies the device table and the local filters,
// and picks by protocol how strict Convert must be. AddStringMessage enters Convert directly and
// so skips the filters. The converters, the result buffer and the cached columns are members
// reused from message to message without a lock, so one object must not serve two threads at once.
CMessageConverter::CMessageConverter() = default;

CMessageConverter::~CMessageConverter() {
    try {
        m_ConverterMap.clear();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageConverter", "~CMessageConverter"),
                     "Exception thrown from ~CMessageConverter");
    }
}

// GetTargetDeviceIndex counts from 1, so a result of 3 means device 2. A result of 0 becomes -1,
// which the range check at the end turns into 0, just as it does a device field of 7.
int CMessageConverter::DeviceOf(CKEVOMessage* message) {
    int device;
    if (message->m_Direction == 3) {
        const int mask = message->m_DeviceMask;
        device = mask == 0 ? 0
                           : CConverterEx::GetTargetDeviceIndex(
                                 static_cast<CSerialzeData::eDirection>(mask)) -
                                 1;
    } else {
        device = message->m_Device;
    }
    return device < 0 || device > 4 ? 0 : device;
}

const std::vector<COneField>& CMessageConverter::ShownColumns() {
    CColumnData* data = CColumnData::Instance();
    // The generation is read before the columns. If the columns change in between, the older
    // number is stored with them and the next call fetches again; the other way round, old columns
    // could stay cached under the new number.
    const uint64_t generation = data->Generation();
    if (!m_columns || generation != m_columnsGeneration) {
        m_columns = data->GetConvertColumns();
        m_columnsGeneration = generation;
    }
    // The reference is good only while m_columns holds this list, since a later call may replace
    // it.
    return *m_columns;
}

CConverterEx* CMessageConverter::ConverterOf(int device) {
    // operator[] adds an empty slot for a new device, so one lookup serves both cases. The map
    // keeps ownership and the caller must not delete the pointer.
    auto& slot = m_ConverterMap[device];
    if (!slot)
        slot = std::make_unique<CConverterEx>(device, nullptr);
    return slot.get();
}

void CMessageConverter::ParseMessage(CKEVOMessage* message, EventRow& row) {
    if (!message) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageConverter", "ParseMessage"),
                     "pMessage = NULL!");
        return;
    }
    Parse(message, ShownColumns(), row, true);
}

void CMessageConverter::ParseMessage(CKEVOMessage* message, const std::vector<COneField>& columns,
                                     EventRow& row) {
    if (!message) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageConverter", "ParseMessage"),
                     "pMessage = NULL!");
        return;
    }
    Parse(message, columns, row, false);
}

void CMessageConverter::Parse(CKEVOMessage* message, const std::vector<COneField>& columns,
                              EventRow& row, bool display) {
    const int device = DeviceOf(message);
    if (!CDeviceIDFilter::Instance()->IsDeviceEnabled(device))
        return;
    if (!IsPassWithLocalFilters(device, message))
        return;
    // The row is cleared only after both filters pass. A rejected message leaves it as it came in,
    // so a caller that reads an empty row as "not shown" has to pass an empty one.
    row.clear();
    // Protocols 0 and 3 keep their row even when the converter reports failure, while protocol 1
    // must decode or its row stays empty. Other protocols leave the row cleared.
    switch (message->m_Protocol) {
    case 0:
    case 3:
        Convert(device, message, columns, row, display, false);
        return;
    case 1:
        Convert(device, message, columns, row, display, true);
        return;
    default:
        return;
    }
}

void CMessageConverter::AddStringMessage(int device, CKEVOMessage* message, EventRow& row) {
    if (!message) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageConverter", "AddStringMessage"),
                     "pMessage = NULL!");
        return;
    }
    Convert(device, message, ShownColumns(), row, true, false);
}

void CMessageConverter::Convert(int device, CKEVOMessage* message,
                                const std::vector<COneField>& columns, EventRow& row, bool display,
                                bool mustDecode) {
    const unsigned long long number = message->m_MessageNumber;
    try {
        MessageConversionData data;
        data.m_pMessage = message;
        data.m_pUserContext = this;
        data.m_bOffline = 1;
        // The buffer outlives the call, so without this the fields of the previous message would
        // end up in this row.
        m_result.clear();
        const bool ok = ConverterOf(device)->ConvertMessage(&data, m_result, columns);
        if (mustDecode && !ok)
            return;
        // Written after the conversion so that the row carries the message's number whichever
        // columns were asked for.
        m_result["Index"] = std::to_string(number);
        // Rows are handed on, not reused: sized once instead of grown field by field.
        row.reserve(row.size() + m_result.size() + (display ? 1 : 0));
        // The texts move: the result is cleared before the next message anyway.
        m_result.TakeEach(
            [&row](const std::string& key, std::string& text) { row.Set(key, std::move(text)); });
        if (display)
            row.Set("StructString", std::move(data.m_strText));
    } catch (const std::bad_alloc& e) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageConverter", "ParseMessage"),
                     "MemException thrown from HandleMessage, MessageIndex:%llu", number);
        // Callers that display rows get the out-of-memory error, whereas a caller with its own
        // columns sees only the log entry.
        if (display)
            throw;
    } catch (const std::exception& e) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageConverter", "ParseMessage"),
                     "Exception(ErrInf:%s) thrown from HandleMessage, MessageIndex:%llu",
                     e.what(), number);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMessageConverter", "ParseMessage"),
                     "Unknown Exception thrown from HandleMessage, MessageIndex:%llu", number);
    }
}

bool CMessageConverter::IsPassWithLocalFilters(int device, CKEVOMessage* message) {
    if (!message) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMessageConverter", "IsPassWithLocalFilters"),
                     "pMessage = NULL!");
        return false;
    }
    // Only directions 1 and 3 are subject to the local filters; a message with direction 0, for
    // instance, passes unseen by them.
    if (message->m_Direction != 1 && message->m_Direction != 3)
        return true;
    return m_filters.IsPass(device, message);
}
