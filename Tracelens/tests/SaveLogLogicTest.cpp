// Saving a range of a generated log as text or CSV: golden files, the CSV read back by Python's
// csv module, ranges at the ends and in holes, one converting thread against many, an index or
// log that does not open, a cut record, stop, refused outputs and the log from the bus.
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/SaveLogLogic.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

// The path comes from this source file, so the tests compare with, and can rewrite, the golden
// files in the source tree and not copies in a build folder.
const std::filesystem::path kGoldenFolder = std::filesystem::path(__FILE__).parent_path() / "data";

class CSaveRecorder : public ILogProcessEvent {
public:
    void OnSaveProgress(uint64_t index) override { progress.push_back(index); }
    void OnSaveBegin(uint64_t first, uint64_t last) override { begins.push_back({first, last}); }
    void OnSaveEnd(uint64_t index, bool ok) override {
        endIndex = index;
        endOk = ok;
        ++ends;
    }
    // Assigning a fresh object resets the counters and lists together. The recorder's address
    // stays the same, so it remains subscribed.
    void Clear() { *this = CSaveRecorder(); }

    // A counter rather than a flag, so that a second end for the same save is noticed.
    int ends = 0;
    uint64_t endIndex = 0;
    bool endOk = false;
    std::vector<uint64_t> progress;
    std::vector<std::pair<uint64_t, uint64_t>> begins;
};

// Binary mode keeps CR LF as stored. A file that does not open gives an empty string, the same as
// an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Nobody holds the file open: an exclusive open succeeds.
bool IsClosed(const std::string& path) {
    Platform::File probe;
    // False means that the open failed for whatever reason, so a false result alone does not prove
    // that somebody still holds the file.
    return probe.Open(path, Platform::File::modeReadWrite | Platform::File::shareExclusive);
}

// The CSV's rows as Python's csv module reads them (strict UTF-8).
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string& path) {
    // Fields are printed in hex, so commas, quotes and line breaks inside them cannot disturb the
    // one line per row. The count in front tells an empty row, "0:", from a row with one empty
    // field, "1:".
    const std::string script = "import csv,sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    for row in csv.reader(f):\n"
                               "        print(str(len(row)) + ':' + ','.join(x.encode().hex() "
                               "for x in row))\n";
    const std::string scriptPath = path + ".py";
    // The temporary stream is destroyed at the end of this statement, so the script is fully
    // written and closed before Python starts.
    std::ofstream(scriptPath) << script;
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(("python3 '" + scriptPath + "' '" + path + "'").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "python3 does not start";
        return rows;
    }
    char buffer[1 << 16];
    std::string out;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // Python leaves with a nonzero status when the file is not valid UTF-8, so this checks the
    // encoding as well as that the program ran.
    EXPECT_EQ(pclose(pipe), 0) << "python3 and its csv module are needed";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        const size_t count = std::stoul(line.substr(0, colon));
        std::vector<std::string> row;
        std::istringstream fields(line.substr(colon + 1));
        std::string hex;
        // The count drives the loop, so a trailing empty field is kept: "2:61," gives "a" and an
        // empty text.
        while (row.size() < count) {
            std::getline(fields, hex, ',');
            std::string text;
            // Two hex digits make one byte, and the bytes are joined unchanged, so the text is
            // UTF-8 as in the file.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            row.push_back(text);
        }
        rows.push_back(row);
    }
    return rows;
}

class SaveLogLogicTest : public ::testing::Test {
protected:
    void SetUp() override { m_logic.AddSink(&m_events); }
    // m_events is declared after m_logic and so is destroyed before it; removing the sink here
    // keeps the logic from holding a pointer to a dead recorder.
    void TearDown() override { m_logic.RemoveSink(&m_events); }

    // A log of count messages from first, with texts planted in the message of some numbers.
    std::string MakeLog(const std::string& name, uint64_t count, uint64_t first, bool gaps,
                        const std::string& plantText = {}, std::vector<uint64_t> plantAt = {},
                        LogGenerator::Result* out = nullptr) {
        LogGenerator::Options o;
        o.logPath = m_home.Home() / name;
        o.count = count;
        o.first = first;
        o.gaps = gaps;
        o.plantText = plantText;
        o.plantAt = std::move(plantAt);
        o.reportsPath = m_home.Home() / "reports.txt";
        LogGenerator::Result result;
        std::string error;
        EXPECT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        if (out)
            *out = result;
        // The database is loaded with the first log of a test; further logs in the same test use
        // it as it is.
        if (!m_databaseLoaded)
            m_databaseLoaded = CConverterManager::Instance(0)->LoadDataBase(o.reportsPath);
        EXPECT_TRUE(m_databaseLoaded);
        return o.logPath;
    }
    // The range is read from the log's files here, so tests that delete or damage one of them call
    // this before the deletion, or after damage that leaves the range readable.
    void UseLog(const std::string& log) {
        uint64_t first = 0, last = 0;
        ASSERT_TRUE(ToolHelp::GetLogRange(log, first, last));
        m_logic.SetLogFileInfo(log, first, last);
    }
    std::string Output(int format) const {
        // The two formats have different names, so a save in one does not overwrite the other's
        // output within a test.
        return m_home.Home() / (format == CSaveLogLogic::kCsv ? "out.csv" : "out.txt");
    }
    // Saves and waits for the single end; the file's bytes.
    std::string Save(int format, uint64_t from, uint64_t to,
                     const std::vector<std::string>& columns, unsigned workers = 0) {
        // The recorder is cleared before the start, so what it holds afterwards belongs to this
        // save. The checks here also apply to saves that end with ok 0: a single end, no save
        // running and the output closed.
        m_events.Clear();
        m_logic.SetWorkerCount(workers);
        m_logic.SetSaveRange(from, to);
        m_logic.SetColumnNames(columns);
        EXPECT_TRUE(m_logic.SaveLogToTextOrCSV(format, Output(format)));
        EXPECT_TRUE(PumpUntil([&] { return m_events.ends > 0; }, 60000));
        PumpUntil([] { return false; }, 20); // a second end would show
        EXPECT_EQ(m_events.ends, 1);
        EXPECT_FALSE(m_logic.IsSaving());
        EXPECT_TRUE(IsClosed(Output(format)));
        return ReadFile(Output(format));
    }

    CTracelensHome m_home;
    bool m_databaseLoaded = false;
    CSaveLogLogic m_logic;
    CSaveRecorder m_events;
};

// Numbers past 2^32; every message text holds commas, message 4294967296 also a quote, CR LF, a
// tab and a CJK character (UTF-8 as it is). Columns in a chosen order, one that no message has.
TEST_F(SaveLogLogicTest, TextAndCsvMatchTheirGoldenFiles) {
    // This is two below 2^32, so the log's eight numbers are 4294967294 to 4294967301. The save
    // takes the inner six, which leaves one message unsaved at either end and crosses the limit
    // after its first row.
    const uint64_t first = 4294967294ull;
    const std::string log =
        MakeLog("golden.vtq", 8, first, false, "say \"hi\", 中 then\r\nbye\tx", {first + 2});
    UseLog(log);
    const std::vector<std::string> columns = {"Index",   "Message",    "Nope", "UE Time",
                                              "PC Time", "ModuleName", "Hex"};
    for (int format : {CSaveLogLogic::kText, CSaveLogLogic::kCsv}) {
        SCOPED_TRACE(format);
        const std::string saved = Save(format, first + 1, first + 6, columns);
        EXPECT_EQ(m_events.begins, (std::vector<std::pair<uint64_t, uint64_t>>{
                                       {first + 1, first + 6}}));
        EXPECT_EQ(m_events.endIndex, first + 6);
        EXPECT_TRUE(m_events.endOk);
        const auto golden =
            kGoldenFolder / (format == CSaveLogLogic::kCsv ? "SaveLogGolden.csv" : "SaveLogGolden.txt");
        // With this variable set the golden file is rewritten first and the comparison then reads
        // back the same bytes. Such a run checks nothing; the changed golden files have to be
        // looked at by hand.
        if (std::getenv("ORVA_WRITE_GOLDEN"))
            std::ofstream(golden, std::ios::binary) << saved;
        EXPECT_EQ(saved, ReadFile(golden));
    }
}

// Every field of every message as a single converting loop gives it, against what Python reads.
TEST_F(SaveLogLogicTest, PythonReadsTheCsvAsTheMessagesConvert) {
    LogGenerator::Result r;
    const std::string log = MakeLog("python.vtq", 3000, 5, true, "q\"u,o\rt\ne\"", {5, 905, 2000},
                                    &r);
    UseLog(log);
    const std::vector<std::string>& columns = CColumnData::DefinedNames();
    Save(CSaveLogLogic::kCsv, r.firstNumber, r.lastNumber, columns, 4);
    EXPECT_TRUE(m_events.endOk);

    std::vector<std::vector<std::string>> expected;
    // The expected table is built from the log itself, read once from front to back without the
    // save's threads. That way both the converted text and the order of rows are compared.
    expected.push_back(columns);
    expected.back().push_back(""); // the separator after the last column
    expected.push_back({});        // the empty line after the header
    std::vector<COneField> fields;
    // The fields follow the same column order as the save, with the types taken from the names.
    for (size_t i = 0; i < columns.size(); ++i)
        fields.push_back({columns[i], CColumnData::TypeOfName(columns[i]),
                          static_cast<int16_t>(i), 10});
    CMessageConverter converter;
    CLogFile file;
    ASSERT_TRUE(file.Open(log, 0, 0, 1));
    // Reading starts behind the file header, at the first record; the loop then relies on each
    // read moving on to the next.
    file.Seek(static_cast<int64_t>(CLogFile::kFirstRecord), Platform::File::begin);
    for (uint64_t i = 0; i < r.records; ++i) {
        CKEVOMessage message;
        ASSERT_TRUE(file.GetNextMessage(message));
        EventRow row;
        converter.ParseMessage(&message, fields, row);
        std::vector<std::string> line;
        for (const std::string& name : columns) {
            std::string text = row.Get(name);
            // The save writes commas inside a field as semicolons, so the expectation does the
            // same. Quotes and line breaks are left alone, since the CSV quoting has to carry them
            // through.
            std::replace(text.begin(), text.end(), ',', ';');
            line.push_back(text);
        }
        line.push_back("");
        expected.push_back(line);
    }
    file.Close();
    const auto rows = ReadCsvWithPython(Output(CSaveLogLogic::kCsv));
    // The sizes are compared first, so that indexing expected below stays in range. There are 3000
    // messages and the two rows for the header and the empty line.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], expected[i]) << "row " << i;
    // Row 2 is the first message, number 5, where the text was planted. Spelling it out guards
    // against both sides losing a character in the same way: just the comma may have changed.
    EXPECT_NE(rows[2][5].find("name q\"u;o\rt\ne\""), std::string::npos) << rows[2][5];
}

// Messages 0..9, 11..20, 23..32 (holes after every tenth). Lines hold the index and an empty
// field: what the save covers is read off them.
TEST_F(SaveLogLogicTest, RangesAtTheEndsAndInHoles) {
    UseLog(MakeLog("holes.vtq", 30, 0, true));
    std::vector<uint64_t> all;
    // Of the 33 numbers 0 to 32, three are holes, which leaves the log's 30 messages.
    for (uint64_t n = 0; n <= 32; ++n)
        if (n != 10 && n != 21 && n != 22)
            all.push_back(n);
    struct SCase {
        const char* name;
        uint64_t from, to;
        std::vector<uint64_t> saved;
        uint64_t endIndex;
        bool ok;
    };
    // A range with equal ends saves nothing, although message 5 exists, and still ends well. A
    // start past the log fails, with the start itself as end index. An end in a hole runs on to
    // the next message: 7 to 10 saves 7, 8, 9 and 11.
    const std::vector<SCase> cases = {
        {"from equal to to", 5, 5, {}, 5, true},
        {"the whole log", 0, 32, all, 32, true},
        {"to past the log", 23, 1000, {23, 24, 25, 26, 27, 28, 29, 30, 31, 32}, 32, true},
        {"to in a hole: the next message ends it", 7, 10, {7, 8, 9, 11}, 11, true},
        {"from in a hole: the next message begins it", 21, 25, {23, 24, 25}, 25, true},
        {"from at the first message", 0, 3, {0, 1, 2, 3}, 3, true},
        {"from past the log", 40, 50, {}, 40, false},
        {"from above to", 9, 3, {}, 9, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A separator follows every column, the last one too, and an empty line follows the
        // header. Even a save without rows leaves these two lines.
        std::string expected = "Index\tNope\t\r\n\r\n";
        for (uint64_t n : c.saved)
            expected += std::to_string(n) + "\t\t\r\n";
        EXPECT_EQ(Save(CSaveLogLogic::kText, c.from, c.to, {"Index", "Nope"}), expected);
        EXPECT_EQ(m_events.endIndex, c.endIndex);
        EXPECT_EQ(m_events.endOk, c.ok);
        // A failed save reports no beginning.
        ASSERT_EQ(m_events.begins.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            // The beginning names the first message really saved but the end as it was asked for:
            // 21 to 25 reports 23 and 25, and 7 to 10 reports 10 although 11 is the last one
            // written.
            EXPECT_EQ(m_events.begins[0],
                      std::make_pair(c.saved.empty() ? c.from : c.saved.front(), c.to));
        }
    }
}

TEST_F(SaveLogLogicTest, OneThreadAndManyWriteTheSameBytes) {
    LogGenerator::Result r;
    UseLog(MakeLog("many.vtq", 50000, 1, true, "", {}, &r));
    for (int format : {CSaveLogLogic::kText, CSaveLogLogic::kCsv}) {
        SCOPED_TRACE(format);
        const std::string one =
            Save(format, r.firstNumber, r.lastNumber, CColumnData::DefinedNames(), 1);
        // One line per message and two for the header and the empty line. A line break inside a
        // field or a missing row would change the count.
        EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 50000 + 2);
        // Seven converting threads finish their parts in no fixed order, so equal bytes show that
        // the rows are put back in the log's order before writing.
        EXPECT_EQ(Save(format, r.firstNumber, r.lastNumber, CColumnData::DefinedNames(), 7), one);
        EXPECT_FALSE(m_events.progress.empty());
        // Save clears the recorder, so this is the progress of the run with seven threads: it must
        // not go backwards, though it may repeat a value.
        EXPECT_TRUE(std::is_sorted(m_events.progress.begin(), m_events.progress.end()));
    }
}

// The save ends with ok 0 and every file closed; the output keeps only its header.
TEST_F(SaveLogLogicTest, AnIndexOrLogThatDoesNotOpenEndsWithOkZero) {
    struct SCase {
        const char* name;
        const char* remove; // the extension of the file taken away
        const char* logged;
    };
    const std::vector<SCase> cases = {
        {"missing index", "lif", "Open description file=["},
        {"missing log", "vtq", "Thread exit due to open file=["},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is made anew for each case, because the case before deleted one of its two
        // files.
        const std::string log = MakeLog("gone.vtq", 10, 0, false);
        UseLog(log);
        // The file goes after UseLog, which needs it for the range; the save then meets the loss
        // by itself.
        std::filesystem::remove(std::filesystem::path(log).replace_extension(c.remove));
        CLogCapture capture;
        EXPECT_EQ(Save(CSaveLogLogic::kText, 0, 9, {"Index"}), "Index\t\r\n\r\n");
        EXPECT_FALSE(m_events.endOk);
        EXPECT_EQ(m_events.endIndex, 0u);
        EXPECT_TRUE(m_events.begins.empty());
        const auto lines = capture.Matching(LOG_LOCATION("CSaveLogLogic", "ProcessPartLog"));
        // The line must appear exactly once, and its text tells which of the two opens failed.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& t) {
                                    return t.find(c.logged) != std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(lines);
        // The index is still there in this case alone. It must not be left open when the log
        // cannot be opened.
        if (std::string(c.remove) == "vtq") {
            EXPECT_TRUE(IsClosed(std::filesystem::path(log).replace_extension("lif")));
        }
    }
}

TEST_F(SaveLogLogicTest, ACutRecordEndsWithOkZeroAndTheRowsBeforeIt) {
    const std::string log = MakeLog("cut.vtq", 10, 0, false);
    CLogDescrFile index;
    ASSERT_TRUE(index.Open(log, 0, 1, 0));
    DescrElement e5;
    ASSERT_TRUE(
        index.ReadElement(CLogDescrFile::kHeaderSize + 5 * CLogDescrFile::kElementSize, e5));
    index.Close();
    {
        std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(e5.offset + 24));
        const uint32_t huge = 0x00FFFFFF; // a payload longer than the file holds
        f.write(reinterpret_cast<const char*>(&huge), 4);
    }
    UseLog(log);
    // Messages 0 to 4 lie before the damage and must all be written. The end index is the last
    // good one, 4.
    EXPECT_EQ(Save(CSaveLogLogic::kCsv, 0, 9, {"Index"}), "Index,\r\n\r\n0,\r\n1,\r\n2,\r\n3,\r\n4,\r\n");
    EXPECT_FALSE(m_events.endOk);
    EXPECT_EQ(m_events.endIndex, 4u);
    EXPECT_TRUE(IsClosed(log));
    EXPECT_TRUE(IsClosed(std::filesystem::path(log).replace_extension("lif")));
}

TEST_F(SaveLogLogicTest, StopEndsTheSaveWithTheRowsReadSoFar) {
    LogGenerator::Result r;
    // The log is large so that the save is still running when it is stopped.
    const std::string log = MakeLog("stop.vtq", 500000, 0, false, "", {}, &r);
    UseLog(log);
    m_logic.SetSaveRange(0, r.lastNumber);
    m_logic.SetColumnNames(CColumnData::DefinedNames());
    const std::string out = Output(CSaveLogLogic::kText);
    ASSERT_TRUE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, out));
    EXPECT_TRUE(m_logic.IsSaving());
    // One save at a time.
    EXPECT_FALSE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kCsv, Output(CSaveLogLogic::kCsv)));
    // The first progress event shows that messages have been read, so the stop falls inside the
    // work and not before it.
    ASSERT_TRUE(PumpUntil([&] { return !m_events.progress.empty(); }));
    m_logic.StopSavingThread();
    // After a stop the save no longer counts as running, although its end has not yet reached the
    // sink; the wait below collects that end.
    EXPECT_FALSE(m_logic.IsSaving());
    ASSERT_TRUE(PumpUntil([&] { return m_events.ends > 0; }));
    // Stopping is not a failure: ok stays true, and the end index tells how far the save got.
    EXPECT_TRUE(m_events.endOk);
    EXPECT_LT(m_events.endIndex, r.lastNumber);
    EXPECT_TRUE(IsClosed(out));
    EXPECT_TRUE(IsClosed(log));
    // Every message read is written, in order.
    const std::string saved = ReadFile(out);
    // Numbers start at 0, so endIndex + 1 messages were read; the header and the empty line add 2.
    // With endIndex 99 the file has 102 lines.
    EXPECT_EQ(static_cast<uint64_t>(std::count(saved.begin(), saved.end(), '\n')),
              m_events.endIndex + 1 + 2);
    // The file ends with a line break at size - 1. Searching back from size - 2 skips it and finds
    // the break before the last line, which starts one further on.
    const size_t lastLine = saved.rfind('\n', saved.size() - 2) + 1;
    const std::string last = saved.substr(lastLine);
    // The tabs on both sides make it a whole field, so 123 is not found inside 1234.
    EXPECT_NE(last.find("\t" + std::to_string(m_events.endIndex) + "\t"), std::string::npos)
        << last;
}

// A save whose worker has ended still counts until the UI thread has handled its end: a second
// save started in between would have that end taken for its own.
TEST_F(SaveLogLogicTest, ASaveCountsUntilItsEndIsHandled) {
    UseLog(MakeLog("quick.vtq", 10, 0, false));
    m_logic.SetSaveRange(0, 9);
    m_logic.SetColumnNames({"Index"});
    const std::string out = Output(CSaveLogLogic::kText);
    ASSERT_TRUE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, out));
    // The worker closes the output before its end is posted; no event is run meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeping replaces PumpUntil here, since pumping would deliver the end and leave nothing to
    // test. The deadline keeps a save that does not finish from hanging the test.
    while (!IsClosed(out) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(IsClosed(out));
    // The output is closed, so the worker has done its writing, yet the save still counts and a
    // second one is refused.
    EXPECT_TRUE(m_logic.IsSaving());
    EXPECT_FALSE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kCsv, Output(CSaveLogLogic::kCsv)));
    ASSERT_TRUE(PumpUntil([&] { return m_events.ends == 1; }));
    EXPECT_FALSE(m_logic.IsSaving());
    // Once the end has been handled a new save starts normally and gets its own range and its own
    // end.
    EXPECT_EQ(Save(CSaveLogLogic::kCsv, 8, 9, {"Index"}), "Index,\r\n\r\n8,\r\n9,\r\n");
}

TEST_F(SaveLogLogicTest, AnOutputThatCannotBeWrittenIsRefusedWithABox) {
    UseLog(MakeLog("refused.vtq", 10, 0, false));
    m_logic.SetSaveRange(0, 9);
    m_logic.SetColumnNames({"Index"});
    const std::string held = m_home.Home() / "held.txt";
    Platform::File other;
    // The exclusive open stands for another program that has the output open. It lasts until the
    // test ends, so the save meets it.
    ASSERT_TRUE(other.Open(held, Platform::File::modeWrite | Platform::File::modeCreate |
                                     Platform::File::shareExclusive));
    const std::string folder = m_home.Home() / "folder.txt";
    // A folder with the output's name gives the other kind of failure, one the system reports by
    // its own error text.
    std::filesystem::create_directory(folder);
    struct SCase {
        std::string path;
        std::string box;
    };
    const std::vector<SCase> cases = {
        {held, "Tracelens:\nSave Log failed:\n[" + held +
                   "] is being opend,please close it and retry!"},
        {folder, "Tracelens:\nCannot write " + folder + ": Is a directory"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        CNotifierCapture boxes;
        CLogCapture capture;
        // Each case starts with an empty recorder and its own captures, so the box and the log
        // line counted belong to this refusal.
        m_events.Clear();
        EXPECT_FALSE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, c.path));
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.box});
        EXPECT_FALSE(m_logic.IsSaving());
        EXPECT_EQ(capture.Matching(LOG_LOCATION("CSaveLogLogic", "SaveLogToTextOrCSV")).size(),
                  1u);
        // A refused save did not begin, so it must not send an end either. The 20 ms give a wrong
        // one time to show.
        PumpUntil([] { return false; }, 20);
        EXPECT_EQ(m_events.ends, 0);
    }
    EXPECT_EQ(ReadFile(held), ""); // the other writer's file untouched
}

// A write that fails half way (the file size limit) ends the save with ok 0, one box, the file
// closed.
TEST_F(SaveLogLogicTest, AWriteThatFailsEndsTheSaveWithABox) {
    LogGenerator::Result r;
    // The log is generated before the limit is set, because the limit holds for the whole process
    // and would stop the generator's files too.
    UseLog(MakeLog("big.vtq", 20000, 0, false, "", {}, &r));
    const std::string out = Output(CSaveLogLogic::kText);
    CNotifierCapture boxes;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored
    // the write fails with an error instead, and that is what the save has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Just the soft limit is lowered, to 262144 bytes. The hard limit stays, so the old value can
    // be set again without special rights.
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    m_events.Clear();
    m_logic.SetSaveRange(0, r.lastNumber);
    m_logic.SetColumnNames(CColumnData::DefinedNames());
    // The results are kept in variables and asserted later: an assert that returned here would
    // leave the limit and the ignored signal in place for the tests that follow.
    const bool started = m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, out);
    const bool ended = started && PumpUntil([&] { return m_events.ends > 0; }, 60000);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(m_events.endOk);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Tracelens:\nCannot write " + out +
                                                      ": File too large"});
    EXPECT_FALSE(m_logic.IsSaving());
    EXPECT_TRUE(IsClosed(out));
    // Whatever was written before the failure may stay, but it cannot pass the limit.
    EXPECT_LE(std::filesystem::file_size(out), 256u * 1024u);
}

// Offline the log comes from the bus; a new log stops a running save and becomes the next one's.
TEST_F(SaveLogLogicTest, FollowsTheLoadedLog) {
    CBusAnswers bus;
    CNetworkAgent::Instance()->StartListening(); // the frame's part
    {
        CNotifierCapture boxes;
        EXPECT_FALSE(m_logic.PrepareSave(false)); // nothing loaded
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                                     "Tracelens:\nError: Get log file name=[] and log "
                                     "range[0-0] failed!"});
    }
    LogGenerator::Result r;
    // The log is large so that the save started below is still running when the next log is
    // announced.
    const std::string first = MakeLog("a.vtq", 500000, 0, false, "", {}, &r);
    const std::string second = MakeLog("b.vtq", 50, 7000, false);
    bus.SetLoadedLog(first);
    ASSERT_TRUE(m_logic.PrepareSave(false));
    // The start values are the wrong way round on purpose, so the checks fail if the call leaves
    // them alone.
    uint64_t from = 1, to = 0;
    m_logic.GetLogRange(from, to);
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, r.lastNumber);
    m_logic.SetSaveRange(0, r.lastNumber);
    m_logic.SetColumnNames({"Index"});
    ASSERT_TRUE(m_logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, Output(CSaveLogLogic::kText)));
    {
        // This announcement comes while the save runs; the save must stop because of it, without a
        // call from the test.
        auto* loading = new CMsgLoadingNewLog();
        loading->Send();
        loading->DecRef();
    }
    {
        auto* loaded = new CMsgNewLogLoaded();
        // The bus still answers with the first log, so the new path can come from this message
        // alone.
        loaded->m_strLogPath = second;
        loaded->Send();
        loaded->DecRef();
    }
    ASSERT_TRUE(PumpUntil([&] { return m_events.ends == 1; }));
    EXPECT_FALSE(m_logic.IsSaving());
    // An end below the last number shows that the save was stopped and did not simply finish.
    EXPECT_LT(m_events.endIndex, r.lastNumber);
    EXPECT_EQ(m_logic.GetLogPath(), second);
    m_logic.GetLogRange(from, to);
    EXPECT_EQ(from, 7000u);
    EXPECT_EQ(to, 7049u);
    std::string expected = "Index\t\r\n\r\n";
    for (uint64_t n = 7000; n <= 7049; ++n)
        expected += std::to_string(n) + "\t\r\n";
    // The same logic object saves the new log completely, so nothing of the stopped save is left
    // over in it.
    EXPECT_EQ(Save(CSaveLogLogic::kText, 7000, 7049, {"Index"}), expected);
}

} // namespace
