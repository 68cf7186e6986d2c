// The offline loader: takes a log (.vtq) or a log package (.zip, .7z), unpacks a package with
// 7-Zip into its own folder under the unpack root, checks the log, makes sure it has a sound
// index (recovering an unfinished log first), loads the databases that belong to it and tells
// the viewers what was loaded.
#pragma once

#include "Cores/logfile/DevInf.h"
#include "Platform/Event.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CMsgNewLogLoaded;

// One log file of the loaded log.
struct CLogFileInf {
    std::string m_strFileName;
    std::string m_strFilePath;
    uint64_t m_nFileSize = 0; // 0 when the file cannot be opened
};

// What the loader needs of its wait window; the window runs on the UI thread and is driven by
// posted messages, so every call may come from the loading thread.
class IWaitIndicator {
public:
    virtual ~IWaitIndicator() = default;
    virtual void ShowWait(const std::string& caption) = 0;
    virtual void HideWait() = 0;
    // Bar at 0 with ticks of 10 every periodMs; 0 stops the ticks.
    virtual void RestartBar(uint32_t periodMs) = 0;
    // Set by the window's Cancel: ends an index build early.
    virtual Platform::Event* CancelEvent() = 0;
    // The window the index build reports its percentages to (IndexProgressCallback).
    virtual void* ProgressWindow() = 0;
};

class CLogLoader {
public:
    static constexpr uint32_t kProgressMessage = 0x0400 + 1; // WM_USER + 1
    static constexpr const char* kUnpackMarker = ".orva-unzipped";

    // Reads the settings and sweeps old unpack folders that the loader made.
    CLogLoader();
    // Removes the last unpack folder.
    ~CLogLoader();
    CLogLoader(const CLogLoader&) = delete;
    CLogLoader& operator=(const CLogLoader&) = delete;

    // 1 when the log at path was loaded.
    int Load(const std::string& path);
    void GetLoadedLogInf(CMsgNewLogLoaded* message);
    int GetLogFileInf(CLogFileInf& info, int index);
    bool IsLoading() const { return !m_loaded.IsSet(); }
    void SetWaitDialog(IWaitIndicator* dialog) { m_pWaitDialog = dialog; }

    const std::string& GetDatabaseFolder() const { return m_strDatabaseFolder; }
    const std::string& GetDescription() const { return m_strDescription; }
    const std::string& GetLastUnzippedFolder() const { return m_strLastUnzippedFolder; }

    static CLogLoader* Instance();
    static void DestroyInstance();
    static std::mutex ms_Lock;

    // The unpack root, the program's database folder (both under the home folder).
    static std::string UnpackRoot();
    static std::string ProgramDatabaseFolder();
    // Steps the tests reach on their own.
    static int IsPlainZipFormat(const std::string& folder);
    static std::string ReadLogDescription(const std::string& logPath);
    // Removes the unpack folders under root that carry the marker and whose later of access and
    // modification time is more than seconds old. Answers how many went.
    static int RemoveOldFolder(const std::string& root, int64_t seconds);

private:
    int LoadLocked(const std::string& path);
    // A failed load: ERROR line and (when box is not empty) the message box.
    int Fail(const char* location, const std::string& line, const std::string& box);
    int UnzipFile(const std::string& archive, const std::string& target, std::string& error);
    int IsValidLogFile(const std::string& path);
    static int MakesureDeviceDBExist(const std::string& folder, int device);
    int IsIldValid(const std::string& logPath);
    int CreateIldFile(const std::string& logPath, CDevInfoChunk& chunk);
    void UpdateLogHeader(const std::string& logPath, const CDevInfoChunk& chunk, bool replace);
    // Finishes a log whose offset word is 0 (a recorder ended without closing it): cut at the
    // last whole record, header appended. False when a writer still holds it.
    bool RecoverUnfinished(const std::string& logPath, bool& recovered);
    void BuildDevInfList();
    void LoadDatabases(bool package);
    void LoadDatabase(int device);
    void BuildLogInfList();
    void ArchiveDatabase(const std::string& file, int device);
    // Every entry directly in folder except indexes, rebuild markers, the unpack marker and the
    // spared path with its index and marker.
    static void CleanFolder(const std::string& folder, const std::string& spare);
    void ClearLastUnzippedDir(const std::string& spare);

    mutable std::mutex m_lock; // the lists, the map, the description
    std::vector<std::string> m_logFiles;
    std::vector<CLogFileInf> m_logInfList;
    std::vector<CDevInf> m_devInfList;
    std::map<int, std::vector<std::string>> m_ueInfo; // nothing fills it
    std::string m_strDatabaseFolder;
    std::string m_strLastUnzippedFolder;
    std::string m_strDescription;
    Platform::Event m_loaded{true, true};
    IWaitIndicator* m_pWaitDialog = nullptr;
    uint32_t m_nLastCpVersion = 0;
    uint8_t m_bCpChanged = 0;
    uint64_t m_nRecoveredCut = 0; // bytes the last recovery cut

    long m_nShowRangeSelThreshSizeInMB = 50;
    bool m_bShowRangeSelNextTime = true;
    long m_nShowSplitterThreshSizeInMB = 270;

    static CLogLoader* ms_pInstance;
};
