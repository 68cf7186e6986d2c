// The SQLite connection under the ADO classes and the rows it reads into memory.
#include "Cores/database/AdoBackend.h"

#include "Cores/database/JetFile.h"
#include "Cores/services/logging/Logging.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <filesystem>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a connection to a SQLite store or a Jet file, reads query results fully into memory as
// typed rows, and writes single rows back by their row id. A Jet file is decoded by its reader and
// stays untouched: plain table reads come from the decoded rows, other queries from an in-memory
// SQLite copy, and the first write moves its tables into a sibling SQLite file that later opens
// prefer. Row ids number from 1 in the reader's order in each of these forms, so a rowset read
// before that move still points at the right rows after it. Writers call EnsureWritable before
// they prepare anything, since it may replace the database handle. Failures surface as CComError.
[[noreturn]] void Raise(uint32_t hr, const std::string& text) {
    throw CComError(hr, text);
}

// sqlite3_errmsg describes the latest failed call on the connection, so this has to run before
// another SQLite call on db replaces the text.
[[noreturn]] void RaiseSqlite(sqlite3* db, const std::string& what) {
    Raise(kAdoErrProvider, what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// SQL text cannot hold a NUL: one inside a quoted literal becomes a char(0) joined to it.
std::string NulSafe(const std::string& sql) {
    // The usual text has no NUL and is returned unchanged; the quote tracking below runs only for
    // the rare one that has.
    if (sql.find('\0') == std::string::npos)
        return sql;
    std::string out;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            // Inside single quotes the literal is closed, joined to char(0) and opened again: 'a',
            // NUL, 'b' in one literal becomes 'a' || char(0) || 'b'. A double-quoted name cannot
            // be built from an expression, so a NUL there raises instead.
            if (c == '\0') {
                if (quote != '\'')
                    Raise(kAdoErrInvalidArgument, "A NUL in a name in a statement.");
                out += "' || char(0) || '";
                continue;
            }
            if (c == quote)
                quote = 0; // a doubled quote closes and opens again
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\0') {
            Raise(kAdoErrInvalidArgument, "A NUL outside a text in a statement.");
        }
        out += c;
    }
    return out;
}

// A prepared statement that finalizes itself.
class CStatement {
public:
    // Prepares the one statement in the text and raises when there is none, when it does not
    // compile, or when something other than blanks, comments or semicolons follows it. The
    // connection must outlive this object, because the destructor finalizes on it.
    CStatement(sqlite3* db, const std::string& text) : m_db(db) {
        const std::string sql = NulSafe(text);
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, &tail) !=
            SQLITE_OK)
            RaiseSqlite(db, "Cannot prepare \"" + sql + "\"");
        if (!m_stmt)
            Raise(kAdoErrInvalidArgument, "No statement in \"" + sql + "\"");
        // A second statement in the same text runs nothing.
        const char* end = sql.c_str() + sql.size();
        // Each pass compiles what is left after the previous tail. A stray semicolon or a comment
        // compiles to a null statement and the loop moves on; a real statement or a syntax error
        // refuses the whole text before anything has run.
        while (tail && tail < end) {
            sqlite3_stmt* next = nullptr;
            const char* nextTail = nullptr;
            if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &nextTail) !=
                    SQLITE_OK ||
                next) {
                // The destructor does not run for an object whose constructor throws, so both
                // statements are released by hand here. Finalizing a null statement does nothing,
                // which covers the case where the second one failed to compile.
                sqlite3_finalize(next);
                sqlite3_finalize(m_stmt);
                m_stmt = nullptr;
                Raise(kAdoErrInvalidArgument, "More than one statement in \"" + sql + "\"");
            }
            // No progress means nothing more can be compiled; without this check the loop would
            // not end.
            if (nextTail == tail)
                break;
            tail = nextTail;
        }
    }
    ~CStatement() { sqlite3_finalize(m_stmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    sqlite3_stmt* Get() const { return m_stmt; }
    // SQLITE_ROW or SQLITE_DONE; anything else raises.
    int Step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            RaiseSqlite(m_db, "Statement failed");
        return rc;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Turns a name, bare or in Jet's square brackets, into a double-quoted SQLite identifier. The
// brackets go first, since they would otherwise become part of the name, and an inner double quote
// is doubled: [Call Log] becomes "Call Log" in double quotes.
std::string QuoteName(const std::string& name) {
    std::string n = AdoText::Trim(name);
    if (n.size() >= 2 && n.front() == '[' && n.back() == ']')
        n = n.substr(1, n.size() - 2);
    std::string out = "\"";
    for (char c : n) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

bool FitsIn(int64_t v, int64_t lo, int64_t hi) {
    return v >= lo && v <= hi;
}

// A table value as the column's ADO type gives it.
CVariant ReadValue(sqlite3_stmt* stmt, int i, CAdoColumn& column) {
    // SQLite types each value, not the column, so the storage class is asked for each row. It must
    // be read before the text or blob accessors, because those may convert the value and leave its
    // reported type undefined.
    const int storage = sqlite3_column_type(stmt, i);
    if (storage == SQLITE_NULL)
        return CVariant::Null();
    // Only a column with neither a declared type nor an origin counts as an expression. Integers
    // get the narrowest of I4 and I8 that holds them, floats become R8, and text or blobs fall
    // through to the switch below.
    if (column.declType.empty() && column.origin.empty()) {
        // An expression: its type follows the value.
        if (storage == SQLITE_INTEGER) {
            const int64_t v = sqlite3_column_int64(stmt, i);
            if (FitsIn(v, INT32_MIN, INT32_MAX))
                return CVariant::I4(static_cast<int32_t>(v));
            return CVariant::I8(v);
        }
        if (storage == SQLITE_FLOAT)
            return CVariant::R8(sqlite3_column_double(stmt, i));
    }
    // The text pointer is fetched before the byte count, since the fetch may convert the value and
    // the count must describe the converted form. Passing the count keeps embedded NULs.
    const auto text = [&] {
        const unsigned char* p = sqlite3_column_text(stmt, i);
        return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, i));
    };
    const bool number = storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
    switch (column.type) {
    case adUnsignedTinyInt:
    case adSmallInt:
    case adInteger:
    case adBigInt: {
        // A number column can still hold text in SQLite; such a value is handed out as a string,
        // not forced to zero.
        if (!number)
            return CVariant::Str(text());
        const int64_t v = storage == SQLITE_INTEGER
                              ? sqlite3_column_int64(stmt, i)
                              : static_cast<int64_t>(sqlite3_column_double(stmt, i));
        // A value wider than the declared type is kept whole in a wider variant.
        if (column.type == adUnsignedTinyInt && FitsIn(v, 0, 255))
            return CVariant::UI1(static_cast<uint8_t>(v));
        // In a 16-bit column 1200 comes back as I2, 70000 as I4 and 5000000000 as I8. A byte
        // column holding 300 likewise gives I4, as the byte test fails and the 32-bit one passes.
        if (column.type == adSmallInt && FitsIn(v, INT16_MIN, INT16_MAX))
            return CVariant::I2(static_cast<int16_t>(v));
        if (column.type != adBigInt && FitsIn(v, INT32_MIN, INT32_MAX))
            return CVariant::I4(static_cast<int32_t>(v));
        return CVariant::I8(v);
    }
    case adSingle:
        return number ? CVariant::R4(static_cast<float>(sqlite3_column_double(stmt, i)))
                      : CVariant::Str(text());
    case adDouble:
        return number ? CVariant::R8(sqlite3_column_double(stmt, i)) : CVariant::Str(text());
    case adCurrency:
        // Currency is stored as an integer count of ten-thousandths, so 125000 means 12.5 and is
        // taken as it is. A float is read as whole units and scaled: 12.5 becomes 125000.
        // BindValue writes the same scaled integer.
        if (storage == SQLITE_INTEGER)
            return CVariant::Currency(sqlite3_column_int64(stmt, i));
        if (storage == SQLITE_FLOAT)
            return CVariant::Currency(std::llround(sqlite3_column_double(stmt, i) * 10000.0));
        return CVariant::Str(text());
    case adDate:
        if (number)
            return CVariant::Date(sqlite3_column_double(stmt, i));
        {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            const std::string t = text();
            COleDateTime date;
            // Three parsed fields are enough, so a date without a time gets midnight from the zero
            // defaults. Text that does not parse, or names an impossible date, is returned as it
            // stands.
            if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) >= 3 &&
                date.SetDateTime(y, mo, d, h, mi, s))
                return CVariant::Date(date.m_dt);
            return CVariant::Str(t);
        }
    case adBoolean:
        return number ? CVariant::Bool(sqlite3_column_int64(stmt, i) != 0) : CVariant::Str(text());
    case adLongVarBinary: {
        const void* p = sqlite3_column_blob(stmt, i);
        return CVariant::Str(
            std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt, i)));
    }
    default:
        return CVariant::Str(text());
    }
}

// The inverse of ReadValue: the column's ADO type picks the storage class, and the variant's own
// type matters only where the two differ. Parameter indexes count from 1. SQLITE_TRANSIENT makes
// SQLite take its own copy, so the variant need not outlive the call.
void BindValue(sqlite3_stmt* stmt, int index, const CVariant& v, const CAdoColumn& column) {
    // Null and Empty both store NULL. The binding is made explicitly because sqlite3_reset keeps
    // old bindings, and a reused statement would otherwise repeat the value of the row before.
    if (v.IsNull() || v.IsEmpty()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (column.type) {
    case adUnsignedTinyInt:
    case adSmallInt:
    case adInteger:
    case adBigInt:
        // Text in a number column is bound as text, not converted here; SQLite's column affinity
        // then decides whether it is stored as a number.
        if (v.vt == VT_BSTR)
            sqlite3_bind_text(stmt, index, v.bstrVal.data(), static_cast<int>(v.bstrVal.size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(stmt, index, v.ToInt64());
        return;
    case adBoolean:
        // Any nonzero value is stored as 1, so a true given as -1 and one given as 1 compare equal
        // in SQL.
        sqlite3_bind_int64(stmt, index, v.ToInt64() != 0 ? 1 : 0);
        return;
    case adCurrency:
        // A currency variant already holds ten-thousandths; other values are in whole units and
        // are scaled and rounded, so 0.1 is stored as 1000.
        sqlite3_bind_int64(stmt, index,
                           v.vt == VT_CY ? v.cyVal : std::llround(v.ToDouble() * 10000.0));
        return;
    case adSingle:
    case adDouble:
    case adDate:
        if (v.vt == VT_BSTR)
            sqlite3_bind_text(stmt, index, v.bstrVal.data(), static_cast<int>(v.bstrVal.size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_double(stmt, index, v.ToDouble());
        return;
    case adLongVarBinary:
        sqlite3_bind_blob(stmt, index, v.bstrVal.data(), static_cast<int>(v.bstrVal.size()),
                          SQLITE_TRANSIENT);
        return;
    default:
        if (v.vt == VT_BSTR) {
            sqlite3_bind_text(stmt, index, v.bstrVal.data(), static_cast<int>(v.bstrVal.size()),
                              SQLITE_TRANSIENT);
        } else if (v.vt == VT_R4 || v.vt == VT_R8) {
            // Dates, currency and decimals are kept out of the integer branch below, which would
            // cut off or misread their fraction; they are written as text instead.
            sqlite3_bind_double(stmt, index, v.ToDouble());
        } else if (v.IsNumeric() && v.vt != VT_DATE && v.vt != VT_CY && v.vt != VT_DECIMAL) {
            sqlite3_bind_int64(stmt, index, v.ToInt64());
        } else {
            const std::string t = v.ToText();
            sqlite3_bind_text(stmt, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
        return;
    }
}

// "SELECT <columns> FROM <one table> [WHERE ...] [ORDER BY ...]" read with the row ids, so that
// its rows can be written back; other statements are read as they are.
bool SingleTableSelect(const std::string& sql, std::string& table, std::string& columns,
                       std::string& rest) {
    // The column list may hold no parentheses, which rules out functions and subqueries, and the
    // table may be followed only by WHERE or ORDER. A statement that fails the test is still run
    // by Query, just without row ids.
    static const std::regex form(
        R"(^\s*SELECT\s+([^()]*?)\s+FROM\s+(\[[^\]]+\]|"[^"]+"|[A-Za-z_][A-Za-z0-9_]*)\s*((?:WHERE|ORDER)\b[\s\S]*)?;?\s*$)",
        std::regex::icase);
    std::smatch m;
    if (!std::regex_match(sql, m, form))
        return false;
    columns = m[1].str();
    const std::string upper = AdoText::Upper(sql);
    // Words that merge, combine or limit rows are searched for in the whole text, string literals
    // included. A match inside a literal only costs the row ids, which errs on the careful side.
    for (const char* word : {" DISTINCT ", " GROUP ", " JOIN ", " UNION ", " HAVING ", " LIMIT "})
        if (upper.find(word) != std::string::npos)
            return false;
    if (AdoText::Upper(AdoText::Trim(columns)).rfind("DISTINCT", 0) == 0)
        return false;
    table = m[2].str();
    rest = m[3].str();
    return true;
}

} // namespace

// Compares without regard to case and returns the first match, so of two columns with the same
// name the later one is reachable only by index. -1 means there is none.
int CAdoRowset::FieldIndex(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (AdoText::CompareNoCase(columns[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Rows, row ids and deletion marks are parallel vectors sharing one index, so they must grow
// together. The returned index stays valid, because DeleteRow marks a row and does not remove it.
size_t CAdoRowset::Append(std::vector<CVariant> row, int64_t rowId) {
    rows.push_back(std::move(row));
    rowIds.push_back(rowId);
    deleted.push_back(0);
    return rows.size() - 1;
}

// Reads key=value pairs separated by semicolons, with keys compared in lower case and unknown keys
// dropped. Quotes protect a semicolon in a value: Data Source="a;b.mdb" gives a;b.mdb. When a key
// is repeated the last one wins, and text without a further equals sign ends the parse.
CAdoConnectionText CAdoConnectionText::Parse(const std::string& text) {
    CAdoConnectionText out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos)
            break;
        std::string key = AdoText::Lower(AdoText::Trim(text.substr(pos, eq - pos)));
        size_t v = eq + 1;
        while (v < text.size() && text[v] == ' ')
            ++v;
        std::string value;
        if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
            const char q = text[v];
            size_t i = v + 1;
            for (; i < text.size(); ++i) {
                if (text[i] == q) {
                    // A doubled quote stands for one quote character and does not end the value;
                    // the extra step of i skips its second half.
                    if (i + 1 < text.size() && text[i + 1] == q) {
                        value += q;
                        ++i;
                        continue;
                    }
                    break;
                }
                value += text[i];
            }
            // Whatever stands between the closing quote and the next semicolon is ignored.
            pos = text.find(';', i);
            pos = pos == std::string::npos ? text.size() : pos + 1;
        } else {
            size_t semi = text.find(';', v);
            if (semi == std::string::npos)
                semi = text.size();
            value = AdoText::Trim(text.substr(v, semi - v));
            pos = semi + 1;
        }
        if (key == "provider")
            out.provider = value;
        else if (key == "data source")
            out.dataSource = value;
    }
    return out;
}

// Maps a declared SQL type to ADO type, size and attributes. Both the Jet reader's columns and
// SQLite's go through here, so a table looks the same whichever of them supplies it. The match is
// on the word before a parenthesis or blank; a name without a match becomes text.
void AdoTypeFromDeclared(const std::string& declType, CAdoColumn& c) {
    std::string d = AdoText::Upper(AdoText::Trim(declType));
    c.declType = declType;
    long size = 0;
    std::string base = d;
    size_t paren = d.find('(');
    // TEXT(50) splits into the base TEXT and the size 50. No base name below matches TEXT, so the
    // size makes it a bounded text of 50, while TEXT alone ends as a memo.
    if (paren != std::string::npos) {
        size = std::strtol(d.c_str() + paren + 1, nullptr, 10);
        base = AdoText::Trim(d.substr(0, paren));
    } else {
        size_t blank = d.find(' ');
        if (blank != std::string::npos)
            base = d.substr(0, blank);
    }
    c.autoIncrement =
        d.find("COUNTER") != std::string::npos || d.find("AUTOINCREMENT") != std::string::npos;
    c.attributes = adFldUpdatable | adFldMayBeNull | adFldIsNullable;
    if (base == "BYTE" || base == "TINYINT") {
        c.type = adUnsignedTinyInt;
        c.definedSize = 1;
    } else if (base == "INTEGER" || base == "SHORT" || base == "SMALLINT") {
        // INTEGER is 16 bits wide here, as in Jet, and LONG is the 32-bit type. A larger value in
        // such a column is not lost, since ReadValue widens it; Query makes an exception for an
        // INTEGER primary key.
        c.type = adSmallInt;
        c.definedSize = 2;
    } else if (base == "LONG" || base == "INT" || base == "COUNTER" || base == "AUTOINCREMENT") {
        c.type = adInteger;
        c.definedSize = 4;
    } else if (base == "BIGINT") {
        c.type = adBigInt;
        c.definedSize = 8;
    } else if (base == "SINGLE") {
        c.type = adSingle;
        c.definedSize = 4;
    } else if (base == "DOUBLE" || base == "REAL" || base == "FLOAT" || base == "NUMERIC") {
        c.type = adDouble;
        c.definedSize = 8;
    } else if (base == "CURRENCY" || base == "MONEY") {
        c.type = adCurrency;
        c.definedSize = 8;
    } else if (base == "DATETIME" || base == "DATE" || base == "TIME") {
        c.type = adDate;
        c.definedSize = 8;
    } else if (base == "BOOLEAN" || base == "BIT" || base == "YESNO") {
        c.type = adBoolean;
        c.definedSize = 2;
        // A yes/no column is reported as not nullable, unlike the other types, which start out
        // nullable.
        c.attributes &= ~(adFldMayBeNull | adFldIsNullable);
    } else if (base == "GUID") {
        c.type = adGUID;
        c.definedSize = 16;
    } else if (base == "BLOB" || base == "BINARY" || base == "LONGBINARY" || base == "IMAGE") {
        c.type = adLongVarBinary;
        c.definedSize = kMemoDefinedSize * 2 + 1;
        c.attributes |= adFldLong;
    } else if (size > 0) {
        c.type = adVarWChar;
        c.definedSize = size;
    } else {
        // An unsized text is a memo.
        c.type = adLongVarWChar;
        c.definedSize = kMemoDefinedSize;
        c.attributes |= adFldLong;
    }
    if (c.type != adVarWChar && c.type != adLongVarWChar && c.type != adLongVarBinary)
        c.attributes |= adFldFixed;
}

CAdoConnection::CAdoConnection() = default;
CAdoConnection::~CAdoConnection() {
    Close();
}

// Closes what was open, checks the provider and the file, then picks the engine from the file's
// first bytes and not from its extension. The earlier connection is gone even when this open
// fails.
void CAdoConnection::Open(const std::string& connectionText) {
    Close();
    const CAdoConnectionText parts = CAdoConnectionText::Parse(connectionText);
    if (AdoText::CompareNoCase(parts.provider, "Microsoft.Jet.OLEDB.4.0") != 0)
        Raise(kAdoErrProvider, "Provider cannot be found. It may not be properly installed.");
    if (parts.dataSource.empty())
        Raise(kAdoErrProvider, "No data source given.");
    const std::string& path = parts.dataSource;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        Raise(kAdoErrProvider, "Could not find file '" + path + "'.");
    // The zeroed buffer makes the signature tests below well defined for a file shorter than 32
    // bytes, which then matches neither and is refused.
    char head[32] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            Raise(kAdoErrProvider, "Cannot open file '" + path + "'.");
        in.read(head, sizeof head);
    }
    // Comparing 16 bytes includes the terminating NUL, which is part of SQLite's file signature.
    if (std::memcmp(head, "SQLite format 3", 16) == 0) {
        OpenSqlite(path);
        m_dataSource = path;
        m_storePath = path;
        return;
    }
    if (std::memcmp(head + 4, "Standard Jet DB", 15) == 0) {
        m_dataSource = path;
        OpenJet(path);
        return;
    }
    Raise(kAdoErrProvider, "Unrecognized database format '" + path + "'.");
}

namespace {

// A one-row table in the sibling file recording which Jet file it was made from, that file's size
// and time, and whether edits were made since. TableNames leaves it out, so callers do not see it
// as data.
const char* const kSourceTable = "_orva_jet_source";

// Size and modification time in nanoseconds serve as a cheap fingerprint to notice that a Jet file
// changed. Both outputs are untouched when the file cannot be examined.
bool Stamp(const std::string& path, int64_t& size, int64_t& mtime) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = st.st_size;
    mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The reader's column goes through its declared type text, the same text ImportTables puts into
// CREATE TABLE, so types agree between direct reads and SQLite reads. Origin equals the name
// because the column comes straight from a table.
CAdoColumn JetColumn(const CJetColumn& jc) {
    CAdoColumn c;
    AdoTypeFromDeclared(jc.DeclaredType(), c);
    c.name = jc.name;
    c.origin = jc.name;
    c.attributes |= adFldUpdatable;
    return c;
}

bool IsText(const CAdoColumn& c) {
    return c.type == adVarWChar || c.type == adLongVarWChar;
}

void ExecOn(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before it is freed, as the exception needs it afterwards.
        std::string text = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        Raise(kAdoErrProvider, "\"" + sql + "\": " + text);
    }
}

// Every table of the Jet file into db, rows in their order as row ids 1, 2, ...
void ImportTables(sqlite3* db, const CJetFile& jet) {
    for (const CJetTable& table : jet.m_tables) {
        std::vector<CAdoColumn> columns;
        std::string create = "CREATE TABLE " + QuoteName(table.name) + " (";
        std::string names = "rowid", marks = "?";
        for (size_t i = 0; i < table.columns.size(); ++i) {
            columns.push_back(JetColumn(table.columns[i]));
            // Jet compares text without regard to case, so text columns get NOCASE; otherwise a
            // WHERE that matched in Jet could miss rows in the copy. NOCASE folds ASCII letters
            // only.
            create += (i ? ", " : "") + QuoteName(table.columns[i].name) + " " +
                      table.columns[i].DeclaredType() +
                      (IsText(columns.back()) ? " COLLATE NOCASE" : "");
            names += "," + QuoteName(table.columns[i].name);
            marks += ",?";
        }
        ExecOn(db, create + ")");
        CStatement insert(db, "INSERT INTO " + QuoteName(table.name) + " (" + names + ") VALUES (" +
                                  marks + ")");
        int64_t rowId = 0;
        for (const auto& row : table.rows) {
            sqlite3_stmt* stmt = insert.Get();
            // One prepared insert serves the whole table. SQLite refuses new bindings on a
            // statement that has been stepped until it is reset, so the reset has to come first.
            sqlite3_reset(stmt);
            // Parameter 1 is the explicit row id, which is why column i binds at i + 2. The
            // numbers must match those JetTableRows hands out, since later updates and deletes
            // find rows by them.
            sqlite3_bind_int64(stmt, 1, ++rowId);
            for (size_t i = 0; i < row.size(); ++i)
                BindValue(stmt, static_cast<int>(i + 2), row[i], columns[i]);
            insert.Step();
        }
    }
}

} // namespace

// Builds the copy under a temporary name in the same folder and renames it into place, so a reader
// sees either the old sibling or a complete new one. Any failure removes the temporary file and
// raises.
void CAdoConnection::CreateSibling(const std::string& jetPath, const CJetFile& jet) {
    const std::string sibling = SiblingPath(jetPath);
    // A template beside the target keeps both on one file system, which rename needs to replace
    // the target in a single step.
    std::string temp = sibling + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        Raise(kAdoErrProvider, "Cannot create a file beside '" + jetPath + "'.");
    // Closes the descriptor on each way out and deletes the temporary file unless keep was set,
    // which happens only after the rename succeeded.
    struct Cleanup {
        std::string path;
        int fd;
        bool keep = false;
        ~Cleanup() {
            ::close(fd);
            if (!keep)
                ::unlink(path.c_str());
        }
    } cleanup{temp, fd};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        Raise(kAdoErrProvider, "Cannot open '" + temp + "'.");
    }
    try {
        // Journal and syncs are off because a half-made file is simply thrown away. Durability
        // comes from the one fsync after the database is closed.
        ExecOn(db, "PRAGMA journal_mode=OFF");
        ExecOn(db, "PRAGMA synchronous=OFF");
        ExecOn(db, "BEGIN");
        ImportTables(db, jet);
        int64_t size = 0, mtime = 0;
        Stamp(jetPath, size, mtime);
        ExecOn(db, std::string("CREATE TABLE ") + kSourceTable +
                       " (Path TEXT, Size BIGINT, ModifiedNs BIGINT, Edited BIGINT)");
        // The final 0 is the Edited mark: a fresh copy holds nothing of its own and may be made
        // again from the Jet file. EnsureWritable sets it to 1.
        CStatement source(db, std::string("INSERT INTO ") + kSourceTable + " VALUES (?,?,?,0)");
        sqlite3_bind_text(source.Get(), 1, jetPath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(source.Get(), 2, size);
        sqlite3_bind_int64(source.Get(), 3, mtime);
        source.Step();
        ExecOn(db, "COMMIT");
    } catch (...) {
        // By now unwinding has finalized the statements made inside the try block. sqlite3_close
        // would refuse to close a connection that still had some.
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    // The data must reach the disk before the rename does; in the other order a power loss could
    // leave the final name on an incomplete file.
    if (::fsync(fd) != 0 || ::rename(temp.c_str(), sibling.c_str()) != 0)
        Raise(kAdoErrProvider, "Cannot write '" + sibling + "'.");
    cleanup.keep = true;
    const std::string folder = std::filesystem::path(sibling).parent_path().string();
    // Syncing the folder makes the rename itself durable. It is a best effort: the copy is already
    // usable, so a folder that cannot be opened is no error.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// An existing sibling wins over the Jet file, because it may hold edits. It is made again only if
// it has a source record, the Jet file's size or time differs from that record, and no edit was
// marked. Without a sibling the Jet file is decoded into memory and no SQLite handle exists yet.
void CAdoConnection::OpenJet(const std::string& path) {
    const std::string sibling = SiblingPath(path);
    struct stat st {};
    if (::stat(sibling.c_str(), &st) == 0) {
        OpenSqlite(sibling);
        m_storePath = sibling;
        m_sibling = true;
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CAdoConnection", "OpenJet"),
                     "%s is read from its copy %s", path.c_str(), sibling.c_str());
        // The -1 defaults mean that no source record was found; the test for seenSize >= 0 then
        // keeps the sibling from being replaced.
        int64_t size = 0, mtime = 0, seenSize = -1, seenMtime = -1;
        try {
            CStatement source(m_db,
                              std::string("SELECT Size, ModifiedNs, Edited FROM ") + kSourceTable);
            if (source.Step() == SQLITE_ROW) {
                seenSize = sqlite3_column_int64(source.Get(), 0);
                seenMtime = sqlite3_column_int64(source.Get(), 1);
                m_siblingEdited = sqlite3_column_int64(source.Get(), 2) != 0;
            }
        } catch (const CComError&) {
            m_siblingEdited = true; // a store made otherwise: never replaced
        }
        if (Stamp(path, size, mtime) && seenSize >= 0 && (size != seenSize || mtime != seenMtime)) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CAdoConnection", "OpenJet"),
                         "%s changed since %s was made from it%s", path.c_str(), sibling.c_str(),
                         m_siblingEdited ? "; the copy holds edits and is kept"
                                         : "; it is read again");
            if (!m_siblingEdited) {
                // The new content is read completely before the present copy is closed, so an
                // unreadable Jet file leaves the connection working on the old copy.
                CJetFile jet;
                std::string why;
                if (!jet.Read(path, why)) {
                    Logging::Log(LOG_ERROR, LOG_LOCATION("CAdoConnection", "OpenJet"),
                                 "Cannot read %s: %s", path.c_str(), why.c_str());
                    return; // the copy made before stays in use
                }
                // The store must be closed before another file takes its name. Close also clears
                // the sibling flags, so they are set again after the reopen.
                Close();
                CreateSibling(path, jet);
                OpenSqlite(sibling);
                m_dataSource = path;
                m_storePath = sibling;
                m_sibling = true;
            }
        }
        return;
    }
    auto jet = std::make_unique<CJetFile>();
    std::string why;
    if (!jet->Read(path, why)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CAdoConnection", "OpenJet"), "Cannot read %s: %s",
                     path.c_str(), why.c_str());
        Raise(kAdoErrProvider, "Cannot read the Jet file '" + path + "': " + why);
    }
    m_jet = std::move(jet);
    m_storePath = path;
}

// Makes m_db a store that can take a write; each write path calls it first. For a Jet file this is
// the moment the sibling comes into being. It is cheap on later calls, when neither branch
// applies.
void CAdoConnection::EnsureWritable() {
    if (!IsOpen())
        Raise(kAdoErrObjectClosed, "Operation is not allowed when the object is closed.");
    if (m_jet) {
        // A Jet file is never written: its tables move into the sibling, which takes the write.
        CreateSibling(m_dataSource, *m_jet);
        // At this point m_db can only be the in-memory copy, which has the same rows as the new
        // sibling and is no longer needed.
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_memoryCopy = false;
        m_jet.reset();
        OpenSqlite(SiblingPath(m_dataSource));
        m_storePath = SiblingPath(m_dataSource);
        m_sibling = true;
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CAdoConnection", "EnsureWritable"),
                     "Edits of %s are kept in %s", m_dataSource.c_str(), m_storePath.c_str());
    }
    // The mark is set once per connection and before the write itself, outside any transaction
    // begun afterwards. A rollback therefore does not clear it, and the copy counts as edited from
    // then on.
    if (m_sibling && !m_siblingEdited) {
        m_siblingEdited = true;
        try {
            Exec(std::string("UPDATE ") + kSourceTable + " SET Edited = 1");
        } catch (const CComError&) {
        }
    }
}

// Loads the Jet tables into a private SQLite database for statements the reader cannot answer
// itself. It needs m_jet. The import happens once and is kept for later queries until Close or the
// first write.
void CAdoConnection::EnsureMemoryCopy() {
    if (m_memoryCopy)
        return;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        sqlite3_close(db);
        Raise(kAdoErrProvider, "Cannot make a copy in memory.");
    }
    try {
        ExecOn(db, "BEGIN");
        ImportTables(db, *m_jet);
        ExecOn(db, "COMMIT");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    // The handle is published only after the import has committed, so a failed import leaves m_db
    // null and the next query tries again.
    m_db = db;
    m_memoryCopy = true;
}

// Answers a whole-table read from the decoded rows without SQLite. The rowset names its table and
// carries row ids, so it can be written back like one read through SQLite.
std::shared_ptr<CAdoRowset> CAdoConnection::JetTableRows(const std::string& name) {
    std::string key = AdoText::Trim(name);
    if (key.size() >= 2 && key.front() == '[' && key.back() == ']')
        key = key.substr(1, key.size() - 2);
    const CJetTable* table = m_jet->Table(key);
    if (!table)
        Raise(kAdoErrProvider,
              "The database engine cannot find the input table or query '" + key + "'.");
    auto rowset = std::make_shared<CAdoRowset>();
    for (const CJetColumn& c : table->columns)
        rowset->columns.push_back(JetColumn(c));
    rowset->table = table->name;
    rowset->rows = table->rows;
    rowset->rowIds.resize(table->rows.size());
    // Index 0 gets row id 1, the same numbering ImportTables uses. If the two differed, a later
    // update would hit the wrong row of the sibling.
    for (size_t i = 0; i < rowset->rowIds.size(); ++i)
        rowset->rowIds[i] = static_cast<int64_t>(i + 1);
    rowset->deleted.assign(table->rows.size(), 0);
    return rowset;
}

// Opens an existing file and does not create one. SQLITE_OPEN_NOMUTEX drops SQLite's own locking
// of the handle, so two threads must not use this connection at the same time.
void CAdoConnection::OpenSqlite(const std::string& path) {
    // A store the user made read-only is made writable for its owner.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR) && st.st_uid == ::getuid())
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        Raise(kAdoErrProvider, "Cannot open '" + path + "': " + text);
    }
    m_db = db;
    try {
        sqlite3_busy_timeout(m_db, 5000);
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=FULL");
        // Reading the schema finds a corrupt or foreign file at once.
        CStatement probe(m_db, "SELECT count(*) FROM sqlite_master");
        probe.Step();
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

// Returns the object to the unopened state and may be called repeatedly. Closing the handle rolls
// back a transaction still open, so the level counters start again from zero.
void CAdoConnection::Close() {
    m_jet.reset();
    m_memoryCopy = false;
    m_sibling = false;
    m_siblingEdited = false;
    if (!m_db)
        return;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_level = 0;
    m_savepoints = 0;
}

void CAdoConnection::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        Raise(kAdoErrProvider, "\"" + sql + "\": " + text);
    }
}

// Runs a table name or a statement and returns its rows in memory. Where the source is one plain
// table it also selects the row id in front, which lets InsertRow, UpdateRow and DeleteRow work on
// the result; otherwise the rowset has an empty table name and is read-only.
std::shared_ptr<CAdoRowset> CAdoConnection::Query(const std::string& source, bool asTable) {
    const std::string trimmed = AdoText::Trim(source);
    static const std::regex bareName(R"(^(\[[^\]]+\]|[A-Za-z_][A-Za-z0-9_ ]*)$)");
    if (m_jet) {
        // A whole table comes straight from the reader's rows; other statements run in a
        // private in-memory copy.
        static const std::regex wholeTable(
            R"(^\s*SELECT\s+\*\s+FROM\s+(\[[^\]]+\]|[A-Za-z_][A-Za-z0-9_]*)\s*;?\s*$)",
            std::regex::icase);
        std::smatch m;
        if (asTable || std::regex_match(trimmed, bareName))
            return JetTableRows(trimmed);
        if (std::regex_match(trimmed, m, wholeTable))
            return JetTableRows(m[1].str());
        EnsureMemoryCopy();
    }
    if (!m_db)
        Raise(kAdoErrObjectClosed, "Operation is not allowed when the object is closed.");
    std::string sql;
    bool withRowId = false;
    std::string table;
    if (asTable || std::regex_match(trimmed, bareName)) {
        table = trimmed;
        sql = "SELECT rowid, * FROM " + QuoteName(trimmed);
        withRowId = true;
    } else {
        std::string columns, rest;
        // SELECT Name FROM Calls WHERE Id > 3 is run as SELECT rowid, Name FROM Calls WHERE Id >
        // 3. The added column is taken off again when the rows are read.
        if (SingleTableSelect(trimmed, table, columns, rest)) {
            sql = "SELECT rowid, " + columns + " FROM " + table + " " + rest;
            withRowId = true;
        } else {
            sql = trimmed;
            table.clear();
        }
    }
    std::unique_ptr<CStatement> stmt;
    try {
        stmt = std::make_unique<CStatement>(m_db, sql);
    } catch (const CComError&) {
        // With asTable the text is just a name, so there is no statement to fall back to and the
        // error goes on to the caller.
        if (!withRowId || asTable)
            throw;
        // A table without row ids: read it as it is, not updatable.
        withRowId = false;
        table.clear();
        stmt = std::make_unique<CStatement>(m_db, trimmed);
    }
    auto rowset = std::make_shared<CAdoRowset>();
    sqlite3_stmt* s = stmt->Get();
    const int count = sqlite3_column_count(s);
    // Fixed from the statement as prepared. The loop below may still turn withRowId off, but the
    // row id column remains in the result and has to be skipped all the same.
    const int first = withRowId ? 1 : 0;
    std::string origin;
    for (int i = first; i < count; ++i) {
        CAdoColumn c;
        c.name = sqlite3_column_name(s, i) ? sqlite3_column_name(s, i) : "";
        const char* decl = sqlite3_column_decltype(s, i);
        const char* originName = sqlite3_column_origin_name(s, i);
        const char* originTable = sqlite3_column_table_name(s, i);
        if (originName)
            c.origin = originName;
        if (decl)
            AdoTypeFromDeclared(decl, c);
        else if (!originName)
            c.attributes = adFldMayBeNull | adFldIsNullable;
        else
            AdoTypeFromDeclared("", c);
        if (withRowId) {
            // The row id identifies a row of one table, so each column must come from that same
            // table by name. An expression or a column of another table makes the result
            // read-only.
            if (!originTable || (!origin.empty() && origin != originTable) || !originName) {
                withRowId = false;
            } else {
                origin = originTable;
                int notNull = 0, primary = 0, autoinc = 0;
                if (sqlite3_table_column_metadata(m_db, nullptr, originTable, originName, nullptr,
                                                  nullptr, &notNull, &primary,
                                                  &autoinc) == SQLITE_OK) {
                    if (autoinc)
                        c.autoIncrement = true;
                    // INTEGER PRIMARY KEY is the row id: a 32-bit autonumber as Jet has.
                    if (primary && AdoText::Upper(c.declType) == "INTEGER") {
                        // AdoTypeFromDeclared gave this column 16 bits because of the word
                        // INTEGER; the row id needs the wider type.
                        c.type = adInteger;
                        c.definedSize = 4;
                        c.autoIncrement = true;
                    }
                    if (notNull)
                        c.attributes &= ~(adFldMayBeNull | adFldIsNullable);
                }
            }
        }
        if (!c.origin.empty() && withRowId)
            c.attributes |= adFldUpdatable;
        else
            c.attributes &= ~adFldUpdatable;
        rowset->columns.push_back(std::move(c));
    }
    // The empty name is what the write methods test to refuse a source they cannot write back to.
    rowset->table = withRowId ? origin : std::string();
    const int ncols = count - first;
    while (stmt->Step() == SQLITE_ROW) {
        std::vector<CVariant> row;
        row.reserve(ncols);
        for (int i = 0; i < ncols; ++i)
            row.push_back(ReadValue(s, i + first, rowset->columns[i]));
        rowset->Append(std::move(row), first ? sqlite3_column_int64(s, 0) : 0);
    }
    // An expression column takes its type from the values it gave.
    for (int i = 0; i < ncols; ++i) {
        CAdoColumn& c = rowset->columns[i];
        if (!c.declType.empty() || !c.origin.empty())
            continue;
        // The first value that is not null decides the type: a column giving NULL, 7, 8 becomes
        // adInteger. When there are no rows or only nulls, the size stays 0 and the default after
        // the loop applies.
        for (const auto& row : rowset->rows) {
            const CVariant& v = row[i];
            if (v.IsNull())
                continue;
            c.type = v.vt == VT_I4   ? adInteger
                     : v.vt == VT_I8 ? adBigInt
                     : v.vt == VT_R8 ? adDouble
                                     : adVarWChar;
            c.definedSize = c.type == adVarWChar ? 255 : (c.type == adInteger ? 4 : 8);
            break;
        }
        if (c.definedSize == 0) {
            c.type = adInteger;
            c.definedSize = 4;
        }
    }
    return rowset;
}

// For a Jet file the names come from the reader, even when a copy in memory exists. For SQLite the
// underscore is escaped because LIKE treats it as a wildcard, and only names that begin with
// sqlite_ are to be left out.
std::vector<std::string> CAdoConnection::TableNames() {
    std::vector<std::string> names;
    if (m_jet) {
        for (const CJetTable& t : m_jet->m_tables)
            names.push_back(t.name);
        return names;
    }
    if (!m_db)
        Raise(kAdoErrObjectClosed, "Operation is not allowed when the object is closed.");
    CStatement stmt(m_db, std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                      "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> '") +
                              kSourceTable + "' ORDER BY rowid");
    while (stmt.Step() == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.Get(), 0)));
    return names;
}

long CAdoConnection::Execute(const std::string& statement) {
    // This must come before the statement is prepared: it may swap m_db, and a statement belongs
    // to the handle it was prepared on.
    EnsureWritable();
    // Jet's "DELETE * FROM" and "DELETE <columns> FROM" delete whole rows.
    static const std::regex jetDelete(R"(^(\s*DELETE)\s+(?!FROM\b)[\s\S]*?\s+(FROM\b))",
                                      std::regex::icase);
    // DELETE * FROM Calls WHERE Id = 3 becomes DELETE FROM Calls WHERE Id = 3, as SQLite accepts
    // nothing between the two words. Only the first match is replaced.
    std::string sql =
        std::regex_replace(statement, jetDelete, "$1 $2", std::regex_constants::format_first_only);
    CStatement stmt(m_db, sql);
    // Result rows are discarded, but the statement is stepped until it is done so that its work is
    // complete.
    while (stmt.Step() == SQLITE_ROW) {
    }
    return sqlite3_changes(m_db);
}

// Nested transactions are savepoints named by depth, since SQLite has no nested BEGIN. The first
// call returns 1. The depth rises only after the savepoint exists, so a failure leaves the count
// right.
long CAdoConnection::BeginTrans() {
    EnsureWritable();
    Exec("SAVEPOINT orva_level_" + std::to_string(m_level + 1));
    return ++m_level;
}

long CAdoConnection::CommitTrans() {
    if (!m_db)
        Raise(kAdoErrObjectClosed, "Operation is not allowed when the object is closed.");
    if (m_level == 0)
        Raise(kAdoErrProvider, "No transaction is active.");
    // Releasing an inner savepoint merges its changes into the level around it; releasing the
    // outermost one commits. If that raises, the level is unchanged and the caller can try again
    // or roll back.
    Exec("RELEASE orva_level_" + std::to_string(m_level));
    --m_level;
    return 0;
}

long CAdoConnection::RollbackTrans() {
    if (!m_db)
        Raise(kAdoErrObjectClosed, "Operation is not allowed when the object is closed.");
    if (m_level == 0)
        Raise(kAdoErrProvider, "No transaction is active.");
    const std::string name = "orva_level_" + std::to_string(m_level);
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is needed to
    // end the level.
    Exec("ROLLBACK TO " + name);
    Exec("RELEASE " + name);
    --m_level;
    return 0;
}

// Runs fn so that its writes take effect together or not at all. Outside a transaction it uses one
// of its own; inside BeginTrans it uses a savepoint, so a failed row write undoes only itself and
// the caller's transaction goes on.
void CAdoConnection::InTransaction(const std::function<void()>& fn) {
    EnsureWritable();
    const std::string name = "orva_write_" + std::to_string(++m_savepoints);
    const bool outer = m_level == 0 && sqlite3_get_autocommit(m_db);
    // BEGIN IMMEDIATE takes the write lock at the start. The row methods read before they write,
    // and no other connection can then change the table between the two.
    Exec(outer ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + name);
    try {
        fn();
    } catch (...) {
        --m_savepoints;
        if (outer) {
            // The results of the clean-up statements are ignored so that the exception from fn
            // reaches the caller and is not replaced by a second one.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            sqlite3_exec(m_db, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(m_db, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
        }
        throw;
    }
    --m_savepoints;
    if (outer) {
        try {
            Exec("COMMIT");
        } catch (...) {
            // A failed COMMIT, for example on a busy file, can leave the transaction open; it is
            // ended here so the connection can start a new one.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } else {
        Exec("RELEASE " + name);
    }
}

// Inserts one row of the rowset, then reads it back so that memory shows what the database stored.
// An Empty value means not set and leaves the column to its default, whereas Null is written as
// NULL.
void CAdoConnection::InsertRow(CAdoRowset& rs, size_t row) {
    if (rs.table.empty())
        Raise(kAdoErrNotSupported, "The rows of this source cannot be written.");
    std::vector<size_t> set;
    for (size_t i = 0; i < rs.columns.size(); ++i)
        if (!rs.rows[row][i].IsEmpty() && !rs.columns[i].origin.empty())
            set.push_back(i);
    std::string sql = "INSERT INTO " + QuoteName(rs.table);
    if (set.empty()) {
        // SQL has no insert with an empty column list. This form remains in use when the
        // autonumber step below adds no column either.
        sql += " DEFAULT VALUES";
    } else {
        std::string names, marks;
        for (size_t k = 0; k < set.size(); ++k) {
            names += (k ? "," : "") + QuoteName(rs.columns[set[k]].origin);
            marks += k ? ",?" : "?";
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    InTransaction([&] {
        // An autonumber that is not the row id gets the next free number.
        for (size_t i = 0; i < rs.columns.size(); ++i) {
            const CAdoColumn& c = rs.columns[i];
            // Skips columns that were given a value and those declared INTEGER, whose number
            // SQLite assigns as the row id.
            if (!c.autoIncrement || !rs.rows[row][i].IsEmpty() || c.origin.empty() ||
                AdoText::Upper(c.declType) == "INTEGER")
                continue;
            // With 41 as the highest number the row gets 42; in an empty table MAX is NULL,
            // COALESCE makes it 0 and the row gets 1. This relies on running inside the
            // transaction, where the number stays free until the insert.
            CStatement next(m_db, "SELECT COALESCE(MAX(" + QuoteName(c.origin) + "), 0) + 1 FROM " +
                                      QuoteName(rs.table));
            next.Step();
            rs.rows[row][i] = CVariant::I4(sqlite3_column_int(next.Get(), 0));
            set.push_back(i);
        }
        std::sort(set.begin(), set.end());
        if (!set.empty()) {
            std::string names, marks;
            for (size_t k = 0; k < set.size(); ++k) {
                names += (k ? "," : "") + QuoteName(rs.columns[set[k]].origin);
                marks += k ? ",?" : "?";
            }
            sql = "INSERT INTO " + QuoteName(rs.table) + " (" + names + ") VALUES (" + marks + ")";
        }
        CStatement stmt(m_db, sql);
        for (size_t k = 0; k < set.size(); ++k)
            BindValue(stmt.Get(), static_cast<int>(k + 1), rs.rows[row][set[k]],
                      rs.columns[set[k]]);
        stmt.Step();
        // Read at once, since a later insert on this connection would change it. The read-back
        // below and later updates find the row by this id.
        rs.rowIds[row] = sqlite3_last_insert_rowid(m_db);
        // Read the row back: autonumbers and defaults.
        std::string names;
        for (size_t i = 0; i < rs.columns.size(); ++i)
            names += (i ? "," : "") + QuoteName(rs.columns[i].origin);
        // The names are listed in the order of rs.columns, so one index serves both the result and
        // the row. Each column has an origin here, because Query leaves the table name empty
        // otherwise.
        CStatement back(m_db,
                        "SELECT " + names + " FROM " + QuoteName(rs.table) + " WHERE rowid = ?");
        sqlite3_bind_int64(back.Get(), 1, rs.rowIds[row]);
        if (back.Step() == SQLITE_ROW)
            for (size_t i = 0; i < rs.columns.size(); ++i)
                rs.rows[row][i] = ReadValue(back.Get(), static_cast<int>(i), rs.columns[i]);
    });
}

// Writes the changed columns of one row. With originals given, it first checks that the stored
// values are still those read earlier and raises a conflict if not; a null pointer skips the check
// and the last writer wins.
void CAdoConnection::UpdateRow(CAdoRowset& rs, size_t row, const std::vector<char>& changed,
                               const std::vector<CVariant>* originals) {
    if (rs.table.empty())
        Raise(kAdoErrNotSupported, "The rows of this source cannot be written.");
    std::vector<size_t> set;
    for (size_t i = 0; i < rs.columns.size() && i < changed.size(); ++i)
        if (changed[i])
            set.push_back(i);
    // Nothing changed means no transaction, and thus no sibling made for a Jet file.
    if (set.empty())
        return;
    InTransaction([&] {
        if (originals) {
            std::string names;
            for (size_t k = 0; k < set.size(); ++k)
                names += (k ? "," : "") + QuoteName(rs.columns[set[k]].origin);
            CStatement now(m_db,
                           "SELECT " + names + " FROM " + QuoteName(rs.table) + " WHERE rowid = ?");
            sqlite3_bind_int64(now.Get(), 1, rs.rowIds[row]);
            if (now.Step() != SQLITE_ROW)
                Raise(kAdoErrConflict, "Row cannot be located for updating.");
            // Only the columns about to be written are compared, so changes by others to different
            // columns of the same row are no conflict. The stored value is read as the same column
            // type as before, which keeps the comparison like for like.
            for (size_t k = 0; k < set.size(); ++k) {
                CAdoColumn column = rs.columns[set[k]];
                const CVariant current = ReadValue(now.Get(), static_cast<int>(k), column);
                const CVariant& read = (*originals)[set[k]];
                const bool same =
                    (current.IsNull() && (read.IsNull() || read.IsEmpty())) || current == read;
                if (!same)
                    Raise(kAdoErrConflict, "Row cannot be located for updating. Some values may "
                                           "have been changed since it was last read.");
            }
        }
        std::string sql = "UPDATE " + QuoteName(rs.table) + " SET ";
        for (size_t k = 0; k < set.size(); ++k)
            sql += (k ? ", " : "") + QuoteName(rs.columns[set[k]].origin) + " = ?";
        sql += " WHERE rowid = ?";
        CStatement stmt(m_db, sql);
        for (size_t k = 0; k < set.size(); ++k)
            BindValue(stmt.Get(), static_cast<int>(k + 1), rs.rows[row][set[k]],
                      rs.columns[set[k]]);
        // The row id follows the column values: with two changed columns it is parameter 3.
        sqlite3_bind_int64(stmt.Get(), static_cast<int>(set.size() + 1), rs.rowIds[row]);
        stmt.Step();
        // The row id matches at most one row, so another count means the row is gone. Raising
        // inside the transaction rolls the write back.
        if (sqlite3_changes(m_db) != 1)
            Raise(kAdoErrConflict, "Row cannot be located for updating.");
    });
}

void CAdoConnection::DeleteRow(CAdoRowset& rs, size_t row) {
    if (rs.table.empty())
        Raise(kAdoErrNotSupported, "The rows of this source cannot be written.");
    InTransaction([&] {
        CStatement stmt(m_db, "DELETE FROM " + QuoteName(rs.table) + " WHERE rowid = ?");
        sqlite3_bind_int64(stmt.Get(), 1, rs.rowIds[row]);
        stmt.Step();
    });
    // Set only after the transaction succeeded; a failed delete throws past this line. The row
    // keeps its place in memory, so the indexes of the other rows do not shift.
    rs.deleted[row] = 1;
}
