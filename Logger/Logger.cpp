// The recorder object: its singleton, construction and destruction, file names, opening and
// closing logs, and the disk rule.
#include "Logger/Logger.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/SystemInfo.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/LoggerCore.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// --- The exported object ------------------------------------------------------------------------

std::mutex CLogger::ms_Lock;
std::atomic<CLogger*> CLogger::ms_pInstance{nullptr};

// The first read needs no lock, so callers of an existing recorder never block. The pointer is
// read again under ms_Lock because two threads can both find it null, and only the first may
// construct.
CLogger* CLogger::Instance() {
    if (CLogger* logger = ms_pInstance.load())
        return logger;
    std::lock_guard<std::mutex> guard(ms_Lock);
    if (!ms_pInstance.load()) {
        // The log is opened ahead of the constructor, which already writes log lines through
        // CLoggerCore::Start.
        LoggerLog::Open();
        ms_pInstance.store(new CLogger);
    }
    return ms_pInstance.load();
}

void CLogger::DestroyInstance() {
    std::lock_guard<std::mutex> guard(ms_Lock);
    // The pointer is cleared before the destructor runs. A caller of Instance meanwhile finds
    // null, waits on ms_Lock until the old recorder is gone and then builds a new one, so it never
    // gets a half-destroyed object.
    delete ms_pInstance.exchange(nullptr);
}

CLogger::CLogger() : CLogger(Hooks{}) {}

// The core is held by a shared pointer because its thread may outlast this object when Stop runs
// out of time. Start is called only after make_shared has returned, so that pointer exists before
// the thread does.
CLogger::CLogger(Hooks hooks) : m_core(std::make_shared<CLoggerCore>(std::move(hooks))) {
    m_core->Start();
    static const uint32_t kIds[] = {IMC_GET_LOGFILENAMES,
                                    IMC_UEVERSION,
                                    IMC_CLOSE_ONLINELOG,
                                    IMC_START,
                                    IMC_PAUSE,
                                    IMC_STOP,
                                    IMC_CLEAR,
                                    IMC_GET_DROPPEDKEVOMSGCOUNT,
                                    IMC_GET_LOGFILENAME_BYINDEX,
                                    IMC_GET_UECPINFO,
                                    IMC_OPEN_ONLINE_NEWLOG,
                                    IMC_LOG_STRMSG,
                                    IMC_GET_BINLOGSPATH,
                                    IMC_GET_LOG_NAME,
                                    IMC_GET_LOG_FULLPATH_NAME,
                                    IMC_GET_CURRENT_LOG_NAME};
    // The ids are given to the receiver before it is registered, and both happen after Start, so
    // the first request meets a core that has its folder, its settings and its opening attempt
    // behind it.
    for (uint32_t id : kIds)
        m_busReceiver.Listen(id);
    m_busReceiver.Register(this);
}

CLogger::~CLogger() {
    // No request reaches a recorder that is going.
    m_busReceiver.Unregister();
    // Stop waits about one second at most for the thread. The core itself goes when its last
    // shared pointer does, which can be later than the end of this destructor.
    m_core->Stop();
}

// This method and the ones below, up to the exported functions, only forward to the core. Locking
// and checking happen there, so a new method that touches recorder state belongs in the core too.
void CLogger::StartLogging() {
    m_core->StartLogging();
}
void CLogger::StopLogging() {
    m_core->StopLogging();
}
int CLogger::CloseLogFile(bool pause) {
    return m_core->CloseLogFile(pause);
}
void CLogger::SetMaxFilesizeMB(uint32_t mb) {
    m_core->SetMaxFilesizeMB(mb);
}
void CLogger::SetMinDiskFreeSpaceMB(uint32_t mb) {
    m_core->SetMinDiskFreeSpaceMB(mb);
}
void CLogger::SetDiskFullOperation(EDiskFullOperation operation) {
    m_core->SetDiskFullOperation(operation);
}
void CLogger::SetUseDunoLogName(bool local) {
    m_core->SetUseDunoLogName(local);
}
void CLogger::SetLogFilePath(const std::string& folder) {
    m_core->SetLogFilePath(folder);
}
std::string CLogger::GetLogFilePath() {
    return m_core->GetLogFilePath();
}
void CLogger::GetCurrentFilename(std::string& name, int& logId) {
    m_core->GetCurrentFilename(name, logId);
}
uint32_t CLogger::GetNumOfDroppedMsg() {
    return m_core->GetNumOfDroppedMsg();
}
void CLogger::SetCustomizedLogName(const std::string& name) {
    m_core->SetCustomizedLogName(name);
}
std::string CLogger::GetFullPath() {
    return m_core->GetFullPath();
}
std::string CLogger::GetFileName() {
    return m_core->GetFileName();
}
long CLogger::OnMessageReceived(CMessage* pMsg) {
    return m_core->OnMessageReceived(pMsg);
}
uint32_t CLogger::GetWrittenPosition() const {
    return m_core->GetWrittenPosition();
}
uint64_t CLogger::GetMessageCount() const {
    return m_core->GetMessageCount();
}
std::vector<ClosedLogEntry> CLogger::GetClosedLogs() const {
    return m_core->GetClosedLogs();
}
std::vector<ClosedLogEntry> CLogger::GetPausedSnapshot() const {
    return m_core->GetPausedSnapshot();
}

extern "C" {
// C linkage keeps the name unmangled, so it can be looked up by name in a loaded library. The
// caller gets an untyped pointer and must cast it to CLogger*.
void* CLogger_Instance() {
    return CLogger::Instance();
}
void CLogger_DestroyInstance() {
    CLogger::DestroyInstance();
}
}

// --- Construction and destruction ---------------------------------------------------------------

CLoggerCore::CLoggerCore(CLogger::Hooks hooks) : m_hooks(std::move(hooks)) {}

// Messages still in m_held belong to the core and are released here, under the owner name
// "CLogger".
CLoggerCore::~CLoggerCore() {
    for (CKEVOMessage* message : m_held)
        message->Delete("CLogger");
}

// The order matters: the folder comes first because the disk check, recovery and the first log use
// it, and the settings come before the file because its name and the disk rule depend on them. The
// receiver and the thread come last, after the first log was opened.
void CLoggerCore::Start() {
    CXmlConfig* config = CXmlConfig::Instance();
    // A LogPath that is empty or cannot be created is passed over, and vantrace_data under the
    // home folder is used instead.
    const std::string configured = config->GetProfileStringW("Logger", "LogPath", "");
    if (!configured.empty() && FileSys::MkDir(configured))
        m_folder = configured;
    else
        m_folder = Platform::JoinPath(Platform::HomeFolder(), "vantrace_data");
    if (!FileSys::MkDir(m_folder)) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Create BinLogs directory failed, Log couldn't be saved: %s",
                      m_folder.c_str());
        Logging::Log(LOG_FATAL, LOG_LOCATION("CLogger", "CLogger"), "%s", text);
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONERROR);
        // Start goes on after this failure. The flag skips the recovery of old logs and is handed
        // to the receiver's Register.
        m_folderUsable = false;
    }

    // Rule 0, also the default, names logs by local time; any other value uses the system time
    // with milliseconds.
    m_localName = config->GetProfileIntW("Logger", "NameRule", 0) == 0;
    // The size goes through the setter so that a configured value is clamped like one set at run
    // time.
    SetMaxFilesizeMB(config->GetProfileIntW("Logger", "MaxFilesizeInMB", 600));
    m_minFreeMB = config->GetProfileIntW("Logger", "MinFreeDiskSpace", 50000);
    m_diskFullOperation =
        static_cast<int>(config->GetProfileIntW("Logger", "DiskFullOperation", 0));

    const int64_t bytes = FreeSpaceBytes(m_folder);
    // Shifting by 20 turns bytes into MB. A failed measurement is negative and counts as 0, so it
    // leads to the warning; a huge disk is capped at UINT32_MAX instead of wrapping.
    const uint32_t freeMB =
        bytes < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(bytes >> 20, UINT32_MAX));
    // The user is warned at twice the minimum, well before the disk rule acts: with the default
    // 50000, anything below 100000 MB warns. The product is 64-bit so that a large setting cannot
    // wrap.
    const uint64_t wanted = 2ull * m_minFreeMB.load();
    if (freeMB < wanted) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "FreeSpace is %u MB, please make sure FreeSpace is larger than %" PRIu64
                      " MB.",
                      freeMB, wanted);
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
    }

    if (m_folderUsable)
        RecoverUnfinishedLogs();
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // DiskFullOperation and OpenFileInternal take no lock themselves; they read m_folder and
        // m_current and rely on the caller holding m_fileLock.
        DiskFullOperation();
        OpenFileInternal(nullptr, false);
    }

    m_receiver.SetFifoOwnerName("CLogger");
    m_receiver.SetReceiverName("Logger");
    m_receiver.Register(m_folderUsable);
    StartThread(1);
}

void CLoggerCore::Stop() {
    // Input is cut off first, then m_stopping keeps OpenFileInternal from starting another log,
    // and only then is the thread woken to finish.
    m_receiver.Unregister();
    m_stopping = true;
    m_stopEvent.Set();
    // The thread writes what is queued, then ends; a restart may swap the handle meanwhile.
    const uint64_t deadline = Platform::TickCount64() + 1000;
    bool ended = false;
    for (;;) {
        Platform::Thread thread;
        {
            // The handle is copied under the lock but waited for outside it, so a restart can
            // replace m_thread during the wait.
            std::lock_guard<std::mutex> lock(m_threadLock);
            thread = m_thread;
        }
        const uint64_t now = Platform::TickCount64();
        // All rounds share one deadline: if the first wait took 300 ms, a replacement thread gets
        // 700. Past the deadline the result is 0, because the unsigned subtraction would wrap.
        const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        ended = !thread.IsValid() || thread.WaitFor(left);
        std::lock_guard<std::mutex> lock(m_threadLock);
        // A different id means that the thread was replaced while the old one was ending, so the
        // loop goes round again and waits for the new one.
        if (!ended || !m_thread.IsValid() || m_thread.Id() == thread.Id())
            break;
    }
    if (!ended) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "~CLogger"),
                     "Wait for LoggerThread exit timeout, Filesize:%uMB", m_written.load() >> 20);
        return; // the thread keeps this object alive and its file open
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "~CLogger"), "Lock File...");
    // The file is closed only after the thread has ended, so nothing is appended between the last
    // flush and the header.
    std::lock_guard<std::mutex> lock(m_fileLock);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "~CLogger"), "Close File...");
    // This runs from a destructor, where an escaping exception would terminate the program.
    try {
        CloseFileInternal(m_current, true);
    } catch (const std::exception& e) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "~CLogger"),
                     "Exception thrown from ~CLogger: %s", e.what());
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "~CLogger"), "Unlock File...");
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "~CLogger"), "CloseLogFile done");
}

// --- Simple members -----------------------------------------------------------------------------

void CLoggerCore::StartLogging() {
    m_receiver.StartReceiver();
}

// DiskFullOperation calls this with m_fileLock held, so it must not take that lock. Only the
// receiver is stopped; the log stays open.
void CLoggerCore::StopLogging() {
    m_receiver.StopReceiver();
    Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "StopLogging"),
                 "Logger stopped, the last index is %" PRIu64, m_last);
}

void CLoggerCore::SetMaxFilesizeMB(uint32_t mb) {
    // A value of 0 becomes 1, and one above kMaxFileSizeLimitMB becomes that limit.
    // DiskFullOperation doubles this size to get its floor.
    const uint32_t clamped = std::clamp<uint32_t>(mb, 1, kMaxFileSizeLimitMB);
    if (clamped != mb)
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "SetMaxFilesizeMB"),
                     "MaxFilesizeInMB %u is out of 1-%u; %u is used", mb, kMaxFileSizeLimitMB,
                     clamped);
    m_maxFileMB = clamped;
}

void CLoggerCore::SetUseDunoLogName(bool local) {
    // The rule is read by NextName, so it applies from the next log on; the open one keeps its
    // name.
    std::lock_guard<std::mutex> lock(m_fileLock);
    m_localName = local;
}

void CLoggerCore::SetLogFilePath(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_fileLock);
    // The open log stays where it is, since its path was built when it was opened. DeleteOlderLogs
    // compares with the new folder from now on and leaves logs in the old one alone.
    m_folder = folder;
}

std::string CLoggerCore::GetLogFilePath() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_folder;
}

void CLoggerCore::GetCurrentFilename(std::string& name, int& logId) {
    // Name and number are read under one lock so that they belong to the same log.
    std::lock_guard<std::mutex> lock(m_fileLock);
    name = m_fileName;
    logId = m_opened;
}

void CLoggerCore::SetCustomizedLogName(const std::string& name) {
    // The name is joined to the log folder, so separators and the dot names are refused because
    // they could lead out of it. The length 3 is needed to include the NUL, at which the literal
    // would otherwise end.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "SetCustomizedLogName"),
                     "Log name '%s' is refused: it must be a plain file name", name.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(m_fileLock);
    // NextName looks at m_localName first, so a custom name has no effect unless the local rule is
    // on. The sequence starts again because its numbers belong to the former name.
    m_localName = true;
    m_customised = true;
    m_customisedName = name;
    m_customisedSequence = 0;
}

std::string CLoggerCore::GetFullPath() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_current.file ? m_current.file->GetLogFilePathName() : std::string();
}

std::string CLoggerCore::GetFileName() {
    std::lock_guard<std::mutex> lock(m_fileLock);
    return m_fileName;
}

std::vector<ClosedLogEntry> CLoggerCore::GetClosedLogs() const {
    // The lists have their own lock, so readers need not wait for file work. CloseFileInternal
    // takes it while m_fileLock is held; code holding m_listLock must therefore not ask for
    // m_fileLock.
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_closed;
}

std::vector<ClosedLogEntry> CLoggerCore::GetPausedSnapshot() const {
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_snapshot;
}

// --- Names --------------------------------------------------------------------------------------

void CLoggerCore::Now(bool local, SYSTEMTIME& out) {
    if (m_hooks.clock)
        m_hooks.clock(local, out);
    else if (local)
        Platform::GetLocalTime(out);
    else
        Platform::GetSystemTime(out);
}

std::string CLoggerCore::NextName() {
    // Each call uses up a sequence number, except under the system time rule, which has none. Call
    // it once for each log and with m_fileLock held.
    char text[512];
    std::string name;
    SYSTEMTIME t{};
    if (!m_localName) {
        // For example 20240305_021500.042.vtq; the milliseconds keep logs opened within one second
        // apart.
        Now(false, t);
        std::snprintf(text, sizeof text, "%d%02d%02d_%02d%02d%02d.%03d.vtq", t.wYear, t.wMonth,
                      t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
        name = text;
    } else if (!m_customised) {
        if (m_localSequence == 0) {
            Now(true, t);
            std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d.vtq", t.wYear, t.wMonth,
                          t.wDay, t.wHour, t.wMinute, t.wSecond);
            name = text;
        } else if (m_localSequence == 1) {
            // The first follow-up only drops the extension: 20240305_101500.vtq becomes
            // 20240305_101500_File1.vtq. Cutting at the last underscore, as the later ones do,
            // would lose the time of day.
            name = m_ruleName.substr(0, m_ruleName.size() >= 4 ? m_ruleName.size() - 4 : 0) +
                   "_File1.vtq";
        } else {
            // m_ruleName now ends in the previous part number, so cutting at its last underscore
            // removes that: 20240305_101500_File1.vtq becomes 20240305_101500_File2.vtq.
            const size_t underscore = m_ruleName.rfind('_');
            if (underscore != std::string::npos && underscore > 0)
                name = m_ruleName.substr(0, underscore) + "_File" +
                       std::to_string(m_localSequence) + ".vtq";
            else
                name = m_ruleName;
        }
        ++m_localSequence;
    } else {
        // A custom name "run" gives run.vtq, then run_File1.vtq, run_File2.vtq and so on.
        name = m_customisedSequence == 0
                   ? m_customisedName + ".vtq"
                   : m_customisedName + "_File" + std::to_string(m_customisedSequence) + ".vtq";
        ++m_customisedSequence;
    }
    return name;
}

std::string CLoggerCore::FreeName(const std::string& name) {
    // The name must have at least four characters, or the subtraction wraps and substr throws.
    // OpenFileInternal makes sure of it by adding the extension first.
    const std::string extension = name.substr(name.size() - 4);
    const std::string title = name.substr(0, name.size() - 4);
    // A name is also taken when only its index exists: a.bin and a.vtq share a.lif, so a new log
    // could otherwise clash with another log's index.
    auto taken = [&](const std::string& candidate) {
        std::string index = Platform::JoinPath(m_folder, candidate);
        FileSys::ReplaceExtension(index, "lif");
        std::error_code ec;
        return fs::exists(Platform::JoinPath(m_folder, candidate), ec) || fs::exists(index, ec);
    };
    std::string candidate = name;
    // Numbering starts at 2: if a.vtq is taken, a_2.vtq is tried, then a_3.vtq. A failed existence
    // check counts as not taken, so the loop ends.
    for (int n = 2; taken(candidate); ++n)
        candidate = title + "_" + std::to_string(n) + extension;
    return candidate;
}

// --- Opening and closing ------------------------------------------------------------------------

int CLoggerCore::OpenFileInternal(const std::string* given, bool resume) {
    if (m_stopping)
        return 0; // a recorder that is going opens nothing
    std::string name;
    if (given) {
        name = *given;
    } else {
        name = NextName();
    }
    const std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    if (tail != ".bin" && tail != ".vtq")
        name += ".vtq";
    // The rule name is stored before FreeName may add a number, so that a suffix such as _2 does
    // not get into the names NextName derives from it.
    if (!given)
        m_ruleName = name;
    // A resumed log must keep its name, as the existing file is the one wanted.
    if (!resume)
        name = FreeName(name);

    // The new log is built in a local object, and m_current changes only when both file and index
    // are open. The callers here have closed the former log or never had one.
    COpenLog log;
    log.file = std::make_unique<CLogFile>();
    const std::string path = Platform::JoinPath(m_folder, name);
    bool opened = false;
    if (!resume)
        opened = log.file->Open(path, 1, 1, 0) != 0;
    else
        opened = log.file->Open(path, 0, 0, 1) != 0 && log.file->SwitchToWrite() != 0;
    bool indexed = false;
    // This must come before the index is opened for appending, because it may replace the index
    // file.
    if (opened && resume)
        RebuildIndexIfDamaged(path, log.file->GetLength());
    if (opened) {
        log.index = std::make_unique<CLogDescrFile>("Logger-Writing");
        indexed =
            resume ? log.index->Open(path, 1, 0, 0) != 0 : log.index->Open(path, 1, 1, 1) != 0;
        if (indexed) {
            try {
                // New elements go behind the existing ones. An index that cannot be positioned
                // counts as not opened, and the whole opening fails.
                log.index->SeekToEnd();
            } catch (const std::exception&) {
                indexed = false;
            }
        }
    }
    const bool success = opened && indexed;
    if (success) {
        log.durable = log.file->GetLength();
        m_current = std::move(log);
        m_fileName = name;
        ++m_opened;
        m_written = static_cast<uint32_t>(m_current.durable);
        // Device data is kept for each log. Without this reset, CloseFileInternal could write the
        // device of the previous log into the header of this one.
        m_protocol = 1;
        m_deviceSeen = -1;
        // The message carries the bare file name without its folder, and the number that
        // GetCurrentFilename reports. DecRef gives up the creator's reference once it is posted.
        auto* message = new CMsgNewLogOpened;
        message->m_strFilePath = name;
        message->m_nLogId = m_opened;
        message->Post();
        message->DecRef();
    } else {
        if (log.index)
            log.index->Close();
        if (log.file)
            log.file->Abort();
    }
    // The rule runs after m_current is set, so that DeleteOlderLogs can recognise the new log and
    // spare it.
    DiskFullOperation();
    Logging::Log(success ? LOG_INFO : LOG_ERROR, LOG_LOCATION("CLogger", "OpenFileInternal"),
                 "Open file '%s' %s", name.c_str(), success ? "success" : "failed");
    return success ? 1 : 0;
}

void CLoggerCore::RebuildIndexIfDamaged(const std::string& path, uint64_t recordsEnd) {
    std::string indexPath = path;
    FileSys::ReplaceExtension(indexPath, "lif");
    bool fits = false;
    {
        // Opening at the end makes tellg the file size. A missing index gives 0 and is rebuilt.
        // The enclosing block closes the stream before the rebuild touches the same file.
        std::ifstream in(indexPath, std::ios::binary | std::ios::ate);
        const uint64_t size = in ? static_cast<uint64_t>(in.tellg()) : 0;
        // The size must be the header plus a whole number of elements, so an index cut off in the
        // middle of an element fails here.
        if (size >= CLogDescrFile::kHeaderSize &&
            (size - CLogDescrFile::kHeaderSize) % CLogDescrFile::kElementSize == 0) {
            if (size == CLogDescrFile::kHeaderSize) {
                // An index without elements fits only a log without records, one that ends where
                // its first record would begin.
                fits = recordsEnd == CLogFile::kFirstRecord;
            } else {
                uint8_t e[CLogDescrFile::kElementSize] = {};
                in.seekg(static_cast<std::streamoff>(size - CLogDescrFile::kElementSize));
                if (in.read(reinterpret_cast<char*>(e), sizeof e)) {
                    // The bytes are put together by hand as little-endian, so the result does not
                    // depend on the machine's byte order.
                    auto u32 = [&](int at) {
                        return static_cast<uint32_t>(e[at]) |
                               (static_cast<uint32_t>(e[at + 1]) << 8) |
                               (static_cast<uint32_t>(e[at + 2]) << 16) |
                               (static_cast<uint32_t>(e[at + 3]) << 24);
                    };
                    // Only the last element is compared: its words at 8 and 12 must add up to the
                    // end of the records. With 1000 and 200 the log must end at 1200. The sum is
                    // 64-bit so that it cannot wrap.
                    fits = static_cast<uint64_t>(u32(8)) + u32(12) == recordsEnd;
                }
            }
        }
    }
    if (fits)
        return;
    // Appending to an index that does not describe the log would leave it wrong for good.
    Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "RebuildIndexIfDamaged"),
                 "The index of %s does not match its records; it is rebuilt", path.c_str());
    CLogDescrFile index("Logger-Writing");
    // If the index cannot be built from the records, one is opened with the same arguments as for
    // a new log. Either way it is closed again before OpenFileInternal opens it.
    if (!index.CreateFromLog(path, nullptr, 0, nullptr, nullptr)) {
        index.Close();
        index.Open(path, 1, 1, 1);
    }
    index.Close();
}

void CLoggerCore::CloseFileInternal(COpenLog& log, bool addToList) {
    if (log.file && log.file->IsOpen()) {
        // Pending data goes out first, because the index header and the length read below must
        // cover it. The caller holds m_fileLock.
        FlushAll(log);
        if (log.index && log.index->IsOpen()) {
            log.index->WriteHeader();
            log.index->Close();
        }
        ClosedLogEntry entry;
        entry.m_strFullPath = log.file->GetLogFilePathName();
        entry.m_strFileName = FileSys::GetNameInPath(entry.m_strFullPath);
        entry.m_nLogId = m_opened;
        entry.m_nFirstMsgNumber = m_first;
        entry.m_nLastMsgNumber = m_last;
        if (m_deviceSeen == 1) {
            char cp[16];
            char ap[16];
            std::snprintf(cp, sizeof cp, "0x%08x", m_cpVersion);
            std::snprintf(ap, sizeof ap, "0x%08x", m_apVersion);
            CLogFileHeaderEx* header = log.file->GetLogFileHeader();
            // The header must be filled before Close, which writes it. Versions are given as eight
            // hex digits, so 0x1234 becomes "0x00001234".
            header->SetDeviceInf(CDevInf(0, static_cast<EProtocolType>(m_protocol), cp, ap));
            std::lock_guard<std::mutex> lock(m_ueCpLock);
            header->SetUeCpInfo(0, m_ueCpInfo);
        }
        // The length is taken before Close adds the header, so it marks the end of the records. It
        // serves as the cut position when Close throws and as the test for an empty log below.
        entry.m_nSize = static_cast<uint32_t>(log.file->GetLength());
        try {
            log.file->Close();
        } catch (const std::exception& e) {
            // What the header write left goes: the log ends behind its last whole record.
            const int cut = truncate(entry.m_strFullPath.c_str(), entry.m_nSize);
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "CloseFileInternal"),
                         "Closing %s failed: %s; it ends at its records%s",
                         entry.m_strFullPath.c_str(), e.what(), cut == 0 ? "" : " (not cut)");
        }
        if (addToList) {
            // A log without records is not listed, so DeleteOlderLogs does not consider it either.
            if (entry.m_nSize <= CLogFile::kFirstRecord) {
                Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseFileInternal"),
                             "File %s is not added to FileList due to file size is %u Bytes",
                             entry.m_strFileName.c_str(), entry.m_nSize);
            } else {
                {
                    std::lock_guard<std::mutex> lock(m_listLock);
                    // Appending keeps the list in closing order, which lets DeleteOlderLogs begin
                    // with the oldest.
                    m_closed.push_back(entry);
                }
                Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseFileInternal"),
                             "Add to FileList:%s", entry.m_strFileName.c_str());
            }
        }
        // The notice goes out for an unlisted log too, and also after a failed Close.
        CImc().OnlineLogClosed(entry.m_strFullPath);
    }
    // An empty object takes the place of the closed log, so GetFullPath answers an empty string
    // and a second close does nothing.
    log = COpenLog();
}

int CLoggerCore::CloseLogFile(bool pause) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseLogFile"), "Close LogFile...");
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // The path is taken before CloseFileInternal clears m_current, and before the disk rule in
        // OpenFileInternal runs, which must spare the paused log. A close without pause drops that
        // protection.
        m_pausedPath = pause && m_current.file ? m_current.file->GetLogFilePathName() : "";
        m_pausedSize = pause ? m_written.load() : 0;
        if (pause) {
            // The naming state is saved now because opening the next log overwrites the names and
            // changes the sequence.
            m_savedName = m_fileName;
            m_savedRuleName = m_ruleName;
            m_savedSequence = m_localSequence;
        }
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseLogFile"), "Close File...");
        CloseFileInternal(m_current, true);
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseLogFile"), "Open File...");
        // The next local name gets a fresh time stamp instead of another part number. A custom
        // name goes on counting, so run.vtq is followed by run_File1.vtq.
        if (!m_customised)
            m_localSequence = 0;
        OpenFileInternal(nullptr, false);
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "CloseLogFile"), "CloseLogFile done");
    // The dump is synchronised after m_fileLock is released, so the outside code it calls does not
    // hold up recording.
    if (!pause)
        SyncDumpData();
    return 1;
}

// --- Disk rule ----------------------------------------------------------------------------------

int64_t CLoggerCore::FreeSpaceBytes(const std::string& folder) {
    return m_hooks.freeSpace ? m_hooks.freeSpace(folder) : CSystemInfo::GetFreeDiskSpace(folder);
}

void CLoggerCore::DiskFullOperation() {
    // A failed measurement gives 0 and so falls below the minimum, but the separate flag keeps it
    // from stopping the recorder or deleting logs.
    auto measure = [this](bool& failed) {
        const int64_t bytes = FreeSpaceBytes(m_folder);
        failed = bytes < 0;
        return failed ? 0u : static_cast<uint32_t>(std::min<int64_t>(bytes >> 20, UINT32_MAX));
    };
    bool failed = false;
    const uint32_t freeMB = measure(failed);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "DiskFullOperation"), "Current FreeDiskSpace:%u",
                 freeMB);
    const uint32_t minimum = m_minFreeMB;
    if (freeMB >= minimum)
        return;
    // Deleting or stopping only helps when the next file would not fit.
    const uint64_t floorMB = std::max<uint64_t>(2ull * m_maxFileMB.load(), 1024);
    // 0 deletes old logs and 1 stops recording; any other value leaves just the message below.
    const int operation = m_diskFullOperation;
    if (operation == 1) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "DiskFullOperation"),
                     "Disk full, stop Logger...");
        if (failed)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "DiskFullOperation"),
                         "Free space of %s cannot be measured; recording goes on",
                         m_folder.c_str());
        else if (freeMB < floorMB)
            StopLogging();
    } else if (operation == 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "DiskFullOperation"),
                     "Disk full, deleting older Loggers...");
        if (failed)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "DiskFullOperation"),
                         "Free space of %s cannot be measured; no log is deleted",
                         m_folder.c_str());
        else if (freeMB < floorMB)
            DeleteOlderLogs(floorMB);
    }
    // Space is measured again because logs may have been deleted. Deletion ends at the floor,
    // which can still be under the minimum, and then the message appears all the same.
    if (measure(failed) < minimum) {
        const char* text = "Disk is almost full, Please free disk space.";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "DiskFullOperation"), "%s", text);
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
    }
}

void CLoggerCore::DeleteOlderLogs(uint64_t floorMB) {
    const std::string current = m_current.file ? m_current.file->GetLogFilePathName() : "";
    std::vector<ClosedLogEntry> candidates;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // The loop works on a copy, since entries are erased from the lists as it goes.
        candidates = m_closed;
    }
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(m_folder, ec);
    for (const ClosedLogEntry& entry : candidates) {
        // Measuring before each deletion removes no more logs than needed: it ends once the floor
        // is reached or the space can no longer be measured.
        const int64_t bytes = FreeSpaceBytes(m_folder);
        if (bytes < 0 || static_cast<uint64_t>(bytes >> 20) >= floorMB)
            return;
        if (entry.m_strFullPath == current || entry.m_strFullPath == m_pausedPath)
            continue;
        // Only logs directly in the current folder are deleted; space freed elsewhere might be on
        // another disk. Both sides are made canonical so that links or ".." do not make one folder
        // look like two.
        if (fs::weakly_canonical(fs::path(entry.m_strFullPath).parent_path(), ec) != folder)
            continue;
        std::string index = entry.m_strFullPath;
        FileSys::ReplaceExtension(index, "lif");
        fs::remove(entry.m_strFullPath, ec);
        fs::remove(index, ec);
        EraseLogFileFromLists(entry.m_strFullPath, nullptr);
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogger", "DeleteOlderLogs"),
                     "Deleted %s to free disk space", entry.m_strFullPath.c_str());
    }
}

// --- Neighbours ---------------------------------------------------------------------------------

void CLoggerCore::SyncDumpData() {
    // A hook replaces the library call entirely.
    if (m_hooks.syncDump) {
        m_hooks.syncDump();
        return;
    }
    Platform::Library library;
    // A library that cannot be opened, or one without the function, is passed over silently, so
    // closing a log does not depend on it.
    if (!library.Open(Platform::JoinPath(Platform::ProgramFolder(),
                                         Platform::Library::FileName("Communications")),
                      true))
        return;
    if (auto save = library.Function<void (*)()>("DevComm_SaveDumpDataOnce"))
        save();
}

void CLoggerCore::ClearAsn1Cache() {
    // The check comes first so that Instance is not called for a converter that is not alive.
    if (CConverterManager::IsInstanceAlive(0))
        CConverterManager::Instance(0)->ClearASN1Data();
}
