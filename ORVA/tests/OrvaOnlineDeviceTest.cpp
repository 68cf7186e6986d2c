// The real program and its real device library, online against the modem simulator on a
// pseudo-terminal: device 0 opens at the stored rate, an assert in the stream brings the RAM dump
// into the home, and a close ends the program cleanly.
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/ModemSimRamDump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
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

namespace {

// The report database and the assert frame must carry the same value, or the frame would have no
// matching entry. The database gets it in decimal, 1073745825.
constexpr uint32_t kAssertId = 0x40000FA1; // a first word the stream decoder hands on

// A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The diagnostic logs are UTF-16LE; their texts here are ASCII.
std::string Utf16ToAscii(const std::string& bytes) {
    // The bytes 'A', 0 give 'A'. A pair with a non-zero high byte, such as a byte order mark,
    // gives '?', and an odd last byte is dropped.
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

// Every log of every run below the home, one text.
std::string AllLogs(const fs::path& home) {
    std::string text;
    // The error_code forms do not throw, so a missing Logs folder simply gives an empty text.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home / "Logs", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".log")
            text += Utf16ToAscii(ReadFile(it->path()));
    return text;
}

// The condition is checked before the deadline, so it runs at least once, then about every 20 ms.
// It must tolerate being called repeatedly.
bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class OrvaOnlineDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a modifiable array.
        char pattern[] = "/tmp/orva-online-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_home = pattern;
        fs::create_directories(m_home / "config");
        fs::create_directories(m_home / "DB");
    }
    void TearDown() override {
        // Zero means never started or already reaped. The check matters, because kill with pid 0
        // would signal the test's own process group.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaping the program first makes sure it writes nothing more while the home is being
            // removed.
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }

    void WriteSettings(const std::string& port) {
        std::ofstream(m_home / "config/orva.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><Common><IsOnline>1</IsOnline>"
               "</Common><Communications><Device_0_Settings><Enabled>1</Enabled><COMPath>"
            << port
            << "</COMPath><BaudRate>6000000</BaudRate></Device_0_Settings></Communications>"
               "</config>\n";
        // Ties kAssertId to an assert text, so the program can recognise the frame sent later.
        std::ofstream(m_home / "DB/reports.txt")
            << "DbVersion\n1,1\n<end>\nEnumVals\n4," << kAssertId
            << ",0,0,EXCEP_PRINT,zr_assert_start,P_ERROR,QUILN_TRACE \"assert\"\n<end>\n";
    }

    bool Start() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // rfind from position 0 is a prefix test. Inherited values are dropped so that only
            // those added below reach the program.
            if (entry.rfind("ORVA_", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("ORVA_HOME=" + m_home.string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_CONFIG_HOME=" + (m_home / "xdg").string());
        std::vector<char*> envp;
        // The pointers refer into env's strings, so env must not change from here until the spawn.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = ORVA_REAL_PROGRAM;
        std::string option = "--data-source=online";
        char* argv[] = {program.data(), option.data(), nullptr};
        return posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
    }

    // The exit status within ms; -1 for a signal, -2 when it is still running.
    int WaitExit(int ms) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the program runs, and the pid once it has ended and
        // been reaped.
        const bool ended = WaitFor(
            [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms);
        if (!ended)
            return -2;
        // The pid may be reused after reaping, so TearDown must not signal it any more.
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path m_home;
    pid_t m_pid = 0;
};

} // namespace

TEST_F(OrvaOnlineDeviceTest, OpensDeviceZeroTakesARamDumpAndClosesCleanly) {
    ModemSim::CModemSim sim(7);
    // Filled from a fixed seed, so each run expects the same 65536 bytes.
    std::vector<uint8_t> image(65536);
    std::mt19937 rng(7);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    ModemSim::CRamDumpResponder dump(sim, image);
    // The simulator has to exist first, since the settings need the path of its pseudo-terminal.
    WriteSettings(sim.SlavePath());
    ASSERT_TRUE(Start());

    // Opened at the stored rate, and the program asks for the firmware's version.
    EXPECT_TRUE(WaitFor([&] { return sim.BaudRate() == 6000000; }, 30000)) << sim.BaudRate();
    EXPECT_TRUE(WaitFor([&] { return Holds(sim.Received(), "at^logversion"); }, 30000));

    sim.Send(ModemSim::CRamDumpResponder::AssertFrame(kAssertId));
    ASSERT_TRUE(dump.WaitFinished(60000));
    fs::path dumpFile;
    EXPECT_TRUE(WaitFor(
        [&] {
            std::error_code ec;
            // Each poll scans the folder again and accepts a .bin file only at the full image
            // size, so a dump still being written is not compared.
            for (fs::directory_iterator it(m_home / "RamDump", ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->path().extension() == ".bin" && fs::file_size(it->path(), ec) == image.size())
                    dumpFile = it->path();
            return !dumpFile.empty();
        },
        10000));
    if (!dumpFile.empty()) {
        const std::string bytes = ReadFile(dumpFile);
        size_t at = 0;
        // Counts the equal leading bytes. The count reaches 65536 only when the whole image
        // matches; otherwise it is the offset of the first difference or the end of a short file.
        while (at < bytes.size() && at < image.size() &&
               static_cast<uint8_t>(bytes[at]) == image[at])
            ++at;
        EXPECT_EQ(at, image.size()) << "the dump differs from the image at " << at << " of "
                                    << bytes.size();
    }

    // SIGTERM asks for an orderly close. Had the signal itself killed the program, WaitExit would
    // give -1 and not 0.
    kill(m_pid, SIGTERM);
    EXPECT_EQ(WaitExit(30000), 0);
    const std::string logs = AllLogs(m_home);
    EXPECT_NE(logs.find("CORVAApp::ExitInstance"), std::string::npos);
}
