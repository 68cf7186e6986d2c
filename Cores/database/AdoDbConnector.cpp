// The plain-SQL connector and its statement builders.
#include "Cores/database/AdoDbConnector.h"

#include "Cores/services/FileSys.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// The result holds at most 1023 characters, because snprintf cuts whatever goes beyond the buffer.
// It therefore only builds the short head of a statement around the table name; assignments and
// values, which can be long, are appended as strings afterwards.
std::string Format(const char* format, const std::string& a) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, a.c_str());
    return buffer;
}

// Unsigned values are cast to int before they come here, so 4294967295 is written as -1.
// RecordsetToUINTArray casts the other way when it reads, which brings the same unsigned value
// back.
std::string Number(int value) {
    return std::to_string(value);
}

// The where rule: " WHERE " in front unless the text starts with that word.
std::string WhereClause(const std::string& where) {
    // The search ignores case, and up to two characters may stand before the word. "Id = 3"
    // becomes " WHERE Id = 3", while "where Id = 3" has the word at position 0 and passes
    // unchanged. A WHERE found at position 3 or later counts as part of the condition, so the
    // prefix is still added.
    const size_t at = AdoText::Upper(where).find("WHERE");
    return (at == std::string::npos || at >= 3 ? " WHERE " : "") + where;
}

} // namespace

CAdoDbConnector::CAdoDbConnector() = default;

CAdoDbConnector::~CAdoDbConnector() {
    // Needed for the order of release: the members by themselves would go in reverse order of
    // declaration, the database before the recordset that was built on it.
    CloseDb();
}

// O'Hara becomes 'O''Hara', so the quote inside does not end the SQL text early. An empty value
// gives two quotes, the empty SQL text. The statement builders pass their text values and text
// keys through here; table names, column names and where texts go in as given.
std::string CAdoDbConnector::Literal(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// A failed call also ends a connection that was open before: each failing path drops both the
// recordset and the database object, so IsOpen then answers 0 and a later call starts with a new
// object.
int CAdoDbConnector::OpenDb(const std::string* path) {
    if (!m_pDatabase)
        m_pDatabase = std::make_unique<CADODatabase>();
    // The recordset goes first because it was constructed with a raw pointer to the database
    // object.
    const auto fail = [&] {
        m_pRecordset.reset();
        m_pDatabase.reset();
        return kOpenFailed;
    };
    if (!path || path->empty())
        return fail();
    // Stored before the path is checked, so after a failed open it still names the file that was
    // asked for.
    m_strDbPath = *path;
    // Only the connection is closed; the object stays, so a recordset left from an earlier query
    // keeps a valid pointer to its database.
    if (m_pDatabase->IsOpen())
        m_pDatabase->Close();
    // A missing file ends here, before the provider is asked to open it.
    if (!ApproveDbPath(path))
        return fail();
    m_pDatabase->SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + *path);
    if (!m_pDatabase->Open(""))
        return fail();
    return kOk;
}

// Releases in order of dependence, result first and connection second. It may be called repeatedly
// or without any OpenDb, since each part is tested before use.
void CAdoDbConnector::CloseDb() {
    if (m_pRecordset) {
        if (m_pRecordset->IsOpen())
            m_pRecordset->Close();
        m_pRecordset.reset();
    }
    if (m_pDatabase) {
        if (m_pDatabase->IsOpen())
            m_pDatabase->Close();
        m_pDatabase.reset();
    }
}

int CAdoDbConnector::IsOpen() {
    return m_pDatabase && m_pDatabase->IsOpen() ? 1 : 0;
}

// Answers 1 or 0, not one of the result codes. stat only tells that something exists at the path;
// whether it is a usable database shows when OpenDb opens it.
int CAdoDbConnector::ApproveDbPath(const std::string* path) {
    struct stat st {};
    return path && ::stat(path->c_str(), &st) == 0 ? 1 : 0;
}

// One recordset serves all queries, so a new SELECT takes the place of the previous result. The
// text is passed on as it stands.
int CAdoDbConnector::Execute(const std::string* select) {
    if (!IsOpen() || !select)
        return kStatementFailed;
    if (!m_pRecordset)
        m_pRecordset = std::make_unique<CADORecordset>(m_pDatabase.get());
    if (!m_pRecordset->Open(m_pDatabase->GetActiveConnection(), *select,
                            CADORecordset::openTable)) {
        // Without a recordset IsEOF answers 1, so a caller that goes on after a failure finds an
        // empty result instead of the rows of an earlier query.
        m_pRecordset.reset();
        return kStatementFailed;
    }
    return kOk;
}

// A null key column or a null key text leaves the condition out, and the whole table is selected.
int CAdoDbConnector::Execute(const std::string& table, const std::vector<std::string>* columns,
                             const std::string* keyColumn, const std::string* keyText) {
    std::string query;
    const int code = GetSqlQuery(query, table, columns, keyColumn, keyText, nullptr);
    return code ? code : Execute(&query);
}

int CAdoDbConnector::Execute(const std::string& table, const std::vector<std::string>* columns,
                             const std::string* keyColumn, int key) {
    std::string query;
    const int code = GetSqlQuery(query, table, columns, keyColumn, nullptr, &key);
    return code ? code : Execute(&query);
}

// Having no open result counts as being at the end, so a loop of the form "while not IsEOF" ends
// at once after a failed query.
int CAdoDbConnector::IsEOF() {
    if (!m_pRecordset || !m_pRecordset->IsOpen())
        return 1;
    return m_pRecordset->IsEOF() ? 1 : 0;
}

// The guard also covers a cursor that has run past the last row: it stays there, and the query
// must be run again to read the rows once more.
void CAdoDbConnector::MoveFirst() {
    if (!IsEOF())
        m_pRecordset->MoveFirst();
}

void CAdoDbConnector::MoveNext() {
    if (!IsEOF())
        m_pRecordset->MoveNext();
}

// Appends to the array without clearing it. A value that cannot be read stops the loop with
// kBadValue; the values before it stay in the array and the cursor stays on that row.
int CAdoDbConnector::RecordsetToStrArray(const std::string* column,
                                         std::vector<std::string>& values) {
    if (!m_pRecordset || !m_pRecordset->IsOpen() || !column)
        return kNotOpen;
    // Tested before MoveFirst, so an empty result is a success that adds nothing. The same holds
    // after a complete read, which leaves the cursor at the end: run the query again before
    // reading a second column.
    if (m_pRecordset->IsEOF())
        return kOk;
    m_pRecordset->MoveFirst();
    int code = kOk;
    while (!m_pRecordset->IsEOF() && code == kOk) {
        std::string value;
        if (m_pRecordset->GetFieldValue(*column, value, "")) {
            values.push_back(value);
            m_pRecordset->MoveNext();
        } else {
            code = kBadValue;
        }
    }
    return code;
}

// Follows the same steps as RecordsetToStrArray, including appending to the array and stopping at
// the first value that cannot be read.
int CAdoDbConnector::RecordsetToUINTArray(const std::string* column,
                                          std::vector<unsigned>& values) {
    if (!m_pRecordset || !m_pRecordset->IsOpen() || !column)
        return kNotOpen;
    if (m_pRecordset->IsEOF())
        return kOk;
    m_pRecordset->MoveFirst();
    int code = kOk;
    while (!m_pRecordset->IsEOF() && code == kOk) {
        int value = 0;
        if (m_pRecordset->GetFieldValue(*column, value)) {
            // The field is read as a signed int, so a stored -1 arrives as 4294967295.
            values.push_back(static_cast<unsigned>(value));
            m_pRecordset->MoveNext();
        } else {
            code = kBadValue;
        }
    }
    return code;
}

int CAdoDbConnector::StrArrayToRecordset(const std::vector<std::string>&,
                                         const std::vector<void*>&) {
    return kOk;
}

// Answers the highest key plus one: with 41 as the maximum the result is 42. Failures come back as
// negative codes through the same return value, so test for them before using the key. Nothing is
// reserved; until a row with that key is inserted, a second call gives the same number. The query
// also replaces the current result.
long CAdoDbConnector::GetNewKey(const std::string* table, const std::string* keyColumn) {
    if (!IsOpen() || !table || !keyColumn)
        return kNoConnectionForKey;
    if (!m_pRecordset)
        m_pRecordset = std::make_unique<CADORecordset>(m_pDatabase.get());
    const std::string query =
        "SELECT Max(" + *table + ".[" + *keyColumn + "]) AS [Max_Key] FROM " + *table + ";";
    if (!m_pRecordset->Open(m_pDatabase->GetActiveConnection(), query, CADORecordset::openTable)) {
        m_pRecordset.reset();
        return kStatementFailed;
    }
    if (m_pRecordset->IsEOF())
        return 0;
    long max = 0;
    // An aggregate without GROUP BY gives one row even for an empty table, with Null as its
    // maximum. The result of the read is not tested; max starts at 0, so when no value is written
    // to it the answer is 1.
    m_pRecordset->GetFieldValue("Max_Key", max);
    return max + 1;
}

// Runs a statement that changes data and gives no rows. On success the current recordset is left
// alone, so it can still show what was read before the change.
int CAdoDbConnector::ActionExecute(const std::string* statement) {
    if (!m_pDatabase || !m_pDatabase->GetActiveConnection() || !m_pDatabase->IsOpen())
        return kNotOpen;
    if (!statement)
        return kStatementFailed;
    // At least one of the three words must occur somewhere in the text, in any case, so a plain
    // "SELECT * FROM T" is turned down before it reaches the database.
    const std::string upper = AdoText::Upper(*statement);
    if (upper.find("UPDATE") == std::string::npos && upper.find("INSERT") == std::string::npos &&
        upper.find("DELETE") == std::string::npos)
        return kStatementFailed;
    if (!m_pDatabase->Execute(*statement)) {
        m_pRecordset.reset();
        return kStatementFailed;
    }
    return kOk;
}

// Checks the column and value arrays before a builder walks them side by side. A pair counts only
// when both of its pointers are given, and one complete pair is enough. Two columns with one value
// are refused, because names and values are matched by position.
int CAdoDbConnector::ValidateActionQueryArgs(const std::string* table,
                                             const std::vector<std::string>* textColumns,
                                             const std::vector<std::string>* textValues,
                                             const std::vector<std::string>* intColumns,
                                             const std::vector<unsigned>* intValues) {
    if (!table || table->empty())
        return kInvalidArguments;
    const bool textPair = textColumns && textValues;
    const bool intPair = intColumns && intValues;
    if (!textPair && !intPair)
        return kInvalidArguments;
    if (intPair && intColumns->size() != intValues->size())
        return kInvalidArguments;
    if (textPair && textColumns->size() != textValues->size())
        return kInvalidArguments;
    // With both pairs present but all four arrays empty there would be nothing to assign or
    // insert.
    if (textPair && intPair && textColumns->empty() && textValues->empty() && intColumns->empty() &&
        intValues->empty())
        return kInvalidArguments;
    return kOk;
}

// The where text must be given as a pointer, but its content is not examined here.
int CAdoDbConnector::ValidateActionQueryArgs(const std::string* table, const std::string* column,
                                             const std::string* textValue, const int* intValue,
                                             const double* doubleValue, const std::string* where) {
    if (!table || table->empty() || !column || column->empty() || !where)
        return kInvalidArguments;
    // Exactly one value pointer may be set. Two would leave it open which value is meant, and none
    // would leave the column without a value.
    const int given = (textValue ? 1 : 0) + (intValue ? 1 : 0) + (doubleValue ? 1 : 0);
    return given == 1 ? kOk : kInvalidArguments;
}

// Builds the SELECT that the keyed Execute overloads run and that GetDeleteQuery turns into a
// DELETE. Table T, columns A and B, key column Id and text key x give: SELECT [A],[B] FROM T WHERE
// T.[Id] ='x'. Null columns select all of them with *. Column names are bracketed here, so pass
// them without brackets.
int CAdoDbConnector::GetSqlQuery(std::string& query, const std::string& table,
                                 const std::vector<std::string>* columns,
                                 const std::string* keyColumn, const std::string* keyText,
                                 const int* keyInt) {
    if (table.empty())
        return kStatementFailed;
    if (columns) {
        query = "SELECT ";
        for (size_t i = 0; i < columns->size(); ++i)
            query += (i ? "," : "") + std::string("[") + (*columns)[i] + "]";
        query += " FROM " + table;
    } else {
        query = "SELECT * FROM " + table;
    }
    // A text key wins over a number. A key column without either key adds no condition.
    if (keyColumn && keyText) {
        query += " WHERE " + table + ".[" + *keyColumn + "] =" + Literal(*keyText);
    } else if (keyColumn && keyInt) {
        char buffer[1024];
        std::snprintf(buffer, sizeof buffer, " WHERE %s.[%s] = %d ", table.c_str(),
                      keyColumn->c_str(), *keyInt);
        query += buffer;
    }
    return kOk;
}

// Depends on GetSqlQuery starting its text with "SELECT " in both of its forms: "SELECT * FROM T
// WHERE T.[Id] = 7 " becomes "DELETE * FROM T WHERE T.[Id] = 7 ". The listed columns do not limit
// the effect, since DELETE removes whole rows, and without a key condition it covers the whole
// table.
int CAdoDbConnector::GetDeleteQuery(std::string& query, const std::string& table,
                                    const std::vector<std::string>* columns,
                                    const std::string* keyColumn, const std::string* keyText,
                                    const int* keyInt) {
    const int code = GetSqlQuery(query, table, columns, keyColumn, keyText, keyInt);
    if (code)
        return code;
    query = "DELETE " + query.substr(7); // "SELECT " has seven characters
    return kOk;
}

// Reuses the where form for the assignments and then swaps the condition. Expects exactly one of
// the two keys, which SqlUpdate checks beforehand. The key column is written without brackets.
std::string CAdoDbConnector::GetUpdateQuery(const std::string& table,
                                            const std::vector<std::string>* textColumns,
                                            const std::vector<std::string>* textValues,
                                            const std::vector<std::string>* intColumns,
                                            const std::vector<unsigned>* intValues,
                                            const std::string* keyColumn,
                                            const std::string* keyText, const int* keyInt) {
    std::string query =
        GetUpdateQuery(table, textColumns, textValues, intColumns, intValues, std::string());
    // The where form appended " WHERE " for the empty text: the key condition replaces it.
    query.resize(query.size() - 7);
    return query + " WHERE " + (keyColumn ? *keyColumn : std::string()) + " = " +
           (keyText ? Literal(*keyText) : Number(keyInt ? *keyInt : 0));
}

// Number columns come first, then text columns, each as "name = value ,". A = 5 and B = x give
// "UPDATE T SET A = 5 ,B = 'x' " before the condition. Names go in as given, so a name with a
// space must arrive already in brackets. A pair with a missing half is skipped.
std::string CAdoDbConnector::GetUpdateQuery(const std::string& table,
                                            const std::vector<std::string>* textColumns,
                                            const std::vector<std::string>* textValues,
                                            const std::vector<std::string>* intColumns,
                                            const std::vector<unsigned>* intValues,
                                            const std::string& where) {
    std::string assignments;
    if (intColumns && intValues)
        for (size_t i = 0; i < intColumns->size() && i < intValues->size(); ++i)
            assignments +=
                (*intColumns)[i] + " = " + Number(static_cast<int>((*intValues)[i])) + " ,";
    if (textColumns && textValues)
        for (size_t i = 0; i < textColumns->size() && i < textValues->size(); ++i) {
            const std::string literal = Literal((*textValues)[i]);
            assignments += (*textColumns)[i] + " = " + literal + " ,";
        }
    // Each assignment ends with a comma, and the last one would break the statement. The space
    // before it stays.
    if (!assignments.empty() && assignments.back() == ',')
        assignments.pop_back();
    return Format("UPDATE %s SET ", table) + assignments + WhereClause(where);
}

// Unlike the array forms this one puts the column in brackets itself. An int is taken first, then
// a double, then the text; the caller has already made sure that only one is set.
std::string CAdoDbConnector::GetUpdateQuery(const std::string& table, const std::string& column,
                                            const std::string* textValue, const int* intValue,
                                            const double* doubleValue, const std::string& where) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "UPDATE %s SET [%s] = ", table.c_str(), column.c_str());
    // The head is copied out here because the double branch writes over the same buffer.
    std::string query = buffer;
    if (intValue) {
        query += Number(*intValue);
    } else if (doubleValue) {
        // %f writes six decimals: 2.5 becomes 2.500000, and further digits are rounded away.
        std::snprintf(buffer, sizeof buffer, "%f", *doubleValue);
        query += buffer;
    } else {
        query += Literal(textValue ? *textValue : std::string());
    }
    return query + WhereClause(where);
}

// Names and values are built in separate passes and matched only by position, so both passes must
// keep the same order, numbers before texts. A = 5 and B = x give "INSERT INTO T (A ,B ) VALUES (
// 5 ,'x'  ) ". This relies on whole pairs of equal length.
std::string CAdoDbConnector::GetInsertQuery(const std::string& table,
                                            const std::vector<std::string>* textColumns,
                                            const std::vector<std::string>* textValues,
                                            const std::vector<std::string>* intColumns,
                                            const std::vector<unsigned>* intValues) {
    std::string names, values;
    if (intColumns)
        for (const std::string& c : *intColumns)
            names += c + " ,";
    if (textColumns)
        for (const std::string& c : *textColumns)
            names += c + ",";
    if (!names.empty() && names.back() == ',')
        names.pop_back();
    if (intValues)
        for (unsigned v : *intValues)
            values += Number(static_cast<int>(v)) + " ,";
    if (textValues)
        for (const std::string& v : *textValues)
            values += Literal(v) + " ,";
    if (!values.empty() && values.back() == ',')
        values.pop_back();
    return Format("INSERT INTO %s (", table) + names + " ) " + "VALUES ( " + values + " ) ";
}

int CAdoDbConnector::SqlUpdate(const std::string* table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues, const std::string* keyColumn,
                               const std::string* keyText, const int* keyInt) {
    // The validation also proves that table is not null, so it can be dereferenced below. The sum
    // lets exactly one key through; with none the builder would fall back to key 0.
    if (ValidateActionQueryArgs(table, textColumns, textValues, intColumns, intValues) ||
        !keyColumn || (keyText ? 1 : 0) + (keyInt ? 1 : 0) != 1)
        return kInvalidArguments;
    const std::string query = GetUpdateQuery(*table, textColumns, textValues, intColumns, intValues,
                                             keyColumn, keyText, keyInt);
    return ActionExecute(&query);
}

int CAdoDbConnector::SqlUpdate(const std::string* table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues, const std::string* where) {
    // The condition is a text of the caller's own, with or without the word WHERE in front; values
    // inside it must already be quoted.
    if (ValidateActionQueryArgs(table, textColumns, textValues, intColumns, intValues) || !where)
        return kInvalidArguments;
    const std::string query =
        GetUpdateQuery(*table, textColumns, textValues, intColumns, intValues, *where);
    return ActionExecute(&query);
}

int CAdoDbConnector::SqlUpdate(const std::string* table, const std::string* column,
                               const std::string* textValue, const int* intValue,
                               const double* doubleValue, const std::string* where) {
    if (ValidateActionQueryArgs(table, column, textValue, intValue, doubleValue, where))
        return kInvalidArguments;
    const std::string query =
        GetUpdateQuery(*table, *column, textValue, intValue, doubleValue, *where);
    return ActionExecute(&query);
}

int CAdoDbConnector::SqlInsert(const std::string* table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues) {
    if (ValidateActionQueryArgs(table, textColumns, textValues, intColumns, intValues))
        return kInvalidArguments;
    const std::string query =
        GetInsertQuery(*table, textColumns, textValues, intColumns, intValues);
    return ActionExecute(&query);
}

// Selects the rows first and deletes only when there are some. Afterwards the recordset still
// comes from that SELECT, so an earlier result is gone.
int CAdoDbConnector::Delete(const std::string& table, const std::vector<std::string>* columns,
                            const std::string* keyColumn, int key) {
    int code = Execute(table, columns, keyColumn, key);
    if (code)
        return code;
    // No matching row counts as success, and no DELETE is sent.
    if (IsEOF())
        return kOk;
    std::string query;
    code = GetDeleteQuery(query, table, columns, keyColumn, nullptr, &key);
    return code ? code : ActionExecute(&query);
}

// Pass a key text together with the key column: when either is null, both statements lose their
// condition and apply to all rows of the table.
int CAdoDbConnector::Delete(const std::string& table, const std::vector<std::string>* columns,
                            const std::string* keyColumn, const std::string* keyText) {
    int code = Execute(table, columns, keyColumn, keyText);
    if (code)
        return code;
    if (IsEOF())
        return kOk;
    std::string query;
    code = GetDeleteQuery(query, table, columns, keyColumn, keyText, nullptr);
    return code ? code : ActionExecute(&query);
}

// Commits a transaction that was begun elsewhere; the methods of this class do not begin one. The
// answer is kOk even when no database is open.
int CAdoDbConnector::UpdateDb() {
    if (m_pDatabase && m_pDatabase->IsOpen()) {
        try {
            m_pDatabase->CommitTransaction();
        } catch (const CComError&) {
            // No transaction was open: nothing to commit.
        }
    }
    return kOk;
}

// Access stores True as -1, which becomes 1 here, while 0 and 1 pass unchanged. Another number,
// such as 2, is refused and left as it was.
int CAdoDbConnector::DbBoolToViBool(int& value) {
    if (value == -1) {
        value = 1;
        return kOk;
    }
    return value == 0 || value == 1 ? kOk : kInvalidArguments;
}

// The text comes from the recordset, so it is empty when none is open, as after a failed Execute,
// which drops it.
std::string CAdoDbConnector::GetLastErrorString() {
    return m_pRecordset && m_pRecordset->IsOpen() ? m_pRecordset->GetLastErrorString()
                                                  : std::string();
}

std::string CAdoDbConnector::GetKEVOExecutablePath() {
    return FileSys::GetModuleDir();
}
