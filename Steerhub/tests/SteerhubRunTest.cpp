// The real program started online offscreen, with stub plug-ins and the real command engine in a
// program folder of their own: it listens on loopback only, answers commands over the port and
// shuts down with the engine's threads stopped.
#include "Steerhub/tests/SteerhubTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the program as a child process on a scratch home folder and judges it from outside, by its
// port, its log and its exit status. Start writes the settings, builds the environment and spawns;
// Stop asks the child to end and reaps it; TearDown kills a child that is still there. They share
// m_pid, which Stop sets back to 0 once the child is reaped. The port opens some time after Start
// returns, so the test has to retry its connection.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Takes each entry whose name does not begin with a dot, without looking at its type. The sort
// makes back() the greatest name; a folder that cannot be opened gives an empty list.
std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SteerhubRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orva-steerhub-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override {
        // The test for 0 matters: kill with pid 0 would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be handled, so this wait is short; it reaps the child before its home
            // folder is removed.
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

    void Start(int port) {
        std::filesystem::create_directories(m_home + "/config");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program is spawned.
        std::ofstream(m_home + "/config/orva.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><Common><IsOnline>true"
               "</IsOnline><CommandServer>true</CommandServer><port>"
            << port << "</port></Common></config>\n";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Inherited values are left out so that the ones added below are the only ones of
            // their name, and no ORVA_ setting of the calling shell reaches the program.
            if (entry.rfind("ORVA_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("ORVA_HOME=" + m_home);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_CONFIG_HOME=" + m_home + "/xdg");
        env.push_back("ORVA_STUB_RECORD=" + m_home + "/calls.txt");
        // These pointers lead into the strings of env, so env must not grow or change from here
        // until the spawn.
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = STEERHUB_RUN_PROGRAM;
        std::string option = "--data-source=online";
        char* argv[] = {program.data(), option.data(), nullptr};
        ASSERT_EQ(posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    }

    // The exit status; -1 after a signal or when it did not end within limit.
    int Stop(std::chrono::milliseconds limit) {
        kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG, waitpid answers 0 while the child still runs. On a timeout m_pid stays
        // set, which leaves the kill to TearDown.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string RunFolder() const {
        // Picks the last name in sort order; the result is empty while Logs is missing or has no
        // entries.
        const auto runs = SubFolders(m_home + "/Logs");
        return runs.empty() ? std::string() : m_home + "/Logs/" + runs.back();
    }

    std::string m_home;
    pid_t m_pid = 0;
};

TEST_F(SteerhubRunTest, OnlineProgramAnswersOnLoopbackAndStopsTheEngine) {
    const int port = FreePort();
    Start(port);
    std::unique_ptr<CTestClient> client;
    // Up to 300 tries with 50 ms before each give the program at least 15 seconds to open its
    // port. The first pass always makes a client, so the pointer is set after the loop.
    for (int i = 0; i < 300 && !(client && client->Connected()); ++i) {
        std::this_thread::sleep_for(50ms);
        client = std::make_unique<CTestClient>(port);
    }
    ASSERT_TRUE(client->Connected()) << "nothing listens on 127.0.0.1:" << port;
    EXPECT_FALSE(CTestClient(port, "127.0.0.2").Connected());

    ASSERT_TRUE(client->Send("stop the capture\n"));
    const std::string reply = client->ReadLine();
    // Only the start is compared, as the parser's own wording follows it.
    EXPECT_EQ(reply.rfind(R"({"result":"error","accepted":0,"errors":[{"setting":-1,)"
                          R"("message":"malformed JSON: )",
                          0),
              0u)
        << reply;
    ASSERT_TRUE(client->Send(R"({"settings":[{"action":"stop","option":""}]})"));
    EXPECT_EQ(client->ReadLine(), R"({"result":"ok","accepted":1})");
    const std::string log = RunFolder() + "/Steerhub.log";
    // The frame answers the play state (started, as it begins), so the stop is made.
    EXPECT_NE(WaitLogLine(log, "INFO", "CNetworkServices::OnServices :EPlayState:0, LastAct:4"),
              "");
    EXPECT_NE(WaitLogLine(log, "INFO", "CNetworkServices::OnServices :action stop"), "");

    EXPECT_EQ(Stop(20s), 0);
    EXPECT_TRUE(client->WaitClosed(1s));
    EXPECT_FALSE(CTestClient(port).Connected());
    // The frame stopped the engine itself, while its log still ran.
    EXPECT_NE(WaitLogLine(log, "NOTICE", "CNetworkServices::ServicesThread :exit ServicesThread"),
              "");
    EXPECT_NE(WaitLogLine(log, "NOTICE", "CTCPServerCommunication::ReadThread :Exit Thread"), "");
}

} // namespace
