// Online viewing of the trace viewer.
#include "Tracelens/OnlineLogic.h"

#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/TracelensLog.h"

#include <algorithm>
#include <strings.h>

// Feeds the online view from two sources: rows parsed live, which collect under m_rowsLock until
// ProcessParsedMessage drains them, and pages read from recording files, whose bounds sit under
// m_lock. InitOnlineLogic comes first, since it makes the parser and the loader. A file then has
// to be opened, by RefreshLoadingLogWhenPaused or SwitchToFile, before the page requests do
// anything. The loader answers a request through OnPageFirstMessage, OnPageRows and OnPageEnd,
// which record the page bounds that the next step backward or forward starts from. Subscribers are
// called over a copy of their list, with none of the locks held.
COnlineLogic::COnlineLogic() = default;

COnlineLogic::~COnlineLogic() {
    try {
        // This waits up to 2000 ms, twenty polls. The init thread captured only the window handle,
        // not this object, so it can outlive the object when it is stuck in a long call.
        if (m_initThread.IsValid() && !m_initThread.Stop(kPollMs * 20))
            Logging::Log(LOG_WARN, LOG_LOCATION("COnlineLogic", "~COnlineLogic"),
                         "ThreadID = %d did not stop in time and is left to end",
                         static_cast<int>(m_initThread.Id()));
        // The parser thread has to end before the rows are cleared below, because OnParsed writes
        // into them. The pointer is null when InitOnlineLogic never ran.
        if (m_parser)
            m_parser->StopParsingThread();
        {
            std::lock_guard<std::mutex> lock(m_sinksLock);
            m_sinks.clear();
        }
        CNetworkAgent::Instance()->RemoveSink(this);
        m_window.Destroy();
        {
            std::lock_guard<std::mutex> lock(m_rowsLock);
            m_LiveRows.clear();
            m_toFree.clear();
        }
        // Both are released here rather than by member destruction: the locks, rows and sinks are
        // declared after them and would be destroyed first, while the two still hold this object
        // as their sink.
        m_parser.reset();
        m_loader.reset();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("COnlineLogic", "~COnlineLogic"),
                     "Exception thrown from ~COnlineLogic");
    }
}

void COnlineLogic::AddSink(IOnlineEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    m_sinks.push_back(sink);
}

void COnlineLogic::RemoveSink(IOnlineEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    std::erase(m_sinks, sink);
}

// Returns a copy, so a subscriber may add or remove sinks from inside a callback without meeting
// m_sinksLock. A sink removed while a round is running can still get the call of that round.
std::vector<IOnlineEvent*> COnlineLogic::Sinks() {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    return m_sinks;
}

void COnlineLogic::InitOnlineLogic(std::function<void()> onDone) {
    TracelensLog::Open();
    CNetworkAgent* agent = CNetworkAgent::Instance();
    agent->AddSink(this);
    agent->StartListening();
    m_parser = std::make_unique<CMessageParser>();
    m_parser->AddSink(this);
    m_loader = std::make_unique<CLogfileProcesser>();
    m_loader->AddSink(this);
    // Stored before the thread starts, because the message the thread posts is what runs it.
    m_onInitDone = std::move(onDone);
    const CMessageWindow::Handle window = m_window.Create(this);
    // The database may take long to load: the UI thread never waits for it.
    m_initThread = Platform::Thread::Start(
        "TracelensInit", kTracelensName, [window](Platform::Event& stop) -> unsigned {
            int status = 0, protocol = 0, commType = 0;
            // Without an answer the device table stays as it is, and the end of the init is still
            // posted.
            if (CImc().GetCommInfo(0, status, protocol, commType)) {
                CDeviceIDFilter* table = CDeviceIDFilter::Instance();
                if (status == 1) {
                    if (!table->IsPresent(0))
                        table->SetDevice(0, protocol);
                    if (protocol == 1) {
                        // There is no time limit: the loop ends when the database is loaded or the
                        // stop event is set. A stop returns before the post below, so onDone does
                        // not run during shutdown.
                        while (!CImc().IsDatabaseLoaded(0))
                            if (stop.Wait(kPollMs))
                                return 1;
                        FilterMgr::Instance()->EnsureFilterSet(0);
                    }
                } else if (table->IsPresent(0)) {
                    table->ClearDevice(0);
                }
            }
            // Reached with or without a device, so the frame can go on even when there was no
            // database to wait for.
            CMessageWindow::Post(window, WM_ONLINE_INIT_DONE, 0, 0);
            return 0;
        });
}

intptr_t COnlineLogic::OnMessage(uint32_t id, uint64_t, intptr_t, bool& handled) {
    if (id != WM_ONLINE_INIT_DONE) {
        handled = false;
        return 0;
    }
    // The post was the thread's last step, so nothing is left to wait for and the destructor finds
    // no init thread to stop.
    m_initThread.Reset();
    // Set before the callback, so that IsInitDone() is already true inside it.
    m_initDone.store(true);
    if (m_onInitDone)
        m_onInitDone();
    return 0;
}

void COnlineLogic::OnParsed(uint64_t index, EventRow&& row) {
    // Declared outside the locked block on purpose: the drained maps are destroyed when the method
    // returns, after m_rowsLock is released, so the UI thread does not wait for the freeing.
    std::vector<RowMap> garbage;
    {
        std::lock_guard<std::mutex> lock(m_rowsLock);
        m_LiveRows.try_emplace(index, std::move(row)); // an index already there keeps its first row
        garbage.swap(m_toFree);
    }
}

// Takes the whole map in one swap and offers it to the sinks. If rows 10 to 12 are taken, row 13
// parsed meanwhile lands in the fresh map and goes out with the next call. What the sinks leave in
// the map is queued in m_toFree, which the next OnParsed empties.
void COnlineLogic::ProcessParsedMessage() {
    RowMap rows;
    {
        // Swapped out: the parser never waits while the list takes the rows.
        std::lock_guard<std::mutex> lock(m_rowsLock);
        rows.swap(m_LiveRows);
    }
    if (rows.empty())
        return;
    const std::vector<IOnlineEvent*> sinks = Sinks();
    // The sinks share one map and may move rows out of it, so a second sink would see only what
    // the first one left.
    if (sinks.size() > 1)
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "ProcessParsedMessage"),
                     "TracelensView size is bigger than 1!!!");
    for (IOnlineEvent* sink : sinks)
        sink->OnAppendRows(&rows);
    if (rows.empty())
        return;
    std::lock_guard<std::mutex> lock(m_rowsLock);
    m_toFree.push_back(std::move(rows));
}

// As in the other page requests, the bounds are copied under m_lock and the loader is called after
// its release, because the page callbacks take the same non-recursive mutex.
void COnlineLogic::LoadFirstPage() {
    uint64_t first;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        first = m_fileFirst;
    }
    m_loader->LoadForward(first);
}

void COnlineLogic::LoadLastPage() {
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        last = m_fileLast;
    }
    m_loader->LoadBackward(last);
}

// Loads backward from the message before the page. With a file of 1000 to 9000 and a page of 3000
// to 3999 it starts at 2999. The comparison also keeps the subtraction from wrapping at 0. At the
// file's start the sinks are asked for the previous file, and nothing is loaded here.
void COnlineLogic::LoadPrevPage() {
    bool atBegin = false;
    uint64_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        if (m_pageFirst > m_fileFirst)
            from = m_pageFirst - 1;
        else
            atBegin = true;
    }
    if (atBegin) {
        for (IOnlineEvent* sink : Sinks())
            sink->OnRequestPrevFile();
        return;
    }
    m_loader->LoadBackward(from);
}

// The forward counterpart: a page ending at 3999 in a file ending at 9000 continues at 4000, and a
// page that reaches the file's end makes the sinks ask for the next file.
void COnlineLogic::LoadNextPage() {
    bool atEnd = false;
    uint64_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        if (m_pageLast < m_fileLast)
            from = m_pageLast + 1;
        else
            atEnd = true;
    }
    if (atEnd) {
        for (IOnlineEvent* sink : Sinks())
            sink->OnRequestNextFile();
        return;
    }
    m_loader->LoadForward(from);
}

// Makes name the current file and loads it, without requesting a page; the callers do that. The
// name is set even if the load then fails, so GotoPrevFile and GotoNextFile step on from the
// failed file, while page requests return early on m_loaded. The method argument only labels the
// log entries.
bool COnlineLogic::SwitchToFile(const std::string& name, const char* method) {
    uint64_t first = 0, last = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_currentFile = name;
        // The old bounds go together with m_loaded, so no page request can pair the new file with
        // the old range while the file is being read without the lock.
        m_fileFirst = m_fileLast = m_pageFirst = m_pageLast = 0;
        m_loaded = false;
    }
    if (!ToolHelp::GetLogRange(name, first, last)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "SwitchToFile"),
                     "%s: Get log range failed:[%s]", method, name.c_str());
        return false;
    }
    const bool loaded = m_loader->LoadLogFile(name);
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileFirst = first;
    m_fileLast = last;
    m_loaded = loaded;
    if (!loaded)
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "SwitchToFile"),
                     "%s: Load log file failed:[%s]", method, name.c_str());
    return loaded;
}

namespace {
// Compares names without regard to case. A name that is not in the map gives 0, the same as the
// first entry, and of several matches the highest position wins.
int PositionOf(const std::map<int, std::string>& files, const std::string& name) {
    int position = 0;
    for (const auto& [p, file] : files)
        if (strcasecmp(file.c_str(), name.c_str()) == 0)
            position = p;
    return position;
}
} // namespace

// Steps to the entry one position lower and shows its last page, so that reading backward
// continues without a gap. From position 2 it goes to 1; from 0 it gets -1 and reports that there
// is none.
bool COnlineLogic::GotoPrevFile() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int position = PositionOf(m_FileMap, m_currentFile) - 1;
        auto it = m_FileMap.find(position);
        if (position < 0 || it == m_FileMap.end()) {
            name.clear();
        } else {
            name = it->second;
        }
    }
    // The message box opens after m_lock is released, so the page callbacks are not held up while
    // the user reads it.
    if (name.empty()) {
        Platform::ShowMessage("Tracelens:\nThere is no previous log file!", kTracelensName,
                              Platform::MB_OK | Platform::MB_ICONINFORMATION);
        return false;
    }
    if (!SwitchToFile(name, "GotoPrevFile"))
        return false;
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        last = m_fileLast;
    }
    m_loader->LoadBackward(last);
    for (IOnlineEvent* sink : Sinks())
        sink->OnLogFileChanged(name);
    return true;
}

bool COnlineLogic::GotoNextFile() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_FileMap.find(PositionOf(m_FileMap, m_currentFile) + 1);
        if (it != m_FileMap.end())
            name = it->second;
    }
    if (name.empty()) {
        Platform::ShowMessage("Tracelens:\nThere is no next log file!", kTracelensName,
                              Platform::MB_OK | Platform::MB_ICONINFORMATION);
        return false;
    }
    if (!SwitchToFile(name, "GotoNextFile"))
        return false;
    uint64_t first;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        first = m_fileFirst;
    }
    // Moving forward enters the file at its first message, where GotoPrevFile enters at the last.
    m_loader->LoadForward(first);
    for (IOnlineEvent* sink : Sinks())
        sink->OnLogFileChanged(name);
    return true;
}

// Finds the file whose range holds index, switches to it if needed, and loads a page that begins a
// little before it. The file map is copied first, because reading the range of each file must not
// hold m_lock.
void COnlineLogic::GotoIndex(uint64_t index) {
    std::map<int, std::string> files;
    std::string current;
    uint64_t fileFirst, fileLast;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        files = m_FileMap;
        current = m_currentFile;
        fileFirst = m_fileFirst;
        fileLast = m_fileLast;
    }
    std::string target;
    for (const auto& [position, name] : files) {
        uint64_t first = 0, last = 0;
        if (ToolHelp::GetLogRange(name, first, last) && index >= first && index <= last) {
            target = name;
            break;
        }
    }
    if (target.empty()) {
        // The sinks hear of a miss only when index is also outside the range of the current file.
        if (index < fileFirst || index > fileLast)
            for (IOnlineEvent* sink : Sinks())
                sink->OnIndexOutOfRange();
        return;
    }
    if (strcasecmp(target.c_str(), current.c_str()) != 0) {
        if (!SwitchToFile(target, "GotoIndex"))
            return;
        // The second call finds the target already current and goes straight to the page load, so
        // the recursion normally goes one level deep.
        GotoIndex(index);
        for (IOnlineEvent* sink : Sinks())
            sink->OnLogFileChanged(target);
        return;
    }
    uint64_t start;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The page starts up to 500 messages early to give context: index 1200 gives 700, raised
        // to 1000 in a file that begins there. An index below 500 gives 0 instead of wrapping.
        start = index >= kGotoLead ? index - kGotoLead : 0;
        start = std::max(start, m_fileFirst);
        // Set before the load is requested, so that OnPageEnd finds it and reports the index to
        // the sinks.
        m_gotoPending = true;
        m_gotoIndex = index;
    }
    m_loader->LoadForward(start);
}

// Prepares paging from the file being recorded. The caller passes the bounds of the rows it shows,
// so LoadPrevPage continues right before them. The result tells whether the list of files was
// read; a failed load is logged, and leaves m_loaded false.
bool COnlineLogic::RefreshLoadingLogWhenPaused(uint64_t pageFirst, uint64_t pageLast) {
    std::string name;
    int fileIndex = -1;
    if (!CImc().GetLogFileName(name, fileIndex) || name.empty()) {
        ResetLogState();
        return false;
    }
    uint64_t first = 0, last = 0;
    if (!ToolHelp::GetLogRange(name, first, last)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "RefreshLoadingLogWhenPaused"),
                     "Open [%s] failed.", name.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_currentFile = name;
        m_fileFirst = first;
        m_fileLast = last;
        m_pageFirst = pageFirst;
        m_pageLast = pageLast;
        m_bReverse = m_bLastLoadReverse = false;
    }
    const bool loaded = m_loader->LoadLogFile(name);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loaded = loaded;
    }
    if (loaded) {
        for (IOnlineEvent* sink : Sinks())
            sink->OnLogFileChanged(name);
    } else {
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "RefreshLoadingLogWhenPaused"),
                     "load log file failed:[%s]", name.c_str());
    }
    std::vector<std::string> names;
    int index = -1;
    if (!CImc().GetLogFilesName(10, names, index) || names.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("COnlineLogic", "RefreshLoadingLogWhenPaused"),
                     "There is no log file, nCount=%d", static_cast<int>(names.size()));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // The list index becomes the position that GotoPrevFile and GotoNextFile step through. emplace
    // leaves a position that is already filled as it is; ResetLogState is what empties the map.
    for (size_t i = 0; i < names.size(); ++i)
        m_FileMap.emplace(static_cast<int>(i), names[i]);
    return true;
}

// With m_loaded false, page requests and GotoIndex return early until a file is loaded again. The
// name of the current file is kept.
void COnlineLogic::ResetLogState() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileFirst = m_fileLast = m_pageFirst = m_pageLast = 0;
    m_bReverse = m_bLastLoadReverse = false;
    m_loaded = false;
    m_FileMap.clear();
}

std::string COnlineLogic::GetCurrentFile() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentFile;
}

void COnlineLogic::GetFileRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_lock);
    first = m_fileFirst;
    last = m_fileLast;
}

bool COnlineLogic::LastLoadReverse() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bLastLoadReverse;
}

void COnlineLogic::GetPageRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_lock);
    first = m_pageFirst;
    last = m_pageLast;
}

void COnlineLogic::OnDeviceChanged(CMsgDeviceChanged* msg) {
    if (!msg)
        return;
    CDeviceIDFilter* table = CDeviceIDFilter::Instance();
    if (msg->m_nStatus == 1) {
        if (!table->IsPresent(msg->m_nDevice))
            table->SetDevice(msg->m_nDevice, msg->m_nProtocol);
    } else if (table->IsPresent(msg->m_nDevice)) {
        table->ClearDevice(msg->m_nDevice);
    }
    // Only a connection with protocol 1 is passed on, the same case in which the init thread waits
    // for a database. It is passed on even if the device was already in the table.
    if (msg->m_nStatus == 1 && msg->m_nProtocol == 1)
        for (IOnlineEvent* sink : Sinks())
            sink->OnDeviceConnected(msg->m_nDevice);
}

void COnlineLogic::OnDatabaseChanged(CMsgDatabaseChanged* msg) {
    // Bus events are subscribed to before the parser is made, so it can still be null here.
    if (m_parser)
        m_parser->DiscardNext();
    for (IOnlineEvent* sink : Sinks())
        sink->OnDatabaseChanged(msg ? msg->m_nDevice : 0);
}

void COnlineLogic::OnShowMessage(CMsgShowMessage* msg) {
    if (msg)
        for (IOnlineEvent* sink : Sinks())
            sink->OnShowMessageNumber(msg->m_nMsgNumber);
}

void COnlineLogic::OnStart(CMsgStart*) {
    for (IOnlineEvent* sink : Sinks())
        sink->OnStart();
}

void COnlineLogic::OnPause(CMsgPause*) {
    for (IOnlineEvent* sink : Sinks())
        sink->OnPause();
}

void COnlineLogic::OnStop(CMsgStop*) {
    for (IOnlineEvent* sink : Sinks())
        sink->OnStop();
}

void COnlineLogic::OnClear(CMsgClear*) {
    for (IOnlineEvent* sink : Sinks())
        sink->OnClear();
}

// The first message of a backward page is its highest index, so it sets the page's end, and
// OnPageEnd later sets the start. Loading backward from 2999 down to 2000 stores 2999 here and
// 2000 there.
void COnlineLogic::OnPageFirstMessage(uint64_t index, bool reverse) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReverse = m_bLastLoadReverse = reverse;
        (reverse ? m_pageLast : m_pageFirst) = index;
    }
    for (IOnlineEvent* sink : Sinks())
        sink->OnPageLoadBegin();
}

void COnlineLogic::OnPageEnd(uint64_t index, bool success) {
    bool gotoPending;
    uint64_t gotoIndex;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (success)
            (m_bReverse ? m_pageFirst : m_pageLast) = index;
        // The direction is cleared for the next load; LastLoadReverse reads the separate copy,
        // which stays.
        m_bReverse = false;
        // A pending goto is taken and cleared in one step, so one page end reports it once, even a
        // failed one. The sinks hear of it after OnPageLoadEnd, when the page is complete.
        gotoPending = m_gotoPending;
        gotoIndex = m_gotoIndex;
        m_gotoPending = false;
        m_gotoIndex = ~uint64_t{0};
    }
    for (IOnlineEvent* sink : Sinks())
        sink->OnPageLoadEnd(index, success);
    if (gotoPending)
        for (IOnlineEvent* sink : Sinks())
            sink->OnGotoIndexLoaded(gotoIndex);
}

void COnlineLogic::OnPageEmpty() {
    for (IOnlineEvent* sink : Sinks())
        sink->OnNothingToShow();
}

// Relies on coming between OnPageFirstMessage and OnPageEnd, since the direction is valid only
// then.
void COnlineLogic::OnPageRows(RowMap* rows) {
    bool reverse;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        reverse = m_bReverse;
    }
    for (IOnlineEvent* sink : Sinks())
        sink->OnShowPage(rows, reverse);
}
