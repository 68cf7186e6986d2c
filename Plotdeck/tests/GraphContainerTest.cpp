// The graph container online, with the real bus, the real dispatcher and a recording test
// plug-in: which trace messages reach the plug-in, and what bus messages post to the views.
#include "Plotdeck/GraphContainer.h"

#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Platform/Time.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PluginManager.h"
#include "Plotdeck/tests/GraphTestPlugins.h"
#include "tools/loggen/LogGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The first two are the ids that the test's signal lookup gives for known names. The third is
// given for no name and so stays outside the map.
constexpr uint32_t kRsrpId = 0x100081A5;
constexpr uint32_t kTxPowerId = 0x110081A5;
constexpr uint32_t kOtherId = 0x120081A5;

// Asks every 5 ms, 2000 times by default, and once more after the last sleep. The condition runs
// many times, so whatever it does, such as feeding a message, is repeated too.
template <typename F> bool WaitUntil(F f, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// One call of the poster, kept in the order of arrival. lParam can be a pointer whose target is
// freed by the time a test looks, so only its number may be used.
struct Posted {
    uint64_t view;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Sets up a running container for each test and takes it down again. The bus, the dispatcher and
// both queues are process-wide singletons, so TearDown destroys them to let the next test begin
// with empty ones.
class GraphContainerOnline : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.SetFolder(GRAPH_TEST_PLUGIN_DIR);
        m_host.SetPluginFiles({"libTestGraphFull.so"});
        m_host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
        m_container = std::make_unique<CGraphContainer>();
        // The mode must be set before InitInstance: online the queues hold 200000 entries, offline
        // 600000.
        m_container->SetOnline(true);
        m_container->SetOwnLog(false);
        m_container->SetHost(&m_host);
        // Answers false for all names but two, so the container's map gets just these two signals.
        m_container->SetSignalLookup([](const std::string& name, uint32_t& id) {
            static const std::map<std::string, uint32_t> ids = {{"PHY_GRAPH_SCellRsrpSnr", kRsrpId},
                                                                {"PHY_GRAPH_TxPower", kTxPowerId}};
            auto it = ids.find(name);
            if (it == ids.end())
                return false;
            id = it->second;
            return true;
        });
        m_container->SetPoster([this](uint64_t view, uint32_t message, uintptr_t w, intptr_t l,
                                      std::function<void()> undelivered) {
            // Posts come from the bus and from the worker, so the lists are written under the
            // lock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_posted.push_back({view, message, w, l});
            if (message == CGraphContainer::WM_GRAPH_SHOW_MESSAGE)
                m_shown.push_back(*reinterpret_cast<uint64_t*>(l));
            if (undelivered)
                undelivered(); // the test is the receiver: it frees what came
            return true;
        });
        ASSERT_EQ(m_container->InitInstance(), 1);
        // View 11 is a graph view, view 12 is registered as something else. Both get clear, stop
        // and source posts, but only view 11 gets the time reset.
        m_container->RegisterView(11);
        m_container->RegisterView(12, false);
        // The device's database arrives: the worker builds its message map.
        Send<CMsgDatabaseChanged>([](CMsgDatabaseChanged& m) {
            // The versions differ, so this also posts a clear to both views: each test starts with
            // two clears counted.
            m.m_nDevice = 0;
            m.m_nOldVersion = 1;
            m.m_nNewVersion = 2;
        });
    }
    void TearDown() override {
        // The worker is stopped before the queues it uses are destroyed. Some tests have already
        // called ExitInstance themselves, so a second call must do no harm.
        m_container->ExitInstance();
        m_container.reset();
        CDispatcher::DestroyInstance();
        CMessageLoop::DestroyInstance();
        CGraphFIFO::DestroyInstance();
        CDMessageFIFO::DestroyInstance();
    }

    // Creates the message with one reference and gives that up after sending. The handlers have
    // run when Send returns, so tests count posts right afterwards.
    template <typename M, typename F> void Send(F fill) {
        auto* m = new M;
        fill(*m);
        m->Send();
        m->DecRef();
    }

    // A packed trace message: the id, four header bytes, then the payload words.
    static void Feed(int device, int direction, int protocol, uint32_t id,
                     std::vector<int32_t> words, bool empty = false) {
        // One payload word makes 8 + 4 = 12 bytes. The id is copied in the byte order of the
        // machine.
        std::vector<uint8_t> bytes(8 + 4 * words.size());
        std::memcpy(bytes.data(), &id, 4);
        const uint8_t header[4] = {0x78, 0x5B, 0x3C, 0x9A};
        std::memcpy(bytes.data() + 4, header, 4);
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!words.empty())
            std::memcpy(bytes.data() + 8, words.data(), 4 * words.size());
        // The constructor takes protocol, direction and device, the reverse of this function's own
        // order. An empty message keeps the buffer but is given a length of 0.
        auto* m = new CKEVOMessage(protocol, direction, device, bytes.data(),
                                   empty ? 0 : static_cast<int>(bytes.size()), 1, 1);
        CDispatcher::Instance()->HandleMessage(m);
    }

    // Reads from position 0 and takes nothing out, so repeated calls see the same points. Each
    // message of the batch carries a reference that must be released. The limit is far above the
    // queue's 200000, so one batch is enough.
    std::vector<double> QueuedY() {
        std::vector<double> out;
        uint64_t pos = 0;
        std::vector<CGxMessage*> batch;
        CGraphFIFO::Instance()->GetBatch(pos, batch, 1000000);
        for (CGxMessage* m : batch) {
            out.push_back(m->Point().y);
            m->Release();
        }
        return out;
    }

    // Counts since SetUp, over all views. It takes the lock itself, so it must not be called with
    // the lock held.
    size_t Count(uint32_t message) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const Posted& p : m_posted)
            n += p.message == message;
        return n;
    }

    // Declared before the container, which has a pointer to it, and so destroyed after it.
    CPluginManager m_host;
    std::unique_ptr<CGraphContainer> m_container;
    std::mutex m_lock;
    std::vector<Posted> m_posted;
    std::vector<uint64_t> m_shown;
};

} // namespace

TEST_F(GraphContainerOnline, OnlyGraphMessagesOfDeviceZeroFromTheTargetAreAnalysed) {
    // The map is built by the worker: wait until a first graph message comes through.
    ASSERT_TRUE(WaitUntil([&] {
        // A message that comes before the map is built is dropped, so it is fed anew at each try.
        // Several points of -1000 may be queued in the end.
        Feed(0, 1, 1, kRsrpId, {-1000});
        return CGraphFIFO::Instance()->Size() > 0;
    }));
    // Messages are handled in order: once this one is queued, no earlier one is on its way.
    Feed(0, 1, 1, kRsrpId, {-2000});
    // The wait before has made sure that the queue is not empty, which back() needs.
    ASSERT_TRUE(WaitUntil([&] { return QueuedY().back() == -2000; }));
    // Drops the points of the warm-up, whose number is not known, so that the rows can be compared
    // exactly.
    CGraphFIFO::Instance()->RemoveAll();

    // Rows that must be dropped differ from an accepted one in a single property, so a failure
    // points to one condition.
    struct Row {
        int device, direction, protocol;
        uint32_t id;
        bool empty;
        bool analysed;
        const char* what;
    } rows[] = {
        {0, 1, 1, kRsrpId, false, true, "RSRP from device 0"},
        {1, 1, 1, kRsrpId, false, false, "device 1"},
        {0, 3, 1, kRsrpId, false, false, "echo of a command"},
        {0, 1, 0, kRsrpId, false, false, "a text line"},
        {0, 1, 1, kRsrpId, true, false, "an empty payload"},
        {0, 1, 1, kOtherId, false, false, "an id outside the map"},
        {0, 1, 1, kTxPowerId, false, true, "transmit power"},
        {7, 1, 1, kTxPowerId, false, false, "device 7"},
    };
    // Each row sends its own number as payload, so a queued value names its row. Rows 1 and 7
    // pass, and with the closing message the queue holds 1, 7 and 99.
    int32_t value = 0;
    std::vector<double> expected;
    for (const Row& r : rows) {
        ++value;
        Feed(r.device, r.direction, r.protocol, r.id, {value}, r.empty);
        if (r.analysed)
            expected.push_back(value);
    }
    Feed(0, 1, 1, kRsrpId, {99}); // the last one: everything before it has been handled then
    expected.push_back(99);
    ASSERT_TRUE(WaitUntil([&] { return !QueuedY().empty() && QueuedY().back() == 99; }));
    EXPECT_EQ(QueuedY(), expected);
    // The last message fed was RSRP, whose type in the map is 1000, so the plug-in was handed the
    // type and not the message id.
    EXPECT_EQ(Stats("libTestGraphFull.so").lastType, 1000u);

    // Stopping the play (forwarded) empties the queue and the receiver takes nothing more.
    Send<CMsgStop>([](CMsgStop& m) { m.m_bForwarded = false; });
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), expected.size()) << "only a forwarded stop acts";
    Send<CMsgStop>([](CMsgStop& m) {
        m.m_bForwarded = true;
        m.m_nPrevPlayState = 0;
    });
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    // One for each view, all from the forwarded stop.
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_STOP), 2u);
    Feed(0, 1, 1, kRsrpId, {5});
    // Nothing tells that a message was dropped, so the test can only give the worker time and then
    // look.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    // The receiver takes messages again after a start. The 5 fed in between is lost, not held
    // back, so 6 is the only point.
    Send<CMsgStart>([](CMsgStart& m) { m.m_bForwarded = true; });
    Feed(0, 1, 1, kRsrpId, {6});
    EXPECT_TRUE(WaitUntil([&] { return QueuedY() == std::vector<double>{6}; }));
}

TEST_F(GraphContainerOnline, BusMessagesReachTheViews) {
    Send<CMsgClear>([](CMsgClear& m) { m.m_bForwarded = false; });
    Send<CMsgPause>([](CMsgPause& m) { m.m_bForwarded = false; });
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_CLEAR), 2u) << "only the database change cleared";
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_PAUSE), 0u);
    Send<CMsgClear>([](CMsgClear& m) { m.m_bForwarded = true; });
    Send<CMsgPause>([](CMsgPause& m) {
        m.m_bForwarded = true;
        m.m_nPrevPlayState = 2;
    });
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_CLEAR), 4u) << "one per view";
    {
        // The list is read directly here, so the lock has to be taken by hand, in a block that
        // ends before the next message is sent.
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(m_posted.back().message, CGraphContainer::WM_GRAPH_PAUSE);
        EXPECT_EQ(m_posted.back().wParam, 1u);
        // The post carries the play state from before the pause, 2 as set above.
        EXPECT_EQ(m_posted.back().lParam, 2);
    }

    // A show request of our own name (in any case) is not echoed.
    for (const char* module : {"plotdeck", "PLOTDECK", "Tracelens"})
        Send<CMsgShowMessage>([&](CMsgShowMessage& m) {
            m.m_nMsgNumber = 4711;
            m.m_strModuleName = module;
        });
    // The one request from another module arrived twice, once for each view; the two with our own
    // name gave nothing.
    EXPECT_EQ(m_shown, (std::vector<uint64_t>{4711, 4711}));

    // Equal versions and devices outside 0-7 change nothing.
    for (int device : {0, 8, -1})
        Send<CMsgDatabaseChanged>([&](CMsgDatabaseChanged& m) {
            m.m_nDevice = device;
            m.m_nOldVersion = 3;
            // Device 0 gets equal versions, 3 and 3, while devices 8 and -1 get a real change from
            // 3 to 4. Each message thus has just one reason to be ignored.
            m.m_nNewVersion = device == 0 ? 3 : 4;
        });
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_CLEAR), 4u);

    // Online a loading log answers at once: nothing holds a log open.
    const auto begin = std::chrono::steady_clock::now();
    Send<CMsgLoadingNewLog>([](CMsgLoadingNewLog&) {});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));

    // A new log clears every view and resets the time of graph views only.
    const int resets = Stats("libTestGraphFull.so").resets;
    Send<CMsgNewLogLoaded>([](CMsgNewLogLoaded& m) { m.m_strLogPath = "/tmp/x/a.vtq"; });
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_RESET_TIME), 1u);
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_SET_SOURCE), 2u);
    EXPECT_EQ(Stats("libTestGraphFull.so").resets, resets + 1);
    Send<CMsgDeviceChanged>([](CMsgDeviceChanged& m) { m.m_nProtocol = 1; });
    Send<CMsgDeviceChanged>([](CMsgDeviceChanged& m) { m.m_nProtocol = 0; });
    // One reset came from the new log and one from the two device changes together, so just one of
    // the two protocols causes it.
    EXPECT_EQ(Stats("libTestGraphFull.so").resets, resets + 2);
}

TEST_F(GraphContainerOnline, LastViewGoneStopsAndEmpties) {
    ASSERT_TRUE(WaitUntil([&] {
        Feed(0, 1, 1, kRsrpId, {-1000});
        return CGraphFIFO::Instance()->Size() > 0;
    }));
    Feed(0, 1, 1, kRsrpId, {-2000}); // after it no earlier message is on its way
    ASSERT_TRUE(WaitUntil([&] { return QueuedY().back() == -2000; }));
    m_container->UnregisterView(11);
    // View 12 is still registered, and a single view of either kind keeps the queue and the
    // receiver going.
    EXPECT_GT(CGraphFIFO::Instance()->Size(), 0u);
    m_container->UnregisterView(12);
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    EXPECT_FALSE(m_container->Receiver().IsStarted());
}

TEST_F(GraphContainerOnline, DItemsGoToTheirQueueAndAreClearedWithThePoints) {
    CLogCapture log;
    ASSERT_TRUE(WaitUntil([&] {
        // Adds a point and, once the map is there, a D-item as well. Tries may repeat, so the
        // number of items is read later instead of taken to be 1.
        Feed(0, 1, 1, kRsrpId, {77});
        return CDMessageFIFO::Instance()->Size() > 0;
    }));
    // A point without a D-item, after which no earlier message is on its way.
    Feed(0, 1, 1, kRsrpId, {78});
    ASSERT_TRUE(WaitUntil([&] { return QueuedY().back() == 78; }));
    DMessage* item = nullptr;
    {
        // The queue is read by position like the point queue; nobody else reads it.
        std::vector<DMessage*> batch;
        uint64_t pos = 0;
        // Asks for one item from position 0, the oldest. It comes with a reference, which is
        // released after the checks, and it stays in the queue.
        CDMessageFIFO::Instance()->GetBatch(pos, batch, 1);
        ASSERT_EQ(batch.size(), 1u);
        item = batch[0];
    }
    EXPECT_EQ(item->device, 0);
    EXPECT_EQ(item->dSeries, m_host.GetDSeriesEnum("DASH"));
    ASSERT_EQ(item->entries.size(), 1u);
    EXPECT_EQ(item->entries[0].second, 77);
    item->Release();

    // Point 78 was the last message and has been handled, so this number no longer changes and can
    // be compared with the log below.
    const size_t items = CDMessageFIFO::Instance()->Size();
    Send<CMsgClear>([](CMsgClear& m) { m.m_bForwarded = true; });
    EXPECT_EQ(CDMessageFIFO::Instance()->Size(), items) << "a clear only reaches the views";
    Send<CMsgStop>([](CMsgStop& m) { m.m_bForwarded = true; });
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    EXPECT_EQ(CDMessageFIFO::Instance()->Size(), 0u);
    // Called here rather than left to TearDown, because the records checked next are written
    // during shutdown.
    m_container->ExitInstance();
    EXPECT_EQ(log.Matching(LOG_LOCATION("CDMessageFIFO", "RemoveAll") "Removed " +
                           std::to_string(items) + " dashboard messages")
                  .size(),
              1u);
    // The count of banked items still equals the number queued: emptying the queue at the stop did
    // not set it back.
    EXPECT_EQ(log.Matching(LOG_LOCATION("CGraphContainer", "ExitInstance") "nEnum:0, nBanked:" +
                           std::to_string(items))
                  .size(),
              1u)
        << "the D-series count";
    EXPECT_TRUE(log.Matching("No Message added to DMessageFIFO").empty());
}

TEST_F(GraphContainerOnline, QueueSizesOnlineAndNothingBankedIsSaid) {
    EXPECT_EQ(CGraphFIFO::Instance()->MaxSize(), 200000);
    EXPECT_EQ(CGraphFIFO::Instance()->DeleteCount(), 4000u);
    EXPECT_EQ(CDMessageFIFO::Instance()->MaxSize(), 200000);
    EXPECT_EQ(CDMessageFIFO::Instance()->DeleteCount(), 4000u);
    CLogCapture log;
    m_container->ExitInstance();
    // No trace message was fed, so both queues report at shutdown that nothing was ever added.
    EXPECT_EQ(log.Matching("No Message added to DMessageFIFO").size(), 1u);
    EXPECT_EQ(log.Matching("No Point added to GraphFIFO").size(), 1u);
}

// A worker that does not stop within 6 s: shutdown goes on without it, and what the worker
// still uses (queues, host, map) stays alive until it has ended.
TEST_F(GraphContainerOnline, LateWorkerKeepsWhatItUses) {
    CLogCapture log;
    ASSERT_TRUE(WaitUntil([&] {
        Feed(0, 1, 1, kRsrpId, {-1000});
        return CGraphFIFO::Instance()->Size() > 0;
    }));
    // The library is already loaded by the container, so this gives access to the same copy and
    // its state. RTLD_NODELETE keeps it mapped, so letGo can still be called after the shutdown.
    void* plugin = dlopen(GRAPH_TEST_PLUGIN_DIR "/libTestGraphFull.so", RTLD_NOW | RTLD_NODELETE);
    auto held = reinterpret_cast<bool (*)()>(dlsym(plugin, "TestPluginHeld"));
    auto letGo = reinterpret_cast<void (*)()>(dlsym(plugin, "TestPluginLetGo"));
    ASSERT_TRUE(held && letGo);
    // The plug-in holds the worker inside the analysis of this value until letGo is called.
    // Waiting for held() makes sure that the worker is stuck before the shutdown begins.
    Feed(0, 1, 1, kRsrpId, {0xB10C});
    ASSERT_TRUE(WaitUntil([&] { return held(); }));
    m_container->ExitInstance();
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CGraphContainer", "ExitInstance") "Wait ReceivingThread timeout")
            .size(),
        1u);
    // The queues must not be destroyed yet, as the held analysis will still write to one of them.
    EXPECT_TRUE(log.Matching("FIFO Destroyed").empty());
    letGo();
    // The worker has to end before TearDown destroys the container and the queues.
    EXPECT_TRUE(WaitUntil([&] { return !m_container->IsWorkerRunning(); }));
    EXPECT_EQ(QueuedY().back(), 0xB10C) << "the late analysis still reached the queue";
}

TEST(GraphContainer, PcTimeIsTheLocalWallClockReadAsUtc) {
    // 1 January 2020 00:00:00.250: 1577836800 s after the epoch on the wall clock, in any zone.
    const SYSTEMTIME t{2020, 1, 3, 1, 0, 0, 0, 250};
    EXPECT_DOUBLE_EQ(CGraphContainer::PcTimeSeconds(t), 1577836800.25);
}

TEST(GraphContainer, SignalMapTakesTheRowsTheDatabaseKnows) {
    SignalAnalizer map;
    std::vector<std::string> asked;
    map.Init([&](const std::string& name, uint32_t& id) {
        asked.push_back(name);
        // Ids follow the order of the questions: 501 for the first name, 512 for the twelfth. The
        // id is set even when the answer is false, so the map must go by the answer and not by the
        // id.
        id = 500 + static_cast<uint32_t>(asked.size());
        return name.rfind("PLA_", 0) != 0; // the driver's messages are not in this database
    });
    ASSERT_EQ(asked.size(), 12u);
    EXPECT_EQ(asked.front(), "PHY_GRAPH_SCellRsrpSnr");
    EXPECT_EQ(asked.back(), "PHY_GRAPH_TxPower");
    EXPECT_EQ(map.Size(), 4u);
    EXPECT_EQ(map.TypeOf(501), 1000);
    EXPECT_EQ(map.TypeOf(503), 1010);
    // An id that is not in the map gives type 0.
    EXPECT_EQ(map.TypeOf(504), 0);
    EXPECT_EQ(map.TypeOf(512), 1011);
}

namespace {

// What one load leaves behind, copied out so that it can be checked after the container and the
// queues are gone.
struct OfflineRun {
    std::vector<std::pair<uint64_t, double>> points; // message number, y
    std::vector<std::string> status;
    size_t stopWarnings = 0;
    size_t closeTimeouts = 0;
};

// Loads a generated log through a container of its own: the database change builds the map,
// the new-log message opens the file; the run ends at 100 %.
OfflineRun LoadOffline(const std::string& path, uint64_t first, uint64_t last) {
    OfflineRun run;
    CLogCapture log;
    // Guards the status texts, which the worker adds while this thread waits for the last one.
    std::mutex lock;
    // Stands outside the inner block, so the plug-in host is destroyed after the container that
    // uses it.
    CPluginManager host;
    host.SetFolder(GRAPH_TEST_PLUGIN_DIR);
    host.SetPluginFiles({"libTestGraphFull.so"});
    host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
    {
        CGraphContainer c;
        c.SetOnline(false);
        c.SetOwnLog(false);
        c.SetHost(&host);
        // The ids are taken from the generator's own first two records, so the map matches
        // whatever ids the generated log contains.
        c.SetSignalLookup([](const std::string& name, uint32_t& id) {
            if (name == "PHY_GRAPH_SCellRsrpSnr")
                id = static_cast<uint32_t>(
                    ReportsGenerator::MessageIdOf(LogGenerator::RecordOf(0, 64)));
            else if (name == "PHY_GRAPH_TxPower")
                id = static_cast<uint32_t>(
                    ReportsGenerator::MessageIdOf(LogGenerator::RecordOf(1, 64)));
            else
                return false;
            return true;
        });
        c.SetStatusWriter([&](uint64_t, const std::string& text) {
            std::lock_guard<std::mutex> l(lock);
            run.status.push_back(text);
        });
        // Posts are of no interest here, but what they carry must still be freed.
        c.SetPoster([](uint64_t, uint32_t, uintptr_t, intptr_t, std::function<void()> undelivered) {
            if (undelivered)
                undelivered();
            return true;
        });
        EXPECT_EQ(c.InitInstance(), 1);
        // Offline the limits are larger than online, and the two queues differ in how many entries
        // are deleted at a time: 6000 points or 12000 D-items.
        EXPECT_EQ(CGraphFIFO::Instance()->MaxSize(), 600000);
        EXPECT_EQ(CGraphFIFO::Instance()->DeleteCount(), 6000u);
        EXPECT_EQ(CDMessageFIFO::Instance()->MaxSize(), 600000);
        EXPECT_EQ(CDMessageFIFO::Instance()->DeleteCount(), 12000u);
        c.RegisterView(1);
        c.RegisterStatusBar(2);
        // Sent before the log, because messages are recognised only with the map that this change
        // builds.
        auto* changed = new CMsgDatabaseChanged;
        changed->m_nNewVersion = 2;
        changed->Send();
        changed->DecRef();
        auto* loaded = new CMsgNewLogLoaded;
        loaded->m_strLogPath = path;
        loaded->m_nFirstMsgNumber = first;
        loaded->m_nLastMsgNumber = last;
        loaded->Send();
        loaded->DecRef();
        // The last progress text is the only sign that the load is over, and it comes after a
        // broken-off reading too. The list is tested for emptiness first, as back() needs an
        // entry.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(lock);
            return !run.status.empty() && run.status.back() == "Loading Progress: 100.0%";
        }));
        // The loader replacing the log: the worker closes it before the loader goes on.
        auto* loading = new CMsgLoadingNewLog;
        loading->Send();
        loading->DecRef();
        // The points are still queued after the log was closed. They are copied before
        // ExitInstance and the destruction of the queues below.
        uint64_t pos = 0;
        std::vector<CGxMessage*> batch;
        CGraphFIFO::Instance()->GetBatch(pos, batch, 1000000);
        for (CGxMessage* m : batch) {
            run.points.emplace_back(m->Point().messageNumber, m->Point().y);
            m->Release();
        }
        c.ExitInstance();
    }
    // Destroyed only after the container is gone, so that the next run gets new, empty queues.
    CMessageLoop::DestroyInstance();
    CGraphFIFO::DestroyInstance();
    CDMessageFIFO::DestroyInstance();
    run.stopWarnings =
        log.Matching(LOG_LOCATION("CGraphContainer", "LoadingFunc") "Reading stopped").size();
    run.closeTimeouts = log.Matching("WaitForLogClosed").size();
    return run;
}

} // namespace

TEST(GraphContainerOffline, LoadsTheRangeOfAGeneratedLog) {
    char folder[] = "/tmp/orva-graph-log-XXXXXX";
    // mkdtemp writes the name it chose over the X characters, so the path must be a writable
    // array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    LogGenerator::Options o;
    o.logPath = std::string(folder) + "/graph.vtq";
    o.count = 300;
    o.first = 1;
    LogGenerator::Result r;
    std::string error;
    ASSERT_TRUE(LogGenerator::Generate(o, r, error)) << error;

    // Messages 0 and 1 of every 56 are the two graph messages the map knows.
    auto expected = [](uint64_t from, uint64_t to, uint64_t cut) {
        // Message i has number i + 1 and the value -(i % 140). For numbers 57 to 170 this gives
        // 57, 58, 113, 114, 169 and 170; number 169 is i = 168 and has the value -28. The cut
        // limits i, not the number.
        std::vector<std::pair<uint64_t, double>> out;
        for (uint64_t i = 0; i < 300 && i < cut; ++i)
            if (i + 1 >= from && i + 1 <= to && i % 56 < 2)
                out.emplace_back(i + 1, -static_cast<double>(i % 140));
        return out;
    };
    // All bits set stands for a number that is not given. Both must be given for a range to apply;
    // with only one the whole log is loaded.
    constexpr uint64_t kAll = ~uint64_t{0};
    struct Case {
        uint64_t first, last;
        uint64_t from, to;
        const char* what;
    } cases[] = {
        {kAll, kAll, 1, 300, "the whole log"},
        {57, 170, 57, 170, "both numbers: from the first's record to after the last's"},
        {57, kAll, 1, 300, "one number all bits: the whole log"},
        {kAll, 170, 1, 300, "the other all bits: the whole log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineRun run = LoadOffline(o.logPath, c.first, c.last);
        EXPECT_EQ(run.points, expected(c.from, c.to, kAll));
        EXPECT_EQ(run.stopWarnings, 0u);
        EXPECT_EQ(run.closeTimeouts, 0u);
        // The sort check below leaves out the last text by stepping back from the end, which needs
        // a list that is not empty.
        ASSERT_GE(run.status.size(), 2u);
        // The prefix "Loading Progress: " has 18 characters, and stod stops at the percent sign.
        // The values are compared as numbers, because as text 100.0 would come before 20.0.
        EXPECT_TRUE(std::is_sorted(run.status.begin(), run.status.end() - 1,
                                   [](const std::string& a, const std::string& b) {
                                       return std::stod(a.substr(18)) < std::stod(b.substr(18));
                                   }));
    }

    // A damaged record in the middle: what lies before it is shown, the reading ends once.
    {
        CLogDescrFile index("test");
        ASSERT_TRUE(index.Open(o.logPath, 0, 0, 0));
        // The position is looked up while the file is still whole, and the index is closed before
        // the file is changed.
        const uint64_t at = index.GetMsgPosition(201); // message i = 200
        index.Close();
        // This mode writes into the existing file without emptying it, so all other records stay
        // as they were.
        FILE* f = std::fopen(o.logPath.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        const uint32_t huge = 0x7FFFFFF0;
        std::fseek(f, static_cast<long>(at + 24), SEEK_SET);
        std::fwrite(&huge, 4, 1, f);
        std::fclose(f);
    }
    OfflineRun damaged = LoadOffline(o.logPath, kAll, kAll);
    // Only i below 200 is left: the last point is i = 169, and those at 224, 225, 280 and 281 are
    // lost.
    EXPECT_EQ(damaged.points, expected(1, 300, 200));
    EXPECT_EQ(damaged.stopWarnings, 1u);
    EXPECT_EQ(damaged.status.back(), "Loading Progress: 100.0%");

    // A log cut inside its last record (and so without its header): the header offset lies past
    // the file's end, reading stops at the cut record, once.
    ASSERT_TRUE(LogGenerator::Generate(o, r, error)) << error;
    {
        CLogDescrFile index("test");
        ASSERT_TRUE(index.Open(o.logPath, 0, 0, 0));
        const uint64_t at = index.GetMsgPosition(300);
        index.Close();
        std::filesystem::resize_file(o.logPath, at + 10);
    }
    OfflineRun cut = LoadOffline(o.logPath, kAll, kAll);
    // The cut record, i = 299, is no graph message, as 299 % 56 is 19. All points of the whole log
    // are therefore expected, and only the warning tells the cut.
    EXPECT_EQ(cut.points, expected(1, 300, 299));
    EXPECT_EQ(cut.stopWarnings, 1u);
    EXPECT_EQ(cut.status.back(), "Loading Progress: 100.0%");
    std::filesystem::remove_all(folder);
}

// Requests that wait together are served one per release: close, then reload, then open.
TEST(GraphContainerOffline, PendingRequestsAreServedCloseReloadOpen) {
    char folder[] = "/tmp/orva-graph-order-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    LogGenerator::Options o;
    o.logPath = std::string(folder) + "/order.vtq";
    o.count = 50;
    LogGenerator::Result r;
    std::string error;
    ASSERT_TRUE(LogGenerator::Generate(o, r, error)) << error;

    CLogCapture log;
    CPluginManager host;
    host.SetFolder(GRAPH_TEST_PLUGIN_DIR);
    host.SetPluginFiles({"libTestGraphFull.so"});
    host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
    // Kept to tell posts made by the worker from those made while this thread sends a bus message.
    const auto testThread = std::this_thread::get_id();
    // blocked tells the test that the worker is held, and gate lets the worker go on.
    Platform::Event gate(true, false), blocked(true, false);
    std::atomic<bool> first{true};
    {
        CGraphContainer c;
        c.SetOnline(false);
        c.SetOwnLog(false);
        c.SetHost(&host);
        // The lookup runs through all rows at each reload, so logging only at the first row gives
        // one record per reload. No signal is ever found, and the order of the work is all that is
        // looked at.
        c.SetSignalLookup([](const std::string& name, uint32_t&) {
            if (name == SignalAnalizer::kRows[0].name)
                Logging::Log(LOG_INFO, LOG_LOCATION("Test", "Order"), "reload");
            return false;
        });
        // The worker's first progress report holds it until the requests wait together.
        c.SetStatusWriter([&](uint64_t, const std::string&) {
            // exchange gives true only the first time, so later reports pass straight through. The
            // wait is limited to 10 s, so a test that fails early does not leave the worker
            // hanging.
            if (first.exchange(false)) {
                blocked.Set();
                gate.Wait(10000);
            }
        });
        c.SetPoster([&](uint64_t, uint32_t message, uintptr_t, intptr_t,
                        std::function<void()> undelivered) {
            // The source is also posted on the sending thread when a new log is announced. Only
            // the post from the worker marks the actual opening.
            if (message == CGraphContainer::WM_GRAPH_SET_SOURCE &&
                std::this_thread::get_id() != testThread)
                Logging::Log(LOG_INFO, LOG_LOCATION("Test", "Order"), "open");
            if (undelivered)
                undelivered();
            return true;
        });
        ASSERT_EQ(c.InitInstance(), 1);
        c.RegisterView(1);
        c.RegisterStatusBar(2);
        auto send = [](CMessage* m) {
            m->Send();
            m->DecRef();
        };
        auto* loaded = new CMsgNewLogLoaded;
        loaded->m_strLogPath = o.logPath;
        send(loaded);
        // The worker now sits in a progress report of the first log, so it has already logged its
        // first open and cannot serve anything sent from here on.
        ASSERT_TRUE(blocked.Wait(10000));

        // The requests are sent as open, reload, close, the reverse of the order expected, so the
        // order of arrival cannot give the right result by chance.
        loaded = new CMsgNewLogLoaded;
        loaded->m_strLogPath = o.logPath;
        send(loaded);
        auto* changed = new CMsgDatabaseChanged;
        changed->m_nNewVersion = 5;
        send(changed);
        // Needs a thread of its own: this message waits until the worker has closed the log, and
        // the worker waits for the gate that only this thread opens.
        std::thread loader([&] { send(new CMsgLoadingNewLog); });
        // Nothing tells when the loader's request has been placed, so it gets 200 ms before the
        // worker is let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.Set();
        loader.join();
        // The first open is logged before the requests wait: wait for the second.
        ASSERT_TRUE(WaitUntil([&] { return log.Seen(LOG_LOCATION("Test", "Order") "open") >= 2; }));
        c.ExitInstance();
    }
    CMessageLoop::DestroyInstance();
    CGraphFIFO::DestroyInstance();
    CDMessageFIFO::DestroyInstance();
    std::vector<std::string> order;
    // The records are in the order of writing. The source line number is taken out of each before
    // the search, so the marks match wherever the call stands.
    for (const std::string& t : log.Texts()) {
        for (const char* what :
             {"Log file closed for the loader", "Test::Order :reload", "Test::Order :open"})
            if (CLogCapture::WithoutLine(t).find(what) != std::string::npos)
                order.push_back(what);
    }
    // The first open, then the three that waited.
    EXPECT_EQ(order,
              (std::vector<std::string>{"Test::Order :open", "Log file closed for the loader",
                                        "Test::Order :reload", "Test::Order :open"}));
    // The loader was released by the closing of the log and not by the end of its waiting time.
    EXPECT_TRUE(log.Matching("WaitForLogClosed").empty());
    std::filesystem::remove_all(folder);
}
