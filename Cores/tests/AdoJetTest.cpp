// Jet files through the reader: the sample tables against mdb-export, broken and mutated copies,
// and the SQLite sibling that takes every edit while the Jet file stays as it was.
#include "Cores/database/ADODatabase.h"
#include "Cores/database/AdoBackend.h"
#include "Cores/database/JetFile.h"
#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/services/Process.h"
#include "Cores/services/logging/LogLocation.h"

#include "AdoTestSupport.h"
#include "TraceTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <utime.h>

namespace {

// The environment variable wins over the folder built into the test; a variable that is set but
// empty counts as unset.
std::string JetTestData() {
    const char* env = std::getenv("ORVA_JET_TESTDATA");
    return env && *env ? env : ORVA_JET_TESTDATA_DEFAULT;
}

// Binary mode keeps each byte as it is. A file that cannot be opened gives an empty string and no
// error, so a comparison with known bytes also catches a missing file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before the caller opens the file.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// mdb-export's CSV: quoted texts, one row a line.
std::vector<std::vector<std::string>> ExportCsv(const std::string& file, const std::string& table) {
    // The date format has to stay the same as the one passed to GetFieldValue for column G, since
    // the two texts are compared directly.
    ProcessRun run =
        RunProcess({"mdb-export", "-D", "%m/%d/%y %H:%M:%S", file, table}, 10000, true);
    // An ASSERT needs a function returning void, so a failed start is only recorded here, and the
    // caller's own check on the number of rows stops the test.
    EXPECT_TRUE(run.started);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    // A small state machine over the characters. Inside quotes commas and line breaks belong to
    // the cell; outside they end the cell or the row. The line "a""b",1 gives the two cells a"b
    // and 1.
    for (size_t i = 0; i < run.output.size(); ++i) {
        const char c = run.output[i];
        if (quoted) {
            // A doubled quote stands for one quote in the text. The second is skipped, or it would
            // be taken for the closing one.
            if (c == '"' && i + 1 < run.output.size() && run.output[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell.clear();
        } else if (c == '\n') {
            row.push_back(cell);
            cell.clear();
            rows.push_back(row);
            row.clear();
        } else {
            cell += c;
        }
    }
    return rows;
}

// Gives each test its own copies of the two sample files in a temporary folder, and remembers
// their bytes to prove afterwards that nothing wrote to them.
class AdoJetTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string data = JetTestData();
        // Missing samples skip the tests on a developer's machine but fail them where CI is
        // "true", so a build server cannot pass without running them. Both macros leave SetUp at
        // once; m_original is then empty and TearDown has nothing to compare.
        if (!std::filesystem::exists(data + "/testV2000.mdb")) {
            if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
                FAIL() << "Jet test files missing in " << data;
            GTEST_SKIP() << "Jet test files missing in " << data;
        }
        // The reader path is static and outlives a test. It is set each time because one test
        // points it at fake scripts.
        CJetFile::SetReaderPath(std::string(ORVA_TEST_BIN_DIR) + "/jetread");
        for (const char* name : {"testV1997.mdb", "testV2000.mdb"}) {
            std::filesystem::copy_file(data + "/" + name, m_home / name);
            // The bytes come from the source folder, not from the copy, so the comparison in
            // TearDown also covers the copying.
            m_original[name] = ReadAll(data + "/" + name);
        }
    }
    void TearDown() override {
        // The Jet copies are never written.
        for (const auto& [name, bytes] : m_original)
            EXPECT_EQ(ReadAll(m_home / name), bytes) << name;
    }
    std::string Jet(const std::string& name) { return m_home / name; }

    CTempHome m_home;
    // Sample name to its original bytes; tests also build their damaged copies from it.
    std::map<std::string, std::string> m_original;
};

const char* const kSamples[] = {"testV1997.mdb", "testV2000.mdb"};

// mdb-export serves as an independent reader of the same file, and each column is fetched through
// a getter of its own type before it is compared with the exported text.
TEST_F(AdoJetTest, SampleTablesReadAsMdbExportGivesThem) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        const auto expected = ExportCsv(Jet(name), "Table1");
        // One header line and two records.
        ASSERT_EQ(expected.size(), 3u);
        CADODatabase db;
        ASSERT_TRUE(db.Open(JetConnection(Jet(name))));
        CADORecordset rs(&db);
        // The mode goes with the kind of text: 2 is passed with a bare table name, 1 with a
        // SELECT.
        ASSERT_TRUE(rs.Open("Table1", 2));
        ASSERT_EQ(rs.GetFieldCount(), 9);
        for (int c = 0; c < 9; ++c) {
            CADOFieldInfo info;
            rs.GetFieldInfo(c, &info);
            EXPECT_EQ(info.m_strName, expected[0][c]);
        }
        EXPECT_EQ(rs.GetRecordCount(), 2u);
        // Index 0 is the header, so r starts at 1 while the recordset stands on its first record.
        // Both sides have to give the rows in the same order.
        for (size_t r = 1; r < expected.size(); ++r, rs.MoveNext()) {
            const auto& want = expected[r];
            std::string a, b, g;
            long c = 0, d = 0, e = 0;
            double f = 0;
            CVariant h;
            bool i = false;
            EXPECT_TRUE(rs.GetFieldValue("A", a));
            EXPECT_TRUE(rs.GetFieldValue("B", b));
            EXPECT_TRUE(rs.GetFieldValue("C", c));
            EXPECT_TRUE(rs.GetFieldValue("D", d));
            EXPECT_TRUE(rs.GetFieldValue("E", e));
            EXPECT_TRUE(rs.GetFieldValue("F", f));
            EXPECT_TRUE(rs.GetFieldValue("G", g, "%m/%d/%y %H:%M:%S"));
            EXPECT_TRUE(rs.GetFieldValue("H", h));
            EXPECT_TRUE(rs.GetFieldValue("I", i));
            EXPECT_EQ(a, want[0]);
            EXPECT_EQ(b, want[1]);
            EXPECT_EQ(std::to_string(c), want[2]);
            EXPECT_EQ(std::to_string(d), want[3]);
            EXPECT_EQ(std::to_string(e), want[4]);
            // The exported text is parsed back to a number, so the way the digits are printed does
            // not matter.
            EXPECT_DOUBLE_EQ(f, std::strtod(want[5].c_str(), nullptr));
            EXPECT_EQ(g, want[6]);
            ASSERT_EQ(h.vt, VT_CY);
            char money[32];
            // A currency variant holds a whole number of ten-thousandths: 12345 stands for 1.2345.
            // Four decimals match the exported form.
            std::snprintf(money, sizeof money, "%.4f", h.cyVal / 10000.0);
            EXPECT_EQ(money, want[7]);
            EXPECT_EQ(i ? "1" : "0", want[8]);
        }
        EXPECT_TRUE(rs.IsEOF());

        // A table with many columns and no rows: the fields have to be known from its definition
        // alone, and the recordset starts at its end.
        CADORecordset wide(&db);
        ASSERT_TRUE(wide.Open("SELECT * FROM Table2", 1));
        EXPECT_EQ(wide.GetFieldCount(), 89);
        EXPECT_EQ(wide.GetRecordCount(), 0u);
        EXPECT_TRUE(wide.IsEOF());
        // Nothing was written: no sibling.
        EXPECT_FALSE(std::filesystem::exists(Jet(name) + ".sqlite"));
    }
}

// SQL with conditions and ordering works on a Jet file without leaving anything on disk.
TEST_F(AdoJetTest, StatementsRunOnACopyInMemory) {
    CADODatabase db;
    ASSERT_TRUE(db.Open(JetConnection(Jet("testV2000.mdb"))));
    EXPECT_EQ(db.GetActiveConnection()->TableNames(),
              (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
    CADORecordset rs(&db);
    // Both rows match, and the descending order puts the larger E first, so the value below shows
    // that the ORDER BY took effect.
    ASSERT_TRUE(rs.Open("SELECT A, E FROM Table1 WHERE A LIKE 'a%' ORDER BY E DESC", 1));
    ASSERT_EQ(rs.GetRecordCount(), 2u);
    long e = 0;
    rs.GetFieldValue("E", e);
    EXPECT_EQ(e, 333333333);
    CADOFieldInfo info;
    // The declared type and size have to come through a SELECT as well: a TEXT(50) column reports
    // adVarWChar and 50.
    rs.GetFieldInfo("A", &info);
    EXPECT_EQ(info.m_nType, adVarWChar);
    EXPECT_EQ(info.m_lDefinedSize, 50);
    // A statement that fails must not create the sibling file either, which the next line checks.
    EXPECT_FALSE(rs.Open("SELECT * FROM NoSuchTable", 1));
    EXPECT_FALSE(std::filesystem::exists(Jet("testV2000.mdb") + ".sqlite"));
}

// Files that are not readable Jet databases have to fail quickly and stay unchanged. Randomly
// damaged ones may open or not, but must neither hang nor be written.
TEST_F(AdoJetTest, BrokenCopiesFailAndMutatedOnesFailOrRead) {
    CLogCapture log;
    const std::string good = m_original["testV2000.mdb"];
    std::string ace = good;
    // Changes the version byte at 0x14 and the format name at offset 4. The name is 15 characters,
    // as long as the Jet one, so no other header byte moves.
    ace[0x14] = 2;
    std::memcpy(ace.data() + 4, "Standard ACE DB", 15);
    // Only the version byte differs from the good file, so the refusal has to rest on that byte
    // and not on the name.
    std::string newer = good;
    newer[0x14] = 3; // a later Jet version with the Jet text
    // Two wrong versions, two files with no Jet header and two that end too early. "cut" loses its
    // last 100 bytes and so ends inside a page; "half" keeps exactly three whole pages of 4096
    // bytes.
    struct Case {
        const char* name;
        std::string bytes;
    } broken[] = {
        {"ace.mdb", ace},
        {"newer.mdb", newer},
        {"text.mdb", "this is only a text file, not a database at all\n"},
        {"empty.mdb", ""},
        {"cut.mdb", good.substr(0, good.size() - 100)},
        {"half.mdb", good.substr(0, 4096 * 3)},
    };
    for (const Case& c : broken) {
        const std::string path = m_home / c.name;
        WriteAll(path, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        CADODatabase db;
        EXPECT_FALSE(db.Open(JetConnection(path))) << c.name;
        // The limit covers the open as a whole, so a reader that waits or loops on a bad file
        // fails the test even if it gives up later.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(ReadAll(path), c.bytes);
    }
    // A lower bound, because the six files need not all be refused with this message.
    EXPECT_GE(log.Matching(LOG_LOCATION("CAdoConnection", "OpenJet") "Cannot read").size(), 3u);

    // The fixed seed gives the same damage on each run, and the round is part of the file name, so
    // a failure can be repeated.
    std::mt19937 random(23);
    for (int round = 0; round < 12; ++round) {
        std::string bytes = good;
        // Forty random bytes per copy, at offsets from 4096 on. The first page with the name and
        // version stays whole, so the damage reaches the code that reads tables instead of
        // stopping at the header check.
        for (int k = 0; k < 40; ++k)
            bytes[4096 + random() % (bytes.size() - 4096)] = static_cast<char>(random());
        const std::string path = m_home / ("mutated" + std::to_string(round) + ".mdb");
        WriteAll(path, bytes);
        const auto start = std::chrono::steady_clock::now();
        CADODatabase db;
        // Both outcomes are accepted. An opened copy is read to its end, because damage may show
        // only while rows are fetched; the values themselves are not checked.
        if (db.Open(JetConnection(path))) {
            CADORecordset rs(&db);
            if (rs.Open("Table1", 2))
                while (!rs.IsEOF()) {
                    std::string text;
                    rs.GetFieldValue(0, text);
                    rs.MoveNext();
                }
        }
        // Taken after the read loop, so a recordset that never reaches its end is covered by the
        // test as well as a slow open.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

// The Jet file is good in each round, so the failure can only come from what the reader does.
TEST_F(AdoJetTest, ReaderOutputThatIsMalformedFailsTheOpen) {
    // A reader that writes nothing, one that hangs, one that crashes.
    const std::string scripts[] = {"#!/bin/sh\nexit 0\n", "#!/bin/sh\nsleep 30\n",
                                   "#!/bin/sh\nkill -SEGV $$\n"};
    // A short limit makes the open give up on the script that sleeps for 30 seconds. The setting
    // is static, so it is put back after the loop for the tests that follow.
    CJetFile::SetReaderTimeout(500);
    for (const std::string& script : scripts) {
        const std::string reader = m_home / "fake-reader";
        WriteAll(reader, script);
        // A file written through a stream has no execute permission, and without it the script
        // could not be started at all.
        std::filesystem::permissions(reader, std::filesystem::perms::owner_all);
        CJetFile::SetReaderPath(reader);
        CADODatabase db;
        EXPECT_FALSE(db.Open(JetConnection(Jet("testV2000.mdb")))) << script;
    }
    CJetFile::SetReaderTimeout(30000);

    CJetFile jet;
    std::string why;
    // With the real reader back, the same file reads whole, which shows that the failed runs left
    // nothing behind that disturbs a later one.
    CJetFile::SetReaderPath(std::string(ORVA_TEST_BIN_DIR) + "/jetread");
    ASSERT_TRUE(jet.Read(Jet("testV2000.mdb"), why)) << why;
    EXPECT_EQ(jet.m_tables.size(), 4u);
}

// Every getter on a field, in one comparable text.
std::string AllGetters(CADORecordset& rs, int field) {
    // Each part holds the getter's result and the value after the call. The variables start at
    // zero, false or empty, so two runs can be compared even where a getter fails. A text column
    // read as a number is thus covered too.
    std::string out;
    double d = 0;
    long l = 0;
    int i = 0;
    short s = 0;
    unsigned char uc = 0;
    unsigned short us = 0;
    bool b = false;
    std::string t;
    COleDateTime date;
    CVariant v;
    out += std::to_string(rs.GetFieldValue(field, d)) + ":" + std::to_string(d) + " ";
    out += std::to_string(rs.GetFieldValue(field, l)) + ":" + std::to_string(l) + " ";
    out += std::to_string(rs.GetFieldValue(field, i)) + ":" + std::to_string(i) + " ";
    out += std::to_string(rs.GetFieldValue(field, s)) + ":" + std::to_string(s) + " ";
    out += std::to_string(rs.GetFieldValue(field, uc)) + ":" + std::to_string(uc) + " ";
    out += std::to_string(rs.GetFieldValue(field, us)) + ":" + std::to_string(us) + " ";
    out += std::to_string(rs.GetFieldValue(field, b)) + ":" + std::to_string(b) + " ";
    out += std::to_string(rs.GetFieldValue(field, t)) + ":" + t + " ";
    out += std::to_string(rs.GetFieldValue(field, date)) + ":" + std::to_string(date.m_dt) + " ";
    // The variant adds its type to its text, so a field that changes type but still prints the
    // same is noticed.
    rs.GetFieldValue(field, v);
    out += std::to_string(v.vt) + ":" + v.ToText();
    return out;
}

// Records each field through each getter, makes one edit, reopens the file and records them again.
// Reading from the sibling must differ from reading the Jet file in the edited field alone.
TEST_F(AdoJetTest, AnEditMakesTheSiblingAndEveryGetterReadsTheSameAfter) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        const std::string sibling = Jet(name) + ".sqlite";
        // A flat list with nine entries a row: field f of row r, both counted from 0, is at r * 9
        // + f.
        std::vector<std::string> before;
        {
            // The scope closes the first connection before the file is opened again, so the second
            // open has to find the sibling by itself.
            CADODatabase db;
            ASSERT_TRUE(db.Open(JetConnection(Jet(name))));
            CADORecordset rs(&db);
            ASSERT_TRUE(rs.Open("Table1", 2));
            for (; !rs.IsEOF(); rs.MoveNext())
                for (int f = 0; f < 9; ++f)
                    before.push_back(AllGetters(rs, f));
            // An edit of the second row read from the Jet file.
            rs.MoveFirst();
            rs.MoveNext();
            std::string a;
            rs.GetFieldValue("A", a);
            // Edit, then the new value, then Update: the sibling is expected on disk once Update
            // has succeeded.
            rs.Edit();
            ASSERT_TRUE(rs.SetFieldValue("B", "edited"));
            ASSERT_TRUE(rs.Update());
            EXPECT_TRUE(std::filesystem::exists(sibling));
            // The second Jet row is rowid 2 in the sibling, so the copy keeps the row order. A is
            // read along with B to show that the edit went to the right row.
            EXPECT_EQ(SqliteScalar(sibling, "SELECT A || '/' || B FROM Table1 WHERE rowid = 2"),
                      a + "/edited");
        }
        // Capturing starts after the first session, so the one expected message belongs to this
        // open.
        CLogCapture log;
        CADODatabase db;
        ASSERT_TRUE(db.Open(JetConnection(Jet(name))));
        EXPECT_EQ(log.Matching(LOG_LOCATION("CAdoConnection", "OpenJet") + Jet(name) +
                               " is read from its copy " + sibling)
                      .size(),
                  1u);
        CADORecordset rs(&db);
        ASSERT_TRUE(rs.Open("SELECT * FROM Table1", 1));
        std::vector<std::string> after;
        for (; !rs.IsEOF(); rs.MoveNext())
            for (int f = 0; f < 9; ++f)
                after.push_back(AllGetters(rs, f));
        ASSERT_EQ(after.size(), before.size());
        // The edit is at 1 * 9 + 1 = 10. The message turns an index back into a place: 13 is row
        // 2, field 4, with rows counted from 1 and fields from 0.
        for (size_t k = 0; k < after.size(); ++k) {
            if (k == 9 + 1)
                continue; // row 2, field B: the edit
            EXPECT_EQ(after[k], before[k]) << "row " << k / 9 + 1 << " field " << k % 9;
        }
        // Proves that the skipped entry did change, and that the getters show the edit after
        // reopening.
        EXPECT_NE(after[10], before[10]);
        // The copy lists the Jet tables, not its own bookkeeping.
        EXPECT_EQ(db.GetActiveConnection()->TableNames(),
                  (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
        // The sibling keeps the Jet names as declared types.
        EXPECT_EQ(SqliteScalar(sibling, "SELECT group_concat(type, ',') FROM "
                                        "pragma_table_info('Table1')"),
                  "TEXT(50),TEXT(100),BYTE,INTEGER,LONG,DOUBLE,DATETIME,CURRENCY,BOOLEAN");
    }
}

// A sibling without edits is replaced when the Jet file has a new time; one with edits is kept.
// Either way the log has to say so.
TEST_F(AdoJetTest, AChangedJetFileIsNeverShadowedSilently) {
    const std::string jet = Jet("testV2000.mdb");
    const std::string sibling = jet + ".sqlite";
    {
        CJetFile file;
        std::string why;
        ASSERT_TRUE(file.Read(jet, why)) << why;
        // Makes the sibling directly, without an edit through a connection, so it starts out as a
        // plain copy.
        CAdoConnection::CreateSibling(jet, file);
    }
    // Written past the connector, so this does not count as an edit. The value serves as a marker
    // that has to vanish when the file is read again.
    SqliteRun(sibling, "UPDATE Table1 SET A = 'stale' WHERE rowid = 1");
    // A newer copy of the file (same bytes, a later time) and a sibling without edits: read again.
    utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
    // Only the time changes. A hundred seconds ahead is far enough to differ from the time at
    // which the copy was made.
    ASSERT_EQ(utime(jet.c_str(), &later), 0);
    {
        CLogCapture log;
        CADODatabase db;
        ASSERT_TRUE(db.Open(JetConnection(jet)));
        EXPECT_EQ(log.Matching(LOG_LOCATION("CAdoConnection", "OpenJet") + jet + " changed since " +
                               sibling + " was made from it; it is read again")
                      .size(),
                  1u);
        // The value from the Jet file is back in place of the marker, so the sibling's content was
        // really replaced.
        EXPECT_EQ(SqliteScalar(sibling, "SELECT A FROM Table1 WHERE rowid = 1"), "abcdefg");
        // An update through the connection is what marks the sibling as holding edits; the second
        // half of the test depends on it.
        EXPECT_TRUE(db.Execute("UPDATE Table1 SET A = 'mine' WHERE rowid = 1"));
    }
    // Moves the time on once more, as the sibling was just made again from the file with the
    // earlier one.
    later.modtime += 100;
    ASSERT_EQ(utime(jet.c_str(), &later), 0);
    CLogCapture log;
    CADODatabase db;
    ASSERT_TRUE(db.Open(JetConnection(jet)));
    EXPECT_EQ(log.Matching(" changed since " + sibling +
                           " was made from it; the copy holds edits and is kept")
                  .size(),
              1u);
    // The edit survives the second change of the Jet file, the opposite of what happened to the
    // marker.
    EXPECT_EQ(SqliteScalar(sibling, "SELECT A FROM Table1 WHERE rowid = 1"), "mine");
}

// Enough rows to spread the table over many pages, so that lost, repeated or misplaced rows show
// up.
TEST_F(AdoJetTest, AGrownFileReadsWhole) {
    const std::string jet = Jet("testV2000.mdb");
    const std::string grown = m_home / "grown.mdb";
    std::filesystem::copy_file(jet, grown);
    // A copied file takes over the permissions of its source, which may be read-only, and jetgrow
    // has to write to it.
    std::filesystem::permissions(grown, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ProcessRun run =
        RunProcess({std::string(ORVA_TEST_BIN_DIR) + "/jetgrow", grown, "3000"}, 20000, true);
    ASSERT_TRUE(run.started);
    ASSERT_NE(run.output.find("3002 rows"), std::string::npos) << run.output;
    // 3002 rows and the header line: mdb-export confirms the grown file before the reader is
    // judged by it.
    EXPECT_EQ(ExportCsv(grown, "Table1").size(), 3003u);
    CADODatabase db;
    ASSERT_TRUE(db.Open(JetConnection(grown)));
    CADORecordset rs(&db);
    ASSERT_TRUE(rs.Open("Table1", 2));
    ASSERT_EQ(rs.GetRecordCount(), 3002u);
    // Positions count from 1, so 3 is the first added row, after the two of the sample.
    rs.SetAbsolutePosition(3);
    // The added rows number E from 0, so the loop counter is the expected value. got starts at -1,
    // which no row expects, so a failed read cannot pass as 0. ASSERT stops at the first wrong row
    // instead of reporting thousands.
    for (long e = 0; !rs.IsEOF(); ++e, rs.MoveNext()) {
        long got = -1;
        std::string a;
        rs.GetFieldValue("E", got);
        rs.GetFieldValue("A", a);
        ASSERT_EQ(got, e);
        ASSERT_EQ(a, "abcdefg");
    }
}

TEST_F(AdoJetTest, ATableReadingFewerRowsThanItsCountIsRefused) {
    const std::string grown = m_home / "short.mdb";
    std::filesystem::copy_file(Jet("testV2000.mdb"), grown);
    std::filesystem::permissions(grown, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Only the start is checked here. That the rows were added shows below, where a page counting
    // 3002 has to be found.
    ASSERT_TRUE(
        RunProcess({std::string(ORVA_TEST_BIN_DIR) + "/jetgrow", grown, "3000"}, 20000, false)
            .started);
    // The table definition page (type 2) that counts 3002 rows claims three more.
    std::string bytes = ReadAll(grown);
    int patched = 0;
    // Walks the file in whole pages of 4096 bytes. A page has its type in the first byte and, for
    // a table definition, the row count as four bytes at offset 16; memcpy reads them without
    // relying on alignment.
    for (size_t page = 0; page + 4096 <= bytes.size(); page += 4096) {
        uint32_t rows = 0;
        std::memcpy(&rows, bytes.data() + page + 16, 4);
        // Type and count have to agree, since another page could hold the same number at that
        // offset by chance.
        if (bytes[page] == 0x02 && rows == 3002) {
            rows = 3005;
            std::memcpy(bytes.data() + page + 16, &rows, 4);
            ++patched;
        }
    }
    // With no match the test would open an unchanged file, and with several it would have damaged
    // more than the count.
    ASSERT_EQ(patched, 1);
    WriteAll(grown, bytes);
    CLogCapture log;
    CADODatabase db;
    EXPECT_FALSE(db.Open(JetConnection(grown)));
    // The log has to carry the reader's own reason, so that a short table can be told from a file
    // that does not read at all.
    EXPECT_EQ(log.Matching(LOG_LOCATION("CAdoConnection", "OpenJet") "Cannot read " + grown +
                           ": the reader ended with 5 (a table does not read whole)")
                  .size(),
              1u);
    EXPECT_EQ(ReadAll(grown), bytes);
}

// A Jet file in the place of the column store is copied to a sibling, and from then on reads and
// writes go to that sibling.
TEST_F(AdoJetTest, AJetColumnFileIsCopiedOnceAndItsCopyUsed) {
    const std::string folder = m_home / "DB";
    std::filesystem::create_directories(folder);
    // The Jet content sits under a .db name, so the extension does not tell the format.
    const std::string columns = folder + "/PredefCols.db";
    std::filesystem::copy_file(Jet("testV2000.mdb"), columns);
    const std::string sibling = columns + ".sqlite";
    {
        CLogCapture log;
        // The samples hold no ViewerColumns table: copied, then not ours.
        EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(columns), CViewerColumnsDB::EFileState::Foreign);
        // The second call finds the sibling and copies nothing: the log holds one message for both
        // calls.
        EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(columns), CViewerColumnsDB::EFileState::Foreign);
        EXPECT_EQ(log.Matching(LOG_LOCATION("CJetFile", "StoreFor") + columns +
                               " was copied into " + sibling)
                      .size(),
                  1u);
    }
    EXPECT_EQ(SqliteScalar(sibling, "SELECT count(*) FROM Table1"), "2");
    // A copy that has the table is the column store from then on.
    SqliteRun(sibling, "CREATE TABLE ViewerColumns(ColumnName TEXT, GroupName TEXT, "
                       "ColumnIndex INTEGER, ColumnWidth INTEGER);"
                       "INSERT INTO ViewerColumns VALUES ('Index', 'General', 0, 80),"
                       "('Hex', 'Data', 1, 200);");
    // The table was added to the sibling alone, so Ready shows that the copy is examined and
    // neither the Jet file nor a fresh copy of it.
    EXPECT_EQ(CViewerColumnsDB::EnsureDatabase(columns), CViewerColumnsDB::EFileState::Ready);
    std::vector<std::string> names;
    EXPECT_EQ(CViewerColumnsDB::GetColumnsList(names, columns), 2);
    // "Hex" comes first although it was stored second and has the higher ColumnIndex, so callers
    // must not expect the list in column order.
    EXPECT_EQ(names, (std::vector<std::string>{"Hex", "Index"}));
    CViewerColumnsDB record;
    record.SetDBName(columns);
    ASSERT_TRUE(record.Open());
    // Open leaves the record on the first row, "Index", whose width goes from 80 to 120; rowid 1
    // is read back below to confirm it.
    record.m_nColumnWidth = 120;
    EXPECT_TRUE(record.Update());
    record.Close();
    EXPECT_EQ(SqliteScalar(sibling, "SELECT ColumnWidth FROM ViewerColumns WHERE rowid = 1"),
              "120");
    // TearDown compares only the two samples under their own names, so this copy is checked here.
    EXPECT_EQ(ReadAll(columns), m_original["testV2000.mdb"]);
}

} // namespace
