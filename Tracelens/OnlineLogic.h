// Online viewing: live rows from the parser, and paging through the recording files while the
// capture is paused or stopped.
#pragma once

#include "Platform/Thread.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/MessageParser.h"
#include "Tracelens/MessageWindow.h"
#include "Tracelens/TracelensEvents.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class COnlineLogic : public IMsgParsedEvent, public CNetEventBaseImpl, public ILogfileProcEvent,
                     public IMsgWndCallback {
public:
    static constexpr uint64_t kGotoLead = 500;
    static constexpr uint32_t kPollMs = 100;
    static constexpr uint32_t WM_ONLINE_INIT_DONE = 2045; // the database wait has ended

    COnlineLogic();
    ~COnlineLogic() override;

    void AddSink(IOnlineEvent* sink);
    void RemoveSink(IOnlineEvent* sink);

    // On the UI thread. The wait for device 0's database runs on a thread of its own; onDone runs
    // on the UI thread once it has ended (the frame starts the parser then).
    void InitOnlineLogic(std::function<void()> onDone = {});
    bool IsInitDone() const { return m_initDone.load(); }
    CMessageParser* GetParser() { return m_parser.get(); }
    CLogfileProcesser* GetLoader() { return m_loader.get(); }

    void OnParsed(uint64_t index, EventRow&& row) override;
    // UI thread: hands the rows parsed since the last call to the subscribers.
    void ProcessParsedMessage();

    void LoadFirstPage();
    void LoadLastPage();
    void LoadPrevPage();
    void LoadNextPage();
    void GotoIndex(uint64_t index);
    bool GotoPrevFile();
    bool GotoNextFile();
    bool RefreshLoadingLogWhenPaused(uint64_t pageFirst, uint64_t pageLast);
    void ResetLogState();
    std::string GetCurrentFile();
    void GetFileRange(uint64_t& first, uint64_t& last);
    void GetPageRange(uint64_t& first, uint64_t& last);
    // Whether the page load that ended last went backward.
    bool LastLoadReverse();

    // Bus events.
    void OnDeviceChanged(CMsgDeviceChanged* msg) override;
    void OnDatabaseChanged(CMsgDatabaseChanged* msg) override;
    void OnShowMessage(CMsgShowMessage* msg) override;
    void OnStart(CMsgStart* msg) override;
    void OnPause(CMsgPause* msg) override;
    void OnStop(CMsgStop* msg) override;
    void OnClear(CMsgClear* msg) override;

    // Page events.
    void OnPageFirstMessage(uint64_t index, bool reverse) override;
    void OnPageEnd(uint64_t index, bool success) override;
    void OnPageReadFailed(uint64_t) override {}
    void OnPageEmpty() override;
    void OnPageRows(RowMap* rows) override;

    intptr_t OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) override;

private:
    std::vector<IOnlineEvent*> Sinks();
    bool SwitchToFile(const std::string& name, const char* method);

    std::unique_ptr<CMessageParser> m_parser;
    std::unique_ptr<CLogfileProcesser> m_loader;
    CMessageWindow m_window;
    Platform::Thread m_initThread;
    std::atomic<bool> m_initDone{false};
    std::function<void()> m_onInitDone;

    std::mutex m_lock; // file and page state
    std::string m_currentFile;
    uint64_t m_fileFirst = 0;
    uint64_t m_fileLast = 0;
    uint64_t m_pageFirst = 0;
    uint64_t m_pageLast = 0;
    bool m_bReverse = false;
    bool m_bLastLoadReverse = false;
    bool m_loaded = false;
    std::map<int, std::string> m_FileMap;
    bool m_gotoPending = false;
    uint64_t m_gotoIndex = ~uint64_t{0};

    std::mutex m_rowsLock;
    RowMap m_LiveRows;
    // Drained maps, freed by the parser thread: freeing 12,000 rows took the UI thread 8 ms.
    std::vector<RowMap> m_toFree;

    std::mutex m_sinksLock;
    std::vector<IOnlineEvent*> m_sinks;
};
