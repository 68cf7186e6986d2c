// Rows, duplicate history, row queue, play state, log range and the exports of the signalling
// viewer.
#include "Layerscope/LayerscopeLogic.h"

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/decoding/NarrowText.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/SystemTime.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Layerscope {

uint32_t LevelColour(unsigned level) {
    static const uint32_t kColours[] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xE6E6E6,
                                        0x6EF0F0, 0x0000FF, 0x00FF00};
    // Levels above 6 share the last entry, so 9 gives 0x00FF00, and the index stays inside the
    // seven colours.
    return kColours[level > 6 ? 6 : level];
}

std::string Row::IndexText() const {
    return endRow ? std::string("****") : std::to_string(number);
}

// TextDirectLine asks for columns 4, 5, 6 and 8 as well and relies on the empty answer for them.
std::string Row::Column(int c) const {
    switch (c) {
    case 0:
        return IndexText();
    case 1:
        return ueTime;
    case 2:
        return message;
    case 3:
        return pcTime;
    default:
        return std::string();
    }
}

// number keeps its default 0 here; IndexText shows the stars because endRow is set, so code that
// reads number directly must test endRow first.
Row EndRow() {
    Row row;
    row.endRow = true;
    row.ueTime = "****";
    row.message = "EOF!!!";
    row.kind = "EOF!!!";
    row.colour = kColourEnd;
    return row;
}

Row ErrorRow(uint64_t number, int32_t direction) {
    Row row;
    row.number = number;
    char text[96];
    std::snprintf(text, sizeof text, "Failed to handle message. MessageID: %d", direction);
    row.message = text;
    row.kind = "MiniLog Error";
    row.colour = kColourError;
    return row;
}

std::string PcTimeText(const CSystemTime& time) {
    const SYSTEMTIME& t = time.m_time;
    char text[64];
    // The precisions pad with zeros: 9 h, 5 min, 2 s and 45 ms end the text as "09:05:02.045".
    std::snprintf(text, sizeof text, "%4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u.%3.3u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Works on the half-open range [from, to). In a text of blanks alone from runs up to to, the
// second loop does nothing and the result is empty, which BuildRow takes as no row.
std::string Trimmed(const std::string& text) {
    size_t from = 0;
    size_t to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

} // namespace

bool BuildRow(CKEVOMessage& message, CMessageReaderEx& reader, bool atRows, Row& row) {
    if (message.m_Device != 0)
        return false;
    const uint64_t number = message.m_MessageNumber;
    int32_t direction = 0;
    try {
        // The row is filled in before it is known whether the message gives one, so after a false
        // answer it may hold a number and a PC time. Callers must go by the answer, not by the
        // row.
        row = Row();
        row.number = number;
        row.pcTime = PcTimeText(message.m_PCTime);
        if (message.m_Protocol == 1) {
            // The reader has to be pointed at this message before its getters are asked, because
            // LoadLogRows uses one reader for the whole log.
            reader.SetMessage(&message);
            const unsigned level = reader.GetDebugLevel();
            if (level < 3 || level > 5)
                return false;
            reader.GetCommTSStr(row.ueTime);
            reader.GetDataStr(row.message);
            if (row.message.empty())
                return false;
            row.colour = LevelColour(message.GetDebugLevel());
            direction = message.m_Direction;
            row.direction = direction;
            return true;
        }
        if (!atRows || message.m_Protocol != 0)
            return false;
        std::string text;
        if (message.GetPayload() != nullptr && message.GetLength() > 0)
            Platform::Text::AppendNarrowText(text, message.GetPayload(),
                                             static_cast<size_t>(message.GetLength()));
        text = Trimmed(text);
        if (text.empty())
            return false;
        // Starting again from an empty row drops the PC time set above, so an AT row shows its
        // index and text with both time columns empty, and its direction stays -1.
        row = Row();
        row.number = number;
        row.message = std::move(text);
        row.kind = "AT Command";
        row.colour = kColourAtCommand;
        return true;
    } catch (const std::bad_alloc&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "HandleMessage"),
                     "MemException, MessageIndex:%llu", static_cast<unsigned long long>(number));
    } catch (const Platform::ArchiveException&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "HandleMessage"),
                     "FileException, MessageIndex:%llu", static_cast<unsigned long long>(number));
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "HandleMessage"),
                     "Exception, MessageIndex:%llu", static_cast<unsigned long long>(number));
    }
    // The three handlers fall through to this line, so a message that throws still takes a place
    // in the list instead of vanishing. It stands outside the try block: an exception raised while
    // building the error row reaches the caller.
    row = ErrorRow(number, direction);
    return true;
}

// The comparison runs before the message is stored, so a message is not matched against itself. A
// time stamp of 0 skips the search but still takes one of the kept places and can push an older
// entry out.
bool CDuplicateHistory::CheckAndAdd(uint32_t targetTs, const uint8_t* data, size_t length) {
    bool duplicate = false;
    if (targetTs != 0) {
        for (const Entry& e : m_entries) {
            if (e.ts != targetTs || e.bytes.size() != length)
                continue;
            // Two empty payloads count as equal without calling memcmp, which must not be given a
            // null pointer even for zero bytes.
            duplicate = length == 0 || std::memcmp(e.bytes.data(), data, length) == 0;
            break; // only the first entry of that time stamp and length is compared
        }
    }
    Entry entry{targetTs, {}};
    if (length != 0 && data != nullptr)
        entry.bytes.assign(data, data + length);
    m_entries.push_back(std::move(entry));
    // The thirteenth entry pushes out the oldest, so a repeat is found only while its first copy
    // is among the 12 messages before it.
    if (m_entries.size() > kKept)
        m_entries.pop_front();
    return duplicate;
}

std::string DuplicateBoxText(uint64_t number) {
    char text[96];
    std::snprintf(text, sizeof text, "Index %llu Repeat time stamp, close device.",
                  static_cast<unsigned long long>(number));
    return text;
}

bool DisableDeviceForDuplicate(const std::string& programFolder, int device, uint64_t number,
                               const std::function<void(const std::string&)>& post) {
    Platform::Library library;
    const std::string path =
        Platform::JoinPath(programFolder, Platform::Library::FileName("Communications"));
    if (!library.Open(path)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "ReceiveMessageFromServer"),
                     "load %s failed: %s", path.c_str(), library.Error().c_str());
        // When the library does not load, the function leaves before post, so no box is shown and
        // the log entry is the only trace.
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    using DisableFn = int (*)(int);
    // The pointer leads into the opened library, so it may be used only while library is in scope.
    const auto disable = library.Function<DisableFn>("DevComm_DisableDev");
    if (disable != nullptr)
        disable(device);
    // The box is posted even when the function was not found in the library; the return value
    // alone tells whether the device call was made.
    if (post)
        post(DuplicateBoxText(number));
    return disable != nullptr;
}

// The two modes treat a full queue differently: one makes the producer wait and loses nothing, the
// other drops old rows and does not wait for room. With room in the queue stop is not asked, so a
// row can still be added after a stop request.
bool CRowQueue::Push(Row row, bool waitForRoom, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (waitForRoom) {
        while (m_entries.size() >= m_capacity) {
            // stop() runs with m_lock held, so it must not call this queue: the mutex is not
            // recursive and the thread would block itself. An empty stop means waiting until there
            // is room, however long that takes.
            if (stop && stop())
                return false;
            // The wait releases the lock so that the reader can empty the queue. The time limit is
            // needed because a stop request does not signal m_room; the loop then tests size and
            // stop again.
            m_room.wait_for(lock, std::chrono::milliseconds(50));
        }
    } else {
        // With capacity 3 and the queue clear, A, B, pushing C removes A, leaves clear, B, C and
        // adds one to m_dropped.
        while (m_entries.size() >= m_capacity) {
            // A clear marker is never dropped: rows behind it would land in the old list.
            auto it = m_entries.begin();
            while (it != m_entries.end() && it->clear)
                ++it;
            // If the queue holds nothing but markers there is no row to give up, and the new row
            // goes in above the capacity.
            if (it == m_entries.end())
                break;
            m_entries.erase(it);
            ++m_dropped;
        }
    }
    m_entries.push_back(Entry{false, std::move(row)});
    return true;
}

// Removing rows back to the previous marker keeps all markers ahead of all rows: A, B becomes
// clear, and clear, A becomes clear, clear. The removed rows are not counted in m_dropped, since
// the clear would have deleted them anyway. The marker is added whatever the capacity, so this
// call does not wait for room.
void CRowQueue::PushClear() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Rows queued before a clear would be deleted by it at once.
    while (!m_entries.empty() && !m_entries.back().clear)
        m_entries.pop_back();
    m_entries.push_back(Entry{true, Row()});
    m_room.notify_all();
}

std::vector<CRowQueue::Entry> CRowQueue::TakeAll() {
    std::vector<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Reserving first means that a failed allocation throws before any entry has been moved
        // out, with the queue still whole.
        taken.reserve(m_entries.size());
        for (Entry& e : m_entries)
            taken.push_back(std::move(e));
        m_entries.clear();
    }
    // Producers are woken after the lock is released, so they do not wake up only to wait for the
    // mutex.
    m_room.notify_all();
    return taken;
}

// Throws away markers as well as rows and leaves m_dropped alone, so a list that still has to be
// emptied gets no word of it from here.
void CRowQueue::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
    }
    m_room.notify_all();
}

size_t CRowQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

uint64_t CRowQueue::TakeDropped() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Reading and resetting under one lock keeps a row dropped in between from being lost to the
    // count or reported twice.
    const uint64_t dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

// Takes whole steps until the limit is met: 10000 rows give 0, 10001 give 50, and 10120 give 150,
// which leaves 9970.
size_t RowsToTrim(size_t count) {
    size_t trim = 0;
    while (count - trim > kMaxOnlineRows)
        trim += kTrimStep;
    // With the present constants a step is added only while more than 10000 rows remain, so trim
    // cannot pass count; the cap matters if the step is ever made larger than the limit.
    return trim > count ? count : trim;
}

// Changes the button flags and m_paused, and returns what the caller has to do; it touches no
// receiver, event or timer itself. An unknown state leaves the flags as they are and returns the
// default Actions, whose timer is Run.
CPlayState::Actions CPlayState::Apply(int state) {
    Actions a;
    switch (state) {
    case kStarted:
        m_start = false;
        m_pause = true;
        m_stop = true;
        // Start after a pause only lets the running receiver go on and keeps the list. Any other
        // start empties the receiver and the list and starts receiving anew.
        if (m_paused) {
            m_paused = false;
            a.resetPause = true;
        } else {
            a.clearReceiver = true;
            a.clearList = true;
            a.startReceiver = true;
            a.resetPause = true;
        }
        a.timer = ETimer::Run;
        break;
    case kPaused:
        m_start = true;
        m_pause = false;
        m_stop = true;
        m_paused = true;
        a.setPause = true;
        a.timer = ETimer::Idle;
        break;
    case kStopped:
        m_start = true;
        m_pause = false;
        m_stop = false;
        // Stopping out of a pause asks for neither action: the pause event is already set and the
        // receiver keeps running. m_paused stays true, so the next start takes the resume branch,
        // which does not start the receiver.
        if (!m_paused) {
            a.setPause = true;
            a.stopReceiver = true;
        }
        a.timer = ETimer::Kill;
        break;
    default:
        break;
    }
    return a;
}

CPlayState::Actions CPlayState::PauseForExport() {
    // This has to be worked out before the block below overwrites m_stop and m_paused.
    // ResumeAfterExport reads it, so the two calls belong together as a pair.
    m_exportWasStopped = !m_stop && !m_paused;
    Actions a;
    if (!m_exportWasStopped) {
        m_start = true;
        m_pause = false;
        m_stop = true;
        m_paused = true;
    }
    a.setPause = true;
    a.timer = ETimer::Idle;
    return a;
}

CPlayState::Actions CPlayState::ResumeAfterExport() {
    Actions a;
    if (m_exportWasStopped) {
        // A stopped viewer keeps its receiver stopped and Start enabled.
        a.timer = ETimer::Kill;
        return a;
    }
    m_start = false;
    m_pause = true;
    m_stop = true;
    m_paused = false;
    a.resetPause = true;
    a.timer = ETimer::Run;
    return a;
}

bool OpenFileWithIndex(CLogFile& file, const std::string& path, uint64_t first, uint64_t last,
                       uint64_t& start, uint64_t& end) {
    if (file.IsOpen())
        file.Close();
    if (path.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLayerscopeFrm", "OpenFileWithIndex"),
                     "Log file is null!");
        return false;
    }
    if (file.Open(path, 0, 0, 1) != 1) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLayerscopeFrm", "OpenFileWithIndex"),
                     "Open Log File failed: %s, reason:%d", path.c_str(), errno);
        return false;
    }
    // Without a usable index the range is the whole log, from the first record to the header
    // position. An index that does not open costs a warning, not the call.
    const uint64_t header = file.GetHeaderPosition();
    start = CLogFile::kFirstRecord;
    end = header;
    if (first != kAllOnes && last != kAllOnes) {
        CLogDescrFile index(kModuleName);
        if (index.Open(path, 0, 1, 0) == 0) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "OpenFileWithIndex"),
                         "Open ILD failed:%s", path.c_str());
        } else {
            const uint64_t from = index.GetMsgPosition(first);
            const uint64_t to = index.GetMsgPosition(last);
            start = from == CLogDescrFile::kNotFound ? CLogFile::kFirstRecord : from;
            // end is exclusive and ReadNextRecord compares it with where a record starts, so one
            // byte past the start of the last record is enough. If that record starts at 900, end
            // is 901: the record is read, and the next one starts beyond it.
            end = to == CLogDescrFile::kNotFound ? header : to + 1;
            index.Close();
        }
    }
    // Both bounds are clamped because positions from the index need not fit this log; a start
    // beyond end simply yields no records.
    if (end > header)
        end = header;
    if (start < CLogFile::kFirstRecord)
        start = CLogFile::kFirstRecord;
    file.Seek(static_cast<int64_t>(start), Platform::File::begin);
    return true;
}

int ReadNextRecord(CLogFile& file, uint64_t end, CKEVOMessage& message) {
    // Only the start of a record is compared with end, so a record that begins inside the range is
    // read whole even if it runs past it.
    const uint64_t position = file.GetPosition();
    if (position >= end || position >= file.GetHeaderPosition())
        return 0;
    try {
        // Any answer other than 1 counts as the end of the log, not as an error.
        if (file.GetNextMessage(message) != 1)
            return 0;
    } catch (const Platform::ArchiveException&) {
        return -1;
    } catch (...) {
        return -2;
    }
    return 1;
}

bool LoadLogRows(const std::string& path, uint64_t first, uint64_t last, bool atRows,
                 const std::function<bool(Row&&)>& push, const std::function<bool()>& stop,
                 bool& readError) {
    readError = false;
    CLogFile log;
    uint64_t start = 0;
    uint64_t end = 0;
    if (!OpenFileWithIndex(log, path, first, last, start, end))
        return false;
    CMessageReaderEx reader;
    CKEVOMessage message;
    while (true) {
        // stop is asked before each record, including those that give no row, so a long stretch
        // without rows can still be ended.
        if (stop && stop()) {
            log.Close();
            return true;
        }
        const int read = ReadNextRecord(log, end, message);
        if (read == 0)
            break;
        if (read < 0) {
            // A cut record sets no error and ends the loop as the end of the log does. The end row
            // follows in both cases, and after an error too, so the list shows that loading is
            // over.
            readError = read == -2;
            break;
        }
        Row row;
        // push is called only when there is a row. Its false answer, such as that of a stopped
        // CRowQueue::Push, ends loading without the end row, and the function still returns true
        // because the log did open.
        if (BuildRow(message, reader, atRows, row) && !push(std::move(row))) {
            log.Close();
            return true;
        }
    }
    log.Close();
    push(EndRow());
    return true;
}

namespace {

// Turns line feeds into tabs so that a message of several lines stays on one line of the export;
// the callers add the closing "\n" afterwards.
std::string Flat(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n')
            c = '\t';
    return out;
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped. On failure errno is left as write set it, and CPcapWriter::Write reads it.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

} // namespace

std::string TextExportHeader() {
    return "Index, UE Time, Message, PC Time\n";
}

std::string TextExportLine(const Row& row) {
    return Flat(row.Column(0) + "," + row.Column(1) + "," + row.Column(2) + "," + row.Column(3)) +
           "\n";
}

std::string TextDirectHeader() {
    return "Index, UE Time Stamp, SFN, Data, Cell, Task ID,Signal Name, PC Time Stamp\n";
}

std::string TextDirectLine(const Row& row) {
    // Column 6 holds a hexadecimal number; the list has none there, which reads as 0.
    const unsigned long sfn = std::strtoul(row.Column(6).c_str(), nullptr, 16);
    // The columns above 3 are empty, so a row with index 7, UE time T, message M and PC time P
    // becomes "7,T,0,M,P,,,".
    const std::string line = row.Column(0) + "," + row.Column(1) + "," + std::to_string(sfn) + "," +
                             row.Column(2) + "," + row.Column(3) + "," + row.Column(4) + "," +
                             row.Column(5) + "," + row.Column(8);
    return Flat(line) + "\n";
}

bool WriteTextExport(const std::string& path, const std::vector<Row>& rows, bool direct) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string text = direct ? TextDirectHeader() : TextExportHeader();
    bool ok = true;
    for (const Row& row : rows) {
        text += direct ? TextDirectLine(row) : TextExportLine(row);
        // Lines are collected and written once they pass 65536 bytes, which saves a system call
        // for each row.
        if (text.size() > 1 << 16) {
            // After the first failure ok stops further writes, while the buffer is still emptied
            // so that it does not grow with the remaining rows.
            ok = ok && WriteAll(fd, text.data(), text.size());
            text.clear();
        }
    }
    ok = ok && WriteAll(fd, text.data(), text.size());
    // close stands first so that the descriptor is released after a failed write too. Its own
    // answer counts, because some file systems report a write error only then.
    return ::close(fd) == 0 && ok;
}

bool SaveAsTextDir(const std::string& path, const std::vector<Row>& rows) {
    struct stat st {};
    // Anything found under the path, a folder included, refuses the export; WriteTextExport by
    // itself would empty an existing file.
    if (::stat(path.c_str(), &st) == 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "SaveAsTextDir"),
                     "Text file %s failed", path.c_str());
        return false;
    }
    if (!WriteTextExport(path, rows, true)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "SaveAsTextDir"),
                     "Creat text file %s failed", path.c_str());
        return false;
    }
    return true;
}

namespace {

// Shifting puts the low byte first whatever the byte order of the machine: 0xA1B2C3D4 is stored as
// D4 C3 B2 A1.
void PutLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutLe16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

} // namespace

// The fields add up to 24 bytes, the size of the buffer CPcapWriter::Open compares with, so a
// change here must be made there too. Link type 1 is Ethernet, which is why PcapRecord puts an
// Ethernet header before each packet.
std::string PcapGlobalHeader() {
    std::string header;
    PutLe32(header, 0xA1B2C3D4u);
    PutLe16(header, 2);
    PutLe16(header, 4);
    PutLe32(header, 0);
    PutLe32(header, 0);
    PutLe32(header, 0xFFFF);
    PutLe32(header, 1);
    return header;
}

int64_t LocalTimeToUnixMicros(const CSystemTime& time) {
    const SYSTEMTIME& t = time.m_time;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    // With -1 mktime decides itself whether daylight saving time applies; a fixed 0 or 1 could
    // shift the result by an hour for part of the year.
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    return static_cast<int64_t>(seconds) * 1000000 + static_cast<int64_t>(t.wMilliseconds) * 1000;
}

std::string PcapRecord(const uint8_t* packet, size_t length, const CSystemTime& time) {
    // The upper half of the first byte is the IP version, so 0x45 gives 4.
    const unsigned version = length > 0 ? packet[0] >> 4 : 0;
    // A packet too short for its length field, or of no IP version, counts by its own length;
    // the wire length is never below the captured one.
    size_t ipLength = length;
    // The IPv4 length field covers the whole packet, while the IPv6 one leaves out the fixed
    // header of 40 bytes, which is added back. Both are stored high byte first: 0x05 0xDC is 1500.
    if (version == 4 && length >= 4)
        ipLength = (static_cast<size_t>(packet[2]) << 8) | packet[3];
    else if (version == 6 && length >= 6)
        ipLength = ((static_cast<size_t>(packet[4]) << 8) | packet[5]) + 40;
    if (ipLength < length)
        ipLength = length;
    const int64_t micros = LocalTimeToUnixMicros(time);
    std::string record;
    // 30 is the record header of 16 bytes plus the Ethernet header of 14.
    record.reserve(30 + length);
    PutLe32(record, static_cast<uint32_t>(micros / 1000000));
    PutLe32(record, static_cast<uint32_t>(micros % 1000000));
    // Both lengths include the 14 Ethernet bytes but not the record header. For 60 bytes captured
    // of a 1500-byte packet they are 74 and 1514.
    PutLe32(record, static_cast<uint32_t>(length + 14));
    PutLe32(record, static_cast<uint32_t>(ipLength + 14));
    // The messages carry no Ethernet addresses, so both are written as zeros. The type that
    // follows is 0x86DD for IPv6 and 0x0800 for everything else, unknown versions included.
    record.append(12, '\0');
    record += static_cast<char>(version == 6 ? 0x86 : 0x08);
    record += static_cast<char>(version == 6 ? 0xDD : 0x00);
    record.append(reinterpret_cast<const char*>(packet), length);
    return record;
}

CPcapWriter::~CPcapWriter() {
    Close();
}

bool CPcapWriter::Open(const std::string& path) {
    Close();
    const std::string header = PcapGlobalHeader();
    // Opened without O_CREAT and O_TRUNC, so an existing file can be looked at before it is
    // decided whether to keep it.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool append = false;
    if (fd >= 0) {
        char start[24];
        const ssize_t got = ::pread(fd, start, sizeof start, 0);
        // A file shorter than 24 bytes fails the length test and is replaced like one with a
        // different header.
        append = got == static_cast<ssize_t>(sizeof start) &&
                 std::memcmp(start, header.data(), sizeof start) == 0;
        if (!append) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "CreatePcapFile"),
                         "Create pcap file '%s' failed!", path.c_str());
            return false;
        }
        if (!WriteAll(fd, header.data(), header.size())) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "CreatePcapFile"),
                         "Create pcap file '%s' failed!", path.c_str());
            ::close(fd);
            return false;
        }
    }
    struct stat st {};
    ::fstat(fd, &st);
    // The size is where the last whole record ends, and Write cuts back to it. The seek after it
    // is needed because pread does not move the file offset, and a kept file would otherwise be
    // overwritten from its start.
    m_size = static_cast<uint64_t>(st.st_size);
    ::lseek(fd, 0, SEEK_END);
    // Set only when everything has succeeded, so after a failed Open the writer counts as closed
    // and Write answers false.
    m_fd = fd;
    return true;
}

bool CPcapWriter::Write(const std::string& record) {
    if (m_fd < 0)
        return false;
    // m_size grows only after a complete record. On failure the offset is moved back along with
    // the cut, because ftruncate does not move it and the next write would leave a gap of zeros.
    if (WriteAll(m_fd, record.data(), record.size())) {
        m_size += record.size();
        return true;
    }
    // Saved first because the logging call may change errno.
    const int error = errno;
    ++m_failures;
    Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "WriteDataToPcapFile"),
                 "WriteDataToPcapFile error! reason: %d", error);
    // A part of a record would make every later one unreadable.
    if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
        return false;
    ::lseek(m_fd, static_cast<off_t>(m_size), SEEK_SET);
    return false;
}

void CPcapWriter::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting the descriptor lets Close be called repeatedly, as ExportPcap and then the
    // destructor do, without closing a number that may since belong to another file.
    m_fd = -1;
}

PcapExportResult ExportPcap(const std::string& logPath, uint64_t first, uint64_t last,
                            const std::vector<uint32_t>& ids, const std::string& path,
                            const std::function<bool(int)>& progress) {
    PcapExportResult result;
    CLogFile log;
    uint64_t start = 0;
    uint64_t end = 0;
    if (!OpenFileWithIndex(log, logPath, first, last, start, end))
        return result;
    result.opened = true;
    CPcapWriter writer;
    if (!writer.Open(path)) {
        // A target that cannot be opened shows as opened with one failure and nothing written,
        // which sets it apart from a log that does not open.
        result.failed = 1;
        log.Close();
        return result;
    }
    CKEVOMessage message;
    // At least 1, since the progress value is divided by it.
    const uint64_t span = end > start ? end - start : 1;
    uint64_t count = 0;
    while (true) {
        const int read = ReadNextRecord(log, end, message);
        if (read == 0)
            break;
        if (read < 0) {
            result.readError = read == -2;
            break;
        }
        // The first 8 bytes of the payload are not part of the packet, so a message needs at least
        // one byte beyond them to give a record.
        if (message.GetLength() > 8 && message.GetPayload() != nullptr) {
            const unsigned id = message.GetMsgId();
            for (uint32_t wanted : ids) {
                if (wanted != id)
                    continue;
                const std::string record =
                    PcapRecord(message.GetPayload() + 8,
                               static_cast<size_t>(message.GetLength()) - 8, message.m_PCTime);
                if (writer.Write(record))
                    ++result.written;
                else
                    ++result.failed;
                // Leaving at the first match keeps an id listed twice from writing the packet
                // twice. A failed write is counted and the export goes on with the next message.
                break;
            }
        }
        // Reports after every 16384 records read, whether or not they matched an id.
        if (progress && (++count & 0x3FFF) == 0) {
            const uint64_t done = log.GetPosition() - start;
            // 500000 bytes done of a span of 2000000 give 250. The value can pass 1000 when the
            // last record runs beyond end, so a progress display should cap it.
            if (!progress(static_cast<int>(done * 1000 / span))) {
                result.cancelled = true;
                break;
            }
        }
    }
    writer.Close();
    log.Close();
    return result;
}

} // namespace Layerscope
