// What the ADO classes stand on: the rows of an opened source held in memory, and the
// connection to one database file that reads and writes them (SQLite; Jet files read through
// the Jet reader). Every failure raises CComError.
#pragma once

#include "Cores/database/AdoTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
class CJetFile;

struct CAdoColumn {
    std::string name;      // as the source names it
    std::string origin;    // the table column it comes from; empty for an expression
    int type = adVarWChar; // ADO type
    long definedSize = 0;
    long attributes = 0;
    bool autoIncrement = false;
    std::string declType;
};

// The rows of one opened source. Copies of a recordset (Clone) share it.
struct CAdoRowset {
    std::vector<CAdoColumn> columns;
    std::vector<std::vector<CVariant>> rows;
    std::vector<int64_t> rowIds; // the row id in the table; 0 where there is none
    std::vector<char> deleted;
    std::string table; // the table the rows are written back to; empty: not updatable

    // Index of a field by name without case; -1 when there is none.
    int FieldIndex(const std::string& name) const;
    size_t Append(std::vector<CVariant> row, int64_t rowId);
};

// The parts of an ADO connection text.
struct CAdoConnectionText {
    std::string provider;
    std::string dataSource;
    static CAdoConnectionText Parse(const std::string& text);
};

class CAdoConnection {
public:
    CAdoConnection();
    ~CAdoConnection();
    CAdoConnection(const CAdoConnection&) = delete;
    CAdoConnection& operator=(const CAdoConnection&) = delete;

    // Opens the database the connection text names; creates no file.
    void Open(const std::string& connectionText);
    void Close();
    bool IsOpen() const { return m_db != nullptr || m_jet != nullptr; }
    // True while the rows come from a Jet file not yet copied into its SQLite sibling.
    bool IsJet() const { return m_jet != nullptr; }
    // The file the rows live in (for a Jet file: its SQLite sibling once one exists).
    const std::string& StorePath() const { return m_storePath; }
    const std::string& DataSource() const { return m_dataSource; }

    // Reads every row of a table (asTable) or of a statement.
    std::shared_ptr<CAdoRowset> Query(const std::string& source, bool asTable);
    // The user tables, in the order the file holds them.
    std::vector<std::string> TableNames();
    // Runs one action statement; answers the rows it changed.
    long Execute(const std::string& statement);

    long BeginTrans();
    long CommitTrans();
    long RollbackTrans();
    long TransactionLevel() const { return m_level; }

    // Row writes of a rowset, each in one transaction or inside the open one.
    void InsertRow(CAdoRowset& rowset, size_t row);
    // originals: when given, a changed field that no longer holds its original value in the
    // table is a conflict.
    void UpdateRow(CAdoRowset& rowset, size_t row, const std::vector<char>& changed,
                   const std::vector<CVariant>* originals);
    void DeleteRow(CAdoRowset& rowset, size_t row);
    // Runs fn in one transaction (a savepoint inside an open one); a raise rolls it back.
    void InTransaction(const std::function<void()>& fn);

    sqlite3* Handle() const { return m_db; }

    // The SQLite sibling that takes the writes of a Jet file.
    static std::string SiblingPath(const std::string& jetPath) { return jetPath + ".sqlite"; }
    // Copies every table of a Jet file into a new sibling: written under a temporary name,
    // synced, then renamed, so that there is no sibling or a whole one.
    static void CreateSibling(const std::string& jetPath, const CJetFile& jet);

private:
    void OpenSqlite(const std::string& path);
    void OpenJet(const std::string& path);
    void Exec(const std::string& sql);
    // Before the first write on a Jet file: the sibling is made and the connection moves to it.
    void EnsureWritable();
    // A statement on a Jet file runs in a private in-memory copy of its tables.
    void EnsureMemoryCopy();
    std::shared_ptr<CAdoRowset> JetTableRows(const std::string& table);
    void MarkEdited();

    std::unique_ptr<CJetFile> m_jet;
    bool m_memoryCopy = false;
    bool m_sibling = false; // the store is a Jet file's sibling
    bool m_siblingEdited = false;
    sqlite3* m_db = nullptr;
    std::string m_dataSource;
    std::string m_storePath;
    long m_level = 0;
    int m_savepoints = 0;
};

// The ADO type, size and attributes a declared SQLite type stands for.
void AdoTypeFromDeclared(const std::string& declType, CAdoColumn& column);
