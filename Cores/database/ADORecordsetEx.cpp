// The keyed recordset.
#include "Cores/database/ADORecordsetEx.h"

#include "Cores/services/logging/Logging.h"

#include <stdexcept>
#include <sys/stat.h>

// Opens a table or query of an Access file and keeps the derived class's members in step with the
// current row. Open settles the database, the connection and the SQL text, and the other
// operations build on what it leaves behind. Moves and finds call the base recordset and then load
// the members through DoFieldExchange(1) when the cursor stands on a row; Update goes the other
// way and stores the members first. A database passed in gets a deleter that does nothing, so its
// owner must keep it alive longer than this recordset and its copies.
CADORecordsetEx::CADORecordsetEx(CADODatabase* database) {
    if (database) {
        m_pDb = std::shared_ptr<CADODatabase>(database, [](CADODatabase*) {});
    } else {
        m_pDb = std::make_shared<CADODatabase>();
        m_nOwnsDb = 1;
    }
}

CADORecordsetEx::~CADORecordsetEx() = default;

// The order of the tests matters: m_pDb is null after a failed Open, and IsOpen is asked only once
// there is a connection object.
bool CADORecordsetEx::ConnectionOpen() const {
    return m_pDb && m_pDb->GetActiveConnection() && m_pDb->IsOpen();
}

// With table T, filter "ID=5" and sort "Name" the result is "SELECT * FROM T WHERE ID=5 ORDER BY
// Name"; an empty filter or sort leaves its clause out.
std::string CADORecordsetEx::BuildSQL() {
    std::string sql = "SELECT * FROM " + GetDefaultSQL();
    if (!m_strFilter.empty())
        sql += " WHERE " + m_strFilter;
    if (!m_strSort.empty())
        sql += " ORDER BY " + m_strSort;
    return sql;
}

// CComError is logged and answered with 0, but the runtime_error for a file that cannot be made
// writable leaves this method and reaches the caller.
int CADORecordsetEx::Open(const std::string& sql, int option) {
    if (!m_pDb) {
        m_pDb = std::make_shared<CADODatabase>();
        m_nOwnsDb = 1;
    }
    if (!m_pDb->IsOpen()) {
        const std::string path = GetDefaultDBName();
        struct stat st {};
        // A read-only file is made writable first.
        if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR) &&
            ::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
            throw std::runtime_error("Cannot make '" + path + "' writable");
        const std::string connection =
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path + "\"";
        m_pDb->SetConnectionString(connection);
        try {
            m_pDb->Open("");
        } catch (const CComError& e) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CADORecordsetEx", "Open"),
                         "ErrMessage:%s, Connect string:%s", e.ErrorMessage().c_str(),
                         connection.c_str());
            // For a database passed in this only lets go of the pointer and the object lives on;
            // the next Open then creates a database of its own.
            m_pDb.reset();
            m_nOwnsDb = 0;
            return 0;
        }
    }
    m_pConnection = m_pDb->GetActiveConnection();
    // A text given by the caller replaces the built SELECT entirely, so m_strFilter and m_strSort
    // have no effect on it.
    m_strSQL = sql.empty() ? BuildSQL() : sql;
    try {
        if (!CADORecordset::Open(m_pConnection, m_strSQL, option))
            return 0;
        // This is the MoveFirst of this class, so the members are loaded here; an empty result
        // leaves them as they were.
        if (GetRecordCount() != 0)
            MoveFirst();
    } catch (const CComError& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CADORecordsetEx", "Open"),
                     "ErrMessage:%s, Execute string:%s", e.ErrorMessage().c_str(),
                     m_strSQL.c_str());
        return 0;
    }
    return 1;
}

int CADORecordsetEx::AddNew() {
    if (!ConnectionOpen())
        return 0;
    const bool ok = CADORecordset::AddNew();
    // The load overwrites the members with the new row's values, so a caller fills them after
    // AddNew and before Update.
    if (ok)
        DoFieldExchange(1);
    return ok ? 1 : 0;
}

int CADORecordsetEx::Update() {
    if (!ConnectionOpen())
        return 0;
    DoFieldExchange(0);
    return CADORecordset::Update() ? 1 : 0;
}

int CADORecordsetEx::Find(const std::string& criteria, int direction) {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    if (!CADORecordset::Find(criteria, direction))
        return 0;
    DoFieldExchange(1);
    return 1;
}

int CADORecordsetEx::FindFirst(const std::string& criteria) {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    if (!CADORecordset::FindFirst(criteria))
        return 0;
    DoFieldExchange(1);
    return 1;
}

// Searches backward from the last row. MoveLast has already loaded that row, so a failed search
// does not bring back the earlier position or members.
int CADORecordsetEx::FindLast(const std::string& criteria) {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    MoveLast();
    return Find(criteria, searchBackward);
}

int CADORecordsetEx::FindNext() {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    if (!CADORecordset::FindNext())
        return 0;
    DoFieldExchange(1);
    return 1;
}

int CADORecordsetEx::FindNext(const std::string& criteria) {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    // Stepping off the current row first keeps a row that already matches from being found again.
    // The step is not undone when the search fails.
    MoveNext();
    if (IsEOF())
        return 0;
    if (!CADORecordset::Find(criteria, searchForward))
        return 0;
    DoFieldExchange(1);
    return 1;
}

int CADORecordsetEx::FindPrev(const std::string& criteria) {
    if (!ConnectionOpen() || GetRecordCount() == 0)
        return 0;
    MovePrevious();
    if (IsBOF())
        return 0;
    if (!CADORecordset::Find(criteria, searchBackward))
        return 0;
    DoFieldExchange(1);
    return 1;
}

void CADORecordsetEx::MoveFirst() {
    if (!ConnectionOpen() || IsBOF())
        return;
    CADORecordset::MoveFirst();
    if (!IsEOF() && !IsBOF())
        DoFieldExchange(1);
}

void CADORecordsetEx::MoveNext() {
    if (!ConnectionOpen() || IsEOF())
        return;
    CADORecordset::MoveNext();
    if (!IsEOF())
        DoFieldExchange(1);
}

void CADORecordsetEx::MovePrevious() {
    if (!ConnectionOpen() || IsBOF())
        return;
    CADORecordset::MovePrevious();
    if (!IsBOF())
        DoFieldExchange(1);
}

void CADORecordsetEx::MoveLast() {
    if (!ConnectionOpen() || IsEOF())
        return;
    CADORecordset::MoveLast();
    if (!IsEOF() && !IsBOF())
        DoFieldExchange(1);
}

void CADORecordsetEx::Move(long offset) {
    SetAbsolutePosition(GetAbsolutePosition() + offset);
}

void CADORecordsetEx::SetAbsolutePosition(long position) {
    CADORecordset::SetAbsolutePosition(position);
    if (!IsBOF() && !IsEOF())
        DoFieldExchange(1);
}

int CADORecordsetEx::SetFilter(const std::string& filter) {
    const bool ok = CADORecordset::SetFilter(filter);
    // When the filter leaves no rows the members keep the values of the row loaded before.
    if (ok && GetRecordCount() != 0)
        MoveFirst();
    return ok ? 1 : 0;
}
