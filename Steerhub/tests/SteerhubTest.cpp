// The command engine over real loopback sockets and the real bus: the settings that switch it on
// and place it, the commands and their repeat rule, bad input with its replies, framing across
// writes, many clients, and stopping with clients connected.
#include "Steerhub/NetworkServices.h"
#include "Steerhub/SteerhubManager.h"
#include "Steerhub/TCPServerCommunication.h"
#include "Steerhub/tests/SteerhubTestSupport.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

// Runs the command engine inside the test process and checks it through its replies, the calls
// that reach the bus recorder and its log. SetUp writes the settings for a free port, the test
// calls InitServices and talks through CTestClient, and TearDown calls TermServices. Settings have
// to be in place before InitServices. The server object, the settings folder and the log last for
// the whole process, so SetUp puts back what an earlier test may have changed.
extern "C" int InitServices();
extern "C" void TermServices();

namespace {

using namespace std::chrono_literals;

const char* const kStart = R"({"settings":[{"action":"start","option":""}]})";

// The folder of the settings file and the module's log, one for the process: the module makes its
// log once.
const std::string& ProcessFolder() {
    // The static is filled on the first call, so later callers all get the same folder.
    static const std::string folder = [] {
        char pattern[] = "/tmp/orva-steerhub-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// The process folder goes when the tests end; the log file may still be open then.
class CProcessFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(ProcessFolder(), ec);
    }
};
// The variable exists only to make the registration run before main. GoogleTest owns the
// environment object and deletes it.
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new CProcessFolderCleanup);

// The count includes the descriptor that opendir itself holds. Two counts taken this way contain
// it equally, so they can be compared.
size_t OpenDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The recorder is a member, so it exists before SetUp and is destroyed after TearDown: the engine
// is stopped while the recorder is still there.
class SteerhubTest : public ::testing::Test {
protected:
    // SettingsThatKeepTheSocketClosed also calls this by hand between its cases, so it must be fit
    // to run several times in one test.
    void SetUp() override {
        m_config = CXmlConfig::Instance((ProcessFolder() + "/orva.xml").c_str());
        ASSERT_NE(m_config, nullptr);
        m_port = FreePort();
        m_config->SetAttributeBool("Common\\CommandServer", true);
        m_config->SetAttributeInt("Common\\port", m_port);
        m_config->SetAttribute("Common\\CommandServerAddress", "127.0.0.1");
        // The limit belongs to the process-wide server, and SixtyFourClientsAtOnce lowers it to
        // 200 ms; without this line later tests would run with that value.
        CTCPServerCommunication::Instance()->SetIdleLimit(
            CTCPServerCommunication::kDefaultIdleLimit);
    }
    // Also runs after tests that called TermServices themselves, so a second call in a row has to
    // be harmless.
    void TearDown() override { TermServices(); }

    std::string LogPath() const { return ProcessFolder() + "/Steerhub.log"; }

    // Sends one message and answers its reply line.
    static std::string Ask(CTestClient& client, const std::string& message) {
        // ASSERT_ macros return without a value and cannot be used in a function with a result, so
        // a failed send is recorded and the read still follows. Replies carry no number: a reply
        // left unread earlier would be taken for this one.
        EXPECT_TRUE(client.Send(message));
        return client.ReadLine();
    }

    CTempHome m_home;
    std::unique_ptr<CBusRecorder> m_bus = std::make_unique<CBusRecorder>(ProcessFolder());
    CXmlConfig* m_config = nullptr;
    int m_port = 0;
};

TEST_F(SteerhubTest, OffByDefaultAndOnlyOnLoopbackWhenOn) {
    m_config->SetAttributeBool("Common\\CommandServer", false);
    EXPECT_EQ(InitServices(), 0);
    EXPECT_FALSE(CTCPServerCommunication::Instance()->IsListening());
    EXPECT_FALSE(CTestClient(m_port).Connected());

    m_config->SetAttributeBool("Common\\CommandServer", true);
    ASSERT_EQ(InitServices(), 1);
    sockaddr_in bound{};
    ASSERT_TRUE(CTCPServerCommunication::Instance()->LocalAddress(bound));
    // The socket address is in network byte order while INADDR_LOOPBACK is in host order, hence
    // the conversion.
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), m_port);
    EXPECT_TRUE(CTestClient(m_port).Connected());
    // Another loopback address reaches the same machine but not this socket.
    EXPECT_FALSE(CTestClient(m_port, "127.0.0.2").Connected());

    // While running, a second call starts nothing; after a stop it starts again on the same port.
    EXPECT_EQ(InitServices(), 1);
    // The port has just carried connections, and the next InitServices must be able to bind it
    // again all the same.
    TermServices();
    EXPECT_FALSE(CTestClient(m_port).Connected());
    ASSERT_EQ(InitServices(), 1);
    CTestClient again(m_port);
    ASSERT_TRUE(again.Connected());
    EXPECT_EQ(Ask(again, kStart), R"({"result":"ok","accepted":1})");
}

TEST_F(SteerhubTest, SettingsThatKeepTheSocketClosed) {
    // 0 and 70000 lie outside the usable ports 1 to 65535, and localhost:1 is not a numeric IPv4
    // address.
    struct SCase {
        const char* key;
        const char* value;
        const char* logged;
    } cases[] = {
        {"Common\\port", "0", "ERROR"},
        {"Common\\port", "70000", "ERROR"},
        {"Common\\CommandServerAddress", "localhost:1", "ERROR"},
    };
    for (const SCase& c : cases) {
        // Puts port and address back to good values, so that each case has just one bad setting.
        // Without it the port 70000 would still be set when the address case runs.
        SetUp();
        m_config->SetAttribute(c.key, c.value);
        // The service thread runs all the same, as after any socket failure.
        EXPECT_EQ(InitServices(), 1) << c.value;
        EXPECT_FALSE(CTCPServerCommunication::Instance()->IsListening()) << c.value;
        // c.key + 7 skips the seven characters of "Common\", so the first case looks for
        // "Common\port" followed by a space.
        EXPECT_NE(WaitLogLine(LogPath(), c.logged,
                              std::string("CSteerhubManager::InitServices :Common\\") +
                                  (c.key + 7) + " "),
                  "")
            << c.value;
        TermServices();
    }
    // A port held by another socket: the bind fails, and the service thread runs all the same.
    {
        SetUp();
        // The holder takes the very address and port that the server is about to ask for, so it
        // must be bound before InitServices and closed only after the check.
        const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder, 1), 0);
        EXPECT_EQ(InitServices(), 1);
        EXPECT_FALSE(CTCPServerCommunication::Instance()->IsListening());
        EXPECT_TRUE(CNetworkServices::Instance()->IsRunning());
        EXPECT_NE(WaitLogLine(LogPath(), "FATAL",
                              "CTCPServerCommunication::Listen :Bind on port " +
                                  std::to_string(m_port) + " failed."),
                  "");
        TermServices();
        close(holder);
    }
    // Any other address is taken, with a warning.
    SetUp();
    m_config->SetAttribute("Common\\CommandServerAddress", "0.0.0.0");
    ASSERT_EQ(InitServices(), 1);
    sockaddr_in bound{};
    ASSERT_TRUE(CTCPServerCommunication::Instance()->LocalAddress(bound));
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_NE(WaitLogLine(LogPath(), "WARN",
                          "CSteerhubManager::InitServices :the command server "
                          "listens on 0.0.0.0"),
              "");
}

TEST_F(SteerhubTest, CommandsReachTheBusOnceEach) {
    ASSERT_EQ(InitServices(), 1);
    CTestClient client(m_port);
    ASSERT_TRUE(client.Connected());

    // Upper case on purpose: the lower-case start further down counts as its repeat, so the case
    // of an action makes no difference.
    EXPECT_EQ(Ask(client, R"({"settings":[{"action":"START","option":""}]})"),
              R"({"result":"ok","accepted":1})");
    // The reply only says that the command was accepted. The bus call follows later from the
    // service thread, so it has to be waited for.
    auto calls = m_bus->WaitCalls(1, 5s);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, static_cast<uint32_t>(IMC_START));
    EXPECT_EQ(calls[0].text, "IpcServices");
    EXPECT_FALSE(calls[0].forwarded);
    // A repeat is not queued, and says so.
    EXPECT_EQ(Ask(client, R"({"settings":[{"action":"start","option":""}]})"),
              R"({"result":"ok","accepted":0,"ignored":[{"setting":0,)"
              R"("message":"repeat of start ignored"}]})");

    // A save between two updates: all three run, a second apart; the engine passes the paths on.
    std::ofstream(m_home / "db.txt") << "DbVersion\n7\n<end>\n";
    const std::string message = R"({"settings":[{"action":"updatedb","option":"db.txt"},)"
                                R"({"action":"save","option":"out/log.zip"},)"
                                R"({"action":"updatedb","option":"db.txt"}]})";
    EXPECT_EQ(Ask(client, message), R"({"result":"ok","accepted":3})");
    // Calls are counted from the start of the test: the earlier start and these three make 4. The
    // limit of 8 seconds leaves room for the second between commands.
    calls = m_bus->WaitCalls(4, 8s);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].id, static_cast<uint32_t>(IMC_IPC_UPDATE_DATABASE));
    EXPECT_EQ(calls[1].text, "db.txt");
    EXPECT_EQ(calls[2].id, static_cast<uint32_t>(IMC_IPC_SAVE_LOG));
    EXPECT_EQ(calls[2].text, "out/log.zip");
    EXPECT_EQ(calls[3].id, static_cast<uint32_t>(IMC_IPC_UPDATE_DATABASE));

    // Stop while stopped does nothing on the bus; an unknown action is answered and logged.
    EXPECT_EQ(Ask(client, R"({"settings":[{"action":"stop"},{"action":"jump","option":"x"}]})"),
              R"({"result":"error","accepted":1,"errors":[{"setting":1,)"
              R"("message":"unknown command jump"}]})");
    // The setting number is the position in the array from 0, so jump is 1. The stop at 0 is still
    // accepted, which is why an error reply can carry accepted 1.
    EXPECT_NE(WaitLogLine(LogPath(), "WARN",
                          "CNetworkServices::OnServices :Unknow ipc command "
                          "jump,x"),
              "");
    EXPECT_NE(WaitLogLine(LogPath(), "WARN", "CNetworkServices::OnServices :ipc command stop,"),
              "");
    // Counted only after the log shows that the stop was handled; an earlier count could miss a
    // call still to come.
    EXPECT_EQ(m_bus->Calls().size(), 4u);
}

TEST_F(SteerhubTest, BadInputIsAnsweredAndTheConnectionGoesOn) {
    namespace fs = std::filesystem;
    // The home's fixtures for the path rules.
    fs::create_directories(m_home / "folder.zip");
    // Carries the right ending but not the content of an archive, so a check of the name alone
    // would let it through.
    std::ofstream(m_home / "plain.zip") << "not an archive";
    std::ofstream(m_home / "notes.txt") << "no version here\n";
    char outside[] = "/tmp/orva-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    // away/x.zip looks like a path inside the home and leads out of it once the link is followed.
    fs::create_symlink(outside, m_home / "away");
    // A plain open of a FIFO for reading waits until a writer comes, so a path check that did this
    // would hang.
    mkfifo((m_home / "pipe.txt").c_str(), 0600);
    {
        // Sparse: large without taking the space.
        std::ofstream huge(m_home / "huge.txt");
        // The beginning matches the db.txt that another test gets accepted, so it is the size that
        // sets this file apart. The inner block closes the stream before the file is used.
        huge << "DbVersion\n7\n<end>\n";
        // One byte written at offset 314,572,800 makes the file that long plus one, with a hole in
        // between.
        huge.seekp(300ll * 1024 * 1024);
        huge << "x";
    }
    auto option = [](const char* action, const std::string& value) {
        return std::string(R"({"settings":[{"action":")") + action + R"(","option":")" + value +
               R"("}]})";
    };
    const std::string refused = R"({"result":"error","accepted":0,"errors":[{"setting":0,)"
                                R"("message":"option refused: )";
    // Each row is one message and the reply it must get. A bad element does not end the message:
    // in [5,{"action":"start"}] setting 0 is an error and the start after it is accepted, which
    // gives accepted 1.
    struct SCase {
        const char* name;
        std::string message;
        std::string reply; // the whole reply, or its start when it ends in "option refused: "
    } cases[] = {
        {"not JSON", "hello\n",
         R"({"result":"error","accepted":0,"errors":[{"setting":-1,"message":"malformed JSON: )"},
        {"array root", "[1,2]",
         R"({"result":"error","accepted":0,"errors":[{"setting":-1,)"
         R"("message":"root is not an object"}]})"},
        {"settings not an array", R"({"settings":{"action":"start"}})",
         R"({"result":"error","accepted":0,"errors":[{"setting":-1,)"
         R"("message":"settings is not an array"}]})"},
        {"element not an object", R"({"settings":[5,{"action":"start"}]})",
         R"({"result":"error","accepted":1,"errors":[{"setting":0,)"
         R"("message":"setting is not an object"}]})"},
        {"action not a string", R"({"settings":[{"action":1}]})",
         R"({"result":"error","accepted":0,"errors":[{"setting":0,)"
         R"("message":"action and option must be strings"}]})"},
        {"option not a string", R"({"settings":[{"action":"save","option":["a"]}]})",
         R"({"result":"error","accepted":0,"errors":[{"setting":0,)"
         R"("message":"action and option must be strings"}]})"},
        {"no action skips", R"({"settings":[{"option":"x"},{"action":""}]})",
         R"({"result":"ok","accepted":0})"},
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']'),
         R"({"result":"error","accepted":0,"errors":[{"setting":-1,"message":"malformed JSON: )"},
        {"comment", "{\"settings\":/* x */[]}",
         R"({"result":"error","accepted":0,"errors":[{"setting":-1,"message":"malformed JSON: )"},
        {"invalid UTF-8", option("save", "\xff\xfe.zip"), refused + "not valid UTF-8\"}]}"},
        {"control character", option("save", "a\\u0001.zip"),
         refused + "holds control characters\"}]}"},
        {"long option", option("start", std::string(5000, 'a')),
         refused + "longer than 4096 bytes\"}]}"},
        {"parent folder", option("save", "../x.zip"), refused},
        {"link out of home", option("save", "away/x.zip"), refused},
        {"existing folder", option("save", "folder.zip"), refused},
        {"no archive", option("save", "plain.zip"), refused},
        {"not .zip", option("save", "log.7z"), refused},
        {"device", option("updatedb", "/dev/zero"), refused},
        {"fifo", option("updatedb", "pipe.txt"), refused},
        {"huge database", option("updatedb", "huge.txt"), refused},
        {"not a database", option("updatedb", "notes.txt"), refused},
        {"folder as database", option("updatedb", m_home.Path()), refused},
    };
    ASSERT_EQ(InitServices(), 1);
    CTestClient client(m_port);
    ASSERT_TRUE(client.Connected());
    for (const SCase& c : cases) {
        const std::string reply = Ask(client, c.message);
        // Compares as many characters as the expected text has, so a row can leave out the reason
        // that follows "malformed JSON: " or "option refused: ".
        EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.name << ": " << reply;
        // The connection still serves commands: the stop is never a repeat, as a start comes
        // before it.
        const std::string next =
            Ask(client, R"({"settings":[{"action":"start"},{"action":"stop"}]})");
        // The count may be 1 or 2. After the row that had a start accepted, this start is a repeat
        // and only the stop counts; where the last accepted command was a stop, both do.
        EXPECT_EQ(next.rfind(R"({"result":"ok","accepted":)", 0), 0u) << "after " << c.name;
        EXPECT_EQ(next.find(R"("accepted":0)"), std::string::npos) << "after " << c.name;
    }
    // The newline of the message is logged as the four characters \x0A, so input cannot break a
    // log line in two.
    EXPECT_NE(
        WaitLogLine(LogPath(), "WARN", "CNetworkServices::ParserJsonString :string 'hello\\x0A'"),
        "");
    EXPECT_NE(WaitLogLine(LogPath(), "WARN",
                          "CNetworkServices::ParserJsonString :json {\"settings\":"
                          "[5,{\"action\":\"start\"}]}, error at setting 0"),
              "");

    // Too large: answered, then the connection ends; a new one works.
    const std::string large =
        R"({"settings":[{"action":"start","option":")" + std::string(200000, 'a') + "\"}]}";
    // The result is not checked, because the server may end the connection before it has taken all
    // 200,000 bytes.
    client.Send(large);
    EXPECT_EQ(client.ReadLine(), R"({"result":"error","accepted":0,"errors":[{"setting":-1,)"
                                 R"("message":"message larger than 131072 bytes"}]})");
    EXPECT_TRUE(client.WaitClosed());
    CTestClient next(m_port);
    ASSERT_TRUE(next.Connected());
    EXPECT_EQ(Ask(next, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    std::error_code ec;
    // This folder lies beside the home, not in it, so the test removes it itself.
    fs::remove_all(outside, ec);
}

TEST_F(SteerhubTest, MessagesAreFoundAcrossAndWithinWrites) {
    ASSERT_EQ(InitServices(), 1);
    CTestClient client(m_port);
    ASSERT_TRUE(client.Connected());
    const std::string start = kStart;
    // One message in three writes: one reply, one command.
    for (size_t at = 0; at < start.size(); at += 20) {
        // The message has 45 bytes, so the writes carry 20, 20 and 5.
        client.Send(start.substr(at, 20));
        // The pause keeps the pieces from reaching the server as one read, which would leave the
        // joining untested.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(client.ReadLine(), R"({"result":"ok","accepted":1})");
    // An empty line here means that nothing came within 300 ms, so the three pieces did not cause
    // a second reply.
    EXPECT_EQ(client.ReadLine(300ms), "");
    // Two in one write, with NUL bytes and blanks between them: two replies.
    const std::string stop = R"({"settings":[{"action":"stop"}]})";
    // The last command was a start, so stop followed by start contains no repeat and both replies
    // must say accepted 1.
    client.Send(stop + std::string(3, '\0') + "\r\n " + start);
    EXPECT_EQ(client.ReadLine(), R"({"result":"ok","accepted":1})");
    EXPECT_EQ(client.ReadLine(), R"({"result":"ok","accepted":1})");
    EXPECT_EQ(CNetworkServices::Instance()->QueueSize() <= 2, true);
}

TEST_F(SteerhubTest, SixtyFourClientsAtOnce) {
    ASSERT_EQ(InitServices(), 1);
    CTCPServerCommunication* server = CTCPServerCommunication::Instance();
    std::vector<std::unique_ptr<CTestClient>> clients;
    for (size_t i = 0; i < CTCPServerCommunication::kMaxClients; ++i) {
        clients.push_back(std::make_unique<CTestClient>(m_port));
        ASSERT_TRUE(clients.back()->Connected());
    }
    // A connect succeeds as soon as the kernel has queued the connection. Only a reply shows that
    // the server has really admitted the client.
    for (auto& client : clients)
        EXPECT_NE(Ask(*client, R"({"settings":[]})"), "");
    // The 65th is told and closed.
    {
        CTestClient extra(m_port);
        // Holds even though no slot is free, since the refusal comes as a reply line after the
        // connection is made.
        ASSERT_TRUE(extra.Connected());
        EXPECT_EQ(extra.ReadLine(), R"({"result":"error","accepted":0,"errors":[{"setting":-1,)"
                                    R"("message":"too many clients"}]})");
        EXPECT_TRUE(extra.WaitClosed());
    }
    // A closed client frees its slot.
    clients.front()->Close();
    clients.erase(clients.begin());
    // The slot is free only once the server thread has noticed the close. Up to 250 waits of 20 ms
    // give it 5 seconds to come down to 63 clients; a replacement that came sooner could be
    // refused.
    for (int i = 0; i < 250 && server->ClientCount() != clients.size(); ++i)
        std::this_thread::sleep_for(20ms);
    CTestClient replacement(m_port);
    EXPECT_EQ(Ask(replacement, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");

    // With every slot taken, the client silent longest past the idle limit makes room.
    server->SetIdleLimit(200ms);
    EXPECT_EQ(Ask(replacement, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    // 300 ms of silence puts all the clients past the limit of 200 ms. The question after it makes
    // the replacement fresh again, so it must not be the one to go.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Ask(replacement, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    CTestClient late(m_port);
    EXPECT_EQ(Ask(late, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    // The clients were asked in order, so the first one left in the list has been silent longest.
    EXPECT_TRUE(clients.front()->WaitClosed()) << "the oldest silent client stays";
    EXPECT_FALSE(replacement.WaitClosed(100ms));
}

TEST_F(SteerhubTest, FloodsAndChurnDoNotGrowAnything) {
    ASSERT_EQ(InitServices(), 1);
    // Taken after the start, so the server's own descriptors are in the count that the end of the
    // test is compared with.
    const size_t descriptors = OpenDescriptors();
    // A client that sends without ever reading: its replies beyond the limit are dropped.
    CTestClient flood(m_port);
    ASSERT_TRUE(flood.Connected());
    std::string burst;
    // Stop and start alternate, also from the end of one burst to the beginning of the next, so
    // the repeat rule does not thin out the flood.
    for (int i = 0; i < 200; ++i)
        burst += i % 2 ? kStart : R"({"settings":[{"action":"stop"}]})";
    // 100 bursts of 200 make 20,000 messages. Even at 28 bytes a reply that is over 500,000 bytes,
    // far beyond the 65,536 held for one client.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(flood.Send(burst));
    // The queue stays bounded, and another client is still served at once.
    CTestClient other(m_port);
    EXPECT_EQ(Ask(other, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    EXPECT_LE(CNetworkServices::Instance()->QueueSize(), CNetworkServices::kQueueLimit);
    const std::string reply = Ask(other, kStart);
    // Which answer comes depends on what the flood left: a full queue, or a start as the last
    // command taken.
    EXPECT_TRUE(reply.find("command queue full") != std::string::npos ||
                reply.find("repeat of start") != std::string::npos)
        << reply;
    flood.Close();
    other.Close();

    for (int i = 0; i < 1000; ++i) {
        CTestClient churn(m_port);
        ASSERT_TRUE(churn.Connected()) << i;
        // Every tenth client sends a message and goes without reading the answer, so the server
        // also meets replies whose reader has left.
        if (i % 10 == 0)
            churn.Send(R"({"settings":[]})");
    }
    CTCPServerCommunication* server = CTCPServerCommunication::Instance();
    // Open connections hold descriptors, so the count below means something only after the server
    // has dropped its last client.
    for (int i = 0; i < 250 && server->ClientCount() != 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->ClientCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(SteerhubTest, OutOfDescriptorsAcceptingRestsAndResumes) {
    ASSERT_EQ(InitServices(), 1);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The client's socket takes the lowest free descriptor and the limit ends right after it:
    // the server's accept finds none.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = saved;
    // The limit is one more than the highest number allowed. If lowestFree is 12, the limit is 13:
    // the client gets 12 and the accept would need 13.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    CTestClient client(m_port);
    rusage before{}, after{};
    // RUSAGE_SELF adds up all threads of the process, so the server thread's work is included.
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(500ms);
    getrusage(RUSAGE_SELF, &after);
    // Restored before the connection is checked, since a failed ASSERT_ leaves the test at once
    // and would leave the tight limit to the tests after it.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(client.Connected());
    // User and system time together in milliseconds: 1 s and 250,000 us give 1250.
    auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    // A server that retried at once would have spun through the whole half second.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 200);
    // The connection was waiting in the kernel all along, so the same client is served once
    // accepting works again.
    EXPECT_EQ(Ask(client, R"({"settings":[]})"), R"({"result":"ok","accepted":0})");
    EXPECT_NE(WaitLogLine(LogPath(), "WARN",
                          "CTCPServerCommunication::ListenThread :accept function return, "
                          "LastError = 24"),
              "");
}

TEST_F(SteerhubTest, TermServicesWithClientsConnectedIsQuick) {
    ASSERT_EQ(InitServices(), 1);
    std::vector<std::unique_ptr<CTestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<CTestClient>(m_port));
        // Keep the service thread inside its pause between commands.
        Ask(*clients.back(), i % 2 ? kStart : R"({"settings":[{"action":"stop"}]})");
    }
    // Leaves half a message in this client's scanner; the stop must not wait for the rest of it.
    clients.back()->Send(R"({"settings":[{"action":"sta)");
    const auto before = std::chrono::steady_clock::now();
    TermServices();
    // Up to eight commands a second apart would take longer than this, so the stop cannot wait for
    // the queue to run dry.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(CNetworkServices::Instance()->IsRunning());
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitClosed(1s));
    EXPECT_FALSE(CTestClient(m_port).Connected());
}

} // namespace
