// One log export into a zip archive: the logs (two live ones merged into one with one index),
// their receive dumps and CSV companions, the device databases, the home's config and this
// run's diagnostic logs online; the loaded log's folder offline.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CExporter {
public:
    // online: the mode to export in; none reads Common\IsOnline (default true).
    explicit CExporter(std::optional<bool> online = std::nullopt);

    // Exports these logs (oldest first) instead of asking the recorder or the loader.
    void SetLogList(std::vector<std::string> logs);

    // Blocks until the archive is at path. False for an empty path, when nothing was listed,
    // the worker did not start or failed, or 7-Zip did not leave an archive; the target is then
    // as it was and no work folder is left.
    bool Export(const std::string& path);

    const std::string& GetTarget() const { return m_strTarget; }
    const std::vector<std::string>& GetLogList() const { return m_arrLogList; }
    const std::string& GetOutputIndexName() const { return m_strOutputIndexName; }

    // The receive dumps of a log: <title>.bin and <title>_<digits>.bin in the log's folder with
    // its "vantrace_data" component replaced by "RecvDump".
    static void CollectRecvDumpFiles(std::vector<std::string>& list, const std::string& logPath);

private:
    bool InitListFile();
    bool CopyMergeCompressProc();
    bool CopyOnline(const std::string& work);

    bool m_bOnline = true;
    bool m_bLogListGiven = false;
    std::string m_strTarget;
    std::vector<int> m_arrDevices;
    std::vector<std::string> m_arrLogList;
    std::map<std::string, uint64_t> m_mapLogSizes;
    std::string m_strOutputIndexName;
    std::string m_strWork;
    std::string m_strTempArchive;
};
