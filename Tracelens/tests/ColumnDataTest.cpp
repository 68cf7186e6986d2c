// The column set over the column file: types by name, any stored order, a broken file, positions
// out of range, and the layout written back.
#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/ColumnData.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Drives the column singleton against column files in a temporary home and checks both what it
// shows and what it writes back. A test prepares or breaks the file at m_path, calls Load, which
// runs LoadColumns and then Build, and reads the result through the getters. Sql changes the
// stored rows and Stored reads them back without going through the singleton. Because the
// singleton outlives a test, the fixture destroys it before and after, and the header test also
// destroys it midway to imitate a new start.
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

// Maps a name to {position, width} as stored on disk; if a name were stored twice, the later row
// would win.
std::map<std::string, std::pair<int, int>> Stored(const std::string& path) {
    CViewerColumnsDB record;
    record.SetDBName(path);
    EXPECT_TRUE(record.Open());
    std::map<std::string, std::pair<int, int>> rows;
    for (; !record.IsEOF(); record.MoveNext())
        rows[record.m_strColumnName] = {record.m_nColumnIndex, record.m_nColumnWidth};
    return rows;
}

class ColumnDataTest : public ::testing::Test {
protected:
    void SetUp() override { CColumnData::DestroyInstance(); }
    void TearDown() override { CColumnData::DestroyInstance(); }
    CColumnData* Load() {
        CColumnData* data = CColumnData::Instance();
        data->LoadColumns();
        data->Build();
        return data;
    }
    // Must stay above m_path: members are initialised in this order, and the default path is asked
    // for once the temporary home exists.
    CTempHome m_home;
    std::string m_path = CViewerColumnsDB::DefaultPath();
};

TEST_F(ColumnDataTest, DefaultFileShowsSixColumnsWithTypesByName) {
    CColumnData* data = Load();
    const auto shown = data->GetShownColumns();
    std::vector<std::string> names;
    for (const COneField& f : shown)
        names.push_back(f.m_strKey + "/" + std::to_string(f.m_nType) + "/" +
                        std::to_string(f.m_nWidth));
    // Each text is name/type/width. Types are independent of position: "UE Time" is third but has
    // type 10.
    EXPECT_EQ(names, (std::vector<std::string>{"Index/3/80", "PC Time/7/180", "UE Time/10/110",
                                               "ModuleName/6/110", "SubName/9/160",
                                               "Message/5/700"}));
    EXPECT_EQ(data->GetColumnIndex("Message"), 5);
    EXPECT_EQ(data->GetColumnIndex("Hex"), -1);
    const auto menu = data->GetColumnMenu();
    // The menu lists hidden columns as well, hence eleven entries against six shown.
    ASSERT_EQ(menu.size(), 11u);
    EXPECT_EQ(menu[0].name, "Debug Level");
    EXPECT_FALSE(menu[0].visible);
    EXPECT_TRUE(menu[3].visible); // Index
}

TEST_F(ColumnDataTest, AnyStoredOrderAndExtraRowsKeepTheTypes) {
    // Creates the default rows that the SQL below reorders; Created also proves that no file was
    // there before.
    ASSERT_EQ(CViewerColumnsDB::EnsureDatabase(m_path), CViewerColumnsDB::EFileState::Created);
    // Rows stored backwards, and a row outside the eleven that sorts before "UE Time".
    Sql(m_path, "CREATE TABLE t AS SELECT * FROM ViewerColumns ORDER BY ColumnName DESC;"
                "DELETE FROM ViewerColumns; INSERT INTO ViewerColumns SELECT * FROM t;"
                "DROP TABLE t;"
                "INSERT INTO ViewerColumns VALUES('Symbol', 'x', 6, 90);"
                "UPDATE ViewerColumns SET ColumnIndex = 40 WHERE ColumnName = 'Hex';");
    CColumnData* data = Load();
    EXPECT_EQ(CColumnData::TypeOfName("Debug Level"), 0);
    EXPECT_EQ(CColumnData::TypeOfName("UE Time"), 10);
    EXPECT_EQ(CColumnData::TypeOfName("Symbol"), -1);
    const auto all = data->GetAllColumns();
    // The eleven known names plus Symbol.
    ASSERT_EQ(all.size(), 12u);
    for (const auto& def : all)
        EXPECT_EQ(def.type, CColumnData::TypeOfName(def.name)) << def.name;
    // Hex's position lies beyond the rows: hidden. Symbol is shown but never converted.
    EXPECT_EQ(data->GetColumnIndex("Hex"), -1);
    // The six default columns take positions 0 to 5, so the stored 6 comes right after them.
    EXPECT_EQ(data->GetColumnIndex("Symbol"), 6);
    for (const COneField& f : *data->GetConvertColumns())
        EXPECT_NE(f.m_strKey, "Symbol");
    EXPECT_EQ(data->GetConvertColumns()->size(), 6u);
}

TEST_F(ColumnDataTest, ABrokenFileGivesOneBoxAndNoColumns) {
    // The explicit length 19 (4 bytes and 15 letters) keeps the zero bytes, where a plain C string
    // would end at once.
    WriteText(m_path, std::string("\x00\x01\x00\x00Standard Jet DB", 19) + std::string(100, 'j'));
    const std::string before = ReadText(m_path);
    CNotifierCapture boxes;
    CColumnData* data = Load();
    // The second failing load, after the one inside Load; the single box expected below covers
    // both.
    EXPECT_FALSE(data->LoadColumns());
    EXPECT_TRUE(data->GetShownColumns().empty());
    EXPECT_TRUE(data->GetConvertColumns()->empty());
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Tracelens:\nError opening 'Viewer Columns' database"});
    EXPECT_EQ(ReadText(m_path), before);
    // After a failed load an update has to refuse, or it would overwrite a file whose contents
    // were never read.
    EXPECT_FALSE(data->UpdateColumnsData());
    EXPECT_EQ(ReadText(m_path), before);
}

TEST_F(ColumnDataTest, AHeaderChangeRewritesTheFileAndTheNextStartShowsIt) {
    CColumnData* data = Load();
    const uint64_t generation = data->Generation();
    // Message moved to the front and widened, UE Time hidden, Hex appended.
    std::vector<CColumnData::SHeaderItem> header = {
        {"Index", 1, 80},   {"PC Time", 2, 180}, {"ModuleName", 3, 120},
        {"SubName", 4, 160}, {"Message", 0, 900}, {"Hex", 5, 75},
    };
    // The second value is the display position: Message is the fifth item yet stands at 0.
    ASSERT_TRUE(data->ApplyHeaderLayout(header));
    EXPECT_GT(data->Generation(), generation);
    const auto stored = Stored(m_path);
    EXPECT_EQ(stored.at("Message"), std::make_pair(0, 900));
    EXPECT_EQ(stored.at("Index"), std::make_pair(1, 80));
    EXPECT_EQ(stored.at("Hex"), std::make_pair(5, 75));
    // A column missing from the header is stored as hidden, with position -1 and width 0.
    EXPECT_EQ(stored.at("UE Time"), std::make_pair(-1, 0));
    EXPECT_EQ(data->GetColumnIndex("Message"), 4); // list column index, not display order
    EXPECT_EQ(data->GetConvertColumns()->front().m_strKey, "Message");

    // With the instance gone, the file is the one source left for the new layout.
    CColumnData::DestroyInstance();
    CColumnData* again = Load();
    EXPECT_EQ(again->GetShownColumns().front().m_strKey, "Message");
    EXPECT_EQ(again->GetColumnIndex("UE Time"), -1);
    EXPECT_EQ(again->GetColumnIndex("Hex"), 5);
}

} // namespace
