// The same-message scan of "Bookmark All Same Messages".
#include "Tracelens/BkSameMsgTask.h"

#include "Cores/decoding/ConverterEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/File.h"
#include "Tracelens/TracelensEvents.h"

#include <cerrno>
#include <exception>

using ull = unsigned long long;

namespace {

// Passed when GetOneMessage opens the index to look up the chosen message; the scan itself opens
// its own with kTracelensName.
constexpr const char* kBookmarkIndexOwner = "Tracelens-Bookmark";

// Calls the sink, unless the task has dropped it; the lock keeps a dropped sink from being
// called while the task goes (the frame's calls only store and post).
template <class Call>
void Notify(CBkSameMsgTask::SShared& shared, Call call) {
    // Held during the call as well, so a sink must not call SetEventSink or destroy the task from
    // inside an event: the mutex is not recursive and the thread would wait for itself.
    std::lock_guard<std::mutex> lock(shared.sinkLock);
    if (shared.sink)
        call(*shared.sink);
}

} // namespace

// The state is held by shared_ptr because the worker owns a copy too and may outlive the task.
CBkSameMsgTask::CBkSameMsgTask() : m_shared(std::make_shared<SShared>()) {}

// Stops the worker first and drops the sink afterwards, so events can still arrive during the
// wait. The sink lock must not be held while waiting, because a worker about to report needs it to
// get on and end. Exceptions are caught, as one leaving a destructor would end the program.
CBkSameMsgTask::~CBkSameMsgTask() {
    try {
        StopBKAllSameThread();
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "~CBkSameMsgTask"),
                     "Exception thrown from ~CBkSameMsgTask");
    }
    // A worker left running past the wait keeps the shared state but reaches no sink.
    std::lock_guard<std::mutex> lock(m_shared->sinkLock);
    m_shared->sink = nullptr;
}

void CBkSameMsgTask::SetEventSink(IBkSameTaskEvent* sink) {
    // Since events are sent under the same lock, no call to the previous sink is still in progress
    // when this returns. Null switches events off.
    std::lock_guard<std::mutex> lock(m_shared->sinkLock);
    m_shared->sink = sink;
}

void CBkSameMsgTask::SetLogFileName(const std::string& logName) { m_strLogFileName = logName; }

// A running scan works on its own copies, so a new range or file name takes effect with the next
// start.
void CBkSameMsgTask::SetLogRange(uint64_t first, uint64_t last) {
    m_nLogStart = first;
    m_nLogEnd = last;
}

bool CBkSameMsgTask::IsRunning() const { return m_shared->running.load(); }

// Starts one scan for the message number and returns whether a worker was started; the outcome
// arrives through the sink. A negative number is refused, as is a request while the previous
// thread still runs.
bool CBkSameMsgTask::StartBKAllSameThread(int64_t number) {
    m_nMsgNumber = number;
    if (number < 0)
        return false;
    if (m_thread.IsValid()) {
        if (m_thread.IsRunning()) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "StartBKAllSameThread"),
                         "The previous scan is still running; nothing started.");
            return false;
        }
        // A thread that has ended by itself still leaves a valid handle, which is given up before
        // a new one is stored.
        m_thread.Reset();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CBkSameMsgTask", "StartBKAllSameThread"), "Start..");
    // Set before the worker runs, so a second request is refused from the first moment.
    m_shared->running = true;
    // The worker gets the shared state and copies of the settings, never the task itself, so it
    // touches no member of a task that may be gone.
    std::shared_ptr<SShared> shared = m_shared;
    const std::string logName = m_strLogFileName;
    const uint64_t first = m_nLogStart, last = m_nLogEnd;
    const auto chosen = static_cast<uint64_t>(number);
    m_thread = Platform::Thread::Start(
        "TracelensBkSame", kTracelensName,
        [shared, logName, chosen, first, last](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CBkSameMsgTask", "BkSameMsgsThreadFunc"),
                         "EnterThread(TID:%u)", Platform::CurrentThreadId());
            try {
                ProcessBkSameMsgs(shared, logName, chosen, first, last, stop);
            } catch (...) {
                shared->running = false;
                Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "BkSameMsgsThreadFunc"),
                             "Exception throw from bookmark same message thread.");
            }
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CBkSameMsgTask", "BkSameMsgsThreadFunc"),
                         "ExitThread(TID:%u)", Platform::CurrentThreadId());
            return 0;
        });
    return true;
}

// Asks the worker to stop, waits up to kStopWaitMs and gives up the handle either way. Calling it
// without a thread does nothing. After a timeout IsRunning can still answer true, since the late
// worker clears that flag itself.
void CBkSameMsgTask::StopBKAllSameThread() {
    if (!m_thread.IsValid())
        return;
    const uint32_t id = m_thread.Id();
    // Never killed: a late worker keeps its shared state and ends by itself.
    if (!m_thread.Stop(kStopWaitMs))
        Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "StopBKAllSameThread"),
                     "ThreadID = %d did not stop in time and is left to end",
                     static_cast<int>(id));
    m_thread.Reset();
}

// Finds one message through the log's index and reads it. The range arguments are overwritten with
// the index's own range as soon as that is open, even if a later step fails, so a caller that
// needs its values must pass copies.
bool CBkSameMsgTask::GetOneMessage(const std::string& logName, uint64_t number,
                                   CKEVOMessage& message, uint64_t& first, uint64_t& last) {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                 "nMsgNumber = %llu, iLogStartIndex = %llu, iLogEndIndex = %llu",
                 static_cast<ull>(number), static_cast<ull>(first), static_cast<ull>(last));
    CLogDescrFile index(kBookmarkIndexOwner);
    int error = 0;
    if (!index.Open(logName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                     "Open idl file[%s], open file dwError = %d ", logName.c_str(), errno);
        return false;
    }
    index.GetMessageRange(first, last);
    CLogFile log;
    if (!log.Open(logName, 0, 0, 1)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                     "Thread exit due to open file failed: %s", logName.c_str());
        return false;
    }
    uint64_t found = 0;
    const uint64_t position = index.GetMsgPosition(number, found, nullptr, false);
    // The index reports which message the position belongs to. It must be exactly the one asked
    // for, otherwise the scan would compare against a different message.
    if (position == CLogDescrFile::kNotFound || found != number) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                     "message = [%llu] do not exist in log file.", static_cast<ull>(number));
        return false;
    }
    try {
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);
        if (!log.GetNextMessage(message))
            throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                             "no record at the position");
    } catch (const Platform::ArchiveException&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                     "GetOneMessage: Error1 reading log file. CArchiveException.");
        return false;
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "GetOneMessage"),
                     "GetOneMessage: Error1 reading log file. CException.");
        return false;
    }
    return true;
}

// Runs on the worker in two steps: it takes the id of the chosen message, then reads the log from
// first to last and collects the number of each trace message with that id. A failure before the
// scan's position is looked up returns without any event; from there on the sink is told of the
// end, with ok false if the scan was cut short.
void CBkSameMsgTask::ProcessBkSameMsgs(const std::shared_ptr<SShared>& shared,
                                       std::string logName, uint64_t number, uint64_t first,
                                       uint64_t last, Platform::Event& stop) {
    // Clears the running flag on each way out, early returns and exceptions included; a flag left
    // set would make IsRunning answer true for good.
    struct SClear {
        SShared& shared;
        ~SClear() { shared.running = false; }
    } clearOnExit{*shared};

    uint32_t chosenId = 0;
    {
        CKEVOMessage chosen;
        // Copies, because GetOneMessage replaces them with the range of the whole index while the
        // scan must keep to first and last.
        uint64_t rangeFirst = first, rangeLast = last;
        if (!GetOneMessage(logName, number, chosen, rangeFirst, rangeLast))
            return;
        EMessageType type = MESSAGE_TYPE_OTHER;
        // Only a trace message has an id the scan can compare, so for a message of another kind
        // there is nothing to look for.
        if (!CConverterEx::GetMsgIdGkiIdDspCode(&chosen, type, chosenId) ||
            type != MESSAGE_TYPE_DIAG) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                         "message = [%llu] is no decoded trace message.", static_cast<ull>(number));
            return;
        }
    }

    CLogDescrFile index(kTracelensName);
    int error = 0;
    if (!index.Open(logName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                     "Open description file=[%s] failed.\nErrorcode=[%d]:", logName.c_str(),
                     errno);
        return;
    }
    CLogFile log;
    if (!log.Open(logName, 0, 0, 1)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                     "Thread exit due to open file=[%s] failed.\nErrorcode=[%d]",
                     logName.c_str(), errno);
        return;
    }

    std::vector<uint64_t> equal;
    bool ok = true;
    // Starts at first so that a scan that reads nothing reports a distance of 0.
    uint64_t lastRead = first;
    uint64_t found = 0;
    const uint64_t position = index.GetMsgPosition(first, found, nullptr, false);
    if (position == CLogDescrFile::kNotFound) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                     "Get message=[%llu] from log file error!", static_cast<ull>(first));
        ok = false;
    } else {
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);
        shared->running = true;
        // Sent only once the start position is known. When that lookup fails, the sink gets an end
        // without a begin.
        Notify(*shared, [&](IBkSameTaskEvent& sink) { sink.OnBkSameBegin(first, last); });
        const uint64_t headerPos = log.GetHeaderPosition();
        uint64_t running = position;
        uint64_t count = 0;
        CKEVOMessage message;
        // The test uses the number of the last message read, so last itself is included: for 10 to
        // 12 the messages 10, 11 and 12 are read, and then 12 < 12 ends the loop. The position
        // check below ends it earlier if the records run out, which does not count as a failure.
        while (lastRead < last) {
            if (running >= headerPos)
                break;
            // Looked at once per message, so a stop request waits for one record at most. What was
            // found until then is kept and still reported.
            if (stop.IsSet()) {
                ok = false;
                break;
            }
            try {
                if (!log.GetNextMessage(message))
                    throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                                     "no record at the position");
            } catch (const Platform::ArchiveException&) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                             "bookmark: Error1 reading log file. CArchiveException. "
                             "FilePos:%llu",
                             static_cast<ull>(running));
                ok = false;
                break;
            } catch (const std::exception&) {
                Logging::Log(LOG_WARN, LOG_LOCATION("CBkSameMsgTask", "ProcessBkSameMsgs"),
                             "bookmark: Error1 reading log file. CException. FilePos:%llu",
                             static_cast<ull>(running));
                ok = false;
                break;
            }
            lastRead = message.m_MessageNumber;
            // Counts messages of each kind, not just the equal ones, so progress goes on where
            // there are no matches. The value sent is the distance in message numbers from first,
            // the same measure as in the end event.
            if (++count % kProgressEvery == 0) {
                const uint64_t read = lastRead - first;
                Notify(*shared, [&](IBkSameTaskEvent& sink) { sink.OnBkSameProgress(read); });
            }
            // Other kinds answer id 0, which a trace message may have as well.
            EMessageType type = MESSAGE_TYPE_OTHER;
            uint32_t id = 0;
            if (CConverterEx::GetMsgIdGkiIdDspCode(&message, type, id) &&
                type == MESSAGE_TYPE_DIAG && id == chosenId)
                equal.push_back(lastRead);
            // Added for each record, whether it matched or not; a skipped one would leave this
            // position behind the file's and the header check would come too late.
            running += message.GetMsgSize(true);
        }
    }
    // Cleared before the last events, so a sink that asks IsRunning while handling them is told
    // that the scan is over.
    shared->running = false;
    // Sent before the end and only if something was found, also after a stop or a read error, so
    // the list may cover just part of the range.
    if (!equal.empty())
        Notify(*shared, [&](IBkSameTaskEvent& sink) { sink.OnBkSameFound(equal); });
    log.Close();
    index.Close();
    // For a range that starts at 10 and a last message 12 this is 2, a difference and not a count
    // of messages.
    const uint64_t read = lastRead - first;
    Notify(*shared, [&](IBkSameTaskEvent& sink) { sink.OnBkSameEnd(read, ok); });
}
