// Offline viewing of the trace viewer.
#include "Tracelens/OfflineLogic.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/TracelensLog.h"

#include <algorithm>

// Pages through a log file, keeping the number range of the log and that of the current page. The
// page methods ask m_loader for messages forward or backward from a number, and the loader answers
// through OnPageFirstMessage, OnPageRows and OnPageEnd, which update the page and inform the
// sinks. Events about the log itself come from CNetworkAgent. InitOfflineLogic has to run first,
// as it creates the loader. Numbers and flags are guarded by m_lock, which is released before the
// loader or a sink is called.
COfflineLogic::COfflineLogic() = default;

COfflineLogic::~COfflineLogic() {
    try {
        // Leaving the agent first waits for bus calls on other threads, so none of them can arrive
        // while the loader and the sinks are taken down.
        CNetworkAgent::Instance()->RemoveSink(this);
        m_loader.reset();
        std::lock_guard<std::mutex> lock(m_sinksLock);
        m_sinks.clear();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("COfflineLogic", "~COfflineLogic"),
                     "Exception thrown from ~COfflineLogic");
    }
}

void COfflineLogic::AddSink(IOfflineEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    m_sinks.push_back(sink);
}

void COfflineLogic::RemoveSink(IOfflineEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    std::erase(m_sinks, sink);
}

// Returns a copy so that callers can loop over it without the lock, and a sink may add or remove
// sinks from its own callback.
std::vector<IOfflineEvent*> COfflineLogic::Sinks() {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    return m_sinks;
}

bool COfflineLogic::InitOfflineLogic() {
    TracelensLog::Open();
    CNetworkAgent* agent = CNetworkAgent::Instance();
    agent->AddSink(this);
    agent->StartListening();
    m_loader = std::make_unique<CLogfileProcesser>();
    m_loader->AddSink(this);

    auto* msg = new CMsgGetLoadedLogInf();
    const bool valid = CImc().GetLoadedLogInf(msg, kTracelensName);
    // The fields are copied out because the message may be gone after DecRef.
    const std::string name = msg->m_strLogPath;
    const std::vector<int> devices = msg->m_arrDevices;
    const std::vector<int> flags = msg->m_arrFlags;
    msg->DecRef();
    // A false result leaves this object subscribed to the bus, so a log loaded later still arrives
    // through OnNewLogLoaded.
    if (!valid)
        return false;
    if (name.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("COfflineLogic", "InitOfflineLogic"),
                     "Loaded log file name is empty!");
        return false;
    }
    uint64_t first = 0, last = 0;
    // A failed range lookup does not stop the load; the range members then simply keep their
    // values.
    const bool ranged = ToolHelp::GetLogRange(name, first, last);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logName = name;
        if (ranged) {
            m_first = first;
            m_last = last;
            m_rangeKnown = true;
        }
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        // A device without a flag of its own gets protocol 0. Only devices with protocol 1 need a
        // filter set.
        const int protocol = i < flags.size() ? flags[i] : 0;
        CDeviceIDFilter::Instance()->SetDevice(devices[i], protocol);
        if (protocol == 1)
            FilterMgr::Instance()->EnsureFilterSet(devices[i]);
    }
    // Called without m_lock, since the loader's callbacks take that lock themselves.
    const bool loaded = m_loader->LoadLogFile(name);
    std::lock_guard<std::mutex> lock(m_lock);
    m_loaded = loaded;
    return loaded;
}

void COfflineLogic::LoadFirstPage() {
    uint64_t first;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        first = m_first;
    }
    m_loader->LoadForward(first);
}

void COfflineLogic::LoadLastPage() {
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        last = m_last;
    }
    m_loader->LoadBackward(last);
}

void COfflineLogic::LoadPrevPage() {
    // With a log starting at 1 and a page starting at 101, the load runs backward from 100. With
    // the page already at 1, the sinks hear that the beginning is reached and nothing is loaded.
    bool atBegin = false;
    uint64_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        // The message just before the page is still in the log when it is the first one.
        if (m_pageFirst > m_first)
            from = m_pageFirst - 1;
        else
            atBegin = true;
    }
    if (atBegin) {
        for (IOfflineEvent* sink : Sinks())
            sink->OnReachLogBegin();
        return;
    }
    m_loader->LoadBackward(from);
}

void COfflineLogic::LoadNextPage() {
    bool atEnd = false;
    uint64_t from = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        // A page ending at 500 in a log ending at 1000 continues at 501. The comparison also keeps
        // the addition from overflowing.
        if (m_pageLast < m_last)
            from = m_pageLast + 1;
        else
            atEnd = true;
    }
    if (atEnd) {
        for (IOfflineEvent* sink : Sinks())
            sink->OnReachLogEnd();
        return;
    }
    m_loader->LoadForward(from);
}

void COfflineLogic::GotoIndex(uint64_t index) {
    uint64_t start = 0;
    bool inside = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_loaded)
            return;
        inside = index >= m_first && index <= m_last;
        if (inside) {
            // Starts a little before the target so that it has some context, without letting the
            // unsigned subtraction wrap. If the lead were 50 in a log from 10 to 1000, index 200
            // would start at 150, while index 30 would give 0 and then be raised to 10.
            start = index >= kGotoLead ? index - kGotoLead : 0;
            start = std::max(start, m_first);
            // Remembered until OnPageEnd, which reports the index to the sinks. A second jump
            // before then replaces the first.
            m_gotoPending = true;
            m_gotoIndex = index;
        }
    }
    if (!inside) {
        for (IOfflineEvent* sink : Sinks())
            sink->OnIndexOutOfRange();
        return;
    }
    m_loader->LoadForward(start);
}

bool COfflineLogic::GetLogRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A last number of 0 counts as no range. On false the caller's variables are left untouched.
    if (!m_rangeKnown || m_last == 0)
        return false;
    first = m_first;
    last = m_last;
    return true;
}

bool COfflineLogic::LastLoadReverse() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Keeps the direction of the latest page after it has ended, whereas OnPageEnd resets
    // m_bReverse.
    return m_bLastLoadReverse;
}

void COfflineLogic::GetPageRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_lock);
    first = m_pageFirst;
    last = m_pageLast;
}

void COfflineLogic::OnPageFirstMessage(uint64_t index, bool reverse) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A backward page arrives from its end: loading back from 100 to 51 reports 100 here,
        // which becomes the page's last number, and 51 in OnPageEnd, which becomes its first.
        m_bReverse = m_bLastLoadReverse = reverse;
        (reverse ? m_pageLast : m_pageFirst) = index;
    }
    for (IOfflineEvent* sink : Sinks())
        sink->OnPageLoadBegin();
}

void COfflineLogic::OnPageEnd(uint64_t index, bool success) {
    bool gotoPending;
    uint64_t gotoIndex;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (success)
            (m_bReverse ? m_pageFirst : m_pageLast) = index;
        m_bReverse = false;
        gotoPending = m_gotoPending;
        gotoIndex = m_gotoIndex;
        // The pending jump is taken and cleared before any sink is called, so a new GotoIndex made
        // from a callback is not wiped out.
        m_gotoPending = false;
        m_gotoIndex = ~uint64_t{0};
    }
    for (IOfflineEvent* sink : Sinks())
        sink->OnPageLoadEnd(index, success);
    if (gotoPending)
        for (IOfflineEvent* sink : Sinks())
            sink->OnGotoIndexLoaded(gotoIndex);
}

void COfflineLogic::OnPageEmpty() {
    for (IOfflineEvent* sink : Sinks())
        sink->OnNothingToShow();
}

void COfflineLogic::OnPageRows(RowMap* rows) {
    bool reverse;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The direction is valid only between OnPageFirstMessage and OnPageEnd, so the rows have
        // to be delivered in that span.
        reverse = m_bReverse;
    }
    for (IOfflineEvent* sink : Sinks())
        sink->OnShowPage(rows, reverse);
}

void COfflineLogic::OnLoadingNewLog(CMsgLoadingNewLog*) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bReverse = m_bLastLoadReverse = false;
        // With page and log bounds all at 0, paging either way reports the beginning or the end
        // instead of loading, until the new range is set.
        m_pageFirst = m_pageLast = 0;
        m_first = m_last = 0;
        m_rangeKnown = false;
    }
    if (CConverterManager* manager = CConverterManager::Instance(0))
        manager->ClearASN1Data();
    for (IOfflineEvent* sink : Sinks())
        sink->OnLoadingNewLog();
}

void COfflineLogic::OnNewLogLoaded(CMsgNewLogLoaded* msg) {
    if (!msg)
        return;
    uint64_t first = 0, last = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_loaded = true;
    }
    // Without a range the user gets a message box and the sinks are not told of the new log.
    if (!ToolHelp::GetLogRange(msg->m_strLogPath, first, last)) {
        Platform::ShowMessage("Tracelens:\nGet log message number range failed!", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_first = first;
        m_last = last;
        m_rangeKnown = true;
        m_logName = msg->m_strLogPath;
    }
    for (IOfflineEvent* sink : Sinks())
        sink->OnNewLogLoaded(msg->m_strLogPath, first, last);
}

void COfflineLogic::OnDatabaseChanged(CMsgDatabaseChanged* msg) {
    // A missing message is reported as a change of device 0 rather than ignored.
    for (IOfflineEvent* sink : Sinks())
        sink->OnDatabaseChanged(msg ? msg->m_nDevice : 0);
}

void COfflineLogic::OnShowMessage(CMsgShowMessage* msg) {
    if (!msg)
        return;
    for (IOfflineEvent* sink : Sinks())
        sink->OnShowMessageNumber(msg->m_nMsgNumber);
}

void COfflineLogic::OnClear(CMsgClear*) {
    for (IOfflineEvent* sink : Sinks())
        sink->OnClear();
}

void COfflineLogic::OnAuxLists(const SAuxLists& lists) {
    for (IOfflineEvent* sink : Sinks())
        sink->OnAuxLists(lists);
}
