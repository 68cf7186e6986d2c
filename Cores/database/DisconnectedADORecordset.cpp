// The disconnected recordset over rows held in memory in batch mode.
#include "Cores/database/DisconnectedADORecordset.h"

#include "Cores/database/AdoRecordsetState.h"
#include "Cores/services/CrashDump.h"
#include "Cores/services/logging/Logging.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

// The recordset whose rows the disconnected one works on.
class CDisconnectedRows : public CADORecordset {
public:
    State& Rows() { return *m_state; }
    // Only sets the pointer: it neither opens nor closes the connection, and null detaches the
    // rows.
    void Attach(const std::shared_ptr<CAdoConnection>& connection) { m_pConnection = connection; }
    // Opens unguarded: the caller answers a failure.
    bool OpenQuery(const std::shared_ptr<CAdoConnection>& connection, const std::string& sql) {
        m_pConnection = connection;
        m_strQuery = AdoText::TrimLeft(sql);
        return OpenInternal(connection, openQuery);
    }
};

CDisconnectedADORecordset::CDisconnectedADORecordset()
    : m_rows(std::make_shared<CDisconnectedRows>()),
      m_pConnection(std::make_shared<CAdoConnection>()) {}

CDisconnectedADORecordset::~CDisconnectedADORecordset() {
    // Rows that another holder still shares stay open for it. The last holder closes them, and
    // Close writes the pending changes, so destroying an open recordset saves them.
    if (m_rows.use_count() == 1 && IsOpen())
        Close();
}

// Used when Open gets an empty statement. With GetDefaultSQL giving "Msgs", filter "Id > 5" and
// sort "Name" the result is "SELECT * FROM Msgs WHERE Id > 5 ORDER BY Name". The parts go in
// verbatim, so they must be valid SQL. SetFilter works on the loaded rows and does not change
// m_strFilter.
std::string CDisconnectedADORecordset::BuildSQL() {
    std::string sql = "SELECT * FROM " + GetDefaultSQL();
    if (!m_strFilter.empty())
        sql += " WHERE " + m_strFilter;
    if (!m_strSort.empty())
        sql += " ORDER BY " + m_strSort;
    return sql;
}

// Needs m_strDbPath, which Open stores first; UpdateBatch uses it again to reconnect to the same
// file.
std::string CDisconnectedADORecordset::ConnectionText() {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + m_strDbPath;
}

bool CDisconnectedADORecordset::Open(const std::string& sql) {
    const std::string path = GetDefaultDBName();
    m_strDbPath = path;
    // Gives the owner write permission, since UpdateBatch writes to this file later: mode 0444
    // becomes 0444 | 0200 = 0644. A file that cannot be examined is left to the connection's Open
    // to answer.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    m_pConnection->Open(ConnectionText());
    const std::string statement = sql.empty() ? BuildSQL() : sql;
    try {
        if (!m_rows->OpenQuery(m_pConnection, statement))
            return false;
        // Detached: the rows stay in memory, the file is let go.
        m_rows->Rows().batch = true;
        m_rows->Attach(nullptr);
        m_pConnection->Close();
        // An empty result is still a successful open; there is just no row to exchange with the
        // fields.
        if (GetRecordCount() != 0)
            MoveFirst();
    } catch (const CComError&) {
        m_pConnection->Close();
        return false;
    }
    return true;
}

// Writes all pending rows in one transaction. Failure is reported by an exception, not by false,
// and leaves the pending list intact, so the batch can be tried again.
bool CDisconnectedADORecordset::UpdateBatch(bool closeAfterwards) {
    // First, so that an edit still in progress is stored and becomes part of this batch.
    KeepEdit();
    if (!m_pConnection->IsOpen())
        m_pConnection->Open(ConnectionText());
    m_rows->Attach(m_pConnection);
    auto& s = m_rows->Rows();
    CAdoRowset& rows = *s.rows;
    // What the writes change in memory, to put back when the batch fails.
    std::map<size_t, std::pair<std::vector<CVariant>, int64_t>> saved;
    for (const auto& [row, p] : s.pending)
        saved[row] = {rows.rows[row], rows.rowIds[row]};
    try {
        m_pConnection->InTransaction([&] {
            for (auto& [row, p] : s.pending) {
                switch (p.kind) {
                case CADORecordset::State::Pending::Added:
                    m_pConnection->InsertRow(rows, row);
                    break;
                case CADORecordset::State::Pending::Changed:
                    m_pConnection->UpdateRow(rows, row, p.changed, &p.originals);
                    break;
                case CADORecordset::State::Pending::Deleted:
                    // Id 0 marks a row the file does not hold, such as one added and deleted
                    // between two batches, so there is nothing to delete there.
                    if (rows.rowIds[row] != 0)
                        m_pConnection->DeleteRow(rows, row);
                    break;
                }
            }
        });
    } catch (...) {
        // The failed transaction leaves no new rows in the file, so memory must not claim
        // otherwise. If an insert gave a row the id 57 and a later write failed, the row gets its
        // former id back and is not taken for a stored one.
        for (const auto& [row, values] : saved) {
            rows.rows[row] = values.first;
            rows.rowIds[row] = values.second;
        }
        throw;
    }
    // Reached only when the transaction succeeded; clearing earlier would lose the changes on a
    // failure.
    s.pending.clear();
    if (!closeAfterwards)
        return true;
    m_rows->Attach(nullptr);
    m_pConnection->Close();
    return true;
}

void CDisconnectedADORecordset::Close() {
    const size_t pending = GetPendingCount();
    try {
        // Passes false because the connection is detached and closed below, on the failing path
        // too. Nothing thrown by the batch may escape, as the destructor also comes through here.
        UpdateBatch(false);
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDisconnectedADORecordset", "Close"),
                     "The changes of %zu rows of %s could not be written and are lost", pending,
                     m_strDbPath.c_str());
        ORVA_MiniDump_Handled(std::current_exception(), "");
    }
    // Blocks the caller for 100 ms at each close, including one made by the destructor.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A failed batch leaves its list filled; it is emptied so that none of it reaches a later
    // batch.
    m_rows->Rows().pending.clear();
    if (m_rows->IsOpen())
        m_rows->Close();
    m_rows->Attach(nullptr);
    if (m_pConnection->IsOpen())
        m_pConnection->Close();
}

bool CDisconnectedADORecordset::IsOpen() const {
    return m_rows->IsOpen();
}
bool CDisconnectedADORecordset::IsEOF() const {
    return m_rows->IsEOF();
}
bool CDisconnectedADORecordset::IsBOF() const {
    return m_rows->IsBOF();
}
unsigned long CDisconnectedADORecordset::GetRecordCount() {
    return m_rows->GetRecordCount();
}
// Tells about the connection, not the rows: false after a successful Open, true after
// UpdateBatch(false) until the connection is closed.
bool CDisconnectedADORecordset::IsAttached() const {
    return m_pConnection->IsOpen();
}

size_t CDisconnectedADORecordset::GetPendingCount() const {
    return m_rows->IsOpen() ? m_rows->Rows().pending.size() : 0;
}

// Stores an edit in progress before the cursor leaves its row. It calls the rows' Update directly,
// without DoFieldExchange(0), so it keeps what SetFieldValue wrote but does not collect the bound
// fields; those need this class's Update. An exception goes on to the caller.
void CDisconnectedADORecordset::KeepEdit() {
    if (m_rows->IsOpen() && m_rows->GetEditMode() != CADORecordset::dbEditNone)
        m_rows->Update();
}

// The moves share one order: KeepEdit while the cursor is still on the edited row, then the move,
// then DoFieldExchange(1) only if it landed on a row.
void CDisconnectedADORecordset::MoveFirst() {
    KeepEdit();
    if (IsBOF())
        return;
    m_rows->MoveFirst();
    if (!IsEOF() && !IsBOF())
        DoFieldExchange(1);
}

// Stepping past the last row leaves the cursor at EOF without an exchange; further calls return at
// the IsEOF test.
void CDisconnectedADORecordset::MoveNext() {
    KeepEdit();
    if (IsEOF())
        return;
    m_rows->MoveNext();
    if (!IsEOF())
        DoFieldExchange(1);
}

void CDisconnectedADORecordset::MovePrevious() {
    KeepEdit();
    if (IsBOF())
        return;
    m_rows->MovePrevious();
    if (!IsBOF())
        DoFieldExchange(1);
}

void CDisconnectedADORecordset::MoveLast() {
    KeepEdit();
    // Both ends at once mean an empty set. EOF alone does not stop the move, so FindLast also
    // works after a loop has run off the end.
    if (IsEOF() && IsBOF())
        return;
    m_rows->MoveLast();
    if (!IsEOF() && !IsBOF())
        DoFieldExchange(1);
}

void CDisconnectedADORecordset::Move(long offset) {
    // At position 5 an offset of -2 asks for position 3.
    SetAbsolutePosition(m_rows->GetAbsolutePosition() + offset);
}

void CDisconnectedADORecordset::SetAbsolutePosition(long position) {
    KeepEdit();
    m_rows->SetAbsolutePosition(position);
    if (!IsBOF() && !IsEOF())
        DoFieldExchange(1);
}

// Only searches: the callers store the edit beforehand and exchange the fields after a match. The
// search includes the current row, and one without a match ends at EOF going forward or at BOF
// going backward, which is how the result is told. A direction other than 1 or -1 moves nothing
// and is remembered as 1.
bool CDisconnectedADORecordset::Find(const std::string& criteria, int direction) {
    m_strFind = criteria;
    m_nSearchDirection = direction;
    if (direction != 1 && direction != -1) {
        m_nSearchDirection = 1;
        return false;
    }
    m_rows->Find(criteria, direction);
    return direction > 0 ? !IsEOF() : !IsBOF();
}

bool CDisconnectedADORecordset::FindFirst(const std::string& criteria) {
    if (GetRecordCount() == 0)
        return false;
    KeepEdit();
    // Moves the rows directly instead of through MoveFirst, so the fields are exchanged only for a
    // match and stay as they were otherwise.
    m_rows->MoveFirst();
    if (!Find(criteria, 1))
        return false;
    DoFieldExchange(1);
    return true;
}

bool CDisconnectedADORecordset::FindLast(const std::string& criteria) {
    if (GetRecordCount() == 0)
        return false;
    MoveLast();
    if (!Find(criteria, -1))
        return false;
    DoFieldExchange(1);
    return true;
}

bool CDisconnectedADORecordset::FindNext(const std::string& criteria) {
    if (GetRecordCount() == 0)
        return false;
    // Steps off the current row first, or a repeated call would find the same row again. With
    // matches in rows 2 and 5 and the cursor on 2, the search starts at 3 and stops at 5. FindPrev
    // mirrors this.
    MoveNext();
    if (IsEOF() || !Find(criteria, 1))
        return false;
    DoFieldExchange(1);
    return true;
}

bool CDisconnectedADORecordset::FindPrev(const std::string& criteria) {
    if (GetRecordCount() == 0)
        return false;
    MovePrevious();
    if (IsBOF() || !Find(criteria, -1))
        return false;
    DoFieldExchange(1);
    return true;
}

bool CDisconnectedADORecordset::SetFilter(const std::string& filter) {
    // Before the filter is applied, because the edited row may not pass it. A filter that cannot
    // be read throws, while one that matches no row still returns true.
    KeepEdit();
    if (!m_rows->SetFilter(filter))
        throw CComError(kAdoErrInvalidArgument, "Filter \"" + filter + "\" cannot be read.");
    if (GetRecordCount() != 0)
        MoveFirst();
    return true;
}

bool CDisconnectedADORecordset::AddNew() {
    KeepEdit();
    if (!m_rows->AddNew())
        return false;
    // Exchanges with the new row, so the bound fields do not carry on the values of the row before
    // it.
    DoFieldExchange(1);
    return true;
}

bool CDisconnectedADORecordset::Update() {
    try {
        // Inside the try, so a field the row rejects also gives false. The change stays in memory
        // until UpdateBatch writes it.
        DoFieldExchange(0);
        return m_rows->Update();
    } catch (const CComError&) {
        return false;
    }
}

bool CDisconnectedADORecordset::Delete() {
    // A new row not yet stored is cancelled, since KeepEdit would store it as an added row. No
    // exchange follows the deletion, so the bound fields keep their values until the next move.
    if (m_rows->GetEditMode() == CADORecordset::dbEditNew)
        m_rows->CancelUpdate();
    else
        KeepEdit();
    return m_rows->Delete();
}

template <typename Key, typename T> bool CDisconnectedADORecordset::Get(const Key& key, T& value) {
    try {
        return m_rows->GetFieldValue(key, value);
    } catch (const CComError&) {
        return false;
    }
}

template <typename Key, typename T>
bool CDisconnectedADORecordset::Put(const Key& key, const T& value) {
    try {
        // Field writes are always allowed here.
        if (m_rows->GetEditMode() == CADORecordset::dbEditNone)
            m_rows->Edit();
        return m_rows->SetFieldValue(key, value);
    } catch (const CComError&) {
        return false;
    }
}

// Defines the name and the index overload for one type. Get is a template defined in this source
// file, so a further type needs its line here besides its declaration in the class.
#define ORVA_DISCONNECTED_FIELD(T)                                                                 \
    bool CDisconnectedADORecordset::GetFieldValue(const std::string& name, T& value) {             \
        return Get(name, value);                                                                   \
    }                                                                                              \
    bool CDisconnectedADORecordset::GetFieldValue(int index, T& value) {                           \
        return Get(index, value);                                                                  \
    }
ORVA_DISCONNECTED_FIELD(double)
ORVA_DISCONNECTED_FIELD(long)
ORVA_DISCONNECTED_FIELD(int)
ORVA_DISCONNECTED_FIELD(short)
ORVA_DISCONNECTED_FIELD(unsigned char)
ORVA_DISCONNECTED_FIELD(bool)
ORVA_DISCONNECTED_FIELD(COleDateTime)
ORVA_DISCONNECTED_FIELD(CVariant)
#undef ORVA_DISCONNECTED_FIELD

bool CDisconnectedADORecordset::GetFieldValue(const std::string& name, std::string& value,
                                              const std::string& dateFormat) {
    // Not routed through Get, which cannot pass dateFormat on; a CComError becomes false in the
    // same way.
    try {
        return m_rows->GetFieldValue(name, value, dateFormat);
    } catch (const CComError&) {
        return false;
    }
}
bool CDisconnectedADORecordset::GetFieldValue(int index, std::string& value,
                                              const std::string& dateFormat) {
    try {
        return m_rows->GetFieldValue(index, value, dateFormat);
    } catch (const CComError&) {
        return false;
    }
}

#define ORVA_DISCONNECTED_SET(T)                                                                   \
    bool CDisconnectedADORecordset::SetFieldValue(const std::string& name, T value) {              \
        return Put(name, value);                                                                   \
    }                                                                                              \
    bool CDisconnectedADORecordset::SetFieldValue(int index, T value) {                            \
        return Put(index, value);                                                                  \
    }
// The const char* overload matters: without it a string literal would convert to bool rather than
// to std::string, because C++ prefers the built-in conversion.
ORVA_DISCONNECTED_SET(const std::string&)
ORVA_DISCONNECTED_SET(const char*)
ORVA_DISCONNECTED_SET(double)
ORVA_DISCONNECTED_SET(long)
ORVA_DISCONNECTED_SET(int)
ORVA_DISCONNECTED_SET(short)
ORVA_DISCONNECTED_SET(unsigned char)
ORVA_DISCONNECTED_SET(bool)
ORVA_DISCONNECTED_SET(const COleDateTime&)
ORVA_DISCONNECTED_SET(const CVariant&)
#undef ORVA_DISCONNECTED_SET

bool CDisconnectedADORecordset::GetFieldInfo(const std::string& name, CADOFieldInfo* info) {
    // Unlike the value accessors these let a CComError through to the caller.
    return m_rows->GetFieldInfo(name, info);
}
bool CDisconnectedADORecordset::GetFieldInfo(int index, CADOFieldInfo* info) {
    return m_rows->GetFieldInfo(index, info);
}
