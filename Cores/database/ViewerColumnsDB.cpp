// The column table of the trace viewer over libsqlite3. Rows are read whole at Open (the table
// holds a dozen rows) and written back one by one by rowid.
#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/database/JetFile.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Keeps the trace viewer's column table in memory as a record set with a cursor, and creates the
// file with default rows when there is none. Open checks the sort and the file, reads the rows
// into m_rows and places the cursor on the first; each move copies the current row into the public
// fields, and Update writes those fields back by rowid. InitTree and GetColumnsList each run such
// a record from Open to the end to fill a tree or a list. EnsureDatabase uses Open as a probe and
// tells its failures apart by the start of the error text.
constexpr char kSqliteMagic[] = "SQLite format 3"; // the first 16 bytes, with its NUL
constexpr char kOpenError[] = "Error opening 'Viewer Columns' database";

// Compares all 16 bytes, the closing NUL included. A file with fewer, an empty one too, does not
// count as SQLite.
bool HasSqliteHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    if (!in.read(head, sizeof head))
        return false;
    return std::equal(head, head + sizeof head, kSqliteMagic);
}

std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    // The cast matters: isspace is undefined for the negative values a plain char can take in
    // UTF-8 text.
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

// "GroupName, ColumnName" -> an ORDER BY that compares without case; only the table's own fields
// are accepted (the text goes into the statement). Empty when a name is unknown.
std::string OrderBy(const std::string& sort, bool& ok) {
    ok = true;
    static const char* const kFields[] = {"ColumnName", "GroupName", "ColumnIndex",
                                          "ColumnWidth"};
    std::string order;
    size_t start = 0;
    // Runs once more when start equals the size, which handles an empty sort; the last term then
    // sets start past the end. Empty terms are skipped, so an empty sort comes out as plain
    // "rowid".
    while (start <= sort.size()) {
        size_t comma = sort.find(',', start);
        if (comma == std::string::npos)
            comma = sort.size();
        std::string term = Trim(sort.substr(start, comma - start));
        start = comma + 1;
        if (term.empty())
            continue;
        std::string direction;
        const size_t space = term.find(' ');
        if (space != std::string::npos) {
            direction = Trim(term.substr(space + 1));
            term = term.substr(0, space);
            std::string upper = direction;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper != "ASC" && upper != "DESC") {
                ok = false;
                return {};
            }
            direction = " " + upper;
        }
        const auto known = std::find_if(std::begin(kFields), std::end(kFields), [&](const char* f) {
            return strcasecmp(f, term.c_str()) == 0;
        });
        if (known == std::end(kFields)) {
            ok = false;
            return {};
        }
        if (!order.empty())
            order += ", ";
        // The name is taken from kFields and the direction is a checked ASC or DESC, so no caller
        // text reaches the statement. " groupname desc, ColumnName" becomes "GroupName COLLATE
        // NOCASE DESC, ColumnName COLLATE NOCASE, rowid".
        order += std::string(*known) + " COLLATE NOCASE" + direction;
    }
    if (!order.empty())
        order += ", ";
    return order + "rowid"; // equal keys keep the stored order
}

// Copies the text at once, because SQLite's pointer lasts only until the next step or finalize.
// NULL reads as an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Drops the error text; a caller that wants it asks sqlite3_errmsg before the next call on the
// connection.
bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

// Built at the first call and kept until the program ends, which EnsureDatabase relies on when it
// binds the texts without copying them.
const std::vector<CViewerColumnsDB::SDefaultRow>& CViewerColumnsDB::DefaultRows() {
    static const std::vector<SDefaultRow> rows = {
        {"Index", "General", 0, 80},        {"PC Time", "Time", 1, 180},
        {"UE Time", "Time", 2, 110},        {"ModuleName", "Message", 3, 110},
        {"SubName", "Message", 4, 160},     {"Message", "Message", 5, 700},
        {"Debug Level", "Message", -1, 0},  {"Device", "General", -1, 0},
        {"Hex", "Data", -1, 0},             {"Length", "Data", -1, 0},
        {"SFN", "Time", -1, 0},
    };
    return rows;
}

CViewerColumnsDB::CViewerColumnsDB() = default;

CViewerColumnsDB::~CViewerColumnsDB() { Close(); }

// The common way out of a failed Open. The text is complete before Close ends the connection it
// may quote, and Close leaves m_lastError alone, so the reason can still be read afterwards.
bool CViewerColumnsDB::Fail(const std::string& text) {
    m_lastError = text;
    Logging::Log(LOG_ERROR, LOG_LOCATION("CViewerColumnsDB", "Open"), "%s [%s]", text.c_str(),
                 m_strDBName.c_str());
    Close();
    return false;
}

// Starts with Close, so opening again drops the old rows and any transaction not committed. The
// texts "Read failed" and "Access file not read" are matched by EnsureDatabase, so rewording them
// changes its answer. A table without rows still opens with true.
bool CViewerColumnsDB::Open() {
    Close();
    m_lastError.clear();
    bool sortOk = true;
    const std::string order = OrderBy(m_strSort, sortOk);
    if (!sortOk)
        return Fail("Unknown sort field: " + m_strSort);
    std::error_code ec;
    if (m_strDBName.empty() || !std::filesystem::is_regular_file(m_strDBName, ec))
        return Fail("No such column database");
    // An Access file of the old system is read from its SQLite copy, made at the first open.
    std::string reason;
    const std::string store = CJetFile::StoreFor(m_strDBName, reason);
    if (store.empty())
        return Fail("Access file not read: " + reason);
    // Anything else is never opened for writing.
    if (!HasSqliteHeader(store))
        return Fail("Not an SQLite column database");
    if (sqlite3_open_v2(store.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; it carries the message and
        // must be closed, which Fail does.
        const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        return Fail("Open failed: " + why);
    }
    // Another connection's lock is waited for up to two seconds before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 2000);
    const std::string sql =
        "SELECT rowid, ColumnName, GroupName, ColumnIndex, ColumnWidth FROM ViewerColumns "
        "ORDER BY " +
        order;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return Fail(std::string("Read failed: ") + sqlite3_errmsg(m_db));
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        SRow row;
        row.rowid = sqlite3_column_int64(statement, 0);
        row.name = ColumnText(statement, 1);
        row.group = ColumnText(statement, 2);
        row.index = sqlite3_column_int(statement, 3);
        row.width = sqlite3_column_int(statement, 4);
        m_rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    // The loop also ends on an error, so anything but SQLITE_DONE means the rows are incomplete;
    // Fail discards them.
    if (rc != SQLITE_DONE)
        return Fail(std::string("Read failed: ") + sqlite3_errmsg(m_db));
    MoveFirst();
    return true;
}

// Copies the current row into the public fields, or blanks them at the end, so values of the
// previous row do not linger. Edits not saved with Update are lost here.
void CViewerColumnsDB::Load() {
    if (IsEOF()) {
        m_strColumnName.clear();
        m_strGroupName.clear();
        m_nColumnIndex = 0;
        m_nColumnWidth = 0;
        return;
    }
    const SRow& row = m_rows[m_current];
    m_strColumnName = row.name;
    m_strGroupName = row.group;
    m_nColumnIndex = row.index;
    m_nColumnWidth = row.width;
}

void CViewerColumnsDB::MoveFirst() {
    m_current = 0;
    Load();
}

void CViewerColumnsDB::MoveNext() {
    // The cursor stops one past the last row: with 11 rows it stays at 11 however often this is
    // called.
    if (m_current < m_rows.size())
        ++m_current;
    Load();
}

// Writes the public fields to the current row. The row in memory changes only after the file did,
// and it keeps its place even if its sort key changed, so a loop with MoveNext still meets each
// row once.
bool CViewerColumnsDB::Update() {
    if (!m_db || IsEOF())
        return false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "UPDATE ViewerColumns SET ColumnName = ?, GroupName = ?, "
                           "ColumnIndex = ?, ColumnWidth = ? WHERE rowid = ?",
                           -1, &statement, nullptr) != SQLITE_OK) {
        m_lastError = sqlite3_errmsg(m_db);
        return false;
    }
    SRow& row = m_rows[m_current];
    sqlite3_bind_text(statement, 1, m_strColumnName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, m_strGroupName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 3, m_nColumnIndex);
    sqlite3_bind_int(statement, 4, m_nColumnWidth);
    sqlite3_bind_int64(statement, 5, row.rowid);
    const bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    if (!ok) {
        m_lastError = sqlite3_errmsg(m_db);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CViewerColumnsDB", "Update"),
                     "Update of [%s] failed: %s", m_strColumnName.c_str(), m_lastError.c_str());
        return false;
    }
    row.name = m_strColumnName;
    row.group = m_strGroupName;
    row.index = m_nColumnIndex;
    row.width = m_nColumnWidth;
    return true;
}

// IMMEDIATE takes the write lock now, so a competing writer shows up here and not halfway through
// a series of updates. Without a transaction each Update commits by itself.
bool CViewerColumnsDB::BeginTrans() { return m_db && Exec(m_db, "BEGIN IMMEDIATE"); }

bool CViewerColumnsDB::CommitTrans() {
    if (!m_db)
        return false;
    if (Exec(m_db, "COMMIT"))
        return true;
    // The message is saved first because the rollback replaces it. A failed COMMIT can leave the
    // transaction open, hence the rollback.
    m_lastError = sqlite3_errmsg(m_db);
    Rollback();
    return false;
}

// Autocommit is off only inside a transaction, so calling this without one does nothing. It undoes
// the file alone; m_rows keeps the updated values until the next Open.
void CViewerColumnsDB::Rollback() {
    if (m_db && !sqlite3_get_autocommit(m_db))
        Exec(m_db, "ROLLBACK");
}

// Discards what was not committed. May be called repeatedly, and keeps the file name, the sort and
// the last error.
void CViewerColumnsDB::Close() {
    if (m_db) {
        Rollback();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_rows.clear();
    m_current = 0;
}

// Answers the number of columns, not of tree items. The tree is emptied first, so it stays empty
// when the file does not open.
int CViewerColumnsDB::InitTree(ITreeSink& tree, const std::string& path) {
    tree.DeleteAllItems();
    CViewerColumnsDB record;
    record.SetDBName(path);
    record.SetSort("GroupName, ColumnName");
    if (!record.Open()) {
        Platform::ShowMessage(kOpenError, "ORVA", Platform::MB_OK);
        return 0;
    }
    const ITreeSink::Item all = tree.InsertItem("All", ITreeSink::kRoot, 0, ITreeSink::Position::Last);
    std::string lastGroup;
    ITreeSink::Item groupItem = ITreeSink::kRoot;
    int count = 0;
    for (; !record.IsEOF(); record.MoveNext()) {
        // A new group item starts whenever the name changes, which works only because the rows are
        // sorted by group. The default rows give Data, General, Message and Time with 2, 2, 4 and
        // 3 columns, and the answer 11.
        if (record.m_strGroupName != lastGroup) {
            groupItem = tree.InsertItem(record.m_strGroupName, all, 0, ITreeSink::Position::Last);
            lastGroup = record.m_strGroupName;
        }
        tree.InsertItem(record.m_strColumnName, groupItem, 0, ITreeSink::Position::Last);
        ++count;
    }
    record.Close();
    return count;
}

// Answers 0 both for an empty table and for a file that does not open; only the latter shows a
// message.
int CViewerColumnsDB::GetColumnsList(std::vector<std::string>& list, const std::string& path) {
    list.clear();
    CViewerColumnsDB record;
    record.SetDBName(path);
    record.SetSort("ColumnName");
    if (!record.Open()) {
        Platform::ShowMessage(kOpenError, "ORVA", Platform::MB_OK);
        return 0;
    }
    for (; !record.IsEOF(); record.MoveNext())
        list.push_back(record.m_strColumnName);
    return static_cast<int>(list.size());
}

// An existing file is never replaced: it is Ready, Foreign when it is something else or its table
// cannot be read, or Failed. For a Jet file the probe also makes the SQLite copy.
CViewerColumnsDB::EFileState CViewerColumnsDB::EnsureDatabase(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (!fs::is_regular_file(path, ec) ||
            (!HasSqliteHeader(path) && !CJetFile::IsJetFile(path)))
            return EFileState::Foreign;
        CViewerColumnsDB probe;
        probe.SetDBName(path);
        if (probe.Open())
            return EFileState::Ready;
        const std::string& error = probe.GetLastError();
        // rfind with position 0 tests only the start of the text.
        return error.rfind("Read failed", 0) == 0 || error.rfind("Access file not read", 0) == 0
                   ? EFileState::Foreign
                   : EFileState::Failed;
    }
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Built beside the target and renamed over it, so a crash never leaves half a file that
    // later reads as foreign.
    const std::string temp = path + ".new";
    // A leftover from an interrupted run has to go, or CREATE TABLE could fail on a table already
    // there.
    fs::remove(temp, ec);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK;
    // From here on ok carries the first failure forward: the steps after it are skipped, while
    // finalize and close still run and accept null.
    ok = ok && Exec(db, "BEGIN");
    ok = ok && Exec(db, "CREATE TABLE ViewerColumns(ColumnName TEXT, GroupName TEXT, "
                        "ColumnIndex INTEGER, ColumnWidth INTEGER)");
    sqlite3_stmt* statement = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO ViewerColumns VALUES(?, ?, ?, ?)", -1,
                                  &statement, nullptr) == SQLITE_OK;
    for (const SDefaultRow& row : DefaultRows()) {
        if (!ok)
            break;
        sqlite3_bind_text(statement, 1, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, row.group, -1, SQLITE_STATIC);
        sqlite3_bind_int(statement, 3, row.index);
        sqlite3_bind_int(statement, 4, row.width);
        ok = sqlite3_step(statement) == SQLITE_DONE;
        // The statement must be reset before it can be bound and run for the next row; the result
        // was taken before that.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    ok = ok && Exec(db, "COMMIT");
    sqlite3_close_v2(db);
    if (ok) {
        // Comes after the close, when the file is complete. Both names are in one folder, so the
        // rename stays within one file system.
        fs::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CViewerColumnsDB", "EnsureDatabase"),
                     "Create column database [%s] failed", path.c_str());
        return EFileState::Failed;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CViewerColumnsDB", "EnsureDatabase"),
                 "Created column database [%s]", path.c_str());
    return EFileState::Created;
}

// Only puts the path together; EnsureDatabase creates the folder and the file.
std::string CViewerColumnsDB::DefaultPath() {
    return Platform::JoinPath(Platform::JoinPath(Platform::HomeFolder(), "DB"), "PredefCols.db");
}
