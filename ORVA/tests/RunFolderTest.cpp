// Run folder names and the pruning of dated DebugLog folders, against a fixed "now".
#include "ORVA/RunFolder.h"

#include "Cores/services/FileSys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

SYSTEMTIME Local(int year, int month, int day, int hour = 9, int minute = 3, int second = 7) {
    SYSTEMTIME t{};
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    return t;
}

class RunFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orva-runfolder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override { FileSys::RmDir(m_home, false); }
    std::string m_home;
};

} // namespace

TEST_F(RunFolderTest, NameIsTheLocalStartTime) {
    EXPECT_EQ(CRunFolder::BuildPath("/home/u", Local(2026, 1, 5, 9, 3, 7)),
              "/home/u/Logs/20260105_090307");
    EXPECT_EQ(CRunFolder::BuildPath("/h", Local(2031, 12, 31, 23, 59, 59)),
              "/h/Logs/20311231_235959");
}

// Two runs started in the same second must not share (and truncate) one log folder.
TEST_F(RunFolderTest, RunsOfTheSameSecondGetTheirOwnFolders) {
    const SYSTEMTIME start = Local(2026, 1, 5);
    const std::string first = CRunFolder::Create(m_home, start);
    const std::string second = CRunFolder::Create(m_home, start);
    EXPECT_EQ(first, m_home + "/Logs/20260105_090307");
    EXPECT_EQ(second, first + "_2");
    EXPECT_TRUE(FileSys::DirExist(first));
    EXPECT_TRUE(FileSys::DirExist(second));
}

TEST_F(RunFolderTest, PrunesDatedFoldersTwoDaysOld) {
    struct Case {
        const char* name;
        bool keptOn0105; // now = 2026-01-05
    };
    const Case cases[] = {
        {"xDATE20260103", false},    // two days old
        {"xDATE20260104", true},     // yesterday
        {"xDATE20260105", true},     // today
        {"xDATE20260106", true},     // a date still to come
        {"DATE20251231_run", false}, // across the year, digits go on after the date
        {"logs20260101", true},      // no "DATE"
        {"xDATE20260230", true},     // no real date: 30 February
        {"xDATE20261301", true},     // no real date: month 13
        {"xDATE2026a103", true},     // not digits
        {"xDATE202601", true},       // too short for a day
        {"xDATE20240229", false},    // leap day, long gone
    };
    const std::string debugLog = m_home + "/DebugLog";
    for (const Case& c : cases)
        ASSERT_TRUE(FileSys::MkDir(debugLog + "/" + c.name + "/inner"));
    CRunFolder::PruneDebugLogs(debugLog, Local(2026, 1, 5, 0, 0, 1));
    for (const Case& c : cases)
        EXPECT_EQ(FileSys::DirExist(debugLog + "/" + c.name), c.keptOn0105) << c.name;
}

TEST_F(RunFolderTest, YesterdaysFolderGoesTheDayAfter) {
    const std::string folder = m_home + "/DebugLog/xDATE20260103";
    ASSERT_TRUE(FileSys::MkDir(folder));
    CRunFolder::PruneDebugLogs(m_home + "/DebugLog", Local(2026, 1, 4, 23, 59, 59));
    EXPECT_TRUE(FileSys::DirExist(folder));
    CRunFolder::PruneDebugLogs(m_home + "/DebugLog", Local(2026, 1, 5, 0, 0, 0));
    EXPECT_FALSE(FileSys::DirExist(folder));
}

TEST_F(RunFolderTest, MissingDebugLogFolderIsNoError) {
    CRunFolder::PruneDebugLogs(m_home + "/DebugLog", Local(2026, 1, 5));
    EXPECT_FALSE(FileSys::DirExist(m_home + "/DebugLog"));
}
