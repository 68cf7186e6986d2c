// The connection and recordset classes on SQLite stores: opening, typed getters and setters,
// moves, find, filter, edits, statements and transactions.
#include "Cores/database/ADODatabase.h"
#include "Cores/database/AdoBackend.h"
#include "Cores/database/AdoCriteria.h"

#include "AdoTestSupport.h"
#include "TraceTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

// Drives the connection and recordset classes against a small store and checks both their answers
// and what ends up in the file. The fixture tests work on the file at m_path, whose table T has
// two rows: ID 1 with values, ID 2 with NULLs. They usually connect through OpenT, act on m_rs and
// then read the result with SqliteScalar, which takes the path and not m_db, so a value that
// stayed in the recordset would be noticed. The AdoTypesTest cases cover the value types and the
// text parsers and need no store.
class AdoDatabaseTest : public CAdoStoreTest {
protected:
    // Binds a fresh recordset to m_db after connecting, so state of an earlier one is gone. Option
    // 2 goes with a table name and option 1 with a SELECT text; a failure of either step gives
    // false.
    bool OpenT(const std::string& source = "T", int option = 2) {
        if (!m_db.Open(JetConnection(m_path)))
            return false;
        m_rs = CADORecordset(&m_db);
        return m_rs.Open(source, option);
    }
    CADODatabase m_db;
    CADORecordset m_rs;
};

// The whole part counts days from 30 December 1899 and the fraction is the time of day. Before
// that date the fraction still counts away from zero: 29 December 06:00 is day -1 plus a quarter,
// written -1.25 and not -0.75.
TEST(AdoTypesTest, OleDatesConvertBothWays) {
    struct Case {
        int y, mo, d, h, mi, s;
        double dt;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},       {1900, 1, 1, 0, 0, 0, 2.0},
        {2020, 1, 1, 12, 0, 0, 43831.5},    {1899, 12, 29, 6, 0, 0, -1.25},
        {9999, 12, 31, 0, 0, 0, 2958465.0},
    };
    for (const Case& c : cases) {
        COleDateTime date(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_DOUBLE_EQ(date.m_dt, c.dt) << c.y << "-" << c.mo << "-" << c.d;
        COleDateTime back(c.dt);
        EXPECT_EQ(back.GetYear(), c.y);
        EXPECT_EQ(back.GetMonth(), c.mo);
        EXPECT_EQ(back.GetDay(), c.d);
        EXPECT_EQ(back.GetHour(), c.h);
    }
    EXPECT_EQ(COleDateTime(43831.5).Format("%A %d %b %Y %I%p"), "Wednesday 01 Jan 2020 12PM");
    COleDateTime bad;
    // 2021 is no leap year, so the date is refused and the object is marked invalid.
    EXPECT_FALSE(bad.SetDateTime(2021, 2, 29, 0, 0, 0));
    EXPECT_EQ(bad.m_status, COleDateTime::invalid);
}

TEST(AdoTypesTest, DecimalUsesSignAndWholeMantissa) {
    DECIMAL d;
    d.scale = 2;
    d.sign = 0x80;
    // Hi32 holds the bits above the low 64, so the mantissa is 2 to the power of 64. A conversion
    // that read just Lo64 would give 0; scale 2 then divides by 100.
    d.Hi32 = 1;
    d.Lo64 = 0;
    EXPECT_DOUBLE_EQ(CVariant::Decimal(d).ToDouble(), -18446744073709551616.0 / 100.0);
    // Currency counts ten-thousandths, so -12345 is -1.2345. The integer is -1; rounding down
    // would give -2.
    EXPECT_EQ(CVariant::Currency(-12345).ToInt64(), -1);
    EXPECT_DOUBLE_EQ(CVariant::Currency(-12345).ToDouble(), -1.2345);
}

TEST(AdoTypesTest, ConnectionTextParsesAsAdoDoes) {
    // The quoted path holds a space and a semicolon, which must not end the value.
    auto p = CAdoConnectionText::Parse("Provider=Microsoft.Jet.OLEDB.4.0; Data Source=\"/tmp/a "
                                       "b;c.mdb\";Persist Security Info=False");
    EXPECT_EQ(p.provider, "Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(p.dataSource, "/tmp/a b;c.mdb");
    // Keys match in any case and order, and blanks around the equals sign and before the semicolon
    // are dropped, while the value keeps its own case.
    p = CAdoConnectionText::Parse("data source = /x/y.db ;provider=microsoft.jet.oledb.4.0");
    EXPECT_EQ(p.dataSource, "/x/y.db");
    EXPECT_EQ(p.provider, "microsoft.jet.oledb.4.0");
}

TEST(AdoTypesTest, CriteriaReadAdoTextsAndRefuseTheRest) {
    const CVariant name = CVariant::Str("Alpha"), count = CVariant::I4(7), none = CVariant::Null();
    // Stands in for a record: it answers a pointer to the field's value, or null for a name it
    // does not know. A NULL field is a known one, so it still yields a pointer.
    const auto lookup = [&](const std::string& f) -> const CVariant* {
        if (f == "Name")
            return &name;
        if (f == "Count")
            return &count;
        if (f == "Empty Field")
            return &none;
        return nullptr;
    };
    // The rows fix the rules that are easy to break. Text compares without regard to case, LIKE
    // takes both * and % as wildcards, and a doubled apostrophe stands for one. Count < '10'
    // compares numbers: as texts, "7" would sort after "10". A NULL field matches = NULL and is
    // unequal to any text.
    struct Case {
        const char* text;
        bool match;
    } cases[] = {
        {"Name = 'alpha'", true},
        {"Name <> 'ALPHA'", false},
        {"Name LIKE 'a*'", true},
        {"Name LIKE '_lph%'", true},
        {"Count >= 7 AND Name = 'Alpha'", true},
        {"Count > 7 OR (Name = 'x' OR Count = 7)", true},
        {"Count < '10'", true},
        {"[Empty Field] = NULL", true},
        {"[Empty Field] <> NULL", false},
        {"[Empty Field] = 'x'", false},
        {"Name = 'it''s'", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAdoCriteria(c.text).Matches(lookup), c.match) << c.text;
    // Malformed text is refused while the criterion is built, before any record is looked at;
    // trailing text after a complete condition counts as malformed too.
    for (const char* bad : {"", "Name", "Name = ", "Name = 'x' AND", "Name = 'x'; DROP TABLE T",
                            "(Name = 'x'", "Name == 'x'", "Count = 7x"})
        EXPECT_THROW(CAdoCriteria{bad}, CComError) << bad;
    // Field names are resolved during matching, so an unknown one passes the constructor and
    // throws here.
    EXPECT_THROW(CAdoCriteria("Other = 1").Matches(lookup), CComError);
}

TEST_F(AdoDatabaseTest, OpensOnlySqliteAndJetFilesAndCreatesNone) {
    CLogCapture log;
    const std::string missing = m_home / "missing.db";
    EXPECT_FALSE(m_db.Open(JetConnection(missing)));
    // SQLite creates a missing file unless told otherwise, so a failed open must be shown to have
    // left nothing behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(m_db.IsOpen());
    // Exactly one record is expected for the failure, carrying the location and the whole
    // connection text.
    const auto lines = log.Matching(LOG_LOCATION("CADODatabase", "Open") "Exception, strConn: " +
                                    JetConnection(missing));
    EXPECT_EQ(lines.size(), 1u);

    const std::string text = m_home / "text.db";
    std::ofstream(text) << "just some text, long enough to hold a header\n";
    EXPECT_FALSE(m_db.Open(JetConnection(text)));
    const std::string ace = m_home / "ace.accdb";
    // The format name follows four leading bytes; this one names the ACE format, which is refused
    // although its layout resembles a Jet file.
    std::ofstream(ace) << std::string(4, '\0') << "Standard ACE DB" << std::string(100, '\0');
    EXPECT_FALSE(m_db.Open(JetConnection(ace)));
    // The file is the good store, so the refusal comes from the provider name alone.
    EXPECT_FALSE(m_db.Open("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + m_path));

    m_db.SetConnectionString(JetConnection(m_path));
    EXPECT_TRUE(m_db.Open());
    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_TRUE(m_db.Open()); // a second open closes the first
    m_db.Close();
    EXPECT_FALSE(m_db.IsOpen());
}

TEST_F(AdoDatabaseTest, ReadOnlyStoreOfTheUserIsMadeWritable) {
    // Takes away the owner's write permission; opening has to put it back for the update below to
    // succeed.
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    ASSERT_TRUE(OpenT());
    m_rs.Edit();
    EXPECT_TRUE(m_rs.SetFieldValue("TX", "xyz"));
    EXPECT_TRUE(m_rs.Update());
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // A process running as root can write despite mode 0444, so the mode is checked separately
    // from the stored value.
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX FROM T WHERE ID = 1"), "xyz");
}

TEST_F(AdoDatabaseTest, CorruptStoreIsAnErrorWithoutRepair) {
    std::string bytes(4096, '\x5a');
    // Sixteen bytes take in the terminating NUL and complete the SQLite signature. A check of the
    // signature alone would accept this file; what follows it is no valid database.
    std::memcpy(bytes.data(), "SQLite format 3", 16);
    const std::string bad = m_home / "bad.db";
    std::ofstream(bad, std::ios::binary) << bytes;
    EXPECT_FALSE(m_db.Open(JetConnection(bad)));
    std::ifstream in(bad, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte equality shows that the failed open neither repaired nor truncated the file.
    EXPECT_EQ(after, bytes);
    ASSERT_TRUE(m_db.Open(JetConnection(m_path)));
    CADORecordset rs(&m_db);
    // A missing table makes Open answer false, but IsTableExist throws for it, so callers of the
    // latter need a handler.
    EXPECT_FALSE(rs.Open("NoSuchTable", 2));
    EXPECT_THROW(rs.IsTableExist("NoSuchTable", 2), CComError);
    EXPECT_TRUE(rs.IsTableExist("T", 2));
}

// Every getter on every declared type, by name and by index: answer and value.
TEST_F(AdoDatabaseTest, GettersConvertEachDeclaredType) {
    ASSERT_TRUE(OpenT());
    // The order matters: intFamily below tests the range from Int to USh. A getter that fails
    // differently must stay outside that range, as Dbl, Lng, Bool and Str do.
    enum Getter { Dbl, Lng, Int, Sht, UCh, USh, Bool, Str };
    struct Case {
        const char* field;
        Getter getter;
        bool ok;
        double value; // numbers and bool; for an int-family failure by name, 0
        const char* text = nullptr;
    } cases[] = {
        {"B", Dbl, true, 200},
        {"B", Lng, true, 200},
        {"B", Int, true, 200},
        {"B", Sht, true, 200},
        {"B", UCh, true, 200},
        {"B", USh, true, 200},
        {"B", Bool, false, -1},
        {"B", Str, true, 0, "200"},
        {"I", Dbl, true, -3},
        {"I", Int, true, -3},
        {"I", UCh, true, 253},
        {"I", USh, true, 65533},
        {"I", Str, true, 0, "-3"},
        {"L", Dbl, true, 70000},
        {"L", Lng, true, 70000},
        {"L", Int, true, 70000},
        {"L", Sht, false, 0},
        {"L", UCh, false, 0},
        {"L", USh, true, 70000 - 65536},
        {"S", Dbl, true, 1.5},
        {"S", Lng, true, 1},
        {"S", Int, false, 0},
        {"S", Str, true, 0, "1.5"},
        {"D", Dbl, true, 1.0 / 3},
        {"D", Lng, true, 0},
        {"D", Str, true, 0, "0.3333333333"},
        {"C", Dbl, true, 1.2345},
        {"C", Lng, true, 1},
        {"C", Int, false, 0},
        {"C", Str, false, 0, ""},
        {"DT", Dbl, true, 43831.5},
        {"DT", Lng, true, 43831},
        {"DT", Str, true, 0, "2020-01-01 12:00:00"},
        {"YN", Bool, true, 1},
        {"YN", Int, true, -1},
        {"YN", Sht, true, -1},
        {"YN", Dbl, true, -1},
        {"YN", Str, false, 0, ""},
        {"TX", Int, false, 0},
        {"TX", Bool, false, -1},
        {"TX", Str, true, 0, "abc"},
        {"M", Str, true, 0, "007"},
        {"M", Dbl, true, 7},
        {"G", Str, true, 0, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
    };
    for (const Case& c : cases) {
        CADOFieldInfo info;
        ASSERT_TRUE(m_rs.GetFieldInfo(c.field, &info));
        // The reported position serves as the index, so the test does not depend on the order of
        // T's columns.
        const int index = info.m_nOrdinalPosition;
        for (bool byName : {true, false}) {
            SCOPED_TRACE(std::string(c.field) + " getter " + std::to_string(c.getter) +
                         (byName ? " by name" : " by index"));
            // The type of out selects the GetFieldValue overload, so one lambda serves the numeric
            // and bool getters.
            const auto get = [&](auto& out) {
                return byName ? m_rs.GetFieldValue(c.field, out) : m_rs.GetFieldValue(index, out);
            };
            bool ok = false;
            double got = 0;
            // For L read as short, which fails, the expected result is 0 by name and 99, the
            // starting value, by index. A failing bool is expected as -1 from the table, the
            // marker its case sets.
            const bool intFamily = c.getter >= Int && c.getter <= USh;
            // On failure the int family clears the output by name and keeps it by index.
            const double untouched = c.ok || !intFamily ? c.value : (byName ? 0 : 99);
            switch (c.getter) {
            case Dbl: {
                double v = 99;
                ok = get(v);
                got = v;
                break;
            }
            case Lng: {
                long v = 99;
                ok = get(v);
                got = static_cast<double>(v);
                break;
            }
            case Int: {
                int v = 99;
                ok = get(v);
                got = v;
                break;
            }
            case Sht: {
                short v = 99;
                ok = get(v);
                got = v;
                break;
            }
            case UCh: {
                unsigned char v = 99;
                ok = get(v);
                got = v;
                break;
            }
            case USh: {
                unsigned short v = 99;
                ok = get(v);
                got = v;
                break;
            }
            case Bool: {
                bool v = false;
                ok = get(v);
                got = ok ? v : -1; // a failure leaves it as it was
                break;
            }
            case Str: {
                // The starting text shows that a failing string getter clears its output: C and YN
                // are expected to give an empty string.
                std::string v = "before";
                ok = byName ? m_rs.GetFieldValue(c.field, v) : m_rs.GetFieldValue(index, v);
                EXPECT_EQ(v, c.text);
                break;
            }
            }
            EXPECT_EQ(ok, c.ok);
            if (c.getter != Str) {
                EXPECT_NEAR(got, untouched, 1e-9);
            }
        }
    }
    std::string text;
    // The third argument replaces the default date layout of the text getter.
    EXPECT_TRUE(m_rs.GetFieldValue("DT", text, "%d/%m/%Y"));
    EXPECT_EQ(text, "01/01/2020");
    COleDateTime date;
    EXPECT_TRUE(m_rs.GetFieldValue("DT", date));
    EXPECT_EQ(date.GetHour(), 12);
    EXPECT_FALSE(m_rs.GetFieldValue("TX", date));
    CVariant v;
    EXPECT_TRUE(m_rs.GetFieldValue("C", v));
    EXPECT_EQ(v.vt, VT_CY);
    // The variant keeps the raw count of ten-thousandths, which is 1.2345 here.
    EXPECT_EQ(v.cyVal, 12345);
    // A field that does not exist throws, by name or by index, whereas a value that cannot be
    // converted just answers false.
    EXPECT_THROW(m_rs.GetFieldValue("Nope", text), CComError);
    EXPECT_THROW(m_rs.GetFieldValue(99, text), CComError);
}

// Reading a NULL counts as success, so the answer does not tell NULL from zero or empty text;
// IsFieldNull does. Each output starts with a different value, so that clearing it, or for the
// date leaving it, can be seen.
TEST_F(AdoDatabaseTest, NullFieldsGiveZeroEmptyOrLeaveDatesAlone) {
    ASSERT_TRUE(OpenT("SELECT * FROM T WHERE ID = 2", 1));
    int i = 5;
    EXPECT_TRUE(m_rs.GetFieldValue("L", i));
    EXPECT_EQ(i, 0);
    bool b = true;
    EXPECT_TRUE(m_rs.GetFieldValue("YN", b));
    EXPECT_FALSE(b);
    std::string s = "x";
    EXPECT_TRUE(m_rs.GetFieldValue("TX", s));
    EXPECT_EQ(s, "");
    COleDateTime date(2001, 2, 3, 4, 5, 6);
    EXPECT_TRUE(m_rs.GetFieldValue("DT", date));
    EXPECT_EQ(date.GetYear(), 2001);
    EXPECT_TRUE(m_rs.IsFieldNull("M"));
    EXPECT_TRUE(m_rs.IsFieldEmpty(11));
    EXPECT_FALSE(m_rs.IsFieldNull("ID"));
}

TEST_F(AdoDatabaseTest, FieldInfoGivesAdoTypesAndSizes) {
    ASSERT_TRUE(OpenT());
    struct Case {
        const char* field;
        short type;
        long size;
    } cases[] = {{"ID", adInteger, 4},
                 {"B", adUnsignedTinyInt, 1},
                 {"I", adSmallInt, 2},
                 {"L", adInteger, 4},
                 {"S", adSingle, 4},
                 {"D", adDouble, 8},
                 {"C", adCurrency, 8},
                 {"DT", adDate, 8},
                 {"YN", adBoolean, 2},
                 {"TX", adVarWChar, 5},
                 {"M", adLongVarWChar, kMemoDefinedSize},
                 {"G", adGUID, 16}};
    for (const Case& c : cases) {
        CADOFieldInfo info;
        ASSERT_TRUE(m_rs.GetFieldInfo(c.field, &info));
        EXPECT_EQ(info.m_strName, c.field);
        EXPECT_EQ(info.m_nType, c.type) << c.field;
        EXPECT_EQ(info.m_lDefinedSize, c.size) << c.field;
    }
    CADOFieldInfo info;
    m_rs.GetFieldInfo("TX", &info);
    // The defined size is the column's limit of 5, while this is the length of "abc" in the
    // current row.
    EXPECT_EQ(info.m_lSize, 3);
    // MoveLast stays on a row; the extra MoveNext steps behind it, where the field definitions
    // remain but no value does.
    m_rs.MoveLast();
    m_rs.MoveNext();
    m_rs.GetFieldInfo("TX", &info);
    EXPECT_EQ(info.m_lSize, 0); // at the end no actual size
    EXPECT_EQ(m_rs.GetFieldCount(), 12);
}

TEST_F(AdoDatabaseTest, SettersWriteOnlyWhileEditingAndKeepTheirRules) {
    ASSERT_TRUE(OpenT("SELECT * FROM T ORDER BY ID", 1));
    EXPECT_FALSE(m_rs.SetFieldValue("TX", "zz")); // before Edit
    m_rs.Edit();
    // Repeated for int, long and short, since each type has its own setter that must refuse the
    // autonumber field.
    EXPECT_FALSE(m_rs.SetFieldValue("ID", 9)); // autonumber
    EXPECT_FALSE(m_rs.SetFieldValue("ID", 9L));
    EXPECT_FALSE(m_rs.SetFieldValue("ID", static_cast<short>(9)));
    EXPECT_TRUE(m_rs.SetFieldValue("TX", "abcde")); // exactly the defined size
    EXPECT_TRUE(m_rs.SetFieldValue("M", "0123"));
    // Too large for a signed 16-bit field: the setter still succeeds and keeps the low bits, so
    // 40000 - 65536 = -25536 is stored.
    EXPECT_TRUE(m_rs.SetFieldValue("I", 40000)); // 16 bits
    EXPECT_TRUE(m_rs.SetFieldValue("D", 7));     // not an integer field: VT_I4
    EXPECT_TRUE(m_rs.SetFieldValue("YN", false));
    EXPECT_TRUE(m_rs.SetFieldValue("DT", COleDateTime(2024, 2, 29, 23, 59, 58)));
    EXPECT_TRUE(m_rs.SetFieldValue("G", "")); // empty text stores NULL
    CVariant v;
    m_rs.GetFieldValue("D", v);
    // Before Update the pending value keeps the type of the setter, although D is a double field;
    // the file later shows 7.0.
    EXPECT_EQ(v.vt, VT_I4);
    m_rs.GetFieldValue("I", v);
    EXPECT_EQ(v.vt, VT_I2);
    EXPECT_EQ(v.iVal, static_cast<int16_t>(40000));
    EXPECT_TRUE(m_rs.Update());
    EXPECT_EQ(m_rs.GetEditMode(), CADORecordset::dbEditNone);

    m_rs.MoveNext();
    m_rs.Edit();
    // The accented letters take two bytes each, so the five characters kept, up to the first
    // blank, are seven bytes. Cutting by bytes would lose more.
    EXPECT_TRUE(m_rs.SetFieldValue("TX", "\xC3\xA9t\xC3\xA9s  extra")); // cut to 5 code points
    // Minus five ten-thousandths; the store holds that raw count, as the -5 expected below shows.
    EXPECT_TRUE(m_rs.SetFieldValue("C", CVariant::Currency(-5)));
    EXPECT_TRUE(m_rs.Update());

    // quote() turns the NULL in G into the word NULL; joined directly, it would make the entire
    // result NULL. The kept leading zero of 0123 shows that the memo was stored as text.
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX || '|' || M || '|' || I || '|' || D || '|' || YN "
                                   "|| '|' || quote(G) FROM T WHERE ID = 1"),
              "abcde|0123|-25536|7.0|0|NULL");
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX || '|' || C FROM T WHERE ID = 2"),
              "\xC3\xA9t\xC3\xA9s |-5");
    // A second connection has no share in the first one's edit buffers, so the date and memo read
    // here come from the file.
    CADODatabase again;
    ASSERT_TRUE(again.Open(JetConnection(m_path)));
    CADORecordset rs(&again);
    ASSERT_TRUE(rs.Open("SELECT * FROM T WHERE ID = 1", 1));
    COleDateTime date;
    rs.GetFieldValue("DT", date);
    EXPECT_EQ(date.Format("%Y-%m-%d %H:%M:%S"), "2024-02-29 23:59:58");
    std::string memo;
    rs.GetFieldValue("M", memo);
    EXPECT_EQ(memo, "0123");
}

TEST_F(AdoDatabaseTest, HostileTextsAreStoredAndMatchedVerbatim) {
    ASSERT_TRUE(OpenT("SELECT * FROM T WHERE ID = 2", 1));
    // The explicit length keeps the NUL inside the third text, which would otherwise end at "a".
    // The last one is a word that strtod takes for a number equal to nothing, so it matches only
    // if compared as text.
    const std::string texts[] = {"x' OR '1'='1", "'; DROP TABLE T; --", std::string("a\0b", 3),
                                 "nan"};
    for (const std::string& text : texts) {
        m_rs.Edit();
        ASSERT_TRUE(m_rs.SetFieldValue("M", text));
        ASSERT_TRUE(m_rs.Update());
        // Comparing hex digits covers every byte, including the NUL, which could cut short a plain
        // text result.
        std::string hex;
        for (unsigned char c : text) {
            char b[3];
            std::snprintf(b, sizeof b, "%02X", c);
            hex += b;
        }
        EXPECT_EQ(SqliteScalar(m_path, "SELECT hex(M) FROM T WHERE ID = 2"), hex);
        // Both rows and the table itself must survive texts that look like SQL.
        EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM T"), "2");
        CADORecordset check(&m_db);
        ASSERT_TRUE(check.Open("T", 2));
        std::string quoted;
        // Inside a criterion an apostrophe is written twice: x' OR '1'='1 becomes x'' OR ''1''=''1
        // and stays one literal.
        for (char c : text)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        ASSERT_TRUE(check.SetFilter("M = '" + quoted + "'"));
        // Exactly one hit: a literal that broke out into an OR condition would match the other row
        // as well.
        EXPECT_EQ(check.GetRecordCount(), 1u);
        long id = 0;
        check.GetFieldValue("ID", id);
        EXPECT_EQ(id, 2);
    }
}

TEST_F(AdoDatabaseTest, MovesCountsAndPositions) {
    // V runs from 1 to 25 and so equals the row's position, which lets a read of V confirm where a
    // move ended. E stays empty for the edge cases.
    SqliteRun(m_path, "CREATE TABLE N (V LONG); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                      "SELECT x+1 FROM c WHERE x < 25) INSERT INTO N SELECT x FROM c;"
                      "CREATE TABLE E (V LONG);");
    ASSERT_TRUE(OpenT("N", 2));
    EXPECT_EQ(m_rs.GetRecordCount(), 25u);
    EXPECT_FALSE(m_rs.IsBOF());
    EXPECT_EQ(m_rs.GetAbsolutePosition(), 1);
    // One step before the first row is allowed and sets BOF; a further step throws. The end
    // behaves the same way with MoveNext.
    m_rs.MovePrevious();
    EXPECT_TRUE(m_rs.IsBOF());
    EXPECT_THROW(m_rs.MovePrevious(), CComError);
    m_rs.MoveFirst();
    m_rs.MoveLast();
    EXPECT_EQ(m_rs.GetAbsolutePosition(), 25);
    m_rs.MoveNext();
    EXPECT_TRUE(m_rs.IsEOF());
    EXPECT_EQ(m_rs.GetAbsolutePosition(), CADORecordset::positionEOF);
    EXPECT_THROW(m_rs.MoveNext(), CComError);
    m_rs.SetPageSize(10);
    // 25 rows in pages of 10 need three pages, the last with five rows. Page 3 therefore starts at
    // row 2 * 10 + 1 = 21.
    EXPECT_EQ(m_rs.GetPageCount(), 3);
    m_rs.SetAbsolutePage(3);
    long v = 0;
    m_rs.GetFieldValue("V", v);
    EXPECT_EQ(v, 21);
    EXPECT_EQ(m_rs.GetAbsolutePage(), 3);
    EXPECT_FALSE(m_rs.SetBookmark()); // none saved yet
    m_rs.SetAbsolutePosition(7);
    // Saves the position inside the recordset; SetBookmark later returns to it and answers false
    // while nothing is saved.
    m_rs.GetBookmark();
    m_rs.MoveFirst();
    EXPECT_TRUE(m_rs.SetBookmark());
    m_rs.GetFieldValue("V", v);
    EXPECT_EQ(v, 7);

    CADORecordset clone;
    ASSERT_TRUE(m_rs.Clone(clone));
    EXPECT_EQ(clone.GetRecordCount(), 25u);
    clone.MoveLast();
    EXPECT_EQ(m_rs.GetAbsolutePosition(), 7); // the clone moves on its own

    CADORecordset empty(&m_db);
    ASSERT_TRUE(empty.Open("E", 2));
    // Without rows both ends are true at once, and MoveFirst and FindFirst must cope with that
    // without throwing.
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_TRUE(empty.IsBOF());
    EXPECT_EQ(empty.GetRecordCount(), 0u);
    empty.MoveFirst();
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_FALSE(empty.FindFirst("V = 1"));

    CADORecordset closed;
    // A closed recordset has a count of 0, but asking for its position state throws.
    EXPECT_EQ(closed.GetRecordCount(), 0u);
    EXPECT_THROW(closed.IsEOF(), CComError);
    // True here does not mean open, so callers must ask IsOpen; an option outside the known ones,
    // such as 7 below, fails instead.
    EXPECT_TRUE(closed.Open("T", 3)); // option 3 opens nothing
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_FALSE(m_rs.Open("T", 7));
}

TEST_F(AdoDatabaseTest, SelectIsTrimmedAndOpenedAsAQueryWhateverTheOption) {
    // Option 2 would take the text as a table name. The leading blanks and the lower-case keyword
    // check that a SELECT is still recognised, and the single field shows that its column list is
    // honoured.
    ASSERT_TRUE(OpenT("   select ID FROM T WHERE ID = 2", 2));
    EXPECT_EQ(m_rs.GetQuery(), "select ID FROM T WHERE ID = 2");
    EXPECT_EQ(m_rs.GetRecordCount(), 1u);
    EXPECT_EQ(m_rs.GetFieldCount(), 1);
}

TEST_F(AdoDatabaseTest, FindFindNextAndFilter) {
    // Rows 1 and 3 differ just in case, and row 5 merely begins with the same letters, which
    // separates equality from LIKE.
    SqliteRun(m_path, "CREATE TABLE W (K LONG, Name TEXT(20) COLLATE NOCASE);"
                      "INSERT INTO W VALUES (1,'alpha'),(2,'Beta'),(3,'ALPHA'),(4,'gamma'),"
                      "(5,'alphabet');");
    ASSERT_TRUE(OpenT("W", 2));
    long k = 0;
    EXPECT_TRUE(m_rs.FindFirst("Name = 'Alpha'"));
    m_rs.GetFieldValue("K", k);
    EXPECT_EQ(k, 1);
    // Repeats the stored criterion from behind the current row; otherwise it would find row 1
    // again.
    EXPECT_TRUE(m_rs.FindNext());
    m_rs.GetFieldValue("K", k);
    EXPECT_EQ(k, 3);
    // A forward search without a hit leaves the recordset at the end, so the caller has to move
    // before reading.
    EXPECT_FALSE(m_rs.FindNext());
    EXPECT_TRUE(m_rs.IsEOF());

    m_rs.MoveLast();
    // Find includes the current row: the cursor is on row 5, "alphabet", which matches at once.
    // FindNext keeps the direction but skips that row and reaches 3.
    EXPECT_TRUE(m_rs.Find("Name LIKE 'alpha*'", CADORecordset::searchBackward));
    m_rs.GetFieldValue("K", k);
    EXPECT_EQ(k, 5);
    EXPECT_TRUE(m_rs.FindNext()); // backward from there
    m_rs.GetFieldValue("K", k);
    EXPECT_EQ(k, 3);

    CADORecordset fresh;
    ASSERT_TRUE(m_rs.Clone(fresh));
    // Direction 0 makes this call fail, yet the criterion is kept, and FindNext then finds the
    // row.
    EXPECT_FALSE(fresh.Find("K = 2", 0)); // direction reset to forward
    EXPECT_TRUE(fresh.FindNext());
    fresh.GetFieldValue("K", k);
    EXPECT_EQ(k, 2);
    // Criteria are parsed by their own grammar, which has no place for a semicolon or an SQL
    // comment. Find throws for such text, while SetFilter below answers false for a malformed one.
    EXPECT_THROW(m_rs.Find("K = 2 OR 1=1; --"), CComError);

    EXPECT_TRUE(m_rs.SetFilter("K > 1 AND Name LIKE '*a'"));
    // Row 1 fails the K condition and "alphabet" does not end in a, which leaves three of the five
    // rows.
    EXPECT_EQ(m_rs.GetRecordCount(), 3u); // Beta, ALPHA, gamma
    EXPECT_FALSE(m_rs.SetFilter("K >"));
    // Empty text removes the filter instead of counting as a malformed criterion.
    EXPECT_TRUE(m_rs.SetFilter(""));
    EXPECT_EQ(m_rs.GetRecordCount(), 5u);
}

TEST_F(AdoDatabaseTest, AddNewDeleteAndCancel) {
    ASSERT_TRUE(OpenT());
    ASSERT_TRUE(m_rs.AddNew());
    // The autonumber is assigned by Update, so until then the new record has no ID.
    EXPECT_TRUE(m_rs.IsFieldEmpty("ID"));
    EXPECT_TRUE(m_rs.SetFieldValue("TX", "new"));
    EXPECT_TRUE(m_rs.Update());
    long id = 0;
    // After Update the new record is the current one and its ID can be read without a move.
    m_rs.GetFieldValue("ID", id);
    EXPECT_EQ(id, 3); // the next autonumber
    EXPECT_EQ(m_rs.GetRecordCount(), 3u);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX FROM T WHERE ID = 3"), "new");

    ASSERT_TRUE(m_rs.AddNew());
    // Drops the pending record; the count stays at 3 and nothing is written.
    m_rs.CancelUpdate();
    EXPECT_EQ(m_rs.GetRecordCount(), 3u);

    m_rs.MoveFirst();
    // The cursor stays on the deleted row, where reads throw, until the next move. MoveNext then
    // reaches ID 2, so a loop that deletes and moves on skips no row.
    EXPECT_TRUE(m_rs.Delete());
    EXPECT_THROW(m_rs.GetFieldValue("ID", id), CComError); // the deleted row is gone
    m_rs.MoveNext();
    m_rs.GetFieldValue("ID", id);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(m_rs.GetRecordCount(), 2u);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT group_concat(ID) FROM T"), "2,3");
}

TEST_F(AdoDatabaseTest, ChunksAndStrings) {
    ASSERT_TRUE(OpenT("SELECT ID, TX, M FROM T ORDER BY ID", 1));
    m_rs.Edit();
    // Far longer than the five characters TX accepts, so any such limit applied to a memo, or a
    // partial chunk, would show.
    const std::string longText(250, 'q');
    m_rs.SetFieldValue("M", longText);
    m_rs.Update();
    std::string chunk;
    EXPECT_TRUE(m_rs.GetChunk("M", chunk));
    EXPECT_EQ(chunk, longText);
    // GetString reads from the current row onward and ends behind the last one, so the cursor is
    // set back first.
    m_rs.MoveFirst();
    // The arguments separate columns and rows and give the text for NULL, empty here; the count of
    // 0 returns both rows. Row 2 has two NULLs and so ends in two bare tabs.
    EXPECT_EQ(m_rs.GetString("\t", "\n", "", 0), "1\tabc\t" + longText + "\n2\t\t\n");
    EXPECT_TRUE(m_rs.IsEOF());
}

TEST_F(AdoDatabaseTest, ExecuteRunsOneStatementAndJetDeleteForms) {
    ASSERT_TRUE(m_db.Open(JetConnection(m_path)));
    EXPECT_FALSE(m_db.Execute("UPDATE T SET TX = 'a'; DELETE FROM T"));
    // The text is refused as a whole: its first statement must not have run either.
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM T WHERE TX = 'a'"), "0");
    // Jet allows a star or a column list after DELETE, which SQLite does not. Both forms have to
    // remove entire rows, hence the count of 0 after the second.
    EXPECT_TRUE(m_db.Execute("DELETE * FROM T WHERE ID = 2"));
    EXPECT_EQ(m_db.GetRecordsAffected(), 1);
    EXPECT_TRUE(m_db.Execute("DELETE [TX], M FROM T WHERE ID = 1"));
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM T"), "0");
    EXPECT_FALSE(m_db.Execute("DELETE FROM Missing"));
}

TEST_F(AdoDatabaseTest, TransactionLevelsAreSavepoints) {
    ASSERT_TRUE(m_db.Open(JetConnection(m_path)));
    // The answer is the depth of the new level, so the nested call below gives 2.
    EXPECT_EQ(m_db.BeginTransaction(), 1);
    EXPECT_TRUE(m_db.Execute("UPDATE T SET TX = 'one' WHERE ID = 1"));
    EXPECT_EQ(m_db.BeginTransaction(), 2);
    EXPECT_TRUE(m_db.Execute("UPDATE T SET TX = 'two' WHERE ID = 1"));
    CADORecordset rs(&m_db);
    // The recordset is opened on the same connection inside level 2, so its update must be undone
    // together with the statement.
    ASSERT_TRUE(rs.Open("T", 2));
    rs.Edit();
    rs.SetFieldValue("M", "inner"); // joins the open level
    EXPECT_TRUE(rs.Update());
    // Undoes "two" and "inner" but keeps "one" from the outer level, which the commit then stores;
    // M is back at 007, hence "one007".
    EXPECT_EQ(m_db.RollbackTransaction(), 0);
    EXPECT_EQ(m_db.CommitTransaction(), 0);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX || M FROM T WHERE ID = 1"), "one007");
    // Both levels have ended, and a commit without an open one throws.
    EXPECT_THROW(m_db.CommitTransaction(), CComError);
}

TEST_F(AdoDatabaseTest, CopiesShareTheConnectionAndTheLastCloses) {
    CADORecordset outlived;
    {
        CADODatabase first;
        ASSERT_TRUE(first.Open(JetConnection(m_path)));
        {
            // The inner scope ends the copy's life first: destroying it must not close the
            // connection that first still uses.
            CADODatabase copy = first;
            EXPECT_TRUE(copy.IsOpen());
        }
        EXPECT_TRUE(first.IsOpen());
        CADORecordset rs(&first);
        ASSERT_TRUE(rs.Open("T", 2));
        // Assigned before rs and first are destroyed at the end of this scope, after which
        // outlived is the last one holding the connection.
        outlived = rs;
    }
    // The recordset holds the connection: its rows stay readable and writable.
    EXPECT_EQ(outlived.GetRecordCount(), 2u);
    outlived.Edit();
    outlived.SetFieldValue("TX", "late");
    EXPECT_TRUE(outlived.Update());
    EXPECT_EQ(SqliteScalar(m_path, "SELECT TX FROM T WHERE ID = 1"), "late");
}

TEST_F(AdoDatabaseTest, LockedStoreWaitsThenFails) {
    ASSERT_TRUE(m_db.Open(JetConnection(m_path)));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.c_str(), &other), SQLITE_OK);
    // A second handle takes the exclusive lock, so the store is busy for m_db although both belong
    // to this process.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_db.Execute("UPDATE T SET TX = 'x'"));
    // The statement has to keep trying for at least 4.5 seconds before it gives up, so this test
    // takes that long to run.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // With the lock released the same statement succeeds, which shows that the failure left the
    // connection usable.
    EXPECT_TRUE(m_db.Execute("UPDATE T SET TX = 'x'"));
}

} // namespace
