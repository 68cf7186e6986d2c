/*
 * Imports log files, either a single .vtq or a ZIP package, and answers queries about what was
 * imported. Import is the entry point: it clears the database flags, adds a .vtq to the file list
 * in place or sends a ZIP through ImportZIP, then lets ReadHeader fill the version and protocol
 * maps from the first listed log. ImportZIP unpacks into a temporary folder, moves logs and their
 * indexes to the data folder and hands the remaining files to the database folder. The getters
 * only read that state, so their answers reflect the last header that could be opened.
 */
#include "Cores/logfile/LogFileManager.h"

#include "Cores/logfile/LogFile.h"
#include "Cores/logfile/LogPackage.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/GeneralServices.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

// Created by Instance() on demand and reset by DestroyInstance(), both under ms_lock.
CLogFileManager* CLogFileManager::m_pInstance = nullptr;
std::mutex CLogFileManager::ms_lock;

namespace {

// The package's databases and filter files; the required ones must be there when the unpack
// folder has to be searched for them.
struct PackageFile {
    const char* name;
    bool required;
};
constexpr PackageFile kPackageFiles[] = {
    {"UE_Commands.mdb", true},
    {"NVM.mdb", true},
    {"DSP_OpCodes.mdb", false},
    {"App_UE_Commands.mdb", false},
    {"App_NVM.mdb", false},
    {"ExpVantraceFilter.lvl", true},
    {"ExpAppVantraceFilter.lvl", false},
    {"ExpDSPFilter.dft", true},
    {"ExpGKIFilter.gft", true},
};

// lstat does not follow links, so a dangling symbolic link still counts as an occupied name.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Renames, or copies and removes across file systems.
bool MoveFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec)
        return true;
    // The copy overwrites an existing target, as a POSIX rename does, so both routes end alike.
    ec.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    // A failed removal is ignored: the target is complete by then, so the move counts as done even
    // if the source stays.
    std::filesystem::remove(from, ec);
    return true;
}

// The title a log moves in under: its own, or "<title>_N" when the data folder already has a log
// (or index) of that name.
std::string FreeTitle(const std::string& dataFolder, const std::string& title) {
    auto taken = [&](const std::string& t) {
        return Exists(Platform::JoinPath(dataFolder, t + ".vtq"));
    };
    if (!taken(title))
        return title;
    // Numbering starts at 2 and a candidate must be free as both log and index. With run.vtq and
    // run_2.lif present, run_2 is passed over and the title becomes run_3.
    for (int n = 2;; ++n) {
        const std::string candidate = title + "_" + std::to_string(n);
        if (!taken(candidate) && !Exists(Platform::JoinPath(dataFolder, candidate + ".lif")))
            return candidate;
    }
}

} // namespace

// The lock covers creation only and is released on return, so it does not serialise calls made on
// the instance.
CLogFileManager* CLogFileManager::Instance() {
    std::lock_guard<std::mutex> guard(ms_lock);
    if (m_pInstance == nullptr)
        m_pInstance = new CLogFileManager();
    return m_pInstance;
}

// Pointers obtained from Instance() dangle after this. A later Instance() call builds a new, empty
// manager, and calling this without an instance is harmless because deleting null does nothing.
void CLogFileManager::DestroyInstance() {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogFileManager", "DestroyInstance"),
                 "Destroy LogFileManager ...");
    {
        std::lock_guard<std::mutex> guard(ms_lock);
        delete m_pInstance;
        m_pInstance = nullptr;
    }
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CLogFileManager", "DestroyInstance"),
                 "LogFileManager Destroyed");
}

// Keeps a trailing slash because Import appends the mode name to it directly.
std::string CLogFileManager::DatabaseFolder() {
    return Platform::JoinPath(Platform::HomeFolder(), "DB") + "/";
}
std::string CLogFileManager::DataFolder() {
    return Platform::JoinPath(Platform::HomeFolder(), "vantrace_data");
}
std::string CLogFileManager::UnpackFolder() {
    return Platform::JoinPath(Platform::HomeFolder(), "temp/duno_unzipped");
}

std::string CLogFileManager::GetFilePathName(int index) const {
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    if (index < 0 || static_cast<size_t>(index) >= m_files.size())
        return std::string();
    return m_files[static_cast<size_t>(index)];
}

std::string CLogFileManager::GetFileName(int index) const {
    return FileSys::GetNameInPath(GetFilePathName(index));
}

std::string CLogFileManager::GetUECPVersion(int device) const {
    const auto it = m_cpVersions.find(device);
    return it == m_cpVersions.end() ? std::string() : it->second;
}

std::string CLogFileManager::GetUEAPVersion(int device) const {
    const auto it = m_apVersions.find(device);
    return it == m_apVersions.end() ? std::string() : it->second;
}

// Returns -1 for a device without an entry.
int CLogFileManager::GetProtocol(int device) const {
    const auto it = m_protocols.find(device);
    return it == m_protocols.end() ? -1 : it->second;
}

// Either a CP version or a protocol entry is enough; an entry holding an empty version text counts
// too.
int CLogFileManager::IsDeviceAlive(int device) const {
    return m_cpVersions.count(device) || m_protocols.count(device) ? 1 : 0;
}

void CLogFileManager::GetDatabaseChanged(int (&flags)[kDevices]) const {
    // flags is a reference to an array, so sizeof gives the size of all kDevices elements and not
    // of a pointer.
    std::memcpy(flags, m_databaseChanged, sizeof flags);
}

int CLogFileManager::Import(const std::string& path) {
    // Cleared before the path is checked, so a failed import also leaves no flag from an earlier
    // one.
    std::memset(m_databaseChanged, 0, sizeof m_databaseChanged);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return 0;
    const std::string databaseFolder = DatabaseFolder() + GetModeName();
    const std::string dataFolder = DataFolder();
    FileSys::MkDir(dataFolder);
    int result = 0;
    if (LogPackage::HasExtension(path, "zip")) {
        std::string error;
        result = ImportZIP(path, databaseFolder, dataFolder, error);
    } else if (LogPackage::HasExtension(path, "vtq")) {
        m_files.push_back(path);
        result = 1;
    }
    // Runs even when nothing was added. Its result is dropped, so a log whose header cannot be
    // read does not turn the import into a failure.
    ReadHeader();
    return result;
}

int CLogFileManager::ImportZIP(const std::string& package, const std::string& databaseFolder,
                               const std::string& dataFolder, std::string& error) {
    const std::string archiver = CGeneralServices::FindArchiver();
    if (archiver.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogFileManager", "ImportZIP"),
                     "Cannot find 7-Zip to unzip %s", package.c_str());
        return 0;
    }
    Platform::BeginWaitCursor();
    // The destructor ends the wait cursor on every return below.
    struct Cursor {
        ~Cursor() { Platform::EndWaitCursor(); }
    } cursor;

    const std::string unpack = UnpackFolder();
    FileSys::MkDir(FileSys::GetUpperDir(unpack));
    // Leftovers of an earlier package must go first, or the search below would import them again.
    FileSys::RmDir(unpack, false);
    FileSys::MkDir(unpack);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogFileManager", "ImportZIP"),
                 "Create process: %s x -y -o%s/ -- %s", archiver.c_str(), unpack.c_str(),
                 package.c_str());
    const LogPackage::UnpackResult run = LogPackage::Unpack(archiver, package, unpack);
    if (!run.started) {
        error = "Cannot activate unzip application.";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogFileManager", "ImportZIP"), "%s", error.c_str());
        return 0;
    }
    // 7-Zip exits with 1 for warnings, where files may still have been extracted, so only other
    // non-zero codes end the import.
    if (run.exitCode != 0 && run.exitCode != 1) {
        error = "Unzip log package failed";
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogFileManager", "ImportZIP"),
                     "Unzip %s failed (exit %d): %s", package.c_str(), run.exitCode,
                     run.output.c_str());
        return 0;
    }
    if (run.exitCode == 1)
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogFileManager", "ImportZIP"),
                     "Unzip %s gave warnings: %s", package.c_str(), run.output.c_str());
    // Links are never moved: they could point anywhere.
    LogPackage::RemoveLinks(unpack);

    // The list may already hold logs of earlier imports, so success is judged by growth and not by
    // the list being non-empty.
    const size_t before = m_files.size();
    for (const std::string& file : LogPackage::RegularFiles(unpack)) {
        if (!LogPackage::HasExtension(file, "vtq"))
            continue;
        const std::string title = FileSys::GetTitleInPath(FileSys::GetNameInPath(file));
        const std::string target = FreeTitle(dataFolder, title);
        const std::string to = Platform::JoinPath(dataFolder, target + ".vtq");
        // One log that cannot be moved is skipped; the import fails only if none gets through.
        if (!MoveFile(file, to))
            continue;
        m_files.push_back(to);
        // Its index goes with it under the same title.
        std::string index = file;
        FileSys::ReplaceExtension(index, "lif");
        // The index takes the log's new title, so a log stored as run_2.vtq gets run_2.lif.
        if (LogPackage::HasExtension(index, "lif") && Exists(index))
            MoveFile(index, Platform::JoinPath(dataFolder, target + ".lif"));
    }
    if (m_files.size() == before) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogFileManager", "ImportZIP"), "tempUnzippedDir:%s",
                     unpack.c_str());
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogFileManager", "ImportZIP"), "destKvrDir:%s",
                     dataFolder.c_str());
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogFileManager", "ImportZIP"), "No vtq file copied");
        return 0;
    }
    // Sorts the whole list, earlier imports included, so the front entry that ReadHeader opens may
    // change.
    FileSys::SortByTime(m_files, FileSys::CreationTime);
    // Indexes not moved with a log keep their own names. This has to precede the move below, which
    // would take them to the database folder.
    for (const std::string& file : LogPackage::RegularFiles(unpack))
        if (LogPackage::HasExtension(file, "lif"))
            MoveFile(file, Platform::JoinPath(dataFolder, FileSys::GetNameInPath(file)));

    if (FileSys::DirExist(unpack)) {
        FileSys::MkDir(databaseFolder);
        FileSys::MoveFiles(unpack, databaseFolder, "*", "", true);
    } else {
        CopyDunoUnzippedDBFiles(unpack, databaseFolder, error);
    }
    m_databaseChanged[0] = 1;
    return 1;
}

int CLogFileManager::CopyDunoUnzippedDBFiles(const std::string& unpackFolder,
                                             const std::string& databaseFolder,
                                             std::string& error) {
    // All required names are checked before the first copy, so an incomplete package leaves the
    // database folder untouched.
    for (const PackageFile& f : kPackageFiles) {
        if (f.required && !FileSys::FileExist(Platform::JoinPath(unpackFolder, f.name))) {
            error = std::string("Cannot locate ") + f.name + " in unzipped files.";
            return 0;
        }
    }
    FileSys::PathList copied;
    FileSys::CopyFiles(unpackFolder, databaseFolder, "mdb", "", false, &copied);
    return copied.empty() ? 0 : 1;
}

int CLogFileManager::ReadHeader() {
    if (m_files.empty())
        return 0;
    CLogFile log;
    if (!log.Open(m_files.front(), 0, 0, 1))
        return 0;
    // Cleared only after the log has opened, so a failed open keeps the previous values. Only
    // device 0 is filled again; other devices then report empty versions and protocol -1.
    m_cpVersions.clear();
    m_apVersions.clear();
    m_protocols.clear();
    CDevInf info;
    if (log.GetLogFileHeader()->GetDeviceInf(0, info)) {
        m_cpVersions[0] = info.m_cpVersion;
        m_apVersions[0] = info.m_apVersion;
        m_protocols[0] = info.m_protocol;
    }
    log.Close();
    return 1;
}
