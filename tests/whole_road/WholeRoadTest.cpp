// The whole road as a user takes it: the real program online under Xvfb with its real plug-ins
// and device library, the modem simulator on a pseudo-terminal sending a known stream at full
// speed, the capture stopped, started and saved by a script over the command port, the program
// closed with SIGTERM; then the recording is read back and held against what was sent.
#include "Steerhub/tests/SteerhubTestSupport.h"
#include "tests/whole_road/RecordFiles.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 200000;
constexpr uint32_t kVersionAnswerId = 0x40000101; // a trace id: the device library hands it on

// The modem's side of the version query: every "at^logversion" the program writes is answered
// by one packed frame, and each answer is kept as part of what was sent.
class CVersionAnswer {
public:
    explicit CVersionAnswer(ModemSim::CModemSim& sim) {
        sim.SetResponder([this](ModemSim::CModemSim& s, const uint8_t* data, size_t length) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_seen.append(reinterpret_cast<const char*>(data), length);
            for (size_t at; (at = m_seen.find("at^logversion\r\n")) != std::string::npos;) {
                m_seen.erase(0, at + 15);
                ModemSim::PackedFrame frame;
                frame.header = 0x100 + static_cast<uint32_t>(m_sent.size());
                frame.words = {kVersionAnswerId, 0};
                const std::string text = "LOGVERSION:0x00ab12cd";
                for (size_t i = 0; i < text.size(); i += 4) {
                    uint32_t word = 0;
                    for (size_t k = 0; k < 4 && i + k < text.size(); ++k)
                        word |= uint32_t(uint8_t(text[i + k])) << (8 * k);
                    frame.words.push_back(word);
                }
                if (frame.words.size() % 3 == 0)
                    frame.words.push_back(0);
                std::vector<uint8_t> bytes;
                ModemSim::AppendFrame(bytes, frame);
                m_sent.push_back({frame.header, frame.words});
                s.Send(std::move(bytes));
            }
            if (m_seen.size() > 64)
                m_seen.erase(0, m_seen.size() - 64);
        });
    }
    std::vector<ModemSim::DecodedFrame> Sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::string m_seen;
    std::vector<ModemSim::DecodedFrame> m_sent;
};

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

// The texts the program logged sending to the modem, in order, from every log of the run.
std::vector<std::string> LoggedCommands(const fs::path& runFolder) {
    std::vector<std::string> sent;
    std::error_code ec;
    std::vector<fs::path> logs;
    for (fs::directory_iterator it(runFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".log")
            logs.push_back(it->path());
    for (const fs::path& log : logs)
        for (const std::string& line : LogLines(log))
            if (const size_t at = line.find(", ATCMD: ");
                at != std::string::npos && line.find("CCommandChannel::") != std::string::npos) {
                std::string text = line.substr(at + 9);
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                sent.push_back(text);
            }
    return sent;
}

// The words of a frame as the recorder keeps them: little-endian, one after the other.
std::vector<uint8_t> PayloadOf(const ModemSim::DecodedFrame& frame) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : frame.words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

// The first difference between the records from the target and the frames sent; empty when they
// are the same, in the same order, none missing and none added.
std::string CompareWithSent(const std::vector<WholeRoad::Record>& fromTarget,
                            const std::vector<ModemSim::DecodedFrame>& sent) {
    const size_t common = std::min(fromTarget.size(), sent.size());
    for (size_t i = 0; i < common; ++i) {
        const WholeRoad::Record& r = fromTarget[i];
        if (r.protocol != 1 || r.device != 0 || r.targetTs != sent[i].header ||
            r.payload != PayloadOf(sent[i])) {
            std::ostringstream out;
            out << "message " << i << " of the sent differs: protocol " << r.protocol << ", device "
                << r.device << ", time stamp " << r.targetTs << " for " << sent[i].header << ", "
                << r.payload.size() << " payload bytes for " << sent[i].words.size() * 4;
            return out.str();
        }
    }
    if (fromTarget.size() != sent.size())
        return std::to_string(fromTarget.size()) + " records from the target for " +
               std::to_string(sent.size()) + " messages sent";
    return std::string();
}

std::vector<WholeRoad::Record> FromTarget(const std::vector<WholeRoad::LogFile>& logs) {
    std::vector<WholeRoad::Record> records;
    for (const WholeRoad::LogFile& log : logs)
        for (const WholeRoad::Record& r : log.records)
            if (r.direction == 1)
                records.push_back(r);
    return records;
}

size_t CountFromTarget(const fs::path& folder) {
    size_t count = 0;
    for (const WholeRoad::LogFile& log : WholeRoad::ReadLogs(folder))
        for (const WholeRoad::Record& r : log.records)
            count += r.direction == 1 ? 1 : 0;
    return count;
}

// A process this test started, ended by its id.
struct Child {
    pid_t pid = 0;
    ~Child() { Kill(); }
    void Kill() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    // The exit status; -1 after a signal, -2 when it still runs after limit.
    int Wait(std::chrono::milliseconds limit) {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -2;
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// An X server of its own on a display it picks; empty when none starts.
std::string StartXvfb(Child& server) {
    int ready[2];
    if (pipe(ready) != 0)
        return std::string();
    std::string program = "/usr/bin/Xvfb";
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {program, "-displayfd", fd,  "-nolisten",
                                     "tcp",   "-screen",    "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool started =
        posix_spawn(&server.pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string display;
    if (started) {
        pollfd p{ready[0], POLLIN, 0};
        char buffer[32];
        ssize_t n = 0;
        while (poll(&p, 1, 30000) > 0 && (n = read(ready[0], buffer, sizeof buffer)) > 0) {
            display.append(buffer, static_cast<size_t>(n));
            if (display.find('\n') != std::string::npos)
                break;
        }
    }
    close(ready[0]);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    return display.empty() ? std::string() : ":" + display;
}

class WholeRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orva-whole-road-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "DB");
    }
    void TearDown() override {
        m_program.Kill();
        m_xserver.Kill();
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(m_home, ec);
        else
            std::fprintf(stderr, "the run's home is kept at %s\n", m_home.c_str());
    }

    void WriteHome(const std::string& port, int commandPort) {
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
        std::ofstream(m_home / "DB/reports.txt")
            << "DbVersion\n1,1\n<end>\nEnumVals\n1," << kVersionAnswerId
            << ",0,0,PLA_STRING,get_log_version,P_INFO,QUILN_TRACE \"LOGVERSION:0x%x\"\n<end>\n";
    }

    bool StartProgram(const std::string& display) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("ORVA_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("ORVA_HOME=" + m_home.string());
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display);
        env.push_back("XDG_CONFIG_HOME=" + (m_home / "xdg").string());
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
        std::sort(runs.begin(), runs.end());
        return runs.empty() ? fs::path() : runs.back();
    }

    // One command as a user's script sends it; true when the engine accepted it.
    static bool Command(CTestClient& client, const std::string& action,
                        const std::string& option = std::string()) {
        const std::string text =
            R"({"settings":[{"action":")" + action + R"(","option":")" + option + R"("}]})";
        return client.Send(text) && client.ReadLine(10s) == R"({"result":"ok","accepted":1})";
    }

    fs::path m_home;
    Child m_program;
    Child m_xserver;
};

} // namespace

TEST_F(WholeRoadTest, LiveCaptureIsRecordedWhole) {
    const auto begin = std::chrono::steady_clock::now();
    ModemSim::CPackedStreamBuilder builder(25);
    ModemSim::CPackedStreamBuilder::Switches switches;
    switches.headerless = true;
    switches.skipBytes = true;
    switches.maxWords = 12;
    builder.SetSwitches(switches);
    builder.AddRandomFrames(kFrames);
    builder.Finish();
    ASSERT_GE(builder.Expected().size(), size_t(kFrames));

    ModemSim::CModemSim sim(25);
    CVersionAnswer answer(sim);
    ModemSim::CModemSim::Pacing fullSpeed;
    fullSpeed.minChunk = 4096;
    fullSpeed.maxChunk = 65536;
    fullSpeed.maxGapUs = 0;
    sim.SetPacing(fullSpeed);
    const int commandPort = FreePort();
    WriteHome(sim.SlavePath(), commandPort);
    const std::string display = StartXvfb(m_xserver);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ASSERT_TRUE(StartProgram(display));

    // Online: the device opened at the stored rate, the version asked and answered, the
    // command port open.
    ASSERT_TRUE(WaitFor([&] { return sim.BaudRate() == 6000000; }, 60s)) << sim.BaudRate();
    std::unique_ptr<CTestClient> client;
    ASSERT_TRUE(WaitFor(
        [&] {
            client = std::make_unique<CTestClient>(commandPort);
            return client->Connected();
        },
        60s))
        << "nothing listens on port " << commandPort;
    const fs::path run = RunFolder();
    const std::string steerLog = (run / "Steerhub.log").string();
    ASSERT_NE(WaitLogLine((run / "ORVA.log").string(), "INFO",
                          "CInternalService::ThreadFunc :Post MsgUEVersion...", 60s),
              "");
    const fs::path recorded = m_home / "vantrace_data";
    ASSERT_TRUE(WaitFor([&] { return CountFromTarget(recorded) >= answer.Sent().size(); }, 60s));

    // The script stops the capture the program began with and starts a new one.
    ASSERT_TRUE(Command(*client, "stop"));
    ASSERT_NE(WaitLogLine(steerLog, "INFO", "CNetworkServices::OnServices :action stop", 30s), "");
    ASSERT_TRUE(Command(*client, "start"));
    ASSERT_NE(WaitLogLine(steerLog, "INFO", "CNetworkServices::OnServices :action start", 30s), "");
    ASSERT_NE(WaitLogLine((run / "Logger.log").string(), "INFO",
                          "CLogger::OnMessageReceived :Received IMC_START", 30s),
              "");

    std::vector<ModemSim::DecodedFrame> sent = answer.Sent();
    sent.insert(sent.end(), builder.Expected().begin(), builder.Expected().end());
    sim.Send(builder.Bytes());
    ASSERT_TRUE(sim.WaitDrained(180000)) << sim.Pending() << " bytes not taken";
    EXPECT_TRUE(WaitFor([&] { return CountFromTarget(recorded) >= sent.size(); }, 120s))
        << CountFromTarget(recorded) << " of " << sent.size() << " recorded";

    ASSERT_TRUE(Command(*client, "stop"));
    ASSERT_NE(WaitLogLine(steerLog, "INFO", "CNetworkServices::OnServices :action stop", 30s), "");
    ASSERT_TRUE(Command(*client, "save", "packages/whole_road.zip"));
    const fs::path package = m_home / "packages/whole_road.zip";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(package); }, 120s));

    kill(m_program.pid, SIGTERM);
    EXPECT_EQ(m_program.Wait(60s), 0);
    const auto online = std::chrono::steady_clock::now();

    // Every recorded file finished, rotated at the limit, its index naming its records.
    const std::vector<WholeRoad::LogFile> logs = WholeRoad::ReadLogs(recorded);
    EXPECT_GE(logs.size(), 5u);
    uint64_t previous = 0;
    bool first = true;
    for (const WholeRoad::LogFile& log : logs) {
        SCOPED_TRACE(log.path.filename().string());
        EXPECT_NE(log.headerOffset, 0u);
        EXPECT_FALSE(log.cut);
        EXPECT_LE(fs::file_size(log.path), (1u << 20) + 64 * 1024);
        EXPECT_EQ(WholeRoad::CheckIndex(log), "");
        for (const WholeRoad::Record& r : log.records) {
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
                EXPECT_EQ(r.direction, 3);
                std::string text(r.payload.begin(), r.payload.end());
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                own.push_back(text);
            }
    EXPECT_EQ(own, LoggedCommands(run));
    EXPECT_FALSE(own.empty());

    // The comparison itself sees one message changed, lost or added.
    {
        std::vector<WholeRoad::LogFile> copy = logs;
        fs::path changedCopy = m_home / "changed.vtq";
        const WholeRoad::LogFile& victim = logs[logs.size() / 2];
        fs::copy_file(victim.path, changedCopy);
        {
            std::fstream file(changedCopy, std::ios::in | std::ios::out | std::ios::binary);
            const WholeRoad::Record& r = victim.records[victim.records.size() / 2];
            file.seekg(r.offset + 28 + r.payload.size() - 1);
            const char c = static_cast<char>(file.get());
            file.seekp(r.offset + 28 + r.payload.size() - 1);
            file.put(static_cast<char>(c ^ 0x01));
        }
        copy[logs.size() / 2] = WholeRoad::ReadLog(changedCopy);
        EXPECT_NE(CompareWithSent(FromTarget(copy), sent), "");

        std::vector<WholeRoad::Record> lost = FromTarget(logs);
        lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(lost.size() / 3));
        EXPECT_NE(CompareWithSent(lost, sent), "");
        std::vector<WholeRoad::Record> added = FromTarget(logs);
        added.insert(added.begin() + static_cast<std::ptrdiff_t>(added.size() / 3),
                     added[added.size() / 3]);
        EXPECT_NE(CompareWithSent(added, sent), "");
        std::vector<WholeRoad::Record> last = FromTarget(logs);
        last.push_back(last.back());
        EXPECT_NE(CompareWithSent(last, sent), "");
    }
    std::fprintf(stderr, "online %.1f s, %zu messages in %zu files\n",
                 std::chrono::duration<double>(online - begin).count(), sent.size(), logs.size());
}
