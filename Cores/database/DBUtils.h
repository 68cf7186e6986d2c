// The text trace database: reports.txt read into an immutable set of lookup tables, and the
// per-device object that answers lookups from the set loaded last.
#pragma once

#include "Cores/database/TreeSink.h"
#include "Cores/services/RWLock.h"
#include "Cores/services/SmartShell.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Print level of a trace message as the database names it.
enum Tag_PrintLevel : int {
    P_DEBUG = 0,
    P_INFO = 1,
    P_VALUE = 2,
    P_WARNING = 4,
    P_ERROR = 5,
};

// Kind of the device's trace database; mirrored in the settings file.
enum EDatabaseFileType : int {
    DATABASE_TEXT = 0,   // reports.txt
    DATABASE_ACCESS = 1, // UE_Commands.mdb with NVM.mdb
};

// One EnumVals line of reports.txt.
struct EnumValsRecord {
    int32_t m_moduleId = 0;
    int32_t m_messageId = 0;
    uint8_t m_kind = 0; // 0 report (sent by the target), 1 command (sent to the target)
    std::string m_formatLine;
    int m_printLevel = P_DEBUG; // Tag_PrintLevel
    std::string m_moduleName;
    std::string m_subName;
    int m_option = 0;
};

class CTextDbTables;

// A record together with the table set that owns it: valid for as long as it is held, whatever
// loads happen meanwhile.
using EnumValsRecordPtr = std::shared_ptr<const EnumValsRecord>;
using TextDbTablesPtr = std::shared_ptr<const CTextDbTables>;

// The tables of one load of reports.txt. Built once, then only read, from any thread.
class CTextDbTables {
public:
    using Category = std::map<std::string, const EnumValsRecord*, std::less<>>; // sub name
    using CategoryTable = std::map<std::string, Category, std::less<>>;         // module name

    // The record that holds id in the message-id table (the first line with that id).
    const EnumValsRecord* FindById(int32_t id) const;
    // The same when that record is a report (kind 0) or a command (kind 1), told from the index
    // alone.
    const EnumValsRecord* FindReportById(int32_t id) const;
    const EnumValsRecord* FindCommandById(int32_t id) const;
    // The record of the name table for "module_sub" (the first line with that key).
    const EnumValsRecord* FindByName(const std::string& key) const;

    // The lookups of the database, on this set. flag non-zero selects reports (kind 0), 0
    // commands (kind 1; in the category lookups any non-zero kind).
    const EnumValsRecord* FindRecord(int32_t id, int flag) const;
    int VantraceNameToID(const std::string& module, const std::string& sub, uint32_t& moduleId,
                         uint32_t& messageId, int flag) const;
    int VantraceNameToIDEx(const std::string& key, uint32_t& moduleId, uint32_t& messageId,
                           int flag) const;
    int VantraceNameToIDArray(const std::string& module, const std::string& sub,
                              std::vector<uint32_t>& moduleIds, std::vector<uint32_t>& messageIds,
                              int flag) const;
    int GetCommandRecordReportLine(std::string& format, const std::string& module,
                                   const std::string& sub) const;

    // The records of the message-id table in increasing id order.
    const std::vector<const EnumValsRecord*>& RecordsById() const { return m_byIdOrder; }
    size_t IdCount() const { return m_byIdOrder.size(); }
    const CategoryTable& ReportCategories() const { return m_reportCategories; }
    const CategoryTable& CommandCategories() const { return m_commandCategories; }
    uint32_t Version() const { return m_version; }
    const std::string& BuildInfo() const { return m_buildInfo; }
    // Distinguishes the sets installed in one process.
    uint64_t Generation() const { return m_generation; }
    // True when a crafted file crowded the hashed id or name index and lookups search a sorted
    // one instead.
    bool IdIndexIsSorted() const { return m_idSorted; }
    bool NameIndexIsSorted() const { return !m_nameSorted.empty(); }

private:
    friend class CDBUtils;

    // The record's kind rides in the slot, so that a lookup by kind reads one cache line.
    struct IdSlot {
        int32_t id;
        uint32_t entry; // index into m_records and the kind flags; kEmptySlot when free
    };
    static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
    static constexpr uint32_t kReportFlag = 0x80000000u;
    static constexpr uint32_t kCommandFlag = 0x40000000u;
    static constexpr uint32_t kIndexMask = 0x3FFFFFFFu; // far beyond any file's line count
    // Longest probe run a hashed index accepts: every entry lies this close to its home slot,
    // so a file of N records is indexed in O(N) probes whatever its ids and names.
    static constexpr uint32_t kMaxProbe = 64;

    const IdSlot* FindSlot(int32_t id) const;

    // Fills every index from m_records.
    void BuildIndexes();

    std::vector<EnumValsRecord> m_records; // in line order
    std::vector<IdSlot> m_idSlots;         // open addressing, a power of two in size
    bool m_idSorted = false;               // m_idSlots holds the entries sorted by id instead
    uint32_t m_idShift = 32;
    std::vector<const EnumValsRecord*> m_byIdOrder;
    struct NameSlot {
        uint32_t hash;  // low half of the key's hash
        uint32_t entry; // index into m_records; kEmptySlot when free
    };
    std::vector<NameSlot> m_nameSlots; // open addressing, a power of two in size
    uint32_t m_nameShift = 64;
    // Used instead of m_nameSlots when not empty: key and record index, sorted by key.
    std::vector<std::pair<std::string, uint32_t>> m_nameSorted;
    CategoryTable m_reportCategories;
    CategoryTable m_commandCategories;
    uint32_t m_version = 0;
    std::string m_buildInfo;
    bool m_hasVersion = false;
    bool m_hasBuildInfo = false;
    uint64_t m_generation = 0;
};

class CDBUtils {
public:
    enum EErrorCode : long {
        ERR_NO_ERROR = 0,
        ERR_INVALID_ARGUMENT = 1,
        ERR_FILE_NOT_EXISTS = 2,
        ERR_OPEN_FILE_FAILED = 3,
        ERR_TABLE_NOT_EXISTS = 4,
        ERR_UNKNOWN = 5,
    };
    // The text of a code; "Unknown Error" for a value outside the list.
    static const char* ErrorCodeString(long code);

    static CDBUtils* Instance(int device);
    // Called by the device's converter manager, which keeps the instance while it lives.
    static void DeleteInstance(int device);

    explicit CDBUtils(int device);
    ~CDBUtils();
    CDBUtils(const CDBUtils&) = delete;
    CDBUtils& operator=(const CDBUtils&) = delete;

    // Loading. Each successful parse replaces the whole set; readers keep the set they hold.
    int LoadDataBase(const std::string& path);
    int BuildCpDBFromText(const std::string& path, std::string& error);
    int IsOldFormatTxt(const std::string& path) const;
    // BuildCpDBFromText in two steps, so that a caller can parse without blocking lookups:
    // tables stays null when the current set is to stay as it is.
    int ParseText(const std::string& path, std::string& error,
                  std::unique_ptr<CTextDbTables>& tables) const;
    // Makes tables the current set; a file without DbVersion or BuildInfo keeps the values of
    // the set it replaces. With a swap lock set, the caller holds its writer side.
    void InstallTables(std::unique_ptr<CTextDbTables> tables);
    TextDbTablesPtr GetTables() const;

    // The lock whose writer side every swap of the set holds: the converter manager's database
    // lock. A caller that holds its reader side may use TablesUnderSwapLock, which takes no
    // lock of its own; anyone else uses GetTables.
    void SetSwapLock(CRWLock* lock) { m_swapLock.store(lock); }
    const TextDbTablesPtr& TablesUnderSwapLock() const { return m_tables; }
    // The record of a set, holding the set.
    static EnumValsRecordPtr RecordOf(const TextDbTablesPtr& tables, unsigned messageId, int flag);

    static Tag_PrintLevel GetPrintLevel(const std::string& text);

    // Versions.
    uint32_t ReadCpVersion(const std::string& path) const;
    EErrorCode ReadCpVersion(const std::string& path, uint32_t& version) const;
    uint32_t GetCpVersionFromFile(const std::string& path) const;
    EErrorCode GetCpVersionFromFile(const std::string& path, uint32_t& version) const;
    // As above; with messages given, the text of a message box is appended there instead of
    // shown, for a caller that must release its locks first.
    EErrorCode GetCpVersionFromFile(const std::string& path, uint32_t& version,
                                    std::vector<std::string>* messages) const;
    long GetCpVersion() const;
    std::string GetBuildInfo() const;

    // Lookups. flag non-zero selects reports (kind 0), 0 commands (kind 1; in the category
    // lookups any non-zero kind).
    EnumValsRecordPtr GetRecord(unsigned, unsigned messageId, int flag) const;
    int GetReportEnumStrings(unsigned, unsigned messageId, std::string& module, std::string& sub,
                             int flag) const;
    int GetReportEnumStrings(unsigned, unsigned messageId, std::string& module, std::string& sub,
                             int* option) const;
    int VantraceNameToID(const std::string& module, const std::string& sub, uint32_t& moduleId,
                         uint32_t& messageId, int flag) const;
    int VantraceNameToIDEx(const std::string& key, uint32_t& moduleId, uint32_t& messageId,
                           int flag) const;
    int VantraceNameToIDArray(const std::string& module, const std::string& sub,
                              std::vector<uint32_t>& moduleIds, std::vector<uint32_t>& messageIds,
                              int, int flag) const;
    int GetCommandRecordReportLine(std::string& format, const std::string& module,
                                   const std::string& sub) const;
    int GetMaxVantraceIDs(int, int, int& count) const;
    static void ParseLogNameString(const std::string& name, std::string& module, std::string& sub);

    // Category trees. The tree is filled from one set without any lock held.
    void InitCategoryTreeCtrl(ITreeSink* tree, int kind, bool all, bool signals, bool comm, bool,
                              TreeItemMap* itemMap);
    // table is one of the two category tables of tables, or null.
    void InitClientSignalCategoryTreeCtrl(ITreeSink* tree, ITreeSink::Item parent,
                                          const TextDbTablesPtr& tables,
                                          const CTextDbTables::CategoryTable* table, bool,
                                          TreeItemMap* itemMap);
    // The message index of a tree item's data (a message id); 0xFFFFFFFF when it has none.
    uint32_t GetMessageIndexFromTreeItemData(uint32_t data);
    static void CleanMap(CTextDbTables::CategoryTable* table);

    // Copies source over target through a temporary file in target's folder renamed into place,
    // so a reader sees the old file or the whole new one, and a failed copy leaves the old one.
    static bool CopyOverFile(const std::string& source, const std::string& target);

    void SetNvmMDBPath(const std::string& path);
    std::string GetNvmMDBPath() const;
    void SetCpDatabaseFileType(EDatabaseFileType type) { m_type.store(type); }
    EDatabaseFileType GetCpDatabaseFileType() const { return m_type.load(); }

private:
    // The scan of ReadCpVersion without its log lines.
    static EErrorCode ScanVersion(const std::string& path, uint32_t& version);
    void BuildDefaultMsgIndexTreeData(const CTextDbTables& tables);

    static SmartShell<CDBUtils> m_SmartShell;
    static std::mutex m_InstanceCreationLock;

    int m_device;
    std::atomic<EDatabaseFileType> m_type{DATABASE_TEXT};

    // Swaps hold both: readers under the swap lock's reader side need neither.
    mutable std::mutex m_tablesLock; // guards the pointer only; the set itself is immutable
    TextDbTablesPtr m_tables;
    std::atomic<CRWLock*> m_swapLock{nullptr};

    mutable std::mutex m_pathLock;
    std::string m_nvmPath;

    // Written by the tree operations, which run on the readers' side of the database: guarded
    // here, and tied to the set it was numbered from.
    std::mutex m_treeLock;
    std::map<int32_t, int> m_treeIndex;
    uint64_t m_treeIndexGeneration = 0;
};
