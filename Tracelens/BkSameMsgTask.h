// "Bookmark All Same Messages": a worker that reads the whole log and collects the numbers of the
// messages whose id equals that of one chosen message. No Qt.
#pragma once

#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;

// The frame's sink; every call comes on the task's worker thread.
class IBkSameTaskEvent {
public:
    virtual ~IBkSameTaskEvent() = default;
    // Messages read so far: the current message's number minus the log's first.
    virtual void OnBkSameProgress(uint64_t read) = 0;
    virtual void OnBkSameBegin(uint64_t first, uint64_t last) = 0;
    virtual void OnBkSameEnd(uint64_t read, bool ok) = 0;
    // The equal messages in file order; only when there is one, before OnBkSameEnd.
    virtual void OnBkSameFound(const std::vector<uint64_t>& numbers) = 0;
};

class CBkSameMsgTask {
public:
    static constexpr uint32_t kStopWaitMs = 3000;
    static constexpr uint64_t kProgressEvery = 1000; // messages between progress reports

    CBkSameMsgTask();
    ~CBkSameMsgTask();
    CBkSameMsgTask(const CBkSameMsgTask&) = delete;
    CBkSameMsgTask& operator=(const CBkSameMsgTask&) = delete;

    // Bound once, before the first start.
    void SetEventSink(IBkSameTaskEvent* sink);
    void SetLogFileName(const std::string& logName);
    void SetLogRange(uint64_t first, uint64_t last);

    // A negative number starts nothing; false then, or while an earlier scan still runs.
    bool StartBKAllSameThread(int64_t number);
    void StopBKAllSameThread();
    // Set from the start until the scan's last report; the frame refuses a second request then.
    bool IsRunning() const;

    int64_t GetMsgNumber() const { return m_nMsgNumber; }
    const std::string& GetLogFileName() const { return m_strLogFileName; }
    uint64_t GetLogStart() const { return m_nLogStart; }
    uint64_t GetLogEnd() const { return m_nLogEnd; }

    // Reads one message of the log by its number; false (logged) when missing or unreadable.
    // first and last get the index's range.
    static bool GetOneMessage(const std::string& logName, uint64_t number, CKEVOMessage& message,
                              uint64_t& first, uint64_t& last);

    // What the worker uses; shared with it, so a worker left running past the stop wait keeps it.
    struct SShared {
        std::mutex sinkLock; // held while the sink is called, so a dropped sink is never called
        IBkSameTaskEvent* sink = nullptr;
        std::atomic<bool> running{false};
    };

private:
    static void ProcessBkSameMsgs(const std::shared_ptr<SShared>& shared, std::string logName,
                                  uint64_t number, uint64_t first, uint64_t last,
                                  Platform::Event& stop);

    std::shared_ptr<SShared> m_shared;
    Platform::Thread m_thread;
    int64_t m_nMsgNumber = -1;
    uint64_t m_nLogStart = 0;
    uint64_t m_nLogEnd = 0;
    std::string m_strLogFileName;
};
