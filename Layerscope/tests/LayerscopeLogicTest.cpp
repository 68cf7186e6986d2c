// Tests of the signalling viewer's logic: rows of trace messages, the duplicate trigger with the
// stand-in device library, the play state, the row queue, reading a log range (also a cut one),
// and the text and pcap exports, the latter read back by the real tshark.
#include "Layerscope/LayerscopeLogic.h"

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/Process.h"
#include "Cores/tests/DecodingTestSupport.h"
#include "Cores/tests/fakecomm/FakeComm.h"
#include "Platform/Archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Layerscope;
using namespace decoding_test;

namespace {

// A message of the fixture database: id 3007 reads "enter active1".
std::unique_ptr<CKEVOMessage> Trace(uint32_t level, uint64_t number, int device = 0) {
    // The level goes in as the second argument of Word1; the first, which Dump uses for the
    // payload size, is 0 here as there is no payload.
    auto m = MakeMessage(1, 1, Frame(3007, Word1(0, level), {}));
    m->m_Device = device;
    m->m_MessageNumber = number;
    return m;
}

// Protocol 0 is what the AT tests rely on; another value, such as 3, turns the same bytes into a
// message that gives no row.
std::unique_ptr<CKEVOMessage> TextLine(const std::string& text, uint64_t number, int protocol = 0) {
    auto m = MakeMessage(protocol, 1, Bytes(text), 0);
    m->m_MessageNumber = number;
    return m;
}

// A packet-dump message: the two frame words, then the packet.
std::unique_ptr<CKEVOMessage> Dump(uint32_t id, const std::vector<uint8_t>& packet,
                                   uint64_t number) {
    auto m = MakeMessage(1, 1, Frame(id, Word1(static_cast<uint32_t>(packet.size()), 5), packet));
    m->m_MessageNumber = number;
    // The third SYSTEMTIME field is the weekday, so this is 14 March 2026, 10:20:30.456. The pcap
    // test checks these values in the written record.
    m->m_PCTime.m_time = SYSTEMTIME{2026, 3, 0, 14, 10, 20, 30, 456};
    return m;
}

// Writes messages as a log with its index; answers the record offsets.
std::vector<uint64_t> WriteLog(const std::string& path,
                               const std::vector<std::unique_ptr<CKEVOMessage>>& messages,
                               bool index = true) {
    std::vector<uint64_t> offsets;
    CLogFile log;
    EXPECT_EQ(log.Open(path, 1, 1, 0), 1);
    CLogDescrFile lif("test");
    if (index) {
        EXPECT_NE(lif.Open(path, 1, 1, 1), 0);
    }
    for (const auto& m : messages) {
        // Taken before the record is written, so it is the record's start; the index entry and the
        // returned offsets both use it.
        const uint64_t at = log.GetPosition();
        offsets.push_back(at);
        {
            // The inner scope destroys the archive before the position is read again. The length
            // in the index entry and the next record's start would otherwise miss bytes still held
            // in the buffered stream.
            Platform::Archive ar(std::make_unique<Platform::BufferedFileStream>(log),
                                 Platform::Archive::kStore);
            m->Serialize(ar);
        }
        if (index)
            lif.Write(m->m_MessageNumber, static_cast<uint32_t>(at),
                      static_cast<int32_t>(log.GetPosition() - at));
    }
    // The device entry has to be in the header before Close finishes the log.
    log.GetLogFileHeader()->SetDeviceInf(CDevInf(0, PROTOCOL_DIAG, "0x00000001", "0x2"));
    log.Close();
    if (index) {
        lif.WriteHeader();
        lif.Close();
    }
    return offsets;
}

class LayerscopeLogicTest : public CDecodingTest {
protected:
    // The database is loaded after the base fixture is set up; texts such as the one for id 3007
    // come from it.
    void SetUp() override {
        CDecodingTest::SetUp();
        LoadFixtureDatabase();
    }
    std::string Path(const std::string& name) const { return Home() / name; }

    // Reads a log to its end and fails the test on a refused open or a read error. The defaults
    // ask for the whole log, and the result includes the closing end row.
    std::vector<Row> Load(const std::string& path, uint64_t first = kAllOnes,
                          uint64_t last = kAllOnes, bool atRows = false) {
        std::vector<Row> rows;
        bool readError = false;
        EXPECT_TRUE(LoadLogRows(
            path, first, last, atRows,
            [&](Row&& row) {
                rows.push_back(std::move(row));
                return true;
            },
            {}, readError));
        EXPECT_FALSE(readError);
        return rows;
    }
};

TEST_F(LayerscopeLogicTest, OneMessageToOneRow) {
    // When row is false, BuildRow must refuse the message and the columns after it are not looked
    // at.
    struct Case {
        const char* name;
        std::unique_ptr<CKEVOMessage> message;
        bool atRows;
        bool row;
        // Red sits in the low byte: 0x0000FF is red, and 0x6EF0F0 is red F0, green F0, blue 6E, a
        // light yellow.
        uint32_t colour;
        const char* text;
        const char* kind;
    };
    std::vector<Case> cases;
    // Levels 3 to 5 give rows while 2 and 6, on either side, do not; device 1 is refused even at
    // level 5.
    cases.push_back({"level 2", Trace(2, 10), false, false, 0, "", ""});
    cases.push_back({"level 3", Trace(3, 11), false, true, 0xE6E6E6, "enter active1", ""});
    cases.push_back({"level 4", Trace(4, 12), false, true, 0x6EF0F0, "enter active1", ""});
    cases.push_back({"level 5 is red", Trace(5, 13), false, true, 0x0000FF, "enter active1", ""});
    cases.push_back({"level 6", Trace(6, 14), false, false, 0, "", ""});
    cases.push_back({"device 1", Trace(5, 15, 1), false, false, 0, "", ""});
    // The surrounding blanks and the line end are trimmed off, which is also why the blank line
    // further down leaves nothing to show.
    cases.push_back({"AT line", TextLine("  AT+CFUN=1\r\n", 16), true, true, 0xFFFF00, "AT+CFUN=1",
                     "AT Command"});
    cases.push_back(
        {"AT line with AT rows off", TextLine("AT+CFUN=1", 17), false, false, 0, "", ""});
    cases.push_back({"blank AT line", TextLine("   \r\n", 18), true, false, 0, "", ""});
    // The two bytes C4 E3 are one character in code page 936 and must come out as its three UTF-8
    // bytes, E4 BD A0.
    cases.push_back({"code page 936 AT line", TextLine("AT\xC4\xE3", 19), true, true, 0xFFFF00,
                     "AT\xE4\xBD\xA0", "AT Command"});
    cases.push_back({"raw bytes are no AT line", TextLine("AT", 20, 3), true, false, 0, "", ""});
    CMessageReaderEx reader;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        // An ASSERT here ends the whole test, so the cases after a wrong answer are not run.
        ASSERT_EQ(BuildRow(*c.message, reader, c.atRows, row), c.row);
        if (!c.row)
            continue;
        EXPECT_EQ(row.number, c.message->m_MessageNumber);
        EXPECT_EQ(row.IndexText(), std::to_string(c.message->m_MessageNumber));
        EXPECT_EQ(row.colour, c.colour);
        EXPECT_EQ(row.message, c.text);
        EXPECT_EQ(row.kind, c.kind);
        // Trace messages carry a direction and both times; AT lines have direction -1 and leave
        // the times empty.
        if (c.message->m_Protocol == 1) {
            EXPECT_EQ(row.direction, 1);
            EXPECT_FALSE(row.ueTime.empty());
            EXPECT_EQ(row.pcTime, PcTimeText(c.message->m_PCTime));
        } else {
            EXPECT_EQ(row.direction, -1);
            EXPECT_TRUE(row.ueTime.empty()) << "AT rows have no UE time";
            EXPECT_TRUE(row.pcTime.empty()) << "nor a PC time";
        }
    }
    // The second argument is the message ID that appears in the text; the 7 must not show up
    // there.
    const Row error = ErrorRow(7, 0);
    EXPECT_EQ(error.message, "Failed to handle message. MessageID: 0");
    EXPECT_EQ(error.kind, "MiniLog Error");
    EXPECT_EQ(error.colour, 0x0000FFu);
    CSystemTime t(SYSTEMTIME{2026, 1, 0, 2, 3, 4, 5, 6});
    // Fields are padded with zeros, so 3 hours becomes 03 and 6 milliseconds 006; the weekday
    // field is left out.
    EXPECT_EQ(PcTimeText(t), "2026-01-02 03:04:05.006");
}

TEST(LayerscopeDuplicateTest, EqualStampLengthAndBytesWithinTwelveMessages) {
    // The calls below share one history, so each expectation depends on the entries the earlier
    // calls left behind.
    CDuplicateHistory history;
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {1, 2, 4};
    EXPECT_FALSE(history.CheckAndAdd(100, a, 3));
    // The stamp and length match the entry for a, but the last byte is 4 instead of 3, so this is
    // no duplicate.
    EXPECT_FALSE(history.CheckAndAdd(100, b, 3)) << "same stamp and length, other bytes";
    EXPECT_FALSE(history.CheckAndAdd(100, a, 2)) << "other length";
    // The first entry of stamp 100 and length 3 is compared: a.
    EXPECT_TRUE(history.CheckAndAdd(100, a, 3));
    EXPECT_FALSE(history.CheckAndAdd(0, a, 3));
    EXPECT_FALSE(history.CheckAndAdd(0, a, 3)) << "time stamp 0 never triggers";
    for (uint32_t ts = 1; ts <= 12; ++ts)
        history.CheckAndAdd(1000 + ts, a, 3);
    // Stamps 1001 to 1012 are twelve distinct entries and push out all earlier ones. Looking up
    // stamp 100 therefore fails and adds it anew, which costs the oldest entry, 1001, while 1012
    // is still found.
    EXPECT_EQ(history.Size(), CDuplicateHistory::kKept);
    EXPECT_FALSE(history.CheckAndAdd(100, a, 3)) << "older than the last 12";
    EXPECT_TRUE(history.CheckAndAdd(1012, a, 3));
    // The largest 64-bit value shows that the number is printed unsigned and in full.
    EXPECT_EQ(DuplicateBoxText(18446744073709551615ull),
              "Index 18446744073709551615 Repeat time stamp, close device.");
}

TEST(LayerscopeDuplicateTest, TheDeviceLibraryDisablesOncePerDuplicate) {
    CFakeComm fake;
    using CallCount = int (*)(const char*);
    Platform::Library library;
    // Kept open for the whole test so the fake's call counter can be read after the tested
    // function has used the library.
    ASSERT_TRUE(library.Open(CFakeComm::Folder() + "/libCommunications.so"));
    const auto calls = library.Function<CallCount>("FakeComm_CallCount");
    ASSERT_NE(calls, nullptr);
    std::vector<std::string> boxes;
    const auto post = [&](const std::string& text) { boxes.push_back(text); };
    CDuplicateHistory history;
    const uint8_t payload[] = {9, 9};
    uint64_t number = 40;
    // Numbers run from 41 to 45. Stamp 5 repeats at 42 and at 45, and the two zero stamps at 43
    // and 44 are ignored, which gives two disable calls and two boxes.
    for (uint32_t ts : {5u, 5u, 0u, 0u, 5u}) {
        ++number;
        if (history.CheckAndAdd(ts, payload, 2)) {
            EXPECT_TRUE(DisableDeviceForDuplicate(CFakeComm::Folder(), 0, number, post));
        }
    }
    EXPECT_EQ(calls("DevComm_DisableDev"), 2);
    EXPECT_EQ(boxes, (std::vector<std::string>{DuplicateBoxText(42), DuplicateBoxText(45)}));

    boxes.clear();
    // Without the library the function answers false before it posts anything.
    EXPECT_FALSE(DisableDeviceForDuplicate("/nonexistent", 0, 1, post));
    EXPECT_TRUE(boxes.empty()) << "no library: neither call nor box";
}

TEST(LayerscopePlayStateTest, PauseStopAndStart) {
    using A = CPlayState::Actions;
    using T = CPlayState::ETimer;
    // One call of Apply: the state passed in (0 run, 1 pause, 2 stop), the buttons and pause flag
    // expected afterwards, then the actions it must return. The rows below are filled by position,
    // so reordering fields silently changes their meaning.
    struct Step {
        int state;
        bool start, pause, stop, paused;
        bool clearReceiver, clearList, startReceiver, stopReceiver, setPause, resetPause;
        T timer;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // What Start does depends on how the viewer came to stop. After a pause, Stop leaves Paused()
    // true and the receiver alone, so Start just lifts the pause. After a stop from running,
    // Paused() is false and Start clears receiver and list and starts the receiver again.
    const std::vector<Case> cases = {
        {"pause then stop keeps the receiver; start resumes without clearing",
         {{1, true, false, true, true, false, false, false, false, true, false, T::Idle},
          {2, true, false, false, true, false, false, false, false, false, false, T::Kill},
          {0, false, true, true, false, false, false, false, false, false, true, T::Run}}},
        {"stop from running stops the receiver; start clears",
         {{2, true, false, false, false, false, false, false, true, true, false, T::Kill},
          {0, false, true, true, false, true, true, true, false, false, true, T::Run}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a fresh object, which is already running: Start is disabled, Pause
        // and Stop are enabled. The steps then build on each other and must stay in order.
        CPlayState play;
        EXPECT_FALSE(play.StartEnabled());
        EXPECT_TRUE(play.PauseEnabled());
        EXPECT_TRUE(play.StopEnabled());
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.state);
            const A a = play.Apply(s.state);
            EXPECT_EQ(play.StartEnabled(), s.start);
            EXPECT_EQ(play.PauseEnabled(), s.pause);
            EXPECT_EQ(play.StopEnabled(), s.stop);
            EXPECT_EQ(play.Paused(), s.paused);
            EXPECT_EQ(a.clearReceiver, s.clearReceiver);
            EXPECT_EQ(a.clearList, s.clearList);
            EXPECT_EQ(a.startReceiver, s.startReceiver);
            EXPECT_EQ(a.stopReceiver, s.stopReceiver);
            EXPECT_EQ(a.setPause, s.setPause);
            EXPECT_EQ(a.resetPause, s.resetPause);
            EXPECT_EQ(a.timer, s.timer);
        }
    }
}

TEST(LayerscopePlayStateTest, TextExportResumesAPausedViewerAndLeavesAStoppedOneStopped) {
    CPlayState paused;
    paused.Apply(CPlayState::kPaused);
    // The export asks for a pause even if the viewer is already paused or stopped; the two halves
    // of the test differ in what the resume does afterwards.
    EXPECT_TRUE(paused.PauseForExport().setPause);
    const auto resumed = paused.ResumeAfterExport();
    EXPECT_TRUE(resumed.resetPause);
    // The earlier pause is not restored: after the export the viewer runs, with Start disabled.
    EXPECT_FALSE(paused.Paused());
    EXPECT_FALSE(paused.StartEnabled());

    CPlayState stopped;
    stopped.Apply(CPlayState::kStopped);
    EXPECT_TRUE(stopped.PauseForExport().setPause);
    const auto after = stopped.ResumeAfterExport();
    EXPECT_FALSE(after.resetPause) << "the stopped receiver is not resumed";
    // The timer stays off too, so the stopped viewer does not begin to refresh after the export.
    EXPECT_EQ(after.timer, CPlayState::ETimer::Kill);
    EXPECT_TRUE(stopped.StartEnabled()) << "Start stays enabled";
    EXPECT_FALSE(stopped.StopEnabled());
}

TEST(LayerscopeRowQueueTest, OnlineDropsTheOldestOfflineWaitsAndClearsKeepTheirPlace) {
    // A capacity of 3 keeps the overflow small: of the online rows 1 to 5, rows 1 and 2 are
    // dropped and 3 to 5 remain.
    CRowQueue queue(3);
    for (uint64_t n = 1; n <= 5; ++n) {
        Row row;
        row.number = n;
        queue.Push(row, false);
    }
    EXPECT_EQ(queue.TakeDropped(), 2u);
    // Reading the count also resets it, so a second call gives 0.
    EXPECT_EQ(queue.TakeDropped(), 0u);
    auto taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].row.number, 3u);

    Row one;
    one.number = 1;
    queue.Push(one, false);
    // The clear discards row 1, still waiting in the queue, and takes its place as a marker. The
    // reader thus gets two entries: the clear, then row 2.
    queue.PushClear();
    Row two;
    two.number = 2;
    queue.Push(two, false);
    taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken[0].clear);
    EXPECT_EQ(taken[1].row.number, 2u) << "the row behind the clear stays";

    // Three offline rows just fill the queue, so these pushes return at once; the next one has to
    // wait.
    for (uint64_t n = 1; n <= 3; ++n)
        queue.Push(Row(), true);
    // Written by the loader thread and read by the test thread, hence atomic.
    std::atomic<bool> pushed{false};
    std::thread loader([&] {
        queue.Push(Row(), true);
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Keep to EXPECT until the thread is joined: a failing ASSERT would return from the test, and
    // destroying a joinable std::thread terminates the program.
    EXPECT_FALSE(pushed) << "offline waits for room";
    // Emptying the queue makes the room the blocked push is waiting for; without it the join below
    // would hang.
    EXPECT_EQ(queue.TakeAll().size(), 3u);
    loader.join();
    EXPECT_TRUE(pushed);
    // The waiting row was kept and not counted as dropped, and it is the single entry left to
    // take.
    EXPECT_EQ(queue.TakeDropped(), 0u);
    EXPECT_EQ(queue.TakeAll().size(), 1u);
    for (uint64_t n = 1; n <= 3; ++n)
        queue.Push(Row(), true);
    // With the queue full again, the stop callback answers true, so the push returns false instead
    // of waiting for room.
    EXPECT_FALSE(queue.Push(Row(), true, [] { return true; })) << "a stopped loader gives up";

    // Up to 10000 rows stay. An excess is rounded up to a multiple of 50: 1 row over trims 50, and
    // 51 over trims 100.
    EXPECT_EQ(RowsToTrim(10000), 0u);
    EXPECT_EQ(RowsToTrim(10001), 50u);
    EXPECT_EQ(RowsToTrim(10050), 50u);
    EXPECT_EQ(RowsToTrim(10051), 100u);
}

TEST_F(LayerscopeLogicTest, LogRangesAndACutLastRecord) {
    std::vector<std::unique_ptr<CKEVOMessage>> messages;
    // The level cycles through 3, 4 and 5, all of which give rows, so row counts below equal
    // message counts. Message n sits at offsets[n - 100].
    for (uint64_t n = 100; n < 110; ++n)
        messages.push_back(Trace(3 + n % 3, n));
    const std::string path = Path("range.vtq");
    const std::vector<uint64_t> offsets = WriteLog(path, messages);

    CLogFile file;
    uint64_t start = 0;
    uint64_t end = 0;
    // One all-ones bound is enough to ignore the other, here 105.
    ASSERT_TRUE(OpenFileWithIndex(file, path, kAllOnes, 105, start, end));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, file.GetHeaderPosition()) << "an all-ones bound reads the whole log";
    ASSERT_TRUE(OpenFileWithIndex(file, path, 102, 104, start, end));
    EXPECT_EQ(start, offsets[2]);
    // The end lies one byte past the start of record 104, so that record still begins inside the
    // range and is read.
    EXPECT_EQ(end, offsets[4] + 1);
    file.Close();

    std::vector<Row> rows = Load(path, 102, 104);
    // Messages 102 to 104 and the end row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].number, 102u);
    EXPECT_EQ(rows[2].number, 104u);
    EXPECT_TRUE(rows[3].endRow);
    EXPECT_EQ(rows[3].IndexText(), "****");
    EXPECT_EQ(rows[3].message, "EOF!!!");
    EXPECT_EQ(rows[3].colour, 0x009B9Bu);
    // All ten messages plus the end row.
    EXPECT_EQ(Load(path, 5000, 6000).size(), 11u) << "numbers the index lacks read everything";

    // The index lies beside the log under the same name with another extension: range.vtq has
    // range.lif.
    std::filesystem::remove(path.substr(0, path.size() - 3) + "lif");
    EXPECT_EQ(Load(path, 102, 104).size(), 11u) << "a missing index reads the whole log";

    // The last record claims more payload than the log holds before its header.
    std::fstream raw(path, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites the four-byte payload length, 24 bytes into the last record.
    raw.seekp(static_cast<std::streamoff>(offsets[9] + 24));
    const uint32_t huge = 5000;
    raw.write(reinterpret_cast<const char*>(&huge), 4);
    // Closing flushes the changed bytes before the log is read again.
    raw.close();
    rows = Load(path);
    // The cut record is left out: messages 100 to 108 give nine rows, then the end row. Load also
    // checks that this is not reported as a read error.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[8].number, 108u);
    EXPECT_TRUE(rows[9].endRow);

    bool readError = false;
    EXPECT_FALSE(LoadLogRows(
        Path("missing.vtq"), kAllOnes, kAllOnes, false, [](Row&&) { return true; }, {}, readError));
    EXPECT_FALSE(LoadLogRows(
        "", kAllOnes, kAllOnes, false, [](Row&&) { return true; }, {}, readError));
    int pushed = 0;
    // The sink refuses the third row, which stops the load although more records follow. That
    // still counts as success, unlike the missing file and the empty path above.
    EXPECT_TRUE(LoadLogRows(
        path, kAllOnes, kAllOnes, false, [&](Row&&) { return ++pushed < 3; }, {}, readError));
    EXPECT_EQ(pushed, 3) << "a stopped load ends without the end row";
}

TEST(LayerscopeTextExportTest, GoldenFilesOfBothForms) {
    CTempHome home;
    Row a;
    a.number = 7;
    a.ueTime = "00:01.5";
    // The line break must become a tab in the export, or this one row would span two lines of the
    // file.
    a.message = "first\nsecond";
    a.pcTime = "2026-01-02 03:04:05.006";
    Row at;
    at.number = 8;
    at.message = "AT+CFUN=1";
    // The kind appears in neither form of the export.
    at.kind = "AT Command";
    const Row end = EndRow();
    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool direct;
        const char* text;
    };
    // The direct form has its own heading, puts a fixed 0 after the UE time and ends each row with
    // three empty fields. The end row shows **** for both its index and its UE time.
    const std::vector<Case> cases = {
        {"empty list", {}, false, "Index, UE Time, Message, PC Time\n"},
        {"empty list, direct",
         {},
         true,
         "Index, UE Time Stamp, SFN, Data, Cell, Task ID,Signal Name, PC Time Stamp\n"},
        {"rows",
         {a, at, end},
         false,
         "Index, UE Time, Message, PC Time\n"
         "7,00:01.5,first\tsecond,2026-01-02 03:04:05.006\n"
         "8,,AT+CFUN=1,\n"
         "****,****,EOF!!!,\n"},
        {"rows, direct",
         {a, at, end},
         true,
         "Index, UE Time Stamp, SFN, Data, Cell, Task ID,Signal Name, PC Time Stamp\n"
         "7,00:01.5,0,first\tsecond,2026-01-02 03:04:05.006,,,\n"
         "8,,0,AT+CFUN=1,,,,\n"
         "****,****,0,EOF!!!,,,,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home / (std::string(c.direct ? "d" : "t") + ".txt");
        // Cases of the same form share a file name, so the previous case's file has to go first.
        std::filesystem::remove(path);
        ASSERT_TRUE(WriteTextExport(path, c.rows, c.direct));
        EXPECT_EQ(ReadText(path), c.text);
    }
    const std::string existing = home / "existing.txt";
    WriteText(existing, "keep me");
    // An existing file is refused and keeps its content; a missing folder, tried last, also gives
    // false instead of being created.
    EXPECT_FALSE(SaveAsTextDir(existing, {a}));
    EXPECT_EQ(ReadText(existing), "keep me");
    EXPECT_TRUE(SaveAsTextDir(home / "new.txt", {a}));
    EXPECT_FALSE(SaveAsTextDir(home / "no/such/folder.txt", {a}));
}

// Builds a packet of zeros with 0x45 in front: version 4 and a header of five 32-bit words. The
// total length is stored high byte first, and left out when the packet is too short to hold it.
// The length must be at least 1.
std::vector<uint8_t> Ipv4(size_t length, uint16_t totalLength) {
    std::vector<uint8_t> p(length, 0);
    p[0] = 0x45;
    if (length >= 4) {
        p[2] = static_cast<uint8_t>(totalLength >> 8);
        p[3] = static_cast<uint8_t>(totalLength);
    }
    return p;
}

// The payload length does not count the 40-byte IPv6 header. Byte 6 is written unconditionally, so
// the length must be at least 7.
std::vector<uint8_t> Ipv6(size_t length, uint16_t payloadLength) {
    std::vector<uint8_t> p(length, 0);
    p[0] = 0x60;
    if (length >= 6) {
        p[4] = static_cast<uint8_t>(payloadLength >> 8);
        p[5] = static_cast<uint8_t>(payloadLength);
    }
    p[6] = 59; // no next header
    return p;
}

// tshark's frame.len, frame.cap_len, eth.type and frame.protocols, one line per record.
std::vector<std::string> ReadBack(const std::string& pcap) {
    const ProcessRun run =
        RunProcess({"/usr/bin/tshark", "-r", pcap, "-T", "fields", "-e", "frame.len", "-e",
                    "frame.cap_len", "-e", "eth.type", "-e", "frame.protocols"},
                   60000, true);
    std::vector<std::string> lines;
    // Keeps the lines that begin with a digit. Records start with frame.len, so this drops
    // messages mixed into the output.
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            lines.push_back(line);
    return lines;
}

TEST_F(LayerscopeLogicTest, PcapExportReadByTshark) {
    if (!std::filesystem::exists("/usr/bin/tshark"))
        GTEST_SKIP() << "tshark is not installed";
    uint32_t module = 0;
    uint32_t ul = 0;
    uint32_t dl = 0;
    CConverterManager* manager = CConverterManager::Instance(0);
    // The dump IDs are looked up by name, so the messages below carry the IDs the database assigns
    // and the export filters on.
    ASSERT_TRUE(manager->VantraceNameToID("PS_DUMP", "PsifDumpUlPacket_1", module, ul, 1));
    ASSERT_TRUE(manager->VantraceNameToID("PS_DUMP", "PsifDumpDLPacket_1", module, dl, 1));
    std::vector<std::unique_ptr<CKEVOMessage>> messages;
    messages.push_back(Dump(ul, Ipv4(28, 28), 1));
    messages.push_back(Dump(dl, Ipv6(48, 8), 2));
    messages.push_back(Dump(ul, {0x45}, 3));              // 9-byte payload: captured length 15
    messages.push_back(Dump(ul, Ipv6(40, 100), 4));       // wire length 100 + 40 + 14
    messages.push_back(MakeMessage(1, 1, Le32({ul, 0}))); // 8 bytes: nothing to export
    messages.push_back(Trace(5, 6));                      // not a dump
    messages.push_back(Dump(dl, Ipv4(3, 0), 7));          // too short for its length field
    messages.push_back(Dump(dl, {0x12, 0x34}, 8));        // neither IPv4 nor IPv6
    const std::string log = Path("dumps.vtq");
    WriteLog(log, messages);

    const std::string pcap = Path("out.pcap");
    // The old content does not begin with a pcap header, so the export must replace it rather than
    // append to it.
    WriteText(pcap, "not a capture at all, longer than a pcap header");
    const PcapExportResult result = ExportPcap(log, kAllOnes, kAllOnes, {ul, dl}, pcap);
    EXPECT_TRUE(result.opened);
    // Eight messages go in; the 8-byte one and the trace are passed over without counting as
    // failures.
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(result.failed, 0u);
    // Each record gains 14 bytes of Ethernet header: 28 becomes 42 and 48 becomes 62. The fourth
    // is captured with 54 bytes, 14 + 40, but announces 154. Packets too short for a length field
    // use the captured length for both, and the one with an unknown version gets type 0x0800.
    const std::vector<std::string> expected = {
        "42\t42\t0x0800\teth:ethertype:ip", "62\t62\t0x86dd\teth:ethertype:ipv6",
        "15\t15\t0x0800\teth:ethertype:ip", "154\t54\t0x86dd\teth:ethertype:ipv6",
        "17\t17\t0x0800\teth:ethertype:ip", "16\t16\t0x0800\teth:ethertype:ip",
    };
    std::vector<std::string> lines = ReadBack(pcap);
    ASSERT_EQ(lines.size(), expected.size()) << ReadText(pcap).size();
    // The expected text has to match just the start of the line, as tshark may list further
    // protocols after it.
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Every record is Ethernet, then IP or IPv6 by its version.
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    }
    const std::string bytes = ReadText(pcap);
    EXPECT_EQ(bytes.substr(0, 24), PcapGlobalHeader());
    // The PC time is local time; the record carries it as UTC.
    CSystemTime t(SYSTEMTIME{2026, 3, 0, 14, 10, 20, 30, 456});
    const int64_t micros = LocalTimeToUnixMicros(t);
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    // The first record header follows the 24-byte file header and opens with the seconds, then the
    // microseconds. The 456 milliseconds thus read as 456000.
    std::memcpy(&seconds, bytes.data() + 24, 4);
    std::memcpy(&fraction, bytes.data() + 28, 4);
    EXPECT_EQ(seconds, static_cast<uint32_t>(micros / 1000000));
    EXPECT_EQ(fraction, 456000u);

    // The file now starts with this export's own header, so six more records are added to the six
    // already there.
    const PcapExportResult again = ExportPcap(log, kAllOnes, kAllOnes, {ul, dl}, pcap);
    EXPECT_EQ(again.written, 6u);
    EXPECT_EQ(ReadBack(pcap).size(), 12u) << "the second export appends";
    EXPECT_EQ(ReadText(pcap).find(PcapGlobalHeader(), 1), std::string::npos) << "under one header";

    const PcapExportResult none = ExportPcap(Path("missing.vtq"), kAllOnes, kAllOnes, {ul}, pcap);
    EXPECT_FALSE(none.opened);
    int calls = 0;
    // Numbers 2, 3 and 4 are all dumps, so three records are written. The callback keeps answering
    // true and never cuts the export short.
    const PcapExportResult ranged =
        ExportPcap(log, 2, 4, {ul, dl}, Path("range.pcap"), [&](int) { return ++calls > 0; });
    EXPECT_EQ(ranged.written, 3u);
}

TEST(LayerscopePcapTest, AFailedWriteLeavesOnlyWholeRecords) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP();
    CPcapWriter writer;
    // Writes to /dev/full fail for lack of space, so Open must notice that its header did not get
    // through. The same writer is then used again for a real file.
    EXPECT_FALSE(writer.Open("/dev/full")) << "the header cannot be written";
    CTempHome home;
    const std::string path = home / "cut.pcap";
    ASSERT_TRUE(writer.Open(path));
    CSystemTime t(SYSTEMTIME{2026, 1, 0, 1, 0, 0, 0, 0});
    // The packet claims a total length of 20 but has four bytes; the file grows by the bytes
    // present, not by the claimed length.
    const uint8_t packet[] = {0x45, 0, 0, 20};
    EXPECT_TRUE(writer.Write(PcapRecord(packet, sizeof packet, t)));
    writer.Close();
    // 24 bytes of file header, 30 for the record header (16) and Ethernet header (14), and 4 of
    // packet: 58. Closing first makes sure the size on disk is final.
    EXPECT_EQ(std::filesystem::file_size(path), 24u + 30u + 4u);
    // Reopened: the header is this export's, so records are appended.
    ASSERT_TRUE(writer.Open(path));
    EXPECT_TRUE(writer.Write(PcapRecord(packet, sizeof packet, t)));
    writer.Close();
    // One file header and two records of 34 bytes: 92.
    EXPECT_EQ(std::filesystem::file_size(path), 24u + 2 * 34u);
}

} // namespace
