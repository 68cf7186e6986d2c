// The value types of the Access database layer: variants with their VT codes, OLE dates, the
// error the database classes raise, and the ADO type and constant numbers they use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Variant type codes, with the numbers every Access caller knows.
enum : uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
};

// ADO field types.
enum : int {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBoolean = 11,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adUnsignedSmallInt = 18,
    adUnsignedInt = 19,
    adBigInt = 20,
    adGUID = 72,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adLongVarBinary = 205,
};

// ADO field attribute bits.
enum : long {
    adFldUpdatable = 0x4,
    adFldUnknownUpdatable = 0x8,
    adFldIsNullable = 0x20,
    adFldMayBeNull = 0x40,
    adFldLong = 0x80,
    adFldRowID = 0x100,
    adFldFixed = 0x10,
};

// The size Jet reports for a memo field.
constexpr long kMemoDefinedSize = 536870910;

struct DECIMAL {
    uint8_t scale = 0;
    uint8_t sign = 0; // 0x80: negative
    uint32_t Hi32 = 0;
    uint64_t Lo64 = 0;
};

// A tagged value as the database fields hold it. Texts are UTF-8.
class CVariant {
public:
    uint16_t vt = VT_EMPTY;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t llVal;
        uint64_t ullVal;
        float fltVal;
        double dblVal;
        double date;
        int16_t boolVal; // -1 true, 0 false
        int64_t cyVal;   // ten-thousandths
    };
    DECIMAL decVal;
    std::string bstrVal;

    CVariant() : llVal(0) {}
    static CVariant Null();
    static CVariant I1(int8_t v);
    static CVariant UI1(uint8_t v);
    static CVariant I2(int16_t v);
    static CVariant UI2(uint16_t v);
    static CVariant I4(int32_t v);
    static CVariant UI4(uint32_t v);
    static CVariant I8(int64_t v);
    static CVariant R4(float v);
    static CVariant R8(double v);
    static CVariant Date(double v);
    static CVariant Bool(bool v);
    static CVariant Currency(int64_t tenThousandths);
    static CVariant Decimal(const DECIMAL& v);
    static CVariant Str(const std::string& v);

    bool IsNull() const { return vt == VT_NULL; }
    bool IsEmpty() const { return vt == VT_EMPTY; }
    bool IsNumeric() const;
    // The value as a number (texts parsed, currency in units, decimal whole); 0 for others.
    double ToDouble() const;
    int64_t ToInt64() const;
    // The value as text: numbers in the getters' form, dates "%Y-%m-%d %H:%M:%S".
    std::string ToText() const;

    // Same type and same value (texts compared exactly).
    bool operator==(const CVariant& other) const;
    bool operator!=(const CVariant& other) const { return !(*this == other); }
};

// A date as days since 30 December 1899, the time of day in the fraction.
class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    double m_dt = 0;
    DateTimeStatus m_status = valid;

    COleDateTime() = default;
    explicit COleDateTime(double dt) : m_dt(dt) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // False (status invalid) for a date the calendar does not hold.
    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // strftime-style conversions (%Y %m %d %H %M %S %y %b %B %a %A %p %I %j %%).
    std::string Format(const std::string& format) const;

    bool operator==(const COleDateTime& other) const { return m_dt == other.m_dt; }

private:
    struct Parts {
        int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
    };
    Parts Split() const;
};

// HRESULTs of the errors the layer raises.
enum : uint32_t {
    kAdoErrItemNotFound = 0x800A0CC1,
    kAdoErrNoCurrentRecord = 0x800A0BCD,
    kAdoErrObjectClosed = 0x800A0E78,
    kAdoErrObjectOpen = 0x800A0E79,
    kAdoErrInvalidArgument = 0x800A0BB9,
    kAdoErrNotSupported = 0x800A0CB3,
    kAdoErrProvider = 0x80004005,
    kAdoErrDataConversion = 0x800A0D5D,
    kAdoErrConflict = 0x80040E38,
};

// The error a database operation raises to its caller.
class CComError : public std::runtime_error {
public:
    CComError(uint32_t hr, const std::string& description, const std::string& source = "ORVA.ADO");

    uint32_t Error() const { return m_hr; }
    // The text the code stands for.
    std::string ErrorMessage() const;
    const std::string& Description() const { return m_description; }
    const std::string& Source() const { return m_source; }

private:
    uint32_t m_hr;
    std::string m_description;
    std::string m_source;
};

namespace AdoText {
// Number of code points of a UTF-8 text (a stray byte counts as one).
size_t CodePoints(const std::string& text);
// The first count code points.
std::string FirstCodePoints(const std::string& text, size_t count);
// Lower-case ASCII copy; used where texts compare without case.
std::string Lower(const std::string& text);
std::string Upper(const std::string& text);
// Compares ignoring the case of ASCII letters: <0, 0, >0.
int CompareNoCase(const std::string& a, const std::string& b);
std::string TrimLeft(const std::string& text);
std::string Trim(const std::string& text);
} // namespace AdoText
