// The bookmark store and its CSV file.
#include "Tracelens/Bookmark.h"

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/File.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/LogfileProcesser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using ull = unsigned long long;

namespace {

// Keeps the bookmarks of one log in m_mapBookmarks, ordered by message number, and mirrors them to
// a CSV file beside a log whose name ends in vtq. CacheBookmarks comes first: it sets the log
// name, log range and CSV path that the other methods rely on, then loads the file. A new bookmark
// is looked up in the log's index, read from the log and turned into a record, a list of name and
// text pairs that FileBytes writes in order and ParseRecordLine reads back. FlushToFile saves by
// rewriting the whole file; the sinks in m_listEvents hear of changes.
constexpr const char* kFirstLine = "#Bookmark#";
// The readers skip this line by its place and take fields by their order, so its names need not
// match those in a record: "PC Time Stamp" here is "PC Time" there.
constexpr const char* kColumnsLine =
    "Description,Position,Index,PC Time Stamp,UE Time,SourceModule,"
    "Data,Source Task ID, Target Task ID";
constexpr const char* kIndexOwner = "LogViewer-Bookmark";
// Longer lines are damage, not bookmarks: read up to here, the rest dropped (logged).
constexpr size_t kMaxLine = 1 << 20;

// Compares without regard to case and asks for no dot. CacheBookmarks relies on the ending being
// exactly three characters when it swaps it for "csv": "run.VTQ" gives "run.csv".
bool EndsWithVtq(const std::string& path) {
    return path.size() >= 3 && strcasecmp(path.c_str() + path.size() - 3, "vtq") == 0;
}

// The result is a view into the caller's bytes and lives no longer than they do. Text of nothing
// but white space gives an empty view.
std::string_view Trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Decimal digits up to the first other character; false without a digit or past 64 bits.
bool ParseNumber(std::string_view s, uint64_t& value) {
    s = Trim(s);
    value = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
        // 1844674407370955161 read so far, a next digit 5 just fits (UINT64_MAX) and a 6 is
        // refused. After a refusal value still holds the digits read up to then, so callers must
        // not use it.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // "12abc" gives 12 and true; "abc" gives false with value 0.
    return i > 0;
}

// Whether any byte has its high bit set, a word at a time: most records are ASCII throughout.
bool HasHighBit(const char* p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // Copied rather than read through a cast pointer, because p + i need not be aligned for a
        // 64-bit load.
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    // The mask holds the top bit of each of the eight bytes. The tail bytes were merged into the
    // lowest byte of the word, so the same mask covers them.
    return (any & 0x8080808080808080ull) != 0;
}

// Doubles the quotes inside the text, wraps it in quotes and adds the comma: say "hi" becomes "say
// ""hi""", in the file. ParseQuotedField undoes this and finds the end of the field by the closing
// quote and comma together.
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    size_t from = 0;
    for (size_t quote = text.find('"'); quote != std::string::npos;
         quote = text.find('"', from)) {
        // The run is copied with its quote included; the next line adds the second one.
        out.append(text, from, quote + 1 - from);
        out += '"';
        from = quote + 1;
    }
    out.append(text, from, std::string::npos);
    out += "\",";
}

// The length must be that of the literal. Sizes are compared first, so memcmp reads neither side
// past its end.
bool IsName(const std::string& name, const char* literal, size_t length) {
    return name.size() == length && std::memcmp(name.data(), literal, length) == 0;
}

// The file's lines as UTF-8: views into the bytes where they are UTF-8 already, else into their
// conversion from code page 936. CR LF or LF ends; NULs and overlong tails are cut (logged).
struct SLines {
    // Views into the string given to ReadLines or into converted; both must outlive their use.
    std::vector<std::string_view> lines;
    // A deque, because push_back leaves the existing strings where they are. A growing vector
    // would move them, and a short string carries its bytes along, leaving the views in lines
    // dangling.
    std::deque<std::string> converted;
};

void ReadLines(const std::string& bytes, const char* location, SLines& out) {
    size_t pos = 0;
    size_t lineNo = 0;
    // A final newline makes no extra empty line, and an empty file gives no lines. Without a final
    // newline pos ends one past the size, which also stops the loop.
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line(bytes.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const size_t nul = line.find('\0'); nul != std::string_view::npos) {
            Logging::Log(LOG_WARN, location, "Line %llu holds a NUL; read up to it.",
                         static_cast<ull>(lineNo));
            line = line.substr(0, nul);
        }
        if (line.size() > kMaxLine) {
            Logging::Log(LOG_WARN, location, "Line %llu is %llu bytes long; read its first %llu.",
                         static_cast<ull>(lineNo), static_cast<ull>(line.size()),
                         static_cast<ull>(kMaxLine));
            line = line.substr(0, kMaxLine);
        }
        // Decided line by line, so one file may mix both encodings. FileBytes writes non-ASCII
        // records in code page 936, which is why such lines come back through the conversion.
        if (Platform::Text::IsAscii(line) || Platform::Text::IsValidUtf8(line)) {
            out.lines.push_back(line);
        } else {
            out.converted.push_back(Platform::Text::Cp936ToUtf8(line));
            out.lines.push_back(out.converted.back());
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Directories, pipes and devices are refused: st_size tells how much to read for a regular
    // file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            // A read may return fewer bytes than asked for, so it is repeated from where the last
            // one ended.
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n >= 0;
            // End of file before st_size is no error: the file shrank meanwhile, and the resize
            // below cuts the buffer to what was read. Bytes appended after the fstat are not read.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

// The number after the first "=" of a header line; 0 without one.
uint64_t HeaderNumber(std::string_view line) {
    uint64_t value = 0;
    const size_t eq = line.find('=');
    // ParseNumber leaves a partial value when the number overflows, so it is put back to 0 here.
    // "LogStart=120" gives 120.
    if (eq != std::string_view::npos && !ParseNumber(line.substr(eq + 1), value))
        value = 0;
    return value;
}

// A seek drops the log's read-ahead: a record a little ahead is reached by reading the records
// before it, so a batch in ascending order reads the log once.
void MoveTo(CLogFile& log, uint64_t position, CKEVOMessage& scratch) {
    constexpr uint64_t kWalk = 64 * 1024;
    uint64_t at = log.GetPosition();
    try {
        // From 1000 to 1300 the records between are read and no seek follows; from 1000 to 200000
        // the gap exceeds 65536 and the seek is made at once. A target behind the current position
        // skips the loop and is sought too.
        while (position > at && position - at < kWalk) {
            if (!log.GetNextMessage(scratch))
                break;
            at = log.GetPosition();
        }
    } catch (const std::exception&) {
        // This value differs from a real record position, so the seek below is made. An exception
        // from that seek goes to the caller.
        at = ~0ull; // a damaged record on the way: the seek decides
    }
    // Also reached when a read stopped short or went past the target.
    if (at != position)
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);
}

} // namespace

// Returns the index of the closing quote, or -1 when the text is not a complete quoted field
// followed by a comma; value is then empty. An empty field closes at index 1, so a result above 0
// means success and the next field starts two characters further on.
int CBookmark::ParseQuotedField(std::string_view text, std::string& value) {
    value.clear();
    if (text.empty() || text[0] != '"')
        return -1;
    if (text.size() >= 3 && text[0] == '"' && text[1] == '"' && text[2] == ',')
        return 1;
    size_t hit = text.find("\",", 1);
    while (hit != std::string_view::npos) {
        size_t run = 0;
        // Counts the quotes that end at the hit, without the opening one at index 0. Inner quotes
        // come in pairs, so an odd run holds the closing quote. For the text a",b the field is
        // "a"",b", and the first hit has a run of two, so the search goes on. For a single quote
        // the field is """", and the run is three; counting the opening quote would make it four
        // and miss the end.
        for (size_t i = hit; i >= 1 && text[i] == '"'; --i)
            ++run;
        if (run % 2 == 1)
            break;
        hit = text.find("\",", hit + 2);
    }
    if (hit == std::string_view::npos)
        return -1;
    value.reserve(hit - 1);
    // Runs between quotes go whole; of two quotes in a row one is kept.
    size_t i = 1;
    // In "say ""hi""", the closing quote is at 11. The loop copies the run before index 5, keeps
    // one quote, skips index 6, copies hi, keeps the quote at 9 and skips the one at 10.
    while (i < hit) {
        size_t quote = text.find('"', i);
        if (quote == std::string_view::npos || quote >= hit)
            quote = hit;
        value.append(text.data() + i, quote - i);
        if (quote == hit)
            break;
        value += '"';
        i = quote + 1;
        if (i < hit && text[i] == '"')
            ++i;
    }
    return static_cast<int>(hit);
}

// The result tells whether the Index column held a number. The record may be shorter than seven
// fields, as with a line cut after Index; a line cut earlier is refused. Without an Index column
// number is left untouched.
bool CBookmark::ParseRecordLine(std::string_view line, BookmarkRecord& record, uint64_t& number) {
    record.clear();
    record.reserve(7);
    size_t start = 0;
    std::string value;
    const int closing = ParseQuotedField(line, value);
    // A line that does not open with a complete quoted field gets no Description entry, and its
    // first column is then read as Position.
    if (closing > 0) {
        record.emplace_back("Description", std::move(value));
        start = static_cast<size_t>(closing) + 2;
    }
    static const char* const kFields[] = {"Position", "Index", "PC Time", "UE Time",
                                          "SourceModule"};
    bool haveNumber = false;
    bool whole = true;
    for (const char* name : kFields) {
        const size_t comma = start <= line.size() ? line.find(',', start) : std::string_view::npos;
        if (comma == std::string_view::npos) {
            whole = false; // a cut line: the rest is gone
            break;
        }
        // These five columns are unquoted, so a comma ends them. The names and their order match
        // those of BuildRecord, so a loaded record is written back in the same columns.
        const std::string_view field = Trim(line.substr(start, comma - start));
        if (std::strcmp(name, "Index") == 0)
            haveNumber = ParseNumber(field, number);
        record.emplace_back(name, std::string(field));
        start = comma + 1;
    }
    if (whole && start <= line.size()) {
        const std::string_view rest = line.substr(start);
        // The message may end the line without a comma, and ParseQuotedField would reject that.
        // Its first and last characters are then dropped as the quotes: "hello" gives hello.
        if (rest.find("\",") == std::string_view::npos) {
            if (rest.size() >= 2)
                record.emplace_back("Message", std::string(rest.substr(1, rest.size() - 2)));
        } else if (ParseQuotedField(rest, value) > 0) {
            record.emplace_back("Message", std::move(value));
        }
    }
    return haveNumber;
}

bool CBookmark::CacheBookmarks(std::string logPath) {
    if (logPath.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "CacheBookmarks"),
                     "Bookmark file name is empty!");
        return false;
    }
    m_strLogFileName = logPath;
    // This range goes into the file's header, and ImportBookmarks checks other files against it.
    ToolHelp::GetLogRange(logPath, m_nLogStart, m_nLogEnd);
    if (!EndsWithVtq(logPath))
        return true;
    // Set before the file is known to exist, so that the first bookmark of a log has a file to be
    // saved to. The false returned below for a missing file means that nothing was loaded;
    // bookmarks can still be added.
    m_strBookmarkFile = logPath.substr(0, logPath.size() - 3) + "csv";
    std::error_code ec;
    if (!std::filesystem::exists(m_strBookmarkFile, ec)) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "CacheBookmarks"),
                     "There is no bookmark file!");
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(m_strBookmarkFile, bytes)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "CacheBookmarks"),
                     "Open bookmark file failed : [%s]", m_strBookmarkFile.c_str());
        return false;
    }
    SLines read;
    ReadLines(bytes, LOG_LOCATION("CBookmark", "CacheBookmarks"), read);
    const std::vector<std::string_view>& lines = read.lines;
    // The first four lines are the marker, LogStart, LogEnd and the column names. A number already
    // in the map keeps its record, so of two lines with one number the first counts.
    for (size_t i = 4; i < lines.size(); ++i) {
        BookmarkRecord record;
        uint64_t number = 0;
        if (!ParseRecordLine(lines[i], record, number)) {
            if (!lines[i].empty())
                Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "CacheBookmarks"),
                             "Line %llu holds no message number; skipped.",
                             static_cast<ull>(i + 1));
            continue;
        }
        // The file is written in ascending order: a record goes behind the last one at once.
        m_mapBookmarks.try_emplace(m_mapBookmarks.end(), number, std::move(record));
    }
    NotifyReloaded();
    return true;
}

// Merges another bookmark file into the map. Unknown numbers are added if they lie in this log's
// range; for known ones the imported description is appended to the stored one, and the other
// columns stay as they were.
bool CBookmark::ImportBookmarks(std::string path, int& error) {
    if (path.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "ImportBookmarks"),
                     "Bookmark file name is empty!");
        error = kImportEmptyPath;
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "ImportBookmarks"),
                     "Open bookmark file failed : [%s]", path.c_str());
        error = kImportOpenFailed;
        return false;
    }
    SLines read;
    ReadLines(bytes, LOG_LOCATION("CBookmark", "ImportBookmarks"), read);
    const std::vector<std::string_view>& lines = read.lines;
    // The sizes are compared first because the views are not null-terminated. Case does not matter
    // in the marker.
    if (lines.empty() || lines[0].size() != std::strlen(kFirstLine) ||
        strncasecmp(lines[0].data(), kFirstLine, lines[0].size()) != 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "ImportBookmarks"),
                     "This is not bookmark file.");
        error = kImportNotBookmarkFile;
        return false;
    }
    // A missing or unreadable header line counts as 0 and is compared as such.
    const uint64_t start = lines.size() > 1 ? HeaderNumber(lines[1]) : 0;
    const uint64_t end = lines.size() > 2 ? HeaderNumber(lines[2]) : 0;
    if (start != m_nLogStart || end != m_nLogEnd) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "ImportBookmarks"),
                     "The bookmark file is not matched for this kvr file.");
        // Set before the question, so it still holds kImportOtherLog when the user agrees and the
        // import returns true. A caller has to look at the result first.
        error = kImportOtherLog;
        if (Platform::ShowMessage("The bookmark file is not matched for current .kvr file.\n"
                                  "Do you want to continue to merge the bookmarks?",
                                  "ORVA", Platform::MB_YESNO | Platform::MB_ICONQUESTION) !=
            Platform::IDYES)
            return false;
    }
    for (size_t i = 4; i < lines.size(); ++i) {
        BookmarkRecord record;
        uint64_t number = 0;
        if (!ParseRecordLine(lines[i], record, number)) {
            if (!lines[i].empty())
                Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "ImportBookmarks"),
                             "Line %llu holds no message number; skipped.",
                             static_cast<ull>(i + 1));
            continue;
        }
        auto it = m_mapBookmarks.find(number);
        if (it == m_mapBookmarks.end()) {
            // Dropped without a log entry. With a log of 100 to 300, a bookmark at 350 is left out
            // even when the user agreed to merge.
            if (number < m_nLogStart || number > m_nLogEnd)
                continue;
            m_mapBookmarks.emplace(number, std::move(record));
            NotifyBookmarkAdded(number);
            continue;
        }
        std::string added;
        for (const auto& [name, text] : record)
            if (name == "Description") {
                added = text;
                break;
            }
        BookmarkRecord& stored = it->second;
        auto d = std::find_if(stored.begin(), stored.end(),
                              [](const auto& p) { return p.first == "Description"; });
        // A stored record may lack a description if its line had no quoted first column. The new
        // one goes to the front, because FileBytes writes fields in record order.
        if (d == stored.end())
            d = stored.insert(stored.begin(), {"Description", std::string()});
        // Joined without a separator: "start" and "check" give "startcheck".
        d->second += added;
        NotifyDescriptionChanged(number, d->second);
    }
    // One save for the whole import, after the events for the single bookmarks.
    if (!m_mapBookmarks.empty()) {
        FlushToFile();
        NotifyReloaded();
    }
    return true;
}

// Looks the number up and logs a hit; the map is not changed.
bool CBookmark::IsBookmarkExisted(uint64_t number) {
    if (m_mapBookmarks.count(number) == 0)
        return false;
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "IsBookmarkExisted"),
                 "nMsgNumber = %llu alread existed, Delete it ", static_cast<ull>(number));
    return true;
}

// Finds the message's byte position through the index, then reads the record there from the log.
// first and last are filled once the index is open, so they may be set even when the result is
// false; the log line below shows the caller's values.
bool CBookmark::GetOneMessage(uint64_t number, CKEVOMessage& message, uint64_t& first,
                              uint64_t& last) {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "GetOneMessage"),
                 "nMsgNumber = %llu, iLogStartIndex = %llu, iLogEndIndex = %llu",
                 static_cast<ull>(number), static_cast<ull>(first), static_cast<ull>(last));
    CLogDescrFile index(kIndexOwner);
    int error = 0;
    if (!index.Open(m_strLogFileName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "GetOneMessage"),
                     "Open idl file[%s], open file dwError = %d ", m_strLogFileName.c_str(), errno);
        return false;
    }
    index.GetMessageRange(first, last);
    CLogFile log;
    if (!log.Open(m_strLogFileName, 0, 0, 1)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "GetOneMessage"),
                     "Thread exit due to open file failed: %s", m_strLogFileName.c_str());
        return false;
    }
    uint64_t found = 0;
    const uint64_t position = index.GetMsgPosition(number, found, nullptr, true);
    index.Close();
    // The number reported in found must be the requested one; a different message is treated as
    // missing.
    if (position == CLogDescrFile::kNotFound || found != number) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "GetOneMessage"),
                     "message = [%llu] do not exist in log file.", static_cast<ull>(number));
        return false;
    }
    try {
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);
        // A read that returns false is turned into an exception, so it ends in the same handler as
        // a damaged record.
        if (!log.GetNextMessage(message))
            throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                             "no record at the position");
    } catch (const Platform::ArchiveException&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "GetOneMessage"),
                     "GetOneMessage: Error1 reading log file. CArchiveException.");
        return false;
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "GetOneMessage"),
                     "GetOneMessage: Error1 reading log file. CException.");
        return false;
    }
    return true;
}

// Builds the seven fields in file order. A text given by the caller is taken as it is; an empty
// one is replaced by the reader's text for the message.
bool CBookmark::BuildRecord(CKEVOMessage& message, uint64_t number, uint64_t first, uint64_t last,
                            const std::string& description, const std::string& text,
                            BookmarkRecord& record) {
    MessageConversionData data;
    data.m_pMessage = &message;
    data.m_bOffline = 1;
    CMessageReaderEx reader;
    reader.SetMessage(&data);
    std::string pcTime, messageText = text, ueTime;
    reader.GetPCTimeStampStr(pcTime);
    if (messageText.empty())
        reader.GetDataStr(messageText);
    // Application messages have no target time: their column stays empty, so the columns of
    // every line keep to the header.
    if (!message.IsApp()) {
        // The fields are printed in the order bits 0-4, 20-29, 16-19, 5-15. For 0x20030C87 they
        // are 7, 512, 3 and 100, giving "07:0512:03:0100". A zero value leaves the column empty.
        if (const uint32_t t = message.GetTargetTs(); t != 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "%02d:%04d:%02d:%04d", static_cast<int>(t & 0x1F),
                          static_cast<int>((t >> 20) & 0x3FF), static_cast<int>((t >> 16) & 0xF),
                          static_cast<int>((t >> 5) & 0x7FF));
            ueTime = buf;
        }
    }
    // Kept when the log holds a single message, where the formula would divide by zero. With a
    // range of 100 to 300, message 150 gives "25.0%".
    char position[32] = "0.0%";
    if (last > first)
        std::snprintf(position, sizeof position, "%.1f%%",
                      100.0 * static_cast<double>(number - first) /
                          static_cast<double>(last - first));
    record.clear();
    record.reserve(7);
    record.emplace_back("Description", description);
    record.emplace_back("Position", position);
    record.emplace_back("Index", std::to_string(number));
    record.emplace_back("PC Time", std::move(pcTime));
    record.emplace_back("UE Time", std::move(ueTime));
    // Empty but present: ParseRecordLine finds fields by counting commas, so leaving it out would
    // shift the message by one column.
    record.emplace_back("SourceModule", std::string());
    record.emplace_back("Message", std::move(messageText));
    return true;
}

// With removeIfPresent set this is a toggle: a second call for the same number takes the bookmark
// away. Otherwise an existing bookmark stays unchanged, and the new description is ignored.
void CBookmark::AddOneBookmark(uint64_t number, const std::string& description,
                               const std::string& messageText, bool removeIfPresent) {
    if (m_mapBookmarks.count(number) != 0) {
        if (removeIfPresent) {
            // Saves the file and tells the sinks itself, so nothing more is done here.
            RemoveBookmark(number);
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "AddOneBookmark"),
                         "nMsgNumber = %llu alread existed, Delete it ", static_cast<ull>(number));
        } else {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "AddOneBookmark"),
                         "nMsgNumber = %llu alread existed.Quit adding.", static_cast<ull>(number));
        }
        return;
    }
    if (m_strLogFileName.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "AddOneBookmark"),
                     "m_strLogFileName = %s is empty now!", m_strLogFileName.c_str());
        return;
    }
    CKEVOMessage message;
    uint64_t first = 0, last = 0;
    // A message whose read failed is not bookmarked: its fields would be half a record.
    if (!GetOneMessage(number, message, first, last)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "AddOneBookmark"), "pMessage is null!");
        return;
    }
    BookmarkRecord record;
    BuildRecord(message, number, first, last, description, messageText, record);
    m_mapBookmarks[number] = std::move(record);
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "AddOneBookmark"),
                 "nMsgIndex=%llu  is flushed to file ", static_cast<ull>(number));
    // The sinks hear of the bookmark after the save attempt, even if the user gave up on a failed
    // save; the bookmark is in the map either way.
    FlushToFile();
    NotifyBookmarkAdded(number);
}

// texts and descriptions run parallel to numbers and may be shorter; missing entries count as
// empty. Index and log are opened once for the batch, and there is one event and one save at the
// end.
bool CBookmark::AddBatchBookmarks(const std::vector<uint64_t>& numbers,
                                  const std::vector<std::string>& texts,
                                  const std::vector<std::string>& descriptions) {
    // Keeps the place in the caller's lists, which filtering would lose. Of 5, 8, 9 with 8 already
    // bookmarked, 9 comes second here but still takes texts[2].
    struct SNew {
        uint64_t number;
        size_t at;
    };
    std::vector<SNew> fresh;
    for (size_t i = 0; i < numbers.size(); ++i)
        if (m_mapBookmarks.count(numbers[i]) == 0)
            fresh.push_back({numbers[i], i});
    if (fresh.empty()) {
        FlushToFile();
        return true;
    }
    if (m_strLogFileName.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                     "Log File Name is empty!");
        return false;
    }
    CLogDescrFile index(kIndexOwner);
    int error = 0;
    if (!index.Open(m_strLogFileName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                     "open file [%s] Error, uError = %d, dwError = %d ", m_strLogFileName.c_str(),
                     error, errno);
        return false;
    }
    uint64_t first = 0, last = 0;
    index.GetMessageRange(first, last);
    CLogFile log;
    if (!log.Open(m_strLogFileName, 0, 0, 1)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                     "Thread exit due to open file failed: %s", m_strLogFileName.c_str());
        return false;
    }
    bool result = true;
    std::vector<uint64_t> added;
    added.reserve(fresh.size());
    CKEVOMessage message;
    static const std::string kNone;
    for (const SNew& n : fresh) {
        // The first filter saw the map before the batch, so it lets repeats through. If the first
        // try failed, the repeat is tried again.
        if (m_mapBookmarks.count(n.number) != 0)
            continue; // listed twice
        uint64_t found = 0;
        const uint64_t position = index.GetMsgPosition(n.number, found, nullptr, true);
        if (position == CLogDescrFile::kNotFound || found != n.number) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                         "message = [%llu] do not exist in log file.", static_cast<ull>(n.number));
            // A number the log does not hold is logged and leaves the result true; a failed read
            // makes it false. In both cases the batch goes on, so false can come with bookmarks
            // added and saved.
            continue;
        }
        try {
            // message serves as scratch for records passed on the way, so it holds the wanted one
            // after the read that follows.
            MoveTo(log, position, message);
            if (!log.GetNextMessage(message))
                throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                                 "no record at the position");
        } catch (const Platform::ArchiveException&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                         "GetOneMessage: Error1 reading log file. CArchiveException.");
            result = false;
            continue;
        } catch (const std::exception&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CBookmark", "AddBatchBookmarks"),
                         "GetOneMessage: Error1 reading log file. CException.");
            result = false;
            continue;
        }
        BookmarkRecord record;
        BuildRecord(message, n.number, first, last,
                    n.at < descriptions.size() ? descriptions[n.at] : kNone,
                    n.at < texts.size() ? texts[n.at] : kNone, record);
        m_mapBookmarks.emplace(n.number, std::move(record));
        added.push_back(n.number);
    }
    log.Close();
    index.Close();
    if (!added.empty())
        for (IBookmarkEvent* sink : m_listEvents)
            sink->OnBookmarksAdded(added);
    FlushToFile();
    return result;
}

// A number that is not bookmarked also leads to a save and an event.
void CBookmark::RemoveBookmark(uint64_t number) {
    m_mapBookmarks.erase(number);
    FlushToFile();
    for (IBookmarkEvent* sink : m_listEvents)
        sink->OnBookmarkRemoved(number);
}

// One save and one event for the list, which is passed on as given, including numbers that had no
// bookmark.
void CBookmark::RemoveBookmarks(const std::vector<uint64_t>& numbers) {
    for (uint64_t n : numbers)
        m_mapBookmarks.erase(n);
    FlushToFile();
    if (!numbers.empty())
        for (IBookmarkEvent* sink : m_listEvents)
            sink->OnBookmarksRemoved(numbers);
}

void CBookmark::RemoveAllBookmarks() {
    m_mapBookmarks.clear();
    // Leaves a file with its four header lines and no records.
    FlushToFile();
    for (IBookmarkEvent* sink : m_listEvents)
        sink->OnAllBookmarksRemoved();
}

// The result tells whether a text was replaced; it is false for an unknown number and for a record
// without a Description field. The save and the event follow in both cases.
bool CBookmark::SetBookmarkDescription(uint64_t number, const std::string& description) {
    bool set = false;
    if (auto it = m_mapBookmarks.find(number); it != m_mapBookmarks.end()) {
        for (auto& [name, text] : it->second)
            if (strcasecmp(name.c_str(), "Description") == 0) {
                text = description;
                set = true;
                break;
            }
    }
    FlushToFile();
    NotifyDescriptionChanged(number, description);
    return set;
}

int64_t CBookmark::FindNextBookmark(uint64_t number) const {
    if (m_mapBookmarks.empty())
        return -1;
    // The first bookmark after number, wrapping to the start. With 10, 20, 30: 20 gives 30, 25
    // gives 30 and 30 gives 10. A sole bookmark is its own next one.
    auto it = m_mapBookmarks.upper_bound(number);
    if (it == m_mapBookmarks.end())
        it = m_mapBookmarks.begin();
    return static_cast<int64_t>(it->first);
}

int64_t CBookmark::FindPrevBookmark(uint64_t number) const {
    if (m_mapBookmarks.empty())
        return -1;
    // The first bookmark not below number; the one before it is the answer. With 10, 20, 30: 25
    // gives 20, 10 wraps to 30, and 99 reaches the end, whose predecessor is 30.
    auto it = m_mapBookmarks.lower_bound(number);
    if (it == m_mapBookmarks.begin())
        return static_cast<int64_t>(m_mapBookmarks.rbegin()->first);
    return static_cast<int64_t>(std::prev(it)->first);
}

void CBookmark::GotoNextBookmark(uint64_t number) {
    const int64_t found = FindNextBookmark(number);
    // -1 stands for an empty map, and no sink is called then.
    if (found >= 0)
        for (IBookmarkEvent* sink : m_listEvents)
            sink->OnGotoBookmark(static_cast<uint64_t>(found));
}

void CBookmark::GotoPrevBookmark(uint64_t number) {
    const int64_t found = FindPrevBookmark(number);
    if (found >= 0)
        for (IBookmarkEvent* sink : m_listEvents)
            sink->OnGotoBookmark(static_cast<uint64_t>(found));
}

std::string CBookmark::FileBytes() const {
    std::string out;
    out.reserve(256 + m_mapBookmarks.size() * 96);
    out += kFirstLine;
    out += "\r\nLogStart=" + std::to_string(m_nLogStart);
    out += "\r\nLogEnd=" + std::to_string(m_nLogEnd);
    out += "\r\n";
    out += kColumnsLine;
    out += "\r\n";
    // The map's order makes the file ascending by number, which the insertion at the end in
    // CacheBookmarks profits from.
    for (const auto& [number, record] : m_mapBookmarks) {
        // A record is put together in UTF-8 and converted as a whole when it is not ASCII: its
        // fields are parted by ASCII, so that gives the bytes of converting each field.
        const size_t start = out.size();
        for (const auto& [name, text] : record) {
            // These two may hold commas and quotes of their own. The other fields are written as
            // they are, so a comma in one would shift the columns when read back.
            if (IsName(name, "Description", 11) || IsName(name, "Message", 7)) {
                AppendQuoted(out, text);
            } else {
                out += text;
                if (!IsName(name, "Target Task ID", 14))
                    out += ',';
            }
        }
        if (HasHighBit(out.data() + start, out.size() - start)) {
            const std::string converted =
                Platform::Text::Utf8ToCp936(std::string_view(out).substr(start));
            // The record's UTF-8 bytes are cut off and replaced; earlier records stay untouched.
            // ASCII records skip the conversion, as their bytes are the same in both encodings.
            out.resize(start);
            out += converted;
        }
        out += "\r\n";
    }
    return out;
}

// Written whole to a temporary file beside the target, made durable, then renamed over it:
// a failure at any point leaves the old file as it was.
bool CBookmark::WriteFile(int& error, bool& locked) {
    error = 0;
    locked = false;
    {
        // Another writer holding the file (its lock) is told apart from other failures.
        Platform::File held;
        int openError = 0;
        // This open is a probe: the handle leaves scope before the writing starts. Failures other
        // than a sharing violation, such as a file that does not exist yet, are ignored, because
        // the rename below creates the file.
        if (!held.Open(m_strBookmarkFile,
                       Platform::File::modeReadWrite | Platform::File::shareExclusive,
                       &openError) &&
            openError == Platform::File::kSharingViolation) {
            locked = true;
            error = openError;
            return false;
        }
    }
    const std::string bytes = FileBytes();
    std::string temp = m_strBookmarkFile + ".XXXXXX";
    // Replaces the six X in temp with a unique ending. Being in the target's folder keeps the
    // rename within one file system, which rename requires.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // mkostemp creates the file readable by its owner alone; the renamed file would keep that.
    bool ok = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure; otherwise the loop could run forever.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        error = errno;
    // close can report a write error that was held back. An earlier error is kept, as it is the
    // cause.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), m_strBookmarkFile.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::string folder = std::filesystem::path(m_strBookmarkFile).parent_path().string();
    // Syncing the folder makes the rename itself last through a crash. Its outcome is not checked,
    // since the new file is already in place. A file name without a folder means the current one.
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Blocks in a message box after a failure, for as long as the user picks retry. Cancelling leaves
// the old file and keeps the changes in the map, so the next save attempt includes them.
void CBookmark::FlushToFile() {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CBookmark", "FlushToFile"), "BookmarkFile = %s",
                 m_strBookmarkFile.c_str());
    if (m_strBookmarkFile.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "FlushToFile"), "LogFile name is empty.");
        return;
    }
    for (;;) {
        int error = 0;
        bool locked = false;
        if (WriteFile(error, locked))
            return;
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBookmark", "FlushToFile"),
                     "Flush to file Failed: Create bookmark file failed!nErrorCode = %d", error);
        std::string text;
        if (locked)
            text = "Save bookmarks failed:\n[" + m_strBookmarkFile +
                   "] is being opend.Please close it and retry!";
        else
            text = "Cannot write " + m_strBookmarkFile + ": " + std::strerror(error);
        // The second button, cancel, is the default, so a plain Enter does not repeat the failing
        // write.
        if (Platform::ShowMessage(text, "ORVA",
                                  Platform::MB_RETRYCANCEL | Platform::MB_ICONWARNING |
                                      Platform::MB_DEFBUTTON2) != Platform::IDRETRY)
            return;
    }
}

void CBookmark::NotifyBookmarkAdded(uint64_t number) {
    for (IBookmarkEvent* sink : m_listEvents)
        sink->OnBookmarkAdded(number);
}

void CBookmark::NotifyDescriptionChanged(uint64_t number, const std::string& text) {
    for (IBookmarkEvent* sink : m_listEvents)
        sink->OnBookmarkDescriptionChanged(number, text);
}

// Silent for an empty map: loading a file without usable records sends no event.
void CBookmark::NotifyReloaded() {
    if (!m_mapBookmarks.empty())
        for (IBookmarkEvent* sink : m_listEvents)
            sink->OnBookmarksReloaded();
}
