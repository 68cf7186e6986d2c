// The message converter: column conversion, time stamps, raw-data renderings and the
// format-line conversion of the direct column conversions.
#include "Cores/decoding/ConverterEx.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/decoding/NarrowText.h"
#include "Cores/decoding/SignalNames.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>
#include <strings.h>

const char* const CConverterEx::m_strCopyTypes[3] = {"NO COPY", "KNOWN", "UNKNOWN"};

namespace {

// ConvertString gives this as the text, together with false, for a line whose function name it
// does not know.
const char kNotUnderstandable[] = "Error in Database - 'Printf' line is not understandable.";

// Compares with case. A text shorter than the prefix does not match.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The setting is an exponent: 0 gives 1 byte, 2 gives 4, and a setting of 5 is clamped to 3 and
// gives 8.
int ElementSize() {
    // 1, 2, 4 or 8 bytes; larger settings would not fit one printed number.
    const int shift = std::clamp(CFormatData::Instance()->m_nRawDataFor, 0, 3);
    return 1 << shift;
}

// Elements of size bytes, little-endian, a short last one filled with zero bytes; each printed
// with twice its size in digits and a blank.
void AppendElements(std::string& text, const uint8_t* data, size_t length, int size, bool decimal) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A short cut for the plain hex dump, with the same output as the loop below: the string grows
    // once, by three characters a byte, and is filled in place. 01 AB gives "01 AB ".
    if (!decimal && size == 1) {
        const size_t at = text.size();
        text.resize(at + length * 3);
        char* out = text.data() + at;
        for (size_t i = 0; i < length; ++i) {
            *out++ = kHex[data[i] >> 4];
            *out++ = kHex[data[i] & 0xF];
            *out++ = ' ';
        }
        return;
    }
    const auto step = static_cast<size_t>(size);
    // Example with size 2: the bytes 01 02 03 print as "0201 0003 " in hex and as "0513 0003 " in
    // decimal. The inner loop stops at the end of the data, which leaves the upper bytes of a
    // short element zero.
    for (size_t i = 0; i < length; i += step) {
        unsigned long long value = 0;
        for (size_t b = 0; b < step && i + b < length; ++b)
            value |= static_cast<unsigned long long>(data[i + b]) << (8 * b);
        AppendFormat(text, decimal ? "%*.*llu " : "%*.*llX ", size * 2, size * 2, value);
    }
}

// A title is left out when it is missing from the requests or its value there is -1.
bool Wanted(const ColumnRequests& requests, const std::string& title) {
    const auto found = requests.find(title);
    return found != requests.end() && found->second != -1;
}

// Fills out through make when the title is wanted; a failure for lack of memory is shown to
// the user and counts as not filled.
template <typename Make>
int Fill(FieldStruct& out, const char* title, const ColumnRequests& requests, const char* failure,
         Make make) {
    // The request test comes first, so make runs only for a wanted column. The result, 1 or 0,
    // tells the caller whether out holds a new field; on 0 for an unwanted title, out still has
    // its earlier content.
    try {
        if (!Wanted(requests, title))
            return 0;
        out.m_strTitle = title;
        out.m_strValue.clear();
        make(out.m_strValue);
        return 1;
    } catch (const std::bad_alloc&) {
        Platform::ShowMessage(std::string("Memory overflow: ") + failure + " failed!", "",
                              Platform::MB_OK);
        return 0;
    }
}

// Direction 1 names its device directly; for the others it is derived from the lowest set bit of
// the mask. Mask 4 has bit 2, so the index is 2 and the text "Device 1". A mask of 0 and one with
// bit 0 set both give index 0 and so "No Device".
std::string DeviceText(CKEVOMessage* message, bool limit) {
    int device = 0;
    if (message->m_Direction == 1) {
        device = message->m_Device;
    } else {
        const int index = CConverterEx::GetTargetDeviceIndex(
            static_cast<CSerialzeData::eDirection>(message->m_DeviceMask));
        if (index == 0)
            return "No Device";
        device = index - 1;
    }
    // With limit set, a number outside 0 to 4 is shown as device 0; only the DIAG conversion asks
    // for this.
    if (limit && (device < 0 || device > 4))
        device = 0;
    std::string text = "Device ";
    AppendSigned(text, device);
    return text;
}

// Fixed width with leading zeros, such as "09:05:07.042".
std::string PCTimeText(CKEVOMessage* message) {
    const SYSTEMTIME& t = message->m_PCTime.m_time;
    std::string text;
    AppendFormat(text, "%2.2u:%2.2u:%2.2u.%3.3u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// The decimal number between from and to (optional sign); 0 when there is none.
long ParseCount(const std::string& text, size_t from, size_t to) {
    // Reads up to the first character that is not a digit, so empty brackets or a name between
    // them give 0. ConvertString takes each result below 1 as a sign that the count stands in the
    // data.
    size_t i = from;
    bool negative = false;
    if (i < to && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < to && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here also keeps value within a 32-bit long: it was at most 0xFFFFFF before the
        // last digit was added.
        if (value > 0xFFFFFF)
            break; // no format names more elements than its data can hold
    }
    return negative ? -value : value;
}

} // namespace

// --- the result of one row ----------------------------------------------------------------------

CConversionResult::CConversionResult(std::initializer_list<Entry> entries) {
    // Goes through operator[], which keeps keys unique; of two entries with the same key the later
    // text wins.
    for (const Entry& entry : entries)
        (*this)[entry.first] = entry.second;
}

namespace {

// Equal keys. Keys are short: up to 16 bytes are compared with two overlapping loads.
inline bool SameKey(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n > 16)
        return std::memcmp(p, q, n) == 0;
    // For 8 to 16 bytes the first and the last eight are compared. With 11 bytes these are 0-7 and
    // 3-10: the overlap does no harm and no byte beyond the key is read. memcpy makes the loads
    // independent of alignment.
    if (n >= 8) {
        uint64_t x[2], y[2];
        std::memcpy(&x[0], p, 8);
        std::memcpy(&x[1], p + n - 8, 8);
        std::memcpy(&y[0], q, 8);
        std::memcpy(&y[1], q + n - 8, 8);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    // The same scheme for 4 to 7 bytes, with four-byte loads.
    if (n >= 4) {
        uint32_t x[2], y[2];
        std::memcpy(&x[0], p, 4);
        std::memcpy(&x[1], p + n - 4, 4);
        std::memcpy(&y[0], q, 4);
        std::memcpy(&y[1], q + n - 4, 4);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

} // namespace

// Looks through the live entries once, in a circle that begins at m_next, and answers m_live when
// the key is not there. A hit moves m_next behind it even though the method is const, so the order
// of earlier lookups affects speed but not the result.
size_t CConversionResult::Search(const std::string& key) const {
    const size_t n = m_live;
    for (size_t step = 0, i = m_next; step < n; ++step, ++i) {
        if (i >= n)
            i = 0;
        if (SameKey(m_entries[i].first, key)) {
            m_next = i + 1;
            return i;
        }
    }
    return n;
}

// The entry after the previous one is tried in the caller, the whole search only out of line:
// a row's lookups mostly end at that first probe.
inline size_t CConversionResult::IndexOf(const std::string& key) const {
    // m_next may equal m_live after the last entry was used; the probe then starts over at the
    // first.
    const size_t n = m_live;
    const size_t i = m_next < n ? m_next : 0;
    if (i < n && SameKey(m_entries[i].first, key)) {
        m_next = i + 1;
        return i;
    }
    return Search(key);
}

// Finds or adds a column. The entries below m_live belong to this row; those from m_live on are
// left from earlier rows and are kept for their keys and string memory. A new column takes over a
// kept entry with its key if there is one, otherwise it gets a new entry.
std::string& CConversionResult::operator[](const std::string& key) {
    // Keys are unique over live and kept entries alike, so the kept entry next in line, the
    // previous row's key at this place, answers without a search of the row.
    size_t kept = m_live;
    // m_next at the end of the live part means that the last access was to the last live entry, or
    // that the row is empty, so the next key is probably a new one.
    const bool appending = m_next >= m_live && kept < m_entries.size();
    if (!appending || !SameKey(m_entries[kept].first, key)) {
        const size_t i = IndexOf(key);
        if (i < m_live)
            return m_entries[i].second;
        // The key is not live, so the rest of the kept part is searched before an entry is added;
        // adding one at once could leave the same key in the table twice.
        while (kept < m_entries.size() && !SameKey(m_entries[kept].first, key))
            ++kept;
    }
    if (kept == m_entries.size())
        m_entries.emplace_back(key, std::string());
    // Brings the entry to the end of the live part. Example: after a row with A, B, C the next
    // asks for A, C. C is found at place 2 and changes places with B, giving A, C, B with two
    // live.
    if (kept != m_live)
        std::swap(m_entries[kept], m_entries[m_live]);
    std::string& text = m_entries[m_live].second;
    // A kept entry still holds the text of an earlier row.
    text.clear();
    // Points m_next at the next kept entry, which is what the short test at the top relies on for
    // the following key.
    m_next = ++m_live;
    return text;
}

// For columns that must exist: a missing key throws, where Find answers null and operator[] would
// add it.
const std::string& CConversionResult::at(const std::string& key) const {
    const std::string* text = Find(key);
    if (!text)
        throw std::out_of_range("no column " + key);
    return *text;
}

const std::string* CConversionResult::Find(const std::string& key) const {
    const size_t i = IndexOf(key);
    return i < m_live ? &m_entries[i].second : nullptr;
}

void CConversionResult::clear() {
    // The keys stay for the next row, which mostly asks for the same ones in the same order.
    m_live = 0;
    // With both at zero, the first key of the next row is compared with the first kept entry right
    // away.
    m_next = 0;
}

// The order of the columns does not matter. With equal sizes and unique keys it is enough to look
// up this side's entries in the other.
bool CConversionResult::operator==(const CConversionResult& other) const {
    if (size() != other.size())
        return false;
    for (const Entry& entry : *this) {
        const std::string* text = other.Find(entry.first);
        if (!text || *text != entry.second)
            return false;
    }
    return true;
}

// --- the converter -------------------------------------------------------------------------------

CConverterEx::CConverterEx(int device, void*)
    : m_nDevice(device), m_pReader(std::make_unique<CMessageReaderEx>()) {}

CConverterEx::~CConverterEx() = default;

// --- column conversion ---------------------------------------------------------------------------

bool CConverterEx::ConvertMessage(MessageConversionData* data, ConversionResult& result,
                                  const std::vector<COneField>& columns) {
    // Fills one row for the given columns through the reader's decoder. The message has to be set
    // before the decoder is asked for. A failure in either stage is logged with its own text and
    // answers false, so exceptions do not reach the caller.
    try {
        m_pReader->SetMessage(data);
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterEx", "ConvertMessage"),
                     "====>set message failed!!!");
        return false;
    }
    try {
        CDiagMessageEx* decoder = m_pReader->GetDecoder();
        for (const COneField& column : columns) {
            // Depends on the column types between these two being numbered without a gap. Types
            // outside the range are skipped and get no entry in the row.
            if (column.m_nType < COLUMN_DEBUG_LEVEL || column.m_nType > COLUMN_TARGET_TIME)
                continue;
            // The decoder writes straight into the row's entry. When the method ends with false,
            // columns filled up to then remain in result, so the caller must go by the return
            // value.
            std::string& text = result[column.m_strKey];
            switch (column.m_nType) {
            case COLUMN_DEBUG_LEVEL:
                decoder->GetDebugLevelStr(text);
                break;
            case COLUMN_DEVICE:
                decoder->GetDeviceStr(text);
                break;
            case COLUMN_DATA_HEX:
                decoder->GetDataHexStr(text);
                break;
            case COLUMN_MESSAGE_NUMBER:
                decoder->GetMessageNumberStr(text);
                break;
            case COLUMN_DATA_LENGTH:
                decoder->GetDataLenStr(text);
                break;
            case COLUMN_DATA:
                decoder->GetDataStr(text);
                if (text.empty())
                    return false; // the message is not shown
                break;
            case COLUMN_MODULE_NAME:
                decoder->GetModuleNameStr(text);
                break;
            case COLUMN_PC_TIME:
                decoder->GetPCTimeStampStr(text);
                break;
            case COLUMN_SFN:
                decoder->GetSFNStr(text);
                break;
            case COLUMN_SUB_NAME:
                decoder->GetSubNameStr(text);
                break;
            // Within the range tested above this is COLUMN_TARGET_TIME.
            default:
                decoder->GetCommTSStr(text);
                break;
            }
        }
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterEx", "ConvertMessage"),
                     "=====>Parsing message failed!");
        return false;
    }
    return true;
}

int CConverterEx::GetRawMessagePresentation() {
    return CFormatData::Instance()->m_nRawMsgPresentation;
}

// The number of the lowest set bit: 0x0C gives 2. An empty mask needs its own branch, since
// countr_zero would answer 32; it shares the answer 0 with a mask whose bit 0 is set.
int CConverterEx::GetTargetDeviceIndex(CSerialzeData::eDirection mask) {
    const auto bits = static_cast<uint32_t>(mask);
    return bits == 0 ? 0 : std::countr_zero(bits);
}

// On false, for a null message, type and id are left as they were.
bool CConverterEx::GetMsgIdGkiIdDspCode(CKEVOMessage* message, EMessageType& type, uint32_t& id) {
    if (!message)
        return false;
    message->IsDiagProtocol(); // makes sure the payload decoder exists
    type = message->m_Protocol == 1 ? MESSAGE_TYPE_DIAG : MESSAGE_TYPE_OTHER;
    id = message->GetMsgId();
    return true;
}

// --- time stamps and raw data --------------------------------------------------------------------

void CConverterEx::FormatTimeStamp(uint32_t ticks, std::string& text) {
    // Two settings decide the result: one the clock, and with it the conversion to time, the other
    // the layout. For a clock setting outside 0 to 3 the text is left as it was, so callers pass
    // in an empty one.
    const CFormatData* settings = CFormatData::Instance();
    const int textFormat = settings->m_nTimeStampTxtFormat;
    switch (settings->m_nTimeStampFormat) {
    case 0:
        text.clear();
        AppendUnsigned(text, ticks);
        return;
    case 1:
    case 3: {
        // Tenths of microseconds of a 3.6864 MHz or a 3.25 MHz clock.
        const uint64_t t = ticks;
        // Widened to 64 bits, because the product overflows 32 bits even for small tick counts.
        // Adding 1843, half the divisor, rounds the first clock to the nearest tenth; the second
        // is cut off. 3250 ticks of the second give 10000 tenths, which is 1 ms.
        const uint64_t tenths =
            settings->m_nTimeStampFormat == 1 ? (t * 10000 + 1843) / 3686 : t * 10000000 / 3250000;
        const auto tenth = static_cast<unsigned>(tenths % 10);
        const uint64_t micros = tenths / 10;
        const auto us = static_cast<unsigned>(micros % 1000);
        const auto ms = static_cast<unsigned>(micros / 1000 % 1000);
        const auto seconds = static_cast<unsigned>(micros / 1000000);
        // A 32-bit tick count lasts less than half an hour at these rates, so there is no field
        // for hours and the minutes fit 16 bits.
        const auto minutes = static_cast<uint16_t>(seconds / 60);
        text.clear();
        if (textFormat == 0)
            AppendFormat(text, "%2.2u:%2.2u.%3.3u.%3.3u.%u", static_cast<unsigned>(minutes),
                         seconds % 60, ms, us, tenth);
        else
            AppendFormat(text, "%u.%3.3u.%3.3u.%u", seconds, ms, us, tenth);
        return;
    }
    case 2: {
        // Ticks of the 32768 Hz clock.
        const uint64_t micros = static_cast<uint64_t>(ticks) * 1000000 / 32768;
        // Example: 49152 ticks are 1500000 microseconds, so seconds is 1, ms 500 and us 0.
        const auto us = static_cast<unsigned>(micros % 1000);
        const auto ms = static_cast<unsigned>(micros / 1000 % 1000);
        const auto seconds = static_cast<unsigned>(micros / 1000000);
        const auto minutes = static_cast<uint16_t>(seconds / 60);
        const auto hours = static_cast<uint16_t>(minutes / 60);
        // Those 1.5 seconds print as "00:00:01.500.000" in layout 2, "00:01.500.000" in layout 0
        // and "1.500.000" in layout 1. Each branch clears the text itself, so another layout
        // number leaves it unchanged.
        if (textFormat == 2) {
            text.clear();
            AppendFormat(text, "%2.2u:%2.2u:%2.2u.%3.3u.%3.3u", static_cast<unsigned>(hours),
                         static_cast<unsigned>(minutes % 60), seconds % 60, ms, us);
        } else if (textFormat == 0) {
            text.clear();
            // Without hours the minutes run on past 59: 3725 seconds show as 62:05.
            AppendFormat(text, "%2.2u:%2.2u.%3.3u.%3.3u", static_cast<unsigned>(minutes),
                         seconds % 60, ms, us);
        } else if (textFormat == 1) {
            text.clear();
            AppendFormat(text, "%u.%3.3u.%3.3u", seconds, ms, us);
        }
        return;
    }
    default:
        return;
    }
}

// The usual raw dump. Only the setting 'u' selects decimal, other values give hex; the element
// size comes from the settings too. The text is replaced, not extended, and null or empty data
// leaves it empty.
void CConverterEx::FormatData(const uint8_t* data, int length, std::string& text) {
    text.clear();
    if (!data || length <= 0)
        return;
    const bool decimal = CFormatData::Instance()->m_nRawDataConversion == 'u';
    AppendElements(text, data, static_cast<size_t>(length), ElementSize(), decimal);
}

// As FormatData, but decimal whatever the conversion setting says.
void CConverterEx::FormatDataEx(const uint8_t* data, int length, std::string& text) {
    text.clear();
    if (!data || length <= 0)
        return;
    AppendElements(text, data, static_cast<size_t>(length), ElementSize(), true);
}

std::string CConverterEx::FormatDSPData(const uint8_t* data, int length) {
    std::string text;
    if (!data)
        return text;
    // Pairs of bytes as little-endian words in lower-case hex: 34 12 gives "1234 ". Unlike in
    // AppendElements, an odd last byte is left out, not filled up.
    for (int i = 0; i + 1 < length; i += 2)
        AppendFormat(text, "%4.4x ", static_cast<unsigned>(data[i] | (data[i + 1] << 8)));
    return text;
}

void CConverterEx::ConvertRawDataMessage(CKEVOMessage* message, std::string& text) {
    text.clear();
    if (!message)
        return;
    const uint8_t* payload = message->GetPayload();
    // A negative length counts as no data; the cast alone would turn it into a huge one.
    const auto length = static_cast<size_t>(std::max(message->GetLength(), 0));
    const int direction = message->m_Direction;
    const int presentation = GetRawMessagePresentation();
    // The presentation setting applies to directions 1 and 3 only. Other messages, and these too
    // with setting 0, are shown as text by the last line. A setting above 2 leaves the text empty.
    if ((direction == 1 || direction == 3) && presentation != 0) {
        if (presentation == 1) {
            FormatData(payload, static_cast<int>(length), text);
        } else if (presentation == 2) {
            AppendCleanLine(text, payload, length, true);
            // FormatData clears its target, so the dump needs a string of its own. It ends with a
            // blank already, which is why the closing bracket has none: "[ 01 AB ]".
            std::string raw;
            FormatData(payload, static_cast<int>(length), raw);
            text += " [ ";
            text += raw;
            text += "]";
        }
        return;
    }
    AppendCleanLine(text, payload, length, false);
}

// Handles only prototypes whose first parameter starts with "char" in either case: "f(CHAR* s)" is
// taken, "f(const char* s)" is not. For the rest it answers false and leaves text alone, so the
// caller can choose another rendering.
bool CConverterEx::FormatExportedFunctionData(const std::string& prototype, const uint8_t* data,
                                              int length, std::string& text) {
    const size_t paren = prototype.find('(');
    if (paren == std::string::npos)
        return false;
    size_t at = paren + 1;
    while (at < prototype.size() && (prototype[at] == ' ' || prototype[at] == '\t'))
        ++at;
    if (prototype.size() - at < 4 || strncasecmp(prototype.c_str() + at, "char", 4) != 0)
        return false;
    text.clear();
    if (data && length > 0) {
        // The string ends at its zero byte or at the end of the data, so it need not be
        // terminated. Missing data gives an empty text and still true.
        size_t stop = 0;
        while (stop < static_cast<size_t>(length) && data[stop] != 0)
            ++stop;
        AppendNarrowText(text, data, stop);
    }
    return true;
}

// --- format-line conversion ----------------------------------------------------------------------

std::string CConverterEx::ConvertParam(char letter, bool isLong, const uint8_t*& cursor,
                                       bool aligned, int, int) {
    // Converts one value at cursor and moves cursor behind it. It works inside the range that
    // ConvertString has set up in m_pDataStart and m_pEndOfData. When the value does not fit in
    // the rest, the text is empty and the cursor stays where it was.
    std::string text;
    if (!cursor || !m_pDataStart || cursor < m_pDataStart || cursor > m_pEndOfData)
        return text;
    const size_t pos = Offset(cursor);
    const size_t end = EndOffset();
    // Aligning can push the offset past the end, so that is tested first; otherwise the unsigned
    // subtraction would wrap round and accept it.
    auto fits = [end](size_t at, size_t n) { return at <= end && end - at >= n; };
    // Rounds up to a multiple of n, which must be a power of two: offset 5 with n = 4 becomes 8.
    // It counts from the start of the arguments, not from a memory address.
    auto align = [aligned](size_t at, size_t n) { return aligned ? (at + n - 1) & ~(n - 1) : at; };
    auto read = [this](size_t at, size_t n) {
        // Puts the value together byte by byte, lowest first, so neither the host's byte order nor
        // the position in memory matters.
        uint32_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= static_cast<uint32_t>(m_pDataStart[at + i]) << (8 * i);
        return value;
    };
    const bool zeros = CFormatData::Instance()->m_nLeadingZeros != 0;

    switch (letter) {
    case 'X':
    case 'x':
    case 'd':
    case 'u':
    case 'o':
    case 't': {
        // Without the l prefix these letters take two bytes; a time stamp takes four in either
        // case.
        const size_t width = (isLong || letter == 't') ? 4 : 2;
        const size_t at = align(pos, width);
        if (!fits(at, width))
            return text;
        const uint32_t value = read(at, width);
        // Counted from the aligned position, so skipped padding is consumed with the value.
        cursor = m_pDataStart + at + width;
        switch (letter) {
        case 'X':
            // "%4.4X" or "%8.8lX" with leading zeros, else "%X" or "%lX"
            AppendHex(text, value, zeros ? static_cast<int>(width * 2) : 1, true);
            break;
        case 'x':
            AppendHex(text, value, zeros ? static_cast<int>(width * 2) : 1, false);
            break;
        case 'd':
            // The cast to the stored width brings back the sign: the bytes FE FF give -2 for %d,
            // where %u prints 65534.
            if (width == 4)
                AppendSigned(text, static_cast<int32_t>(value));
            else
                AppendSigned(text, static_cast<int16_t>(value));
            break;
        case 'u':
            AppendUnsigned(text, value);
            break;
        case 'o':
            AppendFormat(text, "%o", value);
            break;
        default:
            // The time stamp follows the user's clock and layout settings instead of a fixed
            // format.
            FormatTimeStamp(value, text);
            break;
        }
        return text;
    }
    case 'b':
    case 'c': {
        if (!fits(pos, 1))
            return text;
        const uint8_t byte = m_pDataStart[pos];
        cursor = m_pDataStart + pos + 1;
        // 'b' prints the byte as a number from 0 to 255. For 'c' a zero byte is consumed but gives
        // no text.
        if (letter == 'b') {
            AppendSigned(text, byte);
        } else if (byte != 0) {
            const char ch = static_cast<char>(byte);
            AppendNarrowText(text, &ch, 1);
        }
        return text;
    }
    case 's': {
        // Stops at the terminator or at the end of the data. The cursor then skips the terminator
        // if there was one, so the next value starts right behind the string.
        size_t stop = pos;
        while (stop < end && m_pDataStart[stop] != 0)
            ++stop;
        AppendNarrowText(text, m_pDataStart + pos, stop - pos);
        cursor = m_pDataStart + (stop < end ? stop + 1 : stop);
        return text;
    }
    // An unknown letter prints nothing and consumes nothing, so the values after it are still read
    // from the right place.
    default:
        return text;
    }
}

bool CConverterEx::ConvertString(const std::string& line, const uint8_t*& cursor, int remaining,
                                 bool aligned, bool& isStructure, std::string& structureName,
                                 std::string& text, int flag, int device) {
    // Renders one format line of the database: a function name, then the format in double quotes.
    // The name selects the treatment: plain text, a structure or printf-like conversion. Without
    // two quotes the answer is false with an empty text.
    text.clear();
    const size_t first = line.find('"');
    const size_t second = first == std::string::npos ? first : line.find('"', first + 1);
    if (second == std::string::npos)
        return false;
    const std::string body = line.substr(first + 1, second - first - 1);

    // The bounds for ConvertParam are set before the early returns. They remain set after the
    // call, and ConvertMessage_DIAG uses m_pEndOfData to find the bytes that are left. A null
    // cursor or no data makes an empty range.
    m_pDataStart = cursor;
    m_pEndOfData = cursor && remaining > 0 ? cursor + remaining : cursor;

    // With no arguments the format itself is shown, its placeholders included, whichever function
    // the line names; isStructure is then not set.
    if (remaining < 1 || !cursor || StartsWith(line, "diagTextPrintf")) {
        text = body;
        return true;
    }
    if (StartsWith(line, "diagStructPrintf")) {
        isStructure = true;
        std::string result = body;
        // Example: the body Cfg %S{T_CFG} sets structureName to T_CFG and gives the text "Cfg
        // {T_CFG}". With presentation 1 and the data 01 02 as hex bytes it gives "Cfg { 01 02 }".
        const size_t mark = result.find("%S");
        if (mark != std::string::npos) {
            const size_t open = result.find('{', mark + 2);
            const size_t close = open == std::string::npos ? open : result.find('}', open + 1);
            if (close != std::string::npos) {
                structureName = result.substr(open + 1, close - open - 1);
                if (CFormatData::Instance()->m_nStrucruePresentaion == 1) {
                    std::string raw;
                    FormatData(cursor, static_cast<int>(m_pEndOfData - cursor), raw);
                    // Done before the mark is erased, because open and close were measured with
                    // the mark still in the string.
                    result.replace(open, close - open + 1, "{ " + raw + "}");
                }
            }
            result.erase(mark, 2);
        }
        // The cursor has not moved, so the caller can still show the structure's bytes.
        text = std::move(result);
        return true;
    }
    if (!StartsWith(line, "diagPrintf")) {
        text = kNotUnderstandable;
        return false;
    }

    // Walks the body from one percent sign to the next. i is the first character not yet handled;
    // the plain text up to the sign is copied, then the conversion is worked out and i is set
    // behind it.
    const size_t size = body.size();
    size_t i = 0;
    while (i < size) {
        const size_t pos = body.find('%', i);
        if (pos == std::string::npos) {
            text.append(body, i, std::string::npos);
            break;
        }
        text.append(body, i, pos - i);
        // A percent sign at the very end has no letter and is printed as it stands.
        if (pos + 1 == size) {
            text += '%';
            break;
        }
        const char c = body[pos + 1];
        // A percent sign before a blank is ordinary text: in "50 % of %u" the piece "% of " is
        // copied and the scan goes on at %u.
        if (c == ' ' || c == '%') {
            const size_t next = body.find('%', pos + 1);
            if (next == std::string::npos) {
                text.append(body, pos, std::string::npos);
                break;
            }
            text.append(body, pos, next - pos);
            i = next;
            continue;
        }

        // Collected for each conversion: the letter, its width, where the text goes on, and in
        // open the place of a bracket that makes it an array.
        char letter = c;
        bool isLong = false;
        size_t after = pos + 2; // past the conversion letter
        size_t open = std::string::npos;
        if ((c == 'E' || c == 'T' || c == 'e') && pos + 2 < size && body[pos + 2] == '{' &&
            body.find('}', pos + 3) != std::string::npos) {
            const size_t close = body.find('}', pos + 3);
            m_strTypeName = body.substr(pos + 3, close - pos - 3);
            if (close + 1 < size && body[close + 1] == '[')
                open = close + 1;
            else if (close + 2 < size && body[close + 2] == '[')
                open = close + 2;
            if (open == std::string::npos) {
                i = close + 1;
                continue;
            }
        } else {
            // The real letter follows the l. If the body ends there it becomes a zero character,
            // which ConvertParam ignores.
            if (c == 'l') {
                isLong = true;
                letter = pos + 2 < size ? body[pos + 2] : '\0';
                after = pos + 3;
            }
            // The bracket may stand up to four places behind the percent sign, so "%d[4]",
            // "%ld[4]" and "%ld [4]" are all arrays.
            for (size_t k = pos + 2; k <= pos + 4 && k < size; ++k) {
                if (body[k] == '[') {
                    open = k;
                    break;
                }
            }
        }

        // A single value. When the data has run out it adds nothing, and the rest of the line is
        // still printed.
        if (open == std::string::npos) {
            text += ConvertParam(letter, isLong, cursor, aligned, flag, device);
            // For a body ending in "%l" after lies one beyond the end, hence the limit.
            i = std::min(after, size);
            continue;
        }

        const size_t close = body.find(']', open);
        // Without a closing bracket the number is read up to the end of the body, and the
        // conversion ends there too.
        long count = ParseCount(body, open + 1, close == std::string::npos ? size : close);
        if (count < 1) {
            // The count precedes the elements, in the elements' own width.
            const size_t pos0 = cursor >= m_pDataStart ? Offset(cursor) : EndOffset();
            // Example: "%d[]" on the bytes 02 00 05 00 07 00 reads the count 2 from the first two
            // and prints "5, 7".
            size_t width = 0;
            bool isSigned = false;
            if (letter == 'X' || letter == 'o' || letter == 'u' || letter == 'x') {
                width = isLong ? 4 : 2;
            } else if (letter == 'd') {
                width = isLong ? 4 : 2;
                isSigned = true;
            } else if (letter == 'b' || letter == 'c') {
                width = 1;
            }
            // Letters without a width here, such as s and t, cannot carry a count in the data and
            // so print no elements.
            count = 0;
            if (width > 0) {
                // The same alignment rule as in ConvertParam; with a different one the count and
                // the elements would be read from shifted places.
                const size_t at = (aligned && width > 1) ? (pos0 + width - 1) & ~(width - 1) : pos0;
                if (at > EndOffset() || EndOffset() - at < width)
                    return false; // the count itself lies beyond the data
                uint32_t raw = 0;
                for (size_t b = 0; b < width; ++b)
                    raw |= static_cast<uint32_t>(m_pDataStart[at + b]) << (8 * b);
                // A negative count is kept as such and makes the loop below run zero times.
                if (isSigned)
                    count = width == 4 ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw);
                else
                    count = static_cast<long>(raw);
                cursor = m_pDataStart + at + width;
            }
        }
        for (long k = 0; k < count; ++k) {
            const std::string element = ConvertParam(letter, isLong, cursor, aligned, flag, device);
            // An element without text ends the conversion with false, while text keeps the
            // elements printed so far. This also bounds the loop: however large the count, it
            // stops when the data is used up.
            if (element.empty())
                return false;
            if (k > 0)
                text += ", ";
            text += element;
        }
        i = close == std::string::npos ? size : close + 1;
    }
    return true;
}

// --- direct conversions --------------------------------------------------------------------------

bool CConverterEx::ConvertMessage_RAW(MessageConversionData* data, ConversionResult& result,
                                      const ColumnRequests& requests) {
    // Shows a message without decoding its protocol: device, PC time and the payload in the form
    // that the settings choose.
    if (!data || !data->m_pMessage || data->m_pMessage->IsEmpty())
        return false;
    CKEVOMessage* message = data->m_pMessage;
    FieldStruct field;
    // One field object serves all columns. Its value is moved into the row, and the next getter
    // clears it before filling it again.
    auto keep = [&](int wanted) {
        if (wanted)
            result[field.m_strTitle] = std::move(field.m_strValue);
    };
    keep(GetCommDevice(field, DeviceText(message, false), requests));
    keep(GetPCTimeStamp(field, PCTimeText(message), requests));
    std::string text;
    ConvertRawDataMessage(message, text);
    keep(GetData(field, text, requests));
    return true;
}

bool CConverterEx::ConvertMessage_DIAG(MessageConversionData* data, ConversionResult& result,
                                       const ColumnRequests& requests) {
    // Decodes the message's header into columns, then looks up its format line in the database of
    // its device and renders the arguments with it. Unwanted columns are skipped by the getters,
    // so the steps here need no tests of their own.
    if (!data || !data->m_pMessage)
        return false;
    CKEVOMessage* message = data->m_pMessage;
    // Has to come before the header getters below, which rely on the decoder that it prepares.
    message->IsDiagProtocol();
    FieldStruct field;
    auto keep = [&](int wanted) {
        if (wanted)
            result[field.m_strTitle] = std::move(field.m_strValue);
    };

    keep(GetCommDevice(field, DeviceText(message, true), requests));
    keep(GetDiagSap(field, message->GetDiagSap(), requests));
    // The counter fills two columns, in decimal here and in hex as SFN: 26 gives "26" and "001a".
    keep(GetDiagCounter(field, message->GetMsgCtr(), requests));
    keep(GetSFN(field, message->GetMsgCtr(), requests));
    keep(GetModuleID(field, static_cast<uint16_t>(message->GetModuleID(true)), requests));
    keep(GetMessageID(field, static_cast<int>(message->GetMsgId()), requests));
    keep(GetExtraData(field, message->GetExtraData(), requests));
    keep(GetDataLength(field, message->GetDataLen(), requests));
    keep(GetSourceID(field, message->GetSrcId(), requests));
    keep(GetServiceID(field, message->GetService(), requests));
    keep(GetChannelID(field, message->GetChannel(), requests));
    keep(GetFrameNumber(field, message->GetFrameNum(), requests));
    const uint32_t ticks = message->GetTargetTs();
    // Both kinds of message share m_nLastTargetTs, so a difference is taken from the message
    // converted before, whichever kind that was. The unsigned subtraction for App messages carries
    // across a counter overflow: 0x10 after 0xFFFFFFF0 gives 32.
    if (message->IsApp()) {
        keep(GetAppTimeStamp(field, ticks, requests));
        keep(GetAppTSDiff(field, ticks - m_nLastTargetTs, requests));
    } else {
        keep(GetCommTimeStamp(field, ticks, requests));
        keep(GetCommTSDiff(field, ticks, requests));
    }
    // Only after the difference columns, which need the previous value. It is updated even if no
    // time column is wanted.
    m_nLastTargetTs = ticks;

    // The record's table set stays alive for as long as record is held.
    EnumValsRecordPtr record;
    const int device = message->GetDevice();
    // A negative device number has no manager; the message is then treated like one that the
    // database does not know.
    if (CConverterManager* manager = device >= 0 ? CConverterManager::Instance(device) : nullptr) {
        const auto id = static_cast<int>(message->GetMsgId());
        record = message->m_Direction == 1 ? manager->GetReportRecord(0, id, false)
                                           : manager->GetCommandRecord(0, id, false);
    }
    const uint8_t* args = message->GetData(0);
    // Without arguments the length is forced to 0, which makes ConvertString show the bare format.
    const int length = args ? message->GetDataLen() : 0;
    std::string text;
    if (record) {
        keep(GetModuleName(field, record->m_moduleName, requests));
        keep(GetSubName(field, record->m_subName, requests));
        // An exception while rendering costs only the text of this column: the header columns
        // filled above stay, and the row still counts as converted.
        try {
            const uint8_t* cursor = args;
            bool isStructure = false;
            std::string structureName;
            const bool converted =
                ConvertString(record->m_formatLine, cursor, length, message->IsAligned(),
                              isStructure, structureName, text, 0, device);
            if (!converted) {
                // The text is not discarded: what could be rendered before the data failed appears
                // in the Message column beside this remark.
                keep(GetUserRemarks(field, "Error in Data", requests));
            } else if (isStructure && structureName.empty()) {
                // A structure without a name in braces gets its bytes appended here, unless the
                // record's option is other than 0. The cursor is still at the first argument, so
                // the dump covers all of them.
                text += " - ";
                if (record->m_option == 0 && cursor && m_pEndOfData > cursor) {
                    std::string rest;
                    FormatData(cursor, static_cast<int>(m_pEndOfData - cursor), rest);
                    text += rest;
                }
            }
        } catch (const std::exception&) {
            text = "Error in data.";
        }
    } else {
        // An unknown message is identified by its numbers in the remark, and its whole payload is
        // dumped, not just the arguments.
        keep(GetUserRemarks(field, static_cast<int>(message->GetModuleID(true)),
                            static_cast<int>(message->GetMsgId()), ticks, requests));
        FormatData(message->GetPayload(), message->GetLength(), text);
    }
    keep(GetData(field, text, requests));
    keep(GetPCTimeStamp(field, PCTimeText(message), requests));
    return true;
}

// --- column getters ------------------------------------------------------------------------------

int CConverterEx::GetCommDevice(FieldStruct& out, const std::string& device,
                                const ColumnRequests& req) {
    // This getter and those below share one pattern: the title is the key in the requests and also
    // the key in the row, and the result is 1 when out was filled. The name passed as the fourth
    // argument appears only in the out-of-memory message.
    return Fill(out, "Comm Device", req, "GetCommDevice", [&](std::string& s) { s = device; });
}

int CConverterEx::GetDiagSap(FieldStruct& out, uint16_t sap, const ColumnRequests& req) {
    return Fill(out, "Diag SAP", req, "GetDiagSap", [&](std::string& s) { AppendSigned(s, sap); });
}

int CConverterEx::GetDiagCounter(FieldStruct& out, int counter, const ColumnRequests& req) {
    return Fill(out, "Diag Counter", req, "GetDiagCounter",
                [&](std::string& s) { AppendSigned(s, counter); });
}

int CConverterEx::GetSFN(FieldStruct& out, unsigned sfn, const ColumnRequests& req) {
    // Four lower-case hex digits at least, without a prefix.
    return Fill(out, "SFN", req, "GetSFN", [&](std::string& s) { AppendFormat(s, "%4.4x", sfn); });
}

int CConverterEx::GetModuleID(FieldStruct& out, uint16_t moduleId, const ColumnRequests& req) {
    return Fill(out, "ModuleID", req, "GetModuleID",
                [&](std::string& s) { AppendSigned(s, moduleId); });
}

int CConverterEx::GetMessageID(FieldStruct& out, int messageId, const ColumnRequests& req) {
    return Fill(out, "MessageID", req, "GetMessageID",
                [&](std::string& s) { AppendSigned(s, messageId); });
}

int CConverterEx::GetExtraData(FieldStruct& out, uint16_t counter, const ColumnRequests& req) {
    return Fill(out, "Extra Data", req, "GetExtraData",
                [&](std::string& s) { AppendFormat(s, "DIAG Counter=%d.", counter); });
}

int CConverterEx::GetDataLength(FieldStruct& out, int length, const ColumnRequests& req) {
    return Fill(out, "Length", req, "GetDataLength",
                [&](std::string& s) { AppendSigned(s, length); });
}

int CConverterEx::GetCommTimeStamp(FieldStruct& out, uint32_t ticks, const ColumnRequests& req) {
    return Fill(out, "UE Time", req, "GetCommTimeStamp",
                [&](std::string& s) { FormatTimeStamp(ticks, s); });
}

int CConverterEx::GetCommTSDiff(FieldStruct& out, uint32_t ticks, const ColumnRequests& req) {
    // The distance in either direction, so an earlier time stamp does not wrap round to a huge
    // value. It reads m_nLastTargetTs itself and must therefore run before the member is updated,
    // while GetAppTSDiff is handed a finished difference.
    const uint32_t difference =
        ticks >= m_nLastTargetTs ? ticks - m_nLastTargetTs : m_nLastTargetTs - ticks;
    return Fill(out, "Comm. TS Diff.", req, "GetCommTSDiff",
                [&](std::string& s) { FormatTimeStamp(difference, s); });
}

int CConverterEx::GetAppTimeStamp(FieldStruct& out, uint32_t ticks, const ColumnRequests& req) {
    return Fill(out, "App. Time Stamp", req, "Get AppTimeStamp",
                [&](std::string& s) { FormatTimeStamp(ticks, s); });
}

int CConverterEx::GetAppTSDiff(FieldStruct& out, uint32_t difference, const ColumnRequests& req) {
    return Fill(out, "App. TS Diff.", req, "GetAppTSDiff",
                [&](std::string& s) { FormatTimeStamp(difference, s); });
}

int CConverterEx::GetSourceID(FieldStruct& out, int sourceId, const ColumnRequests& req) {
    return Fill(out, "Source ID", req, "GetSourceID",
                [&](std::string& s) { AppendSigned(s, sourceId); });
}

// Both overloads fill the same column, so a second call for the same row would replace the first
// remark. ConvertMessage_DIAG uses this one only when no record was found.
int CConverterEx::GetUserRemarks(FieldStruct& out, int fileId, int messageId, uint32_t timeStamp,
                                 const ColumnRequests& req) {
    return Fill(out, "User Remarks", req, "GetUserRemarks", [&](std::string& s) {
        AppendFormat(s, "Report not found in DB - FileID = %d, MessageID = %d, TimeStamp = %u",
                     fileId, messageId, timeStamp);
    });
}

int CConverterEx::GetUserRemarks(FieldStruct& out, const std::string& remarks,
                                 const ColumnRequests& req) {
    return Fill(out, "User Remarks", req, "GetUserRemarks", [&](std::string& s) { s = remarks; });
}

int CConverterEx::GetDSPOpcode(FieldStruct& out, unsigned opcode, int length,
                               const ColumnRequests& req) {
    return Fill(out, "DSP Opcode", req, "GetDSPOpcode", [&](std::string& s) {
        std::string code;
        std::string size;
        AppendFormat(code, "0x%4.4x", opcode);
        // This part begins with a blank and the final format adds another, so the result has two:
        // "0x0012  [Len = 4]".
        AppendFormat(size, " [Len = %d]", length);
        AppendFormat(s, "%s %s", code.c_str(), size.c_str());
    });
}

int CConverterEx::GetSetID(FieldStruct& out, const std::string& name, unsigned id,
                           const ColumnRequests& req) {
    // The name, then the number in upper-case hex without padding, as in "NAME [0x1F]".
    return Fill(out, "Set ID", req, "GetSetID",
                [&](std::string& s) { AppendFormat(s, "%s [0x%X]", name.c_str(), id); });
}

int CConverterEx::GetSubOpcode(FieldStruct& out, const std::string& name, unsigned code, int length,
                               const ColumnRequests& req) {
    return Fill(out, "Sub Opcode", req, "GetSubOpcode", [&](std::string& s) {
        AppendFormat(s, "%s [0x%X] [Len = %d]", name.c_str(), code, length);
    });
}

int CConverterEx::GetData(FieldStruct& out, const std::string& text, const ColumnRequests& req) {
    return Fill(out, "Message", req, "GetData", [&](std::string& s) { s = text; });
}

namespace {

// The last entry of the name table is the answer for unknown ids. It is recognised by its address,
// not by comparing text. A known id 7 gives its name followed by " [7]", an unknown 900 gives
// "Unrecognized TaskID - 900".
void TaskText(std::string& s, uint16_t taskId) {
    const char* name = GetTaskName(taskId);
    if (name == g_TaskNames[g_TaskTableSize - 1]) {
        AppendFormat(s, "Unrecognized TaskID - %d", taskId);
        return;
    }
    s = name;
    AppendFormat(s, " [%d]", taskId);
}

} // namespace

int CConverterEx::GetSourceTaskID(FieldStruct& out, uint16_t taskId, const ColumnRequests& req) {
    return Fill(out, "Source Task ID", req, "GetSourceTaskID",
                [&](std::string& s) { TaskText(s, taskId); });
}

int CConverterEx::GetTargetTaskID(FieldStruct& out, uint16_t taskId, const ColumnRequests& req) {
    return Fill(out, "Target Task ID", req, "GetTargetTaskID",
                [&](std::string& s) { TaskText(s, taskId); });
}

// Unsigned, so values from 0x80000000 up do not turn negative.
int CConverterEx::GetFrameNumber(FieldStruct& out, uint32_t frame, const ColumnRequests& req) {
    return Fill(out, "Frame Number", req, "GetFrameNumber",
                [&](std::string& s) { AppendUnsigned(s, frame); });
}

int CConverterEx::GetFrameTicks(FieldStruct& out, uint32_t ticks, const ColumnRequests& req) {
    return Fill(out, "Frame Ticks", req, "GetFrameTicks",
                [&](std::string& s) { AppendUnsigned(s, ticks); });
}

int CConverterEx::GetSignalGroup(FieldStruct& out, const std::string& group,
                                 const ColumnRequests& req) {
    return Fill(out, "Signal Group", req, "GetSignalGroup", [&](std::string& s) { s = group; });
}

int CConverterEx::GetServiceID(FieldStruct& out, int serviceId, const ColumnRequests& req) {
    return Fill(out, "ServiceID", req, "GetServiceID",
                [&](std::string& s) { AppendSigned(s, serviceId); });
}

int CConverterEx::GetChannelID(FieldStruct& out, int channel, const ColumnRequests& req) {
    // Only the low byte is shown: 0x105 prints as 5, and -1 as 255.
    return Fill(out, "Channel ID", req, "GetChannelID",
                [&](std::string& s) { AppendSigned(s, channel & 0xFF); });
}

int CConverterEx::GetCopyType(FieldStruct& out, const std::string& copyType,
                              const ColumnRequests& req) {
    return Fill(out, "Copy Type", req, "GetCopyType", [&](std::string& s) { s = copyType; });
}

int CConverterEx::GetDataPacket(FieldStruct& out, const std::string& packet,
                                const ColumnRequests& req) {
    return Fill(out, "Data Packet", req, "GetDataPacket", [&](std::string& s) { s = packet; });
}

int CConverterEx::GetModuleName(FieldStruct& out, const std::string& name,
                                const ColumnRequests& req) {
    return Fill(out, "ModuleName", req, "GetCat1", [&](std::string& s) { s = name; });
}

int CConverterEx::GetSubName(FieldStruct& out, const std::string& name, const ColumnRequests& req) {
    return Fill(out, "SubName", req, "GetCat2", [&](std::string& s) { s = name; });
}

// Takes the finished text of PCTimeText. The target's time stamps, by contrast, arrive as ticks
// and are formatted inside their getters.
int CConverterEx::GetPCTimeStamp(FieldStruct& out, const std::string& time,
                                 const ColumnRequests& req) {
    return Fill(out, "PC Time", req, "GetPCTimeStamp", [&](std::string& s) { s = time; });
}
