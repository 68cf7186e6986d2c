// The page loader of the trace viewer and the range helper.
#include "Tracelens/LogfileProcesser.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/NetworkAgent.h"

#include <cerrno>
#include <exception>

using ull = unsigned long long;

namespace ToolHelp {

// Writes first and last only on success, so a caller's values survive both failure returns.
bool GetLogRange(const std::string& logPath, uint64_t& first, uint64_t& last) {
    CLogDescrFile index("Tracelens-Toolhelp");
    int error = 0;
    if (!index.Open(logPath, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("ToolHelp", "GetLogRange"),
                     "open file[%s]failed, uError = %d, dwError = %d ", logPath.c_str(), error,
                     errno);
        return false;
    }
    uint64_t f = 0, l = 0;
    const bool ok = index.GetMessageRange(f, l) != 0;
    index.Close();
    if (!ok) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("ToolHelp", "GetLogRange"),
                     "read range of [%s] failed", logPath.c_str());
        return false;
    }
    first = f;
    last = l;
    return true;
}

// Halves [low, high) until both meet at the first element not below number. With high at 4 and
// elements 10, 20, 30, 40, a search for 25 reads element 2 (30) and sets high to 2, reads element
// 1 (20) and sets low to 2, and ends on the 30. A failed read inside the loop leaves found and
// element as they were; a failed final read has already changed element.
uint64_t LowerBound(CLogDescrFile& index, uint64_t number, uint64_t& found, uint64_t& element) {
    uint64_t low = 0;
    uint64_t high = static_cast<uint64_t>(index.GetMessageCount()) + 1;
    DescrElement e;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (!index.ReadElement(CLogDescrFile::kHeaderSize + mid * CLogDescrFile::kElementSize, e))
            return CLogDescrFile::kNotFound;
        if (e.number < number)
            low = mid + 1;
        else
            high = mid;
    }
    element = CLogDescrFile::kHeaderSize + low * CLogDescrFile::kElementSize;
    if (!index.ReadElement(element, e))
        return CLogDescrFile::kNotFound;
    found = e.number;
    return e.offset;
}

} // namespace ToolHelp

CLogfileProcesser::CLogfileProcesser() {
    // The window exists and its handle is shared before the agent is joined, because
    // OnNewLogLoaded posts to that handle.
    m_shared->window.store(m_window.Create(this));
    CNetworkAgent::Instance()->AddSink(this);
}

CLogfileProcesser::~CLogfileProcesser() {
    // A destructor is noexcept by default, so an exception leaving it would end the process; it is
    // logged instead.
    try {
        CNetworkAgent::Instance()->RemoveSink(this);
        StopLoadingThreads();
        // A worker that outlived the stop wait still holds the shared state. Clearing the handle
        // before the window is destroyed makes its later notices go nowhere.
        m_shared->window.store(0);
        m_window.Destroy();
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->page.clear();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "~CLogfileProcesser"),
                     "Exception thrown from ~CLogfileProcesser");
    }
}

// Prepares a log for paging but reads no rows; StartLoadingThread does that. The path is stored
// before any check, so GetLogPath returns it even after a failed load, while the range is replaced
// only once the index has been read.
bool CLogfileProcesser::LoadLogFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_path = path;
    }
    if (path.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "LoadLogFile"),
                     "Log file name is empty!");
        m_loaded.store(false);
        return false;
    }
    uint64_t first = 0, last = 0;
    {
        CLogDescrFile index("Tracelens-LogFileprocessor");
        int error = 0;
        bool ok = index.Open(path, 0, 1, 0, &error) != 0;
        if (!ok)
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "LoadLogFileDescription"),
                         "open file [%s]failed, uError = %d, dwError = %d ", path.c_str(), error,
                         errno);
        // The range is read only if the index opened, and Close runs on either outcome.
        ok = ok && index.GetMessageRange(first, last) != 0;
        index.Close();
        if (!ok) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "LoadLogFile"),
                         "Load IDL file failed!");
            m_loaded.store(false);
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_first = first;
        m_last = last;
    }
    CLogFile log;
    if (!log.Open(path, 0, 0, 1)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "LoadLogFile"),
                     "Thread exit due to open file failed: %s", path.c_str());
        m_loaded.store(false);
        return false;
    }
    log.Close();
    // Raised after path and range are stored, since StartLoadingThread copies both once it has
    // seen the flag.
    m_loaded.store(true);
    return true;
}

void CLogfileProcesser::GetRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    first = m_first;
    last = m_last;
}

std::string CLogfileProcesser::GetLogPath() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_path;
}

// Takes the worker lock, which StopLoadingThreads holds while it waits, so this call can block for
// that long.
bool CLogfileProcesser::IsLoading() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker.IsValid() && m_worker.IsRunning();
}

// Takes m_workerLock before m_stateLock; code that needs both must keep that order. Path and range
// are copied here, so a later load does not change what a running worker reads.
void CLogfileProcesser::StartLoadingThread(uint64_t startIndex, bool reverse) {
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (m_worker.IsValid() && m_worker.IsRunning())
        return;
    if (!m_loaded.load())
        return;
    std::string path;
    uint64_t first, last;
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        path = m_path;
        first = m_first;
        last = m_last;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogfileProcesser", "StartLoadingThread"), "Start..");
    // The worker may have finished but still be held; it is released before a new one takes its
    // place.
    m_worker.Reset();
    std::shared_ptr<SShared> shared = m_shared;
    m_worker = Platform::Thread::Start(
        "TracelensPage", kTracelensName,
        [shared, path, startIndex, reverse, first, last](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogfileProcesser", "LoadingThreadFunc"),
                         "EnterThread(TID:%u)", Platform::CurrentThreadId());
            try {
                ProcessPage(shared, path, startIndex, reverse, first, last, stop);
            } catch (...) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "LoadingThreadFunc"),
                             "Exception throw from processing log file.");
                // ProcessPage may have been cut short before its own end notice. Without this one
                // the subscribers would not hear that the page is over.
                CMessageWindow::Post(shared->window.load(), WM_LOG_PAGE_END, startIndex, 0);
            }
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogfileProcesser", "LoadingThreadFunc"),
                         "ExitThread(TID:%u)", Platform::CurrentThreadId());
            return 0;
        });
}

// Asks the worker to stop and waits up to 3000 ms. The handle is dropped even if the wait runs
// out, so a second caller finds no worker and returns at once.
void CLogfileProcesser::StopLoadingThreads() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (!m_worker.IsValid())
        return;
    const uint32_t id = m_worker.Id();
    if (!m_worker.Stop(kStopWaitMs))
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "StopLoadingThreads"),
                     "ThreadID = %d did not stop in time and is left to end", static_cast<int>(id));
    m_worker.Reset();
}

// Path and range keep their values; the cleared flag is what makes StartLoadingThread return
// early.
void CLogfileProcesser::Unload() {
    StopLoadingThreads();
    m_loaded.store(false);
}

// The pointer is not owned and duplicates are not filtered: a sink added twice is called twice,
// and one RemoveSink drops both entries.
void CLogfileProcesser::AddSink(ILogfileProcEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    m_sinks.push_back(sink);
}

void CLogfileProcesser::RemoveSink(ILogfileProcEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    std::erase(m_sinks, sink);
}

namespace {

// Adds one row to the page; every 1000 rows the UI is told to take them.
void AddRow(CLogfileProcesser::SShared& shared, uint64_t index, EventRow&& row) {
    // The lock covers the map and the counter together, because FlushRows swaps the map out on
    // another thread. A number already on the page has its row replaced but still counts.
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.page.insert_or_assign(index, std::move(row));
    // ProcessPage zeroes the counter at its first record and stops at 1000 rows, so a full page
    // posts this on its last row. A page of 300 rows posts none, and its rows are taken when the
    // page end is handled.
    if (++shared.rowCounter >= CLogfileProcesser::kPageRows) {
        CMessageWindow::Post(shared.window.load(), WM_LOG_MSG_PARSED, 0, 0);
        shared.rowCounter = 0;
    }
}

} // namespace

// Finds the starting record through the index, reads up to 1000 rows in one direction and posts
// begin, rows and end notices. Each early return posts a failed end first, so the subscribers are
// not left waiting.
void CLogfileProcesser::ProcessPage(const std::shared_ptr<SShared>& shared, const std::string& path,
                                    uint64_t start, bool reverse, uint64_t first, uint64_t last,
                                    Platform::Event& stop) {
    auto post = [&](uint32_t id, uint64_t w, intptr_t l) {
        CMessageWindow::Post(shared->window.load(), id, w, l);
    };
    CLogDescrFile index("Tracelens-LogFileprocessor");
    int error = 0;
    if (!index.Open(path, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                     "Open file [%s] failed, uError = %d, dwError = %d!", path.c_str(), error,
                     errno);
        post(WM_LOG_PAGE_END, start, 0);
        return;
    }
    CLogFile log;
    if (!log.Open(path, 0, 0, 1)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                     "Open file [%s] failed!", path.c_str());
        post(WM_LOG_PAGE_END, start, 0);
        return;
    }
    uint64_t found = 0, element = 0;
    // Forward: a start in a gap takes the next element.
    uint64_t position = index.GetMsgPosition(start, found, &element, false);
    // An exact lookup that misses or lands below start falls back to the binary search, which
    // gives the first number at or above it.
    if (position == CLogDescrFile::kNotFound || found < start)
        position = ToolHelp::LowerBound(index, start, found, element);
    if (position == CLogDescrFile::kNotFound) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                     "Read message [%llu] failed!", static_cast<ull>(start));
        post(WM_LOG_PAGE_END, start, 0);
        return;
    }
    // Going backward, a start in a gap must take the element before it. With numbers 10, 20, 30
    // and start 25 the search lands on 30 and this steps back to 20, while a forward page begins
    // at 30. With start 5 there is nothing before 10, so 10 is read.
    if (reverse && found > start && element != 0) {
        const uint64_t previous = index.GetPrevMsgPosition(element);
        if (previous != CLogDescrFile::kNotFound)
            position = previous;
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                 "Play from index = [%llu] position [%llu].", static_cast<ull>(start),
                 static_cast<ull>(position));
    CMessageConverter converter;
    CKEVOMessage message;
    uint64_t lastRead = 0;
    bool success = true;
    bool begun = false;
    size_t rows = 0;
    // The file position used in the warnings. Forward it grows by each record's length, so 4096
    // and a 200-byte record give 4296; backward it follows the index.
    uint64_t reported = position;
    // Forward reading seeks once, then lets the records follow one another.
    if (!reverse)
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);
    // Counts rows kept, not records read, so records that give no row or lie outside the range can
    // take the loop past 1000 reads.
    while (rows < kPageRows) {
        if (!reverse && lastRead >= last)
            break;
        // A stop leaves success set: the page ends normally with the rows read so far.
        if (stop.IsSet()) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                         reverse ? "ProcessReverseOnePageLog was exited due to stopEvent set"
                                 : "ProcessForwardOnePageLog was exited due to stopEvent set");
            break;
        }
        try {
            // Reading a record moves the file forward, so the backward walk must seek before every
            // read.
            if (reverse)
                log.Seek(static_cast<int64_t>(position), Platform::File::begin);
            // A plain false is turned into an exception so that it takes the same failure path as
            // a damaged record.
            if (!log.GetNextMessage(message))
                throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                                 "no record at the position");
        } catch (const Platform::ArchiveException&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                         "Error1 reading log file. CArchiveException. FilePos:%llu",
                         static_cast<ull>(reported));
            success = false;
            break;
        } catch (const std::exception&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogfileProcesser", "ProcessOnePageLog"),
                         "Error1 reading log file. CException. FilePos:%llu",
                         static_cast<ull>(reported));
            success = false;
            break;
        }
        lastRead = message.m_MessageNumber;
        // Announced after the first successful read, because the notice carries the number really
        // found, which can differ from start. If the first read fails, no begin is posted.
        if (!begun) {
            begun = true;
            {
                std::lock_guard<std::mutex> lock(shared->lock);
                shared->rowCounter = 0;
            }
            post(WM_LOG_PAGE_BEGIN, lastRead, reverse ? 1 : 0);
        }
        EventRow row;
        converter.ParseMessage(&message, row);
        // Both ends of the range are included.
        if (!row.empty() && lastRead >= first && lastRead <= last) {
            AddRow(*shared, lastRead, std::move(row));
            ++rows;
        }
        const uint32_t length = message.GetMsgSize(true);
        if (reverse) {
            // The walk relies on this call moving element back, as nothing else in the loop
            // changes it.
            position = index.GetPrevMsgPosition(element);
            if (position == CLogDescrFile::kNotFound)
                break; // the first element was read
            reported = position;
        } else {
            reported += length;
        }
    }
    if (success) {
        // A good end carries the last number read and 1; a failed one carries the requested start
        // and 0. An empty page is reported after its end, and only when reading succeeded.
        post(WM_LOG_PAGE_END, lastRead, 1);
        if (rows == 0)
            post(WM_LOG_PAGE_EMPTY, 0, 0);
    } else {
        post(WM_LOG_PAGE_END, start, 0);
    }
    log.Close();
    index.Close();
}

// Swapping the map out under the lock leaves the worker free to add rows while the sinks run. The
// sinks get the same local map in turn, and it is gone on return, so a sink must take what it
// wants to keep during the call.
void CLogfileProcesser::FlushRows() {
    RowMap rows;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        rows.swap(m_shared->page);
    }
    // Usual at the end of a full page, whose rows were already taken by the parsed notice.
    if (rows.empty())
        return;
    std::vector<ILogfileProcEvent*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_sinksLock);
        // Calling from a copy lets a sink add or remove sinks inside its callback without
        // deadlocking on this lock.
        sinks = m_sinks;
    }
    for (ILogfileProcEvent* sink : sinks)
        sink->OnPageRows(&rows);
}

intptr_t CLogfileProcesser::OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam,
                                      bool& handled) {
    handled = true;
    std::vector<ILogfileProcEvent*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_sinksLock);
        sinks = m_sinks;
    }
    switch (id) {
    case WM_LOG_MSG_PARSED:
        FlushRows();
        break;
    case WM_LOG_PAGE_EMPTY:
        for (ILogfileProcEvent* sink : sinks)
            sink->OnPageEmpty();
        break;
    case WM_LOG_READ_FAILED:
        for (ILogfileProcEvent* sink : sinks)
            sink->OnPageReadFailed(wParam);
        break;
    case WM_LOG_PAGE_BEGIN:
        for (ILogfileProcEvent* sink : sinks)
            sink->OnPageFirstMessage(wParam, lParam != 0);
        break;
    case WM_LOG_PAGE_END:
        // The order matters. The worker is released first so that a sink can request the next page
        // from OnPageEnd; otherwise the request could be ignored as a load still running. Rows are
        // flushed before the end is announced, and after a failed read too, so the rows read
        // before the failure still arrive.
        StopLoadingThreads();
        FlushRows();
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->rowCounter = 0;
        }
        for (ILogfileProcEvent* sink : sinks)
            sink->OnPageEnd(wParam, lParam != 0);
        break;
    case WM_LOG_LOAD_NEW: {
        auto* msg = new CMsgGetLoadedLogInf();
        const bool valid = CImc().GetLoadedLogInf(msg, kTracelensName);
        // The path is copied before DecRef, which may free the message.
        const std::string name = msg->m_strLogPath;
        msg->DecRef();
        // wParam is the first message number posted by OnNewLogLoaded, so a new log opens with a
        // forward page from its start.
        if (valid && LoadLogFile(name))
            StartLoadingThread(wParam, false);
        break;
    }
    default:
        handled = false;
        break;
    }
    return 0;
}

// Ends the current page and clears the flag, so page requests are ignored until a load succeeds
// again.
void CLogfileProcesser::OnLoadingNewLog(CMsgLoadingNewLog*) {
    if (!m_loaded.load())
        return;
    StopLoadingThreads();
    m_loaded.store(false);
}

// Reads just the range here and posts its first number; the load itself runs when the window
// handles the notice. A null message or an unreadable range posts nothing.
void CLogfileProcesser::OnNewLogLoaded(CMsgNewLogLoaded* msg) {
    uint64_t first = 0, last = 0;
    if (msg && ToolHelp::GetLogRange(msg->m_strLogPath, first, last))
        CMessageWindow::Post(m_shared->window.load(), WM_LOG_LOAD_NEW, first, 0);
}
