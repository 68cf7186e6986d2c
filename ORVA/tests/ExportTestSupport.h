// A recorder for export and auto-save tests: it writes logs with their indexes as the live
// recorder does and answers the recorder's and the loader's bus queries. Plus log writing and
// reading helpers and 7-Zip extraction.
#pragma once

#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/Message.h"
#include "Cores/services/GeneralServices.h"
#include "Cores/services/Process.h"
#include "Platform/Archive.h"
#include "Platform/Time.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace exporttest {

// A file that cannot be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once. A caller cannot tell a missing file from an empty one.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first because an output stream does not create them. An existing file is
// truncated, which the tests use to damage or replace files in place.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// One log being written with its index, records numbered as given.
class CLogWriter {
public:
    // The log and its index are opened from the same path, as IndexedNumbers does when it reads
    // the pair back.
    explicit CLogWriter(const std::string& path) : m_path(path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        m_log.Open(path, 1, 1, 0);
        m_index.Open(path, 1, 1, 1);
    }
    // Destroying the writer finishes the pair on disk. CTestRecorder relies on this and closes its
    // current file simply by resetting the pointer.
    ~CLogWriter() { Close(); }
    void Add(const CKEVOMessage& message) {
        CKEVOMessage copy(message);
        // The number is assigned explicitly, so the stored record has the caller's number whatever
        // the copy constructor carries over.
        copy.m_MessageNumber = message.m_MessageNumber;
        Platform::MemoryStream stream;
        {
            // The archive is flushed and gone before the stream's bytes are read. Otherwise a
            // buffered tail could be absent from both the record and the length in its index
            // entry.
            Platform::Archive ar(stream, Platform::Archive::kStore);
            copy.Serialize(ar);
            ar.Flush();
        }
        const std::vector<uint8_t>& bytes = stream.Data();
        m_log.Write(bytes.data(), bytes.size());
        // The index entry takes the record's start, so it must be written before m_offset moves
        // on. With records of 30 and 40 bytes, the entries hold kFirstRecord and kFirstRecord +
        // 30, and the next record starts at kFirstRecord + 70.
        m_index.Write(copy.m_MessageNumber, m_offset, static_cast<int32_t>(bytes.size()));
        m_offset += static_cast<uint32_t>(bytes.size());
    }
    void Add(uint64_t number, int payload = 24) {
        // The payload is filled with the low byte of the number: record 300 has bytes of value 44.
        // payload must not be negative, since the cast to size_t would turn it into a huge length.
        std::vector<uint8_t> data(static_cast<size_t>(payload), static_cast<uint8_t>(number));
        CKEVOMessage message(1, 1, 0, data.data(), payload, static_cast<uint32_t>(number), 1);
        message.m_MessageNumber = number;
        Add(message);
    }
    void Close() {
        // A second call does nothing, so an explicit Close followed by the destructor writes the
        // index header once. That header is written after the last element and before the index is
        // closed.
        if (!m_log.IsOpen())
            return;
        m_log.Close();
        m_index.WriteHeader();
        m_index.Close();
    }
    CLogFileHeaderEx* Header() { return m_log.GetLogFileHeader(); }
    // The position where the next Add will put its record. A bookmark made from it must therefore
    // be taken just before the record it marks is added.
    uint32_t Offset() const { return m_offset; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    CLogFile m_log;
    CLogDescrFile m_index{"ExportTest"};
    uint32_t m_offset = CLogFile::kFirstRecord;
};

// The message numbers of a log's records, read in file order.
inline std::vector<uint64_t> LogNumbers(const std::string& path) {
    std::vector<uint64_t> numbers;
    CLogFile log;
    // A log that does not open looks like one without records, so callers compare the result with
    // the numbers they expect.
    if (!log.Open(path, 0, 0, 1))
        return numbers;
    // Reading starts behind the leading bytes of the log, at the same constant from which
    // CLogWriter counts its offsets.
    log.Seek(static_cast<int64_t>(CLogFile::kFirstRecord), Platform::File::begin);
    CKEVOMessage message;
    while (log.GetNextMessage(message))
        numbers.push_back(message.m_MessageNumber);
    log.Close();
    return numbers;
}

// The numbers reached through the index beside path, each checked against its record.
inline std::vector<uint64_t> IndexedNumbers(const std::string& path, bool& consistent) {
    consistent = true;
    std::vector<uint64_t> numbers;
    CLogDescrFile index("ExportTest");
    CLogFile log;
    // Failing to open either file clears consistent and returns no numbers. An index that opens
    // but holds no elements leaves consistent true, so a caller has to check the returned numbers
    // as well.
    if (!index.Open(path, 0, 0, 0) || !log.Open(path, 0, 0, 1)) {
        consistent = false;
        return numbers;
    }
    DescrElement element;
    // Elements have a fixed size, so the walk steps from one to the next until ReadElement fails
    // at the end. The number returned is the one in the index, even where the record at its offset
    // disagrees.
    for (uint64_t at = CLogDescrFile::kHeaderSize; index.ReadElement(at, element);
         at += CLogDescrFile::kElementSize) {
        log.Seek(static_cast<int64_t>(element.offset), Platform::File::begin);
        CKEVOMessage message;
        if (!log.GetNextMessage(message) || message.m_MessageNumber != element.number)
            consistent = false;
        numbers.push_back(element.number);
    }
    index.Close();
    log.Close();
    return numbers;
}

// Reads the first four bytes as a little-endian word: 10 27 00 00 gives 0x2710, which is 10000. A
// file shorter than four bytes gives 0. The top byte is widened to unsigned first, because
// shifting it into the sign bit of an int would go wrong.
inline uint32_t HeaderOffset(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    return b.size() < 4 ? 0 : b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Extracts archive into folder with 7-Zip; true on success.
inline bool Extract(const std::string& archive, const std::string& folder) {
    const std::string program = CGeneralServices::FindArchiver();
    if (program.empty())
        return false;
    std::filesystem::create_directories(folder);
    // The x command keeps the folder paths stored in the archive, -y answers prompts so that the
    // run cannot stop for input, and -- ends the switches, so an archive name starting with a dash
    // is still taken as a name.
    const ProcessRun run =
        RunProcess({program, "x", "-y", "-o" + folder, "--", archive}, 120000, true);
    return run.started && !run.timedOut;
}

// Relative paths of every file below folder, sorted.
inline std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    // With the error code, a folder that does not exist gives the end iterator and so an empty
    // list instead of an exception. Folders themselves are not listed, so an empty one leaves no
    // trace in the result.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files.push_back(std::filesystem::relative(it->path(), folder).string());
    // Directory iteration has no defined order, and the tests compare the result with literal
    // lists.
    std::sort(files.begin(), files.end());
    return files;
}

// Records trace messages from the dispatcher into numbered logs in folder and answers the
// recorder's bus queries; also answers as the loader with loadedLog.
class CTestRecorder : public ImcListener {
public:
    CTestRecorder(std::string folder, std::string loggingPath)
        : m_folder(std::move(folder)), m_loggingPath(std::move(loggingPath)) {
        std::filesystem::create_directories(m_folder);
        for (uint32_t id : {IMC_GET_LOGFILENAMES, IMC_CLOSE_ONLINELOG, IMC_GET_LOG_FULLPATH_NAME,
                            IMC_GET_LOGGINGPATH, IMC_GET_LOADEDLOGINF})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CTestRecorder() override {
        // The recording thread is joined first because it calls Write. Then the receiver leaves
        // the bus, and the last file is closed after both sources of work are gone.
        StopRecording();
        m_receiver.Unregister();
        std::lock_guard<std::mutex> guard(m_lock);
        m_writer.reset();
    }

    // Takes the dispatcher's stream on a thread of its own.
    void StartRecording() {
        m_queue.SetReceiverName("TestRecorder");
        m_queue.Register(true);
        CDispatcher::Instance();
        // Set before the thread starts; otherwise its loop could find the flag false and the queue
        // empty, and end at once.
        m_running = true;
        m_thread = std::thread([this] {
            // After StopRecording clears the flag the loop goes on while the queue's event is set,
            // so messages already queued still reach the log. The short wait inside lets an idle
            // thread notice the flag.
            while (m_running || m_queue.GetNotEmptyEvent().Wait(0)) {
                m_queue.GetNotEmptyEvent().Wait(20);
                while (CKEVOMessage* m = m_queue.RemoveHead()) {
                    Write(*m);
                    // A message taken off the queue belongs to this loop, which gives it back
                    // under the same name the queue was registered with.
                    m->Delete("TestRecorder");
                }
            }
        });
    }
    void StopRecording() {
        // Makes the call harmless when recording never started or has already stopped, which the
        // destructor depends on.
        if (!m_thread.joinable())
            return;
        m_running = false;
        m_thread.join();
        // The queue is unregistered after the join, since the thread still drains it until then.
        m_queue.Unregister();
    }

    // Files are named in recording order; each begins when the first record after a close
    // arrives.
    void Write(const CKEVOMessage& message) {
        std::lock_guard<std::mutex> guard(m_lock);
        WriteLocked(message);
    }
    // A record arrives just after the open file was asked for next: the recorder opens a new file.
    void RecordOnNextOpenQuery(uint64_t number) { m_recordOnOpenQuery = number; }
    void Write(uint64_t number, int payload = 24) {
        std::lock_guard<std::mutex> guard(m_lock);
        WriteLocked(number, payload);
    }

private:
    // Both WriteLocked forms expect m_lock to be held. The mutex is not recursive, so
    // OnMessageReceived, which already holds it, has to call these instead of Write.
    void WriteLocked(uint64_t number, int payload = 24) {
        std::vector<uint8_t> data(static_cast<size_t>(payload), static_cast<uint8_t>(number));
        CKEVOMessage message(1, 1, 0, data.data(), payload, static_cast<uint32_t>(number), 1);
        message.m_MessageNumber = number;
        WriteLocked(message);
    }
    void WriteLocked(const CKEVOMessage& message) {
        if (!m_writer) {
            // The name counts the files listed so far: the first is log_1000.vtq and the second
            // log_1001.vtq. Files from AddListedFile count too, so one listed file before the
            // first record makes that record open log_1001.vtq.
            const std::string path =
                m_folder + "/log_" + std::to_string(1000 + m_files.size()) + ".vtq";
            m_writer = std::make_unique<CLogWriter>(path);
            m_files.push_back(path);
        }
        m_writer->Add(message);
        ++m_written;
    }

public:
    void CloseCurrent() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_writer.reset();
    }
    // Adds a file the recording lists without writing it (sizes made by the test).
    void AddListedFile(const std::string& path) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_files.push_back(path);
    }
    void SetOpenFile(const std::string& path) {
        std::lock_guard<std::mutex> guard(m_lock);
        // A path set here is answered ahead of the real open file; an empty string goes back to
        // the writer's path.
        m_openOverride = path;
    }
    std::vector<std::string> Files() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_files;
    }
    uint64_t Written() const { return m_written; }
    void SetLoadedLog(const std::string& path) { m_loadedLog = path; }
    int CloseRequests() const { return m_closeRequests; }

    // The lock is held for the whole answer, so the file list and the open file cannot change
    // midway. Ids answered here return 0 and others return -1.
    long OnMessageReceived(CMessage* pMsg) override {
        std::lock_guard<std::mutex> guard(m_lock);
        switch (pMsg->GetMsgId()) {
        case IMC_GET_LOGFILENAMES: {
            auto* m = static_cast<CMsgGetLogFilesName*>(pMsg);
            const int size = static_cast<int>(m_files.size());
            // A negative index asks for the last m_nCount names. With five files and a count of 2,
            // start is 3 and files 3 and 4 are returned; with index 1 and the same count, files 1
            // and 2. A count larger than the list starts at 0.
            const int start = m->m_nIndex < 0 ? std::max(0, size - m->m_nCount) : m->m_nIndex;
            for (int i = start; i < size && i - start < m->m_nCount; ++i)
                m->m_arrNames.push_back(m_files[static_cast<size_t>(i)]);
            // The caller gets back the index of the first name, which it cannot know after asking
            // with a negative one.
            m->m_nIndex = start;
            m->m_nError = 0;
            return 0;
        }
        case IMC_CLOSE_ONLINELOG: {
            ++m_closeRequests;
            // Closing without an open file still counts as a request and still succeeds. The next
            // record then opens a new file.
            m_writer.reset();
            static_cast<CMsgCloseOnlineLog*>(pMsg)->m_nResult = 0;
            return 0;
        }
        case IMC_GET_LOG_FULLPATH_NAME:
            static_cast<CMsgGetLogFullPathName*>(pMsg)->m_strPath = !m_openOverride.empty()
                                                                        ? m_openOverride
                                                                    : m_writer ? m_writer->Path()
                                                                               : std::string();
            // The record arrives just after the answer left.
            if (m_recordOnOpenQuery) {
                // If no file is open, the answer just given is empty while this write opens and
                // lists a new one. The reset below makes this happen for one query.
                WriteLocked(*m_recordOnOpenQuery);
                m_recordOnOpenQuery.reset();
            }
            return 0;
        case IMC_GET_LOGGINGPATH:
            static_cast<CMsgGetLoggingPath*>(pMsg)->m_strPath = m_loggingPath;
            return 0;
        case IMC_GET_LOADEDLOGINF: {
            auto* m = static_cast<CMsgGetLoadedLogInf*>(pMsg);
            m->m_bLoaded = !m_loadedLog.empty();
            m->m_nErrCode = m_loadedLog.empty() ? 2 : 0;
            m->m_strLogPath = m_loadedLog;
            return 0;
        }
        default:
            return -1;
        }
    }

private:
    std::string m_folder;
    std::string m_loggingPath;
    std::string m_loadedLog;
    std::string m_openOverride;
    CMessageReceiver m_receiver;
    CKEVOMessageReceiver m_queue;
    // Guards the writer, the file list and the override, which the recording thread, bus queries
    // and the test's own calls share.
    std::mutex m_lock;
    std::unique_ptr<CLogWriter> m_writer;
    std::vector<std::string> m_files;
    std::atomic<uint64_t> m_written{0};
    std::atomic<int> m_closeRequests{0};
    std::atomic<bool> m_running{false};
    std::optional<uint64_t> m_recordOnOpenQuery; // under m_lock
    std::thread m_thread;
};

} // namespace exporttest
