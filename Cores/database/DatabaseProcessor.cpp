// The text-database update: the new reports.txt is copied into place whole, then the device's
// database type is set to the text database.
#include "Cores/database/DatabaseProcessor.h"

#include "Cores/database/DBUtils.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/services/CrashDump.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"

#include <memory>

// Puts a new reports.txt in place of the one in the database folder and runs a worker thread that
// deletes its processor when that one is temporary. UpdateCpTextDB does the whole replacement on
// the caller's thread and does not start the worker. StartParsingThread and StopImportThread share
// m_worker and m_stopEvent, and m_startLock orders the start against a temporary processor's
// deletion. The notifications read the handler from an atomic pointer, so it can be replaced while
// another thread notifies.
CDatabaseProcessor::CDatabaseProcessor() = default;

CDatabaseProcessor::~CDatabaseProcessor() = default;

void CDatabaseProcessor::SetEventHandler(IDBProcessEvent* handler) {
    if (handler == nullptr) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDatabaseProcessor", "SetEventHandler"),
                     "Set event handler failed!");
        return;
    }
    m_handler.store(handler);
}

bool CDatabaseProcessor::UpdateCpTextDB(int device, const std::string& path) {
    if (device != 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDatabaseProcessor", "UpdateCpTextDB"),
                     "Device%d has no text database", device);
        return false;
    }
    if (!FileSys::FileExist(path)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDatabaseProcessor", "UpdateCpTextDB"),
                     "[%s] does not exsit!", path.c_str());
        return false;
    }
    // An empty folder counts as a failed copy; it is tested first, so CopyOverFile is not called
    // without a target folder.
    const std::string folder = CConverterManager::GetDBPath();
    // Renamed into place: a load that runs meanwhile reads the old file or the whole new one,
    // and a failed copy leaves the old one as it was.
    if (folder.empty() ||
        !CDBUtils::CopyOverFile(path, Platform::JoinPath(folder, "reports.txt"))) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDatabaseProcessor", "UpdateCpTextDB"),
                     "copy [%s] failed..", path.c_str());
        return false;
    }
    // Set only after the copy succeeded, so a failure leaves both the file and the type as they
    // were. When the device has no manager, the copy alone counts as success.
    if (CConverterManager* manager = CConverterManager::Instance(device))
        manager->SetCpDatabaseFileType(DATABASE_TEXT);
    return true;
}

void CDatabaseProcessor::StartParsingThread() {
    // Held until m_worker is assigned. A temporary processor's worker takes this lock before it
    // deletes the processor; without it the object could be gone while its member is still being
    // written. Once the lock is released the starter must not touch a temporary processor again.
    std::lock_guard<std::mutex> lock(m_startLock);
    m_stopEvent.Reset();
    // With null the worker holds no pointer to the processor, so a worker that outlasts
    // StopImportThread cannot reach a destroyed one.
    CDatabaseProcessor* owner = m_temporary ? this : nullptr;
    m_worker = Platform::Thread::Start(
        "DatabaseProcessor", "", [owner](Platform::Event&) { return ParsingThreadFunc(owner); });
}

unsigned CDatabaseProcessor::ParsingThreadFunc(CDatabaseProcessor* processor) {
    try {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDatabaseProcessor", "ParsingThreadFunc"),
                     "EnterThread(TID:%u)", Platform::CurrentThreadId());
        if (processor != nullptr && processor->IsTemporaryDatabaseProcessor()) {
            // Its starter may still be storing the thread handle.
            { std::lock_guard<std::mutex> wait(processor->m_startLock); }
            std::unique_ptr<CDatabaseProcessor> self(processor);
        }
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDatabaseProcessor", "ParsingThreadFunc"),
                     "ExitThread(TID:%u)", Platform::CurrentThreadId());
    } catch (...) {
        // Caught here because an exception must not leave the thread's function; the result is 0
        // in this case too.
        ORVA_MiniDump_Handled(std::current_exception(), "");
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDatabaseProcessor", "ParsingThreadFunc"),
                     "Exception throw from processing log file.");
    }
    return 0;
}

void CDatabaseProcessor::StopImportThread() {
    if (!m_worker.IsValid())
        return;
    m_stopEvent.Set();
    if (m_worker.IsRunning() && !m_worker.WaitFor(4000))
        // Never killed: it is left to end by itself.
        Logging::Log(LOG_WARN, LOG_LOCATION("CDatabaseProcessor", "StopImportThread"),
                     "ThreadID = %d did not stop in time and is left to end",
                     static_cast<int>(m_worker.Id()));
    // Done after a timeout as well: the handle is given up while the thread may still run.
    m_worker.Reset();
}

// The pointer is loaded once, so the handler tested is the one called even if SetEventHandler
// replaces it in between. A replaced handler must therefore outlive a call already under way.
void CDatabaseProcessor::NotifyParseBegin(int value) {
    if (IDBProcessEvent* handler = m_handler.load())
        handler->OnParseBegin(value);
}

void CDatabaseProcessor::NotifyParseEnd(int value) {
    if (IDBProcessEvent* handler = m_handler.load())
        handler->OnParseEnd(value);
}

void CDatabaseProcessor::NotifyParseProgress(int value) {
    if (IDBProcessEvent* handler = m_handler.load())
        handler->OnParseProgress(value);
}
