// The updater's rules without a window: the version reader, the derived Access path, the history
// and its settings, and the icon rule.
#include "Syncwell/UpdaterLogic.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Opening truncates, so each case replaces the text of the one before. The temporary stream is
// closed at the end of the statement, which puts the bytes in the file before it is read.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each text is written to the same file and read back through the real reader, so the table covers
// line splitting as well as number parsing. The largest number is 4294967294, which comes back as
// -2; one more would equal kNoVersion. In the binary case a mebibyte of NULs shares its line with
// "DbVersion": the reader keeps only the first 4096 bytes, finds no match, and "5,1" is then just
// another line.
TEST(UpdaterLogicTest, ReadTextDbVersion) {
    using namespace std::string_literals;
    CTempHome home;
    struct SCase {
        const char* name;
        std::string text;
        int version;
    } cases[] = {
        {"number before a comma", "Header\nDbVersion\n1234,5\n<end>\n", 1234},
        {"any case", "dbversion\n12,0\n", 12},
        {"<end> goes on", "DbVersion\n<END>\nDbVersion\n77,1\n", 77},
        {"no comma is 0", "DbVersion\n1234\n", 0},
        {"CR LF", "DbVersion\r\n99,1\r\n<end>\r\n", 99},
        {"nothing follows", "DbVersion", -1},
        {"nothing after <end>", "DbVersion\n<end>\n", -1},
        {"no version line", "Header\nEnumVals\n", -1},
        {"beyond 32 bits", "DbVersion\n4294967296,1\n", -1},
        {"largest number", "DbVersion\n4294967294,1\n", static_cast<int>(4294967294u)},
        {"not a number", "DbVersion\nabc,1\n", -1},
        {"binary", std::string(1 << 20, '\0') + "DbVersion\n5,1\n", -1},
    };
    for (const SCase& c : cases) {
        WriteFile(home / "reports.txt", c.text);
        EXPECT_EQ(UpdaterLogic::ReadTextDbVersion(home / "reports.txt"), c.version) << c.name;
    }
    EXPECT_EQ(UpdaterLogic::ReadTextDbVersion(""), -1);
    EXPECT_EQ(UpdaterLogic::ReadTextDbVersion(home / "missing.txt"), -1);
    // A folder exists and can be looked up, but is refused because it is not a regular file.
    EXPECT_EQ(UpdaterLogic::ReadTextDbVersion(home.Path()), -1);
    EXPECT_EQ(UpdaterLogic::VersionText(-1), "0xffffffff");
    EXPECT_EQ(UpdaterLogic::VersionText(0x1234), "0x00001234");
}

// The paths set the cut points against each other: the underscore in "a_b" is ignored because a
// slash follows it, the one in "reports_v2" wins, and the dot in "x.y" belongs to a folder and is
// no extension.
TEST(UpdaterLogicTest, AccessPathAndIcon) {
    struct SCase {
        const char* text;
        const char* access;
    } cases[] = {
        {"/home/a_b/db/reports.txt", "/home/a_b/db/UE_Commands.mdb"},
        {"/db/reports_v2.txt", "/db/reports_UE_Commands.mdb"},
        {"/d/x.y/reports", "/d/x.y/UE_Commands.mdb"},
        {"reports.txt", "UE_Commands.mdb"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(UpdaterLogic::DeriveAccessPath(c.text), c.access) << c.text;
    EXPECT_EQ(UpdaterLogic::StatusIcon(5, 5), UpdaterLogic::IDI_MATCH);
    // Equal versions are not enough: 0 on both sides must not show as a match.
    EXPECT_EQ(UpdaterLogic::StatusIcon(0, 0), UpdaterLogic::IDI_MISMATCH);
    EXPECT_EQ(UpdaterLogic::StatusIcon(5, -1), UpdaterLogic::IDI_MISMATCH);
}

TEST(UpdaterLogicTest, HistoryMovesToTopKeepsTenAndIsStored) {
    std::vector<std::string> history{"a", "b", "c"};
    UpdaterLogic::PushHistory(history, "c");
    EXPECT_EQ(history, (std::vector<std::string>{"c", "a", "b"}));
    UpdaterLogic::PushHistory(history, "");
    EXPECT_EQ(history.size(), 3u);
    // Seven new paths on top of c, a, b fill the list to exactly ten: p6 down to p0, then c, a, b.
    // The next one pushes out b.
    for (int i = 0; i < 7; ++i)
        UpdaterLogic::PushHistory(history, "p" + std::to_string(i));
    ASSERT_EQ(history.size(), 10u);
    UpdaterLogic::PushHistory(history, "eleventh");
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front(), "eleventh");
    EXPECT_EQ(history.back(), "a"); // "b", the oldest, is gone
    EXPECT_EQ(std::count(history.begin(), history.end(), "b"), 0);

    CTempHome home;
    CXmlConfig* config = CXmlConfig::Instance((home / "orva.xml").c_str());
    ASSERT_NE(config, nullptr);
    // The order must survive the round trip, since the position in the list is what says which
    // path is newest.
    UpdaterLogic::SaveHistory(*config, 3, history);
    EXPECT_EQ(UpdaterLogic::LoadHistory(*config, 3), history);
    EXPECT_EQ(config->GetProfileStringW("CheckDbVersion\\CP_DIAG_DB_Paths_Device3", "Path_1", ""),
              "eleventh");
    // The list ends at the first empty value.
    config->WriteProfileStringW(UpdaterLogic::HistorySection(3), "Path_4", "");
    // Path_5 to Path_10 are still stored, but the emptied Path_4 hides them, leaving three
    // entries.
    EXPECT_EQ(UpdaterLogic::LoadHistory(*config, 3).size(), 3u);
    EXPECT_EQ(UpdaterLogic::LastPathSection(0), "CheckDbVersion\\Last_CP_DIAG_DB_Path_Device0");
    EXPECT_EQ(UpdaterLogic::LastPathSection(1), "");
}

} // namespace
