// The column set of the trace viewer over the column file.
#include "Tracelens/ColumnData.h"

#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"

#include <algorithm>

namespace {
// Keeps the trace list's columns in memory, between the column file, the list header and the
// message converters. LoadColumns reads the file rows, Build derives the shown columns, the maps
// and the menu from them, and ApplyHeaderLayout later replaces that layout with the list's own and
// writes it back. The members are guarded by m_lock, which is not recursive: a method must release
// it before calling another that locks, while PublishLocked expects it held.
std::mutex g_instanceLock;
CColumnData* g_instance = nullptr;
} // namespace

// Inserting or moving a name changes the types TypeOfName gives: "Index" is 3 and "Message" is 5
// by their place here.
const std::vector<std::string>& CColumnData::DefinedNames() {
    static const std::vector<std::string> names = {
        "Debug Level", "Device",  "Hex", "Index",   "Length",  "Message",
        "ModuleName",  "PC Time", "SFN", "SubName", "UE Time",
    };
    return names;
}

int CColumnData::TypeOfName(const std::string& name) {
    const auto& names = DefinedNames();
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

CColumnData* CColumnData::Instance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CColumnData();
    return g_instance;
}

// Pointers from Instance dangle after this; the next Instance call makes a fresh object whose
// LoadColumns reads the file anew.
void CColumnData::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

void CColumnData::SetDBPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strDBPath = path;
}

std::string CColumnData::GetDBPath() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strDBPath.empty() ? CViewerColumnsDB::DefaultPath() : m_strDBPath;
}

bool CColumnData::LoadColumns() {
    const std::string path = GetDBPath();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_AllColumns.empty())
        return true;
    // A first try that left no rows is not repeated, so the error box comes up once.
    if (m_loadTried)
        return false;
    m_loadTried = true;
    CViewerColumnsDB::EnsureDatabase(path);
    CViewerColumnsDB record;
    record.SetDBName(path);
    record.SetSort("ColumnName");
    if (!record.Open()) {
        Platform::ShowMessage("Tracelens:\nError opening 'Viewer Columns' database", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    std::vector<SColumnDef> rows;
    for (; !record.IsEOF(); record.MoveNext()) {
        SColumnDef def;
        def.name = record.m_strColumnName;
        def.index = static_cast<int16_t>(record.m_nColumnIndex);
        def.width = static_cast<int16_t>(record.m_nColumnWidth);
        def.type = TypeOfName(def.name);
        // A value that changes in the cast does not fit: 65537 would turn into position 1 and pass
        // the range check below.
        if (record.m_nColumnIndex != def.index || record.m_nColumnWidth != def.width)
            def.index = -1; // beyond 16 bits: no position this list can show
        rows.push_back(std::move(def));
    }
    const int count = static_cast<int>(rows.size());
    // Runs after the read because the limit is the row count: eleven rows allow positions 0 to 10.
    // BuildColumnArray sizes its array by position, so a stray one would pad it with empty slots.
    for (SColumnDef& def : rows)
        if (def.index < -1 || def.index >= count) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CColumnData", "LoadColumns"),
                         "Column [%s] has position %d outside [-1, %d]; hidden", def.name.c_str(),
                         def.index, count - 1);
            def.index = -1;
        }
    m_AllColumns = std::move(rows);
    return true;
}

// Slot i holds the column at position i: positions 0 and 3 alone give four slots, with 1 and 2
// left empty. When two columns share a position, the later row wins and the earlier is not shown.
void CColumnData::BuildColumnArray() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_Columns.clear();
    for (const SColumnDef& def : m_AllColumns) {
        if (def.index == -1)
            continue;
        const size_t at = static_cast<size_t>(def.index);
        if (m_Columns.size() < at + 1)
            m_Columns.resize(at + 1);
        if (!m_Columns[at].m_strKey.empty())
            Logging::Log(LOG_WARN, LOG_LOCATION("CColumnData", "BuildColumnArray"),
                         "Columns [%s] and [%s] share position %d", m_Columns[at].m_strKey.c_str(),
                         def.name.c_str(), def.index);
        m_Columns[at] = COneField{def.name, def.type, def.index, def.width};
    }
    PublishLocked();
}

void CColumnData::BuildNameIndexMap() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_NameToIndex.clear();
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (!m_Columns[i].m_strKey.empty())
            m_NameToIndex[m_Columns[i].m_strKey] = static_cast<int>(i);
}

// Before a header move list column i stands at order i; ApplyHeaderLayout puts in the real orders.
void CColumnData::BuildOrderMap() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_OrderToIndex.clear();
    for (size_t i = 0; i < m_Columns.size(); ++i)
        m_OrderToIndex[static_cast<int>(i)] = static_cast<int>(i);
}

void CColumnData::BuildColumnMenu() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ColumnMenu.clear();
    int position = 0;
    for (const SColumnDef& def : m_AllColumns)
        m_ColumnMenu.push_back({def.name, m_NameToIndex.count(def.name) > 0, position++});
}

// Each step after the first reads what an earlier one built: both maps need m_Columns, and the
// menu marks need the name map.
void CColumnData::Build() {
    BuildColumnArray();
    BuildNameIndexMap();
    BuildOrderMap();
    BuildColumnMenu();
}

int CColumnData::GetColumnIndex(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_NameToIndex.find(name);
    return it == m_NameToIndex.end() ? -1 : it->second;
}

// Gives the position as read from the file, which ApplyHeaderLayout does not update; -1 stands for
// hidden as well as unknown.
int CColumnData::GetLoadedIndex(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SColumnDef& def : m_AllColumns)
        if (def.name == name)
            return def.index;
    return -1;
}

std::vector<COneField> CColumnData::GetShownColumns() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_Columns;
}

CColumnData::ColumnsPtr CColumnData::GetConvertColumns() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_convertColumns;
}

std::vector<CColumnData::SMenuEntry> CColumnData::GetColumnMenu() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ColumnMenu;
}

std::vector<CColumnData::SColumnDef> CColumnData::GetAllColumns() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_AllColumns;
}

// Sets the mark alone; the shown columns stay as they are until ApplyHeaderLayout, which works out
// the marks again.
bool CColumnData::SetMenuVisible(const std::string& name, bool visible) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (SMenuEntry& entry : m_ColumnMenu)
        if (entry.name == name) {
            entry.visible = visible;
            return true;
        }
    return false;
}

void CColumnData::PublishLocked() {
    // A new vector each time, so threads still holding the old one read on undisturbed.
    auto columns = std::make_shared<std::vector<COneField>>();
    for (const COneField& field : m_Columns)
        if (!field.m_strKey.empty() && field.m_nType >= 0)
            columns->push_back(field);
    m_convertColumns = std::move(columns);
    // Raised after the swap, so a thread that sees the new number and then calls GetConvertColumns
    // gets this set or a later one.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
}

bool CColumnData::ApplyHeaderLayout(const std::vector<SHeaderItem>& items) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_Columns.assign(items.size(), COneField{});
        m_OrderToIndex.clear();
        m_NameToIndex.clear();
        for (size_t j = 0; j < items.size(); ++j) {
            const SHeaderItem& item = items[j];
            // A skipped item leaves an empty slot and no name entry, so its column ends up hidden
            // in the menu and the file.
            if (item.order < 0 || static_cast<size_t>(item.order) >= items.size())
                continue;
            // m_Columns goes by display order, the maps lead to list columns: items A with order 1
            // and B with order 0 give the columns B, A, while A maps to 0 and B to 1.
            m_Columns[item.order] =
                COneField{item.text, TypeOfName(item.text), static_cast<int16_t>(item.order),
                          static_cast<int16_t>(item.width)};
            m_OrderToIndex[item.order] = static_cast<int>(j);
            m_NameToIndex[item.text] = static_cast<int>(j);
        }
        for (SMenuEntry& entry : m_ColumnMenu)
            entry.visible = m_NameToIndex.count(entry.name) > 0;
        PublishLocked();
    }
    return UpdateColumnsData();
}

// Works on a copy of the layout, so m_lock is not held during the file writes. Rows are updated,
// not added: a shown column without a row in the file is not saved.
bool CColumnData::UpdateColumnsData() {
    const std::string path = GetDBPath();
    std::vector<COneField> columns = GetShownColumns();
    CViewerColumnsDB record;
    record.SetDBName(path);
    record.SetSort("ColumnName");
    if (!record.Open()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CColumnData", "UpdateColumnsData"),
                     "UpdateColumnsData: Error opening 'Viewer Columns' database");
        return false;
    }
    if (!record.BeginTrans())
        return false;
    bool ok = true;
    for (record.MoveFirst(); ok && !record.IsEOF(); record.MoveNext()) {
        auto shown = std::find_if(columns.begin(), columns.end(), [&](const COneField& f) {
            return !f.m_strKey.empty() && f.m_strKey == record.m_strColumnName;
        });
        if (shown != columns.end()) {
            record.m_nColumnIndex = static_cast<int32_t>(shown - columns.begin());
            record.m_nColumnWidth = shown->m_nWidth;
        } else {
            record.m_nColumnIndex = -1;
            record.m_nColumnWidth = 0;
        }
        ok = record.Update();
    }
    // One failed row undoes the rest, so the file keeps its old layout whole.
    if (!ok) {
        record.Rollback();
        return false;
    }
    return record.CommitTrans();
}
