// The plain-SQL connector: its statement texts byte for byte, its codes, and its statements run
// on a SQLite store, hostile values included.
#include "Cores/database/AdoDbConnector.h"

#include "AdoTestSupport.h"

namespace {

// The builders are protected: reached through a derived class.
class CBuilders : public CAdoDbConnector {
public:
    using CAdoDbConnector::GetDeleteQuery;
    using CAdoDbConnector::GetInsertQuery;
    using CAdoDbConnector::GetSqlQuery;
    using CAdoDbConnector::GetUpdateQuery;
};

using Strings = std::vector<std::string>;
using Numbers = std::vector<unsigned>;

// The expected texts fix every blank and bracket, so a builder change that leaves the SQL
// equivalent still fails here. Builders that fill q are wrapped in a comma expression, which drops
// their return code and keeps the text.
TEST(AdoDbConnectorTest, BuildersGiveTheirTextsExactly) {
    CBuilders b;
    const Strings cols = {"A", "B"};
    const Strings textCols = {"Name"}, textVals = {"it's"};
    const Strings intCols = {"Age", "Size"};
    const Numbers intVals = {5, 6};
    const Strings oneInt = {"Age"};
    const Numbers five = {5};
    const std::string id = "ID", name = "Name", quoted = "O'Brien";
    const int seven = 7, three = 3, intValue = 5;
    const double half = 1.5;
    const std::string textValue = "a'b";
    // One q serves several rows. The clauses of a braced list run left to right, so each text is
    // copied into got before the next builder runs, and a builder has to replace what q still
    // holds, not append to it.
    std::string q;
    // In UPDATE and INSERT the integer columns come before the text columns, and a quote inside a
    // text is doubled. A condition that already begins with "where", in either case and after
    // leading blanks, is appended as it is, otherwise " WHERE " goes in front. A WHERE further
    // inside does not count: "ID IN (SELECT ID FROM U WHERE X)" still gets its own.
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {(b.GetSqlQuery(q, "T", nullptr, &id, nullptr, &seven), q),
         "SELECT * FROM T WHERE T.[ID] = 7 "},
        {(b.GetSqlQuery(q, "T", &cols, &name, &quoted, nullptr), q),
         "SELECT [A],[B] FROM T WHERE T.[Name] ='O''Brien'"},
        {(b.GetSqlQuery(q, "T", &cols, nullptr, nullptr, nullptr), q), "SELECT [A],[B] FROM T"},
        {(b.GetDeleteQuery(q, "T", nullptr, &id, nullptr, &seven), q),
         "DELETE * FROM T WHERE T.[ID] = 7 "},
        {(b.GetDeleteQuery(q, "T", &cols, &name, &quoted, nullptr), q),
         "DELETE [A],[B] FROM T WHERE T.[Name] ='O''Brien'"},
        {b.GetUpdateQuery("T", &textCols, &textVals, &intCols, &intVals, &id, nullptr, &three),
         "UPDATE T SET Age = 5 ,Size = 6 ,Name = 'it''s'  WHERE ID = 3"},
        {b.GetUpdateQuery("T", &textCols, &textVals, nullptr, nullptr, &id, &quoted, nullptr),
         "UPDATE T SET Name = 'it''s'  WHERE ID = 'O''Brien'"},
        {b.GetUpdateQuery("T", nullptr, nullptr, &oneInt, &five, std::string("where ID = 3")),
         "UPDATE T SET Age = 5 where ID = 3"},
        {b.GetUpdateQuery("T", nullptr, nullptr, &oneInt, &five, std::string("  WHERE ID=3")),
         "UPDATE T SET Age = 5   WHERE ID=3"},
        {b.GetUpdateQuery("T", nullptr, nullptr, &oneInt, &five, std::string("ID = 3")),
         "UPDATE T SET Age = 5  WHERE ID = 3"},
        {b.GetUpdateQuery("T", nullptr, nullptr, &oneInt, &five,
                          std::string("ID IN (SELECT ID "
                                      "FROM U WHERE X)")),
         "UPDATE T SET Age = 5  WHERE ID IN (SELECT ID FROM U WHERE X)"},
        {b.GetUpdateQuery("T", name, &textValue, nullptr, nullptr, "ID = 1"),
         "UPDATE T SET [Name] = 'a''b' WHERE ID = 1"},
        {b.GetUpdateQuery("T", "Age", nullptr, &intValue, nullptr, "ID = 1"),
         "UPDATE T SET [Age] = 5 WHERE ID = 1"},
        {b.GetUpdateQuery("T", "F", nullptr, nullptr, &half, "WHERE ID = 1"),
         "UPDATE T SET [F] = 1.500000WHERE ID = 1"},
        {b.GetInsertQuery("T", &textCols, &textVals, &intCols, &intVals),
         "INSERT INTO T (Age ,Size ,Name ) VALUES ( 5 ,6 ,'it''s'  ) "},
        {b.GetInsertQuery("T", &textCols, &textVals, nullptr, nullptr),
         "INSERT INTO T (Name ) VALUES ( 'it''s'  ) "},
    };
    // std::string against const char* compares the characters, not the pointers.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
    // With no table name the builders answer -26; the codes dropped in the table above are not
    // looked at.
    EXPECT_EQ(b.GetSqlQuery(q, "", nullptr, nullptr, nullptr, nullptr), -26);
    EXPECT_EQ(b.GetDeleteQuery(q, "", nullptr, nullptr, nullptr, nullptr), -26);
}

// -4 stands for arguments refused and -25 for arguments accepted by a connector that is not open.
// The rows expecting -25 therefore prove that validation let them through.
TEST(AdoDbConnectorTest, ArgumentsAreValidatedBeforeAnythingRuns) {
    CAdoDbConnector c; // not even open: validation answers first
    const std::string t = "T", empty, key = "ID", where = "ID = 1", col = "A", text = "x";
    // The empty lists are a case apart from null pointers: their lengths agree, yet they give no
    // column to write. The lists of one and two entries make the length mismatches.
    const Strings one = {"A"}, two = {"A", "B"}, none;
    const Numbers n1 = {1}, n2 = {1, 2}, n0;
    const int k = 1;
    const double d = 1;
    struct Case {
        int got;
        int want;
        const char* what;
    } cases[] = {
        {c.SqlInsert(nullptr, &one, &one, nullptr, nullptr), -4, "no table"},
        {c.SqlInsert(&empty, &one, &one, nullptr, nullptr), -4, "empty table"},
        {c.SqlInsert(&t, &one, nullptr, &one, nullptr), -4, "no complete pair"},
        {c.SqlInsert(&t, &one, &two, nullptr, nullptr), -4, "text lengths differ"},
        {c.SqlInsert(&t, nullptr, nullptr, &one, &n2), -4, "integer lengths differ"},
        {c.SqlInsert(&t, &none, &none, &none, &n0), -4, "all four empty"},
        {c.SqlInsert(&t, &one, &one, nullptr, nullptr), -25, "valid, not open"},
        {c.SqlUpdate(&t, &one, &one, nullptr, nullptr, &key, &text, &k), -4, "two keys"},
        {c.SqlUpdate(&t, &one, &one, nullptr, nullptr, &key, nullptr, nullptr), -4, "no key"},
        {c.SqlUpdate(&t, &one, &one, nullptr, nullptr, nullptr, &text, nullptr), -4,
         "no key column"},
        {c.SqlUpdate(&t, &one, &one, &one, &n1, static_cast<const std::string*>(nullptr)), -4,
         "no where"},
        {c.SqlUpdate(&t, &col, &text, &k, nullptr, &where), -4, "two values"},
        {c.SqlUpdate(&t, &col, nullptr, nullptr, nullptr, &where), -4, "no value"},
        {c.SqlUpdate(&t, &col, nullptr, nullptr, &d, nullptr), -4, "single, no where"},
        {c.SqlUpdate(&t, &empty, &text, nullptr, nullptr, &where), -4, "empty column"},
        {c.SqlUpdate(&t, &col, &text, nullptr, nullptr, &where), -25, "single valid, not open"},
    };
    // The calls already ran while the table was built; the loop only compares, and the text names
    // the row that failed.
    for (const Case& cs : cases)
        EXPECT_EQ(cs.got, cs.want) << cs.what;
    // The Automation true value -1 becomes 1, while 0 and 1 pass as they are. Other numbers give
    // -4 and have to stay unchanged: 2 comes back as 2.
    struct Bool {
        int in, out, code;
    } bools[] = {{-1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {2, 2, -4}, {-2, -2, -4}};
    for (const Bool& b : bools) {
        // The conversion rewrites its argument in place, so it works on a copy and the table keeps
        // the input for the message.
        int v = b.in;
        EXPECT_EQ(c.DbBoolToViBool(v), b.code) << b.in;
        EXPECT_EQ(v, b.out);
    }
}

// Adds two tables to the base fixture's store: K takes the rows the tests write, E stays empty for
// the first-key case.
class AdoDbConnectorStoreTest : public CAdoStoreTest {
protected:
    // The base SetUp has to run first, since the tables go into the store at m_path that it
    // prepares.
    void SetUp() override {
        CAdoStoreTest::SetUp();
        SqliteRun(m_path, "CREATE TABLE K (ID LONG, Name TEXT(50) COLLATE NOCASE, N LONG);"
                          "CREATE TABLE E (ID LONG)");
    }
    // A fixture object is made anew for each test, so a test starts with a connector that is not
    // open.
    CAdoDbConnector m_c;
};

TEST_F(AdoDbConnectorStoreTest, OpenAndQueriesBeforeOpening) {
    // Nothing creates this path. SQLite's default open would make an empty database there, so the
    // -22 below shows that a missing file is refused instead.
    const std::string empty, missing = m_home / "missing.db";
    EXPECT_EQ(m_c.OpenDb(nullptr), -22);
    EXPECT_EQ(m_c.OpenDb(&empty), -22);
    EXPECT_EQ(m_c.OpenDb(&missing), -22);
    EXPECT_EQ(m_c.IsOpen(), 0);
    // The path check gives its answer while no connection is open.
    EXPECT_EQ(m_c.ApproveDbPath(&missing), 0);
    EXPECT_EQ(m_c.ApproveDbPath(&m_path), 1);
    // Before any query: at the end, no move.
    EXPECT_EQ(m_c.IsEOF(), 1);
    m_c.MoveFirst();
    m_c.MoveNext();
    Strings values;
    // m_path is just some non-null text here; no column of that name is needed to get the answer
    // for a missing recordset.
    EXPECT_EQ(m_c.RecordsetToStrArray(&m_path, values), -25);
    const std::string select = "SELECT * FROM T";
    // While closed the two calls answer differently: Execute gives -26, ActionExecute -25. Callers
    // that tell the codes apart depend on this.
    EXPECT_EQ(m_c.Execute(&select), -26);
    EXPECT_EQ(m_c.ActionExecute(&select), -25);
    const std::string t = "K", key = "ID";
    // Keys start at 1, as the next test shows for an empty table, so -1 cannot be mistaken for
    // one.
    EXPECT_EQ(m_c.GetNewKey(&t, &key), -1);

    ASSERT_EQ(m_c.OpenDb(&m_path), 0);
    EXPECT_EQ(m_c.IsOpen(), 1);
    // The same SELECT gave -25 while closed, so the connection is checked before the kind of
    // statement.
    EXPECT_EQ(m_c.ActionExecute(&select), -26); // not an action
    m_c.CloseDb();
    EXPECT_EQ(m_c.IsOpen(), 0);
}

TEST_F(AdoDbConnectorStoreTest, KeysArraysAndStatements) {
    ASSERT_EQ(m_c.OpenDb(&m_path), 0);
    const std::string k = "K", e = "E", id = "ID";
    EXPECT_EQ(m_c.GetNewKey(&e, &id), 1);
    EXPECT_EQ(m_c.GetNewKey(&k, &id), 1);
    const Strings textCols = {"Name"};
    const Strings intCols = {"ID", "N"};
    // The larger key goes in first, so neither the order of insertion nor the last row gives the
    // right answers below.
    for (unsigned key : {41u, 7u}) {
        const Strings names = {"n" + std::to_string(key)};
        const Numbers ints = {key, key * 2};
        EXPECT_EQ(m_c.SqlInsert(&k, &textCols, &names, &intCols, &ints), 0);
    }
    // The highest key plus one: 41 + 1 = 42. Counting on from the last inserted row would give 8.
    EXPECT_EQ(m_c.GetNewKey(&k, &id), 42);

    const std::string byId = "SELECT * FROM K ORDER BY ID";
    ASSERT_EQ(m_c.Execute(&byId), 0);
    // The entry already present has to survive, because the array call appends to what the caller
    // passes.
    Strings names = {"kept"};
    const std::string name = "Name", n = "N";
    EXPECT_EQ(m_c.RecordsetToStrArray(&name, names), 0);
    EXPECT_EQ(names, (Strings{"kept", "n7", "n41"}));
    Numbers ns;
    EXPECT_EQ(m_c.RecordsetToUINTArray(&n, ns), 0); // at the end already: nothing read
    EXPECT_TRUE(ns.empty());
    // Reading an array leaves the recordset at its end, so the query is run again before each
    // further read.
    ASSERT_EQ(m_c.Execute(&byId), 0);
    EXPECT_EQ(m_c.RecordsetToUINTArray(&n, ns), 0);
    EXPECT_EQ(ns, (Numbers{14, 82}));
    ns.clear();
    ASSERT_EQ(m_c.Execute(&byId), 0);
    // Name holds text such as "n7", which an integer array refuses with -27.
    EXPECT_EQ(m_c.RecordsetToUINTArray(&name, ns), -27);

    // A lower-case "where" already in the condition must not get a second one in front.
    const std::string where = "where ID = 7";
    const Strings renamed = {"seven"};
    EXPECT_EQ(m_c.SqlUpdate(&k, &textCols, &renamed, nullptr, nullptr, &where), 0);
    const int key41 = 41;
    const Numbers hundred = {100};
    const Strings nOnly = {"N"};
    // The key form takes either a text or an integer key; here the text is null and the integer 41
    // selects the row.
    EXPECT_EQ(m_c.SqlUpdate(&k, nullptr, nullptr, &nOnly, &hundred, &id, nullptr, &key41), 0);
    // Name and N are joined without a separator: row 7 has its new name and its old N, "seven" and
    // 14; row 41 has its old name and its new N, "n41" and 100.
    EXPECT_EQ(SqliteScalar(m_path, "SELECT group_concat(Name || N, ',') FROM (SELECT * FROM K "
                                   "ORDER BY ID)"),
              "seven14,n41100");

    // A text with two statements runs nothing.
    const std::string twice = "UPDATE K SET N = 0; DELETE FROM K";
    EXPECT_EQ(m_c.ActionExecute(&twice), -26);
    // A first statement that ran alone would make this 2. An emptied table is ruled out by the
    // check below that still finds row 41.
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM K WHERE N = 0"), "0");

    EXPECT_EQ(m_c.Delete("K", nullptr, &id, 99), 0); // no such row: no DELETE runs
    EXPECT_EQ(m_c.Delete("K", nullptr, &id, 7), 0);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT group_concat(ID) FROM K"), "41");
    EXPECT_EQ(m_c.UpdateDb(), 0);
}

// Each text goes in as a value and is then used as the search key, so both writing and matching
// have to take it as data.
TEST_F(AdoDbConnectorStoreTest, HostileValuesAreStoredAndMatchedVerbatim) {
    ASSERT_EQ(m_c.OpenDb(&m_path), 0);
    const std::string k = "K", name = "Name", id = "ID";
    const Strings textCols = {"Name"}, intCols = {"ID"};
    // A quote that would widen a condition, one that would start a second statement, a NUL inside
    // a text, and a word that number parsers accept. The NUL one needs its length of 3, or the
    // literal would end after "a".
    const std::string texts[] = {"x' OR '1'='1", "'; DROP TABLE T; --", std::string("a\0b", 3),
                                 "nan"};
    unsigned key = 0;
    for (const std::string& text : texts) {
        ++key;
        const Strings values = {text};
        const Numbers ids = {key};
        ASSERT_EQ(m_c.SqlInsert(&k, &textCols, &values, &intCols, &ids), 0);
        ASSERT_EQ(m_c.Execute("K", nullptr, &name, &text), 0);
        Strings found;
        EXPECT_EQ(m_c.RecordsetToStrArray(&name, found), 0);
        EXPECT_EQ(found, Strings{text});
        Numbers foundIds;
        // The first read used up the recordset, so the same search is run again for the ID.
        ASSERT_EQ(m_c.Execute("K", nullptr, &name, &text), 0);
        EXPECT_EQ(m_c.RecordsetToUINTArray(&id, foundIds), 0);
        EXPECT_EQ(foundIds, Numbers{key});
    }
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM K"), "4");
    // T still has its two rows, so the DROP TABLE text was stored and not run.
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM T"), "2");
    const Strings changed = {"changed"};
    // K holds four rows by now. Taken as SQL this key would match them all and rename four; the
    // count of 1 shows it was compared as one value.
    const std::string keyText = "x' OR '1'='1";
    EXPECT_EQ(m_c.SqlUpdate(&k, &textCols, &changed, nullptr, nullptr, &name, &keyText, nullptr),
              0);
    EXPECT_EQ(SqliteScalar(m_path, "SELECT count(*) FROM K WHERE Name = 'changed'"), "1");
}

} // namespace
