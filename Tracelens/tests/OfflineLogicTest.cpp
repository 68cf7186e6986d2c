// Offline paging through the page loader on generated logs: pages both ways, bounds, go-to, cut
// records, a missing index and a new log announced during a load.
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <filesystem>
#include <fstream>

namespace {

// The number lies 296 below 2^32, so a log that starts here crosses the 32-bit limit inside its
// first page of 1000 rows. A number cut to 32 bits on the way would show up in that page's list.
constexpr uint64_t kHigh = 4294967000ull; // pages cross 2^32

// The tests share one pattern: make a log, Open it, run commands through Page and read what the
// recorder kept. The logic holds a plain pointer to m_events, so the sink is removed before the
// logic is destroyed.
class OfflineLogicTest : public ::testing::Test {
protected:
    // Opens log in a new offline logic with the recorder subscribed.
    void Open(const std::string& log, bool expectLoaded = true) {
        // InitOfflineLogic gets no path, so the bus must already answer with this log when it
        // runs.
        m_bus.SetLoadedLog(log);
        m_logic = std::make_unique<COfflineLogic>();
        // The sink goes in before the init, so events raised during the init are recorded too.
        m_logic->AddSink(&m_events);
        EXPECT_EQ(m_logic->InitOfflineLogic(), expectLoaded);
    }
    // Runs one page command and waits for its end.
    void Page(const std::function<void()>& command) {
        // Ends pile up over the whole test, so the wait is for one more than before the command.
        // The pages are cleared, but events and gotos are not: a test that compares those clears
        // them itself or looks at the last entry.
        const size_t ends = m_events.ends.size();
        m_events.pages.clear();
        command();
        // A failed assert returns from this helper alone; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(PumpUntil([&] { return m_events.ends.size() > ends; }));
        PumpUntil([] { return false; }, 20); // late posts, if any, would show twice
    }
    void TearDown() override {
        if (m_logic)
            m_logic->RemoveSink(&m_events);
        m_logic.reset();
    }

    CTracelensHome m_home;
    CBusAnswers m_bus;
    COfflineRecorder m_events;
    std::unique_ptr<COfflineLogic> m_logic;
};

// Gives the numbers of count messages, starting at the zero-based position from. A step is 1 plus
// the gap after that position. With gaps and first 1000, position 9 is 1009, the gap after it is
// 1, and position 10 is 1011.
std::vector<uint64_t> Numbers(const LogGenerator::Options& o, uint64_t from, uint64_t count) {
    std::vector<uint64_t> numbers;
    uint64_t n = LogGenerator::NumberOf(from, o);
    for (uint64_t i = from; i < from + count; ++i) {
        numbers.push_back(n);
        n += 1 + LogGenerator::GapAfter(i, o.gaps);
    }
    return numbers;
}

TEST_F(OfflineLogicTest, PagesBothWaysAcrossGapsPast32Bits) {
    LogGenerator::Result r;
    const std::string log = m_home.MakeLog("high.vtq", 2500, kHigh, true, &r);
    // MakeLog fills its own options, so first and gaps are repeated here. If they differed from
    // the log's, Numbers would list other messages than the file holds.
    LogGenerator::Options o;
    o.first = kHigh;
    o.gaps = true;
    Open(log);
    uint64_t first = 0, last = 0;
    ASSERT_TRUE(m_logic->GetLogRange(first, last));
    EXPECT_EQ(first, kHigh);
    EXPECT_EQ(last, r.lastNumber);

    Page([&] { m_logic->LoadFirstPage(); });
    EXPECT_EQ(m_events.PageNumbers(), Numbers(o, 0, 1000));
    // The 1000th row and the page end both hand rows over; each row is shown once.
    EXPECT_EQ(m_events.pages.size(), 1u);
    uint64_t pageFirst = 0, pageLast = 0;
    // The range must be the numbers of the first and last row, not first plus 999, because the
    // gaps stretch the page.
    m_logic->GetPageRange(pageFirst, pageLast);
    EXPECT_EQ(pageFirst, kHigh);
    EXPECT_EQ(pageLast, Numbers(o, 999, 1)[0]);
    // The Index text is compared as well as the map key, since the number could be cut to 32 bits
    // when the row's text is made.
    EXPECT_EQ(m_events.lastRows[kHigh].Get("Index"), std::to_string(kHigh));

    Page([&] { m_logic->LoadNextPage(); });
    EXPECT_EQ(m_events.PageNumbers(), Numbers(o, 1000, 1000));
    // 2500 messages give pages of 1000, 1000 and 500, so this one is short and ends at the log's
    // last message.
    Page([&] { m_logic->LoadNextPage(); });
    EXPECT_EQ(m_events.PageNumbers(), Numbers(o, 2000, 500));
    m_events.events.clear();
    // At the log's end the command answers at once with an event and loads nothing. It is
    // therefore called directly; Page would wait for an end that does not come.
    m_logic->LoadNextPage();
    EXPECT_EQ(m_events.events, std::vector<std::string>{"logend"});

    // Going back from the short page at positions 2000 to 2499 gives the full 1000 before it,
    // positions 1000 to 1999. The rows come with selectLast set, so the selection continues
    // upwards from the page's bottom.
    Page([&] { m_logic->LoadPrevPage(); });
    EXPECT_EQ(m_events.PageNumbers(), Numbers(o, 1000, 1000));
    ASSERT_EQ(m_events.pages.size(), 1u);
    EXPECT_TRUE(m_events.pages[0].selectLast);

    // The last page is the last 1000 messages, positions 1500 to 2499, and not the 500 left over
    // when counting pages from the start.
    Page([&] { m_logic->LoadLastPage(); });
    EXPECT_EQ(m_events.PageNumbers(), Numbers(o, 1500, 1000));
}

TEST_F(OfflineLogicTest, AStartInAGapTakesTheNextMessage) {
    const std::string log = m_home.MakeLog("gaps.vtq", 100, 1000, true);
    LogGenerator::Options o;
    o.first = 1000;
    o.gaps = true;
    Open(log);
    // Position 10 is number 1011, and 1010 before it is a hole. Both loads below start from 1010,
    // which no message has.
    const uint64_t next = Numbers(o, 10, 1)[0];
    ASSERT_EQ(Numbers(o, 9, 1)[0] + 1 + LogGenerator::GapAfter(9, true), next);
    Page([&] { m_logic->GetLoader()->LoadForward(next - 1); });
    ASSERT_FALSE(m_events.PageNumbers().empty());
    EXPECT_EQ(m_events.PageNumbers().front(), next);
    // Backward from the same hole starts at the message before it.
    Page([&] { m_logic->GetLoader()->LoadBackward(next - 1); });
    ASSERT_FALSE(m_events.PageNumbers().empty());
    EXPECT_EQ(m_events.PageNumbers().back(), Numbers(o, 9, 1)[0]);
    // Ten messages lie before the hole, so the backward page is 1000 to 1009 and stops at the
    // log's first message.
    EXPECT_EQ(m_events.PageNumbers().front(), 1000u);
}

TEST_F(OfflineLogicTest, BoundaryMessagesAreReachable) {
    // 1001 messages from 100 end at 1100, one more than a page holds. The first page is 100 to
    // 1099 and leaves a single message for the next.
    const std::string log = m_home.MakeLog("edge.vtq", 1001, 100, false);
    Open(log);
    // The page after the first ends one message before the last: the last one is still shown.
    Page([&] { m_logic->LoadFirstPage(); });
    Page([&] { m_logic->LoadNextPage(); });
    EXPECT_EQ(m_events.PageNumbers(), std::vector<uint64_t>{1100});
    // Back from the last: the page before ends at the first message.
    Page([&] { m_logic->LoadPrevPage(); });
    EXPECT_EQ(m_events.PageNumbers().front(), 100u);
    EXPECT_EQ(m_events.PageNumbers().size(), 1000u);
    m_events.events.clear();
    // The page already begins at the log's first message, so the answer is an event without a
    // load, as at the other end.
    m_logic->LoadPrevPage();
    EXPECT_EQ(m_events.events, std::vector<std::string>{"logbegin"});

    // A forward page from the last number shows that one message.
    Page([&] { m_logic->GetLoader()->LoadForward(1100); });
    EXPECT_EQ(m_events.PageNumbers(), std::vector<uint64_t>{1100});
}

TEST_F(OfflineLogicTest, GotoStartsHalfAPageEarlierAndReportsTheIndex) {
    const std::string log = m_home.MakeLog("goto.vtq", 3000, 0, false);
    Open(log);
    // Half a page is 500 rows. 200 - 500 would fall below the log, so the page starts at its first
    // number, 0. The goto event still reports 200, the number asked for and not the page's start.
    Page([&] { m_logic->GotoIndex(200); });
    EXPECT_EQ(m_events.PageNumbers().front(), 0u);
    EXPECT_EQ(m_events.gotos, std::vector<uint64_t>{200});
    // 2000 - 500 = 1500 lies inside the log, so here the page starts exactly half a page earlier.
    Page([&] { m_logic->GotoIndex(2000); });
    EXPECT_EQ(m_events.PageNumbers().front(), 1500u);
    EXPECT_EQ(m_events.gotos.back(), 2000u);

    m_events.events.clear();
    // The log holds 0 to 2999, so 3000 is the first number out of range. It is refused with an
    // event and no page is loaded.
    m_logic->GotoIndex(3000);
    EXPECT_EQ(m_events.events, std::vector<std::string>{"outofrange"});
}

TEST_F(OfflineLogicTest, GotoPast32BitsLandsOnTheRightPage) {
    const std::string log = m_home.MakeLog("far.vtq", 5000, kHigh, false);
    Open(log);
    // The target is message 2000 of the log and 1704 above 2^32; cut to 32 bits it would be 1704,
    // outside the log. The page runs from the target minus 500 to the target plus 499.
    Page([&] { m_logic->GotoIndex(4294969000ull); });
    const std::vector<uint64_t> numbers = m_events.PageNumbers();
    ASSERT_EQ(numbers.size(), 1000u);
    EXPECT_EQ(numbers.front(), 4294968500ull);
    EXPECT_EQ(numbers.back(), 4294969499ull);
    EXPECT_EQ(m_events.gotos, std::vector<uint64_t>{4294969000ull});
}

TEST_F(OfflineLogicTest, ACutRecordEndsThePageWithItsRows) {
    LogGenerator::Result r;
    const std::string log = m_home.MakeLog("cut.vtq", 10, 0, false, &r);
    // The third record's length word claims more than the file holds.
    CLogDescrFile index;
    ASSERT_TRUE(index.Open(log, 0, 1, 0));
    DescrElement e0, e1, e2;
    // Index elements are 16 bytes long and follow a 16-byte header, so records 0, 1 and 2 are at
    // 16, 32 and 48.
    ASSERT_TRUE(index.ReadElement(16, e0));
    ASSERT_TRUE(index.ReadElement(32, e1));
    ASSERT_TRUE(index.ReadElement(48, e2));
    index.Close();
    {
        // Opening for input and output keeps the file's content; output alone would empty it. The
        // index is left as it was and still lists ten records.
        std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(e2.offset + 24);
        const uint32_t huge = 0x00FFFFFF;
        f.write(reinterpret_cast<const char*>(&huge), 4);
    }
    // The capture starts before the log is opened, so it holds whatever the load writes to the
    // program's log.
    CLogCapture capture;
    Open(log);
    Page([&] { m_logic->LoadFirstPage(); });
    EXPECT_EQ(m_events.PageNumbers(), (std::vector<uint64_t>{0, 1}));
    ASSERT_FALSE(m_events.ends.empty());
    // The page still ends, but with success false: the two rows read before the cut are shown and
    // the failure is reported with the end.
    EXPECT_FALSE(m_events.ends.back().second);
    // Four bytes come before the first record, so the third starts at 4 plus the lengths of the
    // first two. The logged position must be this start of the cut record, not a place inside it.
    const uint64_t filePos = 4 + e0.length + e1.length;
    EXPECT_EQ(filePos, e2.offset);
    const auto lines = capture.Matching("CLogfileProcesser::ProcessOnePageLog");
    bool found = false;
    for (const std::string& line : lines)
        found |= line.find("FilePos:" + std::to_string(filePos)) != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(OfflineLogicTest, WithoutAnIndexNothingLoads) {
    const std::string log = m_home.MakeLog("noidx.vtq", 10, 0, false);
    // The index has the log's name with the extension lif. The log itself stays, so the failure
    // comes from the index alone.
    std::filesystem::remove(std::filesystem::path(log).replace_extension("lif"));
    CLogCapture capture;
    Open(log, false);
    // A page command after a failed init must do nothing. The 50 ms of pumping give a stray page
    // end time to arrive before the check that there is none.
    m_logic->LoadFirstPage();
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(m_events.ends.empty());
    EXPECT_EQ(capture.Matching("CLogfileProcesser::LoadLogFile").size() >= 1, true);
    bool idl = false;
    for (const std::string& line : capture.Matching("CLogfileProcesser::LoadLogFile"))
        idl |= line.find("Load IDL file failed!") != std::string::npos;
    EXPECT_TRUE(idl);
}

TEST_F(OfflineLogicTest, ANewLogDuringALoadShowsItsFirstPage) {
    const std::string first = m_home.MakeLog("a.vtq", 3000, 0, false);
    const std::string second = m_home.MakeLog("b.vtq", 50, 7000, false);
    Open(first);
    // The command is not run through Page, because the next log has to be announced before this
    // load's end has been waited for.
    m_logic->LoadFirstPage();
    // The loader announces the next log while the page is being read.
    {
        auto* loading = new CMsgLoadingNewLog();
        loading->Send();
        loading->DecRef();
    }
    // The bus is switched before the loaded message goes out, so whoever asks for the current log
    // on receiving it gets the second one.
    m_bus.SetLoadedLog(second);
    {
        auto* loaded = new CMsgNewLogLoaded();
        loaded->m_strLogPath = second;
        loaded->m_arrDevices = {0};
        loaded->m_arrFlags = {1};
        loaded->Post();
        // Messages are reference counted: the creator gives up its own reference after handing the
        // message on and does not delete it.
        loaded->DecRef();
    }
    ASSERT_TRUE(PumpUntil([&] {
        // The emptiness test comes first because back() on an empty list is undefined. 7049 is the
        // second log's last number, 7000 + 50 - 1.
        return !m_events.pages.empty() && m_events.PageNumbers().back() == 7049;
    }));
    EXPECT_EQ(m_events.PageNumbers().front(), 7000u);
    ASSERT_FALSE(m_events.newLogs.empty());
    EXPECT_EQ(m_events.newLogs.back().first, 7000u);
    EXPECT_EQ(m_events.newLogs.back().last, 7049u);
}

} // namespace
