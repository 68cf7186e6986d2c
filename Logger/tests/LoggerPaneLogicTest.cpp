// The panes' rules without windows: drops, range sliders, database state, the loaded-log query
// and the statistics texts.
#include "Logger/LoggerPaneLogic.h"

#include "Cores/messaging/ImcMessages.h"

#include <gtest/gtest.h>

#include <regex>

using namespace LoggerPane;

// Each row gives the dropped text, the number of pieces SplitDroppedPaths returns for it and the
// action DecideDrop takes on those pieces. One .vtq or .zip opens, in either letter case, while
// two logs open nothing. A single .sdl among the pieces is enough for the converter, even next to
// a log. The extension has to come from the last path component, so "/logs.vtq/noext" opens
// nothing.
TEST(LoggerPaneLogic, DropsOpenOneLogOrHandSdlFilesOn) {
    struct Case {
        const char* text;
        size_t paths;
        DropAction action;
    };
    const Case cases[] = {
        {"/logs/a.vtq\n", 1, DropAction::OpenLog},
        {"/logs/A.ZIP\n", 1, DropAction::OpenLog},
        {"/logs/a.vtq", 1, DropAction::OpenLog}, // no closing line feed
        {"/logs/a.7z\n", 1, DropAction::None},
        {"/logs/a.vtq\n/logs/b.vtq\n", 2, DropAction::None},
        {"/logs/a.vtq\n/logs/b.sdl\n", 2, DropAction::Converter},
        {"/x/one.SDL\n", 1, DropAction::Converter},
        {"/logs.vtq/noext\n", 1, DropAction::None},
        {"/logs/a.vtq\n\n/logs/b.sdl\n", 1, DropAction::OpenLog}, // stops at the empty piece
        {"", 0, DropAction::None},
        {"\n/logs/a.vtq\n", 0, DropAction::None},
        {"\xff\xfe not text\n", 1, DropAction::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string> paths = SplitDroppedPaths(c.text);
        EXPECT_EQ(paths.size(), c.paths);
        EXPECT_EQ(DecideDrop(paths), c.action);
    }
    EXPECT_TRUE(SplitDroppedPaths(nullptr).empty());
    // One megabyte without a line feed or an extension: it has to pass through both functions and
    // end as no action.
    const std::string huge(1 << 20, 'a');
    EXPECT_EQ(DecideDrop(SplitDroppedPaths(huge.c_str())), DropAction::None);
}

// Position 10000 stands for the last element c, and the expected element is c * position / 10000
// rounded half up. For c = 3 at 5000 that is 1.5, so element 2; for c = 2 at 2500 it is 0.5, so
// element 1. Positions outside 0 to 10000 act as the nearer end: -5 gives 0 and 20000 gives c.
TEST(LoggerPaneLogic, SliderPositionsPickTheNearestElementHalvesUpward) {
    struct Case {
        uint32_t c;
        int position;
        uint64_t element;
    };
    // The row with c = 4294967295 needs a product wider than 32 bits, since c * 10000 would wrap
    // there and no longer give c back.
    const Case cases[] = {
        {0, 0, 0},           {0, 10000, 0},         {999, 0, 0},
        {999, 10000, 999},   {1, 4999, 0},          {1, 5000, 1}, // 0.5 goes up
        {3, 5000, 2},        {2, 2500, 1},          {88000000, 10000, 88000000},
        {88000000, 1, 8800}, {88000000, 5000, 44000000}, {88000000, 9999, 87991200},
        {4294967295u, 10000, 4294967295u}, {10, -5, 0}, {10, 20000, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeElement(c.c, c.position), c.element) << c.c << " at " << c.position;
    // Elements are 16 bytes each and start 16 bytes into the index, so element 88000000 lies at
    // 1408000016.
    EXPECT_EQ(IndexElementOffset(88000000), 16u + 16u * 88000000u);
}

// A ue version of 0 means unknown whatever pc holds. Otherwise equal versions match and different
// ones mismatch, also when pc is 0, as the last row shows.
TEST(LoggerPaneLogic, DatabaseStateFollowsTheVersions) {
    struct Case {
        uint32_t ue, pc;
        int icon, state;
    };
    const Case cases[] = {
        {0, 0, kIconUnknown, 2},      {0, 0x1234, kIconUnknown, 2},
        {0x1234, 0x1234, kIconMatch, 0}, {0x1234, 0x1235, kIconMismatch, 1},
        {0xFFFFFFFF, 0, kIconMismatch, 1},
    };
    for (const Case& c : cases) {
        const DbState s = DbStateOf(c.ue, c.pc);
        EXPECT_EQ(s.icon, c.icon) << c.ue << " " << c.pc;
        EXPECT_EQ(s.state, c.state) << c.ue << " " << c.pc;
    }
    EXPECT_EQ(DeviceCaption(0), "Device 0");
    EXPECT_EQ(DeviceCaption(7), "Device 7");
    // The version is padded to eight hexadecimal digits in lower case, so leading zeros stay
    // visible.
    EXPECT_EQ(VersionText(0x00abcdef), "0x00abcdef");
}

TEST(LoggerPaneLogic, LoadedLogQueryAnswersAsTheLoaderStands) {
    // The three blocks cover the answers 2, 1 and 0 in turn. The answer is both returned and
    // stored in m_nErrCode, and a request that is refused keeps its empty fields.
    CMsgNewLogLoaded loaded;
    loaded.m_arrCpVersions = {7};
    loaded.m_nLogSize = 123;
    {
        CMsgGetLoadedLogInf request;
        EXPECT_EQ(AnswerLoadedLogQuery(false, loaded, request), 2); // nothing loaded yet
        EXPECT_EQ(request.m_nErrCode, 2);
        EXPECT_FALSE(request.m_bLoaded);
    }
    loaded.m_strLogPath = "/home/u/vantrace_data/a.vtq";
    loaded.m_strDatabasePath = "/home/u/DB";
    loaded.m_arrDevices = {0, 1};
    loaded.m_arrFlags = {1, 0};
    loaded.m_arrCpChanged = {0, 1};
    loaded.m_nFirstMsgNumber = 5;
    // This is 2^32 + 104, so a copy that went through 32 bits would come out as 104 and fail
    // below.
    loaded.m_nLastMsgNumber = 4294967400ull;
    loaded.m_strDescription = "desc";
    loaded.m_mapUeInfo[2][0] = "CP";
    {
        CMsgGetLoadedLogInf request;
        // The loaded log is complete by now, yet a running load takes precedence and none of it
        // may reach the request.
        EXPECT_EQ(AnswerLoadedLogQuery(true, loaded, request), 1); // a load runs
        EXPECT_EQ(request.m_nErrCode, 1);
        EXPECT_FALSE(request.m_bLoaded);
        EXPECT_TRUE(request.m_strLogPath.empty());
    }
    CMsgGetLoadedLogInf request;
    EXPECT_EQ(AnswerLoadedLogQuery(false, loaded, request), 0);
    EXPECT_EQ(request.m_nErrCode, 0);
    EXPECT_TRUE(request.m_bLoaded);
    EXPECT_EQ(request.m_strLogPath, loaded.m_strLogPath);
    EXPECT_EQ(request.m_strDatabasePath, loaded.m_strDatabasePath);
    EXPECT_EQ(request.m_arrDevices, loaded.m_arrDevices);
    EXPECT_EQ(request.m_arrFlags, loaded.m_arrFlags);
    EXPECT_EQ(request.m_arrCpChanged, loaded.m_arrCpChanged);
    EXPECT_EQ(request.m_nFirstMsgNumber, 5u);
    EXPECT_EQ(request.m_nLastMsgNumber, 4294967400ull);
    EXPECT_EQ(request.m_strDescription, "desc");
    EXPECT_EQ(request.m_mapUeInfo[2].at(0), "CP");
    // The version lists and the size are not copied.
    EXPECT_TRUE(request.m_arrCpVersions.empty());
    EXPECT_EQ(request.m_nLogSize, 0u);
}

TEST(LoggerPaneLogic, StatisticsTexts) {
    // The rate is twice the difference of the two counts: 1500 - 1000 = 500 gives 1000. Equal
    // counts give 0.
    EXPECT_EQ(ThroughputText(1500, 1000), "1000 / second");
    EXPECT_EQ(ThroughputText(1000, 1000), "0 / second");
    // Low 32 bits of both counts.
    EXPECT_EQ(ThroughputText(0x100000010ull, 0xFFFFFFF0ull), "64 / second");
    EXPECT_EQ(FileSizeText(0), "0.00 MB");
    // 1572864 bytes are 1536 KB, which is 1.5 MB. FileSizeText shows two decimals and a unit,
    // SizeInMbText one decimal and no unit.
    EXPECT_EQ(FileSizeText(1572864), "1.50 MB");
    EXPECT_EQ(FileSizeText(1023), "0.00 MB"); // the remainder below 1 KB is dropped
    EXPECT_EQ(FreeDiskText(12.345), "12.3 GB");
    EXPECT_EQ(SizeInMbText(1572864), "1.5");
    EXPECT_EQ(SizeInMbText(0), "0.0");
    const std::string folder = SdlFolder("/home/u/temp/unzipped");
    // The name ends in digits that change from run to run, so only its shape can be checked: eight
    // digits, an underscore and six more.
    EXPECT_TRUE(std::regex_match(folder,
                                 std::regex("/home/u/temp/unzipped/MergedLog_[0-9]{8}_[0-9]{6}")))
        << folder;
}
