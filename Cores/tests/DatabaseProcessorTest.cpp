// Tests of the text-database update: replacing reports.txt and the type setting, refused and
// failed updates, loads running during updates, the event handler and the worker frame.
#include "Cores/database/DatabaseProcessor.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/data/ReportsGenerator.h"
#include "TextDbTestSupport.h"
#include "TraceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Path of the setting in the XML configuration. It holds "1" for the Access type and "0" for the
// text type.
const char kTypeKey[] = "Common\\DatabaseFileType\\Device0\\Comm";

// Gives each test its own configuration file and database folder. Both the converter manager and
// the configuration are process-wide, so they are dropped before and after every test.
class DatabaseProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        CConverterManager::DeleteInstance(0);
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance((m_home / "orva.xml").c_str()), nullptr);
        // Set before the first call of Reports(), which builds its path from this folder.
        m_folder = m_home / "DB";
        WriteText(Reports(), "old database");
        CConverterManager::SetDBPath(m_folder);
    }
    // Runs before the members are destroyed, so neither singleton is still in place when m_home
    // goes away.
    void TearDown() override {
        CConverterManager::DeleteInstance(0);
        CConverterManager::SetDBPath("");
        CXmlConfig::DeleteInstance();
    }
    std::string Reports() const { return m_folder + "/reports.txt"; }
    // Device 0 set to the Access type, so that an update shows in the setting.
    void SelectAccessType() {
        CConverterManager::Instance(0)->SetCpDatabaseFileType(DATABASE_ACCESS);
        ASSERT_EQ(CXmlConfig::Instance()->GetChildText(kTypeKey), "1");
    }

    CTempHome m_home;
    std::string m_folder;
};

// An update changes three things: the file, the type held by the manager and the stored setting.
// Starting from the Access type makes the last two visible. The folder listing shows that no
// helper file stays behind.
TEST_F(DatabaseProcessorTest, UpdateReplacesReportsTxtAndSelectsTheTextType) {
    SelectAccessType();
    CDatabaseProcessor processor;
    ASSERT_TRUE(processor.UpdateCpTextDB(0, FixturePath("reports.txt")));
    EXPECT_EQ(ReadText(Reports()), ReadText(FixturePath("reports.txt")));
    EXPECT_EQ(CConverterManager::Instance(0)->GetCpDatabaseFileType(), DATABASE_TEXT);
    EXPECT_EQ(CXmlConfig::Instance()->GetChildText(kTypeKey), "0");
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"reports.txt"});
    // Not loaded here: the next load picks it up.
    EXPECT_EQ(CConverterManager::Instance(0)->GetCpVersion(), 0);
    EXPECT_EQ(CConverterManager::Instance(0)->LoadDatabase(), 1);
    EXPECT_EQ(CConverterManager::Instance(0)->GetCpVersion(), 20240517);
}

// Each case breaks one condition and keeps the others valid; device 1, for example, gets a good
// file and a good folder. File, setting and folder content must survive all of them.
TEST_F(DatabaseProcessorTest, RefusedUpdatesChangeNothing) {
    const std::string folder = m_home / "a-folder";
    std::filesystem::create_directories(folder);
    const std::string missing = m_home / "missing.txt";
    const std::string good = FixturePath("reports.txt");
    struct Case {
        const char* name;
        int device;
        std::string path;
        std::string dbPath;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a folder", 0, folder, m_folder,
         "CDatabaseProcessor::UpdateCpTextDB :[" + folder + "] does not exsit!"},
        {"a missing file", 0, missing, m_folder, "[" + missing + "] does not exsit!"},
        {"device 1", 1, good, m_folder, "Device1 has no text database"},
        {"no database folder", 0, good, "",
         "CDatabaseProcessor::UpdateCpTextDB :copy [" + good + "] failed.."},
        {"a database folder that does not exist", 0, good, m_home / "none",
         "copy [" + good + "] failed.."},
    };
    SelectAccessType();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count of exactly one message below covers this
        // case alone.
        CLogCapture log;
        // Only the manager is pointed elsewhere. Reports() still names the original file, which is
        // the one that must stay unchanged.
        CConverterManager::SetDBPath(c.dbPath);
        CDatabaseProcessor processor;
        EXPECT_FALSE(processor.UpdateCpTextDB(c.device, c.path));
        EXPECT_EQ(ReadText(Reports()), "old database");
        EXPECT_EQ(CXmlConfig::Instance()->GetChildText(kTypeKey), "1");
        EXPECT_EQ(log.Matching(c.logged).size(), 1u) << c.logged;
    }
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"reports.txt"});
}

TEST_F(DatabaseProcessorTest, AFailedCopyKeepsTheOldFile) {
    // A file-size limit makes the copy fail part way, as a full disk would.
    const std::string source = m_home / "big.txt";
    ASSERT_TRUE(ReportsGenerator::Write(source, 2000, 1));
    CLogCapture log;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error that the copy can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starts from the old limits and lowers only the soft one, because an unprivileged process
    // could not raise a lowered hard limit again.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CDatabaseProcessor processor;
    const bool updated = processor.UpdateCpTextDB(0, source);
    // The limit holds for the whole process, so it is lifted before any check can write output. No
    // assertion may stand between setting and lifting it, as an early return would leave it
    // active.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(updated);
    EXPECT_EQ(ReadText(Reports()), "old database");
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"reports.txt"});
    EXPECT_EQ(log.Matching("copy [" + source + "] failed..").size(), 1u);
}

// One thread loads while this one swaps two files of equal record count. The version is 100 + v,
// and the module id of the last record divided by 100000 gives v again. For the second file that
// is 101 and 1, so a head from one file with a tail from the other would not match.
TEST_F(DatabaseProcessorTest, ALoadDuringUpdatesNeverSeesAPartialFile) {
    constexpr int kRecords = 20000;
    constexpr int kUpdates = 30;
    const std::string variants[2] = {m_home / "a.txt", m_home / "b.txt"};
    for (int v = 0; v < 2; ++v)
        ASSERT_TRUE(ReportsGenerator::Write(variants[v], kRecords, 100 + v, v));
    CDatabaseProcessor processor;
    // The first variant must be in place before the loader starts, since the placeholder text from
    // SetUp is no database and a failed load counts as partial.
    ASSERT_TRUE(processor.UpdateCpTextDB(0, variants[0]));
    CConverterManager* manager = CConverterManager::Instance(0);

    std::atomic<bool> done{false};
    std::atomic<int> loads{0}, partial{0};
    std::thread loader([&] {
        // Goes on for at least five rounds even if the updates finish sooner, which the minimum
        // number of loads checked below relies on.
        for (int round = 0; !done.load() || round < 5; ++round) {
            if (manager->LoadDatabase() != 1) {
                ++partial;
                continue;
            }
            ++loads;
            int count = 0;
            manager->GetMaxVantraceIDs(0, 0, count);
            // Record and version are both read from this one set, so a later load cannot mix two
            // versions into the comparison.
            const TextDbTablesPtr set = CDBUtils::Instance(0)->GetTables();
            const EnumValsRecord* last = set->FindById(ReportsGenerator::MessageIdOf(kRecords - 1));
            if (count != kRecords || last == nullptr ||
                static_cast<uint32_t>(100 + last->m_moduleId / 100000) != set->Version())
                ++partial;
        }
    });
    // Starts with the second variant because the first is already installed; each update therefore
    // really changes the content.
    for (int k = 1; k <= kUpdates; ++k)
        EXPECT_TRUE(processor.UpdateCpTextDB(0, variants[k % 2]));
    done = true;
    // The loader uses local variables by reference, so it has to end before they are checked and
    // before the test returns.
    loader.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_GE(loads.load(), 5);
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"reports.txt"});
}

// Writes every event as text into one list, so a single comparison covers the kind, the value and
// the order of the calls.
class CRecordingHandler : public IDBProcessEvent {
public:
    void OnParseBegin(int value) override { calls.push_back("begin " + std::to_string(value)); }
    void OnParseEnd(int value) override { calls.push_back("end " + std::to_string(value)); }
    void OnParseProgress(int value) override {
        calls.push_back("progress " + std::to_string(value));
    }
    std::vector<std::string> calls;
};

// Makes the protected notification and thread functions callable from the test and reports its own
// destruction through an optional flag.
class CTestProcessor : public CDatabaseProcessor {
public:
    explicit CTestProcessor(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~CTestProcessor() override {
        if (m_destroyed)
            m_destroyed->store(true);
    }
    using CDatabaseProcessor::NotifyParseBegin;
    using CDatabaseProcessor::NotifyParseEnd;
    using CDatabaseProcessor::NotifyParseProgress;
    using CDatabaseProcessor::StartParsingThread;

private:
    // Atomic because a worker thread may set it while the test thread polls it. It belongs to the
    // test and must outlive the processor.
    std::atomic<bool>* m_destroyed;
};

// Covers the handler first, then starting and stopping the worker, and last a processor that its
// worker deletes. The log is checked at the end for all three.
TEST_F(DatabaseProcessorTest, EventHandlerAndTheWorkerFrame) {
    CLogCapture log;
    CTestProcessor processor;
    processor.NotifyParseBegin(0); // without a handler: nothing
    CRecordingHandler handler;
    processor.SetEventHandler(&handler);
    // A null handler is refused with a log message and the earlier one stays, which is why the
    // three calls below still arrive.
    processor.SetEventHandler(nullptr);
    processor.NotifyParseBegin(1);
    processor.NotifyParseProgress(-5);
    processor.NotifyParseEnd(2);
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 1", "progress -5", "end 2"}));

    // Stopping must do no harm before any worker was started, nor when repeated after the worker
    // has ended.
    processor.StopImportThread();
    processor.StartParsingThread();
    processor.StopImportThread();
    processor.StopImportThread();
    EXPECT_FALSE(processor.IsTemporaryDatabaseProcessor());

    // A temporary processor is deleted by its own worker.
    std::atomic<bool> destroyed{false};
    auto temporary = std::make_unique<CTestProcessor>(&destroyed);
    temporary->SetTemporaryDatabaseProcessor();
    EXPECT_TRUE(temporary->IsTemporaryDatabaseProcessor());
    // Ownership passes to the worker here. If the unique_ptr kept the pointer, the processor would
    // be deleted twice.
    temporary.release()->StartParsingThread();
    // Waits for the worker, since the flag is a local variable that the destructor writes to.
    while (!destroyed.load())
        std::this_thread::yield();

    EXPECT_EQ(log.Matching("Set event handler failed!").size(), 1u);
    const std::vector<std::string> texts = log.Texts();
    size_t entered = 0, exited = 0;
    for (const std::string& t : texts) {
        const std::string u = CLogCapture::WithoutLine(t);
        // Each comparison adds 1 or 0, so the sums count the matching log lines.
        entered += u.find("::ParsingThreadFunc :EnterThread(TID:") != std::string::npos;
        exited += u.find("::ParsingThreadFunc :ExitThread(TID:") != std::string::npos;
    }
    EXPECT_EQ(entered, 2u);
    // Two workers must have logged their entry, but one exit line is enough: the wait above ends
    // at the destructor's flag, not at the end of the thread.
    EXPECT_GE(exited, 1u);
}

} // namespace
