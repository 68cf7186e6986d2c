// The recorder driven over the bus: play controls, the resume that merges the pause period
// into the paused file and its failures, clear, and the queries.
#include "Logger/LoggerLog.h"
#include "Logger/tests/RecorderTestSupport.h"

#include "Cores/messaging/ImcMessages.h"

using namespace recorder_test;

namespace {

class RecorderControlTest : public RecorderFixture {};

// Sends one play control and returns the recorder's answer, with the message released after the
// result is taken. The previous state is STARTED unless given; a start that should end a pause or
// a stop passes that state.
template <typename M> long Play(bool forwarded, int previous = PLAYSTATE_STARTED) {
    auto* message = new M;
    message->m_bForwarded = forwarded;
    message->m_nPrevPlayState = previous;
    const long result = message->Send();
    message->DecRef();
    return result;
}

long Clear(bool forwarded) {
    auto* message = new CMsgClear;
    message->m_bForwarded = forwarded;
    const long result = message->Send();
    message->DecRef();
    return result;
}

// Records of one log, with every payload tag in order.
std::vector<uint32_t> Tags(const std::string& path) {
    std::vector<uint32_t> out;
    for (const Record& r : ReadRecords(path)) {
        uint32_t tag = 0;
        // The tag is the first four bytes of the payload, copied because the buffer need not be
        // aligned for a uint32_t. It requires payloads of at least four bytes, which the sizes fed
        // here all are.
        std::memcpy(&tag, r.payload.data(), 4);
        out.push_back(tag);
    }
    return out;
}

// The tags that Feed(count, size, from) leaves in a log, for example Range(100, 3) is 100, 101,
// 102.
std::vector<uint32_t> Range(uint32_t from, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(from + i);
    return out;
}

// Compares the full path as text, so the path has to be written exactly as the recorder stores it.
bool Listed(const CLogger& logger, const std::string& path) {
    for (const ClosedLogEntry& e : logger.GetClosedLogs())
        if (e.m_strFullPath == path)
            return true;
    return false;
}

} // namespace

// A control that was not forwarded is answered with -1 and must change nothing: the file stays the
// same and recording goes on. Each case records tags 0 to 4, sends its control, feeds 100 to 104
// and then reads all closed files back, so a lost or doubled record shows up in the list.
TEST_F(RecorderControlTest, OnlyForwardedPlayControlsActAndClearActsEitherWay) {
    struct Case {
        const char* name;
        std::function<long()> send;
        long result;
        bool newFile; // the current file was closed and another opened
        bool stopped;
    };
    const Case cases[] = {
        {"direct start", [] { return Play<CMsgStart>(false); }, -1, false, false},
        {"forwarded start", [] { return Play<CMsgStart>(true); }, 0, false, false},
        {"direct pause", [] { return Play<CMsgPause>(false); }, -1, false, false},
        {"forwarded pause", [] { return Play<CMsgPause>(true); }, 0, true, false},
        {"direct stop", [] { return Play<CMsgStop>(false); }, -1, false, false},
        {"forwarded stop", [] { return Play<CMsgStop>(true); }, 0, true, true},
        {"direct clear", [] { return Clear(false); }, 0, true, false},
        {"forwarded clear", [] { return Clear(true); }, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so the closed list and the message count start from
        // nothing.
        CLogger logger(ClockHooks(1));
        Feed(5, 32);
        ASSERT_TRUE(WaitForCount(logger, 5));
        const std::string before = logger.GetFullPath();
        EXPECT_EQ(c.send(), c.result);
        EXPECT_EQ(logger.GetFullPath() != before, c.newFile);
        Feed(5, 32, 100);
        if (c.stopped) {
            // That nothing is recorded cannot be waited for, so the test allows a fixed time and
            // checks that the count is still 5.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(logger.GetMessageCount(), 5u);
            // A start after a stop runs the receiver again; the stop period stays absent.
            EXPECT_EQ(Play<CMsgStart>(true, PLAYSTATE_STOPPED), 0);
            Feed(5, 32, 200);
        }
        // The count runs on across files. It reaches 10 in the stopped case as well, with 5 before
        // the stop and 5 after the restart, as tags 100 to 104 were never taken.
        EXPECT_TRUE(WaitForCount(logger, 10));
        // The current file joins the closed list only when it is closed; without this the second
        // five records would be missing from the tags.
        logger.CloseLogFile(false);
        std::vector<uint32_t> tags;
        for (const ClosedLogEntry& e : logger.GetClosedLogs())
            for (uint32_t t : Tags(e.m_strFullPath))
                tags.push_back(t);
        std::vector<uint32_t> want = Range(0, 5);
        for (uint32_t t : Range(c.stopped ? 200 : 100, 5))
            want.push_back(t);
        if (std::string(c.name).find("clear") == std::string::npos) {
            EXPECT_EQ(tags, want);
        } else {
            EXPECT_EQ(tags, Range(100, 5)); // the clear emptied the list
        }
    }
}

// Records 100 messages, 50 more during a pause and 30 after the resume. The pause goes to a file
// of its own, and the resume appends that file to the paused one and deletes it, so one file of
// 180 records must remain.
TEST_F(RecorderControlTest, PauseTrafficStartGivesOneFileInOrder) {
    CLogger logger(ClockHooks(1));
    Feed(100, 200);
    ASSERT_TRUE(WaitForCount(logger, 100));
    const std::string pausedPath = logger.GetFullPath();
    EXPECT_EQ(Play<CMsgPause>(true), 0);
    const std::string pausePeriod = logger.GetFullPath();
    ASSERT_NE(pausePeriod, pausedPath);
    const uint64_t p = fs::file_size(pausedPath); // header included until the reopen cuts it
    const std::vector<Record> before = ReadRecords(pausedPath);
    ASSERT_EQ(before.size(), 100u);
    // The end of the last record. The file is longer than this because the header follows the
    // records, and the merged records must start here, over the header.
    const uint64_t recordsEnd = before.back().offset + before.back().length;
    ASSERT_LT(recordsEnd, p);

    // While paused the snapshot answers the list query.
    for (int i = 0; i < 3; ++i) {
        // All three queries start from index -1. The first leaves room for three names and gets
        // the one there is, with index 0. The next two ask for none and get index 1 and no names,
        // and asking again changes nothing.
        auto* names = new CMsgGetLogFilesName;
        names->m_nIndex = -1;
        names->m_nCount = i == 0 ? 3 : 0;
        names->Send();
        EXPECT_EQ(names->m_nError, 0);
        EXPECT_EQ(names->m_nIndex, i == 0 ? 0 : 1);
        EXPECT_EQ(names->m_arrNames,
                  i == 0 ? std::vector<std::string>{pausedPath} : std::vector<std::string>{});
        EXPECT_EQ(names->m_nCount, i == 0 ? 1 : 0);
        names->DecRef();
    }

    Feed(50, 300, 1000);
    ASSERT_TRUE(WaitForCount(logger, 150));
    // The thread hands the index to the kernel once the queue is empty.
    ASSERT_TRUE(WaitFor([&] { return ReadIndex(pausePeriod).size() == 50; }));
    // Read before the resume, since the file and its index are deleted by it and the offsets are
    // needed for the comparison below.
    const std::vector<DescrElement> pauseIndex = ReadIndex(pausePeriod);

    EXPECT_EQ(Play<CMsgStart>(true, PLAYSTATE_PAUSED), 0);
    // The paused file is the current one again, so it also has to leave the closed list or it
    // would be listed while still being written.
    EXPECT_EQ(logger.GetFullPath(), pausedPath);
    EXPECT_FALSE(fs::exists(pausePeriod));
    EXPECT_FALSE(fs::exists(IndexOf(pausePeriod)));
    EXPECT_FALSE(Listed(logger, pausedPath));
    Feed(30, 100, 2000);
    ASSERT_TRUE(WaitForCount(logger, 180));

    // A number in the open file is not found; once closed it is, with the entry's own path.
    auto lookUp = [](uint64_t number, CMsgGetLogFileNameByIndex& out) {
        auto* query = new CMsgGetLogFileNameByIndex;
        query->m_nMsgNumber = number;
        query->Send();
        out.m_nError = query->m_nError;
        out.m_strPath = query->m_strPath;
        out.m_nFirstMsgNumber = query->m_nFirstMsgNumber;
        out.m_nLastMsgNumber = query->m_nLastMsgNumber;
        query->DecRef();
    };
    CMsgGetLogFileNameByIndex found;
    lookUp(before[5].number, found);
    EXPECT_EQ(found.m_nError, -1);
    logger.CloseLogFile(false);
    lookUp(before[5].number, found);
    EXPECT_EQ(found.m_nError, 0);
    EXPECT_EQ(found.m_strPath, pausedPath);
    EXPECT_EQ(found.m_nFirstMsgNumber, before.front().number);
    // The entry's own path, wherever the folder has moved since.
    logger.SetLogFilePath(m_home / "elsewhere");
    lookUp(before[5].number, found);
    EXPECT_EQ(found.m_strPath, pausedPath);

    std::vector<uint32_t> want = Range(0, 100);
    for (uint32_t t : Range(1000, 50))
        want.push_back(t);
    for (uint32_t t : Range(2000, 30))
        want.push_back(t);
    EXPECT_EQ(Tags(pausedPath), want);
    ExpectIndexMatches(pausedPath);
    const std::vector<DescrElement> merged = ReadIndex(pausedPath);
    ASSERT_EQ(merged.size(), 180u);
    for (size_t i = 0; i < pauseIndex.size(); ++i) {
        // Offsets move by recordsEnd - 4: an element at offset 4 in the pause file lands exactly
        // at recordsEnd. The message numbers stay as they were given out.
        EXPECT_EQ(merged[100 + i].offset, pauseIndex[i].offset + recordsEnd - 4) << i;
        EXPECT_EQ(merged[100 + i].number, pauseIndex[i].number) << i;
    }
    const std::vector<ClosedLogEntry> closed = logger.GetClosedLogs();
    // Pause and resume leave a single entry, whose range runs from the first number of the paused
    // file to the last one after the resume.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].m_nFirstMsgNumber, before.front().number);
    EXPECT_EQ(closed[0].m_nLastMsgNumber, merged.back().number);
}

// The resume fails in three ways: the paused file is over the size limit, it cannot be opened, or
// the merge itself reports 0. In each case both files have to stay whole and recording continues
// in the pause-period file.
TEST_F(RecorderControlTest, ResumeFailuresKeepEveryRecord) {
    enum Kind { kOverLimit, kReopenFails, kMergeFails };
    for (Kind kind : {kOverLimit, kReopenFails, kMergeFails}) {
        SCOPED_TRACE(kind);
        // The rounds share one folder, so it is emptied before each one and no file of an earlier
        // round can be met.
        fs::remove_all(Folder());
        CLogCapture capture;
        LoggerLog::ShareCoreLogging();
        CLogger::Hooks hooks = ClockHooks(1);
        // With a limit of 0 MB any paused file is too large to be resumed, however few records it
        // holds.
        if (kind == kOverLimit)
            hooks.resumeLimitMB = 0;
        if (kind == kMergeFails)
            hooks.mergeLogs = [](LogFilesMergeData*) { return 0u; };
        CLogger logger(hooks);
        Feed(20, 64);
        ASSERT_TRUE(WaitForCount(logger, 20));
        const std::string paused = logger.GetFullPath();
        Play<CMsgPause>(true);
        const std::string pausePeriod = logger.GetFullPath();
        // Taken while the file is closed after the pause, to show later that a failed merge left
        // its size unchanged.
        const std::vector<uint8_t> pausedBytes = ReadBytes(paused);
        Feed(10, 64, 100);
        ASSERT_TRUE(WaitForCount(logger, 30));
        // The paused file is closed at this point and can be moved away, so the resume finds
        // nothing under its path.
        if (kind == kReopenFails)
            fs::rename(paused, paused + ".away");
        Play<CMsgStart>(true, PLAYSTATE_PAUSED);
        // Recording goes on in the pause-period file.
        EXPECT_EQ(logger.GetFullPath(), pausePeriod);
        EXPECT_TRUE(Listed(logger, paused));
        Feed(10, 64, 200);
        ASSERT_TRUE(WaitForCount(logger, 40));
        if (kind == kReopenFails) {
            // The paused file stays remembered: a later start merges it.
            fs::rename(paused + ".away", paused);
            // The previous state is STARTED and not PAUSED, so it is the remembered file that
            // brings the merge about. The pause-period file holds 100 to 109 and 200 to 209 by
            // now, and both runs follow the first 20 records.
            Play<CMsgStart>(true, PLAYSTATE_STARTED);
            EXPECT_EQ(logger.GetFullPath(), paused);
            logger.CloseLogFile(false);
            std::vector<uint32_t> want = Range(0, 20);
            for (uint32_t t : Range(100, 10))
                want.push_back(t);
            for (uint32_t t : Range(200, 10))
                want.push_back(t);
            EXPECT_EQ(Tags(paused), want);
            ExpectIndexMatches(paused);
            EXPECT_FALSE(fs::exists(pausePeriod));
            continue;
        }
        logger.CloseLogFile(false);
        // The two other failures end with two files: the paused one with its 20 records, and the
        // pause-period one with the 10 from the pause and the 10 after it.
        EXPECT_EQ(Tags(paused), Range(0, 20));
        ExpectIndexMatches(paused);
        if (kind == kMergeFails) {
            // Cut back to what it held: the same records and header as at the pause.
            EXPECT_EQ(ReadBytes(paused).size(), pausedBytes.size());
            EXPECT_EQ(capture.Matching(LOG_LOCATION("CLogger", "Resume") "Merging").size(), 1u);
        }
        std::vector<uint32_t> want = Range(100, 10);
        for (uint32_t t : Range(200, 10))
            want.push_back(t);
        EXPECT_EQ(Tags(pausePeriod), want);
        ExpectIndexMatches(pausePeriod);
    }
}

TEST_F(RecorderControlTest, ClearTwiceClosesTwoFilesAndEmptiesTheList) {
    CLogger logger(ClockHooks(1));
    Feed(5, 32);
    ASSERT_TRUE(WaitForCount(logger, 5));
    const std::string first = logger.GetFullPath();
    EXPECT_EQ(Clear(false), 0);
    const std::string second = logger.GetFullPath();
    Feed(7, 32, 100);
    // A clear does not reset the message count, so it continues from 5 to 12.
    ASSERT_TRUE(WaitForCount(logger, 12));
    EXPECT_EQ(Clear(true), 0);
    // Clearing empties the list but leaves the files on disk, which is why both can still be read
    // below.
    EXPECT_TRUE(logger.GetClosedLogs().empty());
    std::string name;
    // Starts at -1, so the 0 can only come from the recorder.
    int id = -1;
    logger.GetCurrentFilename(name, id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Tags(first), Range(0, 5));
    EXPECT_EQ(Tags(second), Range(100, 7));
}

TEST_F(RecorderControlTest, QueriesAnswerFromTheRecorder) {
    CLogger logger(ClockHooks(1));
    auto* open = new CMsgOpenOnlineNewLog;
    open->m_strLogName = "bench";
    open->Send();
    open->DecRef();

    auto* dropped = new CMsgGetDroppedMsgCount;
    dropped->Send();
    EXPECT_EQ(dropped->m_strReceiverName, "Logger");
    EXPECT_EQ(dropped->m_nDroppedCount, 0u);
    dropped->DecRef();

    // Device 0 is answered with 0 and device 1 with -1.
    for (int device : {0, 1}) {
        auto* info = new CMsgGetUeCpInfo;
        info->m_nDevice = device;
        info->Send();
        EXPECT_EQ(info->m_nResult, device == 0 ? 0 : -1);
        info->DecRef();
    }

    // Sends any message type and returns the text of the given member. The text is copied before
    // DecRef, since the message may be gone after it.
    auto text = [](auto* message, auto member) {
        message->Send();
        std::string out = message->*member;
        message->DecRef();
        return out;
    };
    EXPECT_EQ(text(new CMsgGetBinLogsPath, &CMsgGetBinLogsPath::m_strPath), Folder());
    EXPECT_EQ(text(new CMsgGetLogName, &CMsgGetLogName::m_strName), "bench");
    EXPECT_EQ(text(new CMsgGetLogFullPathName, &CMsgGetLogFullPathName::m_strPath),
              Folder() + "/bench.vtq");
    EXPECT_EQ(text(new CMsgGetCurrentLogName, &CMsgGetCurrentLogName::m_strName), "bench.vtq");

    Feed(3, 32);
    ASSERT_TRUE(WaitForCount(logger, 3));
    auto* close = new CMsgCloseOnlineLog;
    close->Send();
    EXPECT_EQ(close->m_nResult, 0);
    close->DecRef();
    EXPECT_TRUE(Listed(logger, Folder() + "/bench.vtq"));
    // Closing opens the next file at once under the given name with a suffix, so "bench" continues
    // as "bench_File1".
    EXPECT_EQ(logger.GetFileName(), "bench_File1.vtq");
}

TEST_F(RecorderControlTest, AResumedFileWithADamagedIndexGetsItRebuilt) {
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    CLogger logger(ClockHooks(1));
    Feed(40, 64);
    ASSERT_TRUE(WaitForCount(logger, 40));
    const std::string paused = logger.GetFullPath();
    Play<CMsgPause>(true);
    Feed(10, 64, 100);
    ASSERT_TRUE(WaitForCount(logger, 50));
    // An index that lost its last element and a half.
    fs::resize_file(IndexOf(paused), fs::file_size(IndexOf(paused)) - 24);
    Play<CMsgStart>(true, PLAYSTATE_PAUSED);
    ASSERT_EQ(logger.GetFullPath(), paused);
    logger.CloseLogFile(false);
    std::vector<uint32_t> want = Range(0, 40);
    for (uint32_t t : Range(100, 10))
        want.push_back(t);
    EXPECT_EQ(Tags(paused), want);
    // The index has to cover all 50 records, so the rebuilt part and the part added by the merge
    // must fit together.
    ExpectIndexMatches(paused);
    // Exactly one report: the index is rebuilt once and the later close finds nothing more to
    // repair.
    EXPECT_EQ(
        capture.Matching(LOG_LOCATION("CLogger", "RebuildIndexIfDamaged") "The index of").size(),
        1u);
}
