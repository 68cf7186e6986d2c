// The same-message scan over generated logs: the equal messages in file order with progress, the
// scans that report nothing, a stop, and a damaged record.
#include "Tracelens/BkSameMsgTask.h"

#include "Cores/logfile/LogDescrFile.h"
#include "Tracelens/LogfileProcesser.h"
#include "TracelensTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Runs the scan task on generated logs and checks the exact sequence of events it sends. The task
// calls its sink from a worker thread, so CTaskRecorder keeps each call as a text under a lock,
// and tests wait on its condition variable. A test makes a log, binds a task with NewTask, starts
// a scan from a chosen number and compares the numbers found with those that follow from kCycle.
// Holding the worker inside a progress call lets the stop tests act at a known point of the scan.
constexpr uint64_t kHigh = (1ull << 32) + 5; // numbers past 32 bits
// Generated messages cycle through this many reports (the default 64 records less the commands):
// message i and i + kCycle have the same id.
constexpr uint64_t kCycle = 56;

class CTaskRecorder : public IBkSameTaskEvent {
public:
    void OnBkSameProgress(uint64_t read) override {
        std::unique_lock<std::mutex> lock(m_lock);
        CountLate();
        events.push_back("progress " + std::to_string(read));
        // Parks the worker inside the callback until Release. The wait gives up m_lock, so the
        // test can still read events, and its predicate guards against spurious wake-ups.
        if (holdProgress) {
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return !holdProgress; });
        }
    }
    void OnBkSameBegin(uint64_t first, uint64_t last) override {
        std::lock_guard<std::mutex> lock(m_lock);
        CountLate();
        events.push_back("begin " + std::to_string(first) + " " + std::to_string(last));
    }
    // m_ended is set under the same lock as the event, so a test woken by it also sees the events
    // before it. It is not reset, so waiting for a second scan needs a new recorder.
    void OnBkSameEnd(uint64_t read, bool ok) override {
        std::lock_guard<std::mutex> lock(m_lock);
        CountLate();
        events.push_back("end " + std::to_string(read) + (ok ? " ok" : " failed"));
        m_ended = true;
        m_cv.notify_all();
    }
    void OnBkSameFound(const std::vector<uint64_t>& numbers) override {
        std::lock_guard<std::mutex> lock(m_lock);
        CountLate();
        events.push_back("found " + std::to_string(numbers.size()));
        found = numbers;
    }

    // Returns false when the time runs out. With 0 it only checks whether the end has already
    // come.
    bool WaitEnd(int ms = 20000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_ended; });
    }
    bool WaitHeld(int ms = 20000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_held; });
    }
    // The flag changes under the lock, so a worker about to wait cannot miss the notification.
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        holdProgress = false;
        m_cv.notify_all();
    }
    // Returns a copy, as the worker may still be adding events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return events;
    }

    bool holdProgress = false; // set before the start
    // Set once the task is gone: a call after that would reach a sink its owner has deleted.
    std::atomic<bool> taskGone{false};
    // Atomic because the test reads it without the lock.
    std::atomic<int> lateCalls{0};
    std::vector<std::string> events;
    std::vector<uint64_t> found;

private:
    // Called by each callback with m_lock held. It counts instead of failing at once, and the test
    // checks the total at the end.
    void CountLate() {
        if (taskGone)
            ++lateCalls;
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_ended = false;
    bool m_held = false;
};

class BkSameMsgTaskTest : public ::testing::Test {
public:
    void MakeLog(uint64_t count) {
        LogGenerator::Result r;
        m_log = m_home.MakeLog("same.vtq", count, kHigh, false, &r);
        m_first = r.firstNumber;
        m_last = r.lastNumber;
    }
    // A task bound as the frame binds it.
    std::unique_ptr<CBkSameMsgTask> NewTask() {
        auto task = std::make_unique<CBkSameMsgTask>();
        task->SetEventSink(&m_events);
        task->SetLogFileName(m_log);
        uint64_t first = 0, last = 0;
        // The range is read back from the log file, so the log must exist before a task is made.
        ToolHelp::GetLogRange(m_log, first, last);
        task->SetLogRange(first, last);
        return task;
    }
    // Makes record i claim more bytes than the file holds.
    void CutRecord(uint64_t i) {
        CLogDescrFile index;
        ASSERT_TRUE(index.Open(m_log, 0, 1, 0));
        DescrElement e;
        // Index elements have a fixed size, so element i is found by arithmetic. Its offset leads
        // to the record in the log, and the length word overwritten below lies 24 bytes into it.
        ASSERT_TRUE(index.ReadElement(CLogDescrFile::kHeaderSize + i * CLogDescrFile::kElementSize,
                                      e));
        index.Close();
        std::fstream f(m_log, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(e.offset + 24));
        const uint32_t huge = 0x00FFFFFF;
        f.write(reinterpret_cast<const char*>(&huge), 4);
    }
    // The numbers of the messages whose id is that of message chosen, among the first count.
    std::vector<uint64_t> Equal(uint64_t chosen, uint64_t count) const {
        std::vector<uint64_t> numbers;
        // The remainder gives the first message with the same id: for chosen 59 it is 3, and the
        // numbers then run 3, 59, 115, each plus m_first.
        for (uint64_t i = chosen % kCycle; i < count; i += kCycle)
            numbers.push_back(m_first + i);
        return numbers;
    }
    std::string Begin() const {
        return "begin " + std::to_string(m_first) + " " + std::to_string(m_last);
    }

    CTracelensHome m_home;
    CTaskRecorder m_events;
    std::string m_log;
    uint64_t m_first = 0, m_last = 0;
};

TEST_F(BkSameMsgTaskTest, ThreeEqualIdsAreFoundInFileOrder) {
    // 158 messages: offsets 0 to 45 have ids that occur three times, 46 to 55 only twice. The
    // chosen offset 59 must also find offset 3, so the scan has to start at the log's beginning
    // and not at the chosen message.
    MakeLog(3 * kCycle - 10); // ids of the first messages occur three times
    auto task = NewTask();
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first + kCycle + 3)));
    ASSERT_TRUE(m_events.WaitEnd());
    // The end event comes from the worker while it is still running; the stop waits for it, so
    // IsRunning below is settled.
    task->StopBKAllSameThread();
    const std::vector<uint64_t> expected{m_first + 3, m_first + kCycle + 3,
                                         m_first + 2 * kCycle + 3};
    EXPECT_EQ(m_events.found, expected);
    EXPECT_EQ(m_events.Events(),
              (std::vector<std::string>{Begin(), "found 3",
                                        "end " + std::to_string(m_last - m_first) + " ok"}));
    EXPECT_FALSE(task->IsRunning());
}

TEST_F(BkSameMsgTaskTest, ProgressEveryThousandMessagesAndTheLastMessageIncluded) {
    MakeLog(2500);
    auto task = NewTask();
    // 2499 % 56 is 35, so the chosen offset is 91. Its equals are 35, 91 and so on up to 35 + 44 *
    // 56 = 2499, which makes 45.
    const uint64_t chosen = 2499 % kCycle + kCycle; // its equals reach the log's last message
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first + chosen)));
    ASSERT_TRUE(m_events.WaitEnd());
    EXPECT_EQ(m_events.found, Equal(chosen, 2500));
    EXPECT_EQ(m_events.found.back(), m_last);
    // Progress gives the offset from the first message, so the thousandth message reports 999 and
    // the last of 2500 reports 2499.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{Begin(), "progress 999",
                                                           "progress 1999", "found 45",
                                                           "end 2499 ok"}));
}

TEST_F(BkSameMsgTaskTest, ALogOfOneMessageScansNothing) {
    MakeLog(1);
    auto task = NewTask();
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first)));
    ASSERT_TRUE(m_events.WaitEnd());
    // With first and last equal there is no found event, not even for the chosen message itself.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{Begin(), "end 0 ok"}));
}

TEST_F(BkSameMsgTaskTest, ScansThatReportNothing) {
    struct Case {
        const char* name;
        int64_t number; // offset from the first, or -1
        std::function<void(BkSameMsgTaskTest&)> damage;
        bool starts;
    };
    // Only a negative number is refused at the start. In the other cases the worker starts and
    // then finishes without an event, not even a begin or an end.
    const Case cases[] = {
        {"no number", -1, nullptr, false},
        {"not in the log", 500, nullptr, true},
        {"the chosen record cut", 7, [](BkSameMsgTaskTest& t) { t.CutRecord(7); }, true},
        {"no index",
         3,
         [](BkSameMsgTaskTest& t) {
             // Swaps the extension "vtq" for "lif", which names the index file beside the log.
             std::filesystem::remove(t.m_log.substr(0, t.m_log.size() - 3) + "lif");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs no lock: the task of the previous case has been destroyed and its worker joined.
        m_events.events.clear();
        MakeLog(100);
        auto task = NewTask();
        if (c.damage)
            c.damage(*this);
        const int64_t number = c.number < 0 ? -1 : static_cast<int64_t>(m_first) + c.number;
        EXPECT_EQ(task->StartBKAllSameThread(number), c.starts);
        EXPECT_EQ(task->GetMsgNumber(), number);
        // The worker must be finished before the events are read; otherwise an empty list could
        // just mean that it had not reported yet.
        task.reset(); // joins the worker
        EXPECT_TRUE(m_events.Events().empty());
    }
}

TEST_F(BkSameMsgTaskTest, ACutRecordEndsTheScanWithTheMatchesBefore) {
    MakeLog(3 * kCycle);
    // Record 66 is damaged. Offsets 2 and 58 lie before it and are found; 114 lies behind it and
    // is lost. The end reports 65, the last offset read.
    CutRecord(kCycle + 10);
    auto task = NewTask();
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first + 2)));
    ASSERT_TRUE(m_events.WaitEnd());
    EXPECT_EQ(m_events.found, (std::vector<uint64_t>{m_first + 2, m_first + kCycle + 2}));
    EXPECT_EQ(m_events.Events(),
              (std::vector<std::string>{Begin(), "found 2",
                                        "end " + std::to_string(kCycle + 9) + " failed"}));
}

TEST_F(BkSameMsgTaskTest, StopEndsWithFailureAndTheMatchesSoFar) {
    MakeLog(5000);
    auto task = NewTask();
    m_events.holdProgress = true;
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first)));
    EXPECT_TRUE(task->IsRunning());
    // A second request while the scan runs is refused.
    EXPECT_FALSE(task->StartBKAllSameThread(static_cast<int64_t>(m_first + 1)));
    ASSERT_TRUE(m_events.WaitHeld());
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        stopping = true;
        task->StopBKAllSameThread(); // sets the stop first, then waits for the worker
    });
    // The flag is raised just before the stop call. The extra 100 ms gives that call time to set
    // its stop while the worker is still held; released too early, the worker could scan on past
    // 999.
    while (!stopping)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_events.Release();
    stopper.join();
    // The stop has returned, so the end event must be there already and no waiting is allowed.
    ASSERT_TRUE(m_events.WaitEnd(0));
    // The first 1000 messages hold offsets 0, 56 and so on up to 17 * 56 = 952, which makes 18.
    EXPECT_EQ(m_events.found, Equal(0, 1000));
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{Begin(), "progress 999",
                                                           "found 18", "end 999 failed"}));
    EXPECT_FALSE(task->IsRunning());
    // The next scan runs again.
    CTaskRecorder again;
    // A new recorder is needed because m_events still holds its ended mark and the old events.
    task->SetEventSink(&again);
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first + 1)));
    ASSERT_TRUE(again.WaitEnd());
    EXPECT_EQ(again.found, Equal(1, 5000));
}

TEST_F(BkSameMsgTaskTest, AWorkerLeftPastTheStopWaitCallsNoSinkOnceTheTaskIsGone) {
    MakeLog(5000);
    auto task = NewTask();
    m_events.holdProgress = true; // the worker stays in the sink past the stop wait
    ASSERT_TRUE(task->StartBKAllSameThread(static_cast<int64_t>(m_first)));
    ASSERT_TRUE(m_events.WaitHeld());
    std::atomic<bool> destroyed{false};
    std::thread owner([&] {
        task.reset();
        destroyed = true;
    });
    // Half a second longer than the stop wait, so a destructor that gives up after kStopWaitMs has
    // returned by now.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(CBkSameMsgTask::kStopWaitMs + 500));
    // A task that returned without its worker may be followed by the sink's deletion at once.
    if (destroyed)
        m_events.taskGone = true;
    m_events.Release();
    owner.join();
    m_events.taskGone = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the worker's last steps
    // m_events belongs to the fixture and outlives the task, so a late call is counted and does
    // not touch freed memory.
    EXPECT_EQ(m_events.lateCalls, 0);
}

} // namespace
