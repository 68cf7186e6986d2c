// The data text of messages with a database record: the format line's printf rebuilt from the
// argument bytes, signal and internal-message dumps, command texts, and segmented polling data.
#include "Cores/database/ASN1Handler.h"
#include "Cores/decoding/ConverterEx.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/DiagMessageEx.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/decoding/NarrowText.h"
#include "Cores/decoding/PollingData.h"
#include "Cores/decoding/SignalNames.h"
#include "Cores/dispatch/KEVOMessage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <strings.h>
#include <vector>

namespace {

// Turns the argument bytes of a trace message into readable text, guided by the format line of its
// database record. The prefix of that line selects the route: a dump of the bytes, or a
// printf-like expansion that walks the arguments with a cursor. Polling messages may arrive in
// segments, which are collected in a store per device and shown only with the last one. The length
// and hex columns of such a message read the same store, so they depend on the segments having
// been added before.
const char kNotUnderstandable[] = "Error in Database - 'Printf' line is not understandable.";

// A text shorter than the prefix compares unequal, so it needs no length check of its own.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Assembled byte by byte, low byte first, so p may have any alignment; the caller must have
// checked that four bytes are there.
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Byte i of the first length bytes; 0 beyond them.
uint8_t ByteAt(const uint8_t* data, size_t length, size_t i) {
    return i < length ? data[i] : 0;
}

// A word cut off by the end of the data keeps its low byte: with 3 bytes, the word at 2 is just
// data[2].
uint16_t Word16At(const uint8_t* data, size_t length, size_t i) {
    return static_cast<uint16_t>(ByteAt(data, length, i) | (ByteAt(data, length, i + 1) << 8));
}

uint32_t Word32At(const uint8_t* data, size_t length, size_t i) {
    return static_cast<uint32_t>(Word16At(data, length, i)) |
           (static_cast<uint32_t>(Word16At(data, length, i + 2)) << 16);
}

// Reads data without a bounds check, so to must not exceed the bytes present. A space follows each
// byte, the last one included.
void AppendHexBytes(std::string& text, const uint8_t* data, size_t from, size_t to) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = from; i < to; ++i) {
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
        text += ' ';
    }
}

// The decimal number at the start of text (optional sign); 0 when there is none.
long ParseCount(std::string_view text, size_t from, size_t to) {
    size_t i = from;
    bool negative = false;
    if (i < to && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < to && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here also keeps the value from overflowing however many digits follow.
        if (value > 0xFFFFFF)
            break; // no format names more elements than its data can hold
    }
    return negative ? -value : value;
}

// The reading state of one printf line: positions counted from the payload's first byte, from
// which alignment is counted too.
struct ArgCursor {
    const uint8_t* base;
    size_t pos;
    size_t end;
    bool aligned;

    // Rounds up to a multiple of 4 from the payload start: 5 becomes 8, and 8 stays 8.
    size_t Aligned4() const { return aligned ? (pos + 3) & ~static_cast<size_t>(3) : pos; }
    // Testing at <= end first keeps the unsigned subtraction from wrapping when alignment has
    // moved at past the end.
    bool Has(size_t at, size_t n) const { return at <= end && end - at >= n; }
    const uint8_t* At(size_t at) const { return base + at; }
};

// One argument of conversion c as text; empty when it cannot be read.
void FormatArgument(char c, ArgCursor& cursor, std::string& out) {
    switch (c) {
    case 'b':
    case 'c': {
        // One byte is shown but a whole 4-byte slot is consumed, starting at the current position
        // without alignment.
        if (!cursor.Has(cursor.pos, 4))
            return;
        const uint8_t byte = *cursor.At(cursor.pos);
        if (c == 'b') {
            AppendSigned(out, byte);
        } else if (byte != 0) {
            const char ch = static_cast<char>(byte);
            AppendNarrowText(out, &ch, 1);
        }
        cursor.pos += 4;
        return;
    }
    case 'd':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 't': {
        // The padding is skipped only when the value can be read; otherwise the cursor stays where
        // it was.
        const size_t at = cursor.Aligned4();
        if (!cursor.Has(at, 4))
            return;
        const uint32_t value = Read32(cursor.At(at));
        switch (c) {
        case 'd':
            AppendSigned(out, static_cast<int32_t>(value));
            break;
        case 'u':
            AppendUnsigned(out, value);
            break;
        case 'o':
            AppendFormat(out, "%o", value);
            break;
        case 'x':
            // "%8.8lx" with leading zeros, else "%lx"
            AppendHex(out, value, CFormatData::Instance()->m_nLeadingZeros ? 8 : 1, false);
            break;
        case 'X':
            AppendHex(out, value, CFormatData::Instance()->m_nLeadingZeros ? 8 : 1, true);
            break;
        default: {
            std::string stamp;
            CConverterEx::FormatTimeStamp(value, stamp);
            out += stamp;
            break;
        }
        }
        cursor.pos = at + 4;
        return;
    }
    case 's': {
        // Strings are packed without alignment and end at a zero byte or at the end of the data.
        // With "ab" at position 0 the cursor moves to 3, and an aligned %d after it reads from 4.
        size_t stop = cursor.pos;
        while (stop < cursor.end && *cursor.At(stop) != 0)
            ++stop;
        AppendNarrowText(out, cursor.At(cursor.pos), stop - cursor.pos);
        cursor.pos = stop < cursor.end ? stop + 1 : stop;
        return;
    }
    default:
        return;
    }
}

// FormatArgument, where a failure of the text itself gives no text and decoding goes on.
void FormatArgumentGuarded(char c, ArgCursor& cursor, std::string& out) {
    // The cursor moves only after an argument's text has been appended, so an exception leaves it
    // on the same argument while the partial text is cut off here.
    const size_t mark = out.size();
    try {
        FormatArgument(c, cursor, out);
    } catch (const std::exception&) {
        out.resize(mark);
    }
}

// The conversions for which FormatPrintf divides a count taken from the data; for the others that
// count is used as it stands.
bool IsCountedConversion(char c) {
    return c == 'X' || c == 'd' || c == 'o' || c == 'u' || c == 'x';
}

} // namespace

// --- format line interpretation ------------------------------------------------------------------

bool CDiagMessageDiagEx::ExtractFormat(const std::string& line, bool join, std::string& joined,
                                       std::string_view& format) {
    joined.clear();
    format = {};
    const size_t open = line.find('"');
    if (open == std::string::npos)
        return false;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    const std::string_view whole(line);
    format = whole.substr(open + 1, close - open - 1);
    if (!join)
        return true;
    size_t at = close + 1;
    while (at < line.size()) {
        const char c = line[at];
        if (c == ' ' || c == '\t') {
            ++at;
            continue;
        }
        if (c != '"')
            break;
        close = line.find('"', at + 1);
        // A literal without its closing quote is left out, and the pieces found so far stand.
        if (close == std::string::npos)
            break;
        if (joined.empty())
            joined.assign(format);
        joined.append(line, at + 1, close - at - 1);
        // Set again after each append, since growing joined may move its characters and leave the
        // old view dangling.
        format = joined;
        at = close + 1;
    }
    return true;
}

// Copies the view out because the joined text is local to this call.
bool CDiagMessageDiagEx::ExtractFormat(const std::string& line, bool join, std::string& format) {
    std::string joined;
    std::string_view view;
    const bool found = ExtractFormat(line, join, joined, view);
    format.assign(view);
    return found;
}

// Appends to text and consumes arguments from left to right. A single argument that cannot be read
// leaves a gap and the conversion goes on; an unreadable array ends it with false, leaving the
// text built so far.
bool CDiagMessageDiagEx::FormatPrintf(std::string_view format, const uint8_t* payload,
                                      const uint8_t* data, size_t length, bool aligned,
                                      std::string& typeName, std::string& text) {
    // Without arguments the format is shown as written, its percent directives included.
    if (length == 0 || !data) {
        text += format;
        return true;
    }
    // Positions count from payload so that alignment follows the whole payload rather than the
    // first argument. With data 8 bytes in and 12 bytes long, the cursor runs from 8 to 20.
    if (!payload || payload > data)
        payload = data;
    const auto first = static_cast<size_t>(data - payload);
    ArgCursor cursor{payload, first, first + length, aligned};
    const size_t size = format.size();
    size_t start = 0;
    for (;;) {
        const size_t pos = format.find('%', start);
        if (pos == std::string_view::npos)
            break;
        text.append(format, start, pos - start);
        if (pos + 1 == size) {
            text += '%';
            return true;
        }
        const char c = format[pos + 1];
        if (c == ' ' || c == '%') {
            // A literal percent sign: the text up to the next one is copied, and that one
            // starts a directive of its own.
            const size_t next = format.find('%', pos + 1);
            if (next == std::string::npos) {
                text.append(format, pos, std::string::npos);
                return true;
            }
            text.append(format, pos, next - pos);
            start = next;
            continue;
        }

        bool array = false;
        bool braced = false;
        char conversion = c;
        if (c == 'T' || c == 'e' || c == 'E') {
            const size_t close = format.find('}', pos);
            if (close != std::string::npos) {
                braced = true;
                // The name starts after the percent sign, the letter and the brace: %e{COLOR} sets
                // typeName to COLOR. Without an array bracket the directive adds no text and
                // consumes no bytes.
                typeName = close > pos + 3 ? format.substr(pos + 3, close - pos - 3) : "";
                array = (close + 1 < size && format[close + 1] == '[') ||
                        (close + 2 < size && format[close + 2] == '[');
                if (!array) {
                    start = close + 1;
                    continue;
                }
            }
        }
        if (!braced) {
            const size_t past = size - pos - 1; // characters after the '%'
            // The bracket may stand up to three characters after the letter following the percent
            // sign, which covers %d[3] and %ld[3]. The tests on past keep these indexes inside the
            // format.
            array = (past >= 4 && (format[pos + 2] == '[' || format[pos + 3] == '[')) ||
                    (past >= 5 && format[pos + 4] == '[');
        }
        bool isLong = false;
        // The l only moves the conversion letter one place and changes the divisor of a count read
        // from the data; the arguments are read the same way with or without it.
        if (c == 'l') {
            isLong = true;
            conversion = pos + 2 < size ? format[pos + 2] : '\0';
        }

        if (!array) {
            // The cap matters for a format that ends in %l, where three characters on would lie
            // past its end.
            start = std::min(size, pos + (isLong ? 3 : 2));
            FormatArgumentGuarded(conversion, cursor, text);
            continue;
        }

        const size_t open = format.find('[', pos);
        const size_t close = format.find(']', pos);
        long count = 0;
        if (open != std::string::npos)
            count = ParseCount(format, open + 1, close == std::string::npos ? size : close);
        // With empty brackets, or a number that is not positive, the count comes from a 16-bit
        // word ahead of the elements, moved to an even position when aligned.
        if (count <= 0) {
            if (aligned && (cursor.pos & 1))
                ++cursor.pos;
            if (!cursor.Has(cursor.pos, 2))
                return false;
            count = Read16(cursor.At(cursor.pos));
            // A stored 8 means 2 elements for %ld[] and 4 for %d[].
            if (IsCountedConversion(conversion))
                count /= isLong ? 4 : 2;
            cursor.pos += 2;
        }
        for (long i = 0; i < count; ++i) {
            std::string element;
            FormatArgumentGuarded(conversion, cursor, element);
            // An empty element ends the whole conversion, so a count larger than the data stops
            // the loop at the first missing element. A zero character or an empty string inside an
            // array ends it too.
            if (element.empty())
                return false;
            if (i > 0)
                text += ", ";
            text += element;
        }
        start = close == std::string::npos ? size : close + 1;
    }
    text.append(format, start, std::string::npos);
    return true;
}

// Here n is the argument length to show and length the bytes present. The hex dumps and the text
// scan read up to n unchecked, so callers must pass n no larger than length; the fixed fields read
// as 0 where the data is too short.
void CDiagMessageDiagEx::AppendDump(std::string& text, const std::string& module,
                                    const std::string& sub, const uint8_t* data, size_t n,
                                    size_t length, size_t internalLimit) {
    if (module == "PS_SIG_DUMP" || module == "VANTRACE_PS_SIG_DUMP") {
        if (sub == "DUMP_SIG_HEADER") {
            const uint16_t task = Word16At(data, length, 0);
            const uint16_t signal = Word16At(data, length, 2);
            AppendFormat(text, "Task Id:%s(0x%x), sigId:%s(0x%x)", GetTaskName(task), task,
                         GetSignalName(signal), signal);
        } else if (sub == "DUMP_FULL_SIGNAL") {
            const uint16_t signal = Word16At(data, length, 0);
            AppendFormat(text, "%s(0x%x),body len:%d, body data:", GetSignalName(signal), signal,
                         Word16At(data, length, 2));
            // The body follows the two 16-bit words already shown, so 4 bytes or fewer have no
            // body to print.
            if (n > 4)
                AppendHexBytes(text, data, 4, n);
        }
        return;
    }
    if (module == "PS_INTER_MSG" || module == "VANTRACE_PS_INTER_MSG") {
        if (sub != "DUMP_INTERNAL_MSG")
            return;
        const int src = ByteAt(data, length, 0);
        const int a8 = ByteAt(data, length, 1);
        const int a16 = Word16At(data, length, 2);
        const auto a32 = static_cast<int32_t>(Word32At(data, length, 4));
        // Eight bytes of fixed fields may be followed by up to 32 bytes of text, so n must lie
        // from 8 to 40. The limit applies to all bytes present: at 36 bytes a plain message (limit
        // 40) still shows its text, while a joined one (limit 32) shows the numbers alone.
        if (n >= 8 && n - 8 <= 32 && length <= internalLimit) {
            size_t stop = 8;
            while (stop < n && data[stop] != 0)
                ++stop;
            AppendNarrowText(text, data + 8, stop - 8);
            AppendFormat(text, ",srcId:%d, argvUint8:%d, argvUint16:%d, argvUint32:%d", src, a8,
                         a16, a32);
        } else {
            AppendFormat(text, "srcId:%d, argvUint8:%d, argvUint16:%d, argvUint32:%d", src, a8, a16,
                         a32);
        }
        return;
    }
    AppendHexBytes(text, data, 0, n);
}

// --- CDiagMessageDiagEx --------------------------------------------------------------------------

void CDiagMessageDiagEx::Park() {
    CDiagMessageEx::Park();
    m_pRecord.reset(); // a parked decoder keeps no table set alive
}

void CDiagMessageDiagEx::Reuse(CKEVOMessage* message, EnumValsRecordPtr record) {
    // The base gets no record because this class holds its own; the type name and argument end are
    // reset so that nothing of the previous message shows through.
    CDiagMessageEx::Reuse(message, nullptr);
    m_pRecord = std::move(record);
    m_strTypeName.clear();
    m_pArgEnd = nullptr;
}

bool CDiagMessageDiagEx::IsAsn1Module(const std::string& module) const {
    return CASN1Handler::Instance()->IsAsn1Message(module) != 0;
}

// Files the bytes under the message number and module name with the manager of the message's
// device; without a message, record or manager nothing is stored.
void CDiagMessageDiagEx::StoreAsn1Data(const uint8_t* data, size_t length) const {
    if (!m_pMessage || !m_pRecord)
        return;
    CConverterManager* manager = CConverterManager::Instance(m_pMessage->GetDevice());
    if (manager)
        manager->SetASN1Data(m_pMessage->GetMessageNumber(), m_pRecord->m_moduleName, data,
                             static_cast<int>(length));
}

// Without a record or a quoted format the answer is false with an empty text. An unknown line
// prefix also gives false, but then text holds the error message.
bool CDiagMessageDiagEx::BuildDataText(std::string& text) {
    text.clear();
    if (!m_pRecord)
        return false;
    const std::string& line = m_pRecord->m_formatLine;
    std::string joined;
    std::string_view format;
    if (!ExtractFormat(line, true, joined, format))
        return false;

    const uint8_t* data = GetData(0);
    const size_t length = data ? GetDataLen() : 0;
    m_pArgEnd = data ? data + length : nullptr;

    if (StartsWith(line, "QUILN_DUMP")) {
        // For ASN.1 modules only the format is shown; the bytes are not dumped here.
        if (IsAsn1Module(m_pRecord->m_moduleName)) {
            text.assign(format);
            return true;
        }
        // A dump without argument bytes succeeds with an empty text, leaving out even the format.
        size_t n = GetArgLen();
        if (n == 0 || length == 0 || !data)
            return true;
        // The length the message declares may exceed what arrived, and AppendDump relies on n
        // being within the data.
        n = std::min(n, length);
        text.assign(format);
        AppendDump(text, m_pRecord->m_moduleName, m_pRecord->m_subName, data, n, length, 40);
        return true;
    }
    if (StartsWith(line, "QUILN_TRACE") || StartsWith(line, "QUILN_STRING")) {
        // The payload start goes along with the data because argument alignment is counted from
        // there.
        const bool aligned = m_pMessage && m_pMessage->IsAligned();
        return FormatPrintf(format, GetDataBuffer(), data, length, aligned, m_strTypeName, text);
    }
    text = kNotUnderstandable;
    return false;
}

bool CDiagMessageDiagEx::BuildCommandText(std::string& text) {
    text.clear();
    const uint8_t* data = GetData(0);
    const size_t length = data ? GetDataLen() : 0;
    bool isChar = false;
    // A parameter list that starts with char, in any case and after any blanks, selects text:
    // Func( CHAR *name) matches. Only these four letters are compared. Without a record or a
    // parenthesis the raw rendering is used.
    if (m_pRecord) {
        const std::string& line = m_pRecord->m_formatLine;
        const size_t paren = line.find('(');
        if (paren != std::string::npos) {
            size_t at = paren + 1;
            while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
                ++at;
            isChar = line.size() - at >= 4 && strncasecmp(line.c_str() + at, "char", 4) == 0;
        }
    }
    if (isChar) {
        size_t stop = 0;
        while (stop < length && data[stop] != 0)
            ++stop;
        AppendNarrowText(text, data, stop);
    } else {
        FormatRawData(data, static_cast<int>(length), text);
    }
    return true;
}

bool CDiagMessageDiagEx::GetModuleNameStr(std::string& text) {
    if (!m_pRecord)
        return Empty(text);
    text = m_pRecord->m_moduleName;
    return true;
}

bool CDiagMessageDiagEx::GetSubNameStr(std::string& text) {
    if (!m_pRecord)
        return Empty(text);
    text = m_pRecord->m_subName;
    return true;
}

bool CDiagMessageDiagEx::GetMsgCtrStr(std::string& text) {
    if (!IsFromTargetDirection())
        return Empty(text);
    text.clear();
    AppendSigned(text, m_pMessage->GetMsgCtr());
    return true;
}

bool CDiagMessageDiagEx::GetFrameNumStr(std::string& text) {
    if (!m_pMessage)
        return Empty(text);
    // Two kinds of message have a frame number: those with diag id 1 that are not application
    // messages, and those of type 0x81. The rest get an empty text.
    const bool framed =
        (m_pMessage->GetDiagId() == 1 && !m_pMessage->IsApp()) || m_pMessage->GetMsgType() == 0x81;
    if (!framed)
        return Empty(text);
    text.clear();
    const uint32_t frame = GetFrameNum();
    // Frame 26 shows as 0x001a when the reader asks for hex, else as 26.
    if (m_pReader && m_pReader->GetFrameNumberFormat() != 0)
        AppendFormat(text, "0x%4.4x", frame);
    else
        AppendUnsigned(text, frame);
    return true;
}

bool CDiagMessageDiagEx::GetSFNStr(std::string& text) {
    if (!IsFromTargetDirection())
        return Empty(text);
    text.clear();
    // The same counter GetMsgCtrStr shows in decimal: 26 becomes 001a.
    AppendHex(text, m_pMessage->GetMsgCtr(), 4); // "%4.4x"
    return true;
}

bool CDiagMessageDiagEx::GetMsgIdStr(std::string& text) {
    if (!m_pMessage)
        return Empty(text);
    text.clear();
    // Shown as signed, so an id of 0xFFFFFFFF reads -1.
    AppendSigned(text, static_cast<int32_t>(m_pMessage->GetMsgId()));
    return true;
}

void CDiagMessageDiagEx::FormatArgData(std::string& text) {
    const uint8_t* data = GetData(0);
    FormatRawData(data, data ? GetDataLen() : 0, text);
}

// --- CDiagMessageDiagPollingEx -------------------------------------------------------------------

uint32_t CDiagMessageDiagPollingEx::Word1() {
    const uint8_t* payload = GetDataBuffer();
    if (!payload || GetDataBufferLen() < 8)
        return 0;
    return Read32(payload + 4);
}

uint16_t CDiagMessageDiagPollingEx::GetArgLen() {
    return static_cast<uint16_t>(Word1() & 0xFFF);
}

uint16_t CDiagMessageDiagPollingEx::GetDebugLevel() {
    return static_cast<uint16_t>((Word1() >> 12) & 0xF);
}

int CDiagMessageDiagPollingEx::GetSegmentIndex() {
    return static_cast<int>((Word1() >> 16) & 0x7F);
}

bool CDiagMessageDiagPollingEx::IsSegmentContinued() {
    return (Word1() >> 23) & 1;
}

int CDiagMessageDiagPollingEx::GetSegmentTotal() {
    return static_cast<int>((Word1() >> 24) & 0x7F);
}

bool CDiagMessageDiagPollingEx::BuildDataText(std::string& text) {
    text.clear();
    if (!m_pRecord || !m_pMessage)
        return false;
    const uint8_t* data = GetData(0);
    const size_t length = data ? GetDataLen() : 0;
    const std::string& module = m_pRecord->m_moduleName;

    if (!IsSegmented()) {
        // Stored before the base builds the text, since for these modules the base returns only
        // the format.
        if (IsAsn1Module(module))
            StoreAsn1Data(data, std::min<size_t>(GetArgLen(), length));
        return CDiagMessageDiagEx::BuildDataText(text);
    }

    CPollingDataManager* store = CPollingDataManager::Instance(m_pMessage->GetDevice());
    // The segment is stored before the continuation test, so the last one is part of the data
    // fetched below.
    store->AddPollingData(m_pMessage->GetMsgId(),
                          CPollingData(GetSegmentIndex(), IsSegmentContinued() ? 1 : 0, data,
                                       static_cast<uint32_t>(length)));
    if (IsSegmentContinued())
        return true; // more segments follow

    std::vector<uint8_t> joined;
    uint32_t total = 0;
    bool complete = false;
    if (!store->GetPollingData(m_pMessage->GetMsgId(), joined, total, complete))
        return false;
    if (total == 0)
        return true;
    // The declared length comes from this last segment's header. It has 12 bits, so at most 4095
    // joined bytes are shown, and the cap at total keeps the dump inside the joined data.
    const size_t n = std::min<size_t>(GetArgLen(), total);
    std::string format;
    // Without join only the first quoted literal is used, unlike for unsegmented messages.
    if (!ExtractFormat(m_pRecord->m_formatLine, false, format))
        return false;
    if (IsAsn1Module(module)) {
        StoreAsn1Data(joined.data(), n);
        text = std::move(format);
        return true;
    }
    if (n > 0)
        AppendDump(format, module, m_pRecord->m_subName, joined.data(), n, total, 32);
    text = std::move(format);
    return true;
}

// Only the last segment gets an answer, so rows of earlier segments leave their length and hex
// columns empty. It adds nothing to the store itself and relies on BuildDataText for that.
bool CDiagMessageDiagPollingEx::JoinedSegments(std::vector<uint8_t>& joined, uint32_t& total,
                                               bool& complete) {
    if (IsSegmentContinued() || !m_pMessage)
        return false;
    CPollingDataManager* store = CPollingDataManager::Instance(m_pMessage->GetDevice());
    return store->GetPollingData(m_pMessage->GetMsgId(), joined, total, complete) && total != 0;
}

bool CDiagMessageDiagPollingEx::GetDataLenStr(std::string& text) {
    if (!IsSegmented())
        return CDiagMessageDiagEx::GetDataLenStr(text);
    std::vector<uint8_t> joined;
    uint32_t total = 0;
    bool complete = false;
    if (!JoinedSegments(joined, total, complete))
        return Empty(text);
    text.clear();
    // The 8 header bytes count once for the whole message: 100 joined bytes show as 108.
    AppendUnsigned(text, static_cast<uint64_t>(total) + 8);
    return true;
}

bool CDiagMessageDiagPollingEx::GetDataHexStr(std::string& text) {
    if (!IsSegmented())
        return CDiagMessageDiagEx::GetDataHexStr(text);
    std::vector<uint8_t> joined;
    uint32_t total = 0;
    bool complete = false;
    if (!JoinedSegments(joined, total, complete))
        return Empty(text);
    // A segmented message always has its 8-byte header.
    FormatRawDataWords(GetDataBuffer(), 8, text);
    std::string body;
    FormatRawDataWords(joined.data(), static_cast<int>(total), body);
    text += body;
    // The bytes gathered so far are still shown, with this note after them.
    if (!complete)
        text += " incomplete data.";
    return true;
}
