// Plain-SQL work on one Access database file: SELECTs into one result recordset, a column into
// an array, the next free key, and UPDATE, INSERT and DELETE statements built from column and
// value arrays. Every operation answers a code: 0, or a negative code.
#pragma once

#include "Cores/database/ADODatabase.h"

#include <memory>
#include <string>
#include <vector>

// Keeps one database connection and one current result, and turns tables, columns, keys and values
// into SQL text for them. OpenDb comes first; without it the statements answer an error code. The
// Execute overloads fill the result, which IsEOF, the moves and the array readers then walk.
// SqlUpdate, SqlInsert and Delete check their arguments, have a protected builder write the
// statement and hand it to ActionExecute. Each new query, including those inside GetNewKey and
// Delete, takes the place of the current result, so read what is needed before the next call.
class CAdoDbConnector {
public:
    // Success must stay 0, since the methods test a code simply as true or false. IsOpen, IsEOF
    // and ApproveDbPath answer 1 or 0 instead.
    enum : int {
        kOk = 0,
        kNoConnectionForKey = -1,
        kInvalidArguments = -4,
        kOpenFailed = -22,
        kNotOpen = -25,
        kStatementFailed = -26,
        kBadValue = -27,
    };

    CAdoDbConnector();
    virtual ~CAdoDbConnector();
    // The connector owns its database and result: not copyable.
    CAdoDbConnector(const CAdoDbConnector&) = delete;
    CAdoDbConnector& operator=(const CAdoDbConnector&) = delete;

    // A null or empty path, a missing file and a failed open all answer kOpenFailed.
    int OpenDb(const std::string* path);
    void CloseDb();
    int IsOpen();
    int ApproveDbPath(const std::string* path);

    int Execute(const std::string* select);
    // Null columns select all columns; a null key column selects all rows.
    int Execute(const std::string& table, const std::vector<std::string>* columns,
                const std::string* keyColumn, const std::string* keyText);
    int Execute(const std::string& table, const std::vector<std::string>* columns,
                const std::string* keyColumn, int key);

    // Before any query: at the end, and the moves do nothing.
    int IsEOF();
    void MoveFirst();
    void MoveNext();

    // Both readers start from the first row and add to the end of the array. kNotOpen means that
    // there is no open result or that no column was named.
    int RecordsetToStrArray(const std::string* column, std::vector<std::string>& values);
    int RecordsetToUINTArray(const std::string* column, std::vector<unsigned>& values);
    int StrArrayToRecordset(const std::vector<std::string>& values,
                            const std::vector<void*>& pointers);

    // Positive results are keys, negative ones are codes from the enum.
    long GetNewKey(const std::string* table, const std::string* keyColumn);
    // Accepts only texts containing UPDATE, INSERT or DELETE; others answer kStatementFailed
    // without being run.
    int ActionExecute(const std::string* statement);

    // Give exactly one of keyText and keyInt, and at least one complete pair of columns and
    // values.
    int SqlUpdate(const std::string* table, const std::vector<std::string>* textColumns,
                  const std::vector<std::string>* textValues,
                  const std::vector<std::string>* intColumns,
                  const std::vector<unsigned>* intValues, const std::string* keyColumn,
                  const std::string* keyText, const int* keyInt);
    int SqlUpdate(const std::string* table, const std::vector<std::string>* textColumns,
                  const std::vector<std::string>* textValues,
                  const std::vector<std::string>* intColumns,
                  const std::vector<unsigned>* intValues, const std::string* where);
    // Sets a single column; exactly one of the three value pointers may be non-null.
    int SqlUpdate(const std::string* table, const std::string* column, const std::string* textValue,
                  const int* intValue, const double* doubleValue, const std::string* where);
    int SqlInsert(const std::string* table, const std::vector<std::string>* textColumns,
                  const std::vector<std::string>* textValues,
                  const std::vector<std::string>* intColumns,
                  const std::vector<unsigned>* intValues);
    // Answers kOk also when no row has the key.
    int Delete(const std::string& table, const std::vector<std::string>* columns,
               const std::string* keyColumn, int key);
    int Delete(const std::string& table, const std::vector<std::string>* columns,
               const std::string* keyColumn, const std::string* keyText);

    int UpdateDb();
    // Changes the value in place, and only when it is -1.
    int DbBoolToViBool(int& value);
    std::string GetLastErrorString();
    static std::string GetKEVOExecutablePath();

protected:
    // Only an empty table name is refused; the query is then left untouched.
    int GetSqlQuery(std::string& query, const std::string& table,
                    const std::vector<std::string>* columns, const std::string* keyColumn,
                    const std::string* keyText, const int* keyInt);
    // The update and insert builders check nothing themselves: the public methods call
    // ValidateActionQueryArgs first, and a derived class must do the same.
    std::string GetUpdateQuery(const std::string& table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues, const std::string* keyColumn,
                               const std::string* keyText, const int* keyInt);
    std::string GetUpdateQuery(const std::string& table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues, const std::string& where);
    std::string GetUpdateQuery(const std::string& table, const std::string& column,
                               const std::string* textValue, const int* intValue,
                               const double* doubleValue, const std::string& where);
    std::string GetInsertQuery(const std::string& table,
                               const std::vector<std::string>* textColumns,
                               const std::vector<std::string>* textValues,
                               const std::vector<std::string>* intColumns,
                               const std::vector<unsigned>* intValues);
    int GetDeleteQuery(std::string& query, const std::string& table,
                       const std::vector<std::string>* columns, const std::string* keyColumn,
                       const std::string* keyText, const int* keyInt);
    int ValidateActionQueryArgs(const std::string* table,
                                const std::vector<std::string>* textColumns,
                                const std::vector<std::string>* textValues,
                                const std::vector<std::string>* intColumns,
                                const std::vector<unsigned>* intValues);
    int ValidateActionQueryArgs(const std::string* table, const std::string* column,
                                const std::string* textValue, const int* intValue,
                                const double* doubleValue, const std::string* where);

    // A value between single quotes, each quote inside doubled.
    static std::string Literal(const std::string& value);

    // Created by the first query with a raw pointer to the database object, so it must be released
    // before m_pDatabase. Null means that there is no result.
    std::unique_ptr<CADORecordset> m_pRecordset;
    // The last non-empty path given to OpenDb, whether or not it could be opened.
    std::string m_strDbPath;
    // Created by OpenDb; null before it, after CloseDb and after a failed open.
    std::unique_ptr<CADODatabase> m_pDatabase;
};
