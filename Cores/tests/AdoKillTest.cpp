// Writes that are killed: a child saving a 20,000-row batch, and one copying a Jet file into its
// sibling, get SIGKILL after a table of delays. The store stays whole and wholly old or new; the
// sibling is missing or whole.
#include "Cores/database/AdoBackend.h"
#include "Cores/database/DisconnectedADORecordset.h"
#include "Cores/database/JetFile.h"
#include "Cores/services/Process.h"

#include "AdoTestSupport.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Each round forks a child that writes, kills it after one of these delays, and checks the file
// from the parent. KillAfter handles the process side, and Query reads the result through plain
// sqlite3 calls rather than the classes under test. The delays spread from 0 to 300 ms so that a
// kill can land before, during or after the write. The checks must hold in all three cases, so
// whether the child was really killed only labels a failure.
const int kDelaysMs[] = {0, 2, 10, 30, 80, 150, 300};

// Opens read-write, so that a journal left by a killed writer is rolled back first.
std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    // A failed prepare, a query without a row and a NULL all return "", which equals none of the
    // values expected below, so they fail the comparison.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Runs work in a child and kills it after delay; true when it was still running.
template <typename Work> bool KillAfter(int delayMs, Work work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        // The child must not return into the test body, and _exit skips the exit handlers and
        // buffered output it inherited from the parent.
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // A child that has finished but is not yet waited for still accepts the signal, so kill
    // returns 0 for it too; WIFSIGNALED below tells the two apart.
    const bool running = kill(child, SIGKILL) == 0;
    int status = 0;
    // Reaping also ensures that the child is gone, with its file locks, before the caller opens
    // the file.
    waitpid(child, &status, 0);
    return running && WIFSIGNALED(status);
}

class CNumbers : public CDisconnectedADORecordset {
public:
    explicit CNumbers(const std::string& file) : m_file(file) {}
    std::string GetDefaultDBName() override { return m_file; }
    std::string GetDefaultSQL() override { return "N"; }
    void DoFieldExchange(int) override {}
    std::string m_file;
};

class AdoKillTest : public CAdoStoreTest {};

TEST_F(AdoKillTest, AKilledBatchLeavesTheTableWhollyOldOrNew) {
    SqliteRun(m_path, "CREATE TABLE N (K LONG, V LONG); WITH RECURSIVE c(x) AS (SELECT 1 UNION "
                      "ALL SELECT x+1 FROM c WHERE x < 20000) INSERT INTO N SELECT x, 0 FROM c;");
    int round = 0;
    for (int delay : kDelaysMs) {
        // Rows start with V = 0 and rounds count from 1, so each save writes a value not used
        // before. A save cut off halfway in round 3 would leave 3 beside an older value, and
        // count(DISTINCT V) would be 2.
        ++round;
        const bool killed = KillAfter(delay, [&] {
            CNumbers numbers(m_path);
            if (!numbers.Open())
                _exit(2);
            for (; !numbers.IsEOF(); numbers.MoveNext())
                numbers.SetFieldValue("V", round);
            numbers.UpdateBatch(true);
        });
        SCOPED_TRACE("delay " + std::to_string(delay) + (killed ? " ms, killed" : " ms, done"));
        EXPECT_EQ(Query(m_path, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(Query(m_path, "SELECT count(*) FROM N"), "20000");
        EXPECT_EQ(Query(m_path, "SELECT count(DISTINCT V) FROM N"), "1");
    }
}

TEST_F(AdoKillTest, AKilledCopyLeavesNoSiblingOrAWholeOne) {
    const char* env = std::getenv("ORVA_JET_TESTDATA");
    const std::string data = env && *env ? env : ORVA_JET_TESTDATA_DEFAULT;
    if (!std::filesystem::exists(data + "/testV2000.mdb")) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "Jet test files missing in " << data;
        GTEST_SKIP() << "Jet test files missing in " << data;
    }
    const std::string jet = m_home / "grown.mdb";
    std::filesystem::copy_file(data + "/testV2000.mdb", jet);
    // The copy takes over the mode of its source, which may be read-only, and jetgrow has to write
    // to it.
    std::filesystem::permissions(jet, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(
        RunProcess({std::string(ORVA_TEST_BIN_DIR) + "/jetgrow", jet, "20000"}, 20000, false)
            .started);
    CJetFile::SetReaderPath(std::string(ORVA_TEST_BIN_DIR) + "/jetread");
    CJetFile file;
    std::string why;
    // Read once before the loop; the children get the result through fork, so the delays time
    // CreateSibling and not this read.
    ASSERT_TRUE(file.Read(jet, why)) << why;
    const std::string sibling = CAdoConnection::SiblingPath(jet);
    for (int delay : kDelaysMs) {
        // Without this, a sibling from an earlier round could pass for the work of this one.
        std::filesystem::remove(sibling);
        const bool killed = KillAfter(delay, [&] { CAdoConnection::CreateSibling(jet, file); });
        SCOPED_TRACE("delay " + std::to_string(delay) + (killed ? " ms, killed" : " ms, done"));
        // An early kill may leave no sibling, which is allowed; Query would fail on it because it
        // does not create files.
        if (!std::filesystem::exists(sibling))
            continue;
        EXPECT_EQ(Query(sibling, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(Query(sibling, "SELECT count(*) FROM Table1"), "20002");
    }
}

} // namespace
