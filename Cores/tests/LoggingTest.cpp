// Tests of the module logger: threshold, record texts, order, queueing, stopping, appender
// replacement, and the core's logger started by CCoresManager.
#include "Cores/services/logging/Logging.h"
#include "Cores/services/CoresManager.h"

#include "Platform/Diag.h"
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Offset of the record text in a line whose time has the usual width.
constexpr size_t kTextOffset = 33;

// Decodes UTF-16 by hand, so the expected texts do not depend on the converter under test.
std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
        // surrogate at the very end has no partner and falls through to the three-byte form, so a
        // character cut in half shows up as a difference.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The lines of a log file as UTF-16 units, without their line feeds.
std::vector<std::u16string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd size would mean that half a UTF-16 unit was written.
    EXPECT_EQ(bytes.size() % 2, 0u);
    // Starts with one empty line so that back() is valid before the first unit arrives.
    std::vector<std::u16string> lines(1);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The low byte comes first. Without the casts to unsigned char, a byte from 0x80 up would
        // be sign-extended and spoil the other half.
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
        EXPECT_NE(unit, u'\r');
        if (unit == u'\n')
            lines.emplace_back();
        else
            lines.back() += unit;
    }
    // Each line feed opens a new line, so a file that ends with one leaves an empty line here,
    // which is then removed. Anything else is an unfinished record.
    EXPECT_TRUE(lines.back().empty()) << "file does not end with a line feed";
    lines.pop_back();
    return lines;
}

std::vector<std::string> ReadTexts(const std::string& path) {
    std::vector<std::string> texts;
    const std::vector<std::u16string> lines = ReadLines(path);
    // The first three lines are the file header. In a record the time takes 23 characters, then
    // come a space, six for the level, a space and "T:", which makes 33. A shorter line makes
    // substr throw.
    for (size_t i = 3; i < lines.size(); ++i)
        texts.push_back(ToUtf8(lines[i].substr(kTextOffset)));
    return texts;
}

// The hexadecimal id of the calling thread and two spaces, as records begin. It fits only records
// logged by the same thread; the closing record has no such prefix.
std::string ThreadPrefix() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X  ", Platform::CurrentThreadId());
    return buf;
}

// Linux lists one folder per thread of the process under /proc/self/task, and its comm file holds
// the thread's name. The result is -1 if the list cannot be read, so that waiting for zero fails
// instead of passing by mistake.
int CountWriterThreads() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open. The name then stays empty and the
        // thread is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "LogWriter")
            ++count;
    }
    closedir(dir);
    return count;
}

// Polls for a condition that other threads make true; not a timing check.
bool WaitUntil(const std::function<bool()>& condition) {
    // Allows at least ten seconds before giving up, but returns as soon as the condition holds.
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more look after the last sleep, whose result would otherwise be ignored.
    return condition();
}

// What a fake appender saw; outlives the appender.
struct Sink {
    // Guards texts and levels, which the writer thread fills while the test may read them. The
    // flags are atomic because they are used without it.
    std::mutex lock;
    std::vector<std::string> texts;
    std::vector<int> levels;
    std::atomic<bool> destroyed{false};
    std::atomic<int> appendDelayUs{0};
    std::atomic<bool> throwOnce{false};
    // Not atomic: set it before the appender is handed to the logger.
    bool opens = true;
    // Stays set once the first Append has begun, so a test may wait for it late without missing
    // it.
    Platform::Event entered{true, false};
    Platform::Event release{true, true}; // reset it to hold Append
    std::atomic<bool> returned{false};

    // Returns a copy, so the caller can compare it while the writer goes on adding.
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> l(lock);
        return texts;
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(lock);
        return texts.size();
    }
};

// Reports what the logger does with its appender. The logger owns the appender and may destroy it
// at any time, so the results live in the shared Sink.
class FakeAppender : public Appender {
public:
    explicit FakeAppender(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) {}
    ~FakeAppender() override { m_sink->destroyed = true; }
    bool Open() override { return m_sink->opens; }
    void Append(const LogMessage& record) override {
        // Signalled before the wait, so a test that has reset release can tell that the writer is
        // held inside Append and no longer on its way there.
        m_sink->entered.Set();
        m_sink->release.Wait();
        // The exchange clears the flag, so one Append throws and later ones work. It throws before
        // the record is stored, so the text does not appear in the Sink.
        if (m_sink->throwOnce.exchange(false))
            throw std::runtime_error("disk full");
        // Sleeps without holding the lock, so Count() and Texts() do not have to wait for it.
        if (int us = m_sink->appendDelayUs.load())
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        {
            std::lock_guard<std::mutex> l(m_sink->lock);
            m_sink->texts.push_back(record.text);
            m_sink->levels.push_back(record.level);
        }
        m_sink->returned = true;
    }

private:
    std::shared_ptr<Sink> m_sink;
};

std::unique_ptr<Appender> Fake(const std::shared_ptr<Sink>& sink) {
    return std::make_unique<FakeAppender>(sink);
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orva-logging-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        setenv("ORVA_HOME", m_dir.c_str(), 1);
        // The logger is one per module, so a test that leaves its instance behind would disturb
        // the next one.
        ASSERT_EQ(Logging::Instance(), nullptr);
        // A writer of an earlier test in this process may take a moment to vanish.
        ASSERT_TRUE(WaitUntil([] { return CountWriterThreads() == 0; }));
    }
    void TearDown() override {
        // Comes before the folder is removed, so a log file still in use is dealt with first. It
        // also runs after tests that already destroyed the logger or never created one.
        Logging::DestroyInstance();
        std::filesystem::remove_all(m_dir);
    }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(LoggerTest, ThresholdIsTraceAfterInitWhateverLevelWasPassedUntilSetLevel) {
    const std::string path = PathOf("t.log");
    Logging::CreateInstance();
    EXPECT_EQ(Logging::GetLevel(), LOG_INFO);
    // The level passed here has no effect; the threshold becomes LOG_TRACE, and the record below
    // would be dropped otherwise.
    ASSERT_TRUE(Logging::InitLogging(LOG_INFO, Logging::CreateTxtAppender(path, NEW_FILE)));
    EXPECT_EQ(Logging::GetLevel(), LOG_TRACE);

    // LOG_LOCATION contains the line number, so the text is kept in a variable for comparison
    // instead of being built again on another line.
    const std::string first = LOG_LOCATION("CTest", "A");
    Logging::Log(LOG_TRACE, first.c_str(), "trace %d", 1);
    Logging::SetLevel(LOG_INFO);
    EXPECT_EQ(Logging::GetLevel(), LOG_INFO);
    // Below the new threshold: counted as received, but not accepted. Its location is not kept
    // because the record must not reach the file.
    Logging::Log(LOG_TRACE, LOG_LOCATION("CTest", "A"), "trace %d", 2);
    const std::string third = LOG_LOCATION("CTest", "A");
    Logging::Log(LOG_INFO, third.c_str(), "info %s", "3");
    Logging::FinalizeLogging();
    EXPECT_EQ(Logging::ReceivedCount(), 3u);
    EXPECT_EQ(Logging::AcceptedCount(), 2u);
    EXPECT_EQ(Logging::AppendedCount(), 3u); // the closing record counts too

    const std::vector<std::u16string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(ToUtf8(lines[0]), "ORVA diagnostic file");
    EXPECT_EQ(ToUtf8(lines[1]), std::string("Version:") + ORVA_PRODUCT_VERSION);
    EXPECT_EQ(ToUtf8(lines[2]), std::string(49, '_'));
    // Column 24 is where the level field starts, behind the 23 characters of the time and a space.
    EXPECT_EQ(ToUtf8(lines[3].substr(24)), " TRACE T:" + ThreadPrefix() + first + "trace 1");
    EXPECT_EQ(ToUtf8(lines[4].substr(24)), "  INFO T:" + ThreadPrefix() + third + "info 3");
    // The closing record gives the counts from before it was written, hence Appended=2 here and 3
    // from AppendedCount().
    EXPECT_EQ(ToUtf8(lines[5].substr(24)), "   OFF T:Received=3, Accepted=2, Appended=2");
}

TEST_F(LoggerTest, NormalStopWritesQueuedRecordsThenTheClosingRecord) {
    const std::string path = PathOf("stop.log");
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Logging::CreateTxtAppender(path, NEW_FILE)));
    const std::string location = LOG_LOCATION("CTest", "Burst");
    for (int i = 0; i < 200; ++i)
        Logging::Log(LOG_WARN, location.c_str(), "n%d", i);
    // Called without waiting for the writer, so records still in the queue must be written during
    // the stop.
    Logging::FinalizeLogging();

    const std::vector<std::u16string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u + 200u + 1u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(ToUtf8(lines[3 + i].substr(kTextOffset)),
                  ThreadPrefix() + location + "n" + std::to_string(i));
    const std::string last = ToUtf8(lines.back());
    EXPECT_EQ(last.substr(24), "   OFF T:Received=200, Accepted=200, Appended=200");
    // The closing record has a time of its own. Its value cannot be predicted, so two separators
    // of the usual form are checked.
    EXPECT_EQ(last[4], ':');
    EXPECT_EQ(last[10], ' ');
}

TEST_F(LoggerTest, RecordTextIsCutTo255Utf16UnitsWithoutSplittingACharacter) {
    const std::string path = PathOf("cut.log");
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Logging::CreateTxtAppender(path, NEW_FILE)));
    const std::string prefix = ThreadPrefix();
    // The prefix is plain ASCII, so its byte count equals its UTF-16 units. The cases below are
    // built from this room, as the length of a thread id varies.
    const size_t room = 255 - prefix.size(); // units left after the thread id
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80"; // outside the BMP: two units
    const std::string location = LOG_LOCATION("CX", "Y");

    struct Case {
        const char* name;
        std::string location;
        std::string message;
        std::string expected; // after the thread id
        size_t units;         // of the whole text
    };
    // With one unit left, a euro sign still fits and gives 255, while the smile needs two and is
    // left out whole, which gives 254. A location of 300 letters uses all the room, so its message
    // "m" disappears. The last case adds seven units: three letters, an accented one, a space and
    // two for the smile.
    const Case cases[] = {
        {"location of 300", std::string(300, 'L'), "m", std::string(room, 'L'), 255},
        {"message cut", location, std::string(400, 'm'),
         location + std::string(room - location.size(), 'm'), 255},
        {"three-byte character fills the last unit", std::string(room - 1, 'x'), euro + euro,
         std::string(room - 1, 'x') + euro, 255},
        {"astral character does not fit one unit", std::string(room - 1, 'x'), smile,
         std::string(room - 1, 'x'), 254},
        {"astral character fits two units", std::string(room - 2, 'x'), smile + "!",
         std::string(room - 2, 'x') + smile, 255},
        {"short text stays whole", location, "caf\xC3\xA9 " + smile,
         location + "caf\xC3\xA9 " + smile, prefix.size() + location.size() + 7},
    };
    // The message goes through "%s", so its contents are not taken for a format.
    for (const Case& c : cases)
        Logging::Log(LOG_INFO, c.location.c_str(), "%s", c.message.c_str());
    Logging::FinalizeLogging();

    const std::vector<std::u16string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u + std::size(cases) + 1u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::u16string text = lines[3 + i].substr(kTextOffset);
        EXPECT_EQ(text.size(), cases[i].units) << cases[i].name;
        EXPECT_EQ(ToUtf8(text), prefix + cases[i].expected) << cases[i].name;
    }
}

TEST_F(LoggerTest, RecordsOfSeveralThreadsKeepTheOrderInWhichEachThreadLoggedThem) {
    const std::string path = PathOf("order.log");
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Logging::CreateTxtAppender(path, NEW_FILE)));
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::vector<std::thread> threads;
    // t is captured by value; with a reference the threads would read the loop variable while it
    // changes.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int n = 0; n < kEach; ++n)
                Logging::Log(LOG_INFO, LOG_LOCATION("CTest", "Worker"), "t%d n%d", t, n);
        });
    for (std::thread& t : threads)
        t.join();
    // A stop gives the writer only a short time; let it catch up first on a loaded machine.
    ASSERT_TRUE(WaitUntil([] { return Logging::AppendedCount() == kThreads * kEach; }));
    Logging::FinalizeLogging();

    const std::vector<std::string> texts = ReadTexts(path);
    ASSERT_EQ(texts.size(), size_t{kThreads * kEach + 1});
    // Holds the number each thread must show next. Records of different threads may mix freely,
    // but a lost, repeated or swapped record of one thread breaks its own count.
    std::vector<int> next(kThreads, 0);
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        // The location ends with a colon and the message starts with "t", so ":t" marks where they
        // meet. The "::" inside the location is followed by a capital W and does not match.
        const size_t at = texts[i].find(":t");
        ASSERT_NE(at, std::string::npos) << texts[i];
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(texts[i].c_str() + at + 1, "t%d n%d", &t, &n), 2);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
    // 4 threads with 1000 records each; the closing record was left out of the loop above.
    EXPECT_EQ(texts.back(), "Received=4000, Accepted=4000, Appended=4000");
}

TEST_F(LoggerTest, SecondInitLoggingKeepsOneWriterAndDestroysTheFirstAppender) {
    auto first = std::make_shared<Sink>();
    auto second = std::make_shared<Sink>();
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(first)));
    Logging::Log(LOG_INFO, "A :", "one");
    // The record must have reached the first appender before the replacement, or it could be
    // written by the second one.
    ASSERT_TRUE(WaitUntil([&] { return first->Count() == 1; }));
    EXPECT_EQ(CountWriterThreads(), 1);

    ASSERT_TRUE(Logging::InitLogging(0, Fake(second)));
    // Checked without waiting: the old appender must be gone by the time InitLogging returns.
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(CountWriterThreads(), 1);
    Logging::Log(LOG_INFO, "B :", "two");
    Logging::FinalizeLogging();
    EXPECT_TRUE(WaitUntil([] { return CountWriterThreads() == 0; }));

    EXPECT_EQ(first->Texts(), std::vector<std::string>{ThreadPrefix() + "A :one"});
    // The counters restarted with the second InitLogging, so the record "one" is not part of them.
    EXPECT_EQ(second->Texts(), (std::vector<std::string>{ThreadPrefix() + "B :two",
                                                         "Received=1, Accepted=1, Appended=1"}));
    EXPECT_EQ(second->levels.back(), LOG_OFF);
    EXPECT_FALSE(second->destroyed); // the logger keeps its appender after the stop
}

TEST_F(LoggerTest, RecordsLoggedBeforeInitAreWrittenAndTheWaitingQueueIsBounded) {
    Logging::CreateInstance();
    // Before InitLogging the threshold is LOG_INFO, so this record is not accepted and takes no
    // place in the queue.
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CTest", "Early"), "below the first threshold");
    for (size_t i = 0; i < Logging::kPendingLimit + 10; ++i)
        Logging::Log(LOG_INFO, "", "early %zu", i);
    // Accepted means that the record passed the threshold. The ten that found the queue full are
    // counted here and again as dropped.
    EXPECT_EQ(Logging::AcceptedCount(), Logging::kPendingLimit + 10);
    EXPECT_EQ(Logging::DroppedCount(), 10u);

    auto sink = std::make_shared<Sink>();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(sink)));
    Logging::Log(LOG_INFO, "", "late");
    // The full queue plus the late record. Once a writer runs, records are accepted beyond those
    // that waited.
    ASSERT_TRUE(WaitUntil([&] { return sink->Count() == Logging::kPendingLimit + 1; }));
    Logging::FinalizeLogging();

    const std::vector<std::string> texts = sink->Texts();
    ASSERT_EQ(texts.size(), Logging::kPendingLimit + 2);
    // The oldest records are kept and the newest dropped when the queue is full, so the numbers
    // run from 0 to kPendingLimit - 1.
    EXPECT_EQ(texts[0], ThreadPrefix() + "early 0");
    EXPECT_EQ(texts[Logging::kPendingLimit - 1],
              ThreadPrefix() + "early " + std::to_string(Logging::kPendingLimit - 1));
    EXPECT_EQ(texts[Logging::kPendingLimit], ThreadPrefix() + "late");
    // The counters start again at InitLogging; the waiting records are appended after it.
    EXPECT_EQ(texts.back(),
              "Received=1, Accepted=1, Appended=" + std::to_string(Logging::kPendingLimit + 1));

    // Once stopped, the queue is bounded again.
    for (size_t i = 0; i < Logging::kPendingLimit + 3; ++i)
        Logging::Log(LOG_INFO, "", "after stop");
    // Unlike the other counters, this one is not reset by InitLogging: ten from before the start
    // and three from after the stop.
    EXPECT_EQ(Logging::DroppedCount(), 13u);
}

TEST_F(LoggerTest, LogWithoutALoggerNeitherFailsNorCounts) {
    Logging::Log(LOG_ERROR, nullptr, nullptr);
    Logging::Log(LOG_ERROR, LOG_LOCATION("CTest", "None"), "%s %d", "value", 1);
    // InitLogging does not create the logger by itself; without CreateInstance it fails.
    EXPECT_FALSE(Logging::InitLogging(0, Fake(std::make_shared<Sink>())));
    Logging::FinalizeLogging();
    EXPECT_EQ(Logging::ReceivedCount(), 0u);
    Logging::CreateInstance();
    // The calls made without a logger must leave no trace in the new one.
    EXPECT_EQ(Logging::ReceivedCount(), 0u);
    EXPECT_EQ(Logging::AcceptedCount(), 0u);

    // Null location and format are allowed.
    auto sink = std::make_shared<Sink>();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(sink)));
    Logging::Log(LOG_INFO, nullptr, nullptr);
    Logging::Log(LOG_INFO, nullptr, "only %s", "message");
    const std::string location = LOG_LOCATION("CTest", "NoFormat");
    Logging::Log(LOG_INFO, location.c_str(), nullptr);
    Logging::FinalizeLogging();
    const std::vector<std::string> texts = sink->Texts();
    ASSERT_EQ(texts.size(), 4u);
    // With neither location nor format, the thread prefix is the whole text.
    EXPECT_EQ(texts[0], ThreadPrefix());
    EXPECT_EQ(texts[1], ThreadPrefix() + "only message");
    EXPECT_EQ(texts[2], ThreadPrefix() + location);
}

TEST_F(LoggerTest, AppenderThatCannotOpenStartsNoWriterAndKeepsRecordsForALaterOne) {
    Logging::CreateInstance();
    EXPECT_FALSE(Logging::InitLogging(0, nullptr));
    EXPECT_FALSE(Logging::InitLogging(
        0, Logging::CreateTxtAppender(PathOf("no/such/folder/x.log"), NEW_FILE)));
    EXPECT_TRUE(WaitUntil([] { return CountWriterThreads() == 0; }));
    // Even the failed attempts raised the threshold to LOG_TRACE. That is why the trace record
    // below is accepted and kept.
    EXPECT_EQ(Logging::GetLevel(), LOG_TRACE);
    Logging::Log(LOG_TRACE, "", "kept");

    auto sink = std::make_shared<Sink>();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(sink)));
    // No wait before the stop: the kept record must be written as part of it.
    Logging::FinalizeLogging();
    const std::vector<std::string> texts = sink->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], ThreadPrefix() + "kept");
}

TEST_F(LoggerTest, ExceptionInTheAppenderEndsTheWriterAndIsLogged) {
    auto failing = std::make_shared<Sink>();
    failing->throwOnce = true;
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(failing)));
    Logging::Log(LOG_INFO, "", "boom");
    ASSERT_TRUE(failing->entered.Wait(10000));
    // The exception has ended the writer thread. Waiting for that fixes the order, since the
    // writer's own error record is then queued before "after".
    ASSERT_TRUE(WaitUntil([] { return CountWriterThreads() == 0; }));
    // No writer runs now, so this record waits in the queue for the next InitLogging.
    Logging::Log(LOG_INFO, "", "after");

    auto sink = std::make_shared<Sink>();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(sink)));
    Logging::FinalizeLogging();
    const std::vector<std::string> texts = sink->Texts();
    // "boom", the writer's error, "after" and the closing record.
    ASSERT_EQ(texts.size(), 4u);
    // The record that failed is not lost; the writer's error follows it.
    EXPECT_EQ(texts[0], ThreadPrefix() + "boom");
    // The error is logged on the writer thread, whose id the test does not know, so the match
    // starts at the two spaces behind it. The line number is left open because it moves with the
    // source.
    EXPECT_TRUE(std::regex_search(
        texts[1],
        std::regex("  Logging::ThreadProc \\(L[0-9]+\\) :Exception throw from ThreadFunc\\.")))
        << texts[1];
    EXPECT_EQ(sink->levels[1], LOG_ERROR);
    EXPECT_EQ(texts[2], ThreadPrefix() + "after");
    // The fake threw before storing the text, so "boom" reaches the second appender without being
    // written twice.
    EXPECT_TRUE(failing->Texts().empty());
}

TEST_F(LoggerTest, ReplacingTheAppenderWhileTheWriterAppendsLosesNoRecord) {
    auto first = std::make_shared<Sink>();
    auto second = std::make_shared<Sink>();
    // 2000 records at 200 microseconds each take at least 0.4 seconds, so the writer is still busy
    // when the appender is replaced after about 20.
    first->appendDelayUs = 200;
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(first)));
    constexpr int kRecords = 2000;
    std::thread producer([] {
        for (int n = 0; n < kRecords; ++n)
            Logging::Log(LOG_INFO, "", "n%d", n);
    });
    ASSERT_TRUE(WaitUntil([&] { return first->Count() >= 20; }));
    // Runs while the producer keeps logging, so records arrive before, during and after the change
    // of appenders.
    ASSERT_TRUE(Logging::InitLogging(0, Fake(second)));
    EXPECT_TRUE(first->destroyed);
    producer.join();
    // The records are split between the two appenders at a point that differs from run to run;
    // their sum is fixed.
    ASSERT_TRUE(WaitUntil([&] { return first->Count() + second->Count() == kRecords; }));
    Logging::FinalizeLogging();

    std::vector<std::string> all = first->Texts();
    std::vector<std::string> later = second->Texts();
    // pop_back on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(later.empty());
    later.pop_back(); // closing record
    // The first appender's records followed by the second's must give 0 to 1999 without a gap, a
    // repeat or a swap.
    all.insert(all.end(), later.begin(), later.end());
    ASSERT_EQ(all.size(), size_t{kRecords});
    for (int n = 0; n < kRecords; ++n) {
        // The producer's thread id is not known here, so the comparison starts at the two spaces
        // that follow it.
        const size_t gap = all[n].find("  ");
        ASSERT_NE(gap, std::string::npos) << all[n];
        ASSERT_EQ(all[n].substr(gap), "  n" + std::to_string(n));
    }
}

TEST_F(LoggerTest, LoggerWhoseWriterDoesNotStopIsLeftAliveForIt) {
    auto sink = std::make_shared<Sink>();
    // Must happen before the writer can reach Append, so that it blocks on the very first record.
    sink->release.Reset();
    Logging::CreateInstance();
    ASSERT_TRUE(Logging::InitLogging(0, Fake(sink)));
    Logging::Log(LOG_INFO, "", "stuck");
    Logging::Log(LOG_INFO, "", "never written");
    // Without this wait the stop could begin before the writer is inside Append, and the test
    // would exercise an ordinary stop.
    ASSERT_TRUE(sink->entered.Wait(10000));

    Logging::FinalizeLogging(); // gives up after its waits; the writer is still inside Append
    EXPECT_EQ(CountWriterThreads(), 1);
    auto other = std::make_shared<Sink>();
    // The old writer still uses the logger and its appender, so a second writer is refused and the
    // current appender stays.
    EXPECT_FALSE(Logging::InitLogging(0, Fake(other)));
    EXPECT_FALSE(sink->destroyed);

    Logging::DestroyInstance();
    // The module gives up its pointer at once, but the logger object and its appender stay alive,
    // because the blocked writer will use them again.
    EXPECT_EQ(Logging::Instance(), nullptr);
    EXPECT_FALSE(sink->destroyed);

    // The writer finishes its Append on a logger that still exists, then ends without writing
    // more or the closing record.
    sink->release.Set();
    // returned is set as the last step of Append, after the text is stored, so the record is
    // complete from here on.
    ASSERT_TRUE(WaitUntil([&] { return sink->returned.load(); }));
    ASSERT_TRUE(WaitUntil([] { return CountWriterThreads() == 0; }));
    // The second queued record stays unwritten, because the stop was already requested when Append
    // came back.
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{ThreadPrefix() + "stuck"});
    // Nobody frees the appender later either, even though the writer has ended.
    EXPECT_FALSE(sink->destroyed);
}

TEST_F(LoggerTest, CoresManagerStartsTheCoreLoggerWhichOtherModulesCanShare) {
    const std::string path = PathOf("ORVA.log");
    CCoresManager* manager = CCoresManager::Instance();
    ASSERT_EQ(manager, CCoresManager::Instance());
    EXPECT_EQ(manager->Init(0), 1);
    manager->Term(0);
    // The free functions Init and Term give the same result as the manager's methods.
    EXPECT_EQ(Init(0), 1);
    Term(0);

    ASSERT_TRUE(manager->InitLogging(path));
    Logging* core = manager->GetLogging();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(Logging::Instance(), nullptr); // this module's own logger is separate

    const std::string diag = LOG_LOCATION("CTest", "Diag");
    // Platform messages go to the core's logger, although this module has none yet.
    Platform::DiagLog(LOG_WARN, diag.c_str(), "platform %d", 5);
    // From here on both modules write through one logger, with one threshold, one queue and one
    // file.
    Logging::CopyInstance(core);
    EXPECT_EQ(Logging::Instance(), core);
    EXPECT_EQ(Logging::GetLevel(), LOG_TRACE);
    const std::string shared = LOG_LOCATION("CTest", "Shared");
    Logging::Log(LOG_TRACE, shared.c_str(), "from the test module");
    Logging::DestroyInstance(); // detaches the core library too
    // The manager must not keep a pointer to the logger that was just destroyed through the other
    // module.
    EXPECT_EQ(manager->GetLogging(), nullptr);
    EXPECT_EQ(Logging::Instance(), nullptr);
    Platform::DiagLog(LOG_WARN, LOG_LOCATION("CTest", "Diag"), "after the logger");

    const std::vector<std::u16string> lines = ReadLines(path);
    // Three header lines, one record from each module and the closing record. The message sent
    // after the logger was destroyed is missing from the file.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(ToUtf8(lines[0]), "ORVA diagnostic file");
    EXPECT_EQ(ToUtf8(lines[3].substr(24)), "  WARN T:" + ThreadPrefix() + diag + "platform 5");
    EXPECT_EQ(ToUtf8(lines[4].substr(24)),
              " TRACE T:" + ThreadPrefix() + shared + "from the test module");
    // Records of both modules are counted together, since they share the logger.
    EXPECT_EQ(ToUtf8(lines[5].substr(24)), "   OFF T:Received=2, Accepted=2, Appended=2");
}

} // namespace
