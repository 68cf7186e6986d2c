// Saving a range of a log as text or CSV.
#include "Tracelens/SaveLogLogic.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/ConverterPool.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/NetworkAgent.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

using ull = unsigned long long;

namespace {

// One MiB. Batches are appended whole, so a single write can be somewhat larger.
constexpr size_t kWriteChunk = 1 << 20; // lines gathered before one write

// Messages read in log order and the lines converting made of them.
struct SBatch {
    // Reserved whole: a copied message takes the time of the copy as its PC time.
    SBatch() { messages.reserve(CSaveLogLogic::kBatchMessages); }
    // The reading thread fills this before the batch is submitted and leaves it alone until done
    // is set, so the messages themselves need no lock.
    std::vector<CKEVOMessage> messages;
    std::string text;
    std::mutex lock;
    std::condition_variable doneCv;
    // Set under lock as the converter's last step; after that the saving thread reads text and
    // messages without it.
    bool done = false;
};

// Each column ends with a separator, even when the row has no text for it, so later columns keep
// their place. With columns A, B and C and no B, the CSV line is "a,,c," and a line break.
void AppendLine(std::string& out, const EventRow& row, const std::vector<std::string>& columns,
                int format) {
    const char separator = format == CSaveLogLogic::kCsv ? ',' : '\t';
    for (const std::string& name : columns) {
        if (const std::string* text = row.Find(name))
            CSaveLogLogic::AppendField(out, *text, format);
        out += separator;
    }
    out += "\r\n";
}

} // namespace

// Leaves one core for the thread that reads the log: 8 cores give 7 workers. One or two cores, or
// the 0 that the library returns when it can't tell, give 1.
unsigned CSaveLogLogic::DefaultWorkerCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 2 ? n - 1 : 1;
}

// Appends one field and changes only the part it added, from the old end of the line onward. In
// CSV a comma becomes a semicolon, and a field with quotes or line breaks is wrapped in quotes
// with its inner quotes doubled: a,"b" comes out as "a;""b""".
void CSaveLogLogic::AppendField(std::string& line, const std::string& text, int format) {
    if (format != kCsv) {
        // A tab or line break inside a field would move the columns of every later field.
        const size_t at = line.size();
        line += text;
        for (size_t i = at; i < line.size(); ++i)
            if (line[i] == '\t' || line[i] == '\r' || line[i] == '\n')
                line[i] = ' ';
        return;
    }
    // One pass replaces the commas and looks for what needs quotes; a quoted field is rare.
    const size_t at = line.size();
    line += text;
    bool quote = false;
    for (size_t i = at; i < line.size(); ++i) {
        char& c = line[i];
        if (c == ',')
            c = ';';
        else if (c == '"' || c == '\r' || c == '\n')
            quote = true;
    }
    if (!quote)
        return;
    // The field is copied out and the line cut back to where it began, because the doubled quotes
    // make the text grow.
    const std::string field = line.substr(at);
    line.resize(at);
    line += '"';
    for (char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

std::string CSaveLogLogic::HeaderText(const std::vector<std::string>& columns, int format) {
    std::string text;
    const char separator = format == kCsv ? ',' : '\t';
    for (const std::string& name : columns) {
        AppendField(text, name, format);
        text += separator;
    }
    // The second line break leaves an empty line between the header and the rows. The separators
    // are placed as in AppendLine, so names and values line up.
    text += "\r\n\r\n";
    return text;
}

CSaveLogLogic::CSaveLogLogic() {
    // The handle goes into the shared block because the worker posts through that block and never
    // touches this object.
    m_shared->window.store(m_window.Create(this));
    CNetworkAgent::Instance()->AddSink(this);
}

CSaveLogLogic::~CSaveLogLogic() {
    try {
        // The order matters: first no bus event can arrive, then the worker is stopped, then the
        // handle is cleared before the window goes, so that a worker still running no longer picks
        // up the old handle.
        CNetworkAgent::Instance()->RemoveSink(this);
        StopSavingThread();
        m_shared->window.store(0);
        m_window.Destroy();
        std::lock_guard<std::mutex> lock(m_sinksLock);
        m_sinks.clear();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSaveLogLogic", "~CSaveLogLogic"),
                     "Exception thrown from ~CSaveLogLogic");
    }
}

void CSaveLogLogic::AddSink(ILogProcessEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    m_sinks.push_back(sink);
}

void CSaveLogLogic::RemoveSink(ILogProcessEvent* sink) {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    std::erase(m_sinks, sink);
}

// The copy lets a sink subscribe or unsubscribe from inside its own callback.
std::vector<ILogProcessEvent*> CSaveLogLogic::Sinks() {
    std::lock_guard<std::mutex> lock(m_sinksLock);
    return m_sinks;
}

void CSaveLogLogic::SetLogFileInfo(const std::string& logName, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_logName = logName;
    m_logFirst = first;
    m_logLast = last;
}

std::string CSaveLogLogic::GetLogPath() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_logName;
}

void CSaveLogLogic::GetLogRange(uint64_t& first, uint64_t& last) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    first = m_logFirst;
    last = m_logLast;
}

// SaveLogToTextOrCSV copies the range, like the columns, into its job, so a change made here
// affects the next save and not the running one.
void CSaveLogLogic::SetSaveRange(uint64_t from, uint64_t to) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_from = from;
    m_to = to;
}

void CSaveLogLogic::SetColumnNames(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_columns = names;
}

// Settles which log is saved and reads its range. Offline it asks for the loaded log and keeps the
// stored name if there is no answer; online it keeps the stored name and asks for the current
// recording only when that is empty. The stored range changes only when a new one was read.
bool CSaveLogLogic::PrepareSave(bool online) {
    std::string name = GetLogPath();
    if (!online) {
        auto* msg = new CMsgGetLoadedLogInf();
        if (CImc().GetLoadedLogInf(msg, kTracelensName))
            name = msg->m_strLogPath;
        // The message is reference counted, so it is released instead of deleted, after its path
        // was copied.
        msg->DecRef();
    } else if (name.empty()) {
        int index = -1;
        std::string current;
        if (CImc().GetLogFileName(current, index))
            name = current;
    }
    uint64_t first = 0, last = 0;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_logName = name;
        // The stored range is the starting value, so the error text has numbers to show even when
        // there is no name to read a range for.
        first = m_logFirst;
        last = m_logLast;
    }
    if (!name.empty() && ToolHelp::GetLogRange(name, first, last)) {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_logFirst = first;
        m_logLast = last;
        ok = true;
    }
    if (!ok) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Tracelens:\nError: Get log file name=[%s] and log range[%llu-%llu] failed!",
                      name.c_str(), static_cast<ull>(first), static_cast<ull>(last));
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONERROR);
    }
    return ok;
}

// The worker handle stays valid until the end message has been handled. The shared flag also
// covers a worker that StopSavingThread gave up waiting for and that is still saving.
bool CSaveLogLogic::IsSaving() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker.IsValid() || m_shared->saving.load();
}

// Tells whether the current worker is the one that announced its end. Each job has its own flag,
// so if save A was stopped late and save B is running, the end message of A finds B's flag false.
bool CSaveLogLogic::EndingWorkerReported() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_worker.IsValid() && m_workerEnding && m_workerEnding->load();
}

// Copies the settings into a job, opens the output, writes the header and starts the worker.
// Opening and header run on the calling thread, so their failures are shown at once and no worker
// starts. True means that the save has started; its outcome comes with WM_SAVE_LOG_END. A format
// other than kCsv is saved as text.
bool CSaveLogLogic::SaveLogToTextOrCSV(int format, const std::string& path) {
    SJob job;
    job.format = format == kCsv ? kCsv : kText;
    job.outputPath = path;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        job.logName = m_logName;
        job.from = m_from;
        job.to = m_to;
        job.columns = m_columns;
        m_format = job.format;
        m_outputPath = path;
    }
    // A worker count of 0 selects the default.
    job.workers = m_workerCount ? m_workerCount : DefaultWorkerCount();

    std::lock_guard<std::mutex> lock(m_workerLock);
    // One save at a time, until its end is handled (the frame tells the user): an earlier end
    // arriving during the next save would end that one's progress.
    if (m_worker.IsValid())
        return false;
    // Shared with the job, so the file stays alive for a worker that outlives this object.
    auto output = std::make_shared<Platform::File>();
    int error = 0;
    if (!output->Open(path,
                      Platform::File::modeWrite | Platform::File::modeCreate |
                          Platform::File::shareDenyWrite | Platform::File::modeNoInherit,
                      &error)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSaveLogLogic", "SaveLogToTextOrCSV"),
                     "Error opening file [%s] for writing, ErrorCode=%d", path.c_str(), error);
        char text[2048];
        if (error == Platform::File::kSharingViolation)
            std::snprintf(text, sizeof text,
                          "Tracelens:\nSave Log failed:\n[%s] is being opend,please close it and "
                          "retry!",
                          path.c_str());
        else
            std::snprintf(text, sizeof text, "Tracelens:\nCannot write %s: %s", path.c_str(),
                          std::strerror(error));
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    try {
        const std::string header = HeaderText(job.columns, job.format);
        output->Write(header.data(), header.size());
    } catch (const Platform::FileException& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSaveLogLogic", "SaveLogToTextOrCSV"),
                     "Error writing file [%s], ErrorCode=%d", path.c_str(), e.code().value());
        output->Abort();
        char text[2048];
        std::snprintf(text, sizeof text, "Tracelens:\nCannot write %s: %s", path.c_str(),
                      std::strerror(e.code().value()));
        Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    job.output = std::move(output);
    // A new flag for each save; sharing one would let the end of an earlier save pass for the end
    // of this one.
    job.ending = std::make_shared<std::atomic<bool>>(false);
    m_workerEnding = job.ending;
    {
        // An error text left from before would otherwise be shown at the end of this save.
        std::lock_guard<std::mutex> shared(m_shared->lock);
        m_shared->writeError.clear();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CSaveLogLogic", "StartSavingThread"), "Start..");
    std::shared_ptr<SShared> shared = m_shared;
    // The thread gets copies of the job and of the shared pointer, and no pointer to this object,
    // which is what allows StopSavingThread to leave it running.
    m_worker = Platform::Thread::Start(
        "TracelensSave", kTracelensName, [shared, job](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSaveLogLogic", "SavingLogThreadFunc"),
                         "EnterThread(TID:%u)", Platform::CurrentThreadId());
            try {
                RunSave(shared, job, stop);
            } catch (...) {
                // An exception can leave RunSave before it reported an end, so the end is reported
                // here as a failure. The flags are set before the post, because the handler of the
                // message looks at them.
                Logging::Log(LOG_ERROR, LOG_LOCATION("CSaveLogLogic", "SavingLogThreadFunc"),
                             "Exception throw from saving log thread.");
                shared->saving.store(false);
                if (job.output)
                    job.output->Abort();
                job.ending->store(true);
                CMessageWindow::Post(shared->window.load(), WM_SAVE_LOG_END, job.from, 0);
            }
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSaveLogLogic", "SavingLogThreadFunc"),
                         "ExitThread(TID:%u)", Platform::CurrentThreadId());
            return 0;
        });
    return true;
}

// Waits with m_workerLock held, so IsSaving can block for up to kStopWaitMs. The worker has no
// access to that lock, so the wait can't deadlock on it.
void CSaveLogLogic::StopSavingThread() {
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (!m_worker.IsValid())
        return;
    const uint32_t id = m_worker.Id();
    // A late worker keeps what it uses (the output among it) alive through its job.
    if (!m_worker.Stop(kStopWaitMs))
        Logging::Log(LOG_WARN, LOG_LOCATION("CSaveLogLogic", "StopSavingThread"),
                     "ThreadID = %d did not stop in time and is left to end",
                     static_cast<int>(id));
    m_worker.Reset();
}

// Runs the whole save on the worker thread. This thread reads messages in log order and groups
// them into batches, the pool converts batches in parallel, and the results are taken from the
// front of a queue, so the lines keep log order whichever batch is ready first. The early returns
// go through finish too, so a save that fails before WM_SAVE_LOG_BEGIN still sends its end.
void CSaveLogLogic::RunSave(const std::shared_ptr<SShared>& shared, const SJob& job,
                            Platform::Event& stop) {
    const char* const method = LOG_LOCATION("CSaveLogLogic", "ProcessPartLog");
    // The handle is loaded for each post, so the worker sees when the destructor has cleared it.
    auto post = [&](uint32_t id, uint64_t w, intptr_t l) {
        return CMessageWindow::Post(shared->window.load(), id, w, l);
    };
    // Closes the output and then reports the end. Closing can still fail on buffered data, which
    // turns the save into a failure, but an earlier write error keeps its text. The error and both
    // flags are set before the post, since the message handler reads them.
    auto finish = [&](uint64_t lastRead, bool ok) {
        if (job.output && job.output->IsOpen()) {
            try {
                job.output->Close();
            } catch (const Platform::FileException& e) {
                std::lock_guard<std::mutex> lock(shared->lock);
                if (shared->writeError.empty())
                    shared->writeError = std::strerror(e.code().value());
                ok = false;
            }
        }
        shared->saving.store(false);
        if (job.ending)
            job.ending->store(true);
        if (!post(WM_SAVE_LOG_END, lastRead, ok ? 1 : 0))
            Logging::Log(LOG_ERROR, method, "PostMessage: WM_SAVE_LOG_END Failed!");
    };

    CLogDescrFile index(kTracelensName);
    int error = 0;
    if (!index.Open(job.logName, 0, 1, 0, &error)) {
        Logging::Log(LOG_ERROR, method, "Open description file=[%s] failed.\nErrorcode=[%d]:",
                     job.logName.c_str(), errno);
        finish(job.from, false);
        return;
    }
    CLogFile log;
    if (!log.Open(job.logName, 0, 0, 1)) {
        Logging::Log(LOG_ERROR, method, "Thread exit due to open file=[%s] failed.\nErrorcode=[%d]",
                     job.logName.c_str(), errno);
        index.Close();
        finish(job.from, false);
        return;
    }
    uint64_t from = job.from;
    const uint64_t position = index.GetMsgPosition(job.from, from, nullptr, true);
    if (position == CLogDescrFile::kNotFound) {
        Logging::Log(LOG_ERROR, method, "Get message=[%llu] from log file error!",
                     static_cast<ull>(job.from));
        log.Close();
        index.Close();
        finish(job.from, false);
        return;
    }
    // One seek is enough: from here the records are read one after the other without the index.
    log.Seek(static_cast<int64_t>(position), Platform::File::begin);
    post(WM_SAVE_LOG_BEGIN, from, static_cast<intptr_t>(job.to));
    shared->saving.store(true);

    std::vector<COneField> fields;
    for (size_t i = 0; i < job.columns.size(); ++i)
        fields.push_back(COneField{job.columns[i], CColumnData::TypeOfName(job.columns[i]),
                                   static_cast<int16_t>(i), 10});

    bool ok = true;
    uint64_t current = from;
    uint64_t running = position;
    const uint64_t headerPos = log.GetHeaderPosition();

    std::string pending; // lines not yet written
    bool writeFailed = false;
    // Writes the gathered lines once they reach the chunk size, or all of them at the end. After a
    // failed write it writes nothing more, and the read loop stops on writeFailed.
    auto flush = [&](bool all) {
        if (writeFailed || pending.empty() || (!all && pending.size() < kWriteChunk))
            return;
        try {
            job.output->Write(pending.data(), pending.size());
        } catch (const Platform::FileException& e) {
            Logging::Log(LOG_ERROR, method, "Error writing file [%s], ErrorCode=%d",
                         job.outputPath.c_str(), e.code().value());
            std::lock_guard<std::mutex> lock(shared->lock);
            shared->writeError = std::strerror(e.code().value());
            writeFailed = true;
        }
        pending.clear();
    };

    uint64_t taken = 0;
    auto lastProgress = std::chrono::steady_clock::time_point{};
    // Waits for one batch, adds its lines to the output and now and then posts progress. Filtered
    // messages count as well, since progress follows what was read.
    auto take = [&](SBatch& batch) {
        {
            std::unique_lock<std::mutex> lock(batch.lock);
            batch.doneCv.wait(lock, [&] { return batch.done; });
        }
        pending += batch.text;
        flush(false);
        const uint64_t before = taken;
        taken += batch.messages.size();
        // A batch adds many messages at once, so the test is whether a multiple was crossed rather
        // than hit. If kReportEvery were 1000, going from 900 to 1100 changes the quotient from 0
        // to 1 and passes. The time check below then limits how often a fast save posts.
        if (taken / kReportEvery == before / kReportEvery)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress < std::chrono::milliseconds(kProgressMs))
            return;
        lastProgress = now;
        // back() is valid because a batch is submitted only with at least one message in it.
        if (!post(WM_SAVE_LOG_PROGRESS, batch.messages.back().m_MessageNumber, 0))
            Logging::Log(LOG_ERROR, method, "PostMessage: WM_SAVE_LOG_PROGRESS failed");
    };

    // The tasks refer to job and fields, so these must outlive the pool. It is declared after
    // fields, so an exception destroys the pool first.
    auto pool = std::make_unique<CConverterPool>(job.workers);
    // Limits how many batches are held in memory when reading is faster than converting: 4 workers
    // allow 10. At the limit the reader stops and takes the oldest batch.
    const size_t maxInFlight = 2 * static_cast<size_t>(job.workers) + 2;
    std::deque<std::shared_ptr<SBatch>> inFlight;
    // The task and the queue each hold the batch, so it lives until both have finished with it.
    auto submit = [&](std::shared_ptr<SBatch> batch) {
        pool->Submit([batch, &job, &fields](CMessageConverter& converter) {
            EventRow row;
            // A rough guess of 256 bytes a line that saves most regrowing; longer lines still fit.
            batch->text.reserve(batch->messages.size() * 256);
            for (CKEVOMessage& message : batch->messages) {
                // One row object serves the whole batch and has to be emptied, or a message would
                // show fields of the one before.
                row.clear();
                converter.ParseMessage(&message, fields, row);
                if (!row.empty()) // a filtered message has no row
                    AppendLine(batch->text, row, job.columns, job.format);
            }
            std::lock_guard<std::mutex> lock(batch->lock);
            batch->done = true;
            batch->doneCv.notify_all();
        });
        inFlight.push_back(std::move(batch));
    };
    auto takeFront = [&] {
        std::shared_ptr<SBatch> front = std::move(inFlight.front());
        inFlight.pop_front();
        take(*front);
    };

    auto batch = std::make_shared<SBatch>();
    // current is the number read last, so a range of 100 to 103 reads 103 and then stops.
    while (current < job.to && !writeFailed) {
        // Reaching the end of the records or a stop request leaves ok unchanged; what was read
        // until then is still converted and written.
        if (running >= headerPos || stop.IsSet())
            break;
        // The message is read in place to avoid a copy, so each failure path has to remove it
        // again, or an incomplete message would be converted.
        CKEVOMessage& message = batch->messages.emplace_back();
        try {
            // A false result is turned into the exception, so both kinds of read failure end in
            // the same handler.
            if (!log.GetNextMessage(message))
                throw Platform::ArchiveException(Platform::ArchiveException::kEndOfFile,
                                                 "no record at the position");
        } catch (const Platform::ArchiveException&) {
            Logging::Log(LOG_WARN, method,
                         "SaveLog: Error1 reading log file. CArchiveException. FilePos:%llu",
                         static_cast<ull>(running));
            batch->messages.pop_back();
            ok = false;
            break;
        } catch (const std::exception&) {
            Logging::Log(LOG_WARN, method,
                         "SaveLog: Error1 reading log file. CException. FilePos:%llu",
                         static_cast<ull>(running));
            batch->messages.pop_back();
            ok = false;
            break;
        }
        current = message.m_MessageNumber;
        // Follows the file position by adding record sizes. It serves the end test and the log
        // texts; the reading itself moves the file on.
        running += message.GetMsgSize(true);
        if (batch->messages.size() >= kBatchMessages) {
            submit(std::move(batch));
            // The move left batch empty, and the next pass and the check after the loop both need
            // a valid one.
            batch = std::make_shared<SBatch>();
            while (inFlight.size() >= maxInFlight)
                takeFront();
        }
    }
    // The last batch is usually not full. It goes through the same queue, so its lines come last.
    if (!batch->messages.empty())
        submit(std::move(batch));
    while (!inFlight.empty())
        takeFront();
    pool.reset();
    // Writes what stayed below the chunk size. It must come before finish, which closes the
    // output, and its failure still counts in the result below.
    flush(true);
    log.Close();
    index.Close();
    finish(current, ok && !writeFailed);
}

// Turns the worker's posted messages into sink calls on the thread that owns the window, so the
// sinks are not called from the worker.
intptr_t CSaveLogLogic::OnMessage(uint32_t id, uint64_t wParam, intptr_t lParam, bool& handled) {
    handled = true;
    switch (id) {
    case WM_SAVE_LOG_PROGRESS:
        for (ILogProcessEvent* sink : Sinks())
            sink->OnSaveProgress(wParam);
        break;
    case WM_SAVE_LOG_BEGIN:
        for (ILogProcessEvent* sink : Sinks()) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSaveLogLogic", "OnMessage"),
                         "...Save log to text begin!");
            sink->OnSaveBegin(wParam, static_cast<uint64_t>(lParam));
        }
        break;
    case WM_SAVE_LOG_END: {
        // The running save's end: it is ending, so the next can start at once. A late end of a
        // save stopped earlier leaves the current one alone.
        if (EndingWorkerReported())
            StopSavingThread();
        std::string writeError;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            // Taking the text out by a swap makes sure that it is shown once.
            writeError.swap(m_shared->writeError);
        }
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CSaveLogLogic", "OnMessage"),
                     "Well, we are in log_end process, last message = %llu, success = %d",
                     static_cast<ull>(wParam), static_cast<int>(lParam));
        if (!writeError.empty()) {
            char text[2048];
            std::snprintf(text, sizeof text, "Tracelens:\nCannot write %s: %s",
                          m_outputPath.c_str(), writeError.c_str());
            Platform::ShowMessage(text, "Tracelens", Platform::MB_OK | Platform::MB_ICONERROR);
            // After a write error the sinks get this call first and then OnSaveEnd as well, so
            // cleanup common to all endings belongs there.
            for (ILogProcessEvent* sink : Sinks())
                sink->OnSaveWriteFailed();
        }
        for (ILogProcessEvent* sink : Sinks()) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSaveLogLogic", "OnMessage"),
                         "...Save log to text end!");
            // The worker was released above, so a sink may start the next save from within this
            // call.
            sink->OnSaveEnd(wParam, lParam != 0);
        }
        break;
    }
    // Claimed as handled, with nothing to do.
    case WM_SAVE_MSG_PARSED:
    case WM_SAVE_LOG_UNUSED:
        break;
    default:
        handled = false;
    }
    return 0;
}

// Ends a running save when another log is about to load. Lines read before the stop are still
// written.
void CSaveLogLogic::OnLoadingNewLog(CMsgLoadingNewLog*) {
    StopSavingThread();
}

void CSaveLogLogic::OnNewLogLoaded(CMsgNewLogLoaded* msg) {
    if (!msg)
        return;
    uint64_t first = 0, last = 0;
    // The range is read before the lock is taken, so file access does not hold up the getters. If
    // that fails the name still changes, and PrepareSave reads the range again.
    const bool ok = ToolHelp::GetLogRange(msg->m_strLogPath, first, last);
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_logName = msg->m_strLogPath;
    if (ok) {
        m_logFirst = first;
        m_logLast = last;
    }
}
