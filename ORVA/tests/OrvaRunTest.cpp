// The real program, run offscreen against a temporary home and stub plug-ins that record their
// calls: a cancelled start, offline and online starts with an orderly shutdown, a refused
// shutdown, a second online copy on the same home, an online lock that cannot be made, and a
// path to open given on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A file that does not exist reads as empty, so a run that recorded no calls gives an empty list.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The diagnostic log is UTF-16LE; its texts here are ASCII.
std::string Utf16ToAscii(const std::string& bytes) {
    // The pair 'A', 0 becomes 'A'; a pair with a non-zero high byte becomes '?', and an odd byte
    // at the end is ignored.
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

std::vector<std::string> SubFolders(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        // Skips "." and "..", and hidden entries with them.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    // readdir promises no order. Logs() relies on the sorted names to put the oldest run first.
    std::sort(names.begin(), names.end());
    return names;
}

// One run of the program with its own record file and ready pipe.
class CRun {
public:
    // Starts the program with the write end of a pipe. The stub plug-ins write to it when the call
    // named in readyOn happens, and the end of the pipe means the program has ended. A refuse name
    // makes that plug-in decline to close, and extraArgs follow the data source option.
    CRun(const std::string& home, const std::string& tag, const std::string& source,
         const std::string& readyOn, const std::string& refuse = "",
         std::vector<std::string> extraArgs = {})
        : m_record(home + "/calls-" + tag + ".txt") {
        int ready[2];
        // m_started stays false, so the test stops at its Started() check.
        if (pipe(ready) != 0)
            return;
        m_readyFd = ready[0];
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Settings inherited from the caller's environment are dropped, so a run depends only
            // on the values added below.
            if (entry.rfind("ORVA_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("ORVA_HOME=" + home);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_CONFIG_HOME=" + home + "/xdg");
        env.push_back("ORVA_STUB_RECORD=" + m_record);
        env.push_back("ORVA_STUB_NOTIFY_ON=" + readyOn);
        // The child inherits the descriptor under the same number, so the number is all the stub
        // needs.
        env.push_back("ORVA_STUB_NOTIFY_FD=" + std::to_string(ready[1]));
        if (!refuse.empty())
            env.push_back("ORVA_STUB_REFUSE=" + refuse);
        std::vector<char*> envp;
        // envp and argv point into env, option and extraArgs, which must stay unchanged until the
        // spawn. That is also why extraArgs is taken by value.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = ORVA_STUB_PROGRAM;
        std::string option = "--data-source=" + source;
        std::vector<char*> argv{program.data(), option.data()};
        for (std::string& arg : extraArgs)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child needs only the write end.
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        m_started =
            posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end, or read would never report the end of
        // the pipe after the program exits. Closing it here also keeps it from being inherited by
        // a run started later.
        close(ready[1]);
    }
    ~CRun() {
        // Reached when a failed assertion leaves the test before Wait(). Without the kill the
        // program would outlive its home folder.
        if (m_started && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_readyFd >= 0)
            close(m_readyFd);
    }

    bool Started() const { return m_started; }
    // True once the stub saw the awaited call; false when the program ended first.
    bool WaitReady() {
        char buffer[8];
        ssize_t n;
        do {
            // Blocks without a time limit until the stub writes or the last write end closes. A
            // positive count means the awaited call happened, 0 that the program ended without it.
            // An interrupted read is repeated.
            n = read(m_readyFd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }
    void Close() { kill(m_pid, SIGTERM); }
    // The exit status; -1 when it ended by a signal.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Keeps the destructor from signalling a pid the system may have given to another process.
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Complete only after Wait(), as the program may still be adding calls before that.
    std::vector<std::string> Calls() const { return Lines(ReadFile(m_record)); }

private:
    std::string m_record;
    pid_t m_pid = 0;
    int m_readyFd = -1;
    bool m_started = false;
    bool m_reaped = false;
};

class OrvaRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a modifiable array, because mkdtemp puts the final name into it.
        char pattern[] = "/tmp/orva-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override {
        // The quotes keep the path one word for the shell. The negation and cast below discard the
        // result without a compiler warning, as a failed removal does not matter to the tests.
        const std::string command = "rm -rf '" + m_home + "'";
        (void)!std::system(command.c_str());
    }

    std::string Settings() const { return ReadFile(m_home + "/config/orva.xml"); }

    // The ORVA.log of every run, oldest run first.
    std::vector<std::vector<std::string>> Logs() const {
        std::vector<std::vector<std::string>> logs;
        // Each run writes its log into a folder of its own, so the number of logs is the number of
        // runs on this home.
        for (const std::string& run : SubFolders(m_home + "/Logs"))
            logs.push_back(Lines(Utf16ToAscii(ReadFile(m_home + "/Logs/" + run + "/ORVA.log"))));
        return logs;
    }

    // A location matched by class and method: the source line is left out.
    static std::string WithoutLine(const std::string& line) {
        // Turns "CMainFrame::PostNcDestroy (L12) :" into "CMainFrame::PostNcDestroy :", so edits
        // to the program that move lines do not break the expectations. The pattern is static
        // because it is applied to line after line.
        static const std::regex number(" \\(L[0-9]+\\)");
        return std::regex_replace(line, number, "");
    }

    // Every text appears in a line of its own, in this order; locations as "Class::Method :".
    static void ExpectInOrder(const std::vector<std::string>& lines,
                              const std::vector<std::string>& texts) {
        size_t at = 0;
        for (const std::string& text : texts) {
            // The search goes on from the last match and never back. For the lines B, A and the
            // texts A, B, A matches the second line and B is then reported missing.
            while (at < lines.size() && WithoutLine(lines[at]).find(text) == std::string::npos)
                ++at;
            EXPECT_LT(at, lines.size()) << "missing, or out of order: " << text;
            // After one missing text the later ones would fail too, so only the first is reported.
            if (at == lines.size())
                return;
            // Moves past the matched line, so two texts cannot be satisfied by the same line.
            ++at;
        }
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string m_home;
};

} // namespace

TEST_F(OrvaRunTest, CancelAtStartLeavesTheSettingsAlone) {
    mkdir((m_home + "/config").c_str(), 0755);
    // The Custom element and the layout let the byte-for-byte comparison below notice if the
    // program rewrote the file in its own form.
    const std::string before =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><Common><IsOnline>0</IsOnline>"
        "<Custom>keep</Custom></Common><Workspace><TabbedView Alignment=\"1\"/></Workspace>"
        "</config>\n";
    std::ofstream(m_home + "/config/orva.xml") << before;

    // No stub call has the name "never", so WaitReady can only return because the program ended.
    CRun run(m_home, "cancel", "cancel", "never");
    ASSERT_TRUE(run.Started());
    EXPECT_FALSE(run.WaitReady());
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(Settings(), before);
    EXPECT_TRUE(run.Calls().empty()); // no plug-in initialised, no online singleton
    const auto logs = Logs();
    // Even a cancelled start writes a log, and it still goes through the shutdown steps expected
    // below.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_FALSE(Contains(logs[0], "Open Startup Modules..."));
    EXPECT_FALSE(Contains(logs[0], "Load&Open Communications..."));
    ExpectInOrder(logs[0], {"CMainFrame::PostNcDestroy :", "CMainFrame::SafeCloseModules :",
                            "Delete ConverterManager Instance 0",
                            "Function return. Threads Number:", "CORVAApp::ExitInstance :"});
}

TEST_F(OrvaRunTest, OfflineStartAndOrderlyShutdown) {
    struct Case {
        const char* refuse;
        std::vector<std::string> calls;
        std::vector<std::string> shutdownLines;
    };
    // An empty name refuses nothing. When Logger refuses, its CanClose is the last call: Term is
    // missing, and the log must show no library being freed.
    const Case cases[] = {
        {"",
         {"Logger Init", "Logger LoadModulePane", "Logger CanClose", "Logger Term"},
         {"CMainFrame::PostNcDestroy :", "Terminating Logger", "FreeLibrary libLogger.so ...",
          "CMainFrame::SafeCloseModules :"}},
        {"Logger",
         {"Logger Init", "Logger LoadModulePane", "Logger CanClose"},
         {"CMainFrame::PostNcDestroy :", "Logger CanClose return FALSE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("refusing: ") + c.refuse);
        // Gives each case a fresh home, so the settings, logs and calls of one cannot satisfy the
        // other. The first round throws away the home the framework has just set up.
        TearDown();
        SetUp();
        CRun run(m_home, "offline", "offline", "Logger LoadModulePane", c.refuse);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitReady());
        run.Close();
        // A refused shutdown still ends the program with status 0; only the calls and the log tell
        // the two cases apart.
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.Calls(), c.calls);
        // The data source chosen on the command line is written to the settings.
        EXPECT_NE(Settings().find("<IsOnline>false</IsOnline>"), std::string::npos) << Settings();
        const auto logs = Logs();
        ASSERT_EQ(logs.size(), 1u);
        ExpectInOrder(logs[0], {"ORVA diagnostic file",
                                "NewDeviceStatus reported, DeviceNum:0 "
                                "Status:-1 Protocol:1",
                                "CMainFrame::OpenStartupModules :", "Init Module Logger ...",
                                "Finished Init Module Logger, pInit:0x", "Open Logger's Pane",
                                "Finished Open Logger's Pane", "Completed saving workspace info."});
        // These closing lines follow in both cases, so a refusal must not cut the rest of the
        // shutdown short.
        std::vector<std::string> tail = c.shutdownLines;
        for (const char* line : {"Delete ConverterManager Instance 0",
                                 "Function return. Threads Number:", "CORVAApp::ExitInstance :"})
            tail.push_back(line);
        // The search starts again from the top of the log, so this checks the order within the
        // shutdown and not against the start-up lines above.
        ExpectInOrder(logs[0], tail);
        EXPECT_FALSE(Contains(logs[0], "Load&Open Communications..."));
        if (*c.refuse) {
            EXPECT_FALSE(Contains(logs[0], "FreeLibrary"));
        }
    }
}

TEST_F(OrvaRunTest, OnlineStartWithTheStubDeviceLibrary) {
    // InitServices is the last start-up call expected below, so closing after it cannot cut the
    // start short.
    CRun run(m_home, "online", "online", "Steerhub InitServices");
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitReady());
    run.Close();
    EXPECT_EQ(run.Wait(), 0);
    // Both singletons exist before any Init. On the way down the Logger instance goes first, then
    // Communications with its dump manager, and only then is the Logger plug-in asked to close and
    // ended.
    EXPECT_EQ(
        run.Calls(),
        (std::vector<std::string>{
            "Logger CLogger_Instance", "Communications CRamDumpManager_Instance", "Logger Init",
            "Logger LoadModulePane", "Communications LoadModulePane", "Steerhub InitServices",
            "Logger CLogger_DestroyInstance", "Communications Term",
            "Communications CRamDumpManager_DestroyInstance", "Logger CanClose", "Logger Term"}));
    EXPECT_NE(Settings().find("<IsOnline>true</IsOnline>"), std::string::npos) << Settings();
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    ExpectInOrder(logs[0],
                  {"Open Startup Modules...", "Finished Open Logger's Pane",
                   "Load&Open Communications...", "Finished Init Module Communications, pInit:0x",
                   "Completed saving workspace info.", "Logger Destroying...",
                   "Freeing libLogger.so...", "Close DevComm...", "Terminating DevComm",
                   "Destroying ISManager...", "Terminating Logger",
                   "Delete ConverterManager Instance 0", "CORVAApp::ExitInstance :"});
}

TEST_F(OrvaRunTest, SecondOnlineInstanceOnOneHomeRefuses) {
    CRun first(m_home, "first", "online", "Steerhub InitServices");
    ASSERT_TRUE(first.Started());
    // The first copy must be fully up before the second starts, or it would be open which of them
    // gets the lock.
    ASSERT_TRUE(first.WaitReady());

    CRun second(m_home, "second", "online", "Steerhub InitServices");
    ASSERT_TRUE(second.Started());
    // The refused copy ends by itself without reaching the awaited call. It exits with 0, so its
    // status does not show the refusal; the log does.
    EXPECT_FALSE(second.WaitReady());
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.Calls(), std::vector<std::string>{});

    // Offline beside an online copy is allowed.
    CRun offline(m_home, "offline", "offline", "Logger LoadModulePane");
    ASSERT_TRUE(offline.Started());
    EXPECT_TRUE(offline.WaitReady());
    offline.Close();
    EXPECT_EQ(offline.Wait(), 0);

    first.Close();
    EXPECT_EQ(first.Wait(), 0);
    // The first copy is unaffected by the other two and still shuts down completely.
    EXPECT_EQ(first.Calls().back(), "Logger Term");

    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 3u);
    // Counted over all three logs, so the check does not depend on how their folders sort.
    int refusals = 0;
    for (const auto& log : logs)
        if (Contains(log, "Another ORVA Online instance is running in current directory."))
            ++refusals;
    EXPECT_EQ(refusals, 1);
}

TEST_F(OrvaRunTest, OnlineStartRefusedWhenItsLockCannotBeMade) {
    // A file where the lock's folder belongs: the lock cannot be created.
    std::ofstream(m_home + "/temp") << "in the way";
    // The wait is for an early plug-in call, so a start that wrongly went ahead would be noticed
    // at once.
    CRun run(m_home, "online", "online", "Logger LoadModulePane");
    ASSERT_TRUE(run.Started());
    // Kept in a variable because reading takes the notification out of the pipe; a second
    // WaitReady would block until the program ended.
    const bool started = run.WaitReady();
    EXPECT_FALSE(started);
    if (started)
        run.Close(); // a regression ends here, not at the test's time limit
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Calls(), std::vector<std::string>{}); // no plug-in, no online singleton
    const auto logs = Logs();
    ASSERT_EQ(logs.size(), 1u);
    // "temp" is a plain file, so creating a file below it fails with ENOTDIR, whose text ends the
    // message.
    ExpectInOrder(logs[0], {"ORVA cannot start online.",
                            "Cannot create the lock file " + m_home +
                                "/temp/ORVA-Online.lock: Not a directory",
                            "CORVAApp::ExitInstance :"});
    EXPECT_FALSE(Contains(logs[0], "Open Startup Modules..."));
}

TEST_F(OrvaRunTest, PathGivenAtStartOpensOnlyWhenReadable) {
    struct Case {
        const char* what;
        const char* inHome; // the path, below the home
        const char* reason; // null: the file opens
    };
    // The reasons are the system's texts for ENOENT and EISDIR. The folder also ends in .vtq, so
    // the extension alone must not decide.
    const Case cases[] = {
        {"missing", "/no/such.vtq", "No such file or directory"},
        {"a folder", "/folder.vtq", "Is a directory"},
        {"readable", "/trace.vtq", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The file and the folder are made for every case, and only the path handed over differs.
        std::ofstream(m_home + "/trace.vtq") << "trace";
        mkdir((m_home + "/folder.vtq").c_str(), 0755);
        const std::string path = m_home + c.inHome;
        // The path goes in as a bare argument without an option name.
        CRun run(m_home, "open", "offline", "Logger LoadModulePane", "", {path});
        ASSERT_TRUE(run.Started());
        if (c.reason) {
            const bool started = run.WaitReady();
            EXPECT_FALSE(started);
            if (started)
                run.Close();          // a regression ends here, not at the test's time limit
            EXPECT_EQ(run.Wait(), 1); // as for a command line that cannot be processed
            EXPECT_EQ(run.Calls(), std::vector<std::string>{}); // no plug-in was loaded
            const auto logs = Logs();
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_TRUE(Contains(logs[0], "Cannot open the file " + path));
            EXPECT_TRUE(Contains(logs[0], c.reason));
            // The path is checked before any start-up module opens, so a bad one leaves nothing to
            // shut down.
            EXPECT_FALSE(Contains(logs[0], "Open Startup Modules..."));
        } else {
            EXPECT_TRUE(run.WaitReady());
            run.Close();
            EXPECT_EQ(run.Wait(), 0);
            // at(0) throws when there is no log, so a missing log fails the test and does not pass
            // as one without the message.
            EXPECT_FALSE(Contains(Logs().at(0), "Cannot open the file"));
        }
    }
}

TEST_F(OrvaRunTest, TabGroupsAndGraphsComeBackAndAreSavedAgainUnchanged) {
    // Two vertical groups as a user left them; graph series in both saved forms, a graph without
    // one, and a module the program does not have.
    mkdir((m_home + "/config").c_str(), 0755);
    // One series is saved as a child element and the other as an attribute. Keelpad is the unknown
    // module, and the last tab of Group0 is the graph without a series.
    std::ofstream(m_home + "/config/orva.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><Common><IsOnline>false"
           "</IsOnline></Common><Workspace><TabbedView Alignment=\"1\"><Group0>"
           "<Tab0 Name=\"Tracelens\">false</Tab0><Tab1 Name=\"Plotdeck\"><Series>SCELL_SINR"
           "</Series></Tab1><Tab2 Name=\"Plotdeck\">false</Tab2></Group0><Group1>"
           "<Tab0 Name=\"Layerscope\">false</Tab0><Tab1 Name=\"Keelpad\">false</Tab1>"
           "<Tab2 Name=\"Plotdeck\" Series=\"SCELL_RSRP\">false</Tab2></Group1></TabbedView>"
           "</Workspace></config>\n";

    std::string saved[2];
    // The home is kept between the passes, so the second run starts from what the first one saved.
    // Equal settings after both show that saving and restoring lose nothing and add nothing.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The RSRP graph is the last tab restored, so once its series arrives the whole layout has
        // been opened.
        CRun run(m_home, "workspace" + std::to_string(pass), "offline",
                 "Plotdeck AddSeries SCELL_RSRP");
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitReady());
        run.Close();
        EXPECT_EQ(run.Wait(), 0);
        saved[pass] = Settings();

        // Restored in the saved order, each series sent only to the graph its tab opened; the
        // frames' widths as the views saw them when the layout was written.
        std::vector<std::string> calls;
        std::vector<int> widths;
        for (const std::string& call : run.Calls()) {
            // Width lines are taken out of the exact comparison, because the pixel values depend
            // on the window. " Width " has 7 characters, so the number starts at at + 7: "Plotdeck
            // Width 448" gives 448.
            const size_t at = call.find(" Width ");
            if (at == std::string::npos)
                calls.push_back(call);
            else
                widths.push_back(std::atoi(call.c_str() + at + 7));
        }
        // Plotdeck loads its pane twice but is initialised once, and the graph without a series is
        // not opened at all. The close calls follow the plug-in table: Tracelens is asked before
        // Logger although Logger was opened first.
        EXPECT_EQ(calls, (std::vector<std::string>{
                             "Logger Init", "Logger LoadModulePane", "Tracelens Init",
                             "Tracelens LoadModulePane", "Plotdeck Init",
                             "Plotdeck LoadModulePane", "Plotdeck AddSeries SCELL_SINR",
                             "Layerscope Init", "Layerscope LoadModulePane",
                             "Plotdeck LoadModulePane", "Plotdeck AddSeries SCELL_RSRP",
                             "Tracelens CanClose", "Logger CanClose", "Layerscope CanClose",
                             "Plotdeck CanClose", "Tracelens Term", "Logger Term",
                             "Layerscope Term", "Plotdeck Term"}));
        // Two views in each of the two groups; views in one group share its width.
        ASSERT_EQ(widths.size(), 4u);
        EXPECT_GT(widths[0], 50);
        EXPECT_EQ(widths[0], widths[1]); // one group
        EXPECT_EQ(widths[2], widths[3]);
        // One pixel is allowed for an odd total: 901 splits into 450 and 451.
        EXPECT_LE(std::abs(widths[0] - widths[2]), 1); // an equal share each

        const auto logs = Logs();
        // The oldest log comes first, so logs[pass] is the one this run has just written.
        ASSERT_EQ(logs.size(), size_t(pass + 1));
        if (pass == 0) {
            // Right panes share one container; the bottom pane stays apart.
            ExpectInOrder(logs[pass],
                          {"Attach Pane Plotdeck Pane to Previous Pane Logger Pane Success.",
                           "Attach Pane Layerscope Pane to Previous Pane Plotdeck Pane Success."});
            EXPECT_FALSE(Contains(logs[pass], "Attach Pane Tracelens Pane"));
        } else {
            // The bar state of the first run places them all.
            ExpectInOrder(logs[pass], {"Pane Logger Pane placed as saved",
                                       "Pane Tracelens Pane placed as saved",
                                       "Pane Plotdeck Pane placed as saved",
                                       "Pane Layerscope Pane placed as saved"});
            EXPECT_FALSE(Contains(logs[pass], "Attach Pane"));
        }
        // Only the first pass meets Keelpad. The layout it saves no longer names the module, so
        // the second has nothing to complain about.
        EXPECT_EQ(Contains(logs[pass], "Module Keelpad of group 1 could not be opened"), pass == 0);
    }
    // Both series come back in the attribute form, whichever form they were read from. The second
    // group starts at Tab0, having no gap.
    for (const char* fragment :
         {"<TabbedView Alignment=\"1\">",
          // The program's own document holds the first tab of the first group: a gap.
          "<Tab1 Name=\"Tracelens\">false</Tab1>",
          "<Tab2 Name=\"Plotdeck\" Series=\"SCELL_SINR\">false</Tab2>",
          "<Tab0 Name=\"Layerscope\">false</Tab0>",
          "<Tab1 Name=\"Plotdeck\" Series=\"SCELL_RSRP\">false</Tab1>"})
        EXPECT_NE(saved[0].find(fragment), std::string::npos) << fragment << "\n" << saved[0];
    EXPECT_EQ(saved[0].find("Keelpad"), std::string::npos);
    // The pane workspace of the plug-ins that keep one.
    const size_t panes = saved[0].find("<DockablePane>");
    ASSERT_NE(panes, std::string::npos) << saved[0];
    // Cut out of the whole file because Tracelens also occurs in the tab layout, where the last
    // check on this section would find it.
    const std::string paneSection =
        saved[0].substr(panes, saved[0].find("</DockablePane>") - panes);
    EXPECT_NE(paneSection.find("<Layerscope Panes=\"1\"/>"), std::string::npos) << paneSection;
    EXPECT_EQ(paneSection.find("Tracelens"), std::string::npos) << paneSection;
    // Compares the whole file, so a value that drifts from run to run fails here even if no
    // fragment above covers it.
    EXPECT_EQ(saved[1], saved[0]);
}

TEST_F(OrvaRunTest, OpenLogAtStartGoesToTheLoaderAsADrop) {
    const std::string log = m_home + "/logs/a.vtq";
    mkdir((m_home + "/logs").c_str(), 0755);
    std::ofstream(log) << "trace";
    // The loader gets the path in the form of a drop, with '|' after the file name. The same text
    // serves as the awaited call and as the one counted.
    const std::string drop = "OnOpenDragDropFiles " + log + "|";
    CRun run(m_home, "openlog", "offline", "Logger " + drop, "", {"--open-log=" + log});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitReady());
    run.Close();
    EXPECT_EQ(run.Wait(), 0);
    const std::vector<std::string> calls = run.Calls();
    // Exactly once: opening the viewer for the log must not hand the file over a second time.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Logger " + drop), 1);
    // The trace viewer opens for it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Tracelens LoadModulePane"), 1);
}

TEST_F(OrvaRunTest, OpenGraphAtStartShowsThatSeries) {
    // The home has no saved layout, so the series can only come from the option.
    CRun run(m_home, "opengraph", "offline", "Plotdeck AddSeries SCELL_RSRP", "",
             {"--open-graph=SCELL_RSRP"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitReady());
    run.Close();
    EXPECT_EQ(run.Wait(), 0);
    const std::vector<std::string> calls = run.Calls();
    // Waiting proves that the series arrived; the count proves that it was not sent twice.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Plotdeck AddSeries SCELL_RSRP"), 1);
}
