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

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRsrpId = 0x100081A5;
constexpr uint32_t kTxPowerId = 0x110081A5;
constexpr uint32_t kOtherId = 0x120081A5;

template <typename F> bool WaitUntil(F f, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

struct Posted {
    uint64_t view;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class GraphContainerOnline : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.SetFolder(GRAPH_TEST_PLUGIN_DIR);
        m_host.SetPluginFiles({"libTestGraphFull.so"});
        m_host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
        m_container = std::make_unique<CGraphContainer>();
        m_container->SetOnline(true);
        m_container->SetOwnLog(false);
        m_container->SetHost(&m_host);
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
            std::lock_guard<std::mutex> lock(m_lock);
            m_posted.push_back({view, message, w, l});
            if (message == CGraphContainer::WM_GRAPH_SHOW_MESSAGE)
                m_shown.push_back(*reinterpret_cast<uint64_t*>(l));
            if (undelivered)
                undelivered(); // the test is the receiver: it frees what came
            return true;
        });
        ASSERT_EQ(m_container->InitInstance(), 1);
        m_container->RegisterView(11);
        m_container->RegisterView(12, false);
        // The device's database arrives: the worker builds its message map.
        Send<CMsgDatabaseChanged>([](CMsgDatabaseChanged& m) {
            m.m_nDevice = 0;
            m.m_nOldVersion = 1;
            m.m_nNewVersion = 2;
        });
    }
    void TearDown() override {
        m_container->ExitInstance();
        m_container.reset();
        CDispatcher::DestroyInstance();
        CMessageLoop::DestroyInstance();
        CGraphFIFO::DestroyInstance();
        CDMessageFIFO::DestroyInstance();
    }

    template <typename M, typename F> void Send(F fill) {
        auto* m = new M;
        fill(*m);
        m->Send();
        m->DecRef();
    }

    // A packed trace message: the id, four header bytes, then the payload words.
    static void Feed(int device, int direction, int protocol, uint32_t id,
                     std::vector<int32_t> words, bool empty = false) {
        std::vector<uint8_t> bytes(8 + 4 * words.size());
        std::memcpy(bytes.data(), &id, 4);
        const uint8_t header[4] = {0x78, 0x5B, 0x3C, 0x9A};
        std::memcpy(bytes.data() + 4, header, 4);
        if (!words.empty())
            std::memcpy(bytes.data() + 8, words.data(), 4 * words.size());
        auto* m = new CKEVOMessage(protocol, direction, device, bytes.data(),
                                   empty ? 0 : static_cast<int>(bytes.size()), 1, 1);
        CDispatcher::Instance()->HandleMessage(m);
    }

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

    size_t Count(uint32_t message) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const Posted& p : m_posted)
            n += p.message == message;
        return n;
    }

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
        Feed(0, 1, 1, kRsrpId, {-1000});
        return CGraphFIFO::Instance()->Size() > 0;
    }));
    // Messages are handled in order: once this one is queued, no earlier one is on its way.
    Feed(0, 1, 1, kRsrpId, {-2000});
    ASSERT_TRUE(WaitUntil([&] { return QueuedY().back() == -2000; }));
    CGraphFIFO::Instance()->RemoveAll();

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
    EXPECT_EQ(Stats("libTestGraphFull.so").lastType, 1000u);

    // Stopping the play (forwarded) empties the queue and the receiver takes nothing more.
    Send<CMsgStop>([](CMsgStop& m) { m.m_bForwarded = false; });
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), expected.size()) << "only a forwarded stop acts";
    Send<CMsgStop>([](CMsgStop& m) {
        m.m_bForwarded = true;
        m.m_nPrevPlayState = 0;
    });
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    EXPECT_EQ(Count(CGraphContainer::WM_GRAPH_STOP), 2u);
    Feed(0, 1, 1, kRsrpId, {5});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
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
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(m_posted.back().message, CGraphContainer::WM_GRAPH_PAUSE);
        EXPECT_EQ(m_posted.back().wParam, 1u);
        EXPECT_EQ(m_posted.back().lParam, 2);
    }

    // A show request of our own name (in any case) is not echoed.
    for (const char* module : {"plotdeck", "PLOTDECK", "Tracelens"})
        Send<CMsgShowMessage>([&](CMsgShowMessage& m) {
            m.m_nMsgNumber = 4711;
            m.m_strModuleName = module;
        });
    EXPECT_EQ(m_shown, (std::vector<uint64_t>{4711, 4711}));

    // Equal versions and devices outside 0-7 change nothing.
    for (int device : {0, 8, -1})
        Send<CMsgDatabaseChanged>([&](CMsgDatabaseChanged& m) {
            m.m_nDevice = device;
            m.m_nOldVersion = 3;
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
    EXPECT_EQ(Stats("libTestGraphFull.so").resets, resets + 2);
}

TEST_F(GraphContainerOnline, LastViewGoneStopsAndEmpties) {
    ASSERT_TRUE(WaitUntil([&] {
        Feed(0, 1, 1, kRsrpId, {-1000});
        return CGraphFIFO::Instance()->Size() > 0;
    }));
    m_container->UnregisterView(11);
    EXPECT_GT(CGraphFIFO::Instance()->Size(), 0u);
    m_container->UnregisterView(12);
    EXPECT_EQ(CGraphFIFO::Instance()->Size(), 0u);
    EXPECT_FALSE(m_container->Receiver().IsStarted());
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
        id = 500 + static_cast<uint32_t>(asked.size());
        return name.rfind("PLA_", 0) != 0; // the driver's messages are not in this database
    });
    ASSERT_EQ(asked.size(), 12u);
    EXPECT_EQ(asked.front(), "PHY_GRAPH_SCellRsrpSnr");
    EXPECT_EQ(asked.back(), "PHY_GRAPH_TxPower");
    EXPECT_EQ(map.Size(), 4u);
    EXPECT_EQ(map.TypeOf(501), 1000);
    EXPECT_EQ(map.TypeOf(503), 1010);
    EXPECT_EQ(map.TypeOf(504), 0);
    EXPECT_EQ(map.TypeOf(512), 1011);
}
