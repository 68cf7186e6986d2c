// Log import: single logs listed where they are, zip packages made by 7-Zip unpacked into the
// data and database folders, name clashes, links, failed unpacking and the header's versions.
#include "Cores/logfile/LogFileManager.h"

#include "Cores/tests/TempHome.h"
#include "tools/loggen/LogGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a comparison with text that is not empty
// also shows that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The path needs a folder part, since the parent is created first. The temporary stream closes at
// the end of its statement, so the bytes can be read as soon as this returns.
void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class LogFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary home stands before the manager is created. Dropping an earlier instance
        // first gives each test an empty file list.
        m_home = std::make_unique<CTempHome>();
        CLogFileManager::DestroyInstance();
        m_manager = CLogFileManager::Instance();
    }
    void TearDown() override {
        // Reverse order of SetUp: the manager goes while its folders still exist. m_manager
        // dangles from here on.
        CLogFileManager::DestroyInstance();
        m_home.reset();
    }
    std::string Home(const std::string& name) const { return *m_home / name; }
    // The version is the CP version the manager later reads from the header: 0x1234 comes back as
    // "0x00001234". A failed ASSERT leaves just this helper; the calling test runs on.
    void Log(const std::string& path, uint64_t count, uint32_t version = 1) {
        LogGenerator::Options o;
        o.logPath = path;
        o.count = count;
        o.databaseVersion = version;
        LogGenerator::Result r;
        std::string error;
        ASSERT_TRUE(LogGenerator::Generate(o, r, error)) << error;
    }
    // Changing into the folder first keeps its name out of the entries: pkg/one.vtq is stored as
    // one.vtq at the top level. The archive path is resolved after that change, so it must be
    // absolute. Neither path may contain a single quote, while extra stands unquoted so that it
    // can carry several switches.
    void Pack(const std::string& folder, const std::string& archive,
              const std::string& extra = "-tzip") {
        fs::create_directories(fs::path(archive).parent_path());
        const std::string command =
            "cd '" + folder + "' && 7zz a " + extra + " '" + archive + "' . >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::unique_ptr<CTempHome> m_home;
    CLogFileManager* m_manager = nullptr;
};

TEST_F(LogFileManagerTest, SingleFilesByExtension) {
    Log(Home("in/A.VTQ"), 5, 0x1234);
    WriteFile(Home("in/a.sdl"), "x");
    EXPECT_EQ(m_manager->Import(Home("in/none.vtq")), 0);
    EXPECT_EQ(m_manager->Import(Home("in/a.sdl")), 0);
    EXPECT_EQ(m_manager->GetFileCount(), 0);
    EXPECT_EQ(m_manager->IsDeviceAlive(0), 0);

    // The same call that refused a.sdl takes this one, so the extension matches in capitals too.
    ASSERT_EQ(m_manager->Import(Home("in/A.VTQ")), 1);
    EXPECT_EQ(m_manager->GetFileCount(), 1);
    EXPECT_EQ(m_manager->GetFilePathName(0), Home("in/A.VTQ")); // not moved
    EXPECT_EQ(m_manager->GetFileName(0), "A.VTQ");
    // Index 1 is one past the list: a path query answers an empty string there, and GetProtocol
    // below answers -1.
    EXPECT_EQ(m_manager->GetFilePathName(1), "");
    EXPECT_EQ(m_manager->GetUECPVersion(0), "0x00001234");
    EXPECT_EQ(m_manager->GetUEAPVersion(0), "0x0");
    EXPECT_EQ(m_manager->GetProtocol(0), 1);
    EXPECT_EQ(m_manager->GetProtocol(1), -1);
    EXPECT_EQ(m_manager->IsDeviceAlive(0), 1);
    EXPECT_EQ(m_manager->IsDeviceAlive(1), 0);
    int flags[CLogFileManager::kDevices];
    m_manager->GetDatabaseChanged(flags);
    EXPECT_EQ(flags[0], 0);
}

TEST_F(LogFileManagerTest, PackageMovesLogsIndexesAndDatabasesAndRenamesClashes) {
    Log(Home("pkg/one.vtq"), 10, 7);
    Log(Home("pkg/two.vtq"), 20, 7);
    WriteFile(Home("pkg/UE_Commands.mdb"), "cp");
    WriteFile(Home("pkg/filters/ExpDSPFilter.dft"), "f");
    // The target need not exist yet. With -snl the package holds the link itself and not the bytes
    // behind it, under a name that would pass as a log.
    fs::create_symlink(Home("secret"), Home("pkg/link.vtq"));
    WriteFile(Home("secret"), "secret");
    Pack(Home("pkg"), Home("p.zip"), "-tzip -snl");
    // A log of that name is already in the data folder.
    Log(Home("vantrace_data/one.vtq"), 3);
    const std::string older = ReadFile(Home("vantrace_data/one.vtq"));

    // The answer is 1 although two logs arrive, so it tells success and is no count.
    ASSERT_EQ(m_manager->Import(Home("p.zip")), 1);
    ASSERT_EQ(m_manager->GetFileCount(), 2);
    std::vector<std::string> names = {m_manager->GetFileName(0), m_manager->GetFileName(1)};
    // Sorting keeps the check independent of the order in which the unpacked logs were listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one_2.vtq", "two.vtq"}));
    EXPECT_EQ(ReadFile(Home("vantrace_data/one.vtq")), older);
    EXPECT_EQ(ReadFile(Home("vantrace_data/one_2.vtq")), ReadFile(Home("pkg/one.vtq")));
    // The index takes the new name along with its log, otherwise one_2.vtq would be left without
    // it.
    EXPECT_EQ(ReadFile(Home("vantrace_data/one_2.lif")), ReadFile(Home("pkg/one.lif")));
    EXPECT_EQ(ReadFile(Home("vantrace_data/two.lif")), ReadFile(Home("pkg/two.lif")));
    // symlink_status looks at the link itself; a plain exists would follow it and miss a dangling
    // one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Home("vantrace_data/link.vtq"))));
    EXPECT_EQ(ReadFile(Home("DB/UE_Commands.mdb")), "cp");
    EXPECT_EQ(ReadFile(Home("DB/filters/ExpDSPFilter.dft")), "f");
    EXPECT_EQ(ReadFile(Home("secret")), "secret");
    // Both packed logs carry version 7, so this holds whichever of them is listed first.
    EXPECT_EQ(m_manager->GetUECPVersion(0), "0x00000007");
    int flags[CLogFileManager::kDevices];
    m_manager->GetDatabaseChanged(flags);
    EXPECT_EQ(flags[0], 1);

    // A second import adds to the list; the header read is still the first log's.
    Log(Home("in/three.vtq"), 4, 9);
    // This log has version 9, so the 7 read below can come just from the head of the list.
    ASSERT_EQ(m_manager->Import(Home("in/three.vtq")), 1);
    EXPECT_EQ(m_manager->GetFileCount(), 3);
    EXPECT_EQ(m_manager->GetUECPVersion(0), "0x00000007");
}

TEST_F(LogFileManagerTest, PackagesThatGiveNoLogAnswerZeroAndMoveNothing) {
    Log(Home("sub/logs/one.vtq"), 5);
    Pack(Home("sub"), Home("sub.zip"));
    Log(Home("whole/one.vtq"), 500);
    WriteFile(Home("whole/UE_Commands.mdb"), "cp");
    Pack(Home("whole"), Home("whole.zip"));
    const std::string whole = ReadFile(Home("whole.zip"));
    // A zip keeps its directory of entries at the end, so the first half alone makes 7-Zip fail.
    WriteFile(Home("cut.zip"), whole.substr(0, whole.size() / 2));

    // Logs in a sub-folder are not looked for.
    EXPECT_EQ(m_manager->Import(Home("sub.zip")), 0);
    // The package did unpack, so the 0 comes from the search for logs and not from 7-Zip.
    EXPECT_TRUE(fs::exists(CLogFileManager::UnpackFolder() + "/logs/one.vtq"));
    // A failed unpack moves nothing, not even what 7-Zip wrote before it failed.
    EXPECT_EQ(m_manager->Import(Home("cut.zip")), 0);
    EXPECT_EQ(m_manager->GetFileCount(), 0);
    EXPECT_FALSE(fs::exists(Home("vantrace_data/one.vtq")));
    EXPECT_FALSE(fs::exists(Home("DB/UE_Commands.mdb")));
}

} // namespace
