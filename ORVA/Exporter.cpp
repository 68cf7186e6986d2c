// One log export: gathering into a work folder of its own, merging, packing, and putting the
// archive over the target.
#include "ORVA/Exporter.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/ThreadUtil.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/ExportManager.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Builds one export archive in stages: a hidden work folder beside the target is filled, packed
// into a temporary zip next to it and deleted, and the zip is then renamed over the target. Export
// runs on the caller's thread and waits while CopyMergeCompressProc gathers and packs on a worker.
// The two share the object's members, which Export sets before the worker starts and reads after
// it has ended. InitListFile has to succeed before either way of gathering, online or offline,
// because both take the first or last log without checking for an empty list.
std::string WithExtension(const std::string& path, const char* extension) {
    std::string out = path;
    FileSys::ReplaceExtension(out, extension);
    return out;
}

// Lives on Export's stack and is handed to the worker by address, so Export may not return before
// the thread has ended. An exception is kept apart from a plain false result, but either one fails
// the export.
struct WorkerCall {
    CExporter* exporter;
    bool (CExporter::*proc)();
    bool result = false;
    bool failed = false;
};

} // namespace

CExporter::CExporter(std::optional<bool> online) {
    if (online) {
        m_bOnline = *online;
    } else {
        // Without a configuration object the mode falls back to online, the same as for a missing
        // attribute.
        CXmlConfig* config = CXmlConfig::Instance();
        m_bOnline = config ? config->GetAttributeBool("Common\\IsOnline", true) : true;
    }
}

void CExporter::SetLogList(std::vector<std::string> logs) {
    m_arrLogList = std::move(logs);
    m_bLogListGiven = true;
}

void CExporter::CollectRecvDumpFiles(std::vector<std::string>& list, const std::string& logPath) {
    fs::path folder = fs::path(logPath).parent_path();
    fs::path dumps;
    // Whole path components are compared: "/x/vantrace_data/run" becomes "/x/RecvDump/run", while
    // a folder called "vantrace_data2" stays as it is.
    for (const fs::path& part : folder)
        dumps /= part == "vantrace_data" ? fs::path("RecvDump") : part;
    const std::string title = fs::path(logPath).stem().string();
    std::error_code ec;
    fs::directory_iterator it(dumps, ec);
    // A log without a dump folder is a normal case and leaves the list unchanged.
    if (ec)
        return;
    std::vector<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code kind;
        if (!it->is_regular_file(kind))
            continue;
        const std::string name = it->path().filename().string();
        // The length test comes first because it keeps the subtractions below from wrapping
        // around. For the title "run" the shortest name that passes is "run.bin".
        if (name.size() < title.size() + 4 || name.compare(0, title.size(), title) != 0 ||
            name.compare(name.size() - 4, 4, ".bin") != 0)
            continue;
        // With the title "run", "run_12.bin" leaves "_12" and matches. "run_.bin" leaves "_",
        // "run2.bin" leaves "2" and "run_a.bin" leaves "_a", and none of these match.
        const std::string middle = name.substr(title.size(), name.size() - title.size() - 4);
        bool matches = middle.empty();
        if (middle.size() > 1 && middle[0] == '_') {
            matches = true;
            for (size_t i = 1; i < middle.size(); ++i)
                matches = matches && std::isdigit(static_cast<unsigned char>(middle[i]));
        }
        if (matches)
            found.push_back(it->path().string());
    }
    // Directory order is unspecified, so the names are sorted as text, which puts run_10.bin
    // before run_2.bin. Entries the caller already had keep their place in front.
    std::sort(found.begin(), found.end());
    list.insert(list.end(), found.begin(), found.end());
}

bool CExporter::InitListFile() {
    m_arrDevices.clear();
    if (m_bOnline)
        m_arrDevices.push_back(0);
    // The flag decides, not the list's length: an empty list passed to SetLogList fails the export
    // below instead of falling back to the manager's logs.
    if (!m_bLogListGiven) {
        m_arrLogList.clear();
        m_mapLogSizes.clear();
        CExportManager::Instance().GetLogNames(m_bOnline, m_arrLogList, m_mapLogSizes);
    } else {
        for (const std::string& log : m_arrLogList)
            m_mapLogSizes[log] = FileSys::GetFileSize(log);
    }
    if (m_arrLogList.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "InitListFile"), "vtq log count is: %d.",
                     0);
        return false;
    }
    // The last log names the index, so a list ending in "b.vtq" gives "b.lif".
    m_strOutputIndexName = WithExtension(fs::path(m_arrLogList.back()).filename().string(), "lif");
    Logging::Log(LOG_INFO, LOG_LOCATION("CExporter", "InitListFile"),
                 "vtq file count: %d, OutPutFileName: %s", static_cast<int>(m_arrLogList.size()),
                 m_strOutputIndexName.c_str());
    return true;
}

bool CExporter::CopyOnline(const std::string& work) {
    CExportManager& manager = CExportManager::Instance();
    for (int device : m_arrDevices)
        if (CConverterManager::IsInstanceAlive(device))
            CConverterManager::Instance(device)->CopyDatabaseFiles(work, device);

    for (const std::string& log : m_arrLogList) {
        std::vector<std::string> dumps;
        // Dumps and the CSV file are optional companions of a log; one that does not exist is
        // passed over.
        CollectRecvDumpFiles(dumps, log);
        for (const std::string& dump : dumps)
            manager.CopyAndRenameExportFile(
                dump, Platform::JoinPath(work, fs::path(dump).filename().string()),
                LOG_LOCATION("CExporter", "CopyMergeCompressProc"));
        const std::string csv = WithExtension(log, "csv");
        std::error_code ec;
        if (fs::is_regular_file(csv, ec))
            manager.CopyAndRenameExportFile(
                csv, Platform::JoinPath(work, fs::path(csv).filename().string()),
                LOG_LOCATION("CExporter", "CopyMergeCompressProc"));
    }

    // The merged log takes the name of the last log in the list, which matches the index name
    // chosen in InitListFile.
    const std::string newest =
        Platform::JoinPath(work, fs::path(m_arrLogList.back()).filename().string());
    const std::string index = Platform::JoinPath(work, m_strOutputIndexName);
    bool packed = false;
    // A single log needs no merging; packed then stays false and the plain copy below handles it.
    if (m_arrLogList.size() > 1) {
        std::vector<uint32_t> bases;
        // The order matters: the bases handed to the index merge come from the log merge, and a
        // failed log merge skips the index merge.
        packed = manager.MergeLogFiles(m_arrLogList, newest, bases) &&
                 manager.MergeIndexFiles(m_arrLogList, bases, newest, index);
        if (!packed) {
            // Unsound logs go as they are, each with its own index.
            std::error_code ec;
            // What a failed merge left behind is cleared because the plain copy below writes the
            // last log and its index under these same two names.
            fs::remove(newest, ec);
            fs::remove(index, ec);
        }
    }
    if (!packed)
        for (const std::string& log : m_arrLogList) {
            const std::string name = fs::path(log).filename().string();
            manager.CopyAndRenameExportFile(log, Platform::JoinPath(work, name),
                                            LOG_LOCATION("CExporter", "CopyMergeCompressProc"));
            manager.CopyAndRenameExportFile(WithExtension(log, "lif"),
                                            Platform::JoinPath(work, WithExtension(name, "lif")),
                                            LOG_LOCATION("CExporter", "CopyMergeCompressProc"));
        }

    const std::string home = Platform::HomeFolder();
    // CopyFolder takes the destination first and the source second.
    manager.CopyFolder(Platform::JoinPath(work, "Config"), Platform::JoinPath(home, "config"),
                       LOG_LOCATION("CExporter", "CopyMergeCompressProc"));

    const std::string logging = manager.GetLoggingPath();
    if (!logging.empty()) {
        std::error_code ec;
        // With the home at "/orva", logs in "/orva/Logs/r1" land in "Logs/r1" of the work folder.
        // A folder outside the home gives a path starting with "..", which would climb out of the
        // work folder, so "/var/diag" becomes "Logs/diag" instead.
        fs::path relative = fs::relative(logging, home, ec);
        if (ec || relative.empty() || *relative.begin() == "..")
            relative = fs::path("Logs") / fs::path(logging).filename();
        const std::string destination = (fs::path(work) / relative).string();
        Logging::Log(LOG_INFO, LOG_LOCATION("CExporter", "CopyMergeCompressProc"),
                     "Src Log path: %s.", logging.c_str());
        Logging::Log(LOG_INFO, LOG_LOCATION("CExporter", "CopyMergeCompressProc"),
                     "Dest Log path: %s.", destination.c_str());
        manager.CopyFolder(destination, logging,
                           LOG_LOCATION("CExporter", "CopyMergeCompressProc"));
    }
    return true;
}

// Runs on the worker thread. Each stage depends on the one before, so a failed gathering is not
// packed, and the result travels back to Export through WorkerCall.
bool CExporter::CopyMergeCompressProc() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CExporter", "CopyMergeCompressProc"),
                 ": EnterThread(TID#%d)", static_cast<int>(Platform::CurrentThreadId()));
    bool ok = InitListFile();
    if (ok) {
        if (m_bOnline) {
            ok = CopyOnline(m_strWork);
        } else {
            // The target may lie inside the loaded log's folder: the export's own files stay out.
            ok = CExportManager::Instance().CopyFolder(
                m_strWork, fs::path(m_arrLogList.front()).parent_path().string(),
                LOG_LOCATION("CExporter", "CopyMergeCompressProc"),
                {m_strWork, m_strTempArchive, m_strTarget});
        }
    }
    if (ok)
        ok = CExportManager::Instance().CompressFiles(m_strTempArchive, m_strWork);
    Logging::Log(LOG_INFO, LOG_LOCATION("CExporter", "CopyMergeCompressProc"),
                 ": ExitThread(TID#%d)", static_cast<int>(Platform::CurrentThreadId()));
    return ok;
}

bool CExporter::Export(const std::string& path) {
    if (path.empty())
        return false;
    CExportManager& manager = CExportManager::Instance();
    m_strTarget = fs::path(path).lexically_normal().string();
    const fs::path target(m_strTarget);
    // Normalizing can leave a bare file name: "logs/../out.zip" becomes "out.zip", whose parent is
    // empty and has to be written as ".".
    const std::string folder =
        target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    if (!manager.MakeSureFolderExists(folder))
        return false;
    std::string work =
        (fs::path(folder) / ("." + target.stem().string() + "-export-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place and creates the folder, so two exports to the
    // same target get different ones. For "/data/run.zip" the name starts with
    // "/data/.run-export-".
    if (mkdtemp(work.data()) == nullptr) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "Export"),
                     "Cannot make a work folder beside %s.", m_strTarget.c_str());
        return false;
    }
    m_strWork = work;
    // The zip lies beside the work folder and not in it, so it cannot pack itself, and it shares
    // the folder's unique name.
    m_strTempArchive = work + ".zip";
    std::error_code ec;
    fs::remove(m_strTempArchive, ec);

    WorkerCall call{this, &CExporter::CopyMergeCompressProc};
    Platform::Thread worker = BeginThread(
        [](void* param) -> unsigned {
            WorkerCall& c = *static_cast<WorkerCall*>(param);
            try {
                c.result = (c.exporter->*c.proc)();
            } catch (const std::exception& e) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "CopyMergeCompressThreadProc"),
                             "Exception throw from ThreadFunc. %s", e.what());
                c.failed = true;
            }
            return 0;
        },
        &call, 0);
    bool ok = false;
    if (!worker.IsValid()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "Export"),
                     "The export worker did not start.");
    } else {
        // Waits in slices of 1000 without an overall limit, since call and the members belong to
        // the worker until it ends.
        while (!worker.WaitFor(1000)) {
        }
        ok = call.result && !call.failed;
    }
    // Done after success and failure alike. A folder that cannot be deleted is logged but does not
    // change the result.
    if (!manager.DeleteDirectory(m_strWork))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "Export"),
                     "Delete Output folder: %s fail.", m_strWork.c_str());
    // The zip lies in the target's own folder, so the rename stays within one directory and
    // replaces an existing target in one step.
    if (ok) {
        // A fresh archive over the target: 7-Zip's "a" into an old one kept its stale entries.
        fs::rename(m_strTempArchive, m_strTarget, ec);
        if (ec) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CExporter", "Export"),
                         "Cannot put the archive at %s: %s", m_strTarget.c_str(),
                         ec.message().c_str());
            ok = false;
        }
    }
    // Also reached after a failed rename, so the temporary zip does not stay behind.
    if (!ok)
        fs::remove(m_strTempArchive, ec);
    return ok;
}
