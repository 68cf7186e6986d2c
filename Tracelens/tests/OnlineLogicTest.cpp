// Online viewing: live rows through the real dispatcher and the parser, the row dropped after a
// database change, the database wait off the UI thread, and paging over recorded files while
// paused.
#include "Cores/device/CommInterface.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/OnlineLogic.h"
#include "Tracelens/tests/TracelensTestSupport.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"

#include <atomic>
#include <fstream>

namespace {

// The main program's and the recorder's answers in online mode.
class COnlineBus : public ImcListener {
public:
    // The receiver is told its ids first and registered last, when the other members exist,
    // because questions may arrive from then on. The destructor unregisters before any member goes
    // away.
    COnlineBus() {
        for (uint32_t id : {IMC_GET_COMMINF, IMC_GET_ISDATABSELOADED, IMC_GET_LOGFILENAMES})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~COnlineBus() override { m_receiver.Unregister(); }
    long OnMessageReceived(CMessage* pMsg) override {
        // Questions can come from the logic's own threads as well as the test's, so answers are
        // given one at a time. The two atomics are also used by the test without this lock; files
        // is filled before Init starts the asking.
        std::lock_guard<std::mutex> lock(m_lock);
        if (auto* c = dynamic_cast<CMsgGetCommInf*>(pMsg)) {
            c->m_nError = 0;
            c->m_nConnectionStatus = 1;
            c->m_nProtocolType = 1;
        } else if (auto* d = dynamic_cast<CMsgIsDatabaseLoaded*>(pMsg)) {
            ++polls;
            d->m_bLoaded = databaseLoaded.load();
        } else if (auto* f = dynamic_cast<CMsgGetLogFilesName*>(pMsg)) {
            // With no recorded files the request goes back as it came, with its error field
            // untouched, so the asker does not take it for an answer.
            if (files.empty())
                return 0;
            f->m_nError = 0;
            // A request for one name gets the last of the list, which the tests fill from oldest
            // to newest. Any other count gets the whole list.
            if (f->m_nCount == 1)
                f->m_arrNames = {files.back()};
            else
                f->m_arrNames = files;
        }
        return 0;
    }
    std::atomic<bool> databaseLoaded{true};
    std::atomic<int> polls{0};
    std::vector<std::string> files;

private:
    CMessageReceiver m_receiver;
    std::mutex m_lock;
};

// Live rows and page rows arrive through different calls and are kept in separate lists, so a test
// can tell what the parser delivered from what a file page showed. Callbacks that no test looks at
// are left empty.
class COnlineRecorder : public IOnlineEvent {
public:
    void OnPageLoadBegin() override {}
    void OnPageLoadEnd(uint64_t, bool success) override { ends.push_back(success); }
    void OnNothingToShow() override {}
    void OnShowPage(RowMap* rows, bool) override {
        for (auto& [n, row] : *rows)
            page.push_back(n);
        // The map belongs to the caller. It is emptied once the numbers are taken, so the same
        // rows cannot be handed over again with the next call.
        rows->clear();
    }
    void OnShowMessageNumber(uint64_t) override {}
    void OnGotoIndexLoaded(uint64_t index) override { gotos.push_back(index); }
    void OnLogFileChanged(const std::string& name) override { files.push_back(name); }
    void OnRequestPrevFile() override { events.push_back("prevfile"); }
    void OnRequestNextFile() override { events.push_back("nextfile"); }
    void OnIndexOutOfRange() override { events.push_back("outofrange"); }
    void OnAppendRows(RowMap* rows) override {
        for (auto& [n, row] : *rows) {
            live.push_back(n);
            // texts grows in step with live: texts[i] is the message of row live[i].
            texts.push_back(row.Get("Message"));
        }
        rows->clear();
    }
    void OnDatabaseChanged(int) override { events.push_back("database"); }
    void OnDeviceConnected(int) override {}
    void OnStart() override {}
    void OnPause() override {}
    void OnStop() override {}
    void OnClear() override {}

    std::vector<uint64_t> live, page, gotos;
    std::vector<bool> ends;
    std::vector<std::string> files, events, texts;
};

class OnlineLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home.MakeLog("db.vtq", 1, 0, false); // loads the database
        // The dispatcher exists before any logic is made and is destroyed after it in TearDown, so
        // the logic does not outlive it.
        CDispatcher::Instance();
    }
    void TearDown() override {
        if (m_logic)
            m_logic->RemoveSink(&m_events);
        m_logic.reset();
        CDispatcher::DestroyInstance();
    }
    // The init finishes in the background, so this waits for its done flag. It does not start the
    // parsing thread; tests that want live rows do that themselves, at the moment they need it.
    void Init() {
        m_logic = std::make_unique<COnlineLogic>();
        m_logic->AddSink(&m_events);
        m_logic->InitOnlineLogic();
        ASSERT_TRUE(PumpUntil([&] { return m_logic->IsInitDone(); }));
    }
    // Feeds count decodable messages into the dispatcher as the device callback would.
    void Feed(int count) {
        uint8_t buffer[256];
        for (int i = 0; i < count; ++i) {
            const int length = static_cast<int>(LogGenerator::AppendPayload(buffer, i, 64));
            auto* m = new CKEVOMessage(1, 0, buffer, length, 0x100 + i, 1);
            m->m_Protocol = 1;
            // The message is handed over for good: Feed keeps no pointer to it and does not free
            // it.
            CDispatcher::Instance()->HandleMessage(m);
        }
    }
    // Drains the live rows as the frame's timer does until count arrived.
    bool Drain(size_t count) {
        return PumpUntil([&] {
            // Parsed rows reach the sink when this is called, so it runs inside the wait, on the
            // test's own thread. The wait stops at count or more, and callers that need an exact
            // number check the size afterwards.
            m_logic->ProcessParsedMessage();
            return m_events.live.size() >= count;
        });
    }
    void Page(const std::function<void()>& command) {
        // As in the offline tests, the page's end is recognised by the list of ends growing,
        // because earlier ends stay in it.
        const size_t ends = m_events.ends.size();
        m_events.page.clear();
        command();
        ASSERT_TRUE(PumpUntil([&] { return m_events.ends.size() > ends; }));
    }

    CTracelensHome m_home;
    COnlineBus m_bus;
    COnlineRecorder m_events;
    std::unique_ptr<COnlineLogic> m_logic;
};

TEST_F(OnlineLogicTest, EveryLiveMessageArrivesOnceInOrder) {
    Init();
    // The parser already runs while the messages are fed, so queueing and parsing overlap in this
    // test.
    ASSERT_TRUE(m_logic->GetParser()->StartParsingThread());
    Feed(5000);
    ASSERT_TRUE(Drain(5000));
    ASSERT_EQ(m_events.live.size(), 5000u);
    for (size_t i = 1; i < m_events.live.size(); ++i)
        ASSERT_EQ(m_events.live[i], m_events.live[i - 1] + 1) << i;
    EXPECT_EQ(m_logic->GetParser()->Receiver().GetDroppedCount(), 0u);
}

// The whole way in: the simulator's packed frames on a pseudo-terminal, read and decoded by the
// real device library, handed to the dispatcher by its message callback. The device passes on
// only frames whose first word is a trace id (top bits 010), so the database is of such ids.
TEST_F(OnlineLogicTest, DeviceFramesFromAPseudoTerminalArriveAsRowsInOrder) {
    // The leading hex digit 4 is 0100 in binary, which gives the top bits 010 that the device asks
    // for. The four kinds use the ids 0x40000101 to 0x40000104.
    constexpr uint32_t kFirstId = 0x40000101;
    constexpr int kKinds = 4;
    const std::string reports = m_home.Home() / "device-reports.txt";
    {
        // Binary mode writes the CR LF line ends exactly as given.
        std::ofstream db(reports, std::ios::binary);
        db << "DbVersion\r\n1,0\r\n<end>\r\nEnumVals\r\n";
        for (int k = 0; k < kKinds; ++k)
            db << "1," << kFirstId + k << ",0,0,LIVE,Kind" << k
               << ",P_INFO,QUILN_TRACE \"kind " << k << " count %u\"\r\n";
        db << "<end>\r\n";
    }
    // The texts must be loaded before frames arrive, because the rows below are compared with the
    // text these ids decode to.
    ASSERT_TRUE(CConverterManager::Instance(0)->LoadDataBase(reports));

    ModemSim::CModemSim sim(18);
    // Any earlier instance is removed first, so that the one created below is made with the
    // library folder already set.
    CCommInterface::DestroyInstance();
    CCommInterface::SetLibraryFolder(COMMUNICATIONS_DIR);
    CCommInterface* comm = CCommInterface::Instance();
    // Cleans up on every way out, including a failed ASSERT, which returns from the test. It is
    // declared after the simulator and so runs before it: the device is disabled while the
    // pseudo-terminal still exists.
    struct Closer {
        CCommInterface* comm;
        ~Closer() {
            comm->DisableDev(0);
            CCommInterface::DestroyInstance();
            CCommInterface::SetLibraryFolder("");
        }
    } closer{comm};
    CCommSettings settings;
    settings.m_bEnabled = 1;
    settings.m_eCommType = COMM_TYPE_SERIAL;
    settings.m_sComPath = sim.SlavePath();
    settings.m_nBaudRate = 6000000;
    ASSERT_TRUE(comm->SetCommSettings(settings));
    ASSERT_TRUE(comm->EnableDev(0));
    // The simulator seeing the chosen baud rate shows that the device has opened and set up the
    // terminal. Frames are sent only after that.
    ASSERT_TRUE(PumpUntil([&] { return sim.BaudRate() == 6000000u; }));
    Init();
    ASSERT_TRUE(m_logic->GetParser()->StartParsingThread());

    constexpr uint32_t kCount = 3000;
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < kCount; ++i) {
        ModemSim::PackedFrame frame;
        frame.header = 0x1000 + i;
        // The first word picks the kind and the last is the value printed by %u. Frame 5 has the
        // id 0x40000102 and must become "kind 1 count 5".
        frame.words = {kFirstId + i % kKinds, 4, i};
        ModemSim::AppendFrame(stream, frame);
    }
    // The frames go out as one run of bytes, so the reading side has to find where each begins and
    // ends by itself.
    sim.Send(stream);
    ASSERT_TRUE(Drain(kCount)) << m_events.live.size() << " rows";
    ASSERT_EQ(m_events.live.size(), kCount);
    for (size_t i = 1; i < kCount; ++i)
        ASSERT_EQ(m_events.live[i], m_events.live[i - 1] + 1) << i;
    // Consecutive row numbers alone would not show two frames swapped before they were numbered.
    // The counter in the text ties row i to frame i.
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(m_events.texts[i], "kind " + std::to_string(i % kKinds) + " count " +
                                         std::to_string(i))
            << i;
    EXPECT_EQ(m_logic->GetParser()->Receiver().GetDroppedCount(), 0u);
}

TEST_F(OnlineLogicTest, ADatabaseChangeDropsExactlyTheNextRow) {
    Init();
    // Init leaves the parser stopped, so the three messages stay queued and the change below comes
    // before any of them is parsed.
    Feed(3); // queued while the parser is idle
    ASSERT_TRUE(PumpUntil([&] {
        return m_logic->GetParser()->Receiver().GetNotEmptyEvent().IsSet();
    }));
    // The event is set as soon as something is queued; the extra 50 ms let the rest of the three
    // arrive before the change is sent.
    PumpUntil([] { return false; }, 50);
    auto* change = new CMsgDatabaseChanged();
    change->m_nOldVersion = 1;
    change->m_nNewVersion = 2;
    change->Send();
    change->DecRef();
    ASSERT_TRUE(m_logic->GetParser()->StartParsingThread());
    ASSERT_TRUE(Drain(2));
    // The condition is never met on purpose: this keeps draining for 100 ms more, so a third row
    // that was merely late would be counted.
    PumpUntil([&] {
        m_logic->ProcessParsedMessage();
        return false;
    }, 100);
    ASSERT_EQ(m_events.live.size(), 2u);
    // The two rows left are neighbours, so the one dropped was not the middle one. If message 2 of
    // 3 had gone, the step would be 2.
    EXPECT_EQ(m_events.live[1], m_events.live[0] + 1);
    EXPECT_EQ(m_events.events, std::vector<std::string>{"database"});
}

TEST_F(OnlineLogicTest, TheDatabaseWaitLeavesTheUiThreadFree) {
    m_bus.databaseLoaded = false;
    // Init() is not used here, because it waits for the very end that the unloaded database holds
    // back.
    m_logic = std::make_unique<COnlineLogic>();
    m_logic->AddSink(&m_events);
    const auto start = std::chrono::steady_clock::now();
    m_logic->InitOnlineLogic();
    // The call must come back at once although the database is not loaded; a wait inside it would
    // pass the 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Three polls show that the wait goes on asking. Until it succeeds the init is not done and
    // device 0 has no filter set.
    ASSERT_TRUE(PumpUntil([&] { return m_bus.polls.load() >= 3; }));
    EXPECT_FALSE(m_logic->IsInitDone());
    EXPECT_EQ(FilterMgr::Instance()->GetFilterSet(0), nullptr);
    // This lets the next poll succeed, after which the filters and device 0 must be present.
    m_bus.databaseLoaded = true;
    ASSERT_TRUE(PumpUntil([&] { return m_logic->IsInitDone(); }));
    EXPECT_NE(FilterMgr::Instance()->GetFilterSet(0), nullptr);
    EXPECT_TRUE(CDeviceIDFilter::Instance()->IsPresent(0));
}

TEST_F(OnlineLogicTest, PausedPagingOverThreeRecordedFiles) {
    // The three files follow on without holes: a holds 100 to 1099, b 1100 to 2099 and c 2100 to
    // 2599. A number therefore belongs to one file, and the go-to has to find which.
    const std::string a = m_home.MakeLog("a.vtq", 1000, 100, false);
    const std::string b = m_home.MakeLog("b.vtq", 1000, 1100, false);
    const std::string c = m_home.MakeLog("c.vtq", 500, 2100, false);
    m_bus.files = {a, b, c};
    Init();
    // The refresh opens the newest recorded file, the last in the bus's list, and reports the
    // change to the sink once.
    ASSERT_TRUE(m_logic->RefreshLoadingLogWhenPaused(0, 0));
    EXPECT_EQ(m_logic->GetCurrentFile(), c);
    EXPECT_EQ(m_events.files, std::vector<std::string>{c});

    CNotifierCapture boxes;
    // c is the last file, so there is nowhere to go: the call returns false, a box is shown and no
    // page is loaded.
    EXPECT_FALSE(m_logic->GotoNextFile());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Tracelens:\nThere is no next log file!"});

    // Go-to 300 from the first file's number 100 starts at 100; 1000 starts at 500.
    Page([&] { m_logic->GotoIndex(300); });
    EXPECT_EQ(m_logic->GetCurrentFile(), a);
    EXPECT_EQ(m_events.page.front(), 100u);
    EXPECT_EQ(m_events.gotos, std::vector<uint64_t>{300});
    // 1000 - 500 = 500 is inside a, so the page starts there. It stops at 1099, the file's last
    // message, after 600 rows and does not run on into b.
    Page([&] { m_logic->GotoIndex(1000); });
    EXPECT_EQ(m_events.page.front(), 500u);
    EXPECT_EQ(m_events.page.back(), 1099u);

    // The file's last message is on this page: the next page is the next file's business.
    m_events.events.clear();
    // The logic does not change files by itself here; it asks the sink for the next file and loads
    // nothing, so the call is not wrapped in Page.
    m_logic->LoadNextPage();
    EXPECT_EQ(m_events.events, std::vector<std::string>{"nextfile"});
    EXPECT_FALSE(m_logic->GotoPrevFile());
    EXPECT_EQ(boxes.Texts().back(), "Tracelens:\nThere is no previous log file!");

    // Changing to the next file also loads its first page, which is why this call waits for a page
    // end.
    Page([&] { EXPECT_TRUE(m_logic->GotoNextFile()); });
    EXPECT_EQ(m_logic->GetCurrentFile(), b);
    EXPECT_EQ(m_events.page.front(), 1100u);

    m_events.events.clear();
    // The range checked is that of the three files together, which ends at 2599.
    m_logic->GotoIndex(5000);
    EXPECT_EQ(m_events.events, std::vector<std::string>{"outofrange"});
    // The last number is still in range. Half a page earlier, 2599 - 500 = 2099, lies in b, but
    // the file opened must be the target's own, c.
    Page([&] { m_logic->GotoIndex(2599); });
    EXPECT_EQ(m_logic->GetCurrentFile(), c);
    EXPECT_EQ(m_events.page.back(), 2599u);
}

} // namespace
