// The recorder on the real dispatcher in a temporary home: names, rotation, records and index
// on disk, the closed list, headers, closing, open retries, the disk rule and recovery.
#include "Logger/LoggerLog.h"
#include "Logger/tests/RecorderTestSupport.h"

#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/ImcMessages.h"
#include "Platform/Archive.h"

using namespace recorder_test;

namespace {

// Adds nothing to the shared fixture but gives these tests their own suite name. Settings written
// through m_config go in before the test builds its CLogger.
class RecorderTest : public RecorderFixture {};

std::vector<std::string> Names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& p : paths)
        out.push_back(fs::path(p).filename().string());
    return out;
}

} // namespace

// 3100 payloads of 1024 bytes are 3,174,400 bytes, just over three times 1,048,576, so the limit
// forces three rotations. The explicit close then ends the fourth file, which gives four closed
// entries and a fifth file on disk.
TEST_F(RecorderTest, LocalNamesRotateAtTheLimitByteForByte) {
    m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
    std::vector<ClosedLogEntry> closed;
    std::string clash;
    {
        CLogger logger(ClockHooks());
        auto* version = new CMsgUEVersion;
        version->m_nVersion = 0x1234abcd;
        version->Send();
        version->DecRef();
        Feed(3100, 1024);
        // Feeding and writing run on different threads. Closing before the count is reached would
        // put the remaining records into the next series.
        ASSERT_TRUE(WaitForCount(logger, 3100));
        // A close in the same second starts a new series whose name is taken: it gets "_2".
        logger.CloseLogFile(false);
        clash = logger.GetFileName();
        closed = logger.GetClosedLogs();
    }
    EXPECT_EQ(clash, "20261219_173000_2.vtq");
    ASSERT_EQ(closed.size(), 4u);
    // The expected list is in name order, not in order of creation: '.' sorts before '_', and '2'
    // before 'F'. The "_2" file was opened last.
    EXPECT_EQ(Names(LogsIn(Folder())),
              (std::vector<std::string>{"20261219_173000.vtq", "20261219_173000_2.vtq",
                                        "20261219_173000_File1.vtq", "20261219_173000_File2.vtq",
                                        "20261219_173000_File3.vtq"}));

    // The tag and the message number run on across files and are not reset per file, so a record
    // lost, repeated or swapped at a rotation shows up as a mismatch in the next file.
    uint32_t tag = 0;
    uint64_t number = closed.front().m_nFirstMsgNumber;
    for (size_t f = 0; f < closed.size(); ++f) {
        const ClosedLogEntry& entry = closed[f];
        SCOPED_TRACE(entry.m_strFileName);
        EXPECT_EQ(entry.m_strFullPath, Folder() + "/" + entry.m_strFileName);
        const std::vector<Record> records = ReadRecords(entry.m_strFullPath);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().offset, 4u);
        EXPECT_EQ(records.front().number, entry.m_nFirstMsgNumber);
        EXPECT_EQ(records.back().number, entry.m_nLastMsgNumber);
        for (const Record& r : records) {
            EXPECT_EQ(r.number, number++);
            uint32_t got = 0;
            std::memcpy(&got, r.payload.data(), 4);
            EXPECT_EQ(got, tag++);
            EXPECT_EQ(r.payload.size(), 1024u);
        }
        // The switch follows the first record that passes 1 MiB; the last file is the rest.
        const uint64_t end = records.back().offset + records.back().length;
        EXPECT_EQ(end, entry.m_nSize);
        // Together the two bounds pin the rotating record: it starts at or below 1,048,576 and
        // ends above it. A file that ends exactly on the limit would therefore still take one more
        // record.
        if (f + 1 < closed.size()) {
            EXPECT_GT(end, 1048576u);
            EXPECT_LE(records.back().offset, 1048576u);
        }
        // The header follows the records.
        const std::vector<uint8_t> bytes = ReadBytes(entry.m_strFullPath);
        // The first four bytes of a log hold the offset of its header. That is why records start
        // at offset 4, and why a zero there marks a log that was not finished.
        EXPECT_EQ(U32(bytes.data()), end);
        ExpectIndexMatches(entry.m_strFullPath);
        CLogFile log;
        ASSERT_TRUE(log.Open(entry.m_strFullPath, 0, 0, 1));
        CDevInf device;
        // The version message was sent once, before the first record, yet the header of each
        // closed file must carry it, so the recorder has to keep it across rotations. No AP
        // version was sent, so that one reads as zero.
        ASSERT_TRUE(log.GetLogFileHeader()->GetDeviceInf(0, device));
        EXPECT_EQ(device.m_protocol, PROTOCOL_DIAG);
        EXPECT_EQ(device.m_cpVersion, "0x1234abcd");
        EXPECT_EQ(device.m_apVersion, "0x00000000");
    }
    EXPECT_EQ(tag, 3100u);
    // The file left open at destruction received nothing and is not listed; it is still finished.
    const std::vector<uint8_t> last = ReadBytes(Folder() + "/" + clash);
    EXPECT_GE(U32(last.data()), 4u);
}

// Under name rule 1 a rotation takes a new name from the clock, so the second file is one second
// later and has no "_File1" suffix. Once a custom name is set, rotation and explicit close both
// count on from it: trial, trial_File1, trial_File2.
TEST_F(RecorderTest, UtcNamesAndCustomisedNames) {
    m_config->WriteProfileInt("Logger", "NameRule", 1);
    m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    std::vector<std::string> names;
    {
        CLogger logger(ClockHooks(1));
        names.push_back(logger.GetFileName());
        // 1100 payloads of 1024 bytes are 1,126,400 bytes, more than one limit and less than two,
        // so this batch causes exactly one rotation. The second batch does the same to trial.vtq.
        Feed(1100, 1024);
        ASSERT_TRUE(WaitForCount(logger, 1100));
        names.push_back(logger.GetFileName());
        // A customised name turns the local rule on; rotation numbers its files.
        for (const char* refused : {"a/b", "..", "x\\y", "."})
            logger.SetCustomizedLogName(refused);
        auto* open = new CMsgOpenOnlineNewLog;
        open->m_strLogName = "trial";
        open->Send();
        open->DecRef();
        // Read straight after Send, so this relies on the message having been handled, and the new
        // file opened, before Send returns.
        names.push_back(logger.GetFileName());
        Feed(1100, 1024, 5000);
        ASSERT_TRUE(WaitForCount(logger, 2200));
        names.push_back(logger.GetFileName());
        logger.CloseLogFile(false);
        names.push_back(logger.GetFileName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"20261219_093000.123.vtq", "20261219_093001.123.vtq",
                                               "trial.vtq", "trial_File1.vtq", "trial_File2.vtq"}));
    // One line for each of the four refused names. The accepted "trial" must not add a fifth.
    EXPECT_EQ(capture.Matching(LOG_LOCATION("CLogger", "SetCustomizedLogName")).size(), 4u);
}

// 4095 MB is 4,293,918,720 bytes, the last whole megabyte value below 2^32, and is accepted
// without a warning. Zero and values from 4096 up are warned about. Twenty small records must then
// stay in one file whatever value was asked for.
TEST_F(RecorderTest, MaxFilesizeIsClampedAndComparedWide) {
    struct Case {
        uint32_t mb;
        bool warned;
    };
    for (const Case& c :
         {Case{0, true}, Case{1, false}, Case{4095, false}, Case{4096, true}, Case{100000, true}}) {
        SCOPED_TRACE(c.mb);
        CLogCapture capture;
        LoggerLog::ShareCoreLogging();
        CLogger logger;
        logger.SetMaxFilesizeMB(c.mb);
        const std::string first = logger.GetFileName();
        Feed(20, 64);
        ASSERT_TRUE(WaitForCount(logger, 20));
        // 4096 MB wrapped to 0 in 32 bits and rotated after every record.
        EXPECT_EQ(logger.GetFileName(), first);
        EXPECT_EQ(capture.Matching(LOG_LOCATION("CLogger", "SetMaxFilesizeMB")).size(),
                  c.warned ? 1u : 0u);
    }
}

// Builds a backlog by stalling the recorder thread, then destroys the recorder and counts what
// reached the disk. The stall comes from a merge that blocks on the gate, which this test holds
// from the start.
TEST_F(RecorderTest, OrderlyCloseWritesEverythingQueued) {
    constexpr size_t kCount = 30000;
    // A receiver behind the recorder's: once it holds every message, so does the recorder's queue.
    CKEVOMessageReceiver probe;
    // The probe must hold the whole run without dropping anything, or its count would not reach
    // kCount. The 10 are spare room.
    probe.SetFIFOSize(kCount + 10);
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    CLogger::Hooks hooks;
    // A merge that waits holds the file lock, so the recorder thread cannot write meanwhile.
    hooks.mergeLogs = [&](LogFilesMergeData* data) {
        std::lock_guard<std::mutex> wait(gate);
        return CLogFile::MergeLogFiles(data);
    };
    {
        CLogger logger(hooks);
        probe.Register(true);
        auto* pause = new CMsgPause;
        pause->m_bForwarded = true;
        pause->Send();
        pause->DecRef();
        Feed(10, 16);
        ASSERT_TRUE(WaitForCount(logger, 10));
        // The start message goes out on its own thread because its Send runs the merge and blocks
        // there until the gate opens. Sent from this thread, it would wait for a lock that this
        // same thread holds.
        std::thread start([] {
            auto* message = new CMsgStart;
            message->m_bForwarded = true;
            message->m_nPrevPlayState = PLAYSTATE_PAUSED;
            message->Send();
            message->DecRef();
        });
        // Gives the start thread time to enter the merge and take the file lock before the backlog
        // is fed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Feed(static_cast<int>(kCount - 10), 16, 10);
        size_t seen = 0;
        EXPECT_TRUE(WaitFor([&] {
            while (CKEVOMessage* m = probe.RemoveHead()) {
                ++seen;
                // A message taken from the probe belongs to the caller, who has to delete it.
                m->Delete();
            }
            return seen == kCount;
        }));
        EXPECT_LT(logger.GetMessageCount(), 1000u); // the backlog is still queued
        // The gate must open before the join, since the start thread is waiting on it. The
        // recorder is destroyed after that, with whatever is still queued left for its destructor
        // to write.
        closed.unlock();
        start.join();
    }
    probe.Unregister();
    size_t count = 0;
    for (const std::string& path : LogsIn(Folder()))
        count += ReadRecords(path).size();
    EXPECT_EQ(count, kCount);
}

// The count stays at zero while no file is open, which shows that messages wait in the queue and
// are not counted as recorded. Creating the folder is enough to resume, as the recorder retries
// the open by itself.
TEST_F(RecorderTest, WithoutAFileMessagesWaitAndAnOpenIsRetried) {
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    const std::string later = m_home / "later";
    {
        CLogger logger;
        logger.SetLogFilePath(later);
        logger.CloseLogFile(false); // the folder does not exist: no file
        EXPECT_EQ(logger.GetFullPath(), "");
        Feed(300, 32);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(logger.GetMessageCount(), 0u);
        fs::create_directory(later);
        ASSERT_TRUE(WaitForCount(logger, 300));
        EXPECT_EQ(fs::path(logger.GetFullPath()).parent_path(), fs::path(later));
    }
    const std::vector<std::string> logs = LogsIn(later);
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<Record> records = ReadRecords(logs[0]);
    ASSERT_EQ(records.size(), 300u);
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].number, records[i - 1].number + 1);
    // A lower bound, because the number of attempts depends on timing.
    EXPECT_GE(capture.Matching(LOG_LOCATION("CLogger", "OpenFileInternal") "Open file").size(), 2u);
}

TEST_F(RecorderTest, DiskRuleDeletesOrStopsOnlyBelowTheRoomOfTheNextFile) {
    // MaxFilesizeInMB 1: the next file needs 1024 MB; the minimum is 50000 MB.
    struct Case {
        int operation;
        int64_t freeMB; // -1: the query fails
        size_t deleted;
        bool stopped;
    };
    const Case cases[] = {
        {0, 100, 3, false},  // each deletion frees 400 MB: three reach 1024
        {0, 2000, 0, false}, // between the floor and the minimum: nothing to gain
        {0, -1, 0, false},   // unknown free space deletes nothing
        {1, 100, 0, true},   // stops below the floor
        {1, 2000, 0, false}, // not between the floor and the minimum
        {1, -1, 0, false},   // nor on a failed query
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << "/" << c.freeMB);
        // Logs left by the previous case would otherwise still be in the folder when the next
        // recorder starts.
        fs::remove_all(Folder());
        m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
        m_config->WriteProfileInt("Logger", "MinFreeDiskSpace", 50000);
        m_config->WriteProfileInt("Logger", "DiskFullOperation", c.operation);
        CBoxes boxes;
        CLogCapture capture;
        LoggerLog::ShareCoreLogging();
        std::atomic<bool> low{false};
        std::vector<std::string> listed;
        CLogger::Hooks hooks;
        hooks.freeSpace = [&](const std::string&) -> int64_t {
            // Reports 2^50 bytes free until the closed logs are set up, so the rule cannot act
            // early. The flag also guards the list: it is filled while low is false and read by
            // this hook once low is true.
            if (!low)
                return int64_t{1} << 50;
            if (c.freeMB < 0)
                return -1;
            size_t gone = 0;
            for (const std::string& p : listed)
                gone += fs::exists(p) ? 0 : 1;
            // Works in bytes, hence the shift from MB. From 100 MB, two deletions give 900, still
            // below 1024, and the third gives 1300, where deleting must stop.
            return (c.freeMB + 400 * static_cast<int64_t>(gone)) << 20;
        };
        CLogger logger(hooks);
        for (int i = 0; i < 5; ++i) {
            Feed(10, 64, static_cast<uint32_t>(i * 100));
            ASSERT_TRUE(WaitForCount(logger, 10u * (i + 1)));
            logger.CloseLogFile(false);
        }
        Feed(10, 64, 900);
        ASSERT_TRUE(WaitForCount(logger, 60));
        for (const ClosedLogEntry& e : logger.GetClosedLogs())
            listed.push_back(e.m_strFullPath);
        // Five logs are closed and listed; the sixth is still open and gets closed by the pause
        // below.
        ASSERT_EQ(listed.size(), 5u);
        low = true;
        // The pause closes and remembers the current file; the open of the next runs the rule.
        auto* pause = new CMsgPause;
        pause->m_bForwarded = true;
        pause->Send();
        pause->DecRef();
        const std::string paused = logger.GetClosedLogs().back().m_strFullPath;
        size_t deleted = 0;
        for (size_t i = 0; i < listed.size(); ++i) {
            const bool gone = !fs::exists(listed[i]);
            deleted += gone ? 1 : 0;
            // Oldest first.
            EXPECT_EQ(gone, i < c.deleted) << i;
            // A log and its index file go together or stay together.
            EXPECT_EQ(fs::exists(IndexOf(listed[i])), !gone) << i;
        }
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_TRUE(fs::exists(paused));
        EXPECT_TRUE(fs::exists(logger.GetFullPath()));
        EXPECT_EQ(capture.Matching(LOG_LOCATION("CLogger", "DeleteOlderLogs") "Deleted").size(),
                  c.deleted);
        // The user is told once in each case, including those where nothing is deleted or stopped.
        EXPECT_EQ(boxes.CountContaining("Disk is almost full"), 1u);
        const uint64_t before = logger.GetMessageCount();
        Feed(10, 64, 1000);
        if (c.stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(logger.GetMessageCount(), before);
        } else {
            EXPECT_TRUE(WaitForCount(logger, before + 10));
        }
    }
}

// The payload is capped at 65535 bytes including the final zero, which leaves 65534 for text. That
// is 32,767 whole two-byte characters of the wide string.
TEST_F(RecorderTest, LogStringMessagesAreCappedAtACharacterBoundary) {
    struct Case {
        std::string text;
        size_t payload; // with the terminating zero
    };
    std::string wide;
    for (int i = 0; i < 35000; ++i)
        wide += "\xC3\xA9"; // two bytes a character: 65534 is a boundary, 65535 is not
    const Case cases[] = {{"hello", 6}, {"", 1}, {wide, 65535}, {"x" + wide, 65535}};
    CLogger logger;
    for (const Case& c : cases) {
        auto* text = new CMsgLogStringMessage;
        text->m_nDevice = 0;
        text->m_strText = c.text;
        text->Send();
        text->DecRef();
    }
    ASSERT_TRUE(WaitForCount(logger, 4));
    logger.CloseLogFile(false);
    const std::vector<Record> records = ReadRecords(logger.GetClosedLogs().back().m_strFullPath);
    ASSERT_EQ(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& p = records[i].payload;
        // With the leading "x", characters end at odd byte counts, so a cut at 65534 would split
        // one. The text drops back to 65533 bytes, and the zero makes 65534, overriding the
        // table's value for this case.
        const size_t want = i == 3 ? 65534 : cases[i].payload;
        ASSERT_EQ(p.size(), want);
        EXPECT_EQ(p.back(), 0);
        const std::string text(p.begin(), p.end() - 1);
        EXPECT_EQ(text, cases[i].text.substr(0, text.size()));
        EXPECT_TRUE(Platform::Archive::IsValidUtf8(text));
    }
}

// Recovery keeps the whole records, cuts the partial one, and writes the header offset and the
// index. The killed log stands beside one that is still held open, which recovery must skip.
TEST_F(RecorderTest, UnfinishedLogsAreRecoveredAtConstruction) {
    fs::create_directories(Folder());
    // Two records and a third cut short, offset word 0: a writer that was killed.
    const std::string killed = Folder() + "/killed.vtq";
    std::vector<uint8_t> record;
    {
        CLogFile log;
        ASSERT_TRUE(log.Open(killed, 1, 1, 0));
        for (uint64_t n = 7; n < 9; ++n) {
            uint8_t payload[10] = {1, 2, 3};
            CKEVOMessage message(1, 1, 0, payload, sizeof payload, 5, 1);
            message.m_MessageNumber = n;
            Platform::MemoryStream stream;
            Platform::Archive ar(stream, Platform::Archive::kStore);
            message.Serialize(ar);
            record = stream.Data();
            log.Write(record.data(), record.size());
        }
        // Only the first 20 bytes of a record, so its end is missing. Abort then leaves the offset
        // word at zero, as a killed writer would.
        log.Write(record.data(), 20);
        log.Abort();
    }
    // A log that a live writer holds is not touched.
    const std::string held = Folder() + "/held.vtq";
    CLogFile writer;
    ASSERT_TRUE(writer.Open(held, 1, 1, 0));
    writer.Write(record.data(), record.size());

    CBoxes boxes;
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    { CLogger logger; }
    const std::vector<Record> records = ReadRecords(killed);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].number, 8u);
    // The header offset lands right behind the two whole records, where the 20 cut bytes used to
    // begin.
    EXPECT_EQ(U32(ReadBytes(killed).data()), 4 + 2 * record.size());
    ExpectIndexMatches(killed);
    EXPECT_EQ(
        capture
            .Matching(LOG_LOCATION("CLogger", "RecoverUnfinishedLogs") "Recovered unfinished log " +
                      killed + ": 2 records, 20 bytes cut")
            .size(),
        1u);
    EXPECT_EQ(boxes.CountContaining("unfinished log(s)"), 1u);
    EXPECT_EQ(U32(ReadBytes(held).data()), 0u);
    // The writer has to hold its log until the checks are done; released earlier, the log would
    // look like an abandoned one.
    writer.Abort();
}

TEST_F(RecorderTest, AnExceptionOnTheThreadRestartsItAndRecordingGoesOn) {
    m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
    m_config->WriteProfileInt("Logger", "NameRule", 1); // every name reads the clock
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    CLogger::Hooks hooks = ClockHooks(1);
    // A copy of the original clock, because the replacement below is stored in hooks.clock itself
    // and would otherwise call itself.
    auto clock = hooks.clock;
    std::atomic<int> calls{0};
    // The name of the first rotation's file cannot be made once.
    hooks.clock = [clock, &calls](bool local, SYSTEMTIME& t) {
        // The first reading names the file opened at construction. The second comes from the
        // rotation on the recorder thread, where the exception ends that run of the thread
        // function; later readings succeed.
        if (++calls == 2)
            throw std::runtime_error("clock failed");
        clock(local, t);
    };
    uint64_t count = 0;
    {
        CLogger logger(hooks);
        Feed(1100, 1024);
        ASSERT_TRUE(WaitForCount(logger, 1100));
        count = logger.GetMessageCount();
    }
    // Exactly 1100, in the count and on disk: the record that triggered the failed rotation is
    // neither lost nor written twice.
    EXPECT_EQ(count, 1100u);
    size_t records = 0;
    for (const std::string& path : LogsIn(Folder()))
        records += ReadRecords(path).size();
    EXPECT_EQ(records, 1100u);
    EXPECT_EQ(
        capture.Matching(LOG_LOCATION("CLogger", "ThreadProc") "Exception throw from ThreadFunc")
            .size(),
        1u);
    // Two entries: the first start and the restart after the exception.
    EXPECT_EQ(capture.Matching(LOG_LOCATION("CLogger", "ThreadProc") "Enter LoggerThread").size(),
              2u);
}

// The hook sends a query back to the recorder while the recorder is rotating. If the cut ran under
// a lock that the query's handler also needs, the Send would not return and the waits below would
// time out.
TEST_F(RecorderTest, TheDumpCutMayAskTheRecorderForItsPath) {
    m_config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
    CLogger::Hooks hooks = ClockHooks();
    std::mutex lock;
    std::vector<std::string> asked;
    // As the device library does when it names the next dump after the log.
    hooks.syncDump = [&] {
        auto* query = new CMsgGetLogFullPathName;
        query->Send();
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back(query->m_strPath);
        query->DecRef();
    };
    CLogger logger(hooks);
    Feed(1100, 1024);
    ASSERT_TRUE(WaitForCount(logger, 1100));
    // Reaching the record count does not prove that the hook has finished, so its result is waited
    // for separately.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !asked.empty();
    }));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(asked.size(), 1u); // one rotation
    // The answer is the new file's name, so the cut has to run after the next log is open, not
    // between the close and the open.
    EXPECT_EQ(asked[0], Folder() + "/20261219_173000_File1.vtq");
}
