// Extraction of message ranges from generated logs: whole logs byte for byte, single records,
// ranges that start or end in a hole of the numbering, and the refusals.
#include "Logger/LogExtractor.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/tests/TempHome.h"
#include "Logger/tests/BoxRecorder.h"
#include "Platform/UserNotifier.h"
#include "tools/loggen/LogGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps progress values and status texts in the order they arrive, so a test can compare the whole
// sequence. No window stands behind it, hence the null handle.
class RecordingView : public IExtractView {
public:
    void SetProgress(int percent) override { percents.push_back(percent); }
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void* ProgressWindow() override { return nullptr; }
    std::vector<int> percents;
    std::vector<std::string> statuses;
};

// Binary mode keeps newline translation out of the byte comparison. A file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects the message numbers in file order by reading the log itself, independently of its
// index. A log that does not open gives an empty list.
std::vector<uint64_t> Numbers(const std::string& log) {
    std::vector<uint64_t> numbers;
    CLogFile file;
    if (!file.Open(log, 0, 0, 1))
        return numbers;
    CKEVOMessage m;
    while (file.GetNextMessage(m))
        numbers.push_back(m.m_MessageNumber);
    file.Close();
    return numbers;
}

// Gives each test its own temporary home and collects message boxes instead of showing them.
class LogExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        m_previous = Platform::SetUserNotifier(&m_boxes);
    }
    void TearDown() override {
        // The earlier notifier is put back before the fixture, and m_boxes with it, is destroyed;
        // otherwise the installed pointer would dangle.
        Platform::SetUserNotifier(m_previous);
        m_home.reset();
    }
    std::string Make(const std::string& name, uint64_t count, uint64_t first, bool gaps) {
        LogGenerator::Options o;
        o.logPath = *m_home / name;
        o.count = count;
        o.first = first;
        o.gaps = gaps;
        o.description = "extract me";
        LogGenerator::Result r;
        std::string error;
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a string. A failed generation is recorded and the
        // path is still returned.
        EXPECT_TRUE(LogGenerator::Generate(o, r, error)) << error;
        return o.logPath;
    }

    std::unique_ptr<CTempHome> m_home;
    CBoxRecorder m_boxes;
    Platform::IUserNotifier* m_previous = nullptr;
};

TEST_F(LogExtractorTest, WholeRangeReproducesTheLogAndItsIndex) {
    // Numbers past 2^32 and blocks of 32 KiB that do not divide the records.
    const std::string log = Make("big.vtq", 5000, (1ull << 32) - 100, false);
    const std::string out = CLogExtractor::OutputPathOf(log);
    EXPECT_EQ(out, *m_home / "big__Extracted.vtq");
    RecordingView view;
    // 5000 messages starting at 2^32 - 100 end at 2^32 - 100 + 4999 = 2^32 + 4899, so the request
    // covers exactly the whole log.
    ASSERT_EQ(CLogExtractor::Extract(log, (1ull << 32) - 100, (1ull << 32) + 4899, out, &view), 1);
    EXPECT_EQ(ReadFile(out), ReadFile(log));
    EXPECT_EQ(ReadFile(*m_home / "big__Extracted.lif"), ReadFile(*m_home / "big.lif"));
    // An ASSERT, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(view.percents.empty());
    EXPECT_EQ(view.percents.back(), 100);
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"Extracting messages...",
                                                       "Creating log index file...", "DONE!"}));
    CLogFile extracted;
    ASSERT_EQ(extracted.Open(out, 0, 0, 1), 1);
    EXPECT_EQ(extracted.GetFileDescription(), "extract me");
    extracted.Close();
}

TEST_F(LogExtractorTest, RangesTakeTheElementsInside) {
    // Numbers 1..10, then a hole of 1 after every tenth message, and so on.
    const std::string log = Make("gaps.vtq", 100, 1, true);
    // The expected results are built from the numbers really in the log, so the cases below do not
    // repeat the generator's rule for holes.
    const std::vector<uint64_t> all = Numbers(log);
    ASSERT_EQ(all.size(), 100u);
    struct Case {
        const char* name;
        uint64_t from, to;
        std::vector<uint64_t> expected; // empty: the extraction fails
    };
    // Both ends are inclusive and holes drop out by themselves: between(11, 20) starts at 12,
    // because 11 is not in the log, and between(1, 11) ends at 10.
    auto between = [&](uint64_t from, uint64_t to) {
        std::vector<uint64_t> v;
        for (uint64_t n : all)
            if (n >= from && n <= to)
                v.push_back(n);
        return v;
    };
    // all[9] = 10 is followed by the hole 11, all[10] = 12.
    ASSERT_EQ(all[9], 10u);
    ASSERT_EQ(all[10], 12u);
    const std::vector<Case> cases = {
        {"one record", 5, 5, {5}},
        {"starts in a hole", 11, 20, between(11, 20)},
        {"ends in a hole", 1, 11, between(1, 11)},
        {"the last record", all.back(), all.back(), {all.back()}},
        {"only a hole", 11, 11, {}},
        {"above the log", all.back() + 1, all.back() + 50, {}},
        {"reversed", 20, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = *m_home / (std::string(c.name) + ".vtq");
        RecordingView view;
        const int result = CLogExtractor::Extract(log, c.from, c.to, out, &view);
        if (c.expected.empty()) {
            EXPECT_EQ(result, 0);
            // The failure text is the only status expected, so a range without messages must be
            // refused before "Extracting messages..." is reported.
            EXPECT_EQ(view.statuses, std::vector<std::string>{"Extracting failed!"});
            continue;
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(Numbers(out), c.expected);
        // The output's index must report the numbers that were extracted and not the bounds asked
        // for: the request 11 to 20 has to give 12 as its first.
        CLogDescrFile index;
        ASSERT_EQ(index.Open(out, 0, 0, 0), 1);
        uint64_t first = 0, last = 0;
        ASSERT_EQ(index.GetMessageRange(first, last), 1);
        EXPECT_EQ(first, c.expected.front());
        EXPECT_EQ(last, c.expected.back());
    }
    // Ranges that select nothing fail through the status text alone; no case here may raise a
    // message box.
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(LogExtractorTest, MissingIndexOrOutputFolderIsRefusedWithItsBox) {
    const std::string log = Make("a.vtq", 10, 1, false);
    RecordingView view;
    // The index still exists for this call, so only the missing folder can make it fail. The index
    // is removed afterwards for the second refusal, and the boxes are compared in that order.
    EXPECT_EQ(CLogExtractor::Extract(log, 1, 5, *m_home / "no/such/folder/x.vtq", &view), 0);
    fs::remove(*m_home / "a.lif");
    EXPECT_EQ(CLogExtractor::Extract(log, 1, 5, *m_home / "x.vtq", &view), 0);
    EXPECT_EQ(m_boxes.Texts(),
              (std::vector<std::string>{"Create vtq file failed", "Open ILD file failed"}));
}

TEST(LogExtractorRange, UnsignedBounds) {
    const uint64_t big = ~0ull;
    // The first two arguments are the log's bounds and the last two the requested range, all
    // inclusive. The refusals are one below the start, one past the end, and a start above its
    // end.
    EXPECT_TRUE(CLogExtractor::IsValidRange(1, 10, 1, 10));
    EXPECT_TRUE(CLogExtractor::IsValidRange(1, 10, 4, 4));
    EXPECT_FALSE(CLogExtractor::IsValidRange(1, 10, 0, 10));
    EXPECT_FALSE(CLogExtractor::IsValidRange(1, 10, 1, 11));
    EXPECT_FALSE(CLogExtractor::IsValidRange(1, 10, 6, 5));
    // The log ends at the largest 64-bit number. A check that computed last + 1 would wrap to 0
    // here and refuse a valid range.
    EXPECT_TRUE(CLogExtractor::IsValidRange(big - 5, big, big - 1, big));
}

} // namespace
