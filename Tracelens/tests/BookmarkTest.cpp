// The bookmark store over generated logs: the file's bytes, reloads, imports, batches and the
// failures to write it.
#include "Tracelens/Bookmark.h"

#include "Cores/tests/TraceTestSupport.h"
#include "Platform/UserNotifier.h"
#include "TracelensTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Checks the bookmark store through its csv file, the events it sends and its map in memory. Bind
// generates a log and works out the path of the csv beside it, NewStore makes a store that reports
// to m_events, and CacheBookmarks ties the store to the log and reads the file if there is one.
// Changes write the file at once, so tests compare its bytes directly or read it into a second
// store and compare the maps. CScriptedBoxes answers message boxes in place of a user.
constexpr uint64_t kHigh = (1ull << 32) + 5; // numbers past 32 bits
// Some column names differ from the field names in memory: "PC Time Stamp" is kept as "PC Time"
// and "Data" as "Message". Lines end with CR and LF.
const std::string kHeaderColumns = "Description,Position,Index,PC Time Stamp,UE Time,"
                                   "SourceModule,Data,Source Task ID, Target Task ID\r\n";

// A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps CR, LF and NUL bytes exactly as given, which the byte comparisons depend on.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The part of the file before its records. For a log from kHigh the second line reads
// LogStart=4294967301. The first line can be replaced to test other spellings.
std::string Header(uint64_t start, uint64_t end, const char* first = "#Bookmark#") {
    return std::string(first) + "\r\nLogStart=" + std::to_string(start) +
           "\r\nLogEnd=" + std::to_string(end) + "\r\n" + kHeaderColumns;
}

std::string Field(const BookmarkRecord& record, const std::string& name) {
    for (const auto& [n, text] : record)
        if (n == name)
            return text;
    // Tells a missing field from one that is present but empty.
    return "<none>";
}

// Answers message boxes from a script (then Cancel/No) and keeps their texts.
class CScriptedBoxes : public Platform::IUserNotifier {
public:
    // Installs itself for its own lifetime and puts the previous notifier back at the end, so a
    // test limits it by scope.
    CScriptedBoxes() { m_previous = Platform::SetUserNotifier(this); }
    ~CScriptedBoxes() override { Platform::SetUserNotifier(m_previous); }
    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        texts.push_back(text);
        // Runs before the answer is returned, so a test can change files while the box is, in
        // effect, still open.
        if (onBox)
            onBox();
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        // The low four bits of the style name the set of buttons. Once the script is used up, the
        // answer is No or Cancel, so a store that asks again after each failed retry comes to an
        // end.
        return (style & 0xF) == Platform::MB_YESNO ? Platform::IDNO : Platform::IDCANCEL;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    std::deque<int> answers;
    std::vector<std::string> texts;
    std::function<void()> onBox;

private:
    Platform::IUserNotifier* m_previous = nullptr;
};

// Turns each event into one text, so a test can compare order and content with a list of strings.
class CEventLog : public IBookmarkEvent {
public:
    void OnBookmarkAdded(uint64_t n) override { events.push_back("added " + std::to_string(n)); }
    void OnBookmarkDescriptionChanged(uint64_t n, const std::string& t) override {
        events.push_back("description " + std::to_string(n) + " " + t);
    }
    void OnBookmarkRemoved(uint64_t n) override {
        events.push_back("removed " + std::to_string(n));
    }
    void OnAllBookmarksRemoved() override { events.push_back("all removed"); }
    void OnGotoBookmark(uint64_t n) override { events.push_back("goto " + std::to_string(n)); }
    void OnBookmarksReloaded() override { events.push_back("reloaded"); }
    void OnBookmarksAdded(const std::vector<uint64_t>& numbers) override {
        std::string e = "batch";
        for (uint64_t n : numbers)
            e += " " + std::to_string(n);
        events.push_back(e);
    }
    void OnBookmarksRemoved(const std::vector<uint64_t>& numbers) override {
        // Keeps the count and not the numbers, unlike the batch of added ones.
        events.push_back("removed " + std::to_string(numbers.size()));
    }
    std::vector<std::string> events;
};

class BookmarkTest : public ::testing::Test {
protected:
    // A bound store over a log of count messages from kHigh.
    void Bind(uint64_t count = 10, bool gaps = false) {
        LogGenerator::Result r;
        m_log = m_home.MakeLog("trace.vtq", count, kHigh, gaps, &r);
        m_first = r.firstNumber;
        m_last = r.lastNumber;
        // Cuts the three letters "vtq" and keeps the dot, so "trace.vtq" leads to "trace.csv" in
        // the same folder.
        m_csv = m_log.substr(0, m_log.size() - 3) + "csv";
    }
    std::unique_ptr<CBookmark> NewStore() {
        auto store = std::make_unique<CBookmark>();
        // All stores of a test share one recorder, so the events of a second store land in the
        // same list.
        store->AddEventSink(&m_events);
        return store;
    }

    CTracelensHome m_home;
    CEventLog m_events;
    std::string m_log, m_csv;
    uint64_t m_first = 0, m_last = 0;
};

TEST(BookmarkParse, QuotedFieldsOfBothForms) {
    struct Case {
        std::string text;
        int result;
        std::string value;
    };
    // The result is the index of the closing quote, or -1 without one. A doubled quote stands for
    // one quote of the text, and a quote followed by a comma closes the field unless it is the
    // second of such a pair. In "a""b", the pair at 2 and 3 gives one quote and the field closes
    // at 5.
    const Case cases[] = {
        {"\"\",rest", 1, ""},
        {"\"abc\",x", 4, "abc"},
        {"\"a\"\"b\",", 5, "a\"b"},
        {"\"\"\",\",", 4, "\","},           // a text that is a quote and a comma
        {"\"a\"\"\",", 4, "a\""},           // a text ending in a quote
        {"\"x \"y\" z\",", 8, "x \"y\" z"}, // written with its quotes single
        {"\"abc", -1, ""},
        {"abc\",", -1, ""},   // no opening quote
        {"\"a\"\",", -1, ""}, // only an escaped quote before the comma
    };
    for (const Case& c : cases) {
        // A value left from before shows that the function clears its output on failure too.
        std::string value = "stale";
        EXPECT_EQ(CBookmark::ParseQuotedField(c.text, value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(BookmarkTest, FileBytesReloadAndFlushAlike) {
    Bind();
    const uint64_t n0 = m_first, n1 = m_first + 1, n9 = m_last;
    // The messages lie at offsets 0, 1 and 9 of a range of 9, which gives 0.0%, 11.1% and 100.0%.
    // The texts hold the hard cases: a quote before a comma, a quoted word and a quote at the end.
    const std::string lines =
        "\"\",0.0%," + std::to_string(n0) + ",10:00:00.000,,,\"a \"\",b\",\r\n" +
        "\"\xD6\xD0 say \"\"hi\"\"\",11.1%," + std::to_string(n1) +
        ",10:00:01.000,01:0002:03:0004,,\"data \"\"q\"\" end\",\r\n" + "\"ends\"\"\",100.0%," +
        std::to_string(n9) + ",10:00:09.000,,,\"ends\"\"\",\r\n";
    const std::string bytes = Header(m_first, m_last) + lines;
    WriteBytes(m_csv, bytes);

    auto store = NewStore();
    ASSERT_TRUE(store->CacheBookmarks(m_log));
    EXPECT_EQ(m_events.events, std::vector<std::string>{"reloaded"});
    EXPECT_EQ(store->LogStart(), m_first);
    EXPECT_EQ(store->LogEnd(), m_last);
    const auto& map = store->Bookmarks();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(Field(map.at(n0), "Message"), "a \",b");
    // The bytes D6 D0 of the file become the UTF-8 bytes E4 B8 AD in memory; the file uses code
    // page 936 and the store UTF-8.
    EXPECT_EQ(Field(map.at(n1), "Description"), "\xE4\xB8\xAD say \"hi\"");
    EXPECT_EQ(Field(map.at(n1), "UE Time"), "01:0002:03:0004");
    EXPECT_EQ(Field(map.at(n1), "Message"), "data \"q\" end");
    EXPECT_EQ(Field(map.at(n9), "Description"), "ends\"");
    EXPECT_EQ(Field(map.at(n9), "Message"), "ends\"");

    store->FlushToFile();
    // Writing unchanged bookmarks must give back the very same bytes, so reading and writing have
    // to agree on quoting, encoding and line ends.
    EXPECT_EQ(ReadBytes(m_csv), bytes);

    // There is no flush after this call, so the file comparison below also proves that a new
    // description is written at once.
    ASSERT_TRUE(store->SetBookmarkDescription(n0, "\xE4\xB8\xAD\","));
    // Only the first line is built anew; the rest is taken over from behind its line end, so the
    // other records must be unchanged.
    const std::string changed = Header(m_first, m_last) + "\"\xD6\xD0\"\",\",0.0%," +
                                std::to_string(n0) + ",10:00:00.000,,,\"a \"\",b\",\r\n" +
                                lines.substr(lines.find("\r\n") + 2);
    EXPECT_EQ(ReadBytes(m_csv), changed);
    auto again = NewStore();
    ASSERT_TRUE(again->CacheBookmarks(m_log));
    EXPECT_EQ(again->Bookmarks(), store->Bookmarks());
}

TEST_F(BookmarkTest, ARecordWithSeveralNonAsciiFieldsIsWrittenFieldByField) {
    Bind();
    auto store = NewStore();
    store->CacheBookmarks(m_log);
    // An emoji has no code page 936 form: "?" in its place, the fields around it intact.
    store->AddOneBookmark(m_first + 3, "\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE6\x96\x87 \"x\"", false);
    const std::string bytes = ReadBytes(m_csv);
    // Offset 3 of a range of 9 gives 33.3%. The search covers the end of one field and the start
    // of the next, so a conversion that shifted bytes would be noticed.
    EXPECT_NE(bytes.find("\"\xD6\xD0?\",33.3%,"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(",\"\xCE\xC4 \"\"x\"\"\",\r\n"), std::string::npos) << bytes;
    auto again = NewStore();
    ASSERT_TRUE(again->CacheBookmarks(m_log));
    const BookmarkRecord& record = again->Bookmarks().at(m_first + 3);
    // What the code page cannot hold is lost in the file: the second store gets the question mark,
    // not the emoji.
    EXPECT_EQ(Field(record, "Description"), "\xE4\xB8\xAD?");
    EXPECT_EQ(Field(record, "Message"), "\xE6\x96\x87 \"x\"");
    EXPECT_EQ(Field(record, "Index"), std::to_string(m_first + 3));
}

TEST_F(BookmarkTest, AddsFromTheLogAndRemoves) {
    Bind(10, true);
    auto store = NewStore();
    // The result is false because there is no file to read, yet the store is bound to the log and
    // the adds below work.
    EXPECT_FALSE(store->CacheBookmarks(m_log)); // no file yet
    // Without a text of its own the bookmark takes the message decoded from the log; the second
    // call supplies one, and it is kept as given.
    store->AddOneBookmark(m_first, "first", "", false);
    store->AddOneBookmark(m_last, "", "own text", false);
    // A reference to the live map, so the checks further down see later changes.
    const auto& map = store->Bookmarks();
    ASSERT_EQ(map.size(), 2u);
    const BookmarkRecord& r0 = map.at(m_first);
    // The order counts as well as the names, since a record is a list of pairs and is compared as
    // such with the one read back.
    const std::vector<std::string> names = {"Description", "Position",     "Index",  "PC Time",
                                            "UE Time",     "SourceModule", "Message"};
    ASSERT_EQ(r0.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(r0[i].first, names[i]);
    EXPECT_EQ(Field(r0, "Description"), "first");
    EXPECT_EQ(Field(r0, "Position"), "0.0%");
    EXPECT_EQ(Field(r0, "Index"), std::to_string(m_first));
    EXPECT_FALSE(Field(r0, "PC Time").empty());
    EXPECT_FALSE(Field(r0, "Message").empty());
    EXPECT_EQ(Field(map.at(m_last), "Position"), "100.0%");
    EXPECT_EQ(Field(map.at(m_last), "Message"), "own text");

    // The file holds both and reads back as the store has them.
    auto reread = NewStore();
    ASSERT_TRUE(reread->CacheBookmarks(m_log));
    EXPECT_EQ(reread->Bookmarks(), store->Bookmarks());

    // Present: kept without the flag, removed with it; a gap is no message.
    store->AddOneBookmark(m_first, "other", "", false);
    EXPECT_EQ(Field(map.at(m_first), "Description"), "first");
    store->AddOneBookmark(m_first, "", "", true);
    EXPECT_EQ(map.count(m_first), 0u);
    // These options must match those of the log made by Bind, or NumberOf would count by another
    // numbering.
    LogGenerator::Options o;
    o.first = kHigh;
    o.gaps = true;
    const uint64_t gap = LogGenerator::NumberOf(9, o) + 1; // the hole after the tenth
    // Declared before the call, so it catches the line written while the number is refused.
    CLogCapture capture;
    store->AddOneBookmark(gap, "", "", false);
    EXPECT_EQ(map.count(gap), 0u);
    EXPECT_FALSE(capture.Matching("do not exist in log file").empty());

    m_events.events.clear();
    store->RemoveBookmark(12345); // not bookmarked: still written and told
    store->RemoveAllBookmarks();
    EXPECT_EQ(m_events.events, (std::vector<std::string>{"removed 12345", "all removed"}));
    // Removing all bookmarks keeps the file and leaves just its header.
    EXPECT_EQ(ReadBytes(m_csv), Header(m_first, m_last));
}

TEST_F(BookmarkTest, BatchSkipsACutRecord) {
    Bind(10);
    // The third record's length word claims more than the file holds.
    CLogDescrFile index;
    ASSERT_TRUE(index.Open(m_log, 0, 1, 0));
    DescrElement e2;
    ASSERT_TRUE(index.ReadElement(48, e2));
    index.Close();
    {
        // The block closes the stream, so the damaged bytes are in the file before the store reads
        // the log.
        std::fstream f(m_log, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(e2.offset + 24);
        const uint32_t huge = 0x00FFFFFF;
        f.write(reinterpret_cast<const char*>(&huge), 4);
    }
    auto store = NewStore();
    store->CacheBookmarks(m_log);
    store->AddOneBookmark(m_first + 2, "", "", false); // half a message is no bookmark
    EXPECT_TRUE(store->Bookmarks().empty());
    // Texts and descriptions belong to the numbers by position. The list of descriptions may be
    // shorter, and the rest then get an empty one. The cut record makes the result false without
    // stopping the others, and the number given twice is added once.
    EXPECT_FALSE(store->AddBatchBookmarks({m_first, m_first + 2, m_first + 4, m_first + 4},
                                          {"", "", "text", "text"}, {"d0"}));
    const auto& map = store->Bookmarks();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(Field(map.at(m_first), "Description"), "d0");
    EXPECT_EQ(Field(map.at(m_first + 4), "Description"), "");
    EXPECT_EQ(Field(map.at(m_first + 4), "Message"), "text");
    // One event for the whole batch, naming just the numbers that were really added.
    EXPECT_EQ(m_events.events, std::vector<std::string>{"batch " + std::to_string(m_first) + " " +
                                                        std::to_string(m_first + 4)});
    // All present: only written again, nobody told.
    m_events.events.clear();
    EXPECT_TRUE(store->AddBatchBookmarks({m_first}, {""}, {}));
    EXPECT_TRUE(m_events.events.empty());
}

TEST_F(BookmarkTest, ImportTable) {
    Bind(10);
    // The third number lies beyond the end of the log, so no import may accept it.
    const uint64_t a = m_first + 1, b = m_first + 2, outside = m_last + 100;
    auto line = [](const std::string& d, uint64_t n) {
        return "\"" + d + "\",1.0%," + std::to_string(n) + ",t,,,\"m\",\r\n";
    };
    struct Case {
        const char* name;
        std::string file; // empty name: no file at the path
        std::deque<int> answers;
        bool ok;
        int error;
        std::vector<std::string> descriptions; // of a and b after the import
        size_t boxes;
    };
    // This file names the range of the bound log. The next one starts one message later, which is
    // enough to count as another log and bring up the question.
    const std::string same =
        Header(m_first, m_last, "#BOOKMARK#") + line("A", a) + line("B", b) + line("X", outside);
    const std::string other = Header(m_first + 1, m_last) + line("A", a) + line("X", outside);
    // An error of -1 means the import left the variable alone. Error 3 marks a file of another log
    // and stays set even when the user answers Yes and the import succeeds. A description is
    // appended to the one already there, so "old" and "A" become "oldA".
    const Case cases[] = {
        {"capital first line, merged into the description", same, {}, true, -1, {"oldA", "B"}, 0},
        {"wrong first line",
         "Bookmark\r\n" + same.substr(same.find('\n') + 1),
         {},
         false,
         2,
         {"old", "<none>"},
         0},
        {"other log, No", other, {Platform::IDNO}, false, 3, {"old", "<none>"}, 1},
        {"other log, Yes", other, {Platform::IDYES}, true, 3, {"oldA", "<none>"}, 1},
        {"missing file", "", {}, false, 0, {"old", "<none>"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the bookmarks written by the case before; otherwise the store would read them
        // and append to them again.
        std::filesystem::remove(m_csv);
        auto store = NewStore();
        store->CacheBookmarks(m_log);
        // Gives one of the imported numbers a description beforehand, so each case shows either a
        // merge or an untouched bookmark.
        store->AddBatchBookmarks({a}, {""}, {"old"});
        const std::string path = m_home.Home() / "import.csv";
        std::filesystem::remove(path);
        if (!c.file.empty())
            WriteBytes(path, c.file);
        CScriptedBoxes boxes;
        boxes.answers = c.answers;
        int error = -1;
        EXPECT_EQ(store->ImportBookmarks(path, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(boxes.texts.size(), c.boxes);
        const auto& map = store->Bookmarks();
        EXPECT_EQ(map.count(outside), 0u);
        EXPECT_EQ(Field(map.at(a), "Description"), c.descriptions[0]);
        // The second number is there only after a successful import of the first file, so it is
        // looked up with care; the first is present in all cases.
        EXPECT_EQ(map.count(b) ? Field(map.at(b), "Description") : "<none>", c.descriptions[1]);
        if (c.ok) {
            // A successful import must also have written the file, which a fresh store proves by
            // reading the same map from it.
            auto reread = NewStore();
            reread->CacheBookmarks(m_log);
            EXPECT_EQ(reread->Bookmarks(), store->Bookmarks());
        }
    }
    auto store = NewStore();
    int error = -1;
    EXPECT_FALSE(store->ImportBookmarks("", error));
    EXPECT_EQ(error, 1);
}

TEST_F(BookmarkTest, ImportAddsADescriptionWhereARecordHasNone) {
    Bind(10);
    const uint64_t a = m_first + 3;
    // The line starts directly with the position. Without an opening quote it is read as a record
    // that has no description field at all.
    WriteBytes(m_csv, Header(m_first, m_last) + "1.0%," + std::to_string(a) + ",t,,,\"m\",\r\n");
    auto store = NewStore();
    ASSERT_TRUE(store->CacheBookmarks(m_log));
    ASSERT_EQ(store->Bookmarks().at(a).front().first, "Position");
    const std::string path = m_home.Home() / "import.csv";
    WriteBytes(path,
               Header(m_first, m_last) + "\"new\",1.0%," + std::to_string(a) + ",t,,,\"m\",\r\n");
    int error = -1;
    ASSERT_TRUE(store->ImportBookmarks(path, error));
    const BookmarkRecord& r = store->Bookmarks().at(a);
    // The new field goes to the front, where a complete record has it, and not to the end; the
    // order matters when records are compared.
    EXPECT_EQ(r.front(), (std::pair<std::string, std::string>{"Description", "new"}));
    EXPECT_EQ(Field(r, "Position"), "1.0%");
}

TEST_F(BookmarkTest, FindsWrapAround) {
    Bind(10);
    auto store = NewStore();
    // An empty store answers -1 in both directions.
    EXPECT_EQ(store->FindNextBookmark(5), -1);
    EXPECT_EQ(store->FindPrevBookmark(5), -1);
    const uint64_t lo = m_first, mid = m_first + 4, hi = m_last;
    store->CacheBookmarks(m_log);
    store->AddBatchBookmarks({lo}, {""}, {});
    // With a single bookmark both searches go round and come back to the number they started from.
    EXPECT_EQ(store->FindNextBookmark(lo), static_cast<int64_t>(lo));
    EXPECT_EQ(store->FindPrevBookmark(lo), static_cast<int64_t>(lo));
    store->AddBatchBookmarks({mid, hi}, {"", ""}, {});
    struct Case {
        uint64_t from;
        uint64_t next, prev;
    };
    // Bookmarks lie at offsets 0, 4 and 9. The search skips the starting number itself and goes
    // round at the ends: after the last comes the first. The start need not be a bookmark, so
    // offset 1 gives 4 and 0. The largest 64-bit number checks that the search does not overflow.
    const Case cases[] = {{lo, mid, hi}, {mid, hi, lo},     {hi, lo, mid},
                          {0, lo, hi},   {lo + 1, mid, lo}, {UINT64_MAX, lo, hi}};
    for (const Case& c : cases) {
        EXPECT_EQ(store->FindNextBookmark(c.from), static_cast<int64_t>(c.next)) << c.from;
        EXPECT_EQ(store->FindPrevBookmark(c.from), static_cast<int64_t>(c.prev)) << c.from;
    }
    m_events.events.clear();
    store->GotoNextBookmark(hi);
    store->GotoPrevBookmark(lo);
    // The two calls go round the ends in opposite directions, and the store only tells its sinks
    // which number to show.
    EXPECT_EQ(m_events.events, (std::vector<std::string>{"goto " + std::to_string(lo),
                                                         "goto " + std::to_string(hi)}));
}

TEST_F(BookmarkTest, AFolderAtTheFileGivesTheBoxAndStays) {
    Bind(10);
    auto store = NewStore();
    store->CacheBookmarks(m_log);
    // A folder in place of the file makes the write fail whatever the rights of the user, and the
    // file inside shows whether the folder was replaced or emptied.
    std::filesystem::create_directory(m_csv);
    WriteBytes(m_csv + "/inside", "kept");
    CScriptedBoxes boxes;
    // Retry leads to a second attempt, which fails the same way. The script is then empty and the
    // second box gets Cancel, hence two boxes.
    boxes.answers = {Platform::IDRETRY}; // then Cancel
    CLogCapture capture;
    store->AddOneBookmark(m_first, "", "", false);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Cannot write " + m_csv + ": Is a directory");
    EXPECT_FALSE(capture.Matching("CBookmark::FlushToFile").empty());
    EXPECT_EQ(ReadBytes(m_csv + "/inside"), "kept");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_home.Home().Path()))
        entries += e.path().filename().string().rfind("trace.csv", 0) == 0;
    EXPECT_EQ(entries, 1u); // no temporary file left beside it
}

TEST_F(BookmarkTest, AFileAnotherWriterHoldsIsKeptUntilRetry) {
    Bind(10);
    auto store = NewStore();
    store->CacheBookmarks(m_log);
    WriteBytes(m_csv, "old");
    int fd = ::open(m_csv.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file and not to the process, so it also blocks the store in
    // this same program when the store opens the file itself.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CScriptedBoxes boxes;
    boxes.answers = {Platform::IDRETRY};
    std::string seen;
    // Reads the file while the lock is still held, then closes the descriptor, which releases it,
    // so the Retry that follows can succeed.
    boxes.onBox = [&] {
        seen = ReadBytes(m_csv);
        ::close(fd); // the other writer lets go
    };
    store->RemoveAllBookmarks();
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The text is compared letter by letter, spelling included.
    EXPECT_EQ(boxes.texts[0],
              "Save bookmarks failed:\n[" + m_csv + "] is being opend.Please close it and retry!");
    // While the lock was held the old content had to stay whole; a store that emptied the file
    // before locking it would fail here.
    EXPECT_EQ(seen, "old");
    EXPECT_EQ(ReadBytes(m_csv), Header(m_first, m_last));
}

TEST_F(BookmarkTest, DamagedLinesAreReadAsFarAsValid) {
    Bind(10);
    const uint64_t a = m_first + 1, b = m_first + 2, c = m_first + 3, d = m_first + 4;
    std::string bytes = Header(m_first, m_last);
    bytes += "\"cut\",1.0%\r\n";                                     // no number
    // 24 digits, while the largest 64-bit number has 20, so the conversion must refuse the value
    // and not wrap round to some other message.
    bytes += "\"bad\",1.0%,123456789012345678901234,t,,,\"m\",\r\n"; // past 64 bits
    bytes += "\"ok\",1.0%," + std::to_string(a) + ",t,,,\"m\",\r\n";
    bytes += "\"\xFF\xFE\",1.0%," + std::to_string(b) + ",t,,,\"m\",\r\n"; // no code page 936
    // The NUL is added as a character, because a string literal given as a plain pointer would end
    // there.
    bytes += std::string("\"nul\",1.0%,") + std::to_string(c) + ",t,,,\"a" + '\0' + "b\",\r\n";
    bytes +=
        "\"huge\",1.0%," + std::to_string(d) + ",t,,,\"" + std::string(3 << 20, 'x') + "\",\r\n";
    // The number is valid and complete, but the line ends right behind it. A number cut short
    // would look the same, so such a line must not become a bookmark.
    bytes += "\"last\",1.0%," + std::to_string(m_last); // cut at the end of the file
    WriteBytes(m_csv, bytes);
    CLogCapture capture;
    auto store = NewStore();
    ASSERT_TRUE(store->CacheBookmarks(m_log));
    const auto& map = store->Bookmarks();
    // Seven lines were written and four are kept; the cut one, the one past 64 bits and the last
    // one are dropped.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(Field(map.at(a), "Message"), "m");
    // Each of the two invalid bytes becomes EF BF BD, the UTF-8 replacement character.
    EXPECT_EQ(Field(map.at(b), "Description"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Field(map.at(c), "Description"), "nul");
    const size_t kept = Field(map.at(d), "Message").size(); // up to the cut, unquoted
    // The message was 3 MB long and the line is cut at about 1 MB, 1048576 bytes. The 28 bytes
    // before the text count towards that limit, which the allowance of 64 covers.
    EXPECT_TRUE(kept > (1u << 20) - 64 && kept < (1u << 20)) << kept;
    EXPECT_EQ(map.count(m_last), 0u);
    // Damage is logged and does not stop the reading: five entries are expected for this file.
    EXPECT_EQ(capture.Matching("CBookmark::CacheBookmarks").size(), 5u);
}

TEST_F(BookmarkTest, ALogOfOneMessageIsAtItsStart) {
    Bind(1);
    auto store = NewStore();
    store->CacheBookmarks(m_log);
    store->AddOneBookmark(m_first, "", "", false);
    ASSERT_EQ(store->Bookmarks().size(), 1u);
    // First and last are the same, so the range is 0 and the share cannot be had by plain
    // division.
    EXPECT_EQ(Field(store->Bookmarks().at(m_first), "Position"), "0.0%");
}

TEST_F(BookmarkTest, ALogWithoutItsExtensionKeepsBookmarksInMemory) {
    LogGenerator::Result r;
    const std::string log = m_home.MakeLog("trace.log", 5, 0, false, &r);
    auto store = NewStore();
    // True although nothing was read, unlike a log with the usual extension whose csv does not
    // exist yet. The empty file name below is what marks this state.
    EXPECT_TRUE(store->CacheBookmarks(log));
    EXPECT_TRUE(store->GetBookmarkFileName().empty());
    CLogCapture capture;
    // The bookmark is added to the map as usual; just the writing is skipped, with a line in the
    // log.
    store->AddOneBookmark(1, "", "", false);
    EXPECT_EQ(store->Bookmarks().size(), 1u);
    EXPECT_FALSE(capture.Matching("LogFile name is empty.").empty());
    // No file may appear under the name that cutting the extension would have given.
    EXPECT_FALSE(std::filesystem::exists(m_home.Home() / "trace.csv"));
}

} // namespace
