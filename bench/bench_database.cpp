// The Access database layer: a 100,002-row Jet file (a jetgrow copy of testV2000.mdb) read whole
// through the reader, queried, read from its SQLite sibling, and a 20,000-row batch write.
#include "Cores/database/ADODatabase.h"
#include "Cores/database/DisconnectedADORecordset.h"
#include "Cores/services/Process.h"
#include "Platform/Paths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The fixture looks for 100002 rows in jetgrow's output, two more than this; a change here needs
// that text changed too.
constexpr int kGrownRows = 100000;

// The kernel gives the value in kB after the six characters of "VmRSS:", and strtol skips the
// blanks: a line with 2048 kB returns 2097152. Without such a line the result is 0.
long RssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

// A home with the grown Jet file, made once for the run.
struct CFixture {
    std::string home;
    std::string jet;    // the grown Jet file, never written
    std::string edited; // a second copy with its sibling
    std::string store;  // a SQLite store of 20,000 rows
    // Stays false on each early return of the constructor. The benchmarks test it and skip with an
    // error, so a missing tool or sample doesn't end the whole run.
    bool ready = false;

    CFixture() {
        char folder[] = "/tmp/orva-bench-db-XXXXXX";
        if (!mkdtemp(folder))
            return;
        home = folder;
        setenv("ORVA_HOME", home.c_str(), 1);
        // The fallback is derived from the path this source was compiled under, so a binary run
        // away from its source tree needs the variable.
        const char* env = std::getenv("ORVA_JET_TESTDATA");
        // The samples beside the source tree unless named.
        const std::string data =
            env && *env ? env
                        : (std::filesystem::path(__FILE__).parent_path().parent_path() /
                           "../shared/testdata/jet")
                              .string();
        jet = home + "/grown.mdb";
        std::error_code ec;
        std::filesystem::copy_file(data + "/testV2000.mdb", jet, ec);
        if (ec)
            return;
        // copy_file carries the permissions over, and a read-only sample would give a copy that
        // jetgrow can't extend.
        std::filesystem::permissions(jet, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        const ProcessRun run = RunProcess(
            {Platform::ProgramFolder() + "/jetgrow", jet, std::to_string(kGrownRows)}, 60000, true);
        // Success is judged by the row count in the output, not merely by the program having
        // started.
        if (!run.started || run.output.find("100002 rows") == std::string::npos)
            return;
        edited = home + "/edited.mdb";
        // Copied after the growth but before any edit, so both files hold the same rows and only
        // this one gets a sibling.
        std::filesystem::copy_file(jet, edited, ec);
        CADODatabase db;
        // A small write through the layer is enough to leave edited.mdb.sqlite beside the file.
        // The store below is copied from it, and BM_SqliteRead relies on it.
        if (!db.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + edited) ||
            !db.Execute("UPDATE Table1 SET B = 'x' WHERE E = 0"))
            return;
        store = home + "/store.db";
        std::filesystem::copy_file(edited + ".sqlite", store, ec);
        CADODatabase s;
        // Set only if the copy opens and the delete succeeds. Cutting the rows with E of 20000 and
        // more leaves the smaller table for the batch write.
        ready = s.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + store) &&
                s.Execute("DELETE FROM Table1 WHERE E >= 20000");
    }
    ~CFixture() {
        std::error_code ec;
        // The home is still empty if mkdtemp failed, and then there is nothing to remove.
        if (!home.empty())
            std::filesystem::remove_all(home, ec);
    }
};

CFixture& Fixture() {
    static CFixture fixture;
    return fixture;
}

// Opens the file, reads Table1 whole and every row's nine fields by typed getters.
void ReadAll(benchmark::State& state, const std::string& file, const std::string& source,
             int option) {
    if (!Fixture().ready) {
        state.SkipWithError("fixture not made (jetgrow, jetread, test data)");
        return;
    }
    long rows = 0;
    long rss = 0;
    for (auto _ : state) {
        // Taken before the connection exists, so the growth covers the connection as well as the
        // opened recordset.
        const long before = RssBytes();
        CADODatabase db;
        if (!db.Open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file)) {
            state.SkipWithError("open failed");
            return;
        }
        CADORecordset rs(&db);
        if (!rs.Open(source, option)) {
            state.SkipWithError("recordset open failed");
            return;
        }
        // Only the largest growth is kept. A later round may show almost none, because the
        // allocator hands it pages that are already resident.
        rss = std::max(rss, RssBytes() - before); // later rounds reuse freed memory
        // Declared outside the row loop so that the strings keep their capacity from row to row
        // and the loop measures the getters rather than allocation.
        std::string a, b;
        unsigned char c = 0;
        short d = 0;
        long e = 0;
        double f = 0, h = 0;
        COleDateTime g;
        bool i = false;
        long n = 0;
        for (; !rs.IsEOF(); rs.MoveNext(), ++n) {
            rs.GetFieldValue(0, a);
            rs.GetFieldValue(1, b);
            rs.GetFieldValue(2, c);
            rs.GetFieldValue(3, d);
            rs.GetFieldValue(4, e);
            rs.GetFieldValue(5, f);
            rs.GetFieldValue(6, g);
            rs.GetFieldValue(7, h);
            rs.GetFieldValue(8, i);
            benchmark::DoNotOptimize(e);
        }
        rows += n;
        // An empty table reports 0 instead of dividing by zero.
        state.counters["rss_bytes_per_row"] = n ? static_cast<double>(rss) / n : 0;
    }
    state.SetItemsProcessed(rows);
}

void BM_JetRead(benchmark::State& state) {
    // Option 2 goes with a bare table name and option 1 with SQL text; source and option must be
    // changed together.
    ReadAll(state, Fixture().jet, "Table1", 2);
}
BENCHMARK(BM_JetRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JetQuery(benchmark::State& state) {
    ReadAll(state, Fixture().jet, "SELECT * FROM Table1 ORDER BY E DESC", 1);
}
BENCHMARK(BM_JetQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteRead(benchmark::State& state) {
    // The same read as BM_JetRead, but on the copy with a sibling, so the two results can be
    // compared directly.
    ReadAll(state, Fixture().edited, "Table1", 2);
}
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open without arguments takes its file and table from these overrides. The field exchange is
// empty because the benchmark sets its one column by name and binds no members.
class CTable1 : public CDisconnectedADORecordset {
public:
    explicit CTable1(const std::string& file) : m_file(file) {}
    std::string GetDefaultDBName() override { return m_file; }
    std::string GetDefaultSQL() override { return "Table1"; }
    void DoFieldExchange(int) override {}
    std::string m_file;
};

void BM_UpdateBatch(benchmark::State& state) {
    if (!Fixture().ready) {
        state.SkipWithError("fixture not made (jetgrow, jetread, test data)");
        return;
    }
    long rows = 0;
    int round = 0;
    for (auto _ : state) {
        // Reopened every round on the same store, so opening the table is part of the measured
        // time.
        CTable1 table(Fixture().store);
        if (!table.Open()) {
            state.SkipWithError("open failed");
            return;
        }
        ++round;
        // The value alternates, 7 in round 1 and 8 in round 2, so within a run each round writes
        // something other than what the round before left.
        for (; !table.IsEOF(); table.MoveNext(), ++rows)
            table.SetFieldValue("D", round % 2 ? 7 : 8);
        // The loop above has edited the rows one by one; this call writes them together.
        table.UpdateBatch(true);
    }
    state.SetItemsProcessed(rows);
}
BENCHMARK(BM_UpdateBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
