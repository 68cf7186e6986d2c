// Imports a recorded log for offline use: a single log (.vtq) is listed where it is; a zip
// package is unpacked by 7-Zip, its logs and indexes move into the data folder and everything
// else into the database folder. The device-0 versions and protocol come from the first log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CLogFileManager {
public:
    static constexpr int kDevices = 8;

    static CLogFileManager* Instance();
    static void DestroyInstance();

    // 1 when the log or package was imported.
    int Import(const std::string& path);
    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    std::string GetFilePathName(int index) const;
    std::string GetFileName(int index) const;
    void SetMode(const char* mode) {
        if (mode)
            m_mode = mode;
    }
    std::string GetUECPVersion(int device) const;
    std::string GetUEAPVersion(int device) const;
    int GetProtocol(int device) const;
    int IsDeviceAlive(int device) const;
    void GetDatabaseChanged(int (&flags)[kDevices]) const;
    int IsDatabaseChanged() const { return 1; }

    // The folders under the home folder.
    static std::string DatabaseFolder();
    static std::string DataFolder();
    static std::string UnpackFolder();

private:
    CLogFileManager() = default;
    int ImportZIP(const std::string& package, const std::string& databaseFolder,
                  const std::string& dataFolder, std::string& error);
    int CopyDunoUnzippedDBFiles(const std::string& unpackFolder, const std::string& databaseFolder,
                                std::string& error);
    int ReadHeader();
    std::string GetModeName() const { return std::string(); }

    std::vector<std::string> m_files;
    std::string m_mode;
    std::map<int, std::string> m_cpVersions;
    std::map<int, std::string> m_apVersions;
    std::map<int, int> m_protocols;
    int m_databaseChanged[kDevices] = {};

    static CLogFileManager* m_pInstance;
    static std::mutex ms_lock;
};
