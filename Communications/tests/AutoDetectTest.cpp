// The port watch with an injected monitor and port list: which notices a batch of port events
// gives, the one watch slot and its count, and the road from a notice to the device's state.
#include "Communications/AutoDetect.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/SessionManager.h"
#include "Communications/tests/SessionTestSupport.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSim.h"

#include <gtest/gtest.h>

#include <thread>

using Platform::PortEvent;
using Platform::PortInfo;
using SessionTest::CFakeMonitor;
using SessionTest::CFakePorts;
using SessionTest::Port;

namespace {

// One recorded PostNotification call. The defaulted comparison covers path and direction, so
// comparing two vectors of notices checks their content, number and order in one step.
struct Notice {
    std::string path;
    bool added;
    bool operator==(const Notice&) const = default;
};

// Makes a failed EXPECT_EQ readable: the removal of /dev/ttyUSB0 prints as "-/dev/ttyUSB0".
std::ostream& operator<<(std::ostream& os, const Notice& n) {
    return os << (n.added ? "+" : "-") << n.path;
}

// Takes the session manager's place at the end of the watch. Notices can come from another thread
// than the test's, so the list is read and written under m_lock.
class CSink : public IPortNotificationSink {
public:
    void PostNotification(const std::string& path, bool added) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back({path, added});
        m_changed.notify_all();
    }
    // Returns once count notices are there or ms have passed, with a copy of what was seen so far.
    // A timeout is not reported, so the caller must compare the result. A count of 0 is met at
    // once, which makes the call a plain snapshot.
    std::vector<Notice> WaitCount(size_t count, int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notice> m_seen;
};

// A local watch wired to fakes. detect is declared last and so destroyed first, while the sink
// whose address it was given still exists.
struct Watch {
    std::shared_ptr<CFakePorts> ports = std::make_shared<CFakePorts>();
    std::shared_ptr<CFakeMonitor::Queue> queue = std::make_shared<CFakeMonitor::Queue>();
    CSink sink;
    std::unique_ptr<CSerialAutoDetect> detect = std::make_unique<CSerialAutoDetect>();

    Watch() {
        detect->SetEnumerator(ports);
        auto q = queue;
        // The lambda holds its own reference to the queue, so a monitor made later still shares
        // the one the test pushes to.
        detect->SetMonitorFactory([q] { return std::make_unique<CFakeMonitor>(q); });
        detect->SetSessionManager(&sink);
    }
};

const std::string A = "/dev/ttyUSB0";
const std::string B = "/dev/ttyUSB1";
const std::string S = "/dev/ttyS4"; // a port of another driver

TEST(PortWatch, BatchesGiveNotices) {
    // One scripted change: the ports listed at the start, the events pushed as one batch, the
    // ports listed afterwards, and the notices wanted in order.
    struct Case {
        const char* name;
        std::vector<PortInfo> before;
        std::vector<PortEvent> events;
        std::vector<PortInfo> after;
        std::vector<Notice> expected;
    };
    const PortInfo a = Port(A), b = Port(B), s = Port(S, "serial8250");
    // A batch is not simply replayed. Pushing {+B, -A} must give {-A, +B}, the removal first. With
    // A listed both before and after, the order of its events decides: remove then add gives both
    // notices, add then remove gives none.
    const Case cases[] = {
        {"unplug", {a, s}, {{A, false}}, {s}, {{A, false}}},
        {"plug", {s}, {{A, true}}, {a, s}, {{A, true}}},
        {"remove A, add B", {a}, {{A, false}, {B, true}}, {b}, {{A, false}, {B, true}}},
        {"add B beside A, then remove A", {a}, {{B, true}, {A, false}}, {b},
         {{A, false}, {B, true}}},
        {"remove and add of A", {a, s}, {{A, false}, {A, true}}, {a, s},
         {{A, false}, {A, true}}},
        {"add then remove of A", {a}, {{A, true}, {A, false}}, {a}, {}},
        {"another driver's port only", {a}, {{S, true}}, {a, s}, {}},
        {"another driver's port replugged", {a, s}, {{S, false}, {S, true}}, {a, s}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watch w;
        w.ports->Set(c.before);
        ASSERT_TRUE(w.detect->StartDetect("ftdi_sio"));
        // Without this wait the watch could take c.after as its first list, and the case would no
        // longer cover a change.
        ASSERT_TRUE(w.ports->WaitReads(1));
        // The new list goes in before the events, so that a read prompted by the batch already
        // finds it.
        w.ports->Set(c.after);
        w.queue->Push(c.events);
        ASSERT_TRUE(w.ports->WaitReads(2));
        // The refresh of a replugged port adds after a short gap; wait past it.
        std::vector<Notice> seen = w.sink.WaitCount(c.expected.size(), 2000);
        // For an empty expectation the wait above returned at once, so time must pass before
        // silence proves anything. The other cases have already waited for their count and sleep 0
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            c.expected.empty() ? CSerialAutoDetect::kRefreshGapMs * 2 : 0));
        seen = w.sink.WaitCount(c.expected.size(), 0);
        EXPECT_EQ(seen, c.expected);
        EXPECT_TRUE(w.detect->StopDetect("ftdi_sio"));
    }
}

// An unmatched name alone does not list everything: "USB Serial Port" gives both ports, but
// "cdc_acm" gives none. The same vector is passed three times, so the results also show that old
// entries are cleared.
TEST(PortWatch, ANameNoKernelDriverHasListsEveryPort) {
    Watch w;
    w.ports->Set({Port(A), Port(S, "serial8250")});
    std::vector<std::string> found;
    w.detect->FindAllPorts("USB Serial Port", found);
    EXPECT_EQ(found, (std::vector<std::string>{A, S}));
    w.detect->FindAllPorts("serial8250", found);
    EXPECT_EQ(found, (std::vector<std::string>{S}));
    w.detect->FindAllPorts("cdc_acm", found);
    EXPECT_TRUE(found.empty());
}

// A second start for the watched driver raises the count from 1 to 2, and another driver is
// refused meanwhile. The slot is freed by the stop that brings the count to 0, not by the first
// one.
TEST(PortWatch, OneDriverAtATimeSharedByCount) {
    Watch w;
    EXPECT_FALSE(w.detect->StopDetect("ftdi_sio")); // not watched
    ASSERT_TRUE(w.detect->StartDetect("ftdi_sio"));
    EXPECT_TRUE(w.detect->StartDetect("ftdi_sio"));
    EXPECT_EQ(w.detect->RefCount(), 2);
    EXPECT_FALSE(w.detect->StartDetect("cdc_acm"));
    EXPECT_EQ(w.detect->WatchedDriver(), "ftdi_sio");

    EXPECT_TRUE(w.detect->StopDetect("ftdi_sio"));
    EXPECT_EQ(w.detect->RefCount(), 1);
    EXPECT_EQ(w.detect->WatchedDriver(), "ftdi_sio"); // still watched
    EXPECT_TRUE(w.detect->StopDetect("ftdi_sio"));
    EXPECT_EQ(w.detect->RefCount(), 0);
    // A free slot is reported by this literal word, not by an empty string.
    EXPECT_EQ(w.detect->WatchedDriver(), "EMPTY");

    EXPECT_TRUE(w.detect->StartDetect("cdc_acm")); // the slot is free again
    // Ends the watch without a matching StopDetect, so the count goes from 1 to 0 here.
    w.detect->ExitThread();
    EXPECT_EQ(w.detect->RefCount(), 0);
}

// The factory gives a null monitor. The first read of the port list shows that the watch runs all
// the same, and the stop must then come back within 5 seconds.
TEST(PortWatch, NoMonitorIsRetriedUntilStopped) {
    Watch w;
    w.detect->SetMonitorFactory([] { return std::unique_ptr<Platform::IPortMonitor>(); });
    ASSERT_TRUE(w.detect->StartDetect("ftdi_sio"));
    ASSERT_TRUE(w.ports->WaitReads(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.detect->StopDetect("ftdi_sio"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The watch, the connect thread and the device, as the library runs them.
class PortWatchSession : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        CSerialAutoDetect* detect = CSerialAutoDetect::Instance();
        detect->SetEnumerator(m_ports);
        auto q = m_queue;
        detect->SetMonitorFactory([q] { return std::make_unique<CFakeMonitor>(q); });
        CSerialPortList::SetEnumerator(m_listed);
        m_session->AddStatusFunc(&m_status, &SessionTest::CStatusRecorder::Callback);
    }
    // The device is disabled while the fakes and the recorder still exist. The recorder is a
    // member of the fixture and the session is process-wide, so its callback has to be removed
    // before the fixture goes.
    void TearDown() override {
        m_session->Disable(0);
        m_session->RemoveStatusFunc(&m_status, &SessionTest::CStatusRecorder::Callback);
        CSerialAutoDetect::Instance()->SetMonitorFactory(nullptr);
        CSerialAutoDetect::Instance()->SetEnumerator(nullptr);
        CSerialPortList::SetEnumerator(nullptr);
    }
    // Plays one change of ports. The read count is taken before the push, because the watch may
    // read at once and a later count would wait for a read too many. Both lists are set before the
    // events, so the link sees the same ports as the watch. A failed ASSERT_TRUE leaves this
    // helper only, not the calling test.
    void Announce(std::vector<PortInfo> now, std::vector<PortEvent> events) {
        const int reads = m_ports->Reads();
        m_listed->Set(now);
        m_ports->Set(std::move(now));
        m_queue->Push(std::move(events));
        ASSERT_TRUE(m_ports->WaitReads(reads + 1));
    }

    StreamTest::CTempHome m_home;
    // The watch's list, apart from the one the link and the name look-up read, so that the
    // reads counted are the watch's own.
    std::shared_ptr<CFakePorts> m_ports = std::make_shared<CFakePorts>();
    std::shared_ptr<CFakePorts> m_listed = std::make_shared<CFakePorts>();
    std::shared_ptr<CFakeMonitor::Queue> m_queue = std::make_shared<CFakeMonitor::Queue>();
    SessionTest::CStatusRecorder m_status;
    CSessionManager* m_session = CSessionManager::Instance();
};

TEST_F(PortWatchSession, UnplugDisconnectsPlugConnectsAutoDetectFollowsANewPath) {
    ModemSim::CModemSim sim, replug;
    m_ports->Set({Port(sim.SlavePath())});
    m_listed->Set({Port(sim.SlavePath())});
    CCommSettings settings;
    settings.m_eCommType = COMM_TYPE_SERIAL;
    settings.m_sComPath = sim.SlavePath();
    settings.m_nBaudRate = 6000000;
    settings.m_sDriverName = "ftdi_sio";
    settings.m_sComName = "ModemSim Port";
    m_session->SetSettings(settings);
    ASSERT_TRUE(m_session->EnableDev(0));
    EXPECT_EQ(m_session->GetDeviceState(0), 1);
    ASSERT_TRUE(m_ports->WaitReads(1)); // the watch took its first list

    Announce({}, {{sim.SlavePath(), false}});
    EXPECT_TRUE(m_status.WaitState(0));
    Announce({Port(sim.SlavePath())}, {{sim.SlavePath(), true}});
    EXPECT_TRUE(m_status.WaitState(1));
    EXPECT_EQ(sim.BaudRate(), 6000000u);

    // With auto-detect the same adapter under another path is followed.
    m_session->Disable(0);
    settings.m_bAutoDetect = 1;
    m_session->SetSettings(settings);
    m_ports->Set({Port(sim.SlavePath())});
    // The list was already read earlier in this test, so the wait below must ask for one read more
    // than now, not for the first.
    const int reads = m_ports->Reads();
    ASSERT_TRUE(m_session->EnableDev(0));
    ASSERT_TRUE(m_ports->WaitReads(reads + 1));
    Announce({}, {{sim.SlavePath(), false}});
    EXPECT_TRUE(m_status.WaitState(0));
    Announce({Port(replug.SlavePath())}, {{replug.SlavePath(), true}});
    EXPECT_TRUE(m_status.WaitState(1));
    CCommSettings now;
    ASSERT_TRUE(m_session->GetSettings(0, now));
    EXPECT_EQ(now.m_sComPath, replug.SlavePath());
    EXPECT_EQ(replug.BaudRate(), 6000000u);
}

} // namespace
