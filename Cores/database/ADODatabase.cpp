// CADODatabase and CADORecordset over the connection backend, rows held in memory.
#include "Cores/database/ADODatabase.h"

#include "Cores/database/AdoBackend.h"
#include "Cores/database/AdoCriteria.h"
#include "Cores/database/AdoRecordsetState.h"
#include "Cores/services/CrashDump.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cstdio>

namespace {

// Implements a database connection shared between copies and a recordset that holds a query's rows
// in memory and walks, searches, filters and edits them there. The recordset's State maps cursor
// positions to row numbers through its visible list, so filters and deletes change that list and
// leave row numbers alone. Values set after Edit or AddNew gather in a buffer until Update writes
// them through the connection or, in batch mode, notes them as pending. Raise signals failure by
// throwing; methods wrapped in Guarded turn that into false or a default, the others let it reach
// the caller.
[[noreturn]] void Raise(uint32_t hr, const std::string& text = "") {
    // The probe is built for its ErrorMessage, the text that belongs to the code, which is used
    // when the caller gives none.
    CComError probe(hr, "");
    throw CComError(hr, text.empty() ? probe.ErrorMessage() : text);
}

// Runs body; an escaping exception goes to the crash guard and the answer is false.
template <typename F> bool Guarded(const char* contextWord, F&& body) {
    try {
        // Takes exceptions of every type, so a caller sees just false; what went wrong is in the
        // crash guard's report.
        return body();
    } catch (...) {
        ORVA_MiniDump_Handled(std::current_exception(), contextWord);
        return false;
    }
}

std::string FormatError(const char* head, const CComError& e) {
    char buffer[2048];
    // A text longer than the buffer is cut, and the terminating zero is kept.
    std::snprintf(buffer, sizeof buffer,
                  "%s\n\tCode = %08lx\n\tCode meaning = %s\n\tSource = %s\n"
                  "\tDescription = %s\n",
                  head, static_cast<unsigned long>(e.Error()), e.ErrorMessage().c_str(),
                  e.Source().c_str(), e.Description().c_str());
    return buffer;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CADODatabase

CADODatabase::CADODatabase() : m_pConnection(std::make_shared<CAdoConnection>()) {}

CADODatabase::~CADODatabase() {
    // Copies share the connection: the last one closes it.
    if (m_pConnection.use_count() == 1)
        Close();
    m_pConnection.reset();
    m_strConnection.clear();
    m_strLastError.clear();
}

// The copy holds the same connection pointer, so opening or closing through one copy shows in the
// others.
CADODatabase::CADODatabase(const CADODatabase& other) = default;
CADODatabase& CADODatabase::operator=(const CADODatabase& other) = default;

// Closes an open connection first. An empty string opens again with the last one, and a new string
// is remembered even when the open fails.
bool CADODatabase::Open(const std::string& connection) {
    const bool ok = Guarded("ADODatabase", [&] {
        if (m_pConnection->IsOpen())
            Close();
        if (!connection.empty())
            m_strConnection = connection;
        m_pConnection->Open(m_strConnection);
        return true;
    });
    if (!ok)
        Logging::Log(LOG_ERROR, LOG_LOCATION("CADODatabase", "Open"), "Exception, strConn: %s",
                     connection.c_str());
    return ok;
}

bool CADODatabase::IsOpen() {
    return m_pConnection && m_pConnection->IsOpen();
}

void CADODatabase::Close() {
    // Closing a connection that is not open does nothing, so Close may be called in any state.
    if (IsOpen())
        m_pConnection->Close();
}

bool CADODatabase::Execute(const std::string& sql) {
    return Guarded("Database", [&] {
        // Assigned only when the statement succeeds; after a failure the count of the previous one
        // is still there.
        m_recordsAffected = m_pConnection->Execute(sql);
        return true;
    });
}

// The three transaction calls are not guarded, unlike Execute: what the backend throws reaches the
// caller.
long CADODatabase::BeginTransaction() {
    return m_pConnection->BeginTrans();
}
long CADODatabase::CommitTransaction() {
    return m_pConnection->CommitTrans();
}
long CADODatabase::RollbackTransaction() {
    return m_pConnection->RollbackTrans();
}

unsigned long CADODatabase::GetRecordCount(CADORecordset& recordset) {
    return recordset.GetRecordCount();
}

void CADODatabase::dump_com_error(const CComError& e) {
    const std::string text = FormatError("CADODataBase Error", e);
    // The connection string is put in front of the formatted error, so the stored text shows which
    // database it concerns.
    m_strLastError = "Connection String = " + m_strConnection + "\n" + text;
    m_dwLastError = e.Error();
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADODatabase", "dump_com_error"), "Connection String:%s",
                 m_strConnection.c_str());
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADODatabase", "dump_com_error"),
                 "CADODataBase Error,Code = %08lx,Code meaning = %s",
                 static_cast<unsigned long>(e.Error()), e.ErrorMessage().c_str());
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADODatabase", "dump_com_error"), "Description:%s",
                 e.Description().c_str());
}

// ---------------------------------------------------------------------------------------------
// CADORecordset: life and state

CADORecordset::CADORecordset() : m_state(std::make_shared<State>()) {}

// A null database is allowed and gives a recordset without a connection; opening a query or table
// through it then fails.
CADORecordset::CADORecordset(CADODatabase* database)
    : m_state(std::make_shared<State>()),
      m_pConnection(database ? database->GetActiveConnection() : nullptr) {}

CADORecordset::~CADORecordset() {
    // Copies share the state, so only the last one may close it.
    if (m_state.use_count() == 1)
        Close();
}

bool CADORecordset::OpenInternal(const std::shared_ptr<CAdoConnection>& connection, int option) {
    // The text decides before the option: a source that starts with "select " in any case runs as
    // a query whatever the option says. The seventh character must be a blank, so "select"
    // followed by a line break does not match and the option decides.
    const bool select = AdoText::Lower(m_strQuery.substr(0, 7)) == "select ";
    std::shared_ptr<CAdoRowset> rows;
    if (select || option == openQuery) {
        if (!connection)
            Raise(kAdoErrObjectClosed);
        rows = connection->Query(m_strQuery, false);
    } else if (option == openTable) {
        if (!connection)
            Raise(kAdoErrObjectClosed);
        rows = connection->Query(m_strQuery, true);
    } else if (option == openUnknown) {
        // Answers true without having opened anything, so a caller that passed openUnknown must
        // still ask IsOpen.
        return true;
    } else {
        return false;
    }
    // A new state: copies made before keep the rows they had.
    m_state = std::make_shared<State>();
    m_state->rows = rows;
    m_state->open = true;
    // Builds the visible list without a filter; until then the cursor has no rows to stand on.
    m_state->Show(nullptr, nullptr);
    // Remembered because a later Open without a connection, as well as Update and Delete, work
    // through it.
    m_pConnection = connection;
    m_nEditStatus = dbEditNone;
    return true;
}

bool CADORecordset::Open(const std::shared_ptr<CAdoConnection>& connection,
                         const std::string& source, int option) {
    return Guarded("Database", [&] {
        // Closing comes first, so a failed open leaves the recordset closed and not on its old
        // rows. An empty source runs the last query again.
        Close();
        if (!source.empty())
            m_strQuery = source;
        // Leading blanks would hide the word select from the test in OpenInternal.
        m_strQuery = AdoText::TrimLeft(m_strQuery);
        return OpenInternal(connection, option);
    });
}

bool CADORecordset::Open(const std::string& source, int option) {
    return Open(m_pConnection, source, option);
}

// Takes the same steps as Open but without the guard, so a failing query throws here instead of
// answering false. When the query succeeds, the recordset stays open on its rows.
bool CADORecordset::IsTableExist(const std::string& source, int option) {
    Close();
    if (!source.empty())
        m_strQuery = source;
    m_strQuery = AdoText::TrimLeft(m_strQuery);
    return OpenInternal(m_pConnection, option);
}

void CADORecordset::Close() {
    Guarded("Database", [&] {
        if (IsOpen()) {
            // The state is shared, so copies of this recordset are closed along with it.
            m_state->open = false;
            // Lets go of this state's hold only; a clone has its own pointer and keeps the rows
            // alive.
            m_state->rows.reset();
            m_state->visible.clear();
            m_state->buffer.clear();
        }
        m_nEditStatus = dbEditNone;
        return true;
    });
}

bool CADORecordset::IsOpen() const {
    return m_state && m_state->open;
}

bool CADORecordset::IsConnectionOpen() const {
    return m_pConnection && m_pConnection->IsOpen();
}

std::shared_ptr<CAdoRowset> CADORecordset::GetRecordset() const {
    return IsOpen() ? m_state->rows : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Position

bool CADORecordset::IsEOF() const {
    // Throws on a closed recordset, so a loop over IsEOF needs an Open that succeeded.
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    return m_state->Eof();
}

bool CADORecordset::IsBOF() const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    return m_state->Bof();
}

void CADORecordset::MoveFirst() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // Raises nothing when there are no rows: position 0 then equals the count, which is the EOF
    // position.
    m_state->pos = 0;
    m_state->onDeleted = false;
}

void CADORecordset::MoveNext() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // After a delete the following row has already moved into pos, so this step only clears the
    // mark. With rows 0, 1, 2 and row 1 deleted, pos 1 names row 2; adding one would skip it.
    if (m_state->onDeleted) {
        m_state->onDeleted = false;
        return;
    }
    if (m_state->Eof())
        Raise(kAdoErrNoCurrentRecord);
    ++m_state->pos;
}

void CADORecordset::MovePrevious() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    if (m_state->onDeleted) {
        m_state->onDeleted = false;
        // Backwards a real step is needed, as the row before the deleted one is at pos - 1. If the
        // first row was deleted, this gives -1, the BOF position.
        --m_state->pos;
        return;
    }
    if (m_state->Bof())
        Raise(kAdoErrNoCurrentRecord);
    --m_state->pos;
}

void CADORecordset::MoveLast() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    m_state->onDeleted = false;
    // Without rows the cursor goes to 0, since -1 would mean BOF.
    m_state->pos = m_state->visible.empty() ? 0 : static_cast<long>(m_state->Count()) - 1;
}

long CADORecordset::GetAbsolutePosition() const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // BOF is tested first and wins where both hold. GetAbsolutePage relies on both constants being
    // negative.
    if (m_state->Bof())
        return positionBOF;
    if (m_state->Eof())
        return positionEOF;
    // Positions are counted from 1 for callers and from 0 inside.
    return m_state->pos + 1;
}

void CADORecordset::SetAbsolutePosition(long position) {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // Valid are 1 up to the number of rows shown, so on an empty set every position is refused.
    if (position < 1 || position > static_cast<long>(m_state->Count()))
        Raise(kAdoErrInvalidArgument);
    m_state->pos = position - 1;
    m_state->onDeleted = false;
}

long CADORecordset::GetAbsolutePage() const {
    const long position = GetAbsolutePosition();
    if (position < 0)
        return position;
    // With a page size of 10, position 10 gives 9 / 10 + 1 = 1 and position 11 gives 10 / 10 + 1 =
    // 2.
    return (position - 1) / m_state->pageSize + 1;
}

void CADORecordset::SetAbsolutePage(long page) {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // Goes to the first row of the page: page 3 with size 10 gives position 21. Page 0 gives -9,
    // which SetAbsolutePosition refuses, as it does a page past the end.
    SetAbsolutePosition((page - 1) * m_state->pageSize + 1);
}

long CADORecordset::GetPageCount() const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    const long n = static_cast<long>(m_state->Count());
    // Rounds up: 21 rows with size 10 give 30 / 10 = 3 pages, and no rows give 0.
    return (n + m_state->pageSize - 1) / m_state->pageSize;
}

long CADORecordset::GetPageSize() const {
    return m_state->pageSize;
}

void CADORecordset::SetPageSize(long size) {
    // The page calculations divide by this size, so it must not become 0.
    if (size < 1)
        Raise(kAdoErrInvalidArgument);
    m_state->pageSize = size;
}

void CADORecordset::GetBookmark() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    if (!m_state->HasCurrent())
        Raise(kAdoErrNoCurrentRecord);
    // Keeps the row number in the rowset, not the cursor position, so the bookmark still finds its
    // row after a filter or a delete has shifted the positions.
    m_varBookmark = CVariant::I8(static_cast<int64_t>(m_state->visible[m_state->pos]));
}

namespace {
// The cursor position of a bookmark; -1 when its row is not shown.
long PositionOf(const CADORecordset::State& s, const CVariant& bookmark);
} // namespace

bool CADORecordset::SetBookmark() {
    // No bookmark has been taken yet, which is answered with false and not treated as an error.
    if (m_varBookmark.IsEmpty())
        return false;
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    const long at = PositionOf(*m_state, m_varBookmark);
    // The bookmarked row is filtered out or deleted. The cursor has not been moved yet and stays
    // where it was.
    if (at < 0)
        Raise(kAdoErrInvalidArgument, "The bookmark is not valid.");
    m_state->pos = at;
    m_state->onDeleted = false;
    return true;
}

namespace {
long PositionOf(const CADORecordset::State& s, const CVariant& bookmark) {
    const size_t row = static_cast<size_t>(bookmark.ToInt64());
    // Searches the visible rows one by one, so the cost grows with their number.
    auto it = std::find(s.visible.begin(), s.visible.end(), row);
    return it == s.visible.end() ? -1 : static_cast<long>(it - s.visible.begin());
}
} // namespace

// Counts the rows shown, so a filter lowers the number. A closed recordset answers 0 here instead
// of throwing, because the error stays inside the guard.
unsigned long CADORecordset::GetRecordCount() {
    unsigned long count = 0;
    Guarded("Database", [&] {
        if (!IsOpen())
            Raise(kAdoErrObjectClosed);
        count = static_cast<unsigned long>(m_state->Count());
        return true;
    });
    return count;
}

long CADORecordset::GetFieldCount() const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    return static_cast<long>(m_state->rows->columns.size());
}

// ---------------------------------------------------------------------------------------------
// Field values

int CADORecordset::FieldIndex(const std::string& name) const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    std::string key = name;
    // One pair of square brackets is taken off, so [Name] finds the field Name. The error text
    // below still shows the name as the caller wrote it.
    if (key.size() >= 2 && key.front() == '[' && key.back() == ']')
        key = key.substr(1, key.size() - 2);
    const int index = m_state->rows->FieldIndex(key);
    if (index < 0)
        Raise(kAdoErrItemNotFound, "Item cannot be found in the collection corresponding to the "
                                   "requested name or ordinal: " +
                                       name);
    return index;
}

int CADORecordset::FieldIndex(int index) const {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // After this check the index can be used on columns, rows and buffer without another test. The
    // name overloads pass an index that was already checked through here again, which changes
    // nothing.
    if (index < 0 || index >= static_cast<int>(m_state->rows->columns.size()))
        Raise(kAdoErrItemNotFound);
    return index;
}

const CVariant& CADORecordset::Value(int index) const {
    // During an edit the buffer is read, so a caller sees the values it has set but not yet saved.
    // Between Edit and the first write the buffer is still empty and the stored row is read
    // instead.
    if (m_nEditStatus != dbEditNone && !m_state->buffer.empty())
        return m_state->buffer[index];
    if (!m_state->HasCurrent())
        Raise(kAdoErrNoCurrentRecord);
    // Answers a reference into the rowset, so it must not be held across calls that add rows or
    // change this one. The index has to come from FieldIndex.
    return m_state->rows->rows[m_state->visible[m_state->pos]][index];
}

bool CADORecordset::IsAutoIncrement(int index) const {
    return m_state->rows->columns[index].autoIncrement;
}

namespace {
// One bit per integer type a caller is ready to take; the GetFieldValue overloads pass different
// sets to GetInteger.
enum : int {
    kAcceptI2 = 1 << 0,
    kAcceptBool = 1 << 1,
    kAcceptUI1 = 1 << 2,
    kAcceptUI2 = 1 << 3,
    kAcceptI4 = 1 << 4,
    kAcceptUI4 = 1 << 5,
    kAcceptI1 = 1 << 6,
};

// The value at its own width when its type is accepted.
bool ReadInteger(const CVariant& v, int accepted, int64_t& out) {
    // out is written even for a type that is then refused, so the caller must look at the answer
    // before using it.
    switch (v.vt) {
    case VT_I2:
        out = v.iVal;
        return accepted & kAcceptI2;
    case VT_BOOL:
        out = v.boolVal;
        return accepted & kAcceptBool;
    case VT_UI1:
        out = v.bVal;
        return accepted & kAcceptUI1;
    case VT_UI2:
        // The bits are read as signed: 65535 comes out as -1 in an int and as 65535 again once
        // cast to unsigned short.
        out = static_cast<int16_t>(v.uiVal);
        return accepted & kAcceptUI2;
    case VT_I4:
        out = v.lVal;
        return accepted & kAcceptI4;
    case VT_UI4:
        out = static_cast<int32_t>(v.ulVal);
        return accepted & kAcceptUI4;
    case VT_I1:
        // Read as unsigned, the counterpart of the unsigned char overload of SetFieldValue, which
        // stores its bytes as signed.
        out = static_cast<uint8_t>(v.cVal);
        return accepted & kAcceptI1;
    case VT_I8:
        // Our own widening of a value too large for its declared type.
        out = v.llVal;
        return accepted & kAcceptI4;
    default:
        return false;
    }
}
} // namespace

// Null and empty values give 0 and true. A type outside the accepted set answers false; a call by
// name then also sets the value to 0, while a call by index leaves it as it was.
template <typename T>
bool CADORecordset::GetInteger(int index, bool byName, T& value, int accepted) {
    const CVariant& v = Value(index);
    if (v.IsNull() || v.IsEmpty()) {
        value = 0;
        return true;
    }
    int64_t raw = 0;
    if (!ReadInteger(v, accepted, raw)) {
        if (byName)
            value = 0;
        return false;
    }
    // Keeps the low bits, so a value outside the range of T wraps instead of failing: 300 read
    // into an unsigned char gives 44.
    value = static_cast<T>(raw);
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, double& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, double& value) {
    // Read outside the guard: a wrong index or a missing current row throws, while a value that
    // does not convert answers false.
    const CVariant& v = Value(FieldIndex(index));
    // Every numeric type converts by value; a text is read as a number.
    return Guarded("Database", [&] {
        value = v.ToDouble();
        return true;
    });
}

bool CADORecordset::GetFieldValue(const std::string& name, long& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, long& value) {
    // Has no set of accepted types as the int overload does: whatever ToInt64 converts is taken,
    // and the answer is true unless something is thrown.
    value = static_cast<long>(Value(FieldIndex(index)).ToInt64());
    return true;
}
bool CADORecordset::GetFieldValue(const std::string& name, unsigned long& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, unsigned long& value) {
    value = static_cast<unsigned long>(Value(FieldIndex(index)).ToInt64());
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, int& value) {
    return GetInteger(FieldIndex(name), true, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptUI2 | kAcceptI4 | kAcceptUI4);
}
bool CADORecordset::GetFieldValue(int index, int& value) {
    return GetInteger(FieldIndex(index), false, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptUI2 | kAcceptI4 | kAcceptUI4);
}
bool CADORecordset::GetFieldValue(const std::string& name, short& value) {
    // 32-bit types are not in this set, so reading a VT_I4 field into a short answers false even
    // when its value would fit.
    return GetInteger(FieldIndex(name), true, value, kAcceptI2 | kAcceptBool | kAcceptUI1);
}
bool CADORecordset::GetFieldValue(int index, short& value) {
    return GetInteger(FieldIndex(index), false, value, kAcceptI2 | kAcceptBool | kAcceptUI1);
}
bool CADORecordset::GetFieldValue(const std::string& name, unsigned char& value) {
    return GetInteger(FieldIndex(name), true, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptI1);
}
bool CADORecordset::GetFieldValue(int index, unsigned char& value) {
    return GetInteger(FieldIndex(index), false, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptI1);
}
bool CADORecordset::GetFieldValue(const std::string& name, unsigned short& value) {
    return GetInteger(FieldIndex(name), true, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptI4 | kAcceptUI2 | kAcceptI1);
}
bool CADORecordset::GetFieldValue(int index, unsigned short& value) {
    return GetInteger(FieldIndex(index), false, value,
                      kAcceptI2 | kAcceptBool | kAcceptUI1 | kAcceptI4 | kAcceptUI2 | kAcceptI1);
}

bool CADORecordset::GetFieldValue(const std::string& name, bool& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, bool& value) {
    const CVariant& v = Value(FieldIndex(index));
    if (v.IsNull() || v.IsEmpty()) {
        value = false;
        return true;
    }
    // An integer field is refused even if it holds 0 or 1, and the caller's value is left
    // unchanged.
    if (v.vt != VT_BOOL)
        return false;
    value = v.boolVal != 0;
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, std::string& value,
                                  const std::string& dateFormat) {
    return GetFieldValue(FieldIndex(name), value, dateFormat);
}
bool CADORecordset::GetFieldValue(int index, std::string& value, const std::string& dateFormat) {
    const CVariant& v = Value(FieldIndex(index));
    char buffer[64];
    switch (v.vt) {
    case VT_I2:
    case VT_UI1:
    case VT_I4:
    case VT_I8:
        value = std::to_string(v.ToInt64());
        return true;
    case VT_R4:
    case VT_R8:
        // Ten significant digits: 1234567.891234 becomes 1234567.891.
        std::snprintf(buffer, sizeof buffer, "%.10g", v.ToDouble());
        value = buffer;
        return true;
    case VT_DATE:
        // dateFormat matters for dates alone; empty, it gives the form year-month-day and time.
        value = COleDateTime(v.date).Format(dateFormat.empty() ? "%Y-%m-%d %H:%M:%S" : dateFormat);
        return true;
    case VT_BSTR:
        value = v.bstrVal;
        return true;
    case VT_EMPTY:
    case VT_NULL:
        value.clear();
        return true;
    // Booleans and the types VT_I1, VT_UI2 and VT_UI4 end up here, although the integer overloads
    // can read them.
    default:
        value.clear();
        return false;
    }
}

bool CADORecordset::GetFieldValue(const std::string& name, COleDateTime& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, COleDateTime& value) {
    const CVariant& v = Value(FieldIndex(index));
    // A null date answers true but leaves the caller's value as it was, unlike the int, bool and
    // string overloads, which clear it. Use IsFieldNull to tell the cases apart.
    if (v.IsNull() || v.IsEmpty())
        return true;
    if (v.vt != VT_DATE)
        return false;
    value = COleDateTime(v.date);
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, CVariant& value) {
    return GetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::GetFieldValue(int index, CVariant& value) {
    value = Value(FieldIndex(index));
    return true;
}

bool CADORecordset::IsFieldNull(const std::string& name) {
    return IsFieldNull(FieldIndex(name));
}
bool CADORecordset::IsFieldNull(int index) {
    return Value(FieldIndex(index)).IsNull();
}
bool CADORecordset::IsFieldEmpty(const std::string& name) {
    return IsFieldEmpty(FieldIndex(name));
}
bool CADORecordset::IsFieldEmpty(int index) {
    const CVariant& v = Value(FieldIndex(index));
    // Null counts as empty here, whereas IsFieldNull does not count an empty value as null.
    return v.IsNull() || v.IsEmpty();
}

bool CADORecordset::PutFieldValue(const std::string& name, const CVariant& value) {
    // The name is resolved first, so an unknown one throws even when no edit is open.
    return PutFieldValue(CVariant::I4(FieldIndex(name)), value);
}

bool CADORecordset::PutFieldValue(const CVariant& key, const CVariant& value) {
    // Values can be set only between Edit or AddNew and Update; outside of that nothing is stored.
    if (m_nEditStatus == dbEditNone)
        return false;
    const int index = FieldIndex(static_cast<int>(key.ToInt64()));
    State& s = *m_state;
    // The first write after Edit copies the whole current row and fixes editRow. From then on the
    // edit belongs to that row even if the cursor moves; before that, moving the cursor changes
    // which row will be edited. After AddNew the buffer is already filled.
    if (s.buffer.empty()) {
        if (!s.HasCurrent())
            Raise(kAdoErrNoCurrentRecord);
        s.editRow = s.visible[s.pos];
        s.buffer = s.rows->rows[s.editRow];
    }
    // Refused only when both hold: the column lacks the updatable flag and the rowset names no
    // table.
    if (!(s.rows->columns[index].attributes & adFldUpdatable) && s.rows->table.empty())
        Raise(kAdoErrNotSupported, "The field cannot be written.");
    s.buffer[index] = value;
    return true;
}

bool CADORecordset::SetText(int index, const std::string& value) {
    // Empty text is stored as null, so it reads back as an empty string with IsFieldNull true.
    if (value.empty())
        return PutFieldValue(CVariant::I4(index), CVariant::Null());
    CADOFieldInfo info;
    // A defined size of 0 or less turns the cut off. Lengths are in code points, so a character of
    // three UTF-8 bytes counts once.
    GetFieldInfo(index, &info, true);
    // A value of exactly the defined size fits; a longer one is cut to it.
    if (info.m_lDefinedSize > 0 &&
        AdoText::CodePoints(value) > static_cast<size_t>(info.m_lDefinedSize))
        return PutFieldValue(CVariant::I4(index),
                             CVariant::Str(AdoText::FirstCodePoints(
                                 value, static_cast<size_t>(info.m_lDefinedSize))));
    return PutFieldValue(CVariant::I4(index), CVariant::Str(value));
}

bool CADORecordset::SetInt(int index, int value) {
    // The database numbers such a field itself, so a value for it is refused with false and the
    // buffer stays untouched.
    if (IsAutoIncrement(index))
        return false;
    const int type = m_state->rows->columns[index].type;
    CVariant v;
    // The value takes the type of its column and is narrowed to that width: 300 for an
    // adUnsignedTinyInt column is stored as 44.
    switch (type) {
    case adSmallInt:
        v = CVariant::I2(static_cast<int16_t>(value));
        break;
    case adUnsignedTinyInt:
        v = CVariant::UI1(static_cast<uint8_t>(value));
        break;
    case adUnsignedSmallInt:
        v = CVariant::UI2(static_cast<uint16_t>(value));
        break;
    case adTinyInt:
        v = CVariant::I1(static_cast<int8_t>(value));
        break;
    case adUnsignedInt:
        v = CVariant::UI4(static_cast<uint32_t>(value));
        break;
    case adBigInt:
        v = CVariant::I8(value);
        break;
    case adBoolean:
        v = CVariant::Bool(value != 0);
        break;
    default:
        // Not an integer field: a plain 32-bit integer.
        v = CVariant::I4(value);
        break;
    }
    return PutFieldValue(CVariant::I4(index), v);
}

bool CADORecordset::SetFieldValue(const std::string& name, const std::string& value) {
    return SetText(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, const std::string& value) {
    return SetText(FieldIndex(index), value);
}
bool CADORecordset::SetFieldValue(const std::string& name, const char* value) {
    // A null pointer is taken as empty text and so ends up as null in the field.
    return SetText(FieldIndex(name), value ? value : "");
}
bool CADORecordset::SetFieldValue(int index, const char* value) {
    return SetText(FieldIndex(index), value ? value : "");
}
bool CADORecordset::SetFieldValue(const std::string& name, int value) {
    return SetInt(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, int value) {
    return SetInt(FieldIndex(index), value);
}
bool CADORecordset::SetFieldValue(const std::string& name, long value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, long value) {
    const int i = FieldIndex(index);
    if (IsAutoIncrement(i))
        return false;
    // Stored as a 32-bit integer whatever the column's type, unlike the int overload, which
    // follows the column. Where long has 64 bits, the upper half is dropped.
    return PutFieldValue(CVariant::I4(i), CVariant::I4(static_cast<int32_t>(value)));
}
bool CADORecordset::SetFieldValue(const std::string& name, unsigned long value) {
    // Goes on as a long, and with it through that overload's autoincrement test and its 32-bit
    // limit.
    return SetFieldValue(FieldIndex(name), static_cast<long>(value));
}
bool CADORecordset::SetFieldValue(int index, unsigned long value) {
    return SetFieldValue(index, static_cast<long>(value));
}
bool CADORecordset::SetFieldValue(const std::string& name, short value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, short value) {
    const int i = FieldIndex(index);
    if (IsAutoIncrement(i))
        return false;
    return PutFieldValue(CVariant::I4(i), CVariant::I2(value));
}
bool CADORecordset::SetFieldValue(const std::string& name, unsigned short value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, unsigned short value) {
    // From here down the overloads by index do no autoincrement test of their own, unlike those
    // for int, long and short.
    return PutFieldValue(CVariant::I4(FieldIndex(index)), CVariant::UI2(value));
}
bool CADORecordset::SetFieldValue(const std::string& name, unsigned char value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, unsigned char value) {
    // The byte is kept as signed: 200 is stored as -56, and ReadInteger turns it back into 200.
    return PutFieldValue(CVariant::I4(FieldIndex(index)), CVariant::I1(static_cast<int8_t>(value)));
}
bool CADORecordset::SetFieldValue(const std::string& name, bool value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, bool value) {
    return PutFieldValue(CVariant::I4(FieldIndex(index)), CVariant::Bool(value));
}
bool CADORecordset::SetFieldValue(const std::string& name, double value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, double value) {
    return PutFieldValue(CVariant::I4(FieldIndex(index)), CVariant::R8(value));
}
bool CADORecordset::SetFieldValue(const std::string& name, const COleDateTime& value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, const COleDateTime& value) {
    return PutFieldValue(CVariant::I4(FieldIndex(index)), CVariant::Date(value.m_dt));
}
bool CADORecordset::SetFieldValue(const std::string& name, const CVariant& value) {
    return SetFieldValue(FieldIndex(name), value);
}
bool CADORecordset::SetFieldValue(int index, const CVariant& value) {
    return PutFieldValue(CVariant::I4(FieldIndex(index)), value);
}

bool CADORecordset::GetFieldInfo(const std::string& name, CADOFieldInfo* info) {
    return GetFieldInfo(FieldIndex(name), info, true);
}
bool CADORecordset::GetFieldInfo(int index, CADOFieldInfo* info) {
    return GetFieldInfo(FieldIndex(index), info, true);
}
// The unnamed bool only selects this overload, whose index must already have been checked by
// FieldIndex.
bool CADORecordset::GetFieldInfo(int index, CADOFieldInfo* info, bool) {
    *info = CADOFieldInfo();
    const CAdoColumn& c = m_state->rows->columns[index];
    // Longer names are cut to 29 code points, so a cut name does not serve to look the field up
    // again.
    info->m_strName = AdoText::FirstCodePoints(c.name, 29);
    info->m_nType = static_cast<short>(c.type);
    info->m_lDefinedSize = c.definedSize;
    info->m_lAttributes = c.attributes;
    info->m_nOrdinalPosition = static_cast<short>(index);
    // The actual size needs a value to measure, so without a current row or an edit it keeps its
    // default. Text gives its length in code points, null gives 0, and other types give the
    // defined size.
    if (!m_state->Eof() && (m_state->HasCurrent() || m_nEditStatus != dbEditNone)) {
        const CVariant& v = Value(index);
        if (v.IsNull() || v.IsEmpty())
            info->m_lSize = 0;
        else if (v.vt == VT_BSTR)
            info->m_lSize = static_cast<long>(AdoText::CodePoints(v.bstrVal));
        else
            info->m_lSize = c.definedSize;
    }
    return true;
}

bool CADORecordset::GetChunk(const std::string& name, std::string& value) {
    const int index = FieldIndex(name);
    CADOFieldInfo info;
    GetFieldInfo(index, &info, true);
    // Covers null and empty text, whose size is 0: the answer is an empty text and true.
    if (info.m_lSize < 1) {
        value.clear();
        return true;
    }
    const std::string text = Value(index).ToText();
    std::string out;
    size_t offset = 0; // in code points
    // A text of 250 code points takes three rounds, at offsets 0, 100 and 200, and the last adds
    // 50.
    for (long read = 0; read < info.m_lSize; read += 100) {
        // The bytes of the first offset code points tell where the rest begins; counting bytes
        // instead could cut a character in two.
        std::string rest = text.substr(AdoText::FirstCodePoints(text, offset).size());
        out += AdoText::FirstCodePoints(rest, 100);
        offset += 100;
    }
    value = out;
    return true;
}

std::string CADORecordset::GetString(const std::string& columnDelimiter,
                                     const std::string& rowDelimiter, const std::string& nullText,
                                     long rows) {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // An empty delimiter stands for the default: a tab between columns and a carriage return after
    // each row.
    const std::string col = columnDelimiter.empty() ? "\t" : columnDelimiter;
    const std::string row = rowDelimiter.empty() ? "\r" : rowDelimiter;
    (void)nullText; // the null text is not read: nulls give empty text
    State& s = *m_state;
    if (s.Eof())
        Raise(kAdoErrNoCurrentRecord);
    // 0 asks for all rows. The loop also stops at the end, so a call from the middle gives just
    // the remaining ones.
    if (rows == 0)
        rows = static_cast<long>(GetRecordCount());
    std::string out;
    // From BOF the reading starts at the first row.
    if (s.pos < 0)
        s.pos = 0;
    s.onDeleted = false;
    // Moves the real cursor: afterwards it stands behind the last row read, which is EOF when all
    // were read. A second call with a row count therefore goes on where the first stopped.
    for (long n = 0; n < rows && s.pos < static_cast<long>(s.Count()); ++n, ++s.pos) {
        // Takes the stored row and not the edit buffer, so values not yet updated do not appear.
        const auto& values = s.rows->rows[s.visible[s.pos]];
        for (size_t i = 0; i < values.size(); ++i) {
            if (i)
                out += col;
            const CVariant& v = values[i];
            if (v.vt == VT_BOOL)
                out += v.boolVal ? "True" : "False";
            else
                out += v.ToText();
        }
        out += row;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Editing

void CADORecordset::Edit() {
    // Chooses no row yet; the first PutFieldValue does. Update right after Edit finds an empty
    // buffer and writes nothing.
    m_nEditStatus = dbEdit;
    // Values left over from an edit that was never updated are dropped.
    m_state->buffer.clear();
}

bool CADORecordset::AddNew() {
    // Reset before anything can throw, so a failed AddNew leaves no edit open.
    m_nEditStatus = dbEditNone;
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    State& s = *m_state;
    // Without a table name there is nothing to insert into.
    if (s.rows->table.empty())
        Raise(kAdoErrNotSupported, "Rows cannot be added to this source.");
    // DropAdded puts the cursor back here if the new row is cancelled or its insert fails.
    s.addedFrom = s.pos;
    const size_t row = s.rows->Append(std::vector<CVariant>(s.rows->columns.size()), 0);
    // The new row is listed and made current at once, so GetRecordCount is one higher even before
    // Update.
    s.visible.push_back(row);
    s.pos = static_cast<long>(s.visible.size()) - 1;
    s.onDeleted = false;
    s.editRow = row;
    s.buffer = s.rows->rows[row];
    m_nEditStatus = dbEditNew;
    return true;
}

bool CADORecordset::AddNew(CADORecordBinding&) {
    return Guarded("Database", [] { return false; });
}

namespace {
// Drops a row that was only added in memory.
void DropAdded(CADORecordset::State& s) {
    // The row is marked and not removed, because bookmarks and pending are keyed by row numbers,
    // which must not shift.
    s.rows->deleted[s.editRow] = 1;
    auto it = std::find(s.visible.begin(), s.visible.end(), s.editRow);
    if (it != s.visible.end())
        s.visible.erase(it);
    // The limit matters when the list has become shorter since AddNew, for example through a
    // filter; the cursor then goes to EOF.
    s.pos = std::min<long>(s.addedFrom, static_cast<long>(s.visible.size()));
}
} // namespace

bool CADORecordset::Update() {
    // Update without an open edit counts as done, not as an error.
    if (m_nEditStatus == dbEditNone)
        return true;
    const int mode = m_nEditStatus;
    State& s = *m_state;
    const bool ok = Guarded("Database", [&] {
        if (!IsOpen())
            Raise(kAdoErrObjectClosed);
        // A batch edit stays in memory, so it works on a closed connection too.
        if (!s.batch && !IsConnectionOpen())
            Raise(kAdoErrObjectClosed, "The connection is closed.");
        if (s.buffer.empty())
            return true; // nothing was set
        auto& target = s.rows->rows[s.editRow];
        // Serves two ends: putting the row back when the write fails, and keeping the originals of
        // a batch change.
        std::vector<CVariant> before = target;
        std::vector<char> changed(target.size(), 0);
        // Marks the columns whose value differs, which tells UpdateRow what to write.
        for (size_t i = 0; i < target.size(); ++i)
            changed[i] = !(s.buffer[i] == target[i]);
        if (s.batch) {
            // Kept in memory for the batch write.
            auto it = s.pending.find(s.editRow);
            // A new row is noted as added. The first change to a stored row keeps its original
            // values, and a later change to it keeps those first ones. Changing a row that is
            // already noted as added leaves the note alone, since it will be inserted with its
            // latest values.
            if (mode == dbEditNew) {
                s.pending[s.editRow].kind = State::Pending::Added;
            } else if (it == s.pending.end()) {
                State::Pending& p = s.pending[s.editRow];
                p.kind = State::Pending::Changed;
                p.originals = before;
                p.changed = changed;
            } else if (it->second.kind == State::Pending::Changed) {
                // Flags add up over several edits: column 0 changed first and column 2 later
                // leaves both marked.
                for (size_t i = 0; i < changed.size(); ++i)
                    it->second.changed[i] = it->second.changed[i] || changed[i];
            }
            target = s.buffer;
            return true;
        }
        // The row takes the new values before the call, because InsertRow and UpdateRow are given
        // the rowset and a row number, not the buffer.
        target = s.buffer;
        try {
            if (mode == dbEditNew)
                m_pConnection->InsertRow(*s.rows, s.editRow);
            else
                m_pConnection->UpdateRow(*s.rows, s.editRow, changed, nullptr);
        } catch (...) {
            // Brings the row in memory back to what it was before the failed write; the exception
            // goes on to the guard, which answers false.
            target = before;
            throw;
        }
        return true;
    });
    // A failed insert must also leave the visible list. For a failed change the restored values
    // above are enough.
    if (!ok && mode == dbEditNew)
        DropAdded(s);
    // The edit ends on failure too, so the caller has to begin again with Edit or AddNew.
    s.buffer.clear();
    m_nEditStatus = dbEditNone;
    return ok;
}

void CADORecordset::CancelUpdate() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // An added row is already in the list and must be taken out; a plain edit lives in the buffer
    // alone.
    if (m_nEditStatus == dbEditNew)
        DropAdded(*m_state);
    m_state->buffer.clear();
    m_nEditStatus = dbEditNone;
}

bool CADORecordset::Delete() {
    return Guarded("Database", [&] {
        if (!IsOpen())
            Raise(kAdoErrObjectClosed);
        State& s = *m_state;
        if (!s.HasCurrent())
            Raise(kAdoErrNoCurrentRecord);
        const size_t row = s.visible[s.pos];
        if (s.batch) {
            auto it = s.pending.find(row);
            // The row was added in this same batch and the database has never seen it, so the note
            // is dropped and nothing remains to be written.
            if (it != s.pending.end() && it->second.kind == State::Pending::Added) {
                s.pending.erase(it);
            } else {
                State::Pending& p = s.pending[row];
                // A row changed earlier in the batch already has its originals; taking them again
                // would keep the edited values instead.
                if (p.originals.empty())
                    p.originals = s.rows->rows[row];
                p.kind = State::Pending::Deleted;
            }
            s.rows->deleted[row] = 1;
        } else {
            if (!IsConnectionOpen())
                Raise(kAdoErrObjectClosed, "The connection is closed.");
            // If this throws, the lines below are skipped and the row stays listed.
            m_pConnection->DeleteRow(*s.rows, row);
        }
        s.visible.erase(s.visible.begin() + s.pos);
        // pos is not moved and now names the row after the deleted one; this mark tells MoveNext
        // and MovePrevious about it.
        s.onDeleted = true;
        m_nEditStatus = dbEditNone;
        s.buffer.clear();
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// Find and filter

namespace {
bool RowMatches(const CAdoRowset& rows, size_t row, const CAdoCriteria& criteria) {
    // The criteria ask for values by field name, and a name the rowset lacks is answered with a
    // null pointer.
    return criteria.Matches([&](const std::string& field) -> const CVariant* {
        std::string key = field;
        const int index = rows.FieldIndex(key);
        return index < 0 ? nullptr : &rows.rows[row][index];
    });
}

// Searches from position start in direction; answers the position found, or -1 (BOF) or the
// count (EOF).
long Search(const CADORecordset::State& s, const CAdoCriteria& criteria, long start,
            int direction) {
    const long n = static_cast<long>(s.visible.size());
    // The start row itself is tested, which is why FindNext starts one step further on. A start
    // outside the rows ends the loop at once.
    for (long p = start; p >= 0 && p < n; p += direction)
        if (RowMatches(*s.rows, s.visible[p], criteria))
            return p;
    return direction > 0 ? n : -1;
}
} // namespace

bool CADORecordset::Find(const std::string& criteria, int direction) {
    m_strFind = criteria;
    m_nSearchDirection = direction;
    // The criteria are already stored at this point, so FindNext after a wrong direction searches
    // forward for them.
    if (direction != searchForward && direction != searchBackward) {
        m_nSearchDirection = searchForward;
        return false;
    }
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    CAdoCriteria parsed(criteria);
    State& s = *m_state;
    long start = s.pos;
    // After a delete pos names the following row, so a backward search has to begin one lower.
    if (s.onDeleted && direction < 0)
        --start;
    s.onDeleted = false;
    // From BOF a forward search begins at the first row; from -1 it would end at once.
    if (start < 0 && direction > 0)
        start = 0;
    if (direction < 0 && start >= static_cast<long>(s.Count()))
        start = static_cast<long>(s.Count()) - 1; // backward from the end: from the last row
    // Includes the current row, so calling Find again stays on the same match; FindNext is the way
    // to move on.
    s.pos = Search(s, parsed, start, direction);
    // Without a match the cursor is left at EOF or BOF, and m_varBookFind keeps the match before.
    if (!s.HasCurrent())
        return false;
    m_varBookFind = CVariant::I8(static_cast<int64_t>(s.visible[s.pos]));
    return true;
}

bool CADORecordset::FindFirst(const std::string& criteria) {
    // Also throws when the recordset is closed.
    MoveFirst();
    return Find(criteria, searchForward);
}

bool CADORecordset::FindNext() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    CAdoCriteria parsed(m_strFind);
    State& s = *m_state;
    // Goes on from the last match and not from the cursor, so moves in between do not matter:
    // after a forward match at position 3 the search begins at 4. If that row is no longer shown,
    // the cursor position is used instead.
    long start = m_varBookFind.IsEmpty() ? s.pos : PositionOf(s, m_varBookFind);
    if (start < 0)
        start = s.pos;
    s.onDeleted = false;
    s.pos = Search(s, parsed, start + m_nSearchDirection, m_nSearchDirection);
    if (!s.HasCurrent())
        return false;
    m_varBookFind = CVariant::I8(static_cast<int64_t>(s.visible[s.pos]));
    return true;
}

bool CADORecordset::SetFilter(const std::string& filter) {
    return Guarded("Database", [&] {
        if (!IsOpen())
            Raise(kAdoErrObjectClosed);
        // A blank filter shows all rows again.
        if (AdoText::Trim(filter).empty()) {
            m_state->Show(nullptr, nullptr);
            return true;
        }
        CAdoCriteria parsed(filter);
        // The lambda captures nothing and gets the criteria through the untyped pointer. They are
        // a local here, so that pointer is good during this call only.
        m_state->Show(
            [](const CAdoRowset& rows, size_t row, const void* c) {
                return RowMatches(rows, row, *static_cast<const CAdoCriteria*>(c));
            },
            &parsed);
        return true;
    });
}

bool CADORecordset::Clone(CADORecordset& target) {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed);
    // The clone gets its own cursor, filter and open flag, while the rows are shared: a value
    // updated through one recordset is read by the other.
    auto state = std::make_shared<State>();
    state->rows = m_state->rows;
    state->open = true;
    // Copies the list as it is now, filter included; a row added later through one recordset is
    // not listed in the other.
    state->visible = m_state->visible;
    state->pageSize = m_state->pageSize;
    // The target's former state is let go without a Close, so copies of the target can go on using
    // it.
    target.m_state = state;
    target.m_pConnection = m_pConnection;
    target.m_strQuery = m_strQuery;
    target.m_nEditStatus = dbEditNone;
    return true;
}

bool CADORecordset::RecordBinding(CADORecordBinding&) {
    return false;
}

void CADORecordset::dump_com_error(const CComError& e) {
    const std::string text = FormatError("CADORecordset Error", e);
    m_strLastError = "Query = " + m_strQuery + "\n" + text;
    m_dwLastError = e.Error();
    // Shows the error to the user as well, which the database's version of this method does not.
    Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONERROR);
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADORecordset", "dump_com_error"), "Query String:%s",
                 m_strQuery.c_str());
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADORecordset", "dump_com_error"),
                 "CADORecordset Error,Code = %08lx,Code meaning = %s",
                 static_cast<unsigned long>(e.Error()), e.ErrorMessage().c_str());
    Logging::Log(LOG_ERROR, LOG_LOCATION("CADORecordset", "dump_com_error"), "Description:%s",
                 e.Description().c_str());
}
