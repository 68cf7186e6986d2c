// The trace viewer's search: a reader feeds bounded batches of messages, in log order, to a pool
// of matching threads (one converter each); results are taken back in log order, so the answer
// is the one a single loop would give. Reports reach the UI thread through a relay window.
#pragma once

#include "Platform/Thread.h"
#include "Tracelens/MessageWindow.h"
#include "Tracelens/SearchStrategy.h"
#include "Tracelens/TracelensEvents.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The search's window messages.
enum : uint32_t {
    WM_SEARCH_MSG_PARSED = 2025,
    WM_SEARCH_OPEN_FAILED = 2037,
    WM_SEARCH_LOG_PROGRESS = 2038,
    WM_SEARCH_LOG_BEGIN = 2039,
    WM_SEARCH_LOG_END = 2040,
    WM_SEARCH_LOG_RESET = 2046,
    WM_SEARCH_NEXT_END = 2064,
    WM_SEARCH_MSG_FOUND = 2065,
    WM_SEARCH_PREV_END = 2066,
};

// Raised on the UI thread.
class ISearchEvent {
public:
    virtual ~ISearchEvent() = default;
    virtual void OnOpenLogFileFailed(const std::string& logName) = 0;
    virtual void OnSearchProgress(uint64_t index) = 0;
    virtual void OnSearchBegin(uint64_t first, uint64_t last) = 0;
    virtual void OnSearchEnd(uint64_t lastRead, bool ok) = 0;
    // row is valid during the call only.
    virtual void OnItemFound(const EventRow& row) = 0;
    virtual void OnMessageFound(uint64_t index) = 0;
    virtual void OnSearchNextEnd(uint64_t lastRead, bool ok) = 0;
    virtual void OnSearchPrevEnd(uint64_t lastRead, bool ok) = 0;
    virtual void OnSearchReset() = 0;
};

class CSearchLogic : public IMsgWndCallback, public CNetEventBaseImpl {
public:
    static constexpr uint32_t kStopWaitMs = 3000;
    static constexpr uint64_t kReportEvery = 1000; // messages between hand-overs and progress
    static constexpr uint32_t kProgressMs = 50;    // at most one progress notice this often
    static constexpr size_t kBatchMessages = 256;
    static constexpr uint32_t kIndexBlock = 4096; // index elements read at once going backward

    enum EVariant { kNext, kPrev, kWholeForward, kWholeBackward };

    // strategy: whose parameters are copied at each start (null: the process-wide one).
    explicit CSearchLogic(CSearchStrategy* strategy = nullptr);
    ~CSearchLogic() override;
    CSearchLogic(const CSearchLogic&) = delete;
    CSearchLogic& operator=(const CSearchLogic&) = delete;

    void AddSink(ISearchEvent* sink);
    void RemoveSink(ISearchEvent* sink);

    // Offline: the loaded log from the bus and its range.
    bool InitOfflineLogInfo();
    // Online: the recording file the search covers.
    void SetLogFileInfo(const std::string& logName, uint64_t first, uint64_t last);
    // The bounds of a whole-log search, as typed; false when the last is 0.
    bool SetSearchLogRange(const std::string& from, const std::string& to);
    // direction 0 forward, 1 backward; false (the user told) when no search starts.
    bool StartSearchingThread(uint64_t startIndex, int direction);
    void StopSearchingThread();
    bool IsSearching();
    // Matching threads of later searches (0: all hardware threads but one).
    void SetWorkerCount(unsigned count) { m_workerCount = count; }
    static unsigned DefaultWorkerCount();

    intptr_t OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) override;
    void OnLoadingNewLog(CMsgLoadingNewLog* msg) override;
    void OnNewLogLoaded(CMsgNewLogLoaded* msg) override;

    // What a worker shares with the logic; it outlives a worker left running.
    struct SShared {
        std::mutex lock;
        std::deque<EventRow> hits; // matched rows of a whole-log search, in log order
        std::atomic<CMessageWindow::Handle> window{0};
    };
    struct SJob {
        EVariant variant = kNext;
        std::string logName;
        uint64_t start = 0; // next and previous
        uint64_t first = 0; // whole-log bounds
        uint64_t last = 0;
        unsigned workers = 1;
        SSearchParams params;
        const CSearchStrategy* strategy = nullptr;
        // Set just before the search's last report, so that report joins this worker only.
        std::shared_ptr<std::atomic<bool>> ending;
    };
    // One search as the worker runs it; its notices go to shared's window (none: dropped).
    static void RunSearch(const std::shared_ptr<SShared>& shared, const SJob& job,
                          Platform::Event& stop);

private:
    std::vector<ISearchEvent*> Sinks();
    void ProcessParsedMessages();
    bool EndingWorkerReported();

    CSearchStrategy* m_strategy;
    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
    CMessageWindow m_window;
    std::mutex m_stateLock; // what the bus handlers change
    std::string m_logName;
    uint64_t m_logFirst = 0;
    uint64_t m_logLast = 0;
    int64_t m_start = -1;
    int64_t m_first = -1;
    int64_t m_last = -1;
    int m_direction = 0;
    unsigned m_workerCount = 0;
    std::mutex m_workerLock;
    Platform::Thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_workerEnding;
    std::mutex m_sinksLock;
    std::vector<ISearchEvent*> m_sinks;
};
