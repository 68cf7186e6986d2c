// Variants, OLE dates and the database error.
#include "Cores/database/AdoTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

CVariant CVariant::Null() {
    CVariant v;
    v.vt = VT_NULL;
    return v;
}
CVariant CVariant::I1(int8_t x) {
    CVariant v;
    v.vt = VT_I1;
    v.cVal = x;
    return v;
}
CVariant CVariant::UI1(uint8_t x) {
    CVariant v;
    v.vt = VT_UI1;
    v.bVal = x;
    return v;
}
CVariant CVariant::I2(int16_t x) {
    CVariant v;
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
CVariant CVariant::UI2(uint16_t x) {
    CVariant v;
    v.vt = VT_UI2;
    v.uiVal = x;
    return v;
}
CVariant CVariant::I4(int32_t x) {
    CVariant v;
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
CVariant CVariant::UI4(uint32_t x) {
    CVariant v;
    v.vt = VT_UI4;
    v.ulVal = x;
    return v;
}
CVariant CVariant::I8(int64_t x) {
    CVariant v;
    v.vt = VT_I8;
    v.llVal = x;
    return v;
}
CVariant CVariant::R4(float x) {
    CVariant v;
    v.vt = VT_R4;
    v.fltVal = x;
    return v;
}
CVariant CVariant::R8(double x) {
    CVariant v;
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
CVariant CVariant::Date(double x) {
    CVariant v;
    v.vt = VT_DATE;
    v.date = x;
    return v;
}
// True is stored as -1, all bits set, as OLE automation does. The conversions pass it on, so
// callers should test for nonzero, not for 1.
CVariant CVariant::Bool(bool x) {
    CVariant v;
    v.vt = VT_BOOL;
    v.boolVal = x ? -1 : 0;
    return v;
}
CVariant CVariant::Currency(int64_t x) {
    CVariant v;
    v.vt = VT_CY;
    v.cyVal = x;
    return v;
}
CVariant CVariant::Decimal(const DECIMAL& x) {
    CVariant v;
    v.vt = VT_DECIMAL;
    v.decVal = x;
    return v;
}
CVariant CVariant::Str(const std::string& x) {
    CVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = x;
    return v;
}

bool CVariant::IsNumeric() const {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

double CVariant::ToDouble() const {
    switch (vt) {
    case VT_I1:
        return cVal;
    case VT_UI1:
        return bVal;
    case VT_I2:
        return iVal;
    case VT_UI2:
        return uiVal;
    case VT_I4:
        return lVal;
    case VT_UI4:
        return ulVal;
    case VT_I8:
        return static_cast<double>(llVal);
    case VT_UI8:
        return static_cast<double>(ullVal);
    case VT_R4:
        return fltVal;
    case VT_R8:
        return dblVal;
    case VT_DATE:
        return date;
    case VT_BOOL:
        return boolVal;
    case VT_CY:
        return static_cast<double>(cyVal) / 10000.0;
    case VT_DECIMAL: {
        // The mantissa has 96 bits, so Hi32 is scaled by 2^64 to sit above Lo64. Lo64 = 12345 with
        // scale 2 gives 123.45. Mantissas longer than a double can hold are rounded.
        double mantissa = static_cast<double>(decVal.Hi32) * 18446744073709551616.0 +
                          static_cast<double>(decVal.Lo64);
        double value = mantissa / std::pow(10.0, decVal.scale);
        return (decVal.sign & 0x80) ? -value : value;
    }
    case VT_BSTR:
        // Reads a leading number and ignores the rest: "12abc" gives 12. A text without one gives
        // 0, the same as a real zero.
        return std::strtod(bstrVal.c_str(), nullptr);
    default:
        return 0;
    }
}

int64_t CVariant::ToInt64() const {
    switch (vt) {
    case VT_I1:
        return cVal;
    case VT_UI1:
        return bVal;
    case VT_I2:
        return iVal;
    case VT_UI2:
        return uiVal;
    case VT_I4:
        return lVal;
    case VT_UI4:
        return ulVal;
    case VT_I8:
        return llVal;
    case VT_UI8:
        return static_cast<int64_t>(ullVal);
    case VT_BOOL:
        return boolVal;
    case VT_CY:
        // Integer division cuts toward zero: 19999 (1.9999) gives 1 and -19999 gives -1.
        return cyVal / 10000;
    case VT_BSTR:
        return std::strtoll(bstrVal.c_str(), nullptr, 10);
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    default: {
        double d = ToDouble();
        // Casting a double outside the int64_t range is undefined, so such values give 0. The test
        // is a negated less-than so that NaN, for which the comparison is false, ends here too.
        if (!(std::fabs(d) < 9.2e18))
            return 0;
        return static_cast<int64_t>(d);
    }
    }
}

std::string CVariant::ToText() const {
    char buffer[64];
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return {};
    case VT_BSTR:
        return bstrVal;
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
        // Ten significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3, but 1234567.891234
        // is shortened to 1234567.891.
        std::snprintf(buffer, sizeof buffer, "%.10g", ToDouble());
        return buffer;
    case VT_DATE:
        return COleDateTime(date).Format("%Y-%m-%d %H:%M:%S");
    default:
        return std::to_string(ToInt64());
    }
}

bool CVariant::operator==(const CVariant& other) const {
    // No conversion takes place: an I2 holding 5 does not equal an I4 holding 5.
    if (vt != other.vt)
        return false;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        return bstrVal == other.bstrVal;
    case VT_R4:
        return fltVal == other.fltVal;
    case VT_R8:
        return dblVal == other.dblVal;
    case VT_DATE:
        return date == other.date;
    case VT_DECIMAL:
        // Compares the stored form: 10 with scale 1 and 100 with scale 2 are both 1, yet count as
        // different.
        return decVal.scale == other.decVal.scale && decVal.sign == other.decVal.sign &&
               decVal.Hi32 == other.decVal.Hi32 && decVal.Lo64 == other.decVal.Lo64;
    default:
        return ToInt64() == other.ToInt64();
    }
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // comes last, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March = 0: April is 1, and (153 * 1 + 2) / 5 = 31, the
    // length of March.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative days; plain division
    // would round toward zero and give a negative day of era.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Works out to -25569. Subtracting it turns days since 1970 into OLE days; adding it goes back.
const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// m must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

} // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

bool COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    // The month is tested before DaysInMonth is called, and the short-circuit keeps a bad month
    // away from its table. A rejected date also resets m_dt to 0, so no earlier value survives.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        m_status = invalid;
        m_dt = 0;
        return false;
    }
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - kOleEpoch);
    const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
    // In an OLE date the fraction is a magnitude, even before the epoch. 29 December 1899 06:00 is
    // day -1 with 0.25, stored as -1.25; adding would give -0.75, which reads as 18:00 on the
    // 30th.
    m_dt = days >= 0 ? days + time : days - time;
    m_status = valid;
    return true;
}

// Does not look at m_status: after a failed SetDateTime the getters read day 0, 30 December 1899.
COleDateTime::Parts COleDateTime::Split() const {
    Parts p{};
    double whole = std::trunc(m_dt);
    int64_t days = static_cast<int64_t>(whole);
    // Rounds to the nearest second, because most times of day have no exact binary fraction and
    // truncation could lose a second.
    int64_t seconds = std::llround(std::fabs(m_dt - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += m_dt < 0 ? -1 : 1;
    }
    const int64_t civil = days + kOleEpoch;
    CivilFromDays(civil, p.year, p.month, p.day);
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.second = static_cast<int>(seconds % 60);
    // The extra 7 lifts the negative remainder of days before 1970. For the OLE epoch, -25569 % 7
    // is -5, and (-5 + 7 + 4) % 7 = 6, Saturday in kDays.
    p.dayOfWeek = static_cast<int>(((civil % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    p.dayOfYear = static_cast<int>(civil - DaysFromCivil(p.year, 1, 1)) + 1;
    return p;
}

// Each getter decodes the whole date again.
int COleDateTime::GetYear() const {
    return Split().year;
}
int COleDateTime::GetMonth() const {
    return Split().month;
}
int COleDateTime::GetDay() const {
    return Split().day;
}
int COleDateTime::GetHour() const {
    return Split().hour;
}
int COleDateTime::GetMinute() const {
    return Split().minute;
}
int COleDateTime::GetSecond() const {
    return Split().second;
}

std::string COleDateTime::Format(const std::string& format) const {
    if (m_status != valid)
        return m_status == null ? std::string() : std::string("Invalid DateTime");
    const Parts p = Split();
    std::string out;
    char buffer[32];
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone % at the end has no conversion letter and is copied as it stands.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char c = format[++i];
        switch (c) {
        case 'Y':
            std::snprintf(buffer, sizeof buffer, "%04d", p.year);
            break;
        case 'y':
            std::snprintf(buffer, sizeof buffer, "%02d", p.year % 100);
            break;
        case 'm':
            std::snprintf(buffer, sizeof buffer, "%02d", p.month);
            break;
        case 'd':
            std::snprintf(buffer, sizeof buffer, "%02d", p.day);
            break;
        case 'H':
            std::snprintf(buffer, sizeof buffer, "%02d", p.hour);
            break;
        case 'I':
            // Hours 0 and 12 both show as 12, and 13 shows as 01.
            std::snprintf(buffer, sizeof buffer, "%02d", p.hour % 12 == 0 ? 12 : p.hour % 12);
            break;
        case 'M':
            std::snprintf(buffer, sizeof buffer, "%02d", p.minute);
            break;
        case 'S':
            std::snprintf(buffer, sizeof buffer, "%02d", p.second);
            break;
        case 'j':
            std::snprintf(buffer, sizeof buffer, "%03d", p.dayOfYear);
            break;
        case 'p':
            std::snprintf(buffer, sizeof buffer, "%s", p.hour < 12 ? "AM" : "PM");
            break;
        case 'b':
            std::snprintf(buffer, sizeof buffer, "%.3s", kMonths[p.month - 1]);
            break;
        case 'B':
            std::snprintf(buffer, sizeof buffer, "%s", kMonths[p.month - 1]);
            break;
        case 'a':
            std::snprintf(buffer, sizeof buffer, "%.3s", kDays[p.dayOfWeek]);
            break;
        case 'A':
            std::snprintf(buffer, sizeof buffer, "%s", kDays[p.dayOfWeek]);
            break;
        case '%':
            std::snprintf(buffer, sizeof buffer, "%%");
            break;
        default:
            // An unknown conversion is written back unchanged, percent sign included.
            std::snprintf(buffer, sizeof buffer, "%%%c", c);
            break;
        }
        out += buffer;
    }
    return out;
}

CComError::CComError(uint32_t hr, const std::string& description, const std::string& source)
    : std::runtime_error(description), m_hr(hr), m_description(description), m_source(source) {}

// Depends on the code alone. kAdoErrProvider has no case and gives "Unspecified error", so the
// details of such an error are in Description().
std::string CComError::ErrorMessage() const {
    switch (m_hr) {
    case kAdoErrItemNotFound:
        return "Item cannot be found in the collection corresponding to the requested name or "
               "ordinal.";
    case kAdoErrNoCurrentRecord:
        return "Either BOF or EOF is True, or the current record has been deleted. Requested "
               "operation requires a current record.";
    case kAdoErrObjectClosed:
        return "Operation is not allowed when the object is closed.";
    case kAdoErrObjectOpen:
        return "Operation is not allowed when the object is open.";
    case kAdoErrInvalidArgument:
        return "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
               "with one another.";
    case kAdoErrNotSupported:
        return "Current provider does not support the necessary interface for this operation.";
    case kAdoErrDataConversion:
        return "Application uses a value of the wrong type for the current operation.";
    case kAdoErrConflict:
        return "Row cannot be located for updating. Some values may have been changed since it "
               "was last read.";
    default:
        return "Unspecified error";
    }
}

namespace AdoText {

// Counts the bytes that are not of the form 10xxxxxx, so "é", two bytes long, counts once.
size_t CodePoints(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Cuts just before the code point after the last one wanted, so a multi-byte character stays
// whole: two code points of "aéb" are the first three bytes. A shorter text comes back complete.
std::string FirstCodePoints(const std::string& text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// Changes ASCII letters only, without regard to the locale, so the bytes of multi-byte characters
// stay intact.
std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int CompareNoCase(const std::string& a, const std::string& b) {
    const std::string la = Lower(a), lb = Lower(b);
    return la < lb ? -1 : (la == lb ? 0 : 1);
}

std::string TrimLeft(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\r\n");
    return i == std::string::npos ? std::string() : text.substr(i);
}

std::string Trim(const std::string& text) {
    std::string out = TrimLeft(text);
    // TrimLeft has removed leading blanks, so npos here means that nothing is left.
    size_t j = out.find_last_not_of(" \t\r\n");
    return j == std::string::npos ? std::string() : out.substr(0, j + 1);
}

} // namespace AdoText
