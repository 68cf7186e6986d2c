// The page loader: reads one page (at most 1000 rows) of a log forward or backward from a
// message number on a worker, and hands the rows to its subscribers on the UI thread.
#pragma once

#include "Platform/Thread.h"
#include "Tracelens/MessageWindow.h"
#include "Tracelens/TracelensEvents.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLogDescrFile;

namespace ToolHelp {
// The first and last message numbers of a log from its index; false (logged) when the index
// does not open or its range cannot be read.
bool GetLogRange(const std::string& logPath, uint64_t& first, uint64_t& last);
// The first index element whose number is at least number, by a binary search (numbers rise
// along the index): its record's offset, with its number and element position; kNotFound when
// every number is below it or an element does not read.
uint64_t LowerBound(CLogDescrFile& index, uint64_t number, uint64_t& found, uint64_t& element);
} // namespace ToolHelp

class CLogfileProcesser : public IMsgWndCallback, public CNetEventBaseImpl {
public:
    static constexpr size_t kPageRows = 1000;
    static constexpr uint32_t kStopWaitMs = 3000;

    // On the UI thread: creates the message window and joins the bus agent.
    CLogfileProcesser();
    ~CLogfileProcesser() override;
    CLogfileProcesser(const CLogfileProcesser&) = delete;
    CLogfileProcesser& operator=(const CLogfileProcesser&) = delete;

    // Reads the index's range and checks that the log opens; the loaded flag is the result.
    bool LoadLogFile(const std::string& path);
    // Ignored while a load runs or when nothing is loaded.
    void StartLoadingThread(uint64_t startIndex, bool reverse);
    void LoadForward(uint64_t startIndex) { StartLoadingThread(startIndex, false); }
    void LoadBackward(uint64_t startIndex) { StartLoadingThread(startIndex, true); }
    void StopLoadingThreads();
    bool IsLoaded() const { return m_loaded.load(); }
    bool IsLoading();
    void GetRange(uint64_t& first, uint64_t& last);
    std::string GetLogPath();
    // Closes what is loaded: later requests are ignored until the next LoadLogFile.
    void Unload();

    void AddSink(ILogfileProcEvent* sink);
    void RemoveSink(ILogfileProcEvent* sink);

    intptr_t OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) override;
    void OnLoadingNewLog(CMsgLoadingNewLog* msg) override;
    void OnNewLogLoaded(CMsgNewLogLoaded* msg) override;

    CMessageWindow::Handle GetWindow() const { return m_window.GetHandle(); }

    // What a worker shares with the loader; it stays alive while a late worker runs.
    struct SShared {
        std::mutex lock;
        RowMap page;
        size_t rowCounter = 0;
        std::atomic<CMessageWindow::Handle> window{0};
    };

    // One page read as the worker does it; its notices go to shared's window (none: dropped).
    static void ProcessPage(const std::shared_ptr<SShared>& shared, const std::string& path,
                            uint64_t start, bool reverse, uint64_t first, uint64_t last,
                            Platform::Event& stop);

private:
    void FlushRows();

    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
    CMessageWindow m_window;
    std::mutex m_stateLock; // the fields bus handlers change
    std::string m_path;
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    std::atomic<bool> m_loaded{false};
    std::mutex m_workerLock; // joined once, whoever comes first
    Platform::Thread m_worker;
    std::mutex m_sinksLock;
    std::vector<ILogfileProcEvent*> m_sinks;
};
