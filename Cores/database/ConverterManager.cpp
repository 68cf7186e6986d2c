// The converter manager: loading the device's text trace database when its version changed,
// and the lookups every decoder goes through.
#include "Cores/database/ConverterManager.h"

#include "Cores/database/ASN1Handler.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Platform/UserNotifier.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

// Both tables live in this file, in this order: the managers' table is destroyed first, and a
// manager's destructor still deletes its device's database.
SmartShell<CDBUtils> CDBUtils::m_SmartShell;
SmartShell<CConverterManager> CConverterManager::m_SmartShell;

// Passed to GetOrCreate by Instance, and shared by the managers of all devices.
std::mutex CConverterManager::m_InstanceCreationLock;
// One folder for all devices; read and write it through GetDBPath and SetDBPath, which hold
// ms_csLockDBPath.
std::string CConverterManager::ms_strDBPath;
std::mutex CConverterManager::ms_csLockDBPath;
// Numbers the LoadDatabase calls across devices, so that the log lines of overlapping loads can be
// told apart.
std::atomic<int> CConverterManager::ms_loadCounter{0};

namespace {

// Stands for "no version known". LoadDatabase never treats it as a match, so an unknown version
// cannot pass for an unchanged database.
constexpr uint32_t kNoVersion = 0xFFFFFFFFu;

// The constructor reads this key and SetCpDatabaseFileType writes it, so both must build it here.
// Device 0 gives Common\DatabaseFileType\Device0\Comm.
std::string TypeSettingKey(int device) {
    char key[64];
    std::snprintf(key, sizeof key, "Common\\DatabaseFileType\\Device%d\\Comm", device);
    return key;
}

// A database file name as the callers pass it: one name, no folder.
bool IsPlainFileName(const std::string& name) {
    // UpdateDatabaseFile appends the name to the DB folder, so anything with a slash of either
    // kind, such as "..\x", is refused, as are the two dot names.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

} // namespace

// ---- instances ----

CConverterManager* CConverterManager::Instance(int device) {
    try {
        return m_SmartShell.GetOrCreate(device, m_InstanceCreationLock, [](int d) {
            return std::make_unique<CConverterManager>(d);
        });
    } catch (...) {
        // Saved first, since later calls may overwrite errno. The caller gets a null pointer after
        // the message and has to check for it.
        const int error = errno;
        Platform::ShowMessage(std::system_category().message(error), "",
                              Platform::MB_ICONINFORMATION);
        return nullptr;
    }
}

void CConverterManager::DeleteInstance(int device) {
    // The range tests come first, so IsAlive and DeleteInstance are reached only with an index
    // inside the table. Other numbers are ignored without an error.
    if (device >= 0 && device < m_SmartShell.GetSize() && m_SmartShell.IsAlive(device))
        m_SmartShell.DeleteInstance(device);
}

int CConverterManager::IsInstanceAlive(int device) {
    return m_SmartShell.IsAlive(device) ? 1 : 0;
}

int CConverterManager::IsAlive(int device) {
    return IsInstanceAlive(device);
}

// Sets the table size that DeleteInstance checks device numbers against.
void CConverterManager::InitSmartShell(int count) {
    m_SmartShell.SetSize(count);
}

CConverterManager::CConverterManager(int device)
    : m_device(device), m_pDbUtils(CDBUtils::Instance(device)) {
    int value = 0;
    if (CXmlConfig* config = CXmlConfig::Instance())
        value = config->GetAttributeInt(TypeSettingKey(device), 0);
    // Only a stored 1 selects Access; a missing setting or another number means text. The call
    // also writes the chosen type back to the configuration.
    SetCpDatabaseFileType(value == 1 ? DATABASE_ACCESS : DATABASE_TEXT);
    // Every swap of the tables then excludes the lookups, which read them without more locking.
    if (m_pDbUtils)
        m_pDbUtils->SetSwapLock(&m_dbLock);
}

CConverterManager::~CConverterManager() {
    // An exception leaving a destructor would end the program, so failures while deleting the
    // database are logged and go no further.
    try {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "~CConverterManager"),
                     "Delete DBUtils, Device%d", m_device);
        // Waits for lookups still reading the tables and keeps new ones out while the database is
        // deleted. m_dbLock is a member and therefore outlives this body, so CDBUtils can still
        // hold its pointer to it until then.
        CRWWriteLock write(m_dbLock);
        CDBUtils::DeleteInstance(m_device);
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "~CConverterManager"),
                     "dtor return, Device%d", m_device);
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CConverterManager", "~CConverterManager"),
                     "Exception thrown from ~CConverterManager");
    }
}

// ---- folder and type ----

void CConverterManager::SetDBPath(const std::string& folder) {
    std::lock_guard<std::mutex> lock(ms_csLockDBPath);
    ms_strDBPath = folder;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new folder.
std::string CConverterManager::GetDBPath() {
    std::lock_guard<std::mutex> lock(ms_csLockDBPath);
    return ms_strDBPath;
}

// Changes the type in the running database and in the configuration, from which the next
// constructor reads it. It loads nothing; that takes a call to LoadDatabase.
void CConverterManager::SetCpDatabaseFileType(EDatabaseFileType type) {
    if (CDBUtils* db = DbUtils())
        db->SetCpDatabaseFileType(type);
    if (CXmlConfig* config = CXmlConfig::Instance())
        config->SetAttribute(TypeSettingKey(m_device), std::to_string(static_cast<int>(type)));
}

EDatabaseFileType CConverterManager::GetCpDatabaseFileType() const {
    CDBUtils* db = DbUtils();
    return db ? db->GetCpDatabaseFileType() : DATABASE_TEXT;
}

// ---- loading and versions ----

int CConverterManager::LoadDatabase() {
    // The increment is atomic, so two devices loading at once get different session numbers.
    const int session = ++ms_loadCounter;
    const std::string folder = GetDBPath();
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                 "WaitToWrite (Device%d, ThreadID:%u). SessionID:%d", m_device,
                 Platform::CurrentThreadId(), session);

    // Message boxes wait until every lock is released: a UI thread that waits for a lookup or a
    // load must still be able to show them.
    std::vector<std::string> messages;
    // Stays 0 unless the version is unchanged or the parse succeeds; a missing file, a failed
    // version check and the Access type all end with 0.
    int result = 0;
    {
        // Lets one load run at a time for this manager, from the version check to the swap.
        // Otherwise two threads could both find a new version and parse the same file twice.
        // Lookups do not take this lock, so a long load does not hold them up.
        std::lock_guard<std::mutex> load(m_loadLock);
        CDBUtils* db = DbUtils();
        uint32_t fileVersion = kNoVersion;
        // Reads only the version from the file, so an unchanged database costs no full parse.
        // Errors are collected in messages for display after the locks are gone.
        const long code = GetCpVersionFromFile_(fileVersion, &messages);
        if (code != CDBUtils::ERR_NO_ERROR) {
            const char* cause = CDBUtils::ErrorCodeString(code);
            Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                         "GetCpVersionFromFile_ return %s", cause);
            const std::string text =
                std::string("Load Database failed due to:\nGetCpVersionFromFile_ return ") + cause;
            Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterManager", "LoadDatabase"), "%s",
                         text.c_str());
            messages.push_back(text);
        } else {
            const EDatabaseFileType type = db->GetCpDatabaseFileType();
            const std::string path =
                type == DATABASE_TEXT ? Platform::JoinPath(folder, "reports.txt") : std::string();
            const uint32_t loaded = m_loadedVersion.load();
            // With 0x10 loaded and 0x10 in the file, nothing is parsed, the ASN.1 cache is kept
            // and the call counts as a success. The version alone decides; a changed folder plays
            // no part.
            if (loaded != kNoVersion && loaded == fileVersion) {
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                             "Cancelled Load database due to CpVersion and ApVersion not changed");
                result = 1;
            } else {
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                             "CDBUtils LoadDatabase ... (Device%d, VER:0x%08X, Path: %s)", m_device,
                             fileVersion, folder.c_str());
                if (type == DATABASE_TEXT && !path.empty() && FileSys::FileExist(path)) {
                    // Parsed aside: lookups go on answering from the current set meanwhile, and
                    // only the swap excludes them.
                    std::string error;
                    std::unique_ptr<CTextDbTables> tables;
                    result = db->ParseText(path, error, tables);
                    // Taken only after parsing, and held over both the swap and the version
                    // update, so that no lookup sees the tables being exchanged.
                    CRWWriteLock write(m_dbLock);
                    if (tables)
                        db->InstallTables(std::move(tables));
                    // GetCpVersion is asked after the swap. On a failed parse m_loadedVersion
                    // keeps its earlier value, so a file with another version is tried again at
                    // the next call.
                    if (result)
                        m_loadedVersion.store(static_cast<uint32_t>(db->GetCpVersion()));
                } else if (type == DATABASE_ACCESS) {
                    Logging::Log(LOG_WARN, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                                 "Access databases are not available");
                }
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                             "Finished CDBUtil LoadDatabase (Device%d)", m_device);
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CConverterManager", "LoadDatabase"),
                             "LoadDatabase Done. SessionID:%d", session);
                // Empties the cache after every load attempt, even a failed one, but not when the
                // load was cancelled as unchanged. The cache is reached without a device number,
                // so entries stored through other managers go too.
                ClearASN1Data();
            }
        }
    }
    for (const std::string& text : messages)
        Platform::ShowMessage(text, "ORVA", Platform::MB_OK);
    return result;
}

// Loads the named text file directly, without comparing versions. It leaves m_loadedVersion alone,
// so a later LoadDatabase still compares with the version from its own last successful load. The
// error text is dropped; the caller sees only the result.
int CConverterManager::LoadDataBase(const std::string& path) {
    CDBUtils* db = DbUtils();
    if (db == nullptr || db->GetCpDatabaseFileType() != DATABASE_TEXT)
        return 0;
    if (path.empty() || !FileSys::FileExist(path))
        return 0;
    std::string error;
    return db->BuildCpDBFromText(path, error);
}

// The version held by the database in memory, or 0 without one; GetCpVersionFromFile asks the file
// on disk instead.
long CConverterManager::GetCpVersion() const {
    CDBUtils* db = DbUtils();
    return db ? db->GetCpVersion() : 0;
}

// Gives kNoVersion when no folder is set and for the Access type, so callers must not take the
// result for a real version unchecked.
uint32_t CConverterManager::GetCpVersionFromFile() {
    const std::string folder = GetDBPath();
    if (folder.empty())
        return kNoVersion;
    CDBUtils* db = DbUtils();
    const EDatabaseFileType type = db->GetCpDatabaseFileType();
    const std::string path =
        Platform::JoinPath(folder, type == DATABASE_TEXT ? "reports.txt" : "UE_Commands.mdb");
    CRWReadLock read(m_dbLock);
    return type == DATABASE_TEXT ? db->ReadCpVersion(path) : kNoVersion;
}

// Returns an error code and delivers the version through the reference, unlike
// GetCpVersionFromFile. On the two early returns version is left untouched, which is why
// LoadDatabase presets it to kNoVersion.
long CConverterManager::GetCpVersionFromFile_(uint32_t& version,
                                              std::vector<std::string>* messages) {
    const std::string folder = GetDBPath();
    if (folder.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterManager", "GetCpVersionFromFile_"),
                     "strDBPath is empty");
        return CDBUtils::ERR_FILE_NOT_EXISTS;
    }
    CDBUtils* db = DbUtils();
    const EDatabaseFileType type = db->GetCpDatabaseFileType();
    std::string path;
    if (type == DATABASE_ACCESS)
        path = Platform::JoinPath(folder, "UE_Commands.mdb");
    else if (type == DATABASE_TEXT)
        path = Platform::JoinPath(folder, "reports.txt");
    else
        return CDBUtils::ERR_INVALID_ARGUMENT;
    return db->GetCpVersionFromFile(path, version, messages);
}

std::string CConverterManager::GetDBBuildInfo() const {
    CDBUtils* db = DbUtils();
    return db ? db->GetBuildInfo() : std::string();
}

// ---- lookups ----

EnumValsRecordPtr CConverterManager::GetReportRecord(int, int messageId, bool) {
    // The lock has to cover both fetching the table set and searching it, because LoadDatabase
    // replaces the set under the write lock. The other lookups that use TablesUnderSwapLock follow
    // the same rule.
    CRWReadLock read(m_dbLock);
    // The last argument picks the kind of record: 1 for reports here, 0 for commands in
    // GetCommandRecord. The unnamed parameters have no effect in either.
    return CDBUtils::RecordOf(DbUtils()->TablesUnderSwapLock(), static_cast<unsigned>(messageId),
                              1);
}

EnumValsRecordPtr CConverterManager::GetCommandRecord(int, int messageId, bool) {
    CRWReadLock read(m_dbLock);
    return CDBUtils::RecordOf(DbUtils()->TablesUnderSwapLock(), static_cast<unsigned>(messageId),
                              0);
}

int CConverterManager::VantraceNameToID(const std::string& module, const std::string& sub,
                                        uint32_t& moduleId, uint32_t& messageId, int flag) {
    CRWReadLock read(m_dbLock);
    return DbUtils()->TablesUnderSwapLock()->VantraceNameToID(module, sub, moduleId, messageId,
                                                              flag);
}

int CConverterManager::VantraceNameToIDEx(const std::string& key, uint32_t& moduleId,
                                          uint32_t& messageId, int flag) {
    CRWReadLock read(m_dbLock);
    return DbUtils()->TablesUnderSwapLock()->VantraceNameToIDEx(key, moduleId, messageId, flag);
}

int CConverterManager::VantraceNameToIDArray(const std::string& module, const std::string& sub,
                                             std::vector<uint32_t>& moduleIds,
                                             std::vector<uint32_t>& messageIds, int ignored,
                                             int flag) {
    // Lets one array lookup run at a time for this manager, using a lock of its own.
    std::lock_guard<std::mutex> lock(m_arrayLock);
    return DbUtils()->VantraceNameToIDArray(module, sub, moduleIds, messageIds, ignored, flag);
}

int CConverterManager::GetCommandRecordReportLine(std::string& format, const std::string& module,
                                                  const std::string& sub, int) {
    CRWReadLock read(m_dbLock);
    return DbUtils()->TablesUnderSwapLock()->GetCommandRecordReportLine(format, module, sub);
}

// Delivers the number of IDs in the current set, not the highest ID; the two unnamed arguments
// have no effect.
void CConverterManager::GetMaxVantraceIDs(int, int, int& count) {
    CRWReadLock read(m_dbLock);
    count = static_cast<int>(DbUtils()->TablesUnderSwapLock()->IdCount());
}

void CConverterManager::ParseLogNameString(const std::string& name, std::string& module,
                                           std::string& sub) {
    // A static call that needs no instance, so it works before a database is loaded and takes no
    // lock here.
    CDBUtils::ParseLogNameString(name, module, sub);
}

void CConverterManager::InitCategoryTreeCtrl(ITreeSink* tree, int kind, bool all, bool signals,
                                             bool comm, bool ignored, TreeItemMap* itemMap) {
    // The tree is filled from the set current now, with no lock held while the tree is called.
    DbUtils()->InitCategoryTreeCtrl(tree, kind, all, signals, comm, ignored, itemMap);
}

uint32_t CConverterManager::GetMessageIndexFromTreeItemData(uint32_t data) {
    CRWReadLock read(m_dbLock);
    return DbUtils()->GetMessageIndexFromTreeItemData(data);
}

// ---- database files ----

int CConverterManager::UpdateDatabaseFile(const std::string& source, int device,
                                          const std::string& name, bool) {
    // Only device 0 is accepted; the cast turns negative numbers into large ones, which are
    // refused as well.
    if (!FileSys::FileExist(source) || static_cast<unsigned>(device) != 0u)
        return 0;
    if (!IsPlainFileName(name)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CConverterManager", "UpdateDatabaseFile"),
                     "Refused database file name: %s", name.c_str());
        return 0;
    }
    // The target is the DB folder under the home folder, whatever SetDBPath has set.
    const std::string destination =
        Platform::JoinPath(Platform::JoinPath(Platform::HomeFolder(), "DB"), name);
    // Keeps this manager's GetCpVersionFromFile and CopyDatabaseFiles, which hold the read lock,
    // from reading a half-written file. Copying does not load: the new contents count only after
    // LoadDatabase.
    CRWWriteLock write(m_dbLock);
    return CDBUtils::CopyOverFile(source, destination) ? 1 : 0;
}

void CConverterManager::CopyDatabaseFiles(const std::string& destination, int) {
    // Holds off UpdateDatabaseFile on the same manager until the copies are finished.
    CRWReadLock read(m_dbLock);
    const std::string folder = GetDBPath();
    if (GetCpDatabaseFileType() == DATABASE_TEXT) {
        FileSys::CopyFileW(Platform::JoinPath(folder, "reports.txt"), destination);
    } else {
        FileSys::CopyFileW(Platform::JoinPath(folder, "UE_Commands.mdb"), destination);
        FileSys::CopyFileW(Platform::JoinPath(folder, "NVM.mdb"), destination);
    }
}

void CConverterManager::SizeOfDatabaseFiles(int, std::vector<std::string>& paths,
                                            std::vector<uint32_t>& sizes, uint32_t* total) {
    if (GetCpDatabaseFileType() == DATABASE_TEXT) {
        CRWReadLock read(m_dbLock);
        const std::string path = Platform::JoinPath(GetDBPath(), "reports.txt");
        // The lists may come filled from earlier calls, and managers share one folder. A path
        // already listed ends the call with both lists and total unchanged.
        for (const std::string& known : paths)
            if (known == path)
                return;
        // paths and sizes run in parallel, so every path needs its size at the same index.
        paths.push_back(path);
        sizes.push_back(static_cast<uint32_t>(FileSys::GetFileSize(path) & 0xFFFFFFFFu));
    }
    if (total)
        for (uint32_t size : sizes)
            *total += size;
}

// ---- ASN.1 ----

int CConverterManager::DecodeASN1Message(const std::string& protocol, const uint8_t* data,
                                         int length, std::string& text) {
    // The handler is reached without a device number, and neither m_dbLock nor the loaded tables
    // are used here. The same goes for the two calls below.
    return CASN1Handler::Instance()->DecodeASN1Message(protocol, data, length, text);
}

int CConverterManager::IsAsn1Message(const std::string& name) {
    return CASN1Handler::Instance()->IsAsn1Message(name);
}

int CConverterManager::GetProtString(const std::string& name, std::string& protocol) {
    return CASN1Handler::Instance()->GetProtString(name, protocol);
}

// Looks up by the number given to SetASN1Data. Entries do not outlast a database load, since
// LoadDatabase calls ClearASN1Data.
ASN1PKGPtr CConverterManager::GetASN1Data(uint64_t number) {
    return CASN1DataCache::Instance()->GetASN1Data(number);
}

void CConverterManager::SetASN1Data(uint64_t number, const std::string& name, const uint8_t* data,
                                    int length) {
    CASN1DataCache::Instance()->SetASN1Data(number, name, data, length);
}

void CConverterManager::ClearASN1Data() {
    CASN1DataCache::Instance()->ClearASN1Data();
}
