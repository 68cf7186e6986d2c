// Offline viewing: pages of the log the loader announced, driven through the page loader.
#pragma once

#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/TracelensEvents.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class COfflineLogic : public ILogfileProcEvent, public CNetEventBaseImpl {
public:
    static constexpr uint64_t kGotoLead = 500;

    COfflineLogic();
    ~COfflineLogic() override;

    void AddSink(IOfflineEvent* sink);
    void RemoveSink(IOfflineEvent* sink);

    // On the UI thread after the frame subscribed: true when the loaded log was opened.
    bool InitOfflineLogic();
    void LoadFirstPage();
    void LoadLastPage();
    void LoadPrevPage();
    void LoadNextPage();
    void GotoIndex(uint64_t index);
    bool GetLogRange(uint64_t& first, uint64_t& last);
    void GetPageRange(uint64_t& first, uint64_t& last);
    // Whether the page load that ended last went backward.
    bool LastLoadReverse();
    CLogfileProcesser* GetLoader() { return m_loader.get(); }

    // Page events (UI thread).
    void OnPageFirstMessage(uint64_t index, bool reverse) override;
    void OnPageEnd(uint64_t index, bool success) override;
    void OnPageReadFailed(uint64_t) override {}
    void OnPageEmpty() override;
    void OnPageRows(RowMap* rows) override;

    // Bus events.
    void OnLoadingNewLog(CMsgLoadingNewLog* msg) override;
    void OnNewLogLoaded(CMsgNewLogLoaded* msg) override;
    void OnDatabaseChanged(CMsgDatabaseChanged* msg) override;
    void OnShowMessage(CMsgShowMessage* msg) override;
    void OnClear(CMsgClear* msg) override;
    void OnAuxLists(const SAuxLists& lists) override;

private:
    std::vector<IOfflineEvent*> Sinks();

    std::mutex m_lock; // what the bus handlers change
    bool m_loaded = false;
    bool m_rangeKnown = false;
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    bool m_bReverse = false;
    bool m_bLastLoadReverse = false;
    uint64_t m_pageFirst = 0;
    uint64_t m_pageLast = 0;
    bool m_gotoPending = false;
    uint64_t m_gotoIndex = 0;
    std::string m_logName;
    std::unique_ptr<CLogfileProcesser> m_loader;
    std::mutex m_sinksLock;
    std::vector<IOfflineEvent*> m_sinks;
};
