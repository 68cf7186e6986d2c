// The signalling viewer without its windows: one trace message to one row, the duplicate
// time-stamp history, the row queue between the worker threads and the list, the play state, the
// range of a log to read, and the text and pcap exports.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;
class CLogFile;
class CMessageReaderEx;
class CSystemTime;

namespace Layerscope {

constexpr const char* kModuleName = "Layerscope";
constexpr uint64_t kAllOnes = ~0ull;

// Windows colour values, 0x00BBGGRR.
constexpr uint32_t kColourAtCommand = 0xFFFF00;
constexpr uint32_t kColourError = 0x0000FF;
constexpr uint32_t kColourEnd = 0x009B9B;
constexpr uint32_t kBackground = 0x1E1E1E;
// The colour of a trace row of debug level (capped at 6).
uint32_t LevelColour(unsigned level);

// One list row: the message number and the texts the list and the exports use.
struct Row {
    uint64_t number = 0;
    bool endRow = false;    // the "EOF!!!" row, whose index reads "****"
    int32_t direction = -1; // the message's direction word; -1 for rows of no trace message
    uint32_t colour = 0;
    std::string ueTime;
    std::string message;
    std::string pcTime;
    std::string kind; // "AT Command", "MiniLog Error", "EOF!!!"; carried, not shown

    std::string IndexText() const;
    // The text of list column c (0 Index, 1 UE Time, 2 Message, 3 PC Time); empty beyond.
    std::string Column(int c) const;
    // Text exports and find: the index column of the end row is "****" and of others its number.
};

Row EndRow();
Row ErrorRow(uint64_t number, int32_t direction);
// "%4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u.%3.3u" of a PC time.
std::string PcTimeText(const CSystemTime& time);

// One trace message to at most one row (false: no row). Messages of devices other than 0 give
// none; trace messages of debug levels 3 to 5 with a data text give a coloured row; with atRows
// a text line (protocol 0) that is not blank gives an AT row. A failure while decoding gives the
// error row and its warning.
bool BuildRow(CKEVOMessage& message, CMessageReaderEx& reader, bool atRows, Row& row);

// The last 12 messages' (target time stamp, length, payload) of one receive thread.
class CDuplicateHistory {
public:
    static constexpr size_t kKept = 12;
    // True when an earlier entry has the same non-zero time stamp, length and bytes; the message
    // is then remembered in every case.
    bool CheckAndAdd(uint32_t targetTs, const uint8_t* data, size_t length);
    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        uint32_t ts;
        std::vector<uint8_t> bytes;
    };
    std::deque<Entry> m_entries;
};

// Switches the device off through the device library in the program folder when a duplicate
// arrived: true when DevComm_DisableDev was called. The box names the message; it is handed to
// post, which must not wait for it.
bool DisableDeviceForDuplicate(const std::string& programFolder, int device, uint64_t number,
                               const std::function<void(const std::string&)>& post);
std::string DuplicateBoxText(uint64_t number);

// Rows and clear markers from the worker threads to the UI thread, in their order.
class CRowQueue {
public:
    static constexpr size_t kCapacity = 100000;
    struct Entry {
        bool clear = false; // delete every list row here
        Row row;
    };
    explicit CRowQueue(size_t capacity = kCapacity) : m_capacity(capacity) {}
    // waitForRoom (offline): blocks while the queue is full, until there is room or stop() is
    // true (checked every 50 ms); answers false when stopped. Otherwise the oldest row goes and is
    // counted.
    bool Push(Row row, bool waitForRoom, const std::function<bool()>& stop = {});
    void PushClear();
    std::vector<Entry> TakeAll();
    void Clear();
    size_t Size() const;
    // Rows dropped since the last call.
    uint64_t TakeDropped();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_room;
    std::deque<Entry> m_entries;
    const size_t m_capacity;
    uint64_t m_dropped = 0;
};

// Online the list keeps at most this many rows, trimmed 50 at a time after each insertion.
constexpr size_t kMaxOnlineRows = 10000;
constexpr size_t kTrimStep = 50;
// How many rows the trim takes from a list of count rows.
size_t RowsToTrim(size_t count);

// Start, pause and stop of one viewer, with what each asks of the receiver, the pause event and
// the timer.
class CPlayState {
public:
    enum EState { kStarted = 0, kPaused = 1, kStopped = 2 };
    enum class ETimer { Run, Idle, Kill };
    struct Actions {
        bool clearReceiver = false; // RemoveAll on the trace receiver
        bool clearList = false;
        bool startReceiver = false;
        bool stopReceiver = false;
        bool setPause = false;
        bool resetPause = false;
        ETimer timer = ETimer::Run;
    };
    Actions Apply(int state);
    // Around a text export: paused before; afterwards a paused viewer runs again and a stopped one
    // stays stopped.
    Actions PauseForExport();
    Actions ResumeAfterExport();

    bool StartEnabled() const { return m_start; }
    bool PauseEnabled() const { return m_pause; }
    bool StopEnabled() const { return m_stop; }
    bool Paused() const { return m_paused; }

private:
    bool m_start = false;
    bool m_pause = true;
    bool m_stop = true;
    bool m_paused = false;
    bool m_exportWasStopped = false;
};

// The byte range of a log to read: from the first record (4) to the header position, narrowed by
// the index when neither number is all-ones. The file is opened and positioned at start; false
// when it does not open.
bool OpenFileWithIndex(CLogFile& file, const std::string& path, uint64_t first, uint64_t last,
                       uint64_t& start, uint64_t& end);

// Reads the records of [start, end) one by one. Answers 0 at the end, 1 with a message, -1 when a
// record is cut or damaged (archive error) and -2 on any other failure.
int ReadNextRecord(CLogFile& file, uint64_t end, CKEVOMessage& message);

// The loading thread's work: the rows of the log range into push, then the end row; stop()
// ends it early without the end row. Answers false when the log does not open; readError is set
// for a failure other than a cut record.
bool LoadLogRows(const std::string& path, uint64_t first, uint64_t last, bool atRows,
                 const std::function<bool(Row&&)>& push, const std::function<bool()>& stop,
                 bool& readError);

// Text exports, UTF-8 with "\n".
std::string TextExportHeader();
std::string TextExportLine(const Row& row);
std::string TextDirectHeader();
std::string TextDirectLine(const Row& row);
bool WriteTextExport(const std::string& path, const std::vector<Row>& rows, bool direct);
// The direct export: refuses a path that exists.
bool SaveAsTextDir(const std::string& path, const std::vector<Row>& rows);

// pcap: Ethernet records of packet-dump messages.
std::string PcapGlobalHeader();
// Microseconds since 1970 of a PC local time.
int64_t LocalTimeToUnixMicros(const CSystemTime& time);
// The record of one packet (the payload without its first 8 bytes).
std::string PcapRecord(const uint8_t* packet, size_t length, const CSystemTime& time);

class CPcapWriter {
public:
    ~CPcapWriter();
    // Appends to a file that begins with this export's header; any other file is replaced.
    bool Open(const std::string& path);
    // A failed write cuts the file back to its last whole record.
    bool Write(const std::string& record);
    void Close();
    uint64_t Failures() const { return m_failures; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_failures = 0;
};

struct PcapExportResult {
    bool opened = false;    // the log opened
    bool readError = false; // a record other than a cut one failed
    bool cancelled = false;
    uint64_t written = 0;
    uint64_t failed = 0;
};
// Exports the dump messages (ids) of the log range into path; progress gets the per mille read
// and answers false to cancel.
PcapExportResult ExportPcap(const std::string& logPath, uint64_t first, uint64_t last,
                            const std::vector<uint32_t>& ids, const std::string& path,
                            const std::function<bool(int)>& progress = {});

} // namespace Layerscope
