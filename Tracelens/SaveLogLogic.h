// Saving a range of the shown log as tab-separated text or CSV. A worker reads the records in log
// order and hands bounded batches to a pool of converting threads (one converter each); it takes
// the batches back in order and writes their lines itself, so the UI thread only hears begin,
// progress and end through a relay window.
#pragma once

#include "Platform/File.h"
#include "Platform/Thread.h"
#include "Tracelens/MessageWindow.h"
#include "Tracelens/SaveColumnsTarget.h"
#include "Tracelens/TracelensEvents.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The save's window messages.
enum : uint32_t {
    WM_SAVE_MSG_PARSED = 2026, // not posted: the worker writes the rows itself
    WM_SAVE_LOG_PROGRESS = 2041,
    WM_SAVE_LOG_BEGIN = 2042,
    WM_SAVE_LOG_END = 2043,
    WM_SAVE_LOG_UNUSED = 2045,
};

// Raised on the UI thread; the save progress window implements it.
class ILogProcessEvent {
public:
    virtual ~ILogProcessEvent() = default;
    // The number of the message read last.
    virtual void OnSaveProgress(uint64_t index) = 0;
    virtual void OnSaveBegin(uint64_t first, uint64_t last) = 0;
    // ok is false when the start was not found, a record could not be read, the index or log
    // did not open, or the output could not be written. The output is closed by then.
    virtual void OnSaveEnd(uint64_t lastRead, bool ok) = 0;
    // Just before the end of a save whose output could not be written (the logic has shown its
    // box): the end's ok 0 is not a read error.
    virtual void OnSaveWriteFailed() {}
};

class CSaveLogLogic : public IMsgWndCallback, public CNetEventBaseImpl, public ISaveColumnsTarget {
public:
    enum EFormat { kText = 0, kCsv = 1 };
    static constexpr uint32_t kStopWaitMs = 3000;
    static constexpr uint64_t kReportEvery = 1000; // messages between progress notices
    static constexpr uint32_t kProgressMs = 50;    // at most one progress notice this often
    static constexpr size_t kBatchMessages = 256;

    // On the UI thread: creates the relay window and joins the bus agent.
    CSaveLogLogic();
    ~CSaveLogLogic() override;
    CSaveLogLogic(const CSaveLogLogic&) = delete;
    CSaveLogLogic& operator=(const CSaveLogLogic&) = delete;

    // Finds the log (offline: the loaded one from the bus; online: the recording file when no
    // path is known yet) and reads its range; false (the user told) when either fails.
    bool PrepareSave(bool online);
    // Creates the output, writes the header and starts the worker; false (logged, the user told)
    // when the output cannot be created or a save runs.
    bool SaveLogToTextOrCSV(int format, const std::string& path);
    void StopSavingThread();
    // From the start of a save until its end has been handled.
    bool IsSaving();

    void AddSink(ILogProcessEvent* sink);
    void RemoveSink(ILogProcessEvent* sink);

    // The log saved from; the online logic's file changes come this way.
    void SetLogFileInfo(const std::string& logName, uint64_t first, uint64_t last);
    std::string GetLogPath();

    // ISaveColumnsTarget, filled by the column chooser.
    void GetLogRange(uint64_t& first, uint64_t& last) override;
    void SetSaveRange(uint64_t from, uint64_t to) override;
    void SetColumnNames(const std::vector<std::string>& names) override;

    // Converting threads of later saves (0: all hardware threads but one).
    void SetWorkerCount(unsigned count) { m_workerCount = count; }
    static unsigned DefaultWorkerCount();

    intptr_t OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) override;
    void OnLoadingNewLog(CMsgLoadingNewLog* msg) override;
    void OnNewLogLoaded(CMsgNewLogLoaded* msg) override;

    // One field of a line as the format writes it, without its separator.
    static void AppendField(std::string& line, const std::string& text, int format);
    // The header line and the empty line after it.
    static std::string HeaderText(const std::vector<std::string>& columns, int format);

    // What a worker shares with the logic; it outlives a worker left running.
    struct SShared {
        std::atomic<CMessageWindow::Handle> window{0};
        std::atomic<bool> saving{false}; // set while the worker reads
        std::mutex lock;
        std::string writeError; // the system's reason when the output could not be written
    };
    struct SJob {
        std::string logName;
        std::string outputPath;
        uint64_t from = 0;
        uint64_t to = 0;
        int format = kText;
        std::vector<std::string> columns;
        unsigned workers = 1;
        std::shared_ptr<Platform::File> output; // open, the header written; closed at the end
        // Set just before the save's end is posted, so that end joins this worker only.
        std::shared_ptr<std::atomic<bool>> ending;
    };
    // One save as the worker runs it; its notices go to shared's window (none: dropped).
    static void RunSave(const std::shared_ptr<SShared>& shared, const SJob& job,
                        Platform::Event& stop);

private:
    std::vector<ILogProcessEvent*> Sinks();
    bool EndingWorkerReported();

    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
    CMessageWindow m_window;
    std::mutex m_stateLock; // what the bus handlers change
    std::string m_logName;
    uint64_t m_logFirst = 0;
    uint64_t m_logLast = 0;
    uint64_t m_from = 0;
    uint64_t m_to = 0;
    std::vector<std::string> m_columns;
    std::string m_outputPath;
    int m_format = kText;
    unsigned m_workerCount = 0;
    std::mutex m_workerLock;
    Platform::Thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_workerEnding;
    std::mutex m_sinksLock;
    std::vector<ILogProcessEvent*> m_sinks;
};
