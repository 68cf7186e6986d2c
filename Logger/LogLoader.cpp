/*
 * Loads one log for offline viewing, either a .vtq file or a .zip or .7z package unpacked below a
 * root folder, and keeps its file list, devices and description for later queries. A load cleans
 * up after the last package, unpacks, recovers an unfinished log, checks log and databases,
 * rebuilds the index if needed and then fills the lists. The lists are written under m_lock, so
 * helpers that take this lock must be called without it. m_loaded is set when a load ends,
 * whatever its result. Unpack folders carry a marker file, by which a later instance finds old
 * ones to delete.
 */
#include "Logger/LogLoader.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/database/DBUtils.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/logfile/LogPackage.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/GeneralServices.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Guards the creation and deletion of the instance only; the loaded data has its own lock, m_lock.
std::mutex CLogLoader::ms_Lock;
CLogLoader* CLogLoader::ms_pInstance = nullptr;

namespace {

constexpr const char* kTextDatabase = "reports.txt";
constexpr const char* kCpDatabase = "UE_Commands.mdb";
constexpr const char* kApDatabase = "App_UE_Commands.mdb";
// In bytes, 1048576: the most that ReadLogDescription keeps of a description file.
constexpr size_t kMaxDescription = 1 << 20;
constexpr int64_t kDefaultSweepSeconds = 86400;

std::string Join(const std::string& folder, const std::string& name) {
    return Platform::JoinPath(folder, name);
}

// lstat looks at the entry itself, so a symbolic link fails this test even when it points at a
// regular file.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Text made only of blanks, tabs and line ends comes back empty, which UnpackRoot treats as no
// setting.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The log path with its extension replaced.
std::string WithExtension(std::string path, const std::string& extension) {
    FileSys::ReplaceExtension(path, extension);
    return path;
}

// For /logs/run.vtq the index is /logs/run.lif and the marker is /logs/run.lif.nvlf.
std::string IndexPathOf(const std::string& logPath) {
    return WithExtension(logPath, "lif");
}
std::string MarkerPathOf(const std::string& logPath) {
    return WithExtension(logPath, "lif.nvlf");
}

CXmlConfig* Settings() {
    return CXmlConfig::Instance();
}

// The first four bytes of a log; false when they cannot be read.
bool ReadOffsetWord(const std::string& path, uint32_t& word, uint64_t& length) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t bytes[4];
    const bool ok = std::fread(bytes, 1, 4, f) == 4;
    // The length is taken at the end of the file, even if fewer than four bytes could be read.
    // word may be used only when the answer is true.
    std::fseek(f, 0, SEEK_END);
    length = static_cast<uint64_t>(std::ftell(f));
    std::fclose(f);
    // Lowest byte first on any host: the bytes 10 20 00 00 (hex) give 0x2010, that is 8208.
    word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return ok;
}

void Box(const std::string& text) {
    Platform::ShowMessage(text);
}

} // namespace

// --- Folders and settings ----------------------------------------------------------------------

std::string CLogLoader::UnpackRoot() {
    const std::string fallback = Join(Platform::HomeFolder(), "temp/unzipped");
    CXmlConfig* settings = Settings();
    if (settings == nullptr)
        return fallback;
    // The setting may exist and still be blank, so the fallback is applied a second time after
    // trimming.
    std::string root = Trim(settings->GetAttributeValue("Logger\\UnzippedFolder", fallback));
    return root.empty() ? fallback : root;
}

std::string CLogLoader::ProgramDatabaseFolder() {
    return Join(Platform::HomeFolder(), "DB");
}

// Reads the thresholds, then sweeps old unpack folders once per instance. Instance() holds ms_Lock
// meanwhile, so nothing called from here may ask for Instance(): the mutex is not recursive and
// the thread would block itself.
CLogLoader::CLogLoader() {
    int64_t seconds = kDefaultSweepSeconds;
    if (CXmlConfig* settings = Settings()) {
        m_nShowRangeSelThreshSizeInMB =
            settings->GetAttributeLong("Logger\\ShowRangeSelThreshSizeInMB", 50);
        m_bShowRangeSelNextTime =
            settings->GetAttributeBool("Logger\\IsShowRangeSelNextTime", true);
        m_nShowSplitterThreshSizeInMB =
            settings->GetAttributeLong("Logger\\ShowSplitterThreshSizeInMB", 270);
        seconds = settings->GetAttributeLong("Logger\\NumOfSecondsAgoForDelUnzippedLog",
                                             static_cast<long>(kDefaultSweepSeconds));
    }
    // With a negative limit even a folder touched this very second would count as too old.
    if (seconds < 0)
        seconds = 0;
    const std::string root = UnpackRoot();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogLoader", "CLogLoader"),
                 "Delete unzipped Log of %u seconds ago", static_cast<unsigned>(seconds));
    // A failing sweep is logged and the loader is still created.
    if (!Platform::RunGuarded("Logger", [&] { RemoveOldFolder(root, seconds); }))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "CLogLoader"),
                     "Exception throw from RemoveOldFolder");
}

// Hands the last package's folder to RmDir as a whole, while CleanFolder would keep its marker and
// index files. An exception leaving a destructor would end the program, so it stops here.
CLogLoader::~CLogLoader() {
    try {
        if (!m_strLastUnzippedFolder.empty())
            FileSys::RmDir(m_strLastUnzippedFolder, false);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogLoader", "~CLogLoader"),
                     "Exception thrown from ~CLogLoader");
    }
}

CLogLoader* CLogLoader::Instance() {
    std::lock_guard<std::mutex> guard(ms_Lock);
    if (ms_pInstance == nullptr)
        ms_pInstance = new CLogLoader();
    return ms_pInstance;
}

// Pointers from Instance() are dead after this. The next Instance() call creates a new loader and
// runs the sweep again.
void CLogLoader::DestroyInstance() {
    std::lock_guard<std::mutex> guard(ms_Lock);
    delete ms_pInstance;
    ms_pInstance = nullptr;
}

// A folder is removed only if it is a real directory, holds the marker as a regular file and has
// been idle for longer than the limit. The result counts the folders that were removed.
int CLogLoader::RemoveOldFolder(const std::string& root, int64_t seconds) {
    FileSys::PathList folders;
    if (!FileSys::EnumFolder(root, folders, false))
        return 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int removed = 0;
    for (const std::string& folder : folders) {
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (!IsRegularFile(Join(folder, kUnpackMarker)))
            continue; // not one of ours: a user-set root may hold anything
        // The later of last access and last change counts. With a limit of 86400, a folder used
        // 86400 seconds ago stays and one used 86401 seconds ago goes. A time in the future gives
        // a negative age, so that folder stays as well.
        const int64_t latest = std::max<int64_t>(st.st_atime, st.st_mtime);
        if (now - latest <= seconds)
            continue;
        if (FileSys::RmDir(folder, false))
            ++removed;
    }
    return removed;
}

// --- Cleaning ----------------------------------------------------------------------------------

void CLogLoader::CleanFolder(const std::string& folder, const std::string& spare) {
    // Empties the folder except for the unpack marker, index files with their markers, and the
    // spare path. The folder name is empty until a first package has been unpacked, and then there
    // is nothing to do.
    if (folder.empty() || !FileSys::DirExist(folder))
        return;
    const std::string spareIndex = spare.empty() ? std::string() : IndexPathOf(spare);
    const std::string spareMarker = spare.empty() ? std::string() : MarkerPathOf(spare);
    FileSys::PathList entries;
    // Both enumerations fill one list; sorting it and erasing repeats means each entry is handled
    // once.
    FileSys::EnumFile(folder, entries, false, "*");
    FileSys::EnumFolder(folder, entries, false);
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (const std::string& entry : entries) {
        if (entry == spare || entry == spareIndex || entry == spareMarker)
            continue;
        struct stat st;
        // Again the entry itself is examined, so a link to a directory is unlinked below and its
        // target is left alone.
        if (lstat(entry.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The added slash limits the prefix test to whole names: /u/run covers /u/run/a.vtq
            // but not /u/run2/a.vtq.
            if (!spare.empty() && spare.rfind(entry + "/", 0) == 0)
                continue; // the log being loaded lies below it
            FileSys::RmDir(entry, false);
            continue;
        }
        const std::string name = FileSys::GetNameInPath(entry);
        // The marker stays so that the folder can still be swept later. Old indexes stay too,
        // which is why IsIldValid compares an index with its log.
        if (S_ISREG(st.st_mode) &&
            (name == kUnpackMarker || LogPackage::HasExtension(entry, "lif") ||
             LogPackage::HasExtension(entry, "nvlf")))
            continue;
        unlink(entry.c_str());
    }
}

void CLogLoader::ClearLastUnzippedDir(const std::string& spare) {
    CleanFolder(m_strLastUnzippedFolder, spare);
}

// --- Loading -----------------------------------------------------------------------------------

int CLogLoader::Fail(const char* location, const std::string& line, const std::string& box) {
    // The log file gets the line in each case, the user sees a box only when its text is not
    // empty. The 0 is Load's failure result, so callers return it directly.
    Logging::Log(LOG_ERROR, location, "%s", line.c_str());
    if (!box.empty())
        Box(box);
    return 0;
}

int CLogLoader::Load(const std::string& path) {
    // The destructor sets m_loaded on each way out, early returns and failures included, so a
    // thread waiting for the load is released even when there is nothing to show.
    struct Done {
        Platform::Event& event;
        ~Done() { event.Set(); }
    } done{m_loaded};
    int result = 0;
    if (!Platform::RunGuarded("Logger", [&] { result = LoadLocked(path); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "Load"), "Loading %s failed",
                     path.c_str());
        result = 0;
    }
    return result;
}

int CLogLoader::LoadLocked(const std::string& path) {
    // Nothing has been cleared yet, so a bad path leaves the data of the previous log in place.
    if (path.empty() || !IsRegularFile(path))
        return 0;
    // The path is spared because the log to load may lie in the folder unpacked for the previous
    // package.
    ClearLastUnzippedDir(path);
    {
        // The scope ends early because later steps lock m_lock themselves, and one thread cannot
        // lock a std::mutex twice.
        std::lock_guard<std::mutex> guard(m_lock);
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogLoader", "Load"),
                     "Clear LogInfList and DevInfList");
        m_logFiles.clear();
        m_logInfList.clear();
        m_devInfList.clear();
        m_strDescription.clear();
    }
    m_loaded.Reset();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogLoader", "Load"), "Begin Loading...");

    std::string root = UnpackRoot();
    if (!FileSys::MkDir(root)) {
        // The configured root could not be made, so the default takes its place and is stored in
        // the settings, where UnpackRoot finds it from then on.
        root = Join(Platform::HomeFolder(), "temp/unzipped");
        FileSys::MkDir(root);
        if (!FileSys::DirExist(root))
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "Load"), "MkDir failed:%s",
                         root.c_str());
        if (CXmlConfig* settings = Settings())
            settings->SetAttribute("Logger\\UnzippedFolder", root);
    }

    // The title also names the unpack folder: /data/run.zip goes to the folder run below the root.
    // Packages with the same title share that folder, so it is cleaned before unpacking.
    const std::string title = FileSys::GetTitleInPath(FileSys::GetNameInPath(path));
    const bool package =
        LogPackage::HasExtension(path, "zip") || LogPackage::HasExtension(path, "7z");
    const bool log = LogPackage::HasExtension(path, "vtq");
    if (title.empty() || (!package && !log))
        return Fail(LOG_LOCATION("CLogLoader", "Load"), "Unknown file type", "Unknown file type");

    bool plain = false;
    std::vector<std::string> logFiles;
    std::string databaseFolder = ProgramDatabaseFolder();
    if (package) {
        const std::string target = Join(root, title);
        CleanFolder(target, path);
        m_strLastUnzippedFolder = target; // also a failed unpack's folder goes at the end
        std::string error;
        // Only a negative result stops the load. A 0 goes on to the search for log files, and
        // finding none has its own message.
        if (UnzipFile(path, target, error) < 0)
            return 0; // failed package: already reported
        // Written after cleaning: only folders with it are swept.
        if (FILE* marker = std::fopen(Join(target, kUnpackMarker).c_str(), "wb"))
            std::fclose(marker);
        for (const std::string& file : LogPackage::RegularFiles(target))
            if (LogPackage::HasExtension(file, "vtq"))
                logFiles.push_back(file);
        // A package of nothing but logs and indexes brings no database, so the program's own
        // folder stays in use for it.
        plain = IsPlainZipFormat(target) != 0;
        if (!plain)
            databaseFolder = target;
    } else {
        logFiles.push_back(path);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_logFiles = logFiles;
        m_strDatabaseFolder = databaseFolder;
    }

    if (m_logFiles.empty())
        return Fail(LOG_LOCATION("CLogLoader", "Load"), "No log file found in zip",
                    "No log file found in zip");
    // Only the first log is checked, indexed and described; further ones in a package just appear
    // in the file list.
    const std::string logPath = m_logFiles.front();

    bool recovered = false;
    // Recovery comes first because IsValidLogFile reads the offset word anew and so judges the
    // file as recovery left it.
    if (!RecoverUnfinished(logPath, recovered) || !IsValidLogFile(logPath))
        return Fail(LOG_LOCATION("CLogLoader", "Load"), "Invalid log file;" + logPath,
                    "Invalid log file");

    // Tested before the index work, which would be wasted if the load failed here. The empty box
    // text means this failure is only logged.
    if (!MakesureDeviceDBExist(m_strDatabaseFolder, 0))
        return Fail(LOG_LOCATION("CLogLoader", "Load"), "DB is not exist and copy failed", "");

    // Three things cause a rebuild: recovery changed the log, the index is missing or does not
    // fit, or a marker lies beside the log. The marker is written after each build, so while it
    // remains the log is indexed again at the next load.
    if (recovered || !IsIldValid(logPath) || FileSys::FileExist(MarkerPathOf(logPath))) {
        CDevInfoChunk chunk;
        if (!CreateIldFile(logPath, chunk))
            return Fail(LOG_LOCATION("CLogLoader", "Load"), "Create lif file failed",
                        "Create lif file failed.");
        if (FILE* marker = std::fopen(MarkerPathOf(logPath).c_str(), "wb"))
            std::fclose(marker);
        // chunk was filled by the index build. The header has to be rewritten before
        // BuildDevInfList reads its devices.
        UpdateLogHeader(logPath, chunk, true);
        if (recovered) {
            CLogDescrFile index("Logger");
            uint64_t records = 0;
            if (index.Open(logPath, 0, 0, 0))
                records = index.GetMessageCount() + 1ull;
            index.Close();
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogLoader", "Load"),
                         "Recovered unfinished log %s: %llu records, %llu bytes cut",
                         logPath.c_str(), static_cast<unsigned long long>(records),
                         static_cast<unsigned long long>(m_nRecoveredCut));
            Box("Recovered unfinished log " + FileSys::GetNameInPath(logPath));
        }
    }

    // LoadDatabases walks the devices found here, so this order is needed. Its argument is true
    // only for a package that brings its own database.
    BuildDevInfList();
    LoadDatabases(package && !plain);
    BuildLogInfList();
    {
        const std::string description = ReadLogDescription(logPath);
        std::lock_guard<std::mutex> guard(m_lock);
        m_strDescription = description;
    }
    // Set ahead of the archive copy, so waiting threads need not sit through it.
    m_loaded.Set();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogLoader", "Load"), "End Loading.");

    const std::string packageDatabase = Join(m_strDatabaseFolder, kTextDatabase);
    // The program's database is replaced only by a package's text database, and only when device 0
    // changed its version. A failing copy does not turn the load into a failure.
    if (package && !plain && m_bCpChanged && IsRegularFile(packageDatabase)) {
        if (!Platform::RunGuarded("Logger", [&] { ArchiveDatabase(packageDatabase, 0); }))
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "Load"),
                         "Exception throw from ArchiveDatabase");
    }
    return 1;
}

// Answers 1 when the package was unpacked, 0 when the archiver was not found or did not start, and
// -1 when it ran and failed, which the user has then been told.
int CLogLoader::UnzipFile(const std::string& archive, const std::string& target,
                          std::string& error) {
    const std::string archiver = CGeneralServices::FindArchiver();
    if (archiver.empty()) {
        error = "Cannot find 7-Zip to unzip " + archive;
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "UnzipFile"),
                     "Cannot find 7-Zip to unzip %s", archive.c_str());
        return 0; // goes on to the empty log list
    }
    Platform::BeginWaitCursor();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogLoader", "UnzipFile"),
                 "Create process: %s x -y -o%s/ -- %s", archiver.c_str(), target.c_str(),
                 archive.c_str());
    const LogPackage::UnpackResult run = LogPackage::Unpack(archiver, archive, target);
    Platform::EndWaitCursor();
    if (!run.started) {
        error = "Cannot activate unzip application.";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "UnzipFile"), "%s", error.c_str());
        return 0;
    }
    // Links never count, whatever they point at.
    LogPackage::RemoveLinks(target);
    // 7-Zip uses exit code 1 for warnings, so what it unpacked is kept and the text is only
    // logged.
    if (run.exitCode != 0 && run.exitCode != 1) {
        error = "Unzip log package failed";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "UnzipFile"),
                     "Unzip %s failed (exit %d): %s", archive.c_str(), run.exitCode,
                     run.output.c_str());
        Box("Unzip log package failed");
        return -1;
    }
    if (run.exitCode == 1)
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogLoader", "UnzipFile"),
                     "Unzip %s gave warnings: %s", archive.c_str(), run.output.c_str());
    // Later steps look the database files up under exactly these names.
    LogPackage::NormaliseNames(target, {kTextDatabase, kCpDatabase, kApDatabase});
    return 1;
}

// A single other file, such as reports.txt, is enough for 0, and a folder without files counts as
// plain. The unpack marker is skipped because LoadLocked has just written it.
int CLogLoader::IsPlainZipFormat(const std::string& folder) {
    for (const std::string& file : LogPackage::RegularFiles(folder)) {
        if (FileSys::GetNameInPath(file) == kUnpackMarker)
            continue;
        if (!LogPackage::HasExtension(file, "vtq") && !LogPackage::HasExtension(file, "lif") &&
            !LogPackage::HasExtension(file, "nvlf"))
            return 0;
    }
    return 1;
}

int CLogLoader::IsValidLogFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The offset word must point at a header inside the file: a non-log opens too.
    uint32_t word = 0;
    uint64_t length = 0;
    // In a file of 5000 bytes a word of 6000 is refused without opening the log. A word of 5000
    // passes this test and is left to Open.
    if (!ReadOffsetWord(path, word, length) || word < CLogFile::kFirstRecord || word > length)
        return 0;
    CLogFile log;
    const int opened = log.Open(path, 0, 0, 1);
    log.Close();
    return opened;
}

// The result is false only when a recovery was needed and failed. recovered tells whether one took
// place, so a log with a nonzero offset word gives true with recovered still false.
bool CLogLoader::RecoverUnfinished(const std::string& logPath, bool& recovered) {
    recovered = false;
    m_nRecoveredCut = 0;
    uint32_t word = 0;
    uint64_t length = 0;
    if (!ReadOffsetWord(logPath, word, length) || word != 0)
        return true; // not unfinished (a non-log is refused by the open)
    CLogFile log;
    // Continuing takes the writers' lock: a log a recorder still writes is not touched.
    if (!log.Open(logPath, 1, 0, 0))
        return false;
    // Read while the log is open and compared with the length found before. With 10000 bytes then
    // and 9900 now, 100 bytes were cut.
    const uint64_t end = log.GetLength();
    try {
        // If closing throws, recovered stays false and the caller gives up on the log.
        log.Close();
    } catch (const std::exception&) {
        return false;
    }
    m_nRecoveredCut = length > end ? length - end : 0;
    recovered = true;
    return true;
}

int CLogLoader::MakesureDeviceDBExist(const std::string& folder, int /*device*/) {
    // The text database stands for both kinds, so it is enough alone; otherwise both .mdb files
    // must be there. The folder is only looked at, nothing is copied into it.
    const bool text = FileSys::FileExist(Join(folder, kTextDatabase));
    const bool cp = text || FileSys::FileExist(Join(folder, kCpDatabase));
    const bool ap = text || FileSys::FileExist(Join(folder, kApDatabase));
    return cp && ap ? 1 : 0;
}

int CLogLoader::IsIldValid(const std::string& logPath) {
    const std::string indexPath = IndexPathOf(logPath);
    if (!IsRegularFile(indexPath))
        return 0;
    CLogDescrFile index("Logger");
    int error = 0;
    if (!index.Open(logPath, 0, 0, 0, &error)) {
        index.Close();
        return 0;
    }
    // Whole elements only, and the last one ends where the log's header begins: a package
    // unpacked again may have kept an older log's index.
    const uint64_t length = FileSys::GetFileSize(indexPath);
    // The size test stands first: it keeps the subtraction from wrapping and guarantees one
    // element for the read at the end of the file.
    bool sound = length >= CLogDescrFile::kHeaderSize + CLogDescrFile::kElementSize &&
                 (length - CLogDescrFile::kHeaderSize) % CLogDescrFile::kElementSize == 0;
    DescrElement last;
    if (sound)
        sound = index.ReadElement(length - CLogDescrFile::kElementSize, last) != 0;
    index.Close();
    if (!sound)
        return 0;
    uint32_t headerOffset = 0;
    uint64_t logLength = 0;
    if (!ReadOffsetWord(logPath, headerOffset, logLength))
        return 0;
    // A last element at offset 9000 with length 200 needs a header offset of 9200. An index whose
    // last record ends elsewhere is refused and built anew. The sum is widened so that it cannot
    // wrap at 32 bits.
    return static_cast<uint64_t>(last.offset) + last.length == headerOffset ? 1 : 0;
}

// The wait dialog is optional; without it the build gets neither a progress window nor a cancel
// event. Success also requires that the index passes IsIldValid when read back from disk.
int CLogLoader::CreateIldFile(const std::string& logPath, CDevInfoChunk& chunk) {
    if (m_pWaitDialog)
        m_pWaitDialog->ShowWait("Creating Log Index file...");
    CLogDescrFile index("Logger");
    const int built = index.CreateFromLog(
        logPath, m_pWaitDialog ? m_pWaitDialog->ProgressWindow() : nullptr, kProgressMessage,
        m_pWaitDialog ? m_pWaitDialog->CancelEvent() : nullptr, &chunk);
    index.Close();
    if (m_pWaitDialog)
        m_pWaitDialog->HideWait();
    // A cancelled build leaves an unfinished index, which the next load rebuilds.
    return built && IsIldValid(logPath) ? 1 : 0;
}

// Puts the devices from the index build into the log's header. Failures do not stop the load: one
// to open returns quietly, one to close is logged.
void CLogLoader::UpdateLogHeader(const std::string& logPath, const CDevInfoChunk& chunk,
                                 bool replace) {
    CLogFile log;
    if (!log.Open(logPath, 0, 1, 0))
        return;
    CLogFileHeaderEx* header = log.GetLogFileHeader();
    CDevInf device0;
    // Must be read before the list is emptied, because the version text of device 0 goes into each
    // new entry.
    header->GetDeviceInf(0, device0);
    if (replace)
        header->RemoveAllDeviceInf();
    for (const auto& [device, flag] : chunk.Entries())
        header->SetDeviceInf(
            CDevInf(device, static_cast<EProtocolType>(flag), device0.m_cpVersion, std::string()));
    try {
        // The header is written back on closing, so a failure to write shows up here.
        log.Close();
    } catch (const std::exception& e) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogLoader", "UpdateLogHeader"),
                     "Header of %s not rewritten: %s", logPath.c_str(), e.what());
    }
}

// Takes device 0 of the first log only. As LoadLocked has cleared the list before, it holds one
// entry at most.
void CLogLoader::BuildDevInfList() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_logFiles.empty())
        return;
    CLogFile log;
    if (!log.Open(m_logFiles.front(), 0, 0, 1))
        return;
    CDevInf info;
    if (log.GetLogFileHeader()->GetDeviceInf(0, info))
        m_devInfList.push_back(info);
    log.Close();
}

void CLogLoader::LoadDatabases(bool package) {
    // Set before the loop, in which the managers load their databases.
    CConverterManager::SetDBPath(m_strDatabaseFolder);
    std::vector<CDevInf> devices;
    {
        // Works on a copy, so that m_lock is free during the slow loads and queries can be
        // answered meanwhile.
        std::lock_guard<std::mutex> guard(m_lock);
        devices = m_devInfList;
    }
    for (const CDevInf& info : devices) {
        const int d = info.m_device;
        EDatabaseFileType type = DATABASE_TEXT;
        // The text database wins when both kinds exist. A device lacking a needed file is logged
        // and skipped, and the loop goes on.
        if (FileSys::FileExist(Join(m_strDatabaseFolder, kTextDatabase))) {
            type = DATABASE_TEXT;
        } else if (FileSys::FileExist(Join(m_strDatabaseFolder, kCpDatabase))) {
            type = DATABASE_ACCESS;
        } else {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "LoadDatabases"),
                         "Cannot find Cp database file in %s/Device%d", m_strDatabaseFolder.c_str(),
                         d);
            continue;
        }
        if (!FileSys::FileExist(Join(m_strDatabaseFolder, kTextDatabase)) &&
            !FileSys::FileExist(Join(m_strDatabaseFolder, kApDatabase))) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "LoadDatabases"),
                         "Cannot find Ap database file in %s/Device%d", m_strDatabaseFolder.c_str(),
                         d);
            continue;
        }
        CConverterManager* manager = CConverterManager::Instance(d);
        if (manager == nullptr)
            continue;
        if (package)
            manager->SetCpDatabaseFileType(type);
        LoadDatabase(d);
        const uint32_t version = static_cast<uint32_t>(manager->GetCpVersion());
        // Compares with the version seen at the last load that got this far. The flag decides
        // about archiving in LoadLocked and is passed on by GetLoadedLogInf.
        if (d == 0) {
            m_bCpChanged = version != m_nLastCpVersion ? 1 : 0;
            m_nLastCpVersion = version;
        }
    }
    // Hidden once, after the loop, because LoadDatabase shows the dialog without hiding it.
    if (m_pWaitDialog)
        m_pWaitDialog->HideWait();
}

void CLogLoader::LoadDatabase(int device) {
    CConverterManager* manager = CConverterManager::Instance(device);
    if (manager == nullptr)
        return;
    if (m_pWaitDialog) {
        m_pWaitDialog->ShowWait("Loading database...");
        m_pWaitDialog->RestartBar(150);
    }
    // The version is taken on both sides of the load, so the message carries old and new. It is
    // posted even if the two are equal.
    const uint32_t before = static_cast<uint32_t>(manager->GetCpVersion());
    manager->LoadDatabase();
    const uint32_t after = static_cast<uint32_t>(manager->GetCpVersion());
    CImc().PostMsgDatabaseChanged(device, before, after);
    if (m_pWaitDialog)
        m_pWaitDialog->RestartBar(0);
}

void CLogLoader::BuildLogInfList() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Starting empty keeps a repeated call from listing files twice.
    m_logInfList.clear();
    for (const std::string& file : m_logFiles) {
        CLogFileInf info;
        info.m_strFileName = FileSys::GetNameInPath(file);
        info.m_strFilePath = file;
        // A file that has vanished meanwhile is still listed, with size 0.
        info.m_nFileSize = IsRegularFile(file) ? FileSys::GetFileSize(file) : 0;
        m_logInfList.push_back(info);
    }
}

std::string CLogLoader::ReadLogDescription(const std::string& logPath) {
    // The description lies beside the log: /logs/run.vtq loses four characters and gives
    // /logs/run_Script.txt. The length test keeps the subtraction from wrapping. Error texts are
    // returned in place of a description and stored like one.
    if (logPath.size() < 4)
        return "Description file is not exist";
    const std::string path = logPath.substr(0, logPath.size() - 4) + "_Script.txt";
    if (!FileSys::FileExist(path))
        return "Description file is not exist";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "Open Log Description file failed";
    // Asks for one byte more than the limit, which tells a file of exactly 1048576 bytes from a
    // longer one.
    std::string bytes(kMaxDescription + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxDescription) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogLoader", "ReadLogDescription"),
                     "Description file %s is longer than 1 MiB: only its start is shown",
                     path.c_str());
        bytes.resize(kMaxDescription);
        // Not into the middle of a character.
        size_t cut = bytes.size();
        // Steps back over UTF-8 continuation bytes (10xxxxxx), four at most. If two bytes of a
        // three-byte character were kept, cut stops just behind its lead byte.
        while (cut > 0 && cut > bytes.size() - 4 &&
               (static_cast<uint8_t>(bytes[cut - 1]) & 0xC0) == 0x80)
            --cut;
        // Drops the split character only if the text is invalid with it and valid without it; in
        // that example the last two bytes go. Text that is not UTF-8 earlier on fails the second
        // test and keeps its length.
        if (!Platform::Text::IsValidUtf8(bytes) && cut > 0 &&
            Platform::Text::IsValidUtf8(bytes.substr(0, cut - 1)))
            bytes.resize(cut - 1);
    }
    return Platform::Text::NarrowToUtf8(bytes);
}

void CLogLoader::ArchiveDatabase(const std::string& file, int device) {
    CConverterManager* manager = CConverterManager::Instance(device);
    if (manager == nullptr)
        return;
    const std::string target = Join(ProgramDatabaseFolder(), kTextDatabase);
    FileSys::MkDir(ProgramDatabaseFolder());
    // The write lock spans only the copy, so others that take this manager's lock do not meet a
    // half-written file.
    manager->LockToWrite();
    const bool copied = CDBUtils::CopyOverFile(file, target);
    manager->Unlock();
    if (!copied)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogLoader", "ArchiveDatabase"),
                     "Copy %s over %s failed", file.c_str(), target.c_str());
}

// --- Answers -----------------------------------------------------------------------------------

int CLogLoader::GetLogFileInf(CLogFileInf& info, int index) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_logInfList.size())
        return 0;
    // The entry is copied out under the lock. When the index is out of range, info stays as the
    // caller passed it.
    info = m_logInfList[static_cast<size_t>(index)];
    return 1;
}

void CLogLoader::GetLoadedLogInf(CMsgNewLogLoaded* message) {
    if (message == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Emptied first, because the message may have been filled before. The five lists then grow in
    // step, so the same position in each belongs to the same device.
    message->m_arrDevices.clear();
    message->m_arrFlags.clear();
    message->m_arrCpChanged.clear();
    message->m_arrCpVersions.clear();
    message->m_arrApVersions.clear();
    for (const CDevInf& info : m_devInfList) {
        message->m_arrDevices.push_back(info.m_device);
        message->m_arrFlags.push_back(info.m_protocol);
        message->m_arrCpChanged.push_back(info.m_device == 0 ? m_bCpChanged : 0);
        // Version texts are read as hexadecimal, so "1A2B" gives 6699. Devices of another protocol
        // get 0, and so does text that does not start with a hexadecimal number.
        const bool decoded = info.m_protocol == PROTOCOL_DIAG;
        message->m_arrCpVersions.push_back(
            decoded ? static_cast<uint32_t>(std::strtoul(info.m_cpVersion.c_str(), nullptr, 16))
                    : 0);
        message->m_arrApVersions.push_back(
            decoded ? static_cast<uint32_t>(std::strtoul(info.m_apVersion.c_str(), nullptr, 16))
                    : 0);
    }
    // Both ends get the same constant, which marks the message as covering the log as a whole and
    // not a range.
    message->m_nFirstMsgNumber = CMsgNewLogLoaded::kWholeLog;
    message->m_nLastMsgNumber = CMsgNewLogLoaded::kWholeLog;
    message->m_strDatabasePath = m_strDatabaseFolder;
    // front() on an empty list is undefined, so path and size fall back to an empty text and 0
    // when nothing is loaded.
    message->m_strLogPath =
        m_logInfList.empty() ? std::string() : m_logInfList.front().m_strFilePath;
    message->m_nLogSize =
        m_logInfList.empty() ? 0 : static_cast<uint32_t>(m_logInfList.front().m_nFileSize);
    message->m_strDescription = m_strDescription;
    for (auto& map : message->m_mapUeInfo)
        map.clear();
    message->m_nResult = 0;
}
