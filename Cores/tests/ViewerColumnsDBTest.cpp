// The trace viewer's column file: created when missing, read in any sort, written back, and a
// file that is not ours left alone.
#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/tests/TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Runs one statement on the file outside the record class.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // EXPECT rather than ASSERT, so the message is freed and the file closed even when the
    // statement fails.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Opens the file with the given sort and walks it to the end, returning the column names in the
// order the record delivers them. MoveNext refills the record's fields, so each name is copied
// before the next step.
std::vector<std::string> Names(const std::string& path, const std::string& sort) {
    CViewerColumnsDB record;
    record.SetDBName(path);
    record.SetSort(sort);
    EXPECT_TRUE(record.Open()) << record.GetLastError();
    std::vector<std::string> names;
    for (; !record.IsEOF(); record.MoveNext())
        names.push_back(record.m_strColumnName);
    return names;
}

class ViewerColumnsDBTest : public ::testing::Test {
protected:
    // Must stay declared before m_path: members are initialised in this order, and DefaultPath has
    // to see the fresh home folder.
    CTempHome m_home;
    std::string m_path = CViewerColumnsDB::DefaultPath();
};

TEST_F(ViewerColumnsDBTest, MissingFileIsCreatedWithTheDefaultRows) {
    EXPECT_EQ(m_path, m_home / "DB/PredefCols.db");
    // The first call builds the file and the second finds it usable; no ".new" file may be left
    // beside it afterwards.
    EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Created);
    EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Ready);
    EXPECT_FALSE(std::filesystem::exists(m_path + ".new"));

    CViewerColumnsDB record;
    record.SetDBName(m_path);
    record.SetSort("ColumnIndex");
    ASSERT_TRUE(record.Open());
    // Keyed by name, so the comparison covers the content of the rows and not their order. The six
    // columns with a position have indexes 0 to 5; the other five carry index -1 and width 0.
    std::map<std::string, std::pair<int, int>> rows;
    for (; !record.IsEOF(); record.MoveNext())
        rows[record.m_strColumnName] = {record.m_nColumnIndex, record.m_nColumnWidth};
    const std::map<std::string, std::pair<int, int>> expected = {
        {"Index", {0, 80}},       {"PC Time", {1, 180}},    {"UE Time", {2, 110}},
        {"ModuleName", {3, 110}}, {"SubName", {4, 160}},    {"Message", {5, 700}},
        {"Debug Level", {-1, 0}}, {"Device", {-1, 0}},      {"Hex", {-1, 0}},
        {"Length", {-1, 0}},      {"SFN", {-1, 0}},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(ViewerColumnsDBTest, SortsWithoutCaseAndRejectsUnknownFields) {
    ASSERT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Created);
    // Name order is what gives the columns their conversion types.
    EXPECT_EQ(Names(m_path, "ColumnName"),
              (std::vector<std::string>{"Debug Level", "Device", "Hex", "Index", "Length",
                                        "Message", "ModuleName", "PC Time", "SFN", "SubName",
                                        "UE Time"}));
    // In plain byte order a lower-case 'a' comes after every capital, so this row would be last;
    // it comes first only when case is ignored.
    Sql(m_path, "INSERT INTO ViewerColumns VALUES('aardvark', 'x', -1, 0)");
    EXPECT_EQ(Names(m_path, "ColumnName").front(), "aardvark");
    // Field names are matched without case as well, and DESC is accepted. "Message" leads because
    // it has the highest index, 5.
    EXPECT_EQ(Names(m_path, "columnindex DESC").front(), "Message");

    // A second statement, an unknown field and an unknown direction: each must make Open fail and
    // leave the record closed.
    for (const char* bad : {"ColumnName; DROP TABLE ViewerColumns", "Nope", "ColumnName UP"}) {
        CViewerColumnsDB record;
        record.SetDBName(m_path);
        record.SetSort(bad);
        EXPECT_FALSE(record.Open()) << bad;
        EXPECT_FALSE(record.IsOpen());
    }
    // The 11 default rows plus the added one, so the table survived the rejected sort that tried
    // to drop it.
    EXPECT_EQ(Names(m_path, "ColumnName").size(), 12u);
}

TEST_F(ViewerColumnsDBTest, UpdatesInOneTransactionReachTheFile) {
    ASSERT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Created);
    {
        CViewerColumnsDB record;
        record.SetDBName(m_path);
        record.SetSort("ColumnName");
        ASSERT_TRUE(record.Open());
        ASSERT_TRUE(record.BeginTrans());
        for (; !record.IsEOF(); record.MoveNext()) {
            // Update writes the current values of the fields to the row the record stands on, so
            // they are set before each call. Only "Hex" ends up with a position.
            record.m_nColumnIndex = record.m_strColumnName == "Hex" ? 0 : -1;
            record.m_nColumnWidth = record.m_strColumnName == "Hex" ? 300 : 0;
            ASSERT_TRUE(record.Update());
        }
        EXPECT_FALSE(record.Update()); // past the last row
        ASSERT_TRUE(record.CommitTrans());
    }
    {
        // An abandoned transaction changes nothing.
        CViewerColumnsDB record;
        record.SetDBName(m_path);
        ASSERT_TRUE(record.Open());
        ASSERT_TRUE(record.BeginTrans());
        // The record goes out of scope without CommitTrans, which must discard this change.
        record.m_nColumnIndex = 7;
        ASSERT_TRUE(record.Update());
    }
    CViewerColumnsDB record;
    record.SetDBName(m_path);
    // Descending index puts "Hex" (0) before the rows at -1, and the name then orders those,
    // starting with "Debug Level". Had the abandoned 7 been kept, its row would lead and the
    // checks below would fail.
    record.SetSort("ColumnIndex DESC, ColumnName");
    ASSERT_TRUE(record.Open());
    EXPECT_EQ(record.m_strColumnName, "Hex");
    EXPECT_EQ(record.m_nColumnIndex, 0);
    EXPECT_EQ(record.m_nColumnWidth, 300);
    record.MoveNext();
    EXPECT_EQ(record.m_strColumnName, "Debug Level");
    EXPECT_EQ(record.m_nColumnIndex, -1);
}

TEST_F(ViewerColumnsDBTest, FilesThatAreNotOursAreLeftUntouched) {
    // The length is passed explicitly because the text contains zero bytes, at which the plain
    // string constructor would stop: 4 + 15 + 1 = 20.
    const std::string jet = std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20) +
                            std::string(2000, '\x5a');
    const std::string otherSqlite = m_home / "other.db";
    Sql(otherSqlite, "CREATE TABLE Something(a TEXT)");
    // Read after Sql has closed the database, so these are the complete bytes of a valid SQLite
    // file that merely lacks the expected table.
    const std::string otherBytes = ReadText(otherSqlite);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The empty file matters because SQLite itself opens a zero-length file as a new database;
    // here it must count as foreign and stay empty.
    const std::vector<Case> cases = {
        {"access file", jet},
        {"empty file", ""},
        {"sqlite without the table", otherBytes},
        {"text", "ColumnName,GroupName\nIndex,General\n"},
    };
    for (const Case& c : cases) {
        WriteText(m_path, c.bytes);
        EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Foreign)
            << c.what;
        CViewerColumnsDB record;
        record.SetDBName(m_path);
        EXPECT_FALSE(record.Open()) << c.what;
        EXPECT_EQ(ReadText(m_path), c.bytes) << c.what;

        // Installed only now, so the boxes counted below come from InitTree and GetColumnsList,
        // one each. It is made anew for each case, so the counts do not add up.
        CNotifierCapture boxes;
        CMemoryTree tree;
        // Starts with an entry to show that the list is emptied even when the database cannot be
        // opened.
        std::vector<std::string> list{"stale"};
        EXPECT_EQ(CViewerColumnsDB::InitTree(tree, m_path), 0);
        EXPECT_EQ(CViewerColumnsDB::GetColumnsList(list, m_path), 0);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(tree.Dump(), "");
        EXPECT_EQ(boxes.Texts(), (std::vector<std::string>(
                                     2, "Error opening 'Viewer Columns' database")));
        // Compared again, since InitTree and GetColumnsList have also tried to open the file by
        // now.
        EXPECT_EQ(ReadText(m_path), c.bytes) << c.what;
    }
}

TEST_F(ViewerColumnsDBTest, TreeGroupsColumnsAndListNamesThem) {
    ASSERT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Created);
    Sql(m_path, "DELETE FROM ViewerColumns");
    // Inserted out of order, with one empty group and two groups that differ only in case, so the
    // order checked below must come from the code.
    Sql(m_path, "INSERT INTO ViewerColumns VALUES('Solo', '', -1, 0), ('Hex', 'data', -1, 0),"
                " ('Length', 'Data', -1, 0), ('Index', 'General', 0, 80),"
                " ('Device', 'General', -1, 0)");
    CMemoryTree tree;
    // The result counts the columns; "All" and the three group items are not included.
    EXPECT_EQ(CViewerColumnsDB::InitTree(tree, m_path), 5);
    // Rows without a group come first and sit beside "All"; groups differing in case are two.
    EXPECT_EQ(tree.Dump(), "All\n"
                           "  data\n"
                           "    Hex=0\n"
                           "  Data\n"
                           "    Length=0\n"
                           "  General\n"
                           "    Device=0\n"
                           "    Index=0\n"
                           "Solo=0\n");
    std::vector<std::string> list;
    EXPECT_EQ(CViewerColumnsDB::GetColumnsList(list, m_path), 5);
    // The list is ordered by name alone, without regard to the groups that shape the tree.
    EXPECT_EQ(list, (std::vector<std::string>{"Device", "Hex", "Index", "Length", "Solo"}));

    Sql(m_path, "DELETE FROM ViewerColumns");
    // The same tree is filled again, so the old items must be cleared first. With no rows only
    // "All" is left, and as an item without children it is drawn with its data, 0.
    EXPECT_EQ(CViewerColumnsDB::InitTree(tree, m_path), 0);
    EXPECT_EQ(tree.Dump(), "All=0\n");
    EXPECT_EQ(CViewerColumnsDB::GetColumnsList(list, m_path), 0);
}

} // namespace
