// A recorder that dies: a child recording at full speed is killed with SIGKILL, or records
// under a file-size limit; the logs it leaves keep whole records, and the next recorder
// finishes them.
#include "Logger/LoggerLog.h"
#include "Logger/tests/RecorderTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace recorder_test;

namespace {

constexpr const char* kChildVariable = "ORVA_RECORDER_CHILD";
constexpr rlim_t kSizeLimit = 200000;
constexpr int kPayload = 64;
constexpr uint32_t kRecord = kPayload + CKEVOMessage::kRecordOverhead;

// The child's whole life: it runs before main when the program is started as a child, so that
// no test of this program runs in it.
int RunChildIfAsked() {
    const char* mode = std::getenv(kChildVariable);
    if (!mode)
        return 0;
    const std::string home = std::getenv("ORVA_HOME");
    CXmlConfig* config = CXmlConfig::Instance((home + "/orva.xml").c_str());
    config->WriteProfileInt("Logger", "MaxFilesizeInMB", 1);
    config->WriteProfileInt("Logger", "MinFreeDiskSpace", 0);
    if (std::string(mode) == "hold") {
        // A writer of another process: it holds its log until it is killed.
        fs::create_directories(home + "/vantrace_data");
        CLogFile log;
        if (!log.Open(home + "/vantrace_data/held.vtq", 1, 1, 0))
            _exit(1);
        const uint8_t bytes[60] = {};
        log.Write(bytes, sizeof bytes);
        for (;;)
            pause();
    }
    if (std::string(mode) == "fsize") {
        signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit limit{kSizeLimit, kSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto* logger = new CLogger;
        Feed(20000, kPayload);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        delete logger;
        _exit(0);
    }
    auto* logger = new CLogger;
    // As fast as it records, never more than 100,000 ahead, so that the queue drops nothing.
    for (uint32_t fed = 0;; fed += 1000) {
        while (fed > logger->GetMessageCount() + 100000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Feed(1000, 200, fed);
    }
}

[[maybe_unused]] const int s_child = RunChildIfAsked();

pid_t SpawnChild(const std::string& mode, const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORVA_HOME=", 10) != 0)
            env.emplace_back(*e);
    env.push_back("ORVA_HOME=" + home);
    env.push_back(std::string(kChildVariable) + "=" + mode);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    return pid;
}

class RecorderCrashTest : public RecorderFixture {};

} // namespace

TEST_F(RecorderCrashTest, KilledWhileRecordingTheNextRecorderRecoversEveryLog) {
    const pid_t child = SpawnChild("kill", m_home.Path());
    ASSERT_GT(child, 0);
    // Killed once it has rotated twice and is well into its third file.
    const bool busy = WaitFor([&] { return LogsIn(Folder()).size() >= 3; }, 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(busy);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Mostly the file being written; none when the kill fell between a close and the next open.
    size_t unfinished = 0;
    for (const std::string& path : LogsIn(Folder())) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        unfinished += bytes.size() < 4 || U32(bytes.data()) == 0 ? 1 : 0;
    }
    EXPECT_LE(unfinished, 1u);
    CBoxes boxes;
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    std::string own;
    {
        CLogger logger;
        own = logger.GetFullPath();
    }
    std::vector<std::vector<Record>> files;
    int empty = 0;
    for (const std::string& path : LogsIn(Folder())) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        ASSERT_GE(bytes.size(), 4u);
        EXPECT_NE(U32(bytes.data()), 0u); // finished
        if (path == own)
            continue;
        std::vector<Record> records = ReadRecords(path);
        if (records.empty()) {
            // Killed right after a rotation opened it.
            EXPECT_EQ(bytes.size() > 4 ? U32(bytes.data()) : 4u, 4u);
            ++empty;
            continue;
        }
        EXPECT_EQ(U32(bytes.data()), records.back().offset + records.back().length);
        ExpectIndexMatches(path);
        files.push_back(std::move(records));
    }
    EXPECT_LE(empty, 1);
    ASSERT_GE(files.size(), 2u);
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.front().number < b.front().number; });
    uint64_t next = files.front().front().number;
    for (const auto& records : files)
        for (const Record& r : records)
            ASSERT_EQ(r.number, next++);
    EXPECT_EQ(
        capture
            .Matching(LOG_LOCATION("CLogger", "RecoverUnfinishedLogs") "Recovered unfinished log")
            .size(),
        unfinished);
    EXPECT_EQ(boxes.CountContaining("unfinished log(s)"), unfinished);
}

TEST_F(RecorderCrashTest, UnderAFileSizeLimitOnlyWholeRecordsAreKept) {
    const pid_t child = SpawnChild("fsize", m_home.Path());
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> logs = LogsIn(Folder());
    ASSERT_EQ(logs.size(), 1u);
    const std::vector<uint8_t> bytes = ReadBytes(logs[0]);
    // The limit stopped the log short of its messages, behind a whole record.
    ASSERT_LE(bytes.size(), kSizeLimit);
    ASSERT_GT(bytes.size(), kSizeLimit - 4096 - kRecord);
    // The header follows when it still fits; either way the records end behind a whole one.
    const size_t end = U32(bytes.data()) != 0 ? U32(bytes.data()) : bytes.size();
    EXPECT_EQ((end - 4) % kRecord, 0u);
    const size_t count = (end - 4) / kRecord;
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(U32(&bytes[4 + i * kRecord + 24]), static_cast<uint32_t>(kPayload)) << i;
    const std::vector<DescrElement> index = ReadIndex(logs[0]);
    ASSERT_EQ(index.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(index[i].offset, 4 + i * kRecord);
        EXPECT_EQ(index[i].length, kRecord);
        // Records lost to a failed write leave a gap; what was kept stays in order.
        if (i > 0) {
            EXPECT_GT(index[i].number, index[i - 1].number);
        }
    }

    // Without the limit the next recorder finishes it.
    { CLogger logger; }
    EXPECT_EQ(ReadRecords(logs[0]).size(), count);
    ExpectIndexMatches(logs[0]);
}

TEST_F(RecorderCrashTest, ALogAnotherProcessWritesIsNotTouched) {
    const pid_t child = SpawnChild("hold", m_home.Path());
    ASSERT_GT(child, 0);
    const std::string held = Folder() + "/held.vtq";
    const bool written = WaitFor([&] {
        std::error_code ec;
        return fs::file_size(held, ec) == 64;
    });
    {
        CBoxes boxes;
        CLogger logger;
        EXPECT_EQ(boxes.CountContaining("unfinished log(s)"), 0u);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::file_size(held), 64u);
    EXPECT_EQ(U32(ReadBytes(held).data()), 0u);
    EXPECT_FALSE(fs::exists(IndexOf(held)));
}
