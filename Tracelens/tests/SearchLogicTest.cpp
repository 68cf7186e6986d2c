// The search over generated logs: the four variants at their ends, one matching thread against
// many on a long log, filtered messages, a cut record, stop, and a missing index.
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/SearchLogic.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <filesystem>
#include <fstream>

namespace {

#ifdef MATCHLOOM_LIBRARY
const std::string kLibrary = MATCHLOOM_LIBRARY;
#else
// Names no existing file, so a build without MATCHLOOM_LIBRARY still compiles. The test with
// planted numbers asks HasRegexLibrary() and leaves out its regular-expression part when the
// answer is no.
const std::string kLibrary = "/nonexistent/libMatchloom.so";
#endif

// Turns the callbacks of a search into plain data. Every callback that finishes a search
// overwrites `end` and adds one to `ends`, so a test can wait for `ends` to rise and then compare
// one value, whichever variant ran.
class CSearchRecorder : public ISearchEvent {
public:
    // `kind` says which callback finished the search. Equality covers all three fields, so a right
    // index with the wrong callback or the wrong ok still fails.
    struct SEnd {
        std::string kind;
        uint64_t index = 0;
        bool ok = false;
        bool operator==(const SEnd&) const = default;
        friend void PrintTo(const SEnd& e, std::ostream* os) {
            *os << e.kind << " " << e.index << " ok " << e.ok;
        }
    };
    // A failed open counts as an end as well; otherwise Run would wait out its whole limit.
    void OnOpenLogFileFailed(const std::string& name) override {
        end = {"openfailed", 0, false};
        openFailed = name;
        ++ends;
    }
    void OnSearchProgress(uint64_t index) override { progress.push_back(index); }
    void OnSearchBegin(uint64_t first, uint64_t last) override { begins.push_back({first, last}); }
    void OnSearchEnd(uint64_t index, bool ok) override { Ended("end", index, ok); }
    // The two vectors grow together, so items[k] and pcTimes[k] belong to the same row.
    // std::stoull throws when the Index field does not start with a number.
    void OnItemFound(const EventRow& row) override {
        items.push_back(std::stoull(row.Get("Index")));
        pcTimes.push_back(row.Get("PC Time"));
    }
    // This callback carries no ok of its own, so a hit is recorded as ok true.
    void OnMessageFound(uint64_t index) override { Ended("found", index, true); }
    void OnSearchNextEnd(uint64_t index, bool ok) override { Ended("nextend", index, ok); }
    void OnSearchPrevEnd(uint64_t index, bool ok) override { Ended("prevend", index, ok); }
    void OnSearchReset() override { ++resets; }

    void Ended(const char* kind, uint64_t index, bool ok) {
        end = {kind, index, ok};
        ++ends;
    }
    // Assigns a fresh recorder into the same object. Its address stays the same, so the sink
    // registered in SetUp remains valid.
    void Clear() { *this = CSearchRecorder(); }

    SEnd end;
    int ends = 0;
    int resets = 0;
    std::string openFailed;
    std::vector<uint64_t> progress, items;
    std::vector<std::string> pcTimes;
    std::vector<std::pair<uint64_t, uint64_t>> begins;
};

class SearchLogicTest : public ::testing::Test {
protected:
    void SetUp() override { m_logic.AddSink(&m_events); }
    // m_events is declared after m_logic and so is destroyed before it. Removing the sink here
    // keeps m_logic from holding a pointer to a recorder that is gone.
    void TearDown() override { m_logic.RemoveSink(&m_events); }

    // The range is read from the log itself, so the tests need not repeat it. A failed ASSERT
    // leaves only this helper, not the calling test.
    void UseLog(const std::string& log) {
        uint64_t first = 0, last = 0;
        ASSERT_TRUE(ToolHelp::GetLogRange(log, first, last));
        m_logic.SetLogFileInfo(log, first, last);
    }
    // Plain search on one column; whole word when asked.
    void Params(const std::string& keyword, const std::string& column, bool wholeWord,
                bool listAll) {
        // After the two column names come the flags for match case, whole word, regular expression
        // and list all. Case is kept and regular expressions are off here; tests that need
        // something else call SetSearchParams themselves.
        m_strategy.SetSearchParams(keyword, column, "", 1, wholeWord ? 1 : 0, 0, listAll ? 1 : 0);
    }
    // Starts a search and waits for its single end.
    bool Run(uint64_t start, int direction, unsigned workers = 0) {
        // Cleared before the start, so that nothing from an earlier search is counted. A false
        // result means that no search started and there is no end to wait for.
        m_events.Clear();
        m_logic.SetWorkerCount(workers);
        if (!m_logic.StartSearchingThread(start, direction))
            return false;
        EXPECT_TRUE(PumpUntil([&] { return m_events.ends > 0; }, 60000));
        PumpUntil([] { return false; }, 20); // a second end would show
        EXPECT_EQ(m_events.ends, 1);
        return true;
    }

    // The order of these members matters: m_logic is given the address of m_strategy, so the
    // strategy comes first, and m_home, destroyed last, outlives the search that reads its logs.
    CTracelensHome m_home;
    CSearchStrategy m_strategy{kLibrary};
    CSearchLogic m_logic{&m_strategy};
    CSearchRecorder m_events;
};

// Both ends are included, and the values fall when `from` is the larger: Range(102, 100) is 102,
// 101, 100. The falling loop tests n + 1 > to so that it can end at 0: after 0, n wraps to the
// largest value, n + 1 becomes 0, and 0 > 0 is false.
std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    if (from <= to)
        for (uint64_t n = from; n <= to; ++n)
            v.push_back(n);
    else
        for (uint64_t n = from; n + 1 > to; --n)
            v.push_back(n);
    return v;
}

// Messages 100..129. Whole-word keywords on "Index" find one message by its number.
TEST_F(SearchLogicTest, EachVariantAtTheEndsOfTheLogAndItsRange) {
    UseLog(m_home.MakeLog("edges.vtq", 30, 100, false));
    using End = CSearchRecorder::SEnd;
    struct SCase {
        const char* name;
        bool listAll;
        std::string keyword;
        bool wholeWord;
        // Cases that list all pass 0, which lies outside 100..129, and must start all the same:
        // their reach comes from `from` and `to`.
        uint64_t start; // next, previous
        std::string from, to; // whole log
        // 0 runs towards higher numbers, 1 towards lower ones.
        int direction;
        End end;
        std::vector<uint64_t> items;
    };
    // A search tests its start message first, which is why "1" from 105 finds 105. Backwards from
    // 125, "11" is in none of 125..120, so the hit is 119. When listing, the end where the reading
    // starts must lie in the log, or the search ends there with ok false; the far end is cut to
    // the log, 999 to 129 and 0 to 100. Equal ends list nothing, although 110 contains "1".
    const std::vector<SCase> cases = {
        {"next reaches the last", false, "129", true, 128, "", "", 0, {"found", 129, true}, {}},
        {"next tests its start", false, "100", true, 100, "", "", 0, {"found", 100, true}, {}},
        {"next from the last", false, "129", true, 129, "", "", 0, {"found", 129, true}, {}},
        {"next without a match", false, "nothing", false, 100, "", "", 0,
         {"nextend", 129, true}, {}},
        {"next finds the first match", false, "1", false, 105, "", "", 0,
         {"found", 105, true}, {}},
        {"prev reaches the first", false, "100", true, 101, "", "", 1, {"found", 100, true}, {}},
        {"prev from the first", false, "100", true, 100, "", "", 1, {"found", 100, true}, {}},
        {"prev without a match", false, "nothing", false, 129, "", "", 1,
         {"prevend", 100, true}, {}},
        {"prev finds the nearest match", false, "11", false, 125, "", "", 1,
         {"found", 119, true}, {}},
        {"all forward F < L", true, "1", false, 0, "105", "110", 0, {"end", 110, true},
         Range(105, 110)},
        {"all forward F = L", true, "1", false, 0, "110", "110", 0, {"end", 110, true}, {}},
        {"all forward F outside", true, "1", false, 0, "200", "210", 0, {"end", 200, false}, {}},
        {"all forward L past the end", true, "12", false, 0, "120", "999", 0,
         {"end", 129, true}, Range(120, 129)},
        {"all backward F < L", true, "1", false, 0, "105", "110", 1, {"end", 105, true},
         Range(110, 105)},
        {"all backward F = L", true, "1", false, 0, "110", "110", 1, {"end", 110, true}, {}},
        {"all backward L outside", true, "1", false, 0, "105", "500", 1, {"end", 500, false},
         {}},
        {"all backward from the first", true, "1", false, 0, "0", "102", 1, {"end", 100, true},
         Range(102, 100)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Params(c.keyword, "Index", c.wholeWord, c.listAll);
        if (c.listAll)
            m_logic.SetSearchLogRange(c.from, c.to);
        // Without a started search the recorder holds nothing to compare, so this one is an ASSERT
        // and gives up the remaining cases too.
        ASSERT_TRUE(Run(c.start, c.direction));
        EXPECT_EQ(m_events.end, c.end);
        EXPECT_EQ(m_events.items, c.items);
        // The begin event reports the range of the whole log, 100..129, even when the case lists
        // only 105..110. It is compared only for searches that end with ok.
        if (c.end.ok) {
            EXPECT_EQ(m_events.begins, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 129}}));
        }
    }
}

TEST_F(SearchLogicTest, AStartOutsideTheLogStartsNoSearch) {
    UseLog(m_home.MakeLog("outside.vtq", 30, 100, false));
    Params("1", "Index", false, false);
    // The nearest numbers outside on both sides: one past the last message, 129, and one before
    // the first, 100.
    EXPECT_FALSE(Run(130, 0));
    EXPECT_FALSE(Run(99, 1));
    // With no log name set, even a number that was valid before must not start a search.
    m_logic.SetLogFileInfo("", 0, 0);
    EXPECT_FALSE(Run(100, 0));
    EXPECT_EQ(m_events.ends, 0);
}

TEST_F(SearchLogicTest, OnlyTheCurrentColumnTakesPart) {
    UseLog(m_home.MakeLog("column.vtq", 30, 100, false));
    // The selector "CurrentColumn" hands the choice to the third argument, and "index" must match
    // the field "Index" despite its case.
    m_strategy.SetSearchParams("115", "CurrentColumn", "index", 1, 1, 0, 0);
    ASSERT_TRUE(Run(100, 0));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"found", 115, true}));
    // The same keyword on another column: no Message field is exactly "115", so the search runs
    // through to 129 although the Index field of message 115 would match.
    m_strategy.SetSearchParams("115", "CurrentColumn", "Message", 1, 1, 0, 0);
    ASSERT_TRUE(Run(100, 0));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"nextend", 129, true}));
}

// Every 997th message, and the last, planted by number; with gaps and past 2^32.
TEST_F(SearchLogicTest, OneThreadAndManyFindTheSameHitsInTheSameOrder) {
    LogGenerator::Result r;
    // 2^32 is 4294967296, only 67296 above this, so the numbers cross it well inside the log. An
    // index cut to 32 bits would show as a wrong hit or a wrong order.
    const uint64_t kFirst = 4294900000ull;
    UseLog(m_home.MakeLog("long.vtq", 200000, kFirst, true, &r));
    LogGenerator::Options o;
    o.first = kFirst;
    o.gaps = true;
    std::vector<uint64_t> planted;
    std::string pattern;
    uint64_t n = kFirst;
    // Walks the numbering again with the generator's own gap function, so the expected hits do not
    // come from the search under test. With 200000 records, positions 500, 1497 and so on give 201
    // numbers, and the last record makes 202.
    for (uint64_t i = 0; i < r.records; ++i) {
        if (i % 997 == 500 || i + 1 == r.records)
            planted.push_back(n);
        n += 1 + LogGenerator::GapAfter(i, true);
    }
    // Shows that the walk kept step with the generator. One wrong gap would shift every later
    // planted number.
    ASSERT_EQ(planted.back(), r.lastNumber);
    // "0007" inside a number: many hits, whichever they are; the planted set is checked below.
    const unsigned many = std::max(4u, CSearchLogic::DefaultWorkerCount());
    for (bool listAll : {true, false}) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(std::to_string(listAll) + "/" + std::to_string(direction));
            Params("0007", "Index", false, listAll);
            m_logic.SetSearchLogRange(std::to_string(kFirst), std::to_string(r.lastNumber));
            // A few numbers inside the log, at the end where the search begins. It matters to next
            // and previous only; the listing takes its reach from SetSearchLogRange.
            const uint64_t start = direction == 0 ? kFirst + 5 : r.lastNumber - 5;
            ASSERT_TRUE(Run(start, direction, 1));
            // A copy, because the next Run clears m_events. The single worker's result is the
            // reference for both the end and the order of the items.
            const CSearchRecorder one = m_events;
            ASSERT_TRUE(Run(start, direction, many));
            EXPECT_EQ(m_events.end, one.end);
            EXPECT_EQ(m_events.items, one.items);
            if (listAll) {
                // Guards against two empty lists being equal and the comparison proving nothing.
                EXPECT_GT(one.items.size(), 100u);
                EXPECT_TRUE(one.end.ok);
                EXPECT_EQ(one.end.index, direction == 0 ? r.lastNumber : kFirst);
                // Progress at most every 50 ms, numbers moving one way.
                EXPECT_LE(m_events.progress.size(), 200000u / 1000 + 1);
            } else {
                EXPECT_EQ(one.end.kind, "found");
            }
        }
    }
    // The planted numbers exactly, through a regular expression when the library is there.
    if (!m_strategy.HasRegexLibrary())
        return;
    std::string alternatives;
    for (uint64_t p : planted)
        alternatives += (alternatives.empty() ? "" : "|") + std::to_string(p);
    // The brackets make ^ and $ hold for every alternative; without them ^ would bind to the first
    // number only and $ to the last. The anchors demand the whole number, as whole word is off
    // here.
    m_strategy.SetSearchParams("^(" + alternatives + ")$", "Index", "", 1, 0, 1, 1);
    m_logic.SetSearchLogRange(std::to_string(kFirst), std::to_string(r.lastNumber));
    ASSERT_TRUE(Run(0, 0, many));
    EXPECT_EQ(m_events.items, planted);
    ASSERT_TRUE(Run(0, 1, many));
    EXPECT_EQ(m_events.items, std::vector<uint64_t>(planted.rbegin(), planted.rend()));
}

// Every row listed carries its own message's fields: the reader's batches must not copy a message
// (a copy takes the time of the copy as its PC time).
TEST_F(SearchLogicTest, ListedRowsKeepTheirMessagesPcTimes) {
    UseLog(m_home.MakeLog("times.vtq", 700, 0, false));
    // Works out the time of message i by ticking a fresh clock i times, so message 0 has the
    // clock's starting time. The text must have the exact layout of the PC Time field, with three
    // digits for the milliseconds.
    const auto expected = [](uint64_t i) {
        LogGenerator::Clock clock;
        for (uint64_t k = 0; k < i; ++k)
            clock.Tick();
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", clock.year,
                      clock.month, clock.day, clock.hour, clock.minute, clock.second, clock.ms);
        return std::string(text);
    };
    for (int direction : {0, 1}) {
        SCOPED_TRACE(direction);
        Params("", "AllColumns", false, true); // an empty keyword is in every field
        m_logic.SetSearchLogRange("0", "699");
        ASSERT_TRUE(Run(0, direction));
        // An ASSERT, since the loop below relies on a full list: all 700 messages must be there
        // before their times are compared.
        ASSERT_EQ(m_events.items.size(), 700u);
        for (size_t k = 0; k < m_events.items.size(); ++k)
            ASSERT_EQ(m_events.pcTimes[k], expected(m_events.items[k])) << m_events.items[k];
    }
}

TEST_F(SearchLogicTest, AFilteredMessageIsNeverFound) {
    const std::string log = m_home.MakeLog("filtered.vtq", 120, 0, false);
    UseLog(log);
    // Messages of message 1's kind are hidden: 1, 57, 113 among the 120.
    const int record = LogGenerator::RecordOf(1, 64);
    std::filesystem::create_directories(m_home.Home() / "config");
    // The stream is a temporary and closes at the end of this statement, so the filter file is
    // complete on disk before the filter set is asked for below.
    std::ofstream(m_home.Home() / "config/defaultfilter.txt")
        << "[Vantrace_Filters]\n"
        << ReportsGenerator::ModuleNameOf(record) << "," << ReportsGenerator::SubNameOf(record)
        << ",0\n[END]\n";
    // FilterMgr is shared by the whole process. The reset comes first so that a set from an
    // earlier test does not stand in for the file just written.
    FilterMgr::Instance()->ResetFilterSet(0);
    FilterMgr::Instance()->EnsureFilterSet(0);
    // Message 57 exists and its number matches, so only the filter can keep it from being found.
    // Both directions must then run to the far end of the log, 119 and 0.
    Params("57", "Index", true, false);
    ASSERT_TRUE(Run(0, 0));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"nextend", 119, true}));
    ASSERT_TRUE(Run(119, 1));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"prevend", 0, true}));
    Params("", "AllColumns", false, true); // an empty keyword is in every field
    m_logic.SetSearchLogRange("0", "119");
    ASSERT_TRUE(Run(0, 0));
    // 120 messages less the three hidden ones.
    EXPECT_EQ(m_events.items.size(), 117u);
    for (uint64_t hidden : {1, 57, 113})
        EXPECT_EQ(std::count(m_events.items.begin(), m_events.items.end(), hidden), 0);
}

TEST_F(SearchLogicTest, ACutRecordEndsEveryVariantWithOkZero) {
    LogGenerator::Result r;
    const std::string log = m_home.MakeLog("cut.vtq", 10, 0, false, &r);
    CLogDescrFile index;
    // The index is used to locate message 5 in the log: its element is the sixth, five element
    // sizes after the header, and holds the offset of the record.
    ASSERT_TRUE(index.Open(log, 0, 1, 0));
    DescrElement e5;
    ASSERT_TRUE(index.ReadElement(CLogDescrFile::kHeaderSize + 5 * CLogDescrFile::kElementSize,
                                  e5));
    index.Close();
    {
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would empty it. The inner block closes the stream, so the changed bytes are in the file
        // before the search reads it.
        std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(e5.offset + 24));
        const uint32_t huge = 0x00FFFFFF; // more than the file holds
        f.write(reinterpret_cast<const char*>(&huge), 4);
    }
    UseLog(log);
    using End = CSearchRecorder::SEnd;
    Params("nothing", "AllColumns", false, false);
    ASSERT_TRUE(Run(0, 0));
    // Message 5 cannot be read, so the search ends at its last readable neighbour: 4 coming from
    // below, 6 coming from above.
    EXPECT_EQ(m_events.end, (End{"nextend", 4, false}));
    ASSERT_TRUE(Run(9, 1));
    EXPECT_EQ(m_events.end, (End{"prevend", 6, false}));
    Params("", "AllColumns", false, true);
    m_logic.SetSearchLogRange("0", "9");
    ASSERT_TRUE(Run(0, 0));
    EXPECT_EQ(m_events.end, (End{"end", 4, false}));
    // Rows read before the cut are still delivered; a failed end does not take them back.
    EXPECT_EQ(m_events.items, Range(0, 4));
    ASSERT_TRUE(Run(0, 1));
    EXPECT_EQ(m_events.end, (End{"end", 6, false})); // the loop's answer was ok 1
    EXPECT_EQ(m_events.items, Range(9, 6));
}

TEST_F(SearchLogicTest, AMissingIndexIsAnOpenFailure) {
    const std::string log = m_home.MakeLog("noidx.vtq", 10, 0, false);
    UseLog(log);
    // Removed only after UseLog has fetched the range, so the search starts normally and meets the
    // missing index itself. The failure arrives as an event, while StartSearchingThread still
    // returns true.
    std::filesystem::remove(std::filesystem::path(log).replace_extension("lif"));
    Params("", "AllColumns", false, true);
    m_logic.SetSearchLogRange("0", "9");
    ASSERT_TRUE(Run(0, 0));
    EXPECT_EQ(m_events.end.kind, "openfailed");
    EXPECT_EQ(m_events.openFailed, log);
}

TEST_F(SearchLogicTest, StopEndsASearchWithTheLastMessageRead) {
    LogGenerator::Result r;
    // Long enough for a stop after the first progress event to fall in the middle of the log.
    UseLog(m_home.MakeLog("stop.vtq", 300000, 0, false, &r));
    for (bool listAll : {false, true}) {
        SCOPED_TRACE(listAll);
        Params("nothing", "AllColumns", false, listAll);
        m_logic.SetSearchLogRange("0", std::to_string(r.lastNumber));
        m_events.Clear();
        ASSERT_TRUE(m_logic.StartSearchingThread(0, 0));
        // The first progress event shows that the search is under way, so the stop interrupts real
        // work.
        ASSERT_TRUE(PumpUntil([&] { return !m_events.progress.empty(); }));
        m_logic.StopSearchingThread();
        // The search counts as over as soon as the stop returns, while its end event still has to
        // be pumped. A stop is no failure: it ends with ok true, at an index short of the last
        // message.
        EXPECT_FALSE(m_logic.IsSearching());
        ASSERT_TRUE(PumpUntil([&] { return m_events.ends > 0; }));
        EXPECT_EQ(m_events.end.kind, listAll ? "end" : "nextend");
        EXPECT_TRUE(m_events.end.ok);
        EXPECT_LT(m_events.end.index, r.lastNumber);
    }
    // The stopped search's end, arriving late, leaves the next search running to its end.
    Params("nothing", "AllColumns", false, true);
    m_logic.SetSearchLogRange("0", std::to_string(r.lastNumber));
    m_events.Clear();
    ASSERT_TRUE(m_logic.StartSearchingThread(0, 0));
    m_logic.StopSearchingThread();
    ASSERT_TRUE(m_logic.StartSearchingThread(0, 0));
    // Two ends are due, one for each start. `end` keeps the latest, which must be the second
    // search reaching the last message; had the late first end stopped it, the index would be
    // smaller.
    ASSERT_TRUE(PumpUntil([&] { return m_events.ends == 2; }, 60000));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"end", r.lastNumber, true}));
}

// The offline log from the bus, and a new log: the running search stops, the dialog resets, the
// next search reads the new file.
TEST_F(SearchLogicTest, FollowsTheLoadedLog) {
    // Created before the first request, because InitOfflineLogInfo gets its answer over the bus.
    CBusAnswers bus;
    CNetworkAgent::Instance()->StartListening(); // the frame's part
    EXPECT_FALSE(m_logic.InitOfflineLogInfo()); // nothing loaded: no answer
    const std::string first = m_home.MakeLog("a.vtq", 300000, 0, false);
    const std::string second = m_home.MakeLog("b.vtq", 50, 7000, false);
    bus.SetLoadedLog(first);
    ASSERT_TRUE(m_logic.InitOfflineLogInfo());
    Params("nothing", "AllColumns", false, false);
    m_events.Clear();
    ASSERT_TRUE(m_logic.StartSearchingThread(0, 0));
    {
        // Send does not use up the creator's reference, so it is given back with DecRef
        // afterwards.
        auto* loading = new CMsgLoadingNewLog();
        loading->Send();
        loading->DecRef();
    }
    {
        auto* loaded = new CMsgNewLogLoaded();
        // The path must be set before Send, as the receiver takes the new log's name from it.
        loaded->m_strLogPath = second;
        loaded->Send();
        loaded->DecRef();
    }
    // The two messages together cause a single reset, and the only end is that of the search on
    // the first log.
    ASSERT_TRUE(PumpUntil([&] { return m_events.resets == 1 && m_events.ends == 1; }));
    EXPECT_FALSE(m_logic.IsSearching());
    EXPECT_TRUE(m_events.end.ok); // stopped
    // The second log holds 7000..7049, so this is its last message. UseLog is not called here: the
    // name and range have to come from the loaded message.
    Params("7049", "Index", true, false);
    ASSERT_TRUE(Run(7000, 0));
    EXPECT_EQ(m_events.end, (CSearchRecorder::SEnd{"found", 7049, true}));
}

} // namespace
