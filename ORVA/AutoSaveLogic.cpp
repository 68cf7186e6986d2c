// Automatic saving of the live log: settings, size watch, save cycle.
#include "ORVA/AutoSaveLogic.h"

#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/Exporter.h"
#include "Platform/Paths.h"

#include <algorithm>

namespace {

// Every path of the recording: the recorder answers from the list's length minus the count.
constexpr int kAllFiles = 1 << 20;

std::vector<std::string> RecordingFiles() {
    std::vector<std::string> names;
    int index = -1;
    CImc().GetLogFilesName(kAllFiles, names, index);
    return names;
}

} // namespace

void CAutoSaveLogic::Apply(bool enabled, int64_t limitMb, const std::string& folder) {
    m_bEnabled = enabled;
    if (!enabled)
        return;
    if (limitMb < 1) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CAutoSaveLogic", "Apply"),
                     "Auto-save size limit %lld MB is below 1: 100 MB is used.",
                     static_cast<long long>(limitMb));
        limitMb = kDefaultLimitMb;
    }
    m_nLimitMb = limitMb;
    m_strFolder = folder;
}

std::vector<std::string> CAutoSaveLogic::PendingLogs() const {
    std::vector<std::string> pending;
    for (const std::string& name : RecordingFiles())
        if (!m_packed.count(name) &&
            std::find(pending.begin(), pending.end(), name) == pending.end())
            pending.push_back(name);
    const std::string open = CImc().GetLogFullPathName();
    if (!open.empty() && !m_packed.count(open) &&
        std::find(pending.begin(), pending.end(), open) == pending.end())
        pending.push_back(open);
    return pending;
}

uint64_t CAutoSaveLogic::TotalSize(uint64_t storedDumps) const {
    uint64_t total = storedDumps;
    for (const std::string& name : PendingLogs())
        total += FileSys::GetFileSize(name);
    return total;
}

bool CAutoSaveLogic::IsSaveDue(uint64_t total) const {
    const uint64_t limit = static_cast<uint64_t>(m_nLimitMb);
    if (total <= limit * 1024 * 1024)
        return false;
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnTimer"),
                 "Total size:%llu, AutoMaxSize:%llu X 1024 X 1024",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(limit));
    return true;
}

bool CAutoSaveLogic::Save(const std::string& target) {
    CImc imc;
    if (!imc.CloseOnlineLogFile())
        return false;
    // After the close every listed file but the one now open is finished. The list comes
    // first: a file the recorder opens after it is not in it, and one opened before it is the
    // open file asked for next.
    const std::vector<std::string> listed = RecordingFiles();
    const std::string open = imc.GetLogFullPathName();
    std::vector<std::string> closed;
    for (const std::string& name : listed) {
        if (name == open || m_packed.count(name) ||
            std::find(closed.begin(), closed.end(), name) != closed.end())
            continue;
        m_packed.insert(name);
        if (FileSys::GetFileSize(name) > CLogFile::kFirstRecord)
            closed.push_back(name);
    }
    if (closed.empty()) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CAutoSaveLogic", "Save"),
                     "No closed log to save into %s.", target.c_str());
        return false;
    }
    CExporter exporter(true);
    exporter.SetLogList(closed);
    return exporter.Export(target);
}

std::string CAutoSaveLogic::ArchivePath(const std::string& folder, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char name[32] = {};
    std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &local);
    return Platform::JoinPath(folder, std::string(name) + ".zip");
}
