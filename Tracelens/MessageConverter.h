// One trace message to one row of the trace viewer: device table and local filters first, then
// the columns through the device's converter. An empty row means the message is not shown.
#pragma once

#include "Cores/decoding/ConverterEx.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/TracelensEvents.h"

#include <map>
#include <memory>
#include <vector>

class CKEVOMessage;

class CMessageConverter {
public:
    CMessageConverter();
    virtual ~CMessageConverter();
    CMessageConverter(const CMessageConverter&) = delete;
    CMessageConverter& operator=(const CMessageConverter&) = delete;

    // With the viewer's shown columns, plus "Index" and "StructString".
    void ParseMessage(CKEVOMessage* message, EventRow& row);
    // With the caller's columns, plus "Index" (for saving).
    void ParseMessage(CKEVOMessage* message, const std::vector<COneField>& columns, EventRow& row);
    // The row of a text line or raw bytes: always one.
    void AddStringMessage(int device, CKEVOMessage* message, EventRow& row);
    bool IsPassWithLocalFilters(int device, CKEVOMessage* message);
    // The device a message belongs to: the target mask for an echo, else its device field;
    // anything outside 0..4 is 0.
    static int DeviceOf(CKEVOMessage* message);

private:
    void Parse(CKEVOMessage* message, const std::vector<COneField>& columns, EventRow& row,
               bool display);
    void Convert(int device, CKEVOMessage* message, const std::vector<COneField>& columns,
                 EventRow& row, bool display, bool mustDecode);
    const std::vector<COneField>& ShownColumns();
    CConverterEx* ConverterOf(int device);

    std::map<int, std::unique_ptr<CConverterEx>> m_ConverterMap;
    CFilterSnapshot m_filters;
    uint64_t m_columnsGeneration = 0;
    CColumnData::ColumnsPtr m_columns;
    ConversionResult m_result;
};
