// The trace viewer's search over a log and its index.
#include "Tracelens/SearchLogic.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ConverterPool.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/NetworkAgent.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>

using ull = unsigned long long;

namespace {

// Messages read in log order and what matching made of them.
struct SBatch {
    // Filled by the reading thread before the batch is submitted. From then until done is set the
    // batch belongs to one converting thread, so neither side locks while touching messages, hitAt
    // or hitRows.
    std::vector<CKEVOMessage> messages;
    std::vector<size_t> hitAt;    // positions in messages that matched, ascending
    // Runs parallel to hitAt: hitRows[k] is the row of messages[hitAt[k]]. It stays empty for next
    // and previous searches, which report only a number.
    std::vector<EventRow> hitRows; // their rows (whole-log searches only)
    std::mutex lock;
    std::condition_variable doneCv;
    bool done = false;
};

// One matching field is enough, and the remaining fields are then not tested. This runs on the
// converting threads, several batches at a time, all with the same strategy object.
bool RowMatches(const CSearchStrategy& strategy, const SSearchParams& params,
                const EventRow& row) {
    for (const EventRow::Field& field : row)
        if (strategy.IsMatch(params, field.first, field.second))
            return true;
    return false; // a filtered message has no row
}

// Takes matched batches back in log order and reports as one loop over the messages would.
class CConsumer {
public:
    // Keeps a reference to the job, not a copy, so the job has to outlive the consumer. RunSearch
    // ensures this by holding the consumer as a local beside its own job parameter.
    CConsumer(const std::shared_ptr<CSearchLogic::SShared>& shared,
              const CSearchLogic::SJob& job)
        : m_shared(shared), m_job(job), m_whole(job.variant == CSearchLogic::kWholeForward ||
                                                job.variant == CSearchLogic::kWholeBackward) {}

    // False once a next or previous search has its match.
    bool Take(SBatch& batch) {
        {
            // Blocks until the converting thread has finished this batch. Since the caller passes
            // batches in submission order, a slow batch holds back later ones even when those are
            // already done.
            std::unique_lock<std::mutex> lock(batch.lock);
            batch.doneCv.wait(lock, [&] { return batch.done; });
        }
        // Walks hitAt in step with i, which works because hitAt is ascending. With hitAt {3, 10},
        // i = 3 matches and moves hit to 1, and from then on i is compared with 10.
        size_t hit = 0;
        for (size_t i = 0; i < batch.messages.size(); ++i) {
            const uint64_t number = batch.messages[i].m_MessageNumber;
            const bool matched = hit < batch.hitAt.size() && batch.hitAt[hit] == i;
            // A next or previous search leaves before lastRead and read are updated, so the match
            // is told only through foundIndex and lastRead stays on the message handed over before
            // it.
            if (!m_whole && matched) {
                found = true;
                foundIndex = number;
                return false;
            }
            lastRead = number;
            ++read;
            if (matched) {
                // The UI thread swaps this list out in ProcessParsedMessages, so each append takes
                // the shared lock.
                std::lock_guard<std::mutex> lock(m_shared->lock);
                m_shared->hits.push_back(std::move(batch.hitRows[hit]));
                m_pendingHits = true;
            }
            // Advanced only after hitRows[hit] has been moved out above; moving it earlier would
            // deliver the wrong row.
            if (matched)
                ++hit;
            // read counts across batches, so the notices fall on the same messages whatever the
            // batch size or the number of converting threads.
            if (read % CSearchLogic::kReportEvery == 0)
                Every1000(number);
        }
        return true;
    }
    void Post(uint32_t id, uint64_t w, intptr_t l) {
        CMessageWindow::Post(m_shared->window.load(), id, w, l);
    }

    uint64_t lastRead = 0;
    uint64_t read = 0;
    bool found = false;
    uint64_t foundIndex = 0;

private:
    // One notice stands for all the rows appended since the last one, and it is not held back by
    // the time limit; only the progress notice below is. Rows found after the last call here need
    // no notice of their own, because the handler of WM_SEARCH_LOG_END fetches what is left.
    void Every1000(uint64_t number) {
        if (m_pendingHits) {
            m_pendingHits = false;
            if (!CMessageWindow::Post(m_shared->window.load(), WM_SEARCH_MSG_PARSED, 0, 0))
                Logging::Log(LOG_ERROR, LOG_LOCATION("CSearchLogic", "PostMessageToMainThread"),
                             "PostMessage: WM_SEARCH_MSG_PARSED Failed!");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastProgress < std::chrono::milliseconds(CSearchLogic::kProgressMs))
            return;
        m_lastProgress = now;
        if (!CMessageWindow::Post(m_shared->window.load(), WM_SEARCH_LOG_PROGRESS, number, 0) &&
            m_whole)
            Logging::Log(LOG_ERROR, LOG_LOCATION("CSearchLogic", "SearchInWholeLogFile"),
                         "PostMessage: WM_SEARCH_LOG_PROGRESS failed.");
    }

    std::shared_ptr<CSearchLogic::SShared> m_shared;
    const CSearchLogic::SJob& m_job;
    bool m_whole;
    bool m_pendingHits = false;
    std::chrono::steady_clock::time_point m_lastProgress{};
};

} // namespace

unsigned CSearchLogic::DefaultWorkerCount() {
    // The standard lets this return 0 when the count is unknown. 0, 1 and 2 all give one worker; 8
    // gives 7, which leaves a thread for the reader.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 2 ? n - 1 : 1;
}

// A null strategy falls back to the shared instance. The window is created before the object joins
// the bus agent, because the bus handler OnLoadingNewLog posts to that window.
CSearchLogic::CSearchLogic(CSearchStrategy* strategy)
    : m_strategy(strategy ? strategy : CSearchStrategy::Instance()) {
    m_shared->window.store(m_window.Create(this));
    CNetworkAgent::Instance()->AddSink(this);
}

// The order matters: the worker is stopped first, then the shared handle is zeroed, and only then
// is the window destroyed. A worker that did not stop in time loads the handle anew for each post,
// so it finds 0 instead of the handle of a destroyed window.
CSearchLogic::~CSearchLogic() {
    try {
        StopSearchingThread();
        m_shared->window.store(0);
        m_window.Destroy();
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            m_shared->hits.clear();
        }
        std::lock_guard<std::mutex> lock(m_sinksLock);
        m_sinks.clear();
        CNetworkAgent::Instance()->RemoveSink(this);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSearchLogic", "~CSearchLogic"),
                     "Exception thrown from ~CSearchLogic");
    }
}

void CSearchLogic::AddSink(ISearchEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    m_sinks.push_back(sink);
}

void CSearchLogic::RemoveSink(ISearchEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    std::erase(m_sinks, sink);
}

// Returns a copy so that the callbacks run without m_sinksLock. A sink may therefore call AddSink
// or RemoveSink from inside its handler without locking the mutex twice.
std::vector<ISearchEvent*> CSearchLogic::Sinks() {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    return m_sinks;
}

bool CSearchLogic::InitOfflineLogInfo() {
    auto* msg = new CMsgGetLoadedLogInf();
    const bool valid = CImc().GetLoadedLogInf(msg, kTracelensName);
    // Copied out before the reference on the message is given back.
    const std::string name = msg->m_strLogPath;
    msg->DecRef();
    if (!valid)
        return false;
    if (name.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSearchLogic", "InitOfflineLogInfo"),
                     "Loaded log file name is empty!");
        return false;
    }
    uint64_t first = 0, last = 0;
    // Read before m_stateLock is taken, so the bus handlers and other users of the state do not
    // wait for file access.
    const bool ok = ToolHelp::GetLogRange(name, first, last);
    std::lock_guard<std::mutex> lock(m_stateLock);
    // The name is kept even when the range could not be read. The old first and last numbers then
    // stay as they were, and the false result tells the caller.
    m_logName = name;
    if (ok) {
        m_logFirst = first;
        m_logLast = last;
    }
    return ok;
}

void CSearchLogic::SetLogFileInfo(const std::string& logName, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_logName = logName;
    m_logFirst = first;
    m_logLast = last;
}

// Sets the bounds used by whole-log searches only. Both values are stored whatever the result is;
// false means that the end came out as 0, which an empty text or one without leading digits also
// gives. The start is not compared with the end here.
bool CSearchLogic::SetSearchLogRange(const std::string& from, const std::string& to) {
    // Digits first; what follows them is ignored, no digits give 0.
    const auto number = [](const std::string& text) -> uint64_t {
        uint64_t n = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                break;
            // For "120-5" n goes 1, 12, 120, and the '-' ends the loop.
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        return n;
    };
    const uint64_t first = number(from), last = number(to);
    // Held signed and cast back to unsigned when a job is built, so the bits survive the round
    // trip.
    m_first = static_cast<int64_t>(first);
    m_last = static_cast<int64_t>(last);
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CSearchLogic", "SetSearchLogRange"),
                 "Search Log Range: start=%s, end=%s!After converter value:Start=%llu, End=%llu",
                 from.c_str(), to.c_str(), static_cast<ull>(first), static_cast<ull>(last));
    return last != 0;
}

// Tells whether the current worker has announced its last report. Each worker has a flag object of
// its own, so a message left over from an earlier search finds the current worker's flag still
// false and does not cause it to be stopped.
bool CSearchLogic::EndingWorkerReported() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker.IsValid() && m_workerEnding && m_workerEnding->load();
}

bool CSearchLogic::IsSearching() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker.IsValid() && m_worker.IsRunning();
}

// Direction 1 searches backward, any other value forward. With listAll set the search covers the
// range from SetSearchLogRange and startIndex is ignored; otherwise it looks for the next or
// previous match from startIndex. Everything the worker needs is gathered into the job here, so
// the thread never touches this object. False means that no search was started.
bool CSearchLogic::StartSearchingThread(uint64_t startIndex, int direction) {
    SJob job;
    job.params = m_strategy->GetParams();
    job.strategy = m_strategy;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        job.logName = m_logName;
    }
    if (!job.params.listAll) {
        if (job.logName.empty()) {
            Platform::ShowMessage("Tracelens:\nError: Log file name is empty!", "Tracelens",
                                  Platform::MB_OK | Platform::MB_ICONERROR);
            return false;
        }
        uint64_t first = 0, last = 0;
        if (!ToolHelp::GetLogRange(job.logName, first, last)) {
            Platform::ShowMessage("Tracelens:\nGet message range failed!", "Tracelens",
                                  Platform::MB_OK | Platform::MB_ICONERROR);
            return false;
        }
        // With a log of 100 to 500, a backward search from 99 and a forward one from 501 stop here
        // with a message. A backward search from 600 passes, and RunSearch then ends it with a
        // failed end because the start lies outside the log.
        if (direction == 1 && startIndex < first) {
            Platform::ShowMessage("Tracelens:\nReach log file begin!", "Tracelens",
                                  Platform::MB_OK | Platform::MB_ICONINFORMATION);
            return false;
        }
        if (direction != 1 && startIndex > last) {
            Platform::ShowMessage("Tracelens:\nReach log file end!", "Tracelens",
                                  Platform::MB_OK | Platform::MB_ICONINFORMATION);
            return false;
        }
        m_start = static_cast<int64_t>(startIndex);
        job.variant = direction == 1 ? kPrev : kNext;
    } else {
        job.variant = direction == 1 ? kWholeBackward : kWholeForward;
    }
    // For a whole-log search this is left over from an earlier call; RunSearch takes its start
    // from first or last instead.
    job.start = static_cast<uint64_t>(m_start);
    job.first = static_cast<uint64_t>(m_first);
    job.last = static_cast<uint64_t>(m_last);
    job.workers = m_workerCount ? m_workerCount : DefaultWorkerCount();
    m_direction = direction;

    // Held from the check to the assignment of the new thread, so two callers cannot both find the
    // place free and a stop cannot slip in between.
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (m_worker.IsValid()) {
        if (m_worker.IsRunning())
            return false; // one search at a time
        m_worker.Reset();
    }
    {
        std::lock_guard<std::mutex> hits(m_shared->lock);
        // Rows of an earlier search that the UI has not fetched yet would otherwise be delivered
        // as results of this one.
        m_shared->hits.clear();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CSearchLogic", "StartSearchingThread"), "Start..");
    job.ending = std::make_shared<std::atomic<bool>>(false);
    // Set before the thread starts, so the flag is in place however early the worker's last report
    // arrives.
    m_workerEnding = job.ending;
    // The thread captures this local copy and the job instead of this object, which lets a worker
    // that is slow to stop outlive it.
    std::shared_ptr<SShared> shared = m_shared;
    m_worker = Platform::Thread::Start(
        "TracelensSearch", kTracelensName, [shared, job](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_INFO, LOG_LOCATION("CSearchLogic", "SearchLogThreadFunc"),
                         "EnterThread: threadID = %u", Platform::CurrentThreadId());
            try {
                RunSearch(shared, job, stop);
            } catch (...) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CSearchLogic", "SearchLogThreadFunc"),
                             "Exception throw from searching thread.");
            }
            Logging::Log(LOG_INFO, LOG_LOCATION("CSearchLogic", "SearchLogThreadFunc"),
                         "LeaveThread: threadID = %u", Platform::CurrentThreadId());
            return 0;
        });
    return true;
}

// Holds m_workerLock during the wait, so IsSearching and StartSearchingThread block for up to
// kStopWaitMs as well. The worker never takes that lock, so the wait cannot deadlock on it.
void CSearchLogic::StopSearchingThread() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (!m_worker.IsValid())
        return;
    const uint32_t id = m_worker.Id();
    // A late worker keeps what it uses alive through its shared state.
    if (!m_worker.Stop(kStopWaitMs))
        Logging::Log(LOG_WARN, LOG_LOCATION("CSearchLogic", "StopSearchingThread"),
                     "ThreadID = %d did not stop in time and is left to end",
                     static_cast<int>(id));
    m_worker.Reset();
}

// The calling thread reads records in search order and cuts them into batches, the pool converts
// and matches these in parallel, and the consumer takes them back in order on the calling thread.
// Each way of returning posts exactly one closing message: open failed, found, or the end message
// of the variant.
void CSearchLogic::RunSearch(const std::shared_ptr<SShared>& shared, const SJob& job,
                             Platform::Event& stop) {
    const bool backward = job.variant == kPrev || job.variant == kWholeBackward;
    const bool whole = job.variant == kWholeForward || job.variant == kWholeBackward;
    const char* const method =
        job.variant == kNext   ? LOG_LOCATION("CSearchLogic", "SearchNextMsgInLogFile")
        : job.variant == kPrev ? LOG_LOCATION("CSearchLogic", "SearchPrevMsgInLogFile")
        : job.variant == kWholeForward ? LOG_LOCATION("CSearchLogic", "SearchInWholeLogFile")
                                       : LOG_LOCATION("CSearchLogic", "SearchReverseInWholeLog");
    const uint32_t endId = job.variant == kNext   ? WM_SEARCH_NEXT_END
                           : job.variant == kPrev ? WM_SEARCH_PREV_END
                                                  : WM_SEARCH_LOG_END;
    CConsumer consumer(shared, job);
    auto post = [&](uint32_t id, uint64_t w, intptr_t l) {
        // The flag has to be set before the message is posted. In the other order the UI thread
        // could handle the report first, see no ending worker and leave it unjoined.
        if (id == WM_SEARCH_OPEN_FAILED || id == endId || id == WM_SEARCH_MSG_FOUND)
            if (job.ending)
                job.ending->store(true);
        consumer.Post(id, w, l);
    };

    CLogDescrFile index(kTracelensName);
    CLogFile log;
    int error = 0;
    if (!index.Open(job.logName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, method,
                     "Open description file=[%s] failed.\nErrorcode=[%d]", job.logName.c_str(),
                     errno);
        post(WM_SEARCH_OPEN_FAILED, 0, 0);
        return;
    }
    if (!log.Open(job.logName, 0, 0, 1)) {
        Logging::Log(LOG_WARN, method,
                     "Thread exit due to open file failed: %s", job.logName.c_str());
        post(WM_SEARCH_OPEN_FAILED, 0, 0);
        return;
    }
    uint64_t rangeFirst = 0, rangeLast = 0;
    if (!index.GetMessageRange(rangeFirst, rangeLast)) {
        Logging::Log(LOG_ERROR, method, "read range of [%s] failed",
                     job.logName.c_str());
        post(endId, whole ? job.first : job.start, 0);
        return;
    }
    // Where the reading begins; a start outside the log ends with a failed end, not silently.
    const uint64_t start = job.variant == kWholeForward    ? job.first
                           : job.variant == kWholeBackward ? job.last
                                                           : job.start;
    uint64_t found = CLogDescrFile::kNotFound, element = 0;
    uint64_t position = CLogDescrFile::kNotFound;
    // The variants treat a missing number differently. In a log holding 10 and 12, a forward
    // whole-log search from 11 ends as failed, a next search from 11 begins at 12, and the
    // backward variants begin at 10.
    if (start >= rangeFirst && start <= rangeLast) {
        if (job.variant == kWholeForward) {
            position = index.GetMsgPosition(start, found, &element, true);
            if (found != start)
                position = CLogDescrFile::kNotFound;
        } else {
            // The first message at or after the start.
            position = index.GetMsgPosition(start, found, &element, false);
            // When the lookup gives nothing, or a message below the start, LowerBound supplies the
            // position, found and element instead.
            if (position == CLogDescrFile::kNotFound || found < start)
                position = ToolHelp::LowerBound(index, start, found, element);
            // Backward begins with the last message not above the start.
            if (backward && position != CLogDescrFile::kNotFound && found > start)
                position = index.GetPrevMsgPosition(element);
        }
    }
    if (position == CLogDescrFile::kNotFound) {
        Logging::Log(LOG_ERROR, method,
                     backward ? "Get message=[%llu] from log file error."
                              : "Read message=[%llu] from log file error.",
                     static_cast<ull>(start));
        post(endId, start, 0);
        return;
    }
    // Carries the range of the whole log, not the bounds of this search.
    post(WM_SEARCH_LOG_BEGIN, rangeFirst, static_cast<intptr_t>(rangeLast));
    if (job.variant != kWholeForward)
        post(WM_SEARCH_LOG_PROGRESS, start, 0);
    if (whole)
        Logging::Log(LOG_NOTICE, method,
                     "Play from index = %llu.position = %llu.EndIndex=%llu, nStart=%llu, "
                     "nEnd=%llu",
                     static_cast<ull>(start), static_cast<ull>(position),
                     static_cast<ull>(job.last), static_cast<ull>(rangeFirst),
                     static_cast<ull>(rangeLast));

    // Gives the end message a number even when the loop below reads nothing.
    consumer.lastRead = start;
    bool ok = true;
    uint64_t running = position; // the running file position
    uint64_t readNumber = start; // number of the message the reader read last
    const uint64_t headerPos = log.GetHeaderPosition();
    if (!backward)
        log.Seek(static_cast<int64_t>(position), Platform::File::begin);

    // Backward, the index is read a block at a time, newest first; a run of the block's records
    // is read in file order straight into the batch, newest first: seeking to every record alone
    // would read the log at a crawl, and a copy of every message kept the reader busy.
    std::vector<DescrElement> block;
    std::vector<char> blockRead; // the element at the same place was read
    size_t blockPos = 0;         // block[blockPos - 1] is the next to hand out
    int64_t blockLow = 0;        // number of block[0] in the index
    // The number of the newest index element not loaded yet, worked out from its byte position: an
    // element at kHeaderSize + 7 * kElementSize gives 7. Below 0 means that no element is left,
    // which is also the value for forward searches.
    int64_t nextHigh = backward ? static_cast<int64_t>((element - CLogDescrFile::kHeaderSize) /
                                                       CLogDescrFile::kElementSize)
                                : -1;
    auto fillBlock = [&] {
        // Were kIndexBlock 100, nextHigh 249 would give low 150 and 100 elements, and the next
        // block would begin at 149. At nextHigh 49 low is held at 0, the block has 50 elements and
        // nextHigh becomes -1, which ends the index.
        const int64_t low = std::max<int64_t>(0, nextHigh - int64_t{kIndexBlock} + 1);
        const size_t n = static_cast<size_t>(nextHigh - low + 1);
        block.assign(n, DescrElement{});
        blockRead.assign(n, 0);
        for (size_t k = 0; k < n; ++k) {
            const uint64_t at = CLogDescrFile::kHeaderSize +
                                static_cast<uint64_t>(low) * CLogDescrFile::kElementSize;
            // Only the first element is addressed by position; the others follow it in sequence.
            // One that cannot be read is just left unmarked and counts as an error only when its
            // turn to be handed out comes.
            if (!(k == 0 ? index.ReadElement(at, block[k]) : index.ReadNextElement(block[k])))
                continue;
            blockRead[k] = 1;
        }
        blockLow = low;
        blockPos = n;
        nextHigh = low - 1;
    };
    // Whether the reader goes on to one more message, as the single loop decides it.
    auto more = [&]() -> bool {
        // Next and previous searches run to the edge of the log and ignore first and last. The
        // whole-log variants compare the number read last, so the message that reaches the bound
        // is still searched: from 10 to 12, message 12 is read and then the loop ends.
        switch (job.variant) {
        case kNext:
            return running < headerPos;
        case kWholeForward:
            return readNumber < job.last && running < headerPos;
        case kPrev:
            return blockPos > 0 || nextHigh >= 0;
        case kWholeBackward:
            return (blockPos > 0 || nextHigh >= 0) && readNumber > job.first;
        }
        return false;
    };

    // The pool ends before the last report, so the UI finds the worker ended with it.
    auto pool = std::make_unique<CConverterPool>(job.workers);
    // Limits how far the reader runs ahead and so how many messages are held in memory. With 4
    // workers it is 10 batches.
    const size_t maxInFlight = 2 * static_cast<size_t>(job.workers) + 2;
    // Kept in the order of submission. The pool may finish batches in any order, yet taking them
    // from the front restores the log order.
    std::deque<std::shared_ptr<SBatch>> inFlight;
    bool going = true; // false once the consumer has a next or previous match
    auto submit = [&](std::shared_ptr<SBatch> batch) {
        // Captures the job by reference, so the pool must be gone before RunSearch returns. The
        // batch is shared, which keeps it alive for both the queue and the converting thread.
        pool->Submit([batch, &job](CMessageConverter& converter) {
            EventRow row;
            for (size_t i = 0; i < batch->messages.size(); ++i) {
                // Needed on each round: the row may have been moved into hitRows, and clearing
                // brings a moved-from container back to a known empty state.
                row.clear();
                converter.ParseMessage(&batch->messages[i], row);
                if (RowMatches(*job.strategy, job.params, row)) {
                    batch->hitAt.push_back(i);
                    if (job.variant == kWholeForward || job.variant == kWholeBackward)
                        batch->hitRows.push_back(std::move(row));
                }
            }
            // Setting done under the lock makes the hits written above visible to the thread
            // waiting for it, and no wake-up can be lost between its test and its sleep.
            std::lock_guard<std::mutex> lock(batch->lock);
            batch->done = true;
            batch->doneCv.notify_all();
        });
        inFlight.push_back(std::move(batch));
    };
    // Once a match has ended the search, the batches behind it are only waited for and not
    // examined, so a later match cannot replace the first one.
    auto takeFront = [&] {
        std::shared_ptr<SBatch> front = std::move(inFlight.front());
        inFlight.pop_front();
        if (going && !consumer.Take(*front))
            going = false;
        else if (!going) {
            std::unique_lock<std::mutex> lock(front->lock);
            front->doneCv.wait(lock, [&] { return front->done; });
        }
    };

    // Reserved whole: a message copied as the vector grows would take the copy's time as its
    // PC time.
    const auto newBatch = [] {
        auto b = std::make_shared<SBatch>();
        b->messages.reserve(kBatchMessages);
        return b;
    };
    auto batch = newBatch();
    // Backward: the block's records are read at once in file order, each straight into the batch
    // place it is handed out from (newest first), so none is copied and one Seek serves them.
    size_t blockCount = 0;
    size_t batchFill = 0; // messages of batch handed out (backward)
    // Batches already filled from the current block and waiting for their turn; the front one
    // replaces batch when that has been handed out.
    std::deque<std::shared_ptr<SBatch>> prepared;
    std::vector<char> blockFailed;
    std::vector<uint64_t> blockFailedAt;
    // Called only when the block before is used up. By then batch is empty, because the loop
    // submits it as soon as its last message is handed out.
    auto readBlock = [&] {
        fillBlock();
        const size_t n = blockPos;
        blockCount = n;
        // Each place counts as failed until its record has been read, so an unreadable index
        // element and a failed record end up the same.
        blockFailed.assign(n, 1);
        blockFailedAt.assign(n, 0);
        prepared.clear();
        std::vector<CKEVOMessage*> place(n);
        size_t j = 0;
        for (SBatch* b = batch.get(); j < n;) {
            const size_t from = b->messages.size();
            // Were kBatchMessages 256 and the block 600 elements, batch would take 256 and
            // prepared would get two more batches of 256 and 88.
            const size_t take = std::min(kBatchMessages - from, n - j);
            b->messages.resize(from + take); // reserved: no message moves
            for (size_t i = 0; i < take; ++i)
                place[j++] = &b->messages[from + i];
            if (j < n) {
                prepared.push_back(newBatch());
                b = prepared.back().get();
            }
        }
        for (size_t k = 0; k < n; ++k) {
            // Turns file order into hand-out order. With n = 3 the oldest element, k = 0, goes to
            // place 2 and the newest, k = 2, to place 0.
            const size_t at = n - 1 - k;
            if (!blockRead[k]) {
                blockFailedAt[at] = CLogDescrFile::kHeaderSize +
                                    static_cast<uint64_t>(blockLow + static_cast<int64_t>(k)) *
                                        CLogDescrFile::kElementSize;
                continue;
            }
            const uint64_t offset = block[k].offset;
            blockFailedAt[at] = offset;
            try {
                // Records that follow each other in the file need no seek, since the read before
                // has left the position there.
                if (log.GetPosition() != offset)
                    log.Seek(static_cast<int64_t>(offset), Platform::File::begin);
                // A failure marks this place only and reading goes on, because the loop may end at
                // a newer message before it gets here.
                blockFailed[at] = log.GetNextMessage(*place[at]) ? 0 : 1;
            } catch (const std::exception&) {
                log.Seek(static_cast<int64_t>(offset), Platform::File::begin);
            }
        }
    };
    while (going && more()) {
        // Checked for each message. A stop is not a read error: ok stays true, and the messages
        // handed out so far are still matched and reported before the end is posted.
        if (stop.IsSet()) {
            if (backward)
                Logging::Log(LOG_INFO, method, "%s was exited due to stopEvent set",
                             job.variant == kPrev ? "SearchPrevMsgInLogFile"
                                                  : "SearchReverseInWholeLog");
            break;
        }
        if (backward) {
            if (blockPos == 0)
                readBlock();
            // With a block of 3, blockPos runs 3, 2, 1 and gives the places 0, 1, 2.
            const size_t j = blockCount - blockPos; // hand-out order, newest first
            --blockPos;
            if (blockFailed[j]) {
                Logging::Log(LOG_WARN, method,
                             "SearchLogic: Error1 reading log file. CArchiveException. "
                             "FilePos:%llu, FileHeadPos:%llu",
                             static_cast<ull>(blockFailedAt[j]), static_cast<ull>(headerPos));
                ok = false;
                break;
            }
            readNumber = batch->messages[batchFill].m_MessageNumber;
            // Also true at the end of a block whose last batch is not full, so batches can be
            // shorter than kBatchMessages.
            if (++batchFill == batch->messages.size()) {
                submit(std::move(batch));
                if (prepared.empty()) {
                    batch = newBatch();
                } else {
                    batch = std::move(prepared.front());
                    prepared.pop_front();
                }
                batchFill = 0;
                // Taking batches back here both limits memory and lets the reader learn of a
                // match, since going changes only in takeFront.
                while (inFlight.size() >= maxInFlight)
                    takeFront();
            }
            continue;
        }
        // Read in place, without a copy. The reference stays valid because the batch reserved its
        // full capacity.
        CKEVOMessage& message = batch->messages.emplace_back();
        {
            try {
                if (!log.GetNextMessage(message))
                    throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                                     "no record at the position");
            } catch (const Platform::ArchiveException&) {
                Logging::Log(LOG_WARN, method,
                             "SearchLogic: Error1 reading log file. CArchiveException. "
                             "FilePos:%llu",
                             static_cast<ull>(running));
                // The failed record must leave the batch, or it would be converted and matched
                // with the others. Those read before it are still searched.
                batch->messages.pop_back();
                ok = false;
                break;
            } catch (const std::exception&) {
                Logging::Log(LOG_WARN, method,
                             "SearchLogic: Error1 reading log file. CException. FilePos:%llu",
                             static_cast<ull>(running));
                batch->messages.pop_back();
                ok = false;
                break;
            }
        }
        readNumber = message.m_MessageNumber;
        // The forward position is summed from the record sizes and is what more compares with the
        // header position.
        if (!backward)
            running += message.GetMsgSize(true);
        if (batch->messages.size() >= kBatchMessages) {
            submit(std::move(batch));
            batch = newBatch();
            while (inFlight.size() >= maxInFlight)
                takeFront();
        }
    }
    // If 40 of 256 places were handed out, the batch shrinks to 40. Places past that may hold
    // messages outside the range or failed reads and must not be matched.
    if (backward)
        batch->messages.resize(batchFill); // the rest of the block was not handed out
    if (!batch->messages.empty())
        submit(std::move(batch));
    while (!inFlight.empty())
        takeFront();
    pool.reset();
    log.Close();
    index.Close();
    // A match wins over a read error: the reader may have failed further on, in messages that the
    // search did not need.
    if (consumer.found)
        post(WM_SEARCH_MSG_FOUND, consumer.foundIndex, 0);
    else
        post(endId, consumer.lastRead, ok ? 1 : 0);
}

// Swaps the rows out under the lock and calls the sinks without it, so the worker can go on
// appending meanwhile. Finding none is normal, as an earlier call may already have taken the rows
// a notice was posted for.
void CSearchLogic::ProcessParsedMessages() {
    std::deque<EventRow> rows;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        rows.swap(m_shared->hits);
    }
    if (rows.empty())
        return;
    const std::vector<ISearchEvent*> sinks = Sinks();
    for (const EventRow& row : rows)
        for (ISearchEvent* sink : sinks)
            sink->OnItemFound(row);
}

intptr_t CSearchLogic::OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) {
    handled = true;
    // The ended worker is joined before any sink is called. A sink that starts another search from
    // its handler would otherwise be refused while the old thread was still leaving.
    switch (id) {
    case WM_SEARCH_OPEN_FAILED:
    case WM_SEARCH_LOG_END:
    case WM_SEARCH_NEXT_END:
    case WM_SEARCH_MSG_FOUND:
    case WM_SEARCH_PREV_END:
        // The running search's last report: it is ending, so the next can start at once. A late
        // report of a search stopped earlier leaves the current one alone.
        if (EndingWorkerReported())
            StopSearchingThread();
        break;
    default:
        break;
    }
    switch (id) {
    case WM_SEARCH_MSG_PARSED:
        ProcessParsedMessages();
        break;
    case WM_SEARCH_OPEN_FAILED: {
        std::string name;
        {
            // The name is copied under the lock, and the sinks are called after it is released.
            std::lock_guard<std::mutex> lock(m_stateLock);
            name = m_logName;
        }
        for (ISearchEvent* sink : Sinks())
            sink->OnOpenLogFileFailed(name);
        break;
    }
    case WM_SEARCH_LOG_PROGRESS:
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchProgress(wParam);
        break;
    case WM_SEARCH_LOG_BEGIN:
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchBegin(wParam, static_cast<uint64_t>(lParam));
        break;
    case WM_SEARCH_LOG_END:
        // Delivers the rows found since the last notice, so the sinks have them before they hear
        // of the end.
        ProcessParsedMessages();
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchEnd(wParam, lParam != 0);
        break;
    case WM_SEARCH_LOG_RESET:
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchReset();
        break;
    case WM_SEARCH_NEXT_END:
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchNextEnd(wParam, lParam != 0);
        break;
    case WM_SEARCH_MSG_FOUND:
        for (ISearchEvent* sink : Sinks())
            sink->OnMessageFound(wParam);
        break;
    case WM_SEARCH_PREV_END:
        for (ISearchEvent* sink : Sinks())
            sink->OnSearchPrevEnd(wParam, lParam != 0);
        break;
    default:
        handled = false;
    }
    return 0;
}

// Waits for the worker first and posts the reset afterwards, so the reset comes behind the notices
// of a search that stopped in time. The sinks hear of it through the window, not on the thread of
// the bus call.
void CSearchLogic::OnLoadingNewLog(CMsgLoadingNewLog*) {
    StopSearchingThread();
    CMessageWindow::Post(m_shared->window.load(), WM_SEARCH_LOG_RESET, 0, 0);
}

void CSearchLogic::OnNewLogLoaded(CMsgNewLogLoaded* msg) {
    if (!msg)
        return;
    uint64_t first = 0, last = 0;
    const bool ok = ToolHelp::GetLogRange(msg->m_strLogPath, first, last);
    std::lock_guard<std::mutex> lock(m_stateLock);
    // The name changes even when the new log's range cannot be read; the earlier first and last
    // numbers then stay.
    m_logName = msg->m_strLogPath;
    if (ok) {
        m_logFirst = first;
        m_logLast = last;
    }
}
