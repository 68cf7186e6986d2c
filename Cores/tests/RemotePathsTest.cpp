// The checks of paths given by a remote client: save targets stay inside the home and never
// replace a file that is no zip archive; database sources are plain readable files with a
// version.
#include "Cores/services/RemotePaths.h"
#include "Cores/tests/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class RemotePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(m_home / "config/orva.xml", "<?xml version=\"1.0\"?><root/>");
        WriteFile(m_home / "DB/reports.txt", "DbVersion\n5\n<end>\n");
        WriteFile(m_home / "Logs/old.zip", "PK\x03\x04rest");
        WriteFile(m_home / "Logs/fake.zip", "not an archive");
        WriteFile(m_outside / "elsewhere.zip", "PK\x03\x04");
        fs::create_symlink(m_home / "config/orva.xml", m_home / "Logs/link.zip");
        fs::create_directory_symlink(m_outside.Path(), m_home / "out");
        fs::create_directory_symlink(m_home / "Logs", m_home / "logs-link");
        fs::create_directories(m_home / "Logs/folder.zip");
    }

    CTempHome m_outside; // the ORVA_HOME of this one is overwritten by m_home, which is unused
    CTempHome m_home;
};

TEST_F(RemotePathsTest, SaveTargets) {
    const std::string home = m_home.Path();
    const std::string realHome = fs::canonical(home).string();
    struct Case {
        std::string path;
        bool accepted;
        std::string target; // when accepted
    } cases[] = {
        {"Logs/new.zip", true, realHome + "/Logs/new.zip"},
        {"Logs/NEW.ZIP", true, realHome + "/Logs/NEW.ZIP"},
        {home + "/Logs/old.zip", true, realHome + "/Logs/old.zip"}, // an archive is replaced
        {"Saved/2026/a.zip", true, realHome + "/Saved/2026/a.zip"}, // folders made later
        {"logs-link/b.zip", true, realHome + "/Logs/b.zip"},        // a link that stays home
        {"a.zip", true, realHome + "/a.zip"},
        {"", false, ""},
        {"Logs/new.txt", false, ""},
        {"config/orva.xml", false, ""},
        {"DB/reports.txt", false, ""},
        {"Logs/fake.zip", false, ""},        // a file that is no archive is never replaced
        {"Logs/link.zip", false, ""},        // a link in last place
        {"Logs/folder.zip", false, ""},      // a folder
        {"out/elsewhere.zip", false, ""},    // a linked folder outside the home
        {"out/new/deeper.zip", false, ""},   // the same below a missing folder
        {m_outside / "x.zip", false, ""},    // an absolute path outside the home
        {"Logs/../../x.zip", false, ""},     // ".." anywhere
        {"Logs/..\\x.zip", false, ""},       // ".." between backslashes
        {"DB/reports.txt/x.zip", false, ""}, // a file in the place of a folder
    };
    for (const Case& c : cases) {
        std::string target, reason;
        EXPECT_EQ(RemotePaths::CheckRemoteSaveTarget(c.path, home, target, reason), c.accepted)
            << c.path << ": " << reason;
        EXPECT_EQ(target, c.target) << c.path;
        EXPECT_EQ(reason.empty(), c.accepted) << c.path;
    }
    // A check creates nothing.
    EXPECT_FALSE(fs::exists(m_home / "Saved"));
}

TEST_F(RemotePathsTest, DatabaseSources) {
    const std::string home = m_home.Path();
    WriteFile(m_outside / "new.txt", "Header\nDbVersion\n7\n<end>\n");
    WriteFile(m_outside / "noversion.txt", "EnumVals\n1 a b\n<end>\n");
    WriteFile(m_home / "DB/incoming.txt", "DbVersion\n8\n<end>\n");
    {
        // Sparse: the size is checked before anything is read.
        std::ofstream big(m_outside / "big.txt", std::ios::binary);
        big << "DbVersion\n9\n<end>\n";
        big.seekp(static_cast<std::streamoff>(RemotePaths::kMaxDatabaseSourceBytes));
        big << 'x';
    }
    ASSERT_EQ(::mkfifo((m_outside / "fifo").c_str(), 0600), 0);
    WriteFile(m_outside / "unreadable.txt", "DbVersion\n7\n<end>\n");
    ::chmod((m_outside / "unreadable.txt").c_str(), 0);
    const bool root = ::geteuid() == 0;

    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {m_outside / "new.txt", true}, // any absolute path
        {"DB/incoming.txt", true},     // relative: under the home
        {"", false},
        {m_outside / "missing.txt", false},
        {m_outside / "noversion.txt", false},
        {m_outside / "big.txt", false},
        {m_outside / "fifo", false}, // refused at once, never waited on
        {m_outside.Path(), false},
        {"/dev/null", false},
        {"DB/../DB/incoming.txt", false},
        {m_outside / "unreadable.txt", root}, // root reads it anyway
    };
    for (const Case& c : cases) {
        std::string source, reason;
        EXPECT_EQ(RemotePaths::CheckRemoteDatabaseSource(c.path, home, source, reason), c.accepted)
            << c.path << ": " << reason;
        EXPECT_EQ(source.empty(), !c.accepted) << c.path;
    }
}

} // namespace
