// The bus agent on the real bus: which messages reach which sink slot, sent or posted, and sinks
// and agents churned while another thread posts.
#include "Tracelens/tests/TracelensTestSupport.h"

#include <atomic>
#include <thread>

namespace {

// Notes which slot was called, in order. Calls may come from another thread than the test's, so
// the list is guarded by a lock and handed out as a copy.
class CSlotRecorder : public CNetEventBaseImpl {
public:
    void OnLoadingNewLog(CMsgLoadingNewLog*) override { Add("loading"); }
    void OnNewLogLoaded(CMsgNewLogLoaded*) override { Add("loaded"); }
    void OnDeviceChanged(CMsgDeviceChanged*) override { Add("device"); }
    void OnDatabaseChanged(CMsgDatabaseChanged*) override { Add("database"); }
    // The number joins the slot name, so a value cut to 32 bits would show up as a different text.
    void OnShowMessage(CMsgShowMessage* m) override { Add("show" + std::to_string(m->m_nMsgNumber)); }
    void OnStart(CMsgStart*) override { Add("start"); }
    void OnPause(CMsgPause*) override { Add("pause"); }
    void OnStop(CMsgStop*) override { Add("stop"); }
    void OnClear(CMsgClear*) override { Add("clear"); }
    std::vector<std::string> Slots() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_slots;
    }
    // Atomic, so the test can poll it without taking the lock.
    std::atomic<int> calls{0};

private:
    // The count goes up only after the slot is stored, so whoever sees the new count also finds
    // the entry in Slots().
    void Add(const std::string& slot) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_slots.push_back(slot);
        ++calls;
    }
    std::mutex m_lock;
    std::vector<std::string> m_slots;
};

// Holds a factory instead of a message because each case runs twice, sent and posted, and each run
// needs a message of its own.
struct SCase {
    const char* what;
    std::function<CMessage*()> make;
    std::string slot; // empty: none
};

// Returns the same object, so that a case can create and fill a message in one expression. The
// caller still has to release it with DecRef.
CMessage* Play(CMsgPlayControl* m, bool forwarded, const char* caller = "ORVA") {
    m->m_bForwarded = forwarded;
    m->m_strCaller = caller;
    return m;
}

CMessage* Clear(bool forwarded, const char* caller) {
    auto* m = new CMsgClear();
    m->m_bForwarded = forwarded;
    m->m_strCaller = caller;
    return m;
}

CMessage* Show(uint64_t number, const char* caller) {
    auto* m = new CMsgShowMessage();
    m->m_nMsgNumber = number;
    m->m_strModuleName = caller;
    return m;
}

CMessage* Database(uint32_t oldVersion, uint32_t newVersion) {
    auto* m = new CMsgDatabaseChanged();
    m->m_nOldVersion = oldVersion;
    m->m_nNewVersion = newVersion;
    return m;
}

// The agent and the device table are singletons and would carry over between tests. The agent goes
// first on the way out, since a log it hears about writes to the table that is then reset.
class NetworkAgentTest : public ::testing::Test {
protected:
    void SetUp() override { CDeviceIDFilter::Instance()->Reset(); }
    void TearDown() override {
        CNetworkAgent::DestroyInstance();
        CDeviceIDFilter::Instance()->Reset();
    }
};

TEST_F(NetworkAgentTest, EachMessageReachesItsSlotOrNone) {
    // The cases show the filters: play controls and clear count only when forwarded, our own name
    // is ignored in either letter case, and a database change needs an old version that is neither
    // 0 nor equal to the new one.
    const std::vector<SCase> cases = {
        {"device", [] { return new CMsgDeviceChanged(); }, "device"},
        {"loading", [] { return new CMsgLoadingNewLog(); }, "loading"},
        {"loaded", [] { return new CMsgNewLogLoaded(); }, "loaded"},
        {"database change", [] { return Database(3, 4); }, "database"},
        {"database from 0", [] { return Database(0, 4); }, ""},
        {"database same", [] { return Database(4, 4); }, ""},
        {"show from another viewer", [] { return Show(5000000000ull, "Layerscope"); },
         "show5000000000"},
        {"show from ourselves", [] { return Show(7, "TRACELENS"); }, ""},
        {"start forwarded", [] { return Play(new CMsgStart(), true); }, "start"},
        {"start request", [] { return Play(new CMsgStart(), false); }, ""},
        {"pause forwarded", [] { return Play(new CMsgPause(), true); }, "pause"},
        {"stop forwarded", [] { return Play(new CMsgStop(), true); }, "stop"},
        {"stop request", [] { return Play(new CMsgStop(), false); }, ""},
        {"clear forwarded", [] { return Clear(true, "Logger"); }, "clear"},
        {"clear not forwarded", [] { return Clear(false, "Logger"); }, ""},
        {"clear by ourselves", [] { return Clear(true, "tracelens"); }, ""},
        {"bookmark heard only", [] { return new CMessage(6046); }, ""},
        {"not listened", [] { return new CMessage(6050); }, ""},
    };
    CSlotRecorder sink;
    CNetworkAgent* agent = CNetworkAgent::Instance();
    agent->AddSink(&sink);
    agent->StartListening();
    agent->StartListening(); // a second call subscribes nothing twice
    for (bool posted : {false, true}) {
        for (const SCase& c : cases) {
            // Counting starts from the current total because one sink serves all cases and both
            // passes.
            const int before = sink.calls.load();
            CMessage* m = c.make();
            if (posted)
                m->Post();
            else
                m->Send();
            m->DecRef();
            // A posted message that reaches no slot is waited for through a marker behind it.
            auto* marker = Show(1, "Marker");
            if (posted)
                marker->Post();
            else
                marker->Send();
            marker->DecRef();
            // The marker always adds one call, and the message itself a second if it has a slot.
            // Sent or posted the same way, the marker comes after the message, so once it arrives
            // a missing call is really missing.
            const int expected = before + (c.slot.empty() ? 1 : 2);
            // Waits up to 2000 pauses of 1 ms, ending as soon as the count is reached; a sent
            // message is normally there already.
            for (int i = 0; i < 2000 && sink.calls.load() < expected; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto slots = sink.Slots();
            ASSERT_EQ(sink.calls.load(), expected) << c.what << (posted ? " posted" : " sent");
            if (!c.slot.empty()) {
                // The last entry is the marker's, so the one before it belongs to the case.
                EXPECT_EQ(slots[slots.size() - 2], c.slot) << c.what;
            }
        }
    }
    agent->RemoveSink(&sink);
}

TEST_F(NetworkAgentTest, ALoadedLogMarksOnlyDevicesZeroAndOne) {
    CNetworkAgent::Instance()->StartListening();
    auto* m = new CMsgNewLogLoaded();
    // The two arrays run in parallel: device 0 has flag 1, device 3 flag 1 and device 1 flag 0.
    // The flag becomes the protocol, and device 3 leaves no trace although it is listed.
    m->m_arrDevices = {0, 3, 1};
    m->m_arrFlags = {1, 1, 0};
    // Sent and not posted, so the table can be checked straight away without waiting.
    m->Send();
    m->DecRef();
    CDeviceIDFilter* table = CDeviceIDFilter::Instance();
    EXPECT_TRUE(table->IsPresent(0));
    EXPECT_EQ(table->GetProtocol(0), 1);
    EXPECT_TRUE(table->IsPresent(1));
    EXPECT_EQ(table->GetProtocol(1), 0);
    EXPECT_FALSE(table->IsPresent(3));
    EXPECT_FALSE(table->IsDeviceEnabled(3));
}

TEST_F(NetworkAgentTest, SinksAndAgentsChurnWhileAThreadPosts) {
    std::atomic<bool> stop{false};
    // Mixes posted and sent messages, so sinks can be called by both routes while the loop below
    // adds and removes them.
    std::thread poster([&] {
        while (!stop.load()) {
            auto* m = Show(9, "Layerscope");
            m->Post();
            m->DecRef();
            auto* d = new CMsgDeviceChanged();
            d->Send();
            d->DecRef();
        }
    });
    for (int round = 0; round < 200; ++round) {
        auto first = std::make_unique<CSlotRecorder>();
        auto second = std::make_unique<CSlotRecorder>();
        CNetworkAgent* agent = CNetworkAgent::Instance();
        agent->AddSink(first.get());
        agent->AddSink(second.get());
        agent->StartListening();
        // A short pause gives messages time to be under way when the sinks are taken out.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // RemoveSink may return only when no call is running in the sink, because the sink is
        // deleted on the next line.
        agent->RemoveSink(first.get());
        first.reset(); // a call still running in it would now touch freed memory
        // Odd rounds remove the second sink and keep the agent for the next round; even rounds
        // destroy the agent with that sink still attached. The last round, 199, is odd, so
        // TearDown destroys the final agent.
        if (round % 2)
            agent->RemoveSink(second.get());
        else
            CNetworkAgent::DestroyInstance(); // the agent leaves the bus before second goes
        second.reset();
    }
    stop.store(true);
    // The thread uses the local stop flag, so it has to finish before this function returns.
    poster.join();
}

} // namespace
