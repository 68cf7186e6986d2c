// The receive dump: file names after the current log, the cut at the size limit, cutting for a
// new log, pruning, and the cases where nothing may be written.
#include "Communications/MultiComm/UE/UARTCommunication.h"
#include "Communications/MultiComm/UE/UEDevice.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The log path source is registered as a plain function pointer, so the path it returns lives here
// at namespace scope. Tests change it to play the recorder moving on to another log.
std::string g_logPath;
std::string LogPath() {
    return g_logPath;
}

// Byte iterators read the file as it stands, with no line-end translation. A file that cannot be
// opened gives an empty result, not an error.
Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Sorting is needed because a directory is listed in no particular order. A dot sorts before an
// underscore, so 20240601_101500.bin comes ahead of 20240601_101500_01.bin. A folder that does not
// exist makes the iterator throw.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ReceiveDump : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        CMultiCommunication::SetLogPathSource(&LogPath);
        // Only the name matters here: no such log is created on disk. With a log in vantrace_data
        // the dumps are expected in RecvDump under the home folder.
        g_logPath = m_home.Path() + "/vantrace_data/20240601_101500.vtq";
    }
    // The source is static and would otherwise stay installed for whatever test runs next.
    void TearDown() override { CMultiCommunication::SetLogPathSource(nullptr); }

    // Sends bytes from the modem and reads them all through the link.
    void Pass(ModemSim::CModemSim& sim, CUARTCommunication& link, const Bytes& bytes,
              int readSize = 4096) {
        sim.Send(bytes);
        size_t got = 0;
        uint8_t buffer[4096];
        // One read may deliver less than was sent, so the loop counts until the total is reached.
        // readSize must not exceed the 4096 bytes of the buffer. A failed assertion leaves only
        // this helper; the calling test goes on.
        while (got < bytes.size()) {
            int n = 0;
            ASSERT_TRUE(link.Read(buffer, readSize, &n, nullptr));
            got += static_cast<size_t>(n);
        }
    }

    fs::path Dumps() const { return fs::path(m_home.Path()) / "RecvDump"; }

    StreamTest::CTempHome m_home;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, but index
// 256 gives 1792 + 1, which is 1 as a byte. A lost or swapped block therefore shows up in a
// comparison.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

} // namespace

TEST_F(ReceiveDump, FilesAreNamedAfterTheLogAndCutAtTheLimit) {
    ModemSim::CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    link.SetDumpRecv(true);
    // The limit is a threshold, not a maximum: a file may pass 100 bytes, and every file but the
    // last must reach it. Three full reads of 40 bytes, for example, make 120.
    link.SetDumpFileCut(100);
    const Bytes sent = Pattern(1000);
    Pass(sim, link, sent, 40);
    link.CloseDevice();

    const std::vector<std::string> names = Names(Dumps());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "20240601_101500.bin");
    Bytes joined = FileBytes(Dumps() / names[0]);
    EXPECT_GE(joined.size(), 100u);
    for (size_t i = 1; i < names.size(); ++i) {
        char expected[64];
        // The first file has no number, so index 1 is _01. With at least 100 of the 1000 bytes in
        // each full file, two digits are enough and name order equals writing order.
        std::snprintf(expected, sizeof expected, "20240601_101500_%02zu.bin", i);
        EXPECT_EQ(names[i], expected);
        const Bytes part = FileBytes(Dumps() / names[i]);
        if (i + 1 < names.size()) {
            EXPECT_GE(part.size(), 100u);
        }
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // Joining the parts in order proves that no byte is lost or doubled at a cut.
    EXPECT_EQ(joined, sent);
    // The stored size runs on across cuts made by the limit; CutDumpFile, in contrast, sets it
    // back to zero.
    EXPECT_EQ(link.GetStoredSize(), sent.size());
}

TEST_F(ReceiveDump, CuttingStartsAFileForTheNewLog) {
    ModemSim::CModemSim sim;
    CUARTCommunication link(0);
    ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), 6000000));
    link.SetDumpRecv(true);
    Pass(sim, link, Pattern(300));
    EXPECT_EQ(link.GetStoredSize(), 300u);

    // The new path has to be in place before the cut, because the next file takes its name from
    // it.
    g_logPath = m_home.Path() + "/vantrace_data/20240601_111500.vtq";
    link.CutDumpFile();
    EXPECT_EQ(link.GetStoredSize(), 0u);
    EXPECT_EQ(link.GetDumpFilePath(), (Dumps() / "20240601_111500.bin").string());
    Pass(sim, link, Pattern(50));
    link.CloseDevice();
    // The finished file keeps its 300 bytes, and the new one begins with the first byte received
    // after the cut.
    EXPECT_EQ(FileBytes(Dumps() / "20240601_101500.bin").size(), 300u);
    EXPECT_EQ(FileBytes(Dumps() / "20240601_111500.bin"), Pattern(50));
    EXPECT_EQ(link.GetStoredSize(), 50u);
}

TEST_F(ReceiveDump, NothingIsWrittenWhenThereIsNoFileToWriteTo) {
    struct Case {
        const char* name;
        int baudRate;
        bool noLog;
    };
    for (const Case c : {Case{"text link at 115200", 115200, false},
                         Case{"no log being recorded", 6000000, true}}) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case so that a file from the case before cannot affect
        // the result.
        fs::remove_all(Dumps());
        g_logPath = c.noLog ? std::string() : m_home.Path() + "/vantrace_data/a.vtq";
        ModemSim::CModemSim sim;
        CUARTCommunication link(0);
        ASSERT_TRUE(link.ConnectDevice(sim.SlavePath(), c.baudRate));
        link.SetDumpRecv(true);
        Pass(sim, link, Pattern(200));
        link.CloseDevice();
        // Names throws for a folder that is not there, so this also needs the folder to exist
        // again after remove_all.
        EXPECT_TRUE(Names(Dumps()).empty());
        EXPECT_EQ(link.GetStoredSize(), 0u);
    }
}

TEST_F(ReceiveDump, PruningKeepsFewerThanTheLimitInNameOrder) {
    CUARTCommunication link(0);
    link.SetDumpRecv(true);
    link.SetDumpFileCount(4);
    // With a limit of 4, three old dumps may stay and the new file makes four. a.bin goes although
    // b.bin was created first, so names decide and not times. d.BIN counts as a dump despite its
    // capitals; notes.txt does not count.
    for (const char* name : {"b.bin", "a.bin", "d.BIN", "c.bin", "notes.txt"})
        Touch(Dumps() / name);
    link.CutDumpFile();
    EXPECT_EQ(Names(Dumps()), (std::vector<std::string>{"20240601_101500.bin", "b.bin", "c.bin",
                                                        "d.BIN", "notes.txt"}));
}

TEST_F(ReceiveDump, LogFolderOfTheUserIsPrunedOnlyOfDumps) {
    const fs::path logs = fs::path(m_home.Path()) / "mylogs";
    // old.bin shares its name with old.vtq and old.lif, whereas rec.bin has only rec.lif beside it
    // and stray.bin has neither.
    for (const char* name : {"old.vtq", "old.lif", "old.bin", "old_01.bin", "old_02.bin", "rec.bin",
                             "rec.lif", "stray.bin", "cur.vtq", "cur.lif"})
        Touch(logs / name);
    g_logPath = (logs / "cur.vtq").string();
    CUARTCommunication link(0);
    link.SetDumpRecv(true);
    link.SetDumpFileCount(2);
    link.CutDumpFile();
    // For a log outside vantrace_data the dump goes beside the log, not into RecvDump.
    EXPECT_EQ(link.GetDumpFilePath(), (logs / "cur.bin").string());
    // old.bin and old_01.bin go (three dumps, fewer than two must stay); a recorded log named
    // *.bin and a file not named after any log stay.
    EXPECT_EQ(Names(logs),
              (std::vector<std::string>{"cur.bin", "cur.lif", "cur.vtq", "old.lif", "old.vtq",
                                        "old_02.bin", "rec.bin", "rec.lif", "stray.bin"}));
}

TEST_F(ReceiveDump, TheLogBeingRecordedIsNeverTruncated) {
    const fs::path log = fs::path(m_home.Path()) / "mylogs" / "session.bin";
    const std::string records = "recorded records";
    Touch(log, records);
    // The log itself ends in .bin, so the dump's name would be the very file being recorded. The
    // cut must then open no file at all.
    g_logPath = log.string();
    CUARTCommunication link(0);
    link.SetDumpRecv(true);
    link.CutDumpFile();
    EXPECT_TRUE(link.GetDumpFilePath().empty());
    EXPECT_EQ(FileBytes(log), Bytes(records.begin(), records.end()));
}

TEST_F(ReceiveDump, FileLimitComesFromTheSettings) {
    EXPECT_EQ(CUARTCommunication(0).GetDumpFileCount(), 256);
    // The first link shows the default of 256; a link constructed after the change takes the new
    // value. The node is removed again because the configuration object is shared.
    CXmlConfig::Instance()->SetAttributeInt("Common\\DumpFileCount", 3);
    EXPECT_EQ(CUARTCommunication(0).GetDumpFileCount(), 3);
    CXmlConfig::Instance()->RemoveNode("Common\\DumpFileCount");
}

namespace {

// The recorder's side of the question: which file is being recorded.
class CRecorderStandIn : public ImcListener {
public:
    explicit CRecorderStandIn(std::string path) : m_path(std::move(path)) {
        m_receiver.Listen(IMC_GET_LOG_FULLPATH_NAME);
        m_receiver.Register(this);
    }
    ~CRecorderStandIn() override { m_receiver.Unregister(); }
    long OnMessageReceived(CMessage* pMsg) override {
        // The answer travels back inside the message object, so the asker finds the path there
        // once the message has been handled. Other message types are ignored.
        if (auto* msg = dynamic_cast<CMsgGetLogFullPathName*>(pMsg))
            msg->m_strPath = m_path;
        return 0;
    }

private:
    std::string m_path;
    CMessageReceiver m_receiver;
};

} // namespace

TEST_F(ReceiveDump, NameComesFromTheRecorderOverTheBus) {
    // SetUp installed a path source; taking it away makes the link ask over the bus instead.
    CMultiCommunication::SetLogPathSource(nullptr);
    CUARTCommunication link(0);
    link.SetDumpRecv(true);
    link.CutDumpFile(); // nobody answers: no file
    EXPECT_TRUE(link.GetDumpFilePath().empty());

    CRecorderStandIn recorder(m_home.Path() + "/vantrace_data/20240602_080000.vtq");
    link.CutDumpFile();
    EXPECT_EQ(link.GetDumpFilePath(), (Dumps() / "20240602_080000.bin").string());
}

TEST_F(ReceiveDump, DeviceRecordCutsOnlyAStreamLink) {
    ModemSim::CModemSim sim;
    UEDevice* device = UEDevice::Instance(0);
    ASSERT_TRUE(device->Connect(sim.SlavePath(), 115200));
    device->StartDumpRecv();
    device->SaveDumpDataOnce();
    EXPECT_FALSE(fs::exists(Dumps() / "20240601_101500.bin"));

    // Connecting the device again to the same path does change its rate, unlike ConnectDevice of
    // the link, which leaves an open port as it is.
    ASSERT_TRUE(device->Connect(sim.SlavePath(), 6000000));
    EXPECT_EQ(device->GetBaudRate(), 6000000);
    device->SaveDumpDataOnce();
    EXPECT_TRUE(fs::exists(Dumps() / "20240601_101500.bin"));
    EXPECT_EQ(device->GetStoredDumpSize(), 0u);

    int written = 0;
    EXPECT_TRUE(device->Write(reinterpret_cast<const uint8_t*>("AT\r"), 3, &written));
    // Waiting for the three bytes before closing keeps the close from racing with their delivery.
    ASSERT_TRUE(sim.WaitReceived(3, 10000));
    device->CloseDevice();
}
