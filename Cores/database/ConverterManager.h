// The per-device facade of the trace databases: folder and type, loading when the version has
// changed, record and name lookups, category trees, database files, and the ASN.1 entry points.
#pragma once

#include "Cores/database/ASN1DataCache.h"
#include "Cores/database/DBUtils.h"
#include "Cores/database/TreeSink.h"
#include "Cores/services/RWLock.h"
#include "Cores/services/SmartShell.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CConverterManager {
public:
    static CConverterManager* Instance(int device);
    static void DeleteInstance(int device);
    static int IsInstanceAlive(int device);
    static int IsAlive(int device);
    static void InitSmartShell(int count);
    static std::mutex m_InstanceCreationLock;

    explicit CConverterManager(int device);
    virtual ~CConverterManager();
    CConverterManager(const CConverterManager&) = delete;
    CConverterManager& operator=(const CConverterManager&) = delete;

    void RefreshCompilerOptions() {}

    // Folder (shared by all devices) and type.
    static void SetDBPath(const std::string& folder);
    static std::string GetDBPath();
    void SetCpDatabaseFileType(EDatabaseFileType type);
    EDatabaseFileType GetCpDatabaseFileType() const;

    // Loading and versions.
    int LoadDatabase();
    int LoadDataBase(const std::string& path);
    long GetCpVersion() const;
    uint32_t GetCpVersionFromFile();
    // With messages given, message box texts are appended there instead of shown.
    long GetCpVersionFromFile_(uint32_t& version, std::vector<std::string>* messages = nullptr);
    std::string GetDBBuildInfo() const;

    // Lookups, each on the reader side. A record stays valid for as long as it is held.
    EnumValsRecordPtr GetReportRecord(int, int messageId, bool);
    EnumValsRecordPtr GetCommandRecord(int, int messageId, bool);
    int VantraceNameToID(const std::string& module, const std::string& sub, uint32_t& moduleId,
                         uint32_t& messageId, int flag);
    int VantraceNameToIDEx(const std::string& key, uint32_t& moduleId, uint32_t& messageId,
                           int flag);
    int VantraceNameToIDArray(const std::string& module, const std::string& sub,
                              std::vector<uint32_t>& moduleIds, std::vector<uint32_t>& messageIds,
                              int, int flag);
    int GetCommandRecordReportLine(std::string& format, const std::string& module,
                                   const std::string& sub, int);
    void GetMaxVantraceIDs(int, int, int& count);
    void ParseLogNameString(const std::string& name, std::string& module, std::string& sub);
    void InitCategoryTreeCtrl(ITreeSink* tree, int kind, bool all, bool signals, bool comm, bool,
                              TreeItemMap* itemMap);
    uint32_t GetMessageIndexFromTreeItemData(uint32_t data);

    // For callers that change the database outside LoadDatabase.
    void LockToRead() { m_dbLock.WaitToRead(); }
    void LockToWrite() { m_dbLock.WaitToWrite(); }
    void Unlock() { m_dbLock.Done(); }

    // Database files.
    int UpdateDatabaseFile(const std::string& source, int device, const std::string& name, bool);
    void CopyDatabaseFiles(const std::string& destination, int);
    void SizeOfDatabaseFiles(int, std::vector<std::string>& paths, std::vector<uint32_t>& sizes,
                             uint32_t* total);

    // ASN.1, without the database lock.
    int DecodeASN1Message(const std::string& protocol, const uint8_t* data, int length,
                          std::string& text);
    int IsAsn1Message(const std::string& name);
    int GetProtString(const std::string& name, std::string& protocol);
    ASN1PKGPtr GetASN1Data(uint64_t number);
    void SetASN1Data(uint64_t number, const std::string& name, const uint8_t* data, int length);
    void ClearASN1Data();

private:
    // The device's database, created with the manager and deleted by its destructor.
    CDBUtils* DbUtils() const { return m_pDbUtils; }

    CRWLock m_dbLock;
    std::mutex m_arrayLock;
    std::mutex m_loadLock; // one load at a time, for the whole load
    int m_device;
    CDBUtils* m_pDbUtils;
    std::atomic<uint32_t> m_loadedVersion{0xFFFFFFFFu};

    static std::string ms_strDBPath;
    static std::mutex ms_csLockDBPath;
    static SmartShell<CConverterManager> m_SmartShell;
    static std::atomic<int> ms_loadCounter;
};
