// The whole road as a user takes it: the real program online under Xvfb with its real plug-ins
// and device library, the modem simulator on a pseudo-terminal sending its realistic stream at
// full speed, the capture stopped, started and saved by a script over the command port, the
// program closed with SIGTERM; then the recording is read back and held against the simulator's
// list of what it sent, and reviewed offline by the loader and the viewers' logic in this process.
#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/CoresManager.h"
#include "Cores/services/XmlConfig.h"
#include "Layerscope/LayerscopeLogic.h"
#include "Logger/LogLoader.h"
#include "Steerhub/tests/SteerhubTestSupport.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/FoundResultsText.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/SearchLogic.h"
#include "Tracelens/SearchStrategy.h"
#include "Tracelens/TracelensEvents.h"
#include "tests/whole_road/RecordFiles.h"
#include "tools/modemsim/DemoStream.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"
#include "tools/modemsim/SentList.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Two tests share one static Road. The online one streams from an in-process simulator into the
// spawned program, steers it over the command port, waits for its exit and compares the recorded
// files with the sent list. The offline one reads the same home folder and sent list through the
// loader, search, converter and pcap export, so it needs the online test to have passed earlier in
// this process and skips otherwise. The helpers poll with deadlines, spawn and reap child
// processes, and parse the CSV and pcap output independently. The shared home is deleted at suite
// end unless a failure marked it to be kept.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The count asked of the stream runner. The sent list may hold more, because it also carries the
// answers to the program's queries, so later checks ask for at least this many.
constexpr size_t kMessages = 200000;
// Handed to the stream as its mark online and used as the search text offline; both tests must use
// the same string.
const char* const kPlanted = "ORVA-NEEDLE-7Q";

// The run the offline review reads: kept by the online test.
struct Road {
    // Empty until the online test fills it in; TearDown compares it with the fixture's own folder
    // to decide what may be deleted.
    fs::path home;
    std::vector<ModemSim::SentRecord> sent; // what the simulator handed on, in order
    // Set at the very end of the online test and only when no check failed. An ASSERT that returns
    // early leaves it false, and the offline test then skips.
    bool recorded = false;
    bool keep = false; // a failure leaves the files for a look
};
// googletest builds a new fixture object for each test, so members can't carry the run over. This
// static lives as long as the process.
Road& TheRoad() {
    static Road road;
    return road;
}

// Tests the condition first and the clock second, so the condition runs at least once even with a
// zero limit. A slow condition can overrun the limit, since time is looked at only between calls.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The diagnostic logs are UTF-16LE; their texts here are ASCII.
std::vector<std::string> LogLines(const fs::path& path) {
    return ReadModuleLog(path.string());
}

// How many lines of a diagnostic log hold both texts.
size_t CountLines(const fs::path& log, const std::string& first, const std::string& second) {
    size_t count = 0;
    // The log is read again on each call, so a caller that polls sees lines added since the last
    // one.
    for (const std::string& line : LogLines(log))
        count += line.find(first) != std::string::npos && line.find(second) != std::string::npos;
    return count;
}

// The texts the program logged sending to the modem, in order, from every log of the run.
std::vector<std::string> LoggedCommands(const fs::path& runFolder) {
    std::vector<std::string> sent;
    // With the error code overloads a missing or unreadable folder gives an empty list instead of
    // an exception.
    std::error_code ec;
    std::vector<fs::path> logs;
    for (fs::directory_iterator it(runFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".log")
            logs.push_back(it->path());
    for (const fs::path& log : logs)
        for (const std::string& line : LogLines(log))
            if (const size_t at = line.find(", ATCMD: ");
                at != std::string::npos && line.find("CCommandChannel::") != std::string::npos) {
                // The 9 skipped characters are the length of ", ATCMD: ", so a line ending in ",
                // ATCMD: at^logversion" yields "at^logversion".
                std::string text = line.substr(at + 9);
                // Line ends are stripped here and from the recorded payloads in the online test,
                // so that the two lists can be compared as plain text.
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                sent.push_back(text);
            }
    return sent;
}

// The first difference between the records from the target and the messages the simulator's
// list says it put on the line; empty when they are the same, in the same order, none missing and
// none added.
std::string CompareWithSent(const std::vector<WholeRoad::Record>& fromTarget,
                            const std::vector<ModemSim::SentRecord>& sent) {
    // The shared length is walked first, so a changed message is reported by its position. A
    // message lost in the middle shows up as the first place where the shifted lists differ.
    const size_t common = std::min(fromTarget.size(), sent.size());
    for (size_t i = 0; i < common; ++i) {
        const WholeRoad::Record& r = fromTarget[i];
        // A message sent without a header time must have been recorded with time stamp 0.
        const uint32_t header = sent[i].header.value_or(0);
        // All four properties must match. Device 0 is the only one WriteHome sets up.
        if (r.protocol != 1 || r.device != 0 || r.targetTs != header ||
            r.payload != sent[i].payload) {
            std::ostringstream out;
            out << "message " << i << " (" << sent[i].kind << ") differs: protocol " << r.protocol
                << ", device " << r.device << ", time stamp " << r.targetTs << " for " << header
                << ", " << r.payload.size() << " payload bytes for " << sent[i].payload.size();
            return out.str();
        }
    }
    // Reached only when the shared part is equal, so this is what catches a missing or extra tail:
    // 5 good records for 6 sent messages give "5 records from the target for 6 messages sent".
    if (fromTarget.size() != sent.size())
        return std::to_string(fromTarget.size()) + " records from the target for " +
               std::to_string(sent.size()) + " messages sent";
    return std::string();
}

// Keeps the order of the files and of the records within each, which CompareWithSent depends on.
// The records are copied, so a caller can alter the result and leave the logs as they were.
std::vector<WholeRoad::Record> FromTarget(const std::vector<WholeRoad::LogFile>& logs) {
    std::vector<WholeRoad::Record> records;
    for (const WholeRoad::LogFile& log : logs)
        for (const WholeRoad::Record& r : log.records)
            if (r.direction == 1)
                records.push_back(r);
    return records;
}

// Parses the whole folder on each call and is polled while the program is still writing, to learn
// when everything sent has reached the disk.
size_t CountFromTarget(const fs::path& folder) {
    size_t count = 0;
    for (const WholeRoad::LogFile& log : WholeRoad::ReadLogs(folder))
        for (const WholeRoad::Record& r : log.records)
            count += r.direction == 1 ? 1 : 0;
    return count;
}

// A process this test started, ended by its id.
struct Child {
    // Zero means there is nothing to signal or reap.
    pid_t pid = 0;
    // An ASSERT returns from the middle of a function; the destructor makes sure no process is
    // left running after that.
    ~Child() { Kill(); }
    void Kill() {
        // The guard matters: kill with pid 0 would signal this test's own process group.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Reaping after SIGKILL leaves no zombie, and clearing the id makes a second Kill do
            // nothing.
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // The exit status; -1 after a signal, -2 when it still runs after limit.
    int Wait(std::chrono::milliseconds limit) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs and its id once it has ended. On a
        // timeout the id stays set, so Kill can still end the child.
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -2;
        // The id is free for reuse once the child is reaped; keeping it could make a later Kill
        // hit a stranger.
        pid = 0;
        // The exit code has a meaning only after a normal exit, so death by a signal is told apart
        // as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// An X server of its own on a display it picks; empty when none starts.
std::string StartXvfb(Child& server) {
    // With -displayfd the server picks a free display number itself and writes it to this pipe
    // once it is ready, which avoids both a clash of displays and a guess at the start-up time.
    int ready[2];
    if (pipe(ready) != 0)
        return std::string();
    std::string program = "/usr/bin/Xvfb";
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {program, "-displayfd", fd,  "-nolisten",
                                     "tcp",   "-screen",    "0", "1280x1024x24"};
    // These pointers look into the strings of args, so args must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the writing end; its copy of the reading end is closed before the
    // server starts.
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool started =
        posix_spawn(&server.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to close its copy of the writing end. Otherwise a server that dies early
    // would never give end of file, and the loop below would sit out its full wait.
    close(ready[1]);
    std::string display;
    if (started) {
        pollfd p{ready[0], POLLIN, 0};
        char buffer[32];
        ssize_t n = 0;
        // Ends on 30 seconds without data, on end of file, on an error, or at the newline that
        // closes the number. The number may arrive in pieces, so the text is gathered until then.
        while (poll(&p, 1, 30000) > 0 && (n = read(ready[0], buffer, sizeof buffer)) > 0) {
            display.append(buffer, static_cast<size_t>(n));
            if (display.find('\n') != std::string::npos)
                break;
        }
    }
    close(ready[0]);
    // "7\n" becomes "7" here and is returned as ":7", the form DISPLAY takes.
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    return display.empty() ? std::string() : ":" + display;
}

// Gives each test a fresh temporary home and makes sure its child processes are gone before
// folders are removed.
class WholeRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/orva-whole-road-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "DB");
    }
    void TearDown() override {
        // The program goes before the X server it draws on, and both go before the folder they may
        // still be using.
        m_program.Kill();
        m_xserver.Kill();
        std::error_code ec;
        // The online test's home is the shared one and is spared for the offline review. The
        // offline test's own home differs from it and is removed here.
        if (TheRoad().home != m_home)
            fs::remove_all(m_home, ec);
        // A failure in either test keeps the shared home, because both work on the same files.
        if (HasFailure() && !TheRoad().home.empty()) {
            TheRoad().keep = true;
            std::fprintf(stderr, "the run's home is kept at %s\n", TheRoad().home.c_str());
        }
    }
    // Runs once after the last test of the suite, the first point where no test needs the shared
    // home any more.
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!TheRoad().home.empty() && !TheRoad().keep)
            fs::remove_all(TheRoad().home, ec);
    }

    // Needs the simulator to exist already, since port is the path of its pseudo-terminal. The
    // file limit of 1 MB makes one run rotate through several files, and the rate of 6000000 is
    // the one the online test waits to see on the line.
    void WriteHome(const std::string& port, int commandPort) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program is started.
        std::ofstream(m_home / "config/orva.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><Common><IsOnline>1</IsOnline>"
               "<CommandServer>true</CommandServer><port>"
            << commandPort
            << "</port></Common><Logger><MaxFilesizeInMB>1</MaxFilesizeInMB>"
               "<MinFreeDiskSpace>1</MinFreeDiskSpace><LogPath>"
            << (m_home / "vantrace_data").string()
            << "</LogPath></Logger><Communications><Device_0_Settings><Enabled>1</Enabled>"
               "<COMPath>"
            << port
            << "</COMPath><BaudRate>6000000</BaudRate></Device_0_Settings></Communications>"
               "</config>\n";
        // The simulator's own database of what it sends.
        ASSERT_TRUE(ModemSim::WriteDemoReports((m_home / "DB/reports.txt").string()));
    }

    bool StartProgram(const std::string& display) {
        // The environment is rebuilt rather than extended: variables set below are first dropped
        // from the inherited ones, so that no name appears twice, and no ORVA_ setting of the
        // calling shell leaks into the run.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (entry.rfind("ORVA_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0 &&
                entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("ORVA_HOME=" + m_home.string());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display);
        // Settings kept under the user's configuration folder would otherwise be read and changed
        // by the run.
        env.push_back("XDG_CONFIG_HOME=" + (m_home / "xdg").string());
        const fs::path runtime = m_home / "xdg-runtime";
        fs::create_directories(runtime);
        // The XDG rules want the runtime folder open to its owner alone.
        fs::permissions(runtime, fs::perms::owner_all);
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        // Filled only after the last push_back to env, because a growing vector moves its strings
        // and would leave these pointers dangling.
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = ORVA_REAL_PROGRAM;
        std::string option = "--data-source=online";
        char* argv[] = {program.data(), option.data(), nullptr};
        return posix_spawn(&m_program.pid, program.c_str(), nullptr, nullptr, argv, envp.data()) ==
               0;
    }

    fs::path RunFolder() const {
        std::vector<fs::path> runs;
        std::error_code ec;
        for (fs::directory_iterator it(m_home / "Logs", ec), end; !ec && it != end;
             it.increment(ec))
            runs.push_back(it->path());
        // Takes the last folder by name; with no Logs folder the result is an empty path. Only the
        // online test calls this, before the review adds its own folder beside the runs.
        std::sort(runs.begin(), runs.end());
        return runs.empty() ? fs::path() : runs.back();
    }

    // One command as a user's script sends it; true when the engine accepted it.
    static bool Command(CTestClient& client, const std::string& action,
                        const std::string& option = std::string()) {
        // The texts go in unescaped, so action and option must hold no quotes or backslashes. For
        // "stop" the line sent is {"settings":[{"action":"stop","option":""}]}.
        const std::string text =
            R"({"settings":[{"action":")" + action + R"(","option":")" + option + R"("}]})";
        // The reply is compared as a whole. It says the command was accepted, not that it was
        // carried out, so callers go on to wait for a log line or a file.
        return client.Send(text) && client.ReadLine(10s) == R"({"result":"ok","accepted":1})";
    }

    fs::path m_home;
    Child m_program;
    Child m_xserver;
};

} // namespace

TEST_F(WholeRoadTest, LiveCaptureIsRecordedWhole) {
    // Set before anything can fail, so that TearDown spares the folder and a failed run can be
    // looked at.
    TheRoad().home = m_home;
    const auto begin = std::chrono::steady_clock::now();
    ModemSim::CModemSim sim(25);
    ModemSim::CModemSim::Pacing fullSpeed;
    // Large chunks with no gap between them press the reading side of the program as hard as the
    // line allows.
    fullSpeed.minChunk = 4096;
    fullSpeed.maxChunk = 65536;
    fullSpeed.maxGapUs = 0;
    sim.SetPacing(fullSpeed);
    const fs::path sentList = m_home / "sent.txt";
    ModemSim::CSentList list;
    ASSERT_TRUE(list.Open(sentList.string()));
    ModemSim::CDemoStream::Options options;
    options.seed = 25;
    options.mark = kPlanted;
    ModemSim::CStreamRunner runner(sim, list, options);
    const int commandPort = FreePort();
    // The command port must be in the configuration before the program starts, as the client below
    // connects to the same number.
    WriteHome(sim.SlavePath(), commandPort);
    const std::string display = StartXvfb(m_xserver);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ASSERT_TRUE(StartProgram(display));

    // Online at the stored rate, the modem reports ready and streams at full speed while the
    // program records from its start; its version queries are answered.
    ASSERT_TRUE(WaitFor([&] { return sim.BaudRate() == 6000000; }, 60s)) << sim.BaudRate();
    // Written by the streaming thread and read only after join, which orders the two, so it needs
    // no lock.
    size_t streamed = 0;
    std::thread streaming([&] { streamed = runner.Run(kMessages, 5000); });
    // Destroying a thread that is still joinable ends the whole process. An ASSERT below returns
    // while the stream runs, so this object, declared after the thread and therefore destroyed
    // before it, unplugs the simulator and joins.
    struct Joiner {
        std::thread& thread;
        ModemSim::CModemSim& sim;
        ~Joiner() {
            if (thread.joinable()) {
                sim.Unplug(); // a failed test ends the stream
                thread.join();
            }
        }
    } joiner{streaming, sim};
    std::unique_ptr<CTestClient> client;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each attempt builds a new client, since the program may not be listening yet; the
            // one that connects stays for the commands below.
            client = std::make_unique<CTestClient>(commandPort);
            return client->Connected();
        },
        60s))
        << "nothing listens on port " << commandPort;
    streaming.join();
    EXPECT_EQ(streamed, kMessages);
    // The order matters: the runner has finished, then the line is drained, then the list is
    // closed, and only then is it read back.
    ASSERT_TRUE(sim.WaitDrained(180000)) << sim.Pending() << " bytes not taken";
    ASSERT_TRUE(list.Close());
    const std::optional<std::vector<ModemSim::SentRecord>> listed =
        ModemSim::CSentList::Read(sentList.string());
    ASSERT_TRUE(listed.has_value());
    // Entries without a payload are left out, because they have no message that a record could be
    // held against.
    std::vector<ModemSim::SentRecord> sent;
    size_t answers = 0;
    for (const ModemSim::SentRecord& r : *listed) {
        if (!r.payload.empty())
            sent.push_back(r);
        answers += r.kind == "answer" ? 1 : 0;
    }
    ASSERT_GE(sent.size(), kMessages);
    const fs::path recorded = m_home / "vantrace_data";
    // Everything must be on disk before the stop command goes out, or the comparison would blame
    // the recorder for messages cut off by the stop. A timeout here does not end the test, so the
    // comparison can still name the difference.
    EXPECT_TRUE(WaitFor([&] { return CountFromTarget(recorded) >= sent.size(); }, 120s))
        << CountFromTarget(recorded) << " of " << sent.size() << " recorded";
    const fs::path run = RunFolder();
    EXPECT_GE(answers, 1u);
    // One logged command is expected for each answer the simulator gave: with two answers the list
    // must be "at^logversion" twice.
    EXPECT_EQ(LoggedCommands(run), std::vector<std::string>(answers, "at^logversion"));

    // The script stops the capture, starts another and stops it, then saves a package.
    const std::string steerLog = (run / "Steerhub.log").string();
    // Counts instead of looking for one line, because the line of the first stop remains in the
    // log and the second stop is seen only as a count of 2.
    auto actions = [&](const char* action) {
        return CountLines(steerLog, "CNetworkServices::OnServices",
                          std::string(":action ") + action);
    };
    ASSERT_TRUE(Command(*client, "stop"));
    EXPECT_TRUE(WaitFor([&] { return actions("stop") == 1; }, 30s));
    ASSERT_TRUE(Command(*client, "start"));
    EXPECT_TRUE(WaitFor([&] { return actions("start") == 1; }, 30s));
    // The second stop waits until the logger itself has received the start, so that the new
    // capture has begun before it is stopped.
    ASSERT_NE(WaitLogLine((run / "Logger.log").string(), "INFO",
                          "CLogger::OnMessageReceived :Received IMC_START", 30s),
              "");
    ASSERT_TRUE(Command(*client, "stop"));
    EXPECT_TRUE(WaitFor([&] { return actions("stop") == 2; }, 30s));
    ASSERT_TRUE(Command(*client, "save", "packages/whole_road.zip"));
    // The relative name given to the save command is expected under the program's home.
    const fs::path package = m_home / "packages/whole_road.zip";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(package); }, 120s));

    kill(m_program.pid, SIGTERM);
    // Exit status 0 asks for an orderly end on SIGTERM; a program killed by the signal would give
    // -1, and one still running after the limit -2.
    EXPECT_EQ(m_program.Wait(60s), 0);
    const auto online = std::chrono::steady_clock::now();

    // Every recorded file finished, rotated at the limit, its index naming its records.
    const std::vector<WholeRoad::LogFile> logs = WholeRoad::ReadLogs(recorded);
    EXPECT_GE(logs.size(), 5u);
    // Both variables live outside the loop over the files, so message numbers must keep rising
    // across a rotation too. The flag is needed because a first number of 0 would otherwise fail
    // against the starting value.
    uint64_t previous = 0;
    bool first = true;
    for (const WholeRoad::LogFile& log : logs) {
        SCOPED_TRACE(log.path.filename().string());
        EXPECT_NE(log.headerOffset, 0u);
        EXPECT_FALSE(log.cut);
        // The limit of 1,048,576 bytes gets an allowance of 65,536, so a file may be up to
        // 1,114,112 bytes long.
        EXPECT_LE(fs::file_size(log.path), (1u << 20) + 64 * 1024);
        EXPECT_EQ(WholeRoad::CheckIndex(log), "");
        for (const WholeRoad::Record& r : log.records) {
            // Gaps are allowed here, repeats and steps back are not. One report for each file is
            // enough, hence the break.
            if (!first && r.number <= previous) {
                ADD_FAILURE() << "message number " << r.number << " after " << previous;
                break;
            }
            previous = r.number;
            first = false;
        }
    }

    // Every message from the target as it was sent; the program's own as it logged them.
    EXPECT_EQ(CompareWithSent(FromTarget(logs), sent), "");
    std::vector<std::string> own;
    for (const WholeRoad::LogFile& log : logs)
        for (const WholeRoad::Record& r : log.records)
            if (r.direction != 1) {
                // Anything not from the target must be the program's own, recorded with direction
                // 3.
                EXPECT_EQ(r.direction, 3);
                std::string text(r.payload.begin(), r.payload.end());
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                own.push_back(text);
            }
    EXPECT_EQ(own, LoggedCommands(run));
    // Two empty lists would pass the comparison above, so at least one own message is required.
    EXPECT_FALSE(own.empty());

    // The comparison itself sees one message changed, lost or added.
    {
        std::vector<WholeRoad::LogFile> copy = logs;
        fs::path changedCopy = m_home / "changed.vtq";
        // The changed message lies in the middle of a file in the middle of the run, away from the
        // edges.
        const WholeRoad::LogFile& victim = logs[logs.size() / 2];
        fs::copy_file(victim.path, changedCopy);
        {
            std::fstream file(changedCopy, std::ios::in | std::ios::out | std::ios::binary);
            const WholeRoad::Record& r = victim.records[victim.records.size() / 2];
            // The payload starts 28 bytes into the record, so this is its last byte: with offset
            // 1000 and 40 payload bytes it is 1067.
            file.seekg(r.offset + 28 + r.payload.size() - 1);
            const char c = static_cast<char>(file.get());
            // Reading moved the position past the byte, and a file stream needs a seek between a
            // read and a write.
            file.seekp(r.offset + 28 + r.payload.size() - 1);
            // Flipping the lowest bit always gives a different byte, whatever was there.
            file.put(static_cast<char>(c ^ 0x01));
        }
        // The altered copy goes through the reader again, so the check covers the reading as well
        // as the comparison.
        copy[logs.size() / 2] = WholeRoad::ReadLog(changedCopy);
        EXPECT_NE(CompareWithSent(FromTarget(copy), sent), "");

        std::vector<WholeRoad::Record> lost = FromTarget(logs);
        // From here on the two lists are out of step by one, and even if the shifted messages
        // happened to be alike the lengths would differ.
        lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(lost.size() / 3));
        EXPECT_NE(CompareWithSent(lost, sent), "");
        std::vector<WholeRoad::Record> added = FromTarget(logs);
        added.insert(added.begin() + static_cast<std::ptrdiff_t>(added.size() / 3),
                     added[added.size() / 3]);
        EXPECT_NE(CompareWithSent(added, sent), "");
        std::vector<WholeRoad::Record> last = FromTarget(logs);
        // A repeat at the very end leaves the whole shared part equal, so only the length check
        // can notice it.
        last.push_back(last.back());
        EXPECT_NE(CompareWithSent(last, sent), "");

        // And an index element that points one byte off.
        fs::path victimIndex = victim.path;
        // Log and index are copied under the same stem, because the index belongs to the log with
        // the same name and a different extension.
        victimIndex.replace_extension(".lif");
        fs::copy_file(victim.path, m_home / "moved.vtq");
        fs::copy_file(victimIndex, m_home / "moved.lif");
        {
            std::fstream file(m_home / "moved.lif",
                              std::ios::in | std::ios::out | std::ios::binary);
            // 16 bytes stand before the elements, each element is 16 bytes long, and its offset
            // field starts at byte 8. For 100 records the middle element is number 50, and its
            // field lies at 16 + 800 + 8 = 824.
            const std::streamoff offsetField = 16 + 16 * (victim.records.size() / 2) + 8;
            file.seekg(offsetField);
            const char c = static_cast<char>(file.get());
            file.seekp(offsetField);
            file.put(static_cast<char>(c + 1));
        }
        EXPECT_NE(WholeRoad::CheckIndex(WholeRoad::ReadLog(m_home / "moved.vtq")), "");
    }
    // The offline test matches records to these entries by position, so the list is kept with the
    // empty entries already removed.
    TheRoad().sent = sent;
    // HasFailure counts failed EXPECT checks too, so the review runs only on a recording that
    // passed everything above.
    TheRoad().recorded = !HasFailure();
    std::fprintf(stderr, "online %.1f s, %zu messages in %zu files\n",
                 std::chrono::duration<double>(online - begin).count(), sent.size(), logs.size());
}

namespace {

// The main program's answers to the viewers and the loader: the loaded log, the logging folder.
class CProgramAnswers : public ImcListener {
public:
    // The ids are set before the receiver is registered, so no message can arrive at a
    // half-prepared listener.
    explicit CProgramAnswers(std::string loggingPath) : m_loggingPath(std::move(loggingPath)) {
        for (uint32_t id : {IMC_GET_LOADEDLOGINF, IMC_GET_LOGGINGPATH})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    // Unregistering first keeps the bus from calling an object that is being destroyed.
    ~CProgramAnswers() override { m_receiver.Unregister(); }
    void SetLoadedLog(const std::string& path) {
        // The path is changed by the test while a search may ask for it from its own thread; the
        // same lock guards both sides.
        std::lock_guard<std::mutex> lock(m_lock);
        m_path = path;
    }
    long OnMessageReceived(CMessage* pMsg) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* m = dynamic_cast<CMsgGetLoadedLogInf*>(pMsg)) {
            // Before a log is set the message is left untouched, so the asker keeps the values it
            // put in.
            if (m_path.empty())
                return 0;
            m->m_nErrCode = 0;
            m->m_bLoaded = true;
            m->m_strLogPath = m_path;
            // Two parallel lists: device 0 is the only entry, with flag 1.
            m->m_arrDevices = {0};
            m->m_arrFlags = {1};
        } else if (auto* p = dynamic_cast<CMsgGetLoggingPath*>(pMsg)) {
            p->m_strPath = m_loggingPath;
        }
        // The answer travels in the fields of the message; the return value is 0 whether or not
        // anything was filled in.
        return 0;
    }

private:
    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::string m_loggingPath;
    std::string m_path;
};

// The search's reports, kept as they reach the UI thread.
class CFoundRows : public ISearchEvent {
public:
    // A failed opening counts as an end as well, so the waiting test stops at once and finds
    // endedOk still false instead of running into its timeout.
    void OnOpenLogFileFailed(const std::string&) override { ++ends; }
    void OnSearchProgress(uint64_t) override {}
    void OnSearchBegin(uint64_t, uint64_t) override {}
    void OnSearchEnd(uint64_t, bool ok) override {
        ++ends;
        endedOk = ok;
    }
    // The row is copied, since the reference is only known to be good during the call.
    void OnItemFound(const EventRow& row) override { rows.push_back(row); }
    void OnMessageFound(uint64_t) override { ++ends; }
    void OnSearchNextEnd(uint64_t, bool) override { ++ends; }
    void OnSearchPrevEnd(uint64_t, bool) override { ++ends; }
    void OnSearchReset() override {}

    int ends = 0;
    bool endedOk = false;
    std::vector<EventRow> rows;
};

// Like WaitFor, but it runs the Qt event loop between the checks. The search's reports are
// delivered on this thread, so merely sleeping here would hold them back for good.
bool PumpFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What tshark makes of a capture: one line per frame with its protocols; empty when it fails.
std::vector<std::string> TsharkProtocols(const fs::path& capture, const fs::path& output) {
    std::string program = "/usr/bin/tshark";
    std::vector<std::string> args = {program, "-n",     "-r", capture.string(),
                                     "-T",    "fields", "-e", "frame.protocols"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The output goes to a file rather than a pipe, so the child can't block on a full pipe while
    // this process only waits for it.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::string errors = output.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // If the wait below times out, the destructor kills tshark on return.
    Child tshark;
    const bool started =
        posix_spawn(&tshark.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::string> lines;
    // A failed start, a timeout and a non-zero exit all give an empty list, which the caller's
    // count check then reports.
    if (!started || tshark.Wait(120s) != 0)
        return lines;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of a CSV file whose every field ends with a comma, quoted fields unquoted.
std::vector<std::vector<std::string>> CsvLines(const std::string& text) {
    // The text "a ""b""",c, followed by CR LF gives one line with two fields, a "b" and c.
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one; the extra step of i skips its second
            // half, so it doesn't close the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A field is stored only at its comma, so text after the last comma of a line is not
            // taken as a field of that line.
            fields.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR LF outside quotes ends a line. Line breaks inside a quoted message stay in
            // the field, and a last line without its CR LF is not returned.
            ++i;
            lines.push_back(fields);
            fields.clear();
        } else {
            field += c;
        }
    }
    return lines;
}

// The records of a pcap file: each record's bytes after its 16-byte header.
std::vector<std::vector<uint8_t>> PcapRecords(const fs::path& path, uint32_t& linkType) {
    const std::vector<uint8_t> bytes = WholeRoad::ReadBytes(path);
    std::vector<std::vector<uint8_t>> records;
    // The link type is the last field of the 24-byte file header. A file too short for it gives 0,
    // which the caller's check for Ethernet refuses.
    linkType = bytes.size() >= 24 ? WholeRoad::Le32(bytes.data() + 20) : 0;
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        // The captured length sits 8 bytes into the record header. A first record of 74 bytes has
        // its data at 40 to 113, and the next header starts at 114.
        const uint32_t length = WholeRoad::Le32(bytes.data() + at + 8);
        // A record cut off by the end of the file is dropped, so it shows up as a wrong count in
        // the caller.
        if (at + 16 + length > bytes.size())
            break;
        records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 16),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 16 + length));
        at += 16 + length;
    }
    return records;
}

} // namespace

// Offline, in this process: the real loader, the trace viewer's search and converter and the
// signalling viewer's pcap export on what the online run recorded and saved.
TEST_F(WholeRoadTest, RecordingReviewedOffline) {
    const Road& road = TheRoad();
    if (!road.recorded)
        GTEST_SKIP() << "the online run recorded nothing to review";
    const auto begin = std::chrono::steady_clock::now();
    // Must come before the configuration object is built below, so that the in-process code works
    // in the recorded run's home.
    setenv("ORVA_HOME", road.home.c_str(), 1);
    // These objects are shared by the whole process. They are dropped or reset first, so that the
    // review starts from the recorded configuration and with no filters left set.
    CXmlConfig::DeleteInstance();
    ASSERT_NE(CXmlConfig::Instance((road.home / "config/orva.xml").c_str()), nullptr);
    CDeviceIDFilter::Instance()->Reset();
    FilterMgr::Instance()->Clear();
    CColumnData::DestroyInstance();
    CColumnData::Instance()->LoadColumns();
    CColumnData::Instance()->Build();
    // The review's own diagnostic logs beside the online run's.
    const fs::path reviewLogs = road.home / "Logs/offline-review";
    fs::create_directories(reviewLogs);
    ASSERT_TRUE(CCoresManager::Instance()->InitLogging((reviewLogs / "ORVA.log").string()));
    // Stays alive for the whole test, because the loader, search and export ask for the log and
    // the folder through messages.
    CProgramAnswers bus(reviewLogs.string());

    const std::vector<WholeRoad::LogFile> logs = WholeRoad::ReadLogs(road.home / "vantrace_data");
    ASSERT_FALSE(logs.empty());
    // Holds pointers into logs, which is const and outlives the map, so they stay good.
    std::map<uint64_t, const WholeRoad::Record*> byNumber;
    for (const WholeRoad::LogFile& log : logs)
        for (const WholeRoad::Record& r : log.records)
            byNumber[r.number] = &r;
    // What each recorded message is, from the simulator's list (the online test matched them).
    std::map<uint64_t, std::string> kinds;
    {
        const std::vector<WholeRoad::Record> fromTarget = FromTarget(logs);
        // The pairing below goes by position, so unequal counts would put kinds on the wrong
        // messages or read past the end of the sent list.
        ASSERT_EQ(fromTarget.size(), road.sent.size());
        for (size_t i = 0; i < fromTarget.size(); ++i)
            kinds[fromTarget[i].number] = road.sent[i].kind;
    }
    // Numbers without an entry, such as the program's own commands, give an empty kind and so
    // match none of the kinds asked for below.
    auto KindOf = [&](uint64_t number) {
        const auto it = kinds.find(number);
        return it == kinds.end() ? std::string() : it->second;
    };

    // Each recorded file loads and lists its own messages. The logs a stop and the close opened
    // afterwards stay without records, which the loader has nothing to index in.
    for (const WholeRoad::LogFile& log : logs) {
        if (log.records.empty())
            continue;
        SCOPED_TRACE(log.path.filename().string());
        CLogLoader loader;
        ASSERT_EQ(loader.Load(log.path.string()), 1);
        CMsgNewLogLoaded loaded;
        loader.GetLoadedLogInf(&loaded);
        EXPECT_EQ(loaded.m_nResult, 0);
        EXPECT_EQ(loaded.m_strLogPath, log.path.string());
        uint64_t first = 0, last = 0;
        ASSERT_TRUE(ToolHelp::GetLogRange(log.path.string(), first, last));
        EXPECT_EQ(first, log.records.front().number);
        EXPECT_EQ(last, log.records.back().number);
        CLogDescrFile index;
        ASSERT_EQ(index.Open(log.path.string(), 0, 0, 0), 1);
        // The index counts one less than the records: for 500 records it must give 499.
        EXPECT_EQ(index.GetMessageCount() + 1, log.records.size());
        index.Close();
    }

    // The package loads with its own log; its messages are the recorded ones, byte for byte.
    CLogLoader packageLoader;
    ASSERT_EQ(packageLoader.Load((road.home / "packages/whole_road.zip").string()), 1);
    CMsgNewLogLoaded loaded;
    packageLoader.GetLoadedLogInf(&loaded);
    ASSERT_EQ(loaded.m_nResult, 0);
    // The loader reports where the log of the package now lies; the search and the export below
    // work on that path.
    const std::string packageLog = loaded.m_strLogPath;
    const WholeRoad::LogFile package = WholeRoad::ReadLog(packageLog);
    EXPECT_NE(package.headerOffset, 0u);
    EXPECT_EQ(WholeRoad::CheckIndex(package), "");
    ASSERT_FALSE(package.records.empty());
    size_t same = 0;
    for (const WholeRoad::Record& r : package.records) {
        // Looked up by number, since the package may hold only part of the recording. Every
        // message it does hold must match in payload, direction and time stamp.
        const auto it = byNumber.find(r.number);
        if (it != byNumber.end() && it->second->payload == r.payload &&
            it->second->direction == r.direction && it->second->targetTs == r.targetTs)
            ++same;
    }
    EXPECT_EQ(same, package.records.size());
    // Used again further down as the range of the pcap export.
    uint64_t first = 0, last = 0;
    ASSERT_TRUE(ToolHelp::GetLogRange(packageLog, first, last));
    EXPECT_EQ(first, package.records.front().number);
    EXPECT_EQ(last, package.records.back().number);
    bus.SetLoadedLog(packageLog);
    ASSERT_TRUE(
        CConverterManager::Instance(0)->LoadDataBase((road.home / "DB/reports.txt").string()));

    // A search for the planted mark in each recorded file and in the package finds exactly the
    // messages that hold it, each row the decoder's own text for that message.
    struct Target {
        // The pointer refers to a log in logs or to package, both of which outlive the list.
        std::string path;
        const WholeRoad::LogFile* log;
    };
    std::vector<Target> targets;
    for (const WholeRoad::LogFile& log : logs)
        if (!log.records.empty())
            targets.push_back({log.path.string(), &log});
    targets.push_back({packageLog, &package});
    size_t plantedSent = 0, plantedInFiles = 0, plantedInPackage = 0;
    // The simulator's own count of marks is the yardstick for what the searches have to find.
    for (const ModemSim::SentRecord& r : road.sent)
        plantedSent += r.kind == "mark" ? 1 : 0;
    CSearchStrategy strategy(ORVA_MATCHLOOM_LIBRARY);
    strategy.SetSearchParams(kPlanted, "AllColumns", "", 1, 0, 0, 1);
    CMessageConverter converter;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.path);
        // The expected hits, gathered from the sent list's kinds and not from the payload text, so
        // they don't depend on the decoder or the search.
        std::vector<uint64_t> planted;
        std::map<uint64_t, const WholeRoad::Record*> records;
        for (const WholeRoad::Record& r : target.log->records) {
            records[r.number] = &r;
            if (KindOf(r.number) == "mark")
                planted.push_back(r.number);
        }
        (target.log == &package ? plantedInPackage : plantedInFiles) += planted.size();
        const uint64_t from = target.log->records.front().number;
        const uint64_t to = target.log->records.back().number;
        // The answer on the bus must name the file about to be searched before the search starts.
        bus.SetLoadedLog(target.path);
        CSearchLogic search(&strategy);
        CFoundRows found;
        search.AddSink(&found);
        search.SetLogFileInfo(target.path, from, to);
        ASSERT_TRUE(search.SetSearchLogRange(std::to_string(from), std::to_string(to)));
        ASSERT_TRUE(search.StartSearchingThread(from, 0));
        EXPECT_TRUE(PumpFor([&] { return found.ends > 0; }, 120s));
        // found is destroyed at the end of this round, so the search must let go of it first.
        search.RemoveSink(&found);
        EXPECT_TRUE(found.endedOk);
        std::vector<uint64_t> hits;
        for (const EventRow& row : found.rows)
            hits.push_back(std::stoull(row.Get("Index")));
        // Comparing whole lists also demands the order of the recording and rules out a message
        // reported twice.
        EXPECT_EQ(hits, planted);

        // The found rows saved as CSV, as the found-results window saves them.
        const std::vector<std::string> headers = {"Index", "Message"};
        std::vector<int> rows;
        for (size_t i = 0; i < found.rows.size(); ++i)
            rows.push_back(static_cast<int>(i));
        // A reference to each cell is handed out. A deque never moves its elements when one is
        // added at the end, while a vector would when it grows.
        std::deque<std::string> cells; // each cell stays where Build reads it
        const std::string csv = CFoundResultsText::Build(
            headers, rows,
            [&](int row, int column) -> const std::string& {
                cells.push_back(
                    found.rows[static_cast<size_t>(row)].Get(headers[static_cast<size_t>(column)]));
                return cells.back();
            },
            true);
        const std::vector<std::vector<std::string>> lines = CsvLines(csv);
        // One line more than the hits, for the headers. This has to stop the round on a mismatch,
        // because the loop below reads lines[i + 1].
        ASSERT_EQ(lines.size(), planted.size() + 1);
        EXPECT_EQ(lines[0], headers);
        size_t decodedAlike = 0;
        for (size_t i = 0; i < planted.size(); ++i) {
            const WholeRoad::Record& r = *records.at(planted[i]);
            // The message is built afresh from the raw record and decoded directly, which gives a
            // text that did not pass through the search.
            CKEVOMessage message;
            message.m_Direction = r.direction;
            message.m_Protocol = r.protocol;
            message.m_MessageNumber = r.number;
            message.m_TargetTs = r.targetTs;
            message.SetPayload(r.payload.data(), static_cast<int>(r.payload.size()));
            EventRow decoded;
            converter.ParseMessage(&message, decoded);
            const std::string text = decoded.Get("Message");
            // Only the first wrong row is reported, because decodedAlike equals i just as long as
            // all rows before were right. If row 3 fails, it is named; by row 5 the count is at
            // most 4, and a failure there stays silent.
            if (lines[i + 1] == std::vector<std::string>{std::to_string(r.number), text} &&
                text.find(kPlanted) != std::string::npos)
                ++decodedAlike;
            else if (decodedAlike == i)
                ADD_FAILURE() << "row " << i << ": " << lines[i + 1].size()
                              << " fields, decoder: " << text;
        }
        EXPECT_EQ(decodedAlike, planted.size());
    }
    // The files together must hold every mark sent, whereas the package may cover only part of the
    // run and need only hold some.
    EXPECT_EQ(plantedInFiles, plantedSent);
    EXPECT_GT(plantedInPackage, 0u);

    // The pcap export: one Ethernet record with the IP packet for each packet dump of more
    // than 8 payload bytes, every one read by tshark.
    std::vector<std::vector<uint8_t>> packets;
    for (const WholeRoad::Record& r : package.records)
        if (KindOf(r.number) == "packet" && r.payload.size() > 8)
            packets.emplace_back(r.payload.begin() + 8, r.payload.end());
    // Without enough packets the comparisons below would prove little or pass on nothing.
    ASSERT_GT(packets.size(), 10u);
    std::vector<uint32_t> ids;
    // Both directions are looked up by name in the loaded database; the export gets their ids as
    // its filter, so a missing one would lose half the packets.
    for (const char* name : {"PsifDumpUlPacket_1", "PsifDumpDLPacket_1"}) {
        uint32_t module = 0, id = 0;
        if (CConverterManager::Instance(0)->VantraceNameToID("PS_DUMP", name, module, id, 1))
            ids.push_back(id);
    }
    EXPECT_EQ(ids.size(), 2u);
    const fs::path capture = road.home / "packets.pcap";
    bus.SetLoadedLog(packageLog);
    const Layerscope::PcapExportResult exported =
        Layerscope::ExportPcap(packageLog, first, last, ids, capture.string());
    EXPECT_TRUE(exported.opened);
    EXPECT_EQ(exported.written, packets.size());
    uint32_t linkType = 0;
    const std::vector<std::vector<uint8_t>> records = PcapRecords(capture, linkType);
    EXPECT_EQ(linkType, 1u); // Ethernet
    ASSERT_EQ(records.size(), packets.size());
    size_t whole = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<uint8_t>& r = records[i];
        // Bytes 12 and 13 of an Ethernet header hold the type, high byte first: 0x08 and 0x00 give
        // 0x0800. A record too short for the header gives 0.
        const uint16_t type = r.size() >= 14 ? uint16_t(r[12] << 8 | r[13]) : 0;
        // The upper four bits of an IP packet's first byte are its version: 0x60 gives 6 and so
        // type 0x86DD, 0x45 gives 4 and so 0x0800.
        const uint16_t expected = (packets[i][0] >> 4) == 6 ? 0x86DD : 0x0800;
        // The type test must stay first. A record under 14 bytes has type 0 and fails it, so
        // begin() + 14 is never formed past the end. The comparison with both ends also requires
        // equal lengths.
        if (type == expected &&
            std::equal(r.begin() + 14, r.end(), packets[i].begin(), packets[i].end()))
            ++whole;
    }
    EXPECT_EQ(whole, packets.size());
    const std::vector<std::string> dissected = TsharkProtocols(capture, road.home / "packets.txt");
    EXPECT_EQ(dissected.size(), packets.size());
    size_t ip = 0;
    // The prefix fits IPv4 as "eth:ethertype:ip" and IPv6 as "eth:ethertype:ipv6", so both count.
    for (const std::string& protocols : dissected)
        if (protocols.rfind("eth:ethertype:ip", 0) == 0)
            ++ip;
    EXPECT_EQ(ip, packets.size());

    // Leaves no database, columns or configuration of this run behind in the process.
    CConverterManager::DeleteInstance(0);
    CColumnData::DestroyInstance();
    CXmlConfig::DeleteInstance();
    std::fprintf(stderr,
                 "offline %.1f s: %zu files, package of %zu messages, %zu planted, %zu packets\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                 logs.size(), package.records.size(), plantedInFiles, packets.size());
}

int main(int argc, char** argv) {
    // The program under test draws on the X server this test starts; the in-process viewers'
    // logic runs offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Built before the tests run, since PumpFor needs an application object to process events.
    // StartProgram replaces the offscreen setting with xcb for the child.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
