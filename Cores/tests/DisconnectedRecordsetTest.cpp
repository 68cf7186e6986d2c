// The disconnected recordset on a SQLite store: rows in memory with the file let go, one batch
// write in one transaction, conflicts that roll the whole batch back, and writes at the end.
#include "Cores/database/DisconnectedADORecordset.h"

#include "AdoTestSupport.h"
#include "TraceTestSupport.h"

#include <filesystem>

namespace {

// Binds the two columns of the Items table to members, so the tests can edit rows through m_k and
// m_name. The tests open it on a small store, change rows in memory, write them with UpdateBatch
// and then read the file through separate SQLite calls, which see just what was really written.
// UpdateBatch(true) lets the file go afterwards, while UpdateBatch(false) stays attached.
class CItems : public CDisconnectedADORecordset {
public:
    explicit CItems(const std::string& file) : m_file(file) {}
    std::string GetDefaultDBName() override { return m_file; }
    std::string GetDefaultSQL() override { return "Items"; }
    void DoFieldExchange(int load) override {
        // Non-zero copies the current row into the members, zero copies the members into the row.
        // Both branches must name the same columns, or an edit would be lost on one of the ways.
        if (load) {
            GetFieldValue("K", m_k);
            GetFieldValue("Name", m_name);
        } else {
            SetFieldValue("K", m_k);
            SetFieldValue("Name", m_name);
        }
    }
    std::string m_file;
    long m_k = 0;
    std::string m_name;
};

// Whether this process holds the file open.
bool HoldsFile(const std::string& path) {
    // Resolves links in the path, since the entries under /proc show resolved paths. It throws if
    // the file doesn't exist.
    const auto want = std::filesystem::canonical(path);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code form doesn't throw, so a descriptor that can't be read is passed over.
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target == want)
            return true;
    }
    return false;
}

class DisconnectedRecordsetTest : public CAdoStoreTest {
protected:
    void SetUp() override {
        // The base goes first, because the table is created in the store at m_path.
        CAdoStoreTest::SetUp();
        // NOCASE on the Name column goes with the search for 'THREE' further down, which has to
        // find 'three'.
        SqliteRun(m_path, "CREATE TABLE Items (K LONG, Name TEXT(20) COLLATE NOCASE);"
                          "INSERT INTO Items VALUES (1,'one'),(2,'two'),(3,'three');");
    }
    // Reads the file itself, not the recordset, and joins the rows in the order of K, as in "1one
    // 2two 3three". The inner query sorts before the rows are joined.
    std::string Names() {
        return SqliteScalar(m_path, "SELECT group_concat(K || Name, ' ') FROM (SELECT * FROM "
                                    "Items ORDER BY K)");
    }
};

TEST_F(DisconnectedRecordsetTest, RowsStayInMemoryWithTheFileLetGo) {
    CItems items(m_path);
    items.m_strSort = "K";
    ASSERT_TRUE(items.Open());
    EXPECT_FALSE(HoldsFile(m_path));
    EXPECT_FALSE(items.IsAttached());
    EXPECT_EQ(items.GetRecordCount(), 3u);
    EXPECT_EQ(items.m_name, "one");
    EXPECT_TRUE(items.Edit());
    items.m_name = "uno";
    // Takes the changed member into the row in memory; the file still has "one" until the batch.
    EXPECT_TRUE(items.Update());
    items.MoveNext();
    EXPECT_TRUE(items.Delete());
    ASSERT_TRUE(items.AddNew());
    items.m_k = 4;
    items.m_name = "four";
    EXPECT_TRUE(items.Update());
    EXPECT_TRUE(items.FindFirst("Name = 'THREE'"));
    EXPECT_TRUE(items.SetFieldValue("Name", "tres")); // without Edit
    // The three are the edit of row 1, the deletion of row 2 and the new row 4. The change of row
    // 3 was never closed with Update, so it isn't counted yet.
    EXPECT_EQ(items.GetPendingCount(), 3u);           // the open write is kept at the batch
    EXPECT_EQ(Names(), "1one 2two 3three");           // nothing written yet

    EXPECT_TRUE(items.UpdateBatch(true));
    EXPECT_EQ(Names(), "1uno 3tres 4four");
    EXPECT_EQ(items.GetPendingCount(), 0u);
    EXPECT_FALSE(HoldsFile(m_path));
    // A deleted row stays out of reach after the batch too.
    EXPECT_FALSE(items.FindFirst("Name = 'two'"));
}

TEST_F(DisconnectedRecordsetTest, AttachedRecordsetWritesThroughItsConnectionAtTheEnd) {
    {
        // The inner block matters: the destructor has to run before the file is checked.
        CItems items(m_path);
        ASSERT_TRUE(items.Open("SELECT * FROM Items ORDER BY K"));
        items.SetFieldValue("Name", "first");
        EXPECT_TRUE(items.UpdateBatch(false));
        EXPECT_TRUE(items.IsAttached());
        EXPECT_EQ(Names(), "1first 2two 3three");
        // Moving on after a batch works on the same open recordset, so the next edit goes to row
        // 2.
        items.MoveNext();
        items.SetFieldValue("Name", "second");
        EXPECT_TRUE(items.UpdateBatch(false)); // again while attached
        items.MoveNext();
        items.SetFieldValue("Name", "third"); // written by the destructor
    }
    EXPECT_EQ(Names(), "1first 2second 3third");
    CItems empty(m_path);
    // No row matches, yet opening succeeds; an empty result isn't an error, and a search in it
    // just finds nothing.
    empty.m_strFilter = "K > 10";
    ASSERT_TRUE(empty.Open());
    EXPECT_FALSE(empty.FindFirst("K = 1"));
}

TEST_F(DisconnectedRecordsetTest, AConflictRollsTheWholeBatchBackAndKeepsTheEdits) {
    CItems items(m_path);
    items.m_strSort = "K";
    ASSERT_TRUE(items.Open());
    items.SetFieldValue("Name", "mine-1");
    // Leaving row 1 without Update keeps its change, as the pending count further down confirms.
    items.MoveLast();
    items.SetFieldValue("Name", "mine-3");
    ASSERT_TRUE(items.AddNew());
    items.m_k = 9;
    items.m_name = "nine";
    items.Update();
    // Another connection changes row 3 meanwhile.
    SqliteRun(m_path, "UPDATE Items SET Name = 'theirs' WHERE K = 3");
    // Row 3 no longer has the name that was read at Open, so the batch can't match it and throws.
    EXPECT_THROW(items.UpdateBatch(true), CComError);
    // Rows 1 and 9 had no conflict, but they are not written either: it's the whole batch or
    // nothing.
    EXPECT_EQ(Names(), "1one 2two 3theirs");
    // All three changes are still pending, so the caller can try again without repeating the
    // edits.
    EXPECT_EQ(items.GetPendingCount(), 3u);
    // Put back, the same batch goes through.
    SqliteRun(m_path, "UPDATE Items SET Name = 'three' WHERE K = 3");
    EXPECT_TRUE(items.UpdateBatch(true));
    EXPECT_EQ(Names(), "1mine-1 2two 3mine-3 9nine");
}

TEST_F(DisconnectedRecordsetTest, OpenErrorsAndALostWriteAtClose) {
    CItems missing(m_home / "missing.db");
    // A missing file throws, while a bad table name in an existing file makes Open return false.
    // Callers have to handle both.
    EXPECT_THROW(missing.Open(), CComError);
    CItems badTable(m_path);
    EXPECT_FALSE(badTable.Open("SELECT * FROM NoSuchTable"));

    // Starts before the recordset is opened, so that it catches what Close writes to the log.
    CLogCapture log;
    {
        CItems items(m_path);
        ASSERT_TRUE(items.Open());
        items.SetFieldValue("Name", "gone");
        items.MoveNext();
        // With the table gone, the pending change has nowhere to go and the write in Close must
        // fail.
        SqliteRun(m_path, "DROP TABLE Items");
        // Close doesn't pass the failure on as an exception. It still closes the recordset, and
        // the log line checked below is what tells of the lost row.
        items.Close();
        EXPECT_FALSE(items.IsOpen());
    }
    EXPECT_EQ(log.Matching(LOG_LOCATION("CDisconnectedADORecordset",
                                        "Close") "The changes of 1 rows of " +
                           m_path + " could not be written and are lost")
                  .size(),
              1u);
}

} // namespace
