// Processes and 7-Zip: command-line splitting, exit codes, children stopped at their time-out
// and reaped, runs with captured output, the working folder of a child, and an archive round
// trip with real 7-Zip.
#include "Cores/services/Process.h"
#include "Cores/services/GeneralServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Upper limit for steps that normally end at once; a passing test does not wait this long.
constexpr uint32_t kWatchdogMs = 30000;

// A file that is absent or cannot be opened reads as an empty string. ProcessIsDead and the waits
// for a pid file rely on that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// step sees the whole text. An existing file is overwritten.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A zombie keeps its entry in /proc until its parent reaps it, so false here means ended and
// reaped, not merely ended.
bool ProcessExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// True when the process is gone or only a zombie that some other parent has to reap.
bool ProcessIsDead(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. In "12 (sh) Z 1" it is at position 6 and the state letter two
    // further, at 8.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits for a condition that must come true soon; the limit only catches a hang.
template <typename F> bool Eventually(F condition) {
    // A steady clock keeps the limit right when the system time is changed. The condition is
    // tested before the first sleep, so one that already holds costs no delay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/orva-process-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    // Read the lines without their C++ escapes. In the fifth, a\\"b c" has two backslashes before
    // a quote: they become one backslash, and the quote opens a group that keeps the space, giving
    // a\b c. In the sixth, a\"b has one backslash, which is used up to make the quote literal.
    const Case cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\b", {"a\\\\b"}},       // backslashes without a quote stay
        {"a\\\\\"b c\"", {"a\\b c"}}, // 2n backslashes: n, and the quote groups
        {"a\\\"b", {"a\"b"}},         // 2n+1: n and a literal quote
        {"\"a\"\"b\"", {"a\"b"}},     // "" inside quotes
        {"x\"\" y", {"x", "y"}},      // an empty quoted part adds nothing
        {"\"\"", {""}},               // an empty argument
        {"-o\"C:\\out dir\" -y", {"-oC:\\out dir", "-y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // With false the first word is parsed as an ordinary argument; the default, used below,
        // applies the program-name rules to it.
        EXPECT_EQ(SplitCommandLine(c.line, false), c.args);
    }
    // The program name keeps its backslashes; quotes only delimit it.
    EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\7z.exe\" a \"x y.zip\""),
              (std::vector<std::string>{"C:\\Program Files\\7z.exe", "a", "x y.zip"}));
    // Leading blanks are skipped, and the backslash before the blank stays part of the name.
    EXPECT_EQ(SplitCommandLine("  prog\\ a"), (std::vector<std::string>{"prog\\", "a"}));
}

TEST_F(ProcessTest, ChildrenEndWithTheirExitCodesAndAreReaped) {
    struct Case {
        const char* program;
        const char* args;
        int exitCode;
    };
    // In the last case the shell kills itself. A death by signal is reported as 128 plus the
    // signal number, here 128 + 9 = 137, so it stays apart from the ordinary small exit codes.
    const Case cases[] = {
        {"/bin/true", "", 0},
        {"/bin/sh", "-c \"exit 3\"", 3},
        {"/bin/sh", "-c \"kill -9 $$\"", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        PROCESS_INFORMATION info;
        ASSERT_TRUE(LaunchProcess(info, c.program, c.args));
        ASSERT_NE(info.hProcess, nullptr);
        EXPECT_EQ(static_cast<pid_t>(info.dwProcessId), info.hProcess->Pid());
        ASSERT_TRUE(WaitForProcess(info, kWatchdogMs));
        EXPECT_EQ(info.hProcess->ExitCode(), c.exitCode);
        EXPECT_FALSE(ProcessExists(info.hProcess->Pid())); // reaped, not a zombie
        EXPECT_TRUE(WaitForProcess(info, 0));              // and asking again is harmless
    }
}

TEST_F(ProcessTest, ProgramThatDoesNotExistDoesNotStart) {
    PROCESS_INFORMATION info;
    // A leftover id is planted so that the test can tell a reset record from one that was left
    // alone.
    info.dwProcessId = 77;
    EXPECT_FALSE(LaunchProcess(info, m_dir + "/missing", ""));
    EXPECT_EQ(info.hProcess, nullptr);
    EXPECT_EQ(info.dwProcessId, 0u);
    // A record without a process answers false to waiting and killing, unlike a finished process,
    // for which waiting gives true.
    EXPECT_FALSE(WaitForProcess(info, 0));
    EXPECT_FALSE(KillProcess(info, 0));
}

TEST_F(ProcessTest, SleepIsStoppedAtItsTimeOut) {
    PROCESS_INFORMATION info;
    ASSERT_TRUE(LaunchProcess(info, "/bin/sleep", "30"));
    // A wait that runs out reports false and leaves the child running; stopping it is a separate
    // step.
    EXPECT_FALSE(WaitForProcess(info, 50));
    // The pid is saved now because CleanupProcess empties the handle further down.
    const pid_t pid = info.hProcess->Pid();
    EXPECT_TRUE(KillProcess(info, kWatchdogMs)); // SIGTERM ends sleep
    EXPECT_EQ(info.hProcess->ExitCode(), 128 + SIGTERM);
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_TRUE(CleanupProcess(info, 0));
    EXPECT_EQ(info.hProcess, nullptr);
}

// The shell ignores SIGTERM, and the sleep it starts inherits that, so the polite request ends
// neither. After 100 ms the kill has to be forced, and it must reach the whole group, or the sleep
// would live on for its 30 seconds.
TEST_F(ProcessTest, ChildThatRefusesToCloseIsEndedWithItsGroup) {
    const std::string pidFile = m_dir + "/grandchild";
    PROCESS_INFORMATION info;
    ASSERT_TRUE(LaunchProcess(info, "/bin/sh",
                              std::vector<std::string>{"-c", "trap '' TERM; sleep 30 & echo $! > " +
                                                                 pidFile + "; wait"}));
    // The redirection creates the file before echo writes to it, so the wait is for content and
    // not for the file to exist.
    ASSERT_TRUE(Eventually([&] { return !ReadFile(pidFile).empty(); }));
    const pid_t grandchild = std::stoi(ReadFile(pidFile));

    EXPECT_TRUE(KillProcess(info, 100));
    EXPECT_EQ(info.hProcess->ExitCode(), 128 + SIGKILL);
    // The orphaned sleep is reaped by some other process at a time this test cannot control, so a
    // zombie counts as dead here. ProcessExists would be too strict.
    EXPECT_TRUE(Eventually([&] { return ProcessIsDead(grandchild); }));
}

TEST_F(ProcessTest, ChildNobodyWaitsForIsReapedAllTheSame) {
    // Declared outside the block, since the record that knows the pid is gone when the pid is
    // needed.
    pid_t pid;
    {
        PROCESS_INFORMATION info;
        ASSERT_TRUE(LaunchProcess(info, "/bin/sleep", "30"));
        pid = info.hProcess->Pid();
    } // the last copy of the record goes while the child runs
    // Dropping the record must not end the child: it is still there until the signal below.
    ASSERT_TRUE(ProcessExists(pid));
    ::kill(pid, SIGKILL);
    // Nothing in this test waits for the child, so its entry can leave /proc only if it is reaped
    // in the background.
    EXPECT_TRUE(Eventually([&] { return !ProcessExists(pid); }));
}

TEST_F(ProcessTest, RunCapturesOutputAndEndsAtItsLimit) {
    // Output and error through one pipe; cat ends at once on its /dev/null input.
    ProcessRun run =
        RunProcess({"/bin/sh", "-c", "echo out; echo err >&2; cat"}, kWatchdogMs, true);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, "out\nerr\n");

    run = RunProcess({"/bin/sh", "-c", "echo out"}, kWatchdogMs, false);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    // Without capture the output stays empty although the child did write.
    EXPECT_EQ(run.output, "");

    // A grandchild that keeps the pipe open does not hold the run past its limit.
    run = RunProcess({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, 300, true);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    // Output written before the time-out is kept. The test needs it, as it carries the pid of the
    // grandchild.
    ASSERT_FALSE(run.output.empty());
    // stoi stops at the newline that echo adds.
    const pid_t grandchild = std::stoi(run.output);
    EXPECT_TRUE(Eventually([&] { return ProcessIsDead(grandchild); }));

    run = RunProcess({m_dir + "/missing"}, kWatchdogMs, true);
    EXPECT_FALSE(run.started);
    // A program that cannot be started is told apart from a pipe that could not be made; error
    // then holds the errno value of the failed start.
    EXPECT_FALSE(run.pipeFailed);
    EXPECT_EQ(run.error, ENOENT);
}

TEST_F(ProcessTest, CommandLineResults) {
    struct Case {
        std::string line;
        uint32_t ms;
        int result;
    };
    // A non-zero exit code comes back negated, so exit 3 gives -3. A program that does not start
    // and an empty line both give -1, and a run stopped at its limit gives -2. The bare names show
    // that programs are found without a path.
    const Case cases[] = {
        {"true", kWatchdogMs, 0},
        {"sh -c \"exit 3\"", kWatchdogMs, -3},
        {m_dir + "/missing --flag", kWatchdogMs, -1},
        {"", kWatchdogMs, -1},
        {"sleep 30", 100, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CGeneralServices::ExecuteCommandLine(c.line, c.ms), c.result);
    }
}

TEST_F(ProcessTest, WorkingFolderChangesInTheChildOnly) {
    const std::string before = std::filesystem::current_path().string();
    // The blank in the name checks that the folder reaches the child as one piece.
    const std::string folder = m_dir + "/work dir";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(
        CGeneralServices::ExecuteCommandLine("sh -c \"pwd > where.txt\"", kWatchdogMs, folder), 0);
    // The relative file name and the output of pwd both depend on the child's folder, so this
    // proves that it really ran there.
    EXPECT_EQ(ReadFile(folder + "/where.txt"), folder + "\n");
    EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST_F(ProcessTest, ThreadCounts) {
    EXPECT_GE(GetProcessThreadNum(), 1);
    int count = 12345;
    // The id lies above the highest pid that Linux gives out, so it cannot belong to a running
    // process. The count must then keep its earlier value.
    GetProcessThreadNum(0x7FFFFFF0u, count); // no such process
    EXPECT_EQ(count, 12345);
    EXPECT_EQ(GetProcessMainWnd(static_cast<uint32_t>(::getpid())), nullptr);
    EXPECT_FALSE(GetCurrentModuleDirectory().empty());
}

// The current folder of this process for the scope.
class CCurrentFolder {
public:
    // The current folder belongs to the whole process, not to a thread, so keep the scope short
    // and run nothing beside it that uses relative paths.
    explicit CCurrentFolder(const std::string& folder) : m_before(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Restoring in the destructor also covers a test that leaves the scope early.
    ~CCurrentFolder() { std::filesystem::current_path(m_before); }

private:
    std::filesystem::path m_before;
};

TEST_F(ProcessTest, ArchiveAndExtractRoundTrip) {
    ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
    const std::string source = m_dir + "/source";
    std::filesystem::create_directory(source);
    WriteFile(source + "/a.vtq", std::string(1000, 'a') + "\n");
    WriteFile(source + "/-b.lif", "dash first");

    const std::string archive = m_dir + "/logs.7z";
    // This text is no valid archive, so adding to it could not work: the success below shows that
    // the old file was removed first.
    WriteFile(archive, "an older archive that must be replaced");
    EXPECT_EQ(CGeneralServices::ArchiveFiles(source + "/*", archive), 0);

    // Neither of the two folders exists yet; the extraction has to create both levels.
    const std::string out = m_dir + "/out/deeper";
    EXPECT_EQ(CGeneralServices::ExtractArchivedFiles(archive, out), 0);
    EXPECT_EQ(ReadFile(out + "/a.vtq"), std::string(1000, 'a') + "\n");
    EXPECT_EQ(ReadFile(out + "/-b.lif"), "dash first");

    // Names that start with '-' are names, not switches.
    {
        // The files must be named relative to the current folder here, because with a full path
        // the names would start with '/' and not with '-'.
        CCurrentFolder here(source);
        EXPECT_EQ(CGeneralServices::ArchiveFiles("-b.lif", "-single.zip"), 0);
    }
    const std::string single = m_dir + "/single";
    EXPECT_EQ(CGeneralServices::ExtractArchivedFiles(source + "/-single.zip", single), 0);
    EXPECT_EQ(ReadFile(single + "/-b.lif"), "dash first");
}

TEST_F(ProcessTest, ArchiveFailures) {
    ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
    // An archive path that cannot be deleted: nothing runs.
    const std::string locked = m_dir + "/locked.7z";
    // A folder with content stands where the archive should go. Deleting it as a file fails, and
    // the check below makes sure its content was not swept away.
    std::filesystem::create_directories(locked + "/inside");
    EXPECT_EQ(CGeneralServices::ArchiveFiles(m_dir + "/*", locked), -1);
    EXPECT_TRUE(std::filesystem::is_directory(locked + "/inside"));

    // 7-Zip runs and fails: its exit code is not success.
    const std::string broken = m_dir + "/broken.7z";
    WriteFile(broken, "not an archive");
    EXPECT_EQ(CGeneralServices::ExtractArchivedFiles(broken, m_dir + "/x"), -3);

    // A folder that cannot be created.
    WriteFile(m_dir + "/file", "");
    // The parent is a plain file, so the folder cannot be made. The archive is broken as well, yet
    // the result is -1 and not -3: the folder comes before the run of 7-Zip.
    EXPECT_EQ(CGeneralServices::ExtractArchivedFiles(broken, m_dir + "/file/sub"), -1);
}

TEST_F(ProcessTest, WithoutSevenZip) {
    const char* oldPath = std::getenv("PATH");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    const std::string saved = oldPath ? oldPath : "";
    // The test folder is still empty, so the search path offers no archiver.
    setenv("PATH", m_dir.c_str(), 1);
    // Results are collected first and checked after PATH is restored, so that neither a failure
    // nor the skip can leave later tests with the changed path.
    const bool programFolderHasOne = !CGeneralServices::FindArchiver().empty();
    const int archived = CGeneralServices::ArchiveFiles(m_dir + "/*", m_dir + "/a.7z");
    const int extracted = CGeneralServices::ExtractArchivedFiles(m_dir + "/a.7z", m_dir + "/new");
    setenv("PATH", saved.c_str(), 1);
    if (programFolderHasOne)
        GTEST_SKIP() << "the program folder holds a 7-Zip";
    EXPECT_EQ(archived, -2);
    EXPECT_EQ(extracted, -2);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir + "/new")); // created before the look-up
}

TEST(GeneralServices, FileNameFromPath) {
    struct Case {
        const char* path;
        bool ok;
        const char* name;
    };
    // A slash separates only when the path has no backslash at all. So back\slash/d.txt is cut at
    // the backslash and gives slash/d.txt. A path that ends in its separator succeeds with an
    // empty name, while one without a separator fails.
    const Case cases[] = {
        {"C:\\logs\\run\\a.vtq", true, "a.vtq"},
        {"/home/u/logs/b.lif", true, "b.lif"},
        {"mixed/part\\c.txt", true, "c.txt"}, // the last backslash wins
        {"back\\slash/d.txt", true, "slash/d.txt"},
        {"folder/", true, ""},
        {"bare.txt", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string name = "unchanged";
        // Success must clear an old error text, not just leave it standing.
        std::string error = "old error";
        EXPECT_EQ(CGeneralServices::GetFileNameFromPath(c.path, name, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error, std::string("Invalid file path: \"") + c.path + "\".");
        }
    }
}

TEST(GeneralServices, ExistingDirectory) {
    EXPECT_TRUE(CGeneralServices::IsExistingDirectory("/tmp"));
    // This path exists but is a file, so existence alone is not enough.
    EXPECT_FALSE(CGeneralServices::IsExistingDirectory("/proc/version"));
    EXPECT_FALSE(CGeneralServices::IsExistingDirectory("/no/such/folder"));
    EXPECT_FALSE(CGeneralServices::IsExistingDirectory(""));
}

} // namespace
