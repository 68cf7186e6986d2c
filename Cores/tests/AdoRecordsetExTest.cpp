// The keyed recordset on a SQLite store: the built SELECT, its open of its own connection, the
// field exchange after moves, finds and inserts, and copies that share the database.
#include "Cores/database/ADORecordsetEx.h"

#include "AdoTestSupport.h"

#include <sys/stat.h>

namespace {

// The tests drive a recordset over table W whose field exchange copies between the current row and
// two members: a nonzero load reads the row, zero writes the members back. Results are checked
// from both sides, through the members after a move and through a separate SQLite connection after
// an update. Counting the loads shows when a move exchanged nothing.
class CWords : public CADORecordsetEx {
public:
    explicit CWords(const std::string& file, CADODatabase* db = nullptr)
        : CADORecordsetEx(db), m_file(file) {}
    std::string GetDefaultDBName() override { return m_file; }
    std::string GetDefaultSQL() override { return "[W]"; }
    void DoFieldExchange(int load) override {
        if (load) {
            ++m_loads;
            GetFieldValue("K", m_k);
            GetFieldValue("Name", m_name);
        } else {
            SetFieldValue("K", m_k);
            SetFieldValue("Name", m_name);
        }
    }
    using CADORecordsetEx::GetQuery;

    std::string m_file;
    int m_k = 0;
    std::string m_name;
    int m_loads = 0;
};

class AdoRecordsetExTest : public CAdoStoreTest {
protected:
    void SetUp() override {
        CAdoStoreTest::SetUp();
        // The rows go in out of key order, so a result in order 1, 2, 3 can only come from the
        // sort.
        SqliteRun(m_path, "CREATE TABLE W (K LONG, Name TEXT(20) COLLATE NOCASE);"
                          "INSERT INTO W VALUES (2,'beta'),(1,'alpha'),(3,'gamma');"
                          "CREATE TABLE Empty (K LONG, Name TEXT(20));");
    }
};

TEST_F(AdoRecordsetExTest, KeyedCycleReadsEditsAndAdds) {
    CWords w(m_path);
    w.m_strSort = "K";
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0); // made writable by the open
    ASSERT_EQ(w.Open(), 1);
    EXPECT_EQ(w.GetQuery(), "SELECT * FROM [W] ORDER BY K");
    struct stat st {};
    stat(m_path.c_str(), &st);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    std::string seen;
    for (; !w.IsEOF(); w.MoveNext())
        seen += std::to_string(w.m_k) + w.m_name + " ";
    EXPECT_EQ(seen, "1alpha 2beta 3gamma ");
    // One load comes from the open and two from the moves to rows 2 and 3; the move past the last
    // row loads nothing, so the members keep that row's values.
    EXPECT_EQ(w.m_loads, 3);
    w.MoveNext(); // at the end: nothing, no exchange
    EXPECT_EQ(w.m_loads, 3);
    EXPECT_EQ(w.m_name, "gamma");

    w.MoveFirst();
    w.Edit();
    // The new name differs only in case, which the NOCASE column treats as equal; it must be
    // stored all the same.
    w.m_name = "ALPHA";
    EXPECT_EQ(w.Update(), 1);
    ASSERT_EQ(w.AddNew(), 1);
    w.m_k = 4;
    w.m_name = "delta";
    EXPECT_EQ(w.Update(), 1);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT group_concat(K || Name, ' ') FROM (SELECT * FROM W "
                                   "ORDER BY K)"),
              "1ALPHA 2beta 3gamma 4delta");

    // The rows are now K = 1 to 4. FindLast takes the later of 1 and 2, and FindPrev searches back
    // from there to 1. FindNext starts behind the current row: ALPHA also ends in "a", yet beta is
    // found. The pattern uses the Jet wildcard * where SQLite has %.
    EXPECT_EQ(w.FindFirst("Name = 'gamma'"), 1);
    EXPECT_EQ(w.m_k, 3);
    EXPECT_EQ(w.FindLast("K < 3"), 1);
    EXPECT_EQ(w.m_k, 2);
    EXPECT_EQ(w.FindPrev("K < 3"), 1);
    EXPECT_EQ(w.m_k, 1);
    EXPECT_EQ(w.FindNext("Name LIKE '*a'"), 1);
    EXPECT_EQ(w.m_name, "beta");
    // Positions count from 1, so position 1 is K = 1 and two rows on is K = 3; counting from 0
    // would end at K = 4.
    w.SetAbsolutePosition(1);
    w.Move(2);
    EXPECT_EQ(w.m_k, 3);
    EXPECT_EQ(w.SetFilter("K > 2"), 1);
    EXPECT_EQ(w.GetRecordCount(), 2u);
    EXPECT_EQ(w.m_k, 3);

    // A second open reuses the connection and leaves the file mode alone.
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    w.m_strFilter = "Name = 'beta'";
    ASSERT_EQ(w.Open(), 1);
    // The text given to SetFilter above is not part of the query, and the row found, K = 2, would
    // not pass it: the open works from m_strFilter alone.
    EXPECT_EQ(w.GetQuery(), "SELECT * FROM [W] WHERE Name = 'beta' ORDER BY K");
    EXPECT_EQ(w.m_k, 2);
    stat(m_path.c_str(), &st);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    chmod(m_path.c_str(), 0644);
}

TEST_F(AdoRecordsetExTest, EmptyResultsAndAClosedConnection) {
    CWords w(m_path);
    ASSERT_EQ(w.Open("SELECT * FROM Empty", 1), 1);
    EXPECT_TRUE(w.IsEOF());
    EXPECT_EQ(w.m_loads, 0);
    EXPECT_EQ(w.Find("K = 1"), 0);
    EXPECT_EQ(w.FindFirst("K = 1"), 0);

    ASSERT_EQ(w.Open(), 1);
    w.MovePrevious(); // to BOF
    // Taken after the move to BOF, so that only the following MoveFirst is measured.
    const int loads = w.m_loads;
    w.MoveFirst(); // at BOF: nothing
    EXPECT_EQ(w.m_loads, loads);
    EXPECT_TRUE(w.IsBOF());

    // The connection is closed under a recordset that still has a current row; the update has to
    // report 0 and leave the store unchanged.
    w.GetDatabase()->Close();
    w.Edit();
    w.m_name = "lost";
    EXPECT_EQ(w.Update(), 0);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM W WHERE Name = 'lost'"), "0");

    CWords missing(m_home / "missing.db");
    EXPECT_EQ(missing.Open(), 0);
    CWords noTable(m_path);
    // The table exists here; it is the unknown sort column that makes the SELECT fail.
    noTable.m_strSort = "NoSuchColumn";
    EXPECT_EQ(noTable.Open(), 0);
}

TEST_F(AdoRecordsetExTest, CopiesShareTheDatabaseAndTheLastCloses) {
    std::unique_ptr<CWords> copy;
    {
        CWords owner(m_path);
        ASSERT_EQ(owner.Open(), 1);
        copy = std::make_unique<CWords>(owner);
        EXPECT_EQ(copy->GetDatabase(), owner.GetDatabase());
    }
    // The owner is gone; the copy still holds an open database.
    ASSERT_TRUE(copy->GetDatabase()->IsOpen());
    copy->Edit();
    copy->SetFieldValue("Name", "kept");
    // The base class version is named on purpose: the derived Update runs the field exchange,
    // which would write m_name over the value just set.
    EXPECT_TRUE(copy->CADORecordset::Update());
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM W WHERE Name = 'kept'"), "1");

    // Declared outside the block so that it outlives the recordset using it and can be examined
    // afterwards.
    CADODatabase given;
    {
        CWords user(m_path, &given);
        ASSERT_EQ(user.Open(), 1);
    }
    EXPECT_TRUE(given.IsOpen()); // a given database is only let go
}

} // namespace
