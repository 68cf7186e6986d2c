// SQLite stores for the database-layer tests, made directly through libsqlite3, and the
// connection text that opens them.
#pragma once

#include "Cores/tests/TempHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

// Runs statements on a SQLite file, creating it when missing.
inline void SqliteRun(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
}

// The first column of the first row of a query, as text ("<null>" for NULL, "" for no row).
inline std::string SqliteScalar(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out = text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, 0))
                   : "<null>";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

inline std::string JetConnection(const std::string& path) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path;
}

// A home with a store "store.db" holding table T of every declared type: row 1 with values,
// row 2 with NULLs.
class CAdoStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_home / "store.db";
        SqliteRun(m_path,
                  "CREATE TABLE T (ID COUNTER, B BYTE, I INTEGER, L LONG, S SINGLE, D DOUBLE, "
                  "C CURRENCY, DT DATETIME, YN BOOLEAN, TX TEXT(5) COLLATE NOCASE, "
                  "M TEXT COLLATE NOCASE, G GUID);"
                  "INSERT INTO T VALUES (1, 200, -3, 70000, 1.5, 1.0/3, 12345, 43831.5, 1, 'abc',"
                  " '007', '{6F9619FF-8B86-D011-B42D-00C04FC964FF}');"
                  "INSERT INTO T (ID) VALUES (2);");
    }

    CTempHome m_home;
    std::string m_path;
};
