// Crash reports: named report files, what the user is told, the spare file, fatal signals.
#include "Cores/services/CrashDump.h"

#include "Platform/CrashGuard.h"
#include "Platform/Thread.h"
#include "Platform/UserNotifier.h"
#include "Platform/tests/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace P = Platform;

namespace {

// Taken from a build macro, so the expected file names and the Product line follow the version
// without edits here.
const std::string kVersion = ORVA_PRODUCT_VERSION;
// Compared whole with the box text, so any change of wording, spacing or spelling in the product
// must be mirrored here. This is the text for a report that reached its intended file.
const std::string kWritten = "ORVA encounter a error! Please press Ctrl+S to export log and send "
                             "it to us, it will help us to improve the ORVA. Thank you for "
                             "cooperation.";
// Shown instead of kWritten when the report could only be saved through the spare file.
const std::string kSpared = "ORVA encounter a error! We put to the temp dump file. Please press "
                            "Ctrl+S to export log and send it to us. Thank you for cooperation.";

// Builds the box text for a file that could not be created. The code is uppercase hex, while the
// other failure texts print the same errno in decimal: on Linux ENOTDIR is 20, so this gives
// "0x14" and they give "20". The tests expect this code for the spare file as well, after it has
// been used up or deleted.
std::string CreateFail(const fs::path& path) {
    char code[16];
    snprintf(code, sizeof code, "0x%X", ENOTDIR);
    return "Create the dump file fail! File path: " + path.string() + ", ErrCode is: " + code;
}

// The suffix brings its own underscore: "_Logger" ends the name in "_Minidump_Logger.dmp", and an
// empty suffix ends it in "_Minidump.dmp".
std::string DumpName(const std::string& suffix) {
    return "ORVA_" + kVersion + "_Minidump" + suffix + ".dmp";
}

// Built on first use and kept until the process ends. The fatal-signal tests run again in a child
// process, so both processes must arrive at the same folder for the parent to read what the child
// wrote.
const CSharedFolder& SharedFolder() {
    static CSharedFolder folder("ORVA_CRASHDUMP_TEST_FOLDER", "orva-crashdump");
    return folder;
}

// Stands in for the message boxes and records them. Boxes may be raised from failing worker
// threads while a test reads, so both lists change under one lock and the readers return copies.
// Text and style are pushed together, which keeps equal indexes describing the same box.
class CRecordingNotifier : public P::IUserNotifier {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
        m_styles.push_back(style);
        return m_answer;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::vector<unsigned> Styles() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_styles;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
        m_styles.clear();
    }
    // Needs no lock because the answer is atomic. Clear() leaves it alone, so an answer holds
    // until the next call or the end of the test.
    void Answer(int answer) { m_answer = answer; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::vector<unsigned> m_styles;
    std::atomic<int> m_answer{P::IDOK};
};

// A fresh home with a run folder the provider answers, and the spare file made at start-up.
class CrashDumpTest : public testing::Test {
protected:
    // Order matters: the home variable, notifier, opener and provider are all in place before the
    // spare file is requested, since that file belongs under this home's temp folder.
    void SetUp() override {
        m_home = SharedFolder().ForTest() / "home";
        m_run = m_home / "Logs" / "run";
        fs::create_directories(m_run);
        std::ofstream(m_home / "plain") << "a regular file, so nothing can be made below it";
        // The parent is a regular file, so creating anything here fails with ENOTDIR. Removing
        // write permission would not do, because root ignores it.
        m_unwritable = m_home / "plain" / "run";
        setenv("ORVA_HOME", m_home.c_str(), 1);
        m_answer = m_run.string();
        m_previousNotifier = P::SetUserNotifier(&m_notifier);
        // Records targets instead of launching a mail program or file browser during the run.
        CrashDump::SetShellOpener([this](const std::string& target) {
            std::lock_guard<std::mutex> lock(m_openedMutex);
            m_opened.push_back(target);
        });
        // Reads m_answer at each call, so a test redirects reports by assigning the string,
        // without registering a new provider.
        CrashDump::SetLoggingPathProvider([this] { return m_answer; });
        ASSERT_EQ(ORVA_CreateDumpTempFile(), 1);
    }
    // The provider and opener capture this fixture and the notifier is its member, so all three
    // must be unhooked before the fixture is destroyed. The result of the delete is ignored
    // because a test may already have removed the spare file.
    void TearDown() override {
        ORVA_DeleteDumpTempFile();
        CrashDump::SetLoggingPathProvider(nullptr);
        CrashDump::SetShellOpener(nullptr);
        CrashDump::SetSupportMailbox("");
        P::SetUserNotifier(m_previousNotifier);
    }
    fs::path Spare() const { return m_home / "temp" / "ORVA_TempMiniDump.dmp"; }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        return m_opened;
    }

    fs::path m_home;
    fs::path m_run;
    fs::path m_unwritable;
    std::string m_answer;
    CRecordingNotifier m_notifier;
    P::IUserNotifier* m_previousNotifier = nullptr;
    std::mutex m_openedMutex;
    std::vector<std::string> m_opened;
};

} // namespace

// Sends the same exception through both guarded ways of running a thread and expects identical
// reports, boxes and recorded state from each.
TEST_F(CrashDumpTest, GuardedThreadFailureWritesNamedReportAndEndsThread) {
    struct Way {
        const char* name;
        // Runs fail on a guarded thread; answers the thread's id and whether it ended cleanly.
        std::function<std::pair<uint32_t, bool>(std::function<void()> fail)> run;
    };
    const Way ways[] = {
        {"Platform::Thread",
         [](std::function<void()> fail) {
             P::Thread t = P::Thread::Start("worker", "Logger", [fail](P::Event&) -> unsigned {
                 fail();
                 return 0;
             });
             const bool ended = t.WaitFor(P::kInfinite);
             // The body returns 0 if fail() comes back, so an exit code of -1 shows that the
             // exception was caught and ended the thread.
             return std::make_pair(t.Id(), ended && t.ExitCode() == static_cast<unsigned>(-1));
         }},
        {"RunGuarded on std::thread",
         [](std::function<void()> fail) {
             uint32_t id = 0;
             // Starts as true so that only a false from RunGuarded can count as a clean end. Both
             // locals are read after join(), which makes the thread's writes visible.
             bool guardAnswer = true;
             std::thread t([&] {
                 id = P::CurrentThreadId();
                 guardAnswer = P::RunGuarded("Logger", fail);
             });
             t.join();
             return std::make_pair(id, !guardAnswer);
         }},
    };
    const fs::path report = m_run / DumpName("_Logger");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Without this the second way could pass on the report left by the first.
        fs::remove(report);
        m_notifier.Clear();
        const auto [threadId, endedCleanly] =
            way.run([] { throw std::runtime_error("parser lost its place"); });
        EXPECT_TRUE(endedCleanly);
        const std::string text = ReadFile(report);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind("ORVA crash report\n", 0), 0u) << text;
        EXPECT_NE(text.find("\nProduct: ORVA " + kVersion + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nThread: " + std::to_string(threadId)), std::string::npos) << text;
        EXPECT_NE(text.find("\nContext: Logger\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nException: std::runtime_error: parser lost its place\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nBacktrace:\n#0 "), std::string::npos) << text;
        // Comparing the whole list also proves that no second box appeared.
        EXPECT_EQ(m_notifier.Texts(), std::vector<std::string>{kWritten});
        EXPECT_EQ(m_notifier.Styles(), std::vector<unsigned>{P::MB_OK});
        EXPECT_EQ(CrashDump::LastDumpPath(), report.string());
        EXPECT_EQ(CrashDump::LastMessage(), kWritten);
    }
}

// Without a run folder the report goes to the home's temp, never to the filesystem root.
TEST_F(CrashDumpTest, NoUsableLoggingPathMeansHomeTemp) {
    struct Case {
        const char* name;
        CrashDump::LoggingPathProvider provider;
    };
    const Case cases[] = {
        {"no provider", nullptr},
        {"empty answer", [] { return std::string(); }},
        {"failing provider", []() -> std::string { throw std::runtime_error("bus is down"); }},
    };
    // The fallback changes only the folder; the file keeps its usual name with the context as
    // suffix.
    const fs::path report = m_home / "temp" / DumpName("_Cores");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(report);
        // Replaces the fixture's provider, which would otherwise answer with the writable run
        // folder.
        CrashDump::SetLoggingPathProvider(c.provider);
        EXPECT_EQ(CrashDump::DumpFolder(), (m_home / "temp").string());
        EXPECT_EQ(ORVA_MiniDump_Handled("bad record", "Cores"), 1);
        // A plain string appears as given, whereas an exception object is reported with its type
        // name in front.
        EXPECT_NE(ReadFile(report).find("\nException: bad record\n"), std::string::npos);
        // An empty folder joined to the name with a slash would produce exactly this path.
        EXPECT_FALSE(fs::exists("/" + DumpName("_Cores")));
    }
}

// The first failure uses up the spare file, so the second has nowhere left to write. Both calls
// still return 1, which means the boxes and files, not the return value, tell the outcomes apart.
TEST_F(CrashDumpTest, UnwritableRunFolderUsesTheSpareFileOnce) {
    m_answer = m_unwritable.string();
    const fs::path intended = m_unwritable / DumpName("_Logger");
    const fs::path saved = m_home / "temp" / DumpName("_Logger");
    const std::string failed = "ORVA encounter a error in ORVA_MiniDump_Logger_Handled(), Fail "
                               "ErrCode: " +
                               std::to_string(ENOTDIR) + ". We will write to temp file.";

    EXPECT_EQ(ORVA_MiniDump_Handled(std::make_exception_ptr(std::runtime_error("first")), "Logger"),
              1);
    EXPECT_EQ(m_notifier.Texts(),
              (std::vector<std::string>{CreateFail(intended), failed, kSpared}));
    const std::string first = ReadFile(saved);
    EXPECT_NE(first.find("\nException: std::runtime_error: first\n"), std::string::npos);
    // The spare file starts at 204800 bytes, so equality with the short report proves that the
    // unused rest was cut off.
    EXPECT_EQ(ReadFile(Spare()), first) << "spare not cut to the report";
    EXPECT_EQ(CrashDump::LastDumpPath(), saved.string());

    m_notifier.Clear();
    EXPECT_EQ(
        ORVA_MiniDump_Handled(std::make_exception_ptr(std::runtime_error("second")), "Logger"), 1);
    const std::string fatal = "ORVA encounter a fatal error in ORVA_TempMiniDump_Logger_Handled(), "
                              "will exit! Write MiniDump file Fail! ErrCode: " +
                              std::to_string(ENOTDIR);
    // The first two boxes repeat, then the spare file is refused and the fatal text replaces
    // kSpared.
    EXPECT_EQ(m_notifier.Texts(),
              (std::vector<std::string>{CreateFail(intended), failed, CreateFail(Spare()), fatal}));
    // A failed second attempt must not damage the report already saved.
    EXPECT_EQ(ReadFile(saved), first);
    EXPECT_EQ(CrashDump::LastMessage(), fatal);
}

TEST_F(CrashDumpTest, SpareFileIsReservedAndDeletedOnRequest) {
    ASSERT_TRUE(fs::exists(Spare())) << "temp not created";
    // 200 * 1024 bytes, reserved in advance.
    EXPECT_EQ(fs::file_size(Spare()), 204800u);
    EXPECT_EQ(ORVA_DeleteDumpTempFile(), 1);
    EXPECT_FALSE(fs::exists(Spare()));
    // Nothing is left to delete, which is answered with 0.
    EXPECT_EQ(ORVA_DeleteDumpTempFile(), 0);

    m_answer = m_unwritable.string();
    // A failure after the deletion must not bring the spare file back; it goes through the same
    // four boxes as a spare file already used.
    ORVA_MiniDump_Handled("after deletion", "Database");
    const std::vector<std::string> texts = m_notifier.Texts();
    // Stops the test here if the count is wrong, because texts[2] is read next.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], CreateFail(Spare()));
    EXPECT_FALSE(fs::exists(Spare()));
}

// On success this call is silent and returns 0. On failure it returns -1 after a single box and
// does not turn to the spare file.
TEST_F(CrashDumpTest, CreateMiniDumpAnswersByFolder) {
    struct Case {
        const char* name;
        fs::path folder;
        long result;
        bool boxShown;
    };
    const Case cases[] = {
        {"writable", m_run, 0, false},
        {"unwritable", m_unwritable, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_notifier.Clear();
        m_answer = c.folder.string();
        const fs::path report = c.folder / DumpName("");
        EXPECT_EQ(ORVA_CreateMiniDump(), c.result);
        if (c.boxShown) {
            EXPECT_EQ(m_notifier.Texts(), std::vector<std::string>{CreateFail(report)});
        } else {
            EXPECT_TRUE(m_notifier.Texts().empty());
            const std::string text = ReadFile(report);
            EXPECT_NE(text.find("\nBacktrace:\n#0 "), std::string::npos) << text;
            // No exception was passed in, so the report has a backtrace but no Exception line.
            EXPECT_EQ(text.find("\nException:"), std::string::npos) << text;
            EXPECT_EQ(CrashDump::LastDumpPath(), report.string());
        }
    }
}

// Threads failing at once while the run folder cannot be written: one of them gets the spare
// file and leaves one whole report under the dump name; the others are told there is none.
TEST_F(CrashDumpTest, SimultaneousFailuresShareTheSpareFileOnce) {
    constexpr int kThreads = 8;
    m_answer = m_unwritable.string();
    // A start gate: each thread counts itself in and spins until all 8 have arrived, so the
    // failures overlap as closely as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ready, i] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            // The guard must catch the exception here, since one escaping a std::thread would
            // terminate the whole test program.
            P::RunGuarded("Logger",
                          [i] { throw std::runtime_error("worker " + std::to_string(i)); });
        });
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> texts = m_notifier.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kSpared), 1);
    // With 8 threads, one gets the spare file and 7 are refused.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), CreateFail(Spare())), kThreads - 1);
    const std::string text = ReadFile(m_home / "temp" / DumpName("_Logger"));
    EXPECT_EQ(text.rfind("ORVA crash report\n", 0), 0u) << text;
    // A single header and a single exception line show that no two reports were mixed in one file.
    EXPECT_EQ(CountOf(text, "ORVA crash report"), 1u) << text;
    EXPECT_EQ(CountOf(text, "\nException: std::runtime_error: worker "), 1u) << text;
    EXPECT_EQ(ReadFile(Spare()), text);
}

// After a written report the user is asked about mail, the mail link is opened if accepted, and
// the folder is opened in every case.
TEST_F(CrashDumpTest, UnhandledReportOffersMailAndOpensFolder) {
    struct Case {
        const char* name;
        const char* mailbox;
        int answer;
        bool mailOpened;
    };
    const Case cases[] = {
        {"no mailbox", "", P::IDYES, false},
        {"mail accepted", "support@example.com", P::IDYES, true},
        {"mail declined", "support@example.com", P::IDNO, false},
    };
    const fs::path report = m_run / DumpName("_Unhandled");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_notifier.Clear();
        m_opened.clear();
        m_notifier.Answer(c.answer);
        CrashDump::SetSupportMailbox(c.mailbox);
        EXPECT_EQ(ORVA_MiniDump_Unhandled(std::make_exception_ptr(std::out_of_range("index 9"))),
                  1);
        EXPECT_NE(ReadFile(report).find("\nException: std::out_of_range: index 9\n"),
                  std::string::npos);

        const std::vector<std::string> texts = m_notifier.Texts();
        // Without a mailbox the question is skipped, so the prepared IDYES has no effect.
        if (*c.mailbox == '\0') {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(m_notifier.Styles(), std::vector<unsigned>{P::MB_YESNO});
            EXPECT_EQ(texts[0].rfind("Please send us the file '" + report.string() +
                                         "', it will help us improve ORVA.",
                                     0),
                      0u)
                << texts[0];
            EXPECT_EQ(CountOf(texts[0], "'" + report.string() + "'"), 2u);
            EXPECT_NE(texts[0].find("\r\nDo you want to send this file by e-mail?"),
                      std::string::npos);
        }
        const std::vector<std::string> opened = Opened();
        // Two targets when mail is accepted, the link and then the folder; otherwise just the
        // folder.
        ASSERT_EQ(opened.size(), c.mailOpened ? 2u : 1u);
        if (c.mailOpened) {
            const std::string& link = opened[0];
            EXPECT_EQ(link.rfind("mailto:support@example.com?subject=ORVA%20issue%20report%20"
                                 "unhandled&body=The dmp file path: " +
                                     report.string() + "%0a%0d",
                                 0),
                      0u)
                << link;
            // The attachment has to be the last part of the link, so the tail is compared at its
            // exact length.
            const std::string attach = "&attach=" + report.string();
            EXPECT_EQ(link.substr(link.size() - attach.size()), attach) << link;
        }
        EXPECT_EQ(opened.back(), m_run.string());
    }
}

// Unlike the handled reports, this one does not try the spare file: two boxes appear, and neither
// the mail question nor the folder follows. The return value is 1 here too.
TEST_F(CrashDumpTest, UnhandledReportThatCannotBeWrittenOpensNothing) {
    m_answer = m_unwritable.string();
    CrashDump::SetSupportMailbox("support@example.com");
    EXPECT_EQ(ORVA_MiniDump_Unhandled("no exception object"), 1);
    EXPECT_EQ(m_notifier.Texts(),
              (std::vector<std::string>{
                  CreateFail(m_unwritable / DumpName("_Unhandled")),
                  "ORVA encounter a fatal error in ORVA_MiniDump_Unhandled(), will exit! Write "
                  "MiniDump file Fail! ErrCode: " +
                      std::to_string(ENOTDIR)}));
    EXPECT_TRUE(Opened().empty());
}

namespace {

struct FatalCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    bool runFolderWritable;
};

// The DeathTest ending makes GoogleTest run this suite before the ordinary ones.
class CrashDumpFatalDeathTest : public CrashDumpTest,
                                public testing::WithParamInterface<FatalCase> {};

} // namespace

// A fatal signal leaves its report in the file prepared at start-up, or in the spare file.
TEST_P(CrashDumpFatalDeathTest, ReportInPreparedFile) {
    // Runs the binary again for the child, which repeats SetUp and this body up to EXPECT_EXIT,
    // instead of forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_answer = GetParam().runFolderWritable ? m_run.string() : m_unwritable.string();
    // SetUp prepared the files while the run folder was writable. Preparing again after m_answer
    // changes lets the unwritable case take effect before the signal.
    ASSERT_EQ(ORVA_CreateDumpTempFile(), 1);
    const fs::path report = GetParam().runFolderWritable ? m_run / DumpName("_Unhandled") : Spare();
    // Only the child raises the signal. It must still die from SIGSEGV after reporting, and the
    // pattern is matched against its stderr.
    EXPECT_EXIT(raise(SIGSEGV), testing::KilledBySignal(SIGSEGV), "report written to ");
    const std::string text = ReadFile(report);
    EXPECT_EQ(text.rfind("ORVA fatal signal report\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nSignal: SIGSEGV (11)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nProduct: ORVA " + kVersion + "\n"), std::string::npos) << text;
    // Linux gives this label to the main thread's stack in the process's memory map.
    EXPECT_NE(text.find("[stack]"), std::string::npos) << "maps not copied";
    EXPECT_EQ(text.find('\0'), std::string::npos) << "reserved tail left behind the report";
}

INSTANTIATE_TEST_SUITE_P(Prepared, CrashDumpFatalDeathTest,
                         testing::Values(FatalCase{"RunFolder", true},
                                         FatalCase{"SpareFile", false}),
                         [](const testing::TestParamInfo<FatalCase>& info) {
                             return std::string(info.param.name);
                         });
