// The trace viewer's column table [ViewerColumns] in its own SQLite file (PredefCols.db): a
// record object over the rows read at Open, with the four fields of the current row as members.
#pragma once

#include "Cores/database/TreeSink.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

class CViewerColumnsDB {
public:
    // What a column file is found to be.
    enum class EFileState {
        Ready,   // an SQLite file with the table
        Created, // was missing, created with the default rows
        Foreign, // not ours (an Access file, another SQLite file, an empty file): left untouched
        Failed,  // could not be created or read
    };

    // One default row as a new file holds it.
    struct SDefaultRow {
        const char* name;
        const char* group;
        int32_t index;
        int32_t width;
    };
    static const std::vector<SDefaultRow>& DefaultRows();

    CViewerColumnsDB();
    ~CViewerColumnsDB();
    CViewerColumnsDB(const CViewerColumnsDB&) = delete;
    CViewerColumnsDB& operator=(const CViewerColumnsDB&) = delete;

    // The full path of the database file.
    void SetDBName(const std::string& path) { m_strDBName = path; }
    const std::string& GetDefaultDBName() const { return m_strDBName; }
    std::string GetDefaultSQL() const { return "[ViewerColumns]"; }
    // The ORDER BY of the next Open: field names separated by commas, compared without case.
    void SetSort(const std::string& sort) { m_strSort = sort; }

    // Reads every row in the sort order and moves to the first; false (logged) when the file is
    // missing, not ours, lacks the table or the sort names an unknown field.
    bool Open();
    bool IsOpen() const { return m_db != nullptr; }
    bool IsEOF() const { return m_current >= m_rows.size(); }
    void MoveFirst();
    void MoveNext();
    // Writes the four members into the current row; false when there is none or the write fails.
    bool Update();
    // Several updates as one write: all of them reach the file or none.
    bool BeginTrans();
    bool CommitTrans();
    void Rollback();
    void Close();
    const std::string& GetLastError() const { return m_lastError; }

    // The current row's fields.
    std::string m_strColumnName;
    std::string m_strGroupName;
    int32_t m_nColumnIndex = 0;
    int32_t m_nColumnWidth = 0;

    // Fills the tree: root "All", under it one item per group (in "GroupName, ColumnName"
    // order, exact comparison), under each its columns; rows without a group go to the root
    // level. Answers the number of rows, 0 (and the box "Error opening 'Viewer Columns'
    // database") when the table cannot be opened; the tree is emptied first either way.
    static int InitTree(ITreeSink& tree, const std::string& path);
    // The column names in name order; 0 and the same box on failure.
    static int GetColumnsList(std::vector<std::string>& list, const std::string& path);

    // Creates the file with the default rows when it is missing (and its folder); leaves an
    // existing file as it is and says what it is.
    static EFileState EnsureDatabase(const std::string& path);
    // <home>/DB/PredefCols.db.
    static std::string DefaultPath();

private:
    struct SRow {
        int64_t rowid = 0;
        std::string name;
        std::string group;
        int32_t index = 0;
        int32_t width = 0;
    };
    void Load();
    bool Fail(const std::string& text);

    std::string m_strDBName;
    std::string m_strSort;
    std::string m_lastError;
    sqlite3* m_db = nullptr;
    std::vector<SRow> m_rows;
    size_t m_current = 0;
};
