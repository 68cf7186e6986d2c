// The device session over modemsim pseudo-terminals: opening, state changes told once, port
// notices, commands and the rate change into RAM-dump mode and back.
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/SessionManager.h"
#include "Communications/tests/SessionTestSupport.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"

#include <gtest/gtest.h>

#include <thread>

using Bytes = std::vector<uint8_t>;
using ModemSim::CModemSim;
using SessionTest::CStatusRecorder;
using SessionTest::Status;

namespace {

// Runs a CSessionManager against simulated modems on pseudo-terminals, so that opening, rates and
// bytes take the real path. The fixture registers a status recorder and a message collector before
// each test; a test then acts on the session and compares the exact list of calls told. A status
// reads {device, state, protocol, textMode}, with state -1 for disabled, 0 for disconnected and 1
// for connected. Status calls are checked straight after the action that causes them, while
// received data has to be waited for.
Bytes OneFrame(uint32_t header, std::vector<uint32_t> words) {
    ModemSim::PackedFrame f;
    f.header = header;
    f.words = std::move(words);
    Bytes out;
    ModemSim::AppendFrame(out, f);
    return out;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        m_session.AddStatusFunc(&m_status, &CStatusRecorder::Callback);
        m_session.MessageCallback().Register(&m_frames, &StreamTest::CCollector::Callback);
    }
    void TearDown() override {
        m_session.FinalDevice(0);
        // The enumerator is process-wide, so a fake list left in place would reach the tests that
        // follow.
        CSerialPortList::SetEnumerator(nullptr);
    }
    // The device number keeps its default, which the tests address as device 0.
    static CCommSettings Serial(const std::string& path, int rate = 6000000) {
        CCommSettings s;
        s.m_eCommType = COMM_TYPE_SERIAL;
        s.m_sComPath = path;
        s.m_nBaudRate = rate;
        s.m_sDriverName = "ftdi_sio";
        return s;
    }

    // The order of these members matters: they are destroyed in reverse, so the session goes
    // first, while the recorder and collector it points to still exist.
    StreamTest::CTempHome m_home;
    CStatusRecorder m_status;
    StreamTest::CCollector m_frames;
    CSessionManager m_session;
};

TEST_F(Session, UnopenablePortOrNoPortOrNoRateStaysDisconnectedToldOnce) {
    // A path that does not exist, an empty path, and a path that exists but comes with rate 0.
    const CCommSettings cases[] = {Serial("/nonexistent/ttyUSB9"), Serial(""),
                                   Serial("/dev/null", 0)};
    for (const CCommSettings& settings : cases) {
        SCOPED_TRACE(settings.m_sComPath + " @" + std::to_string(settings.m_nBaudRate));
        m_status.Clear();
        // Puts the state at disabled so that the failed open is a change, from -1 to 0, and gets
        // told. From 0 it would be no change and nothing would be recorded. The second Clear drops
        // the notice this step itself may cause.
        m_session.UpdateDeviceStatus(0, CSessionManager::kStateDisabled);
        m_status.Clear();
        EXPECT_FALSE(m_session.InitDevice(settings));
        EXPECT_EQ(m_session.GetDeviceState(0), 0);
        EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 0, 1, 0}}));
        m_session.FinalDevice(0);
    }
}

TEST_F(Session, OtherTypesThanSerialStayDisconnected) {
    CCommSettings usb = Serial("/dev/null");
    usb.m_eCommType = COMM_TYPE_USB;
    usb.m_nComNum = 3;
    EXPECT_FALSE(m_session.InitDevice(usb));
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
}

TEST_F(Session, OpensAPtyAndFramesArrive) {
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath())));
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 1, 1, 0}}));
    // Both frames go out in one Send. The test waits for one message and compares only the first,
    // as the second may still be on its way.
    Bytes bytes = OneFrame(0x123, {0x40000001, 7});
    const Bytes second = OneFrame(0x124, {0x40000002});
    bytes.insert(bytes.end(), second.begin(), second.end());
    sim.Send(bytes);
    ASSERT_TRUE(m_frames.WaitCount(1));
    EXPECT_EQ(m_frames.Frames().front(), (ModemSim::DecodedFrame{0x123, {0x40000001, 7}}));

    m_session.FinalDevice(0);
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
    m_session.FinalDevice(0); // a second close changes nothing
    EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 1, 1, 0}, {0, 0, 1, 0}}));
}

TEST_F(Session, TextModeIsSerialAtExactly115200) {
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath(), 115200)));
    // Only the last field differs from an open at 6000000: textMode is 1, while protocol stays 1.
    EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 1, 1, 1}}));
}

TEST_F(Session, SameStateTwiceTellsOnceAndStatusPairsAreKeptOnce) {
    // SetUp has already added this pair, so adding it again is refused. Were it kept twice, the
    // single change below would be recorded twice.
    EXPECT_FALSE(m_session.AddStatusFunc(&m_status, &CStatusRecorder::Callback));
    m_session.UpdateDeviceStatus(0, 1);
    m_session.UpdateDeviceStatus(0, 1);
    m_session.UpdateDeviceStatus(3, 0); // other devices are not served
    EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 1, 1, 0}}));
    EXPECT_TRUE(m_session.RemoveStatusFunc(&m_status, &CStatusRecorder::Callback));
    EXPECT_FALSE(m_session.RemoveStatusFunc(&m_status, &CStatusRecorder::Callback));
    m_session.UpdateDeviceStatus(0, 0);
    // The change from 1 to 0 does happen, but the removed recorder still holds just its first
    // entry.
    EXPECT_EQ(m_status.Seen().size(), 1u);
}

TEST_F(Session, SettingsCallbackFollowsTheStatusCallbacksOnConnect) {
    // Static because the member functions of a local struct cannot reach the test's ordinary
    // locals. It outlives a run of the test, hence the clear.
    static std::vector<std::string> order;
    order.clear();
    struct Cb {
        static void Status(void*, int, int state, int, int) {
            order.push_back("status " + std::to_string(state));
        }
        static void Settings(void*, CCommSettings s) { order.push_back("settings " + s.m_sComPath); }
        static void Other(void*, CCommSettings) { order.push_back("other"); }
    };
    m_session.AddStatusFunc(nullptr, &Cb::Status);
    ASSERT_TRUE(m_session.RegisterSettingsFunc(nullptr, &Cb::Settings));
    // There is one settings slot, and a taken slot refuses a second function instead of replacing
    // the first. Once it is unregistered below, the same function is accepted.
    EXPECT_FALSE(m_session.RegisterSettingsFunc(nullptr, &Cb::Other));
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath())));
    m_session.FinalDevice(0);
    // The settings are told on connect only, after the status; the close adds a status and nothing
    // else.
    EXPECT_EQ(order, (std::vector<std::string>{"status 1", "settings " + sim.SlavePath(),
                                               "status 0"}));
    m_session.UnregisterSettingsFunc();
    EXPECT_TRUE(m_session.RegisterSettingsFunc(nullptr, &Cb::Other));
    m_session.UnregisterSettingsFunc();
}

TEST_F(Session, PortNoticesCloseAndReopenOnlyTheConfiguredPath) {
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath())));
    m_session.ConnectProcess("/dev/ttyUSB77", false); // another port
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    m_session.ConnectProcess(sim.SlavePath(), true); // the open port: not reopened
    // Still the one entry from InitDevice: closing and reopening here would have added two more.
    EXPECT_EQ(m_status.Seen().size(), 1u);
    // The removal closes the link but keeps the settings, which is why the same path can be opened
    // again when it returns.
    m_session.ConnectProcess(sim.SlavePath(), false);
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
    m_session.ConnectProcess("/dev/ttyUSB77", true);
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
    m_session.ConnectProcess(sim.SlavePath(), true);
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    EXPECT_EQ(m_status.Seen(), (std::vector<Status>{{0, 1, 1, 0}, {0, 0, 1, 0}, {0, 1, 1, 0}}));

    // Shows that the reopened link also delivers data, beyond reporting state 1.
    sim.Send(OneFrame(0x55, {0x40000009}));
    ASSERT_TRUE(m_frames.WaitCount(1));

    // Disabled is not the same as disconnected: at 0 the return of the configured path reopens it,
    // at -1 the same notice does nothing.
    m_session.Disable(0);
    EXPECT_EQ(m_session.GetDeviceState(0), -1);
    m_session.ConnectProcess(sim.SlavePath(), true); // disabled: ignored
    EXPECT_EQ(m_session.GetDeviceState(0), -1);
}

TEST_F(Session, AutoDetectOpensANewPathOfTheSameName) {
    CModemSim first, second;
    CSerialPortList::SetEnumerator(std::make_shared<SessionTest::CFakePorts>());
    auto ports = std::make_shared<SessionTest::CFakePorts>();
    // Both ports have the same driver and differ in product name, so it is the name that decides
    // which one is opened.
    ports->Set({SessionTest::Port(first.SlavePath(), "ftdi_sio", "Other Adapter"),
                SessionTest::Port(second.SlavePath())});
    CSerialPortList::SetEnumerator(ports);
    CCommSettings settings = Serial("/dev/ttyUSB0");
    settings.m_bAutoDetect = 1;
    settings.m_sComName = "ModemSim Port";
    m_session.SetSettings(settings);
    // Sets the state to disconnected, because an arrival notice is ignored while the device is
    // disabled.
    m_session.UpdateDeviceStatus(0, 0);

    // The name is looked up in the current port list, and a path that is not listed gives an empty
    // string.
    EXPECT_EQ(CSessionManager::GetCOMNameByPortNum(second.SlavePath()), "ModemSim Port");
    EXPECT_EQ(CSessionManager::GetCOMNameByPortNum("/dev/ttyUSB0"), "");
    m_session.ConnectProcess(first.SlavePath(), true); // another name
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
    m_session.ConnectProcess(second.SlavePath(), true);
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    CCommSettings now;
    ASSERT_TRUE(m_session.GetSettings(0, now));
    // The path found replaces the configured /dev/ttyUSB0 in the session's settings, while the
    // rate is carried over to the new port.
    EXPECT_EQ(now.m_sComPath, second.SlavePath());
    EXPECT_EQ(second.BaudRate(), 6000000u);

    // With no name to look for nothing is opened.
    m_session.FinalDevice(0);
    // These settings still hold /dev/ttyUSB0, so the second port now matches neither by path nor
    // by name.
    settings.m_sComName.clear();
    m_session.SetSettings(settings);
    m_session.ConnectProcess(second.SlavePath(), true);
    EXPECT_EQ(m_session.GetDeviceState(0), 0);
}

TEST_F(Session, CommandsNeedAConnectionAndFailAfterHangUp) {
    const uint8_t at[] = {'A', 'T', '\r'};
    // Result 30 means no connection to send on, and a device other than 0 gets the same below. A
    // sent command gives 0, and a write after the modem is unplugged gives 9.
    EXPECT_EQ(m_session.SendCommand(0, 1, at, 3), 30);
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath())));
    EXPECT_EQ(m_session.SendCommand(0, 1, at, 3), 0);
    EXPECT_EQ(m_session.SendCommand(2, 1, at, 3), 30);
    // The bytes cross the pseudo-terminal on their own time, so they are awaited before the
    // comparison. They are expected once, although the command was also tried for device 2.
    ASSERT_TRUE(sim.WaitReceived(3, 10000));
    EXPECT_EQ(sim.Received(), Bytes(at, at + 3));
    sim.Unplug();
    EXPECT_EQ(m_session.SendCommand(0, 1, at, 3), 9);
}

TEST_F(Session, RateChangeSwitchesToRawDumpBytesAndBack) {
    CModemSim sim;
    ASSERT_TRUE(m_session.InitDevice(Serial(sim.SlavePath())));
    // With true the link drops from 6000000 to 921600 and bytes arrive unframed as protocol 3;
    // with false the earlier rate and the framed protocol 1 return.
    ASSERT_TRUE(m_session.ChangeBaudRate(0, true));
    EXPECT_EQ(sim.BaudRate(), 921600u);
    sim.Send(std::string("okokok\r\n"));
    // This counts messages, not bytes. The eight bytes may come in several pieces, so at this
    // point only the first byte can be relied on.
    ASSERT_TRUE(m_frames.WaitCount(1));
    std::string raw;
    for (const auto& m : m_frames.Messages()) {
        EXPECT_EQ(m.protocol, 3);
        raw.append(m.data.begin(), m.data.end());
    }
    EXPECT_EQ(raw.substr(0, 1), "o");

    // Let every raw byte come before switching back.
    for (int i = 0; i < 200 && raw.size() < 8; ++i) {
        // At most 200 rounds of 10 ms, about two seconds. The text is rebuilt from nothing each
        // round because Messages returns everything collected so far.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        raw.clear();
        for (const auto& m : m_frames.Messages())
            raw.append(m.data.begin(), m.data.end());
    }
    EXPECT_EQ(raw, "okokok\r\n");
    // Without this the raw messages would satisfy the next WaitCount at once, and the front
    // message would be protocol 3.
    m_frames.Clear();
    ASSERT_TRUE(m_session.ChangeBaudRate(0, false));
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    sim.Send(OneFrame(0x77, {0x40000003}));
    ASSERT_TRUE(m_frames.WaitCount(1));
    EXPECT_EQ(m_frames.Messages().front().protocol, 1);
}

TEST_F(Session, RateChangeWithoutALinkFails) {
    // Device 0 has no link yet, and device 1 is not served.
    EXPECT_FALSE(m_session.ChangeBaudRate(0, true));
    EXPECT_FALSE(m_session.ChangeBaudRate(1, true));
}

TEST_F(Session, EnableWithoutGivenSettingsOpensFromTheSettingsFile) {
    CModemSim sim;
    CXmlConfig* config = CXmlConfig::Instance();
    // Attribute names are the device's section, a backslash and the key.
    const std::string section = CCommSettings::SectionOf(0) + "\\";
    config->SetAttribute(section + "COMPath", sim.SlavePath());
    config->SetAttributeInt(section + "BaudRate", 6000000);
    config->SetAttribute(section + "DriverName", "ftdi_sio");
    // Proves that EnableDev has to take the path and rate from the configuration written above.
    EXPECT_FALSE(m_session.HasSettings());
    ASSERT_TRUE(m_session.EnableDev(0));
    EXPECT_EQ(m_session.GetDeviceState(0), 1);
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    // Enabling also starts a watch on the driver named in the settings. Disable has to give it up
    // again, which the count of 0 shows.
    EXPECT_EQ(CSerialAutoDetect::Instance()->WatchedDriver(), "ftdi_sio");
    m_session.Disable(0);
    EXPECT_EQ(m_session.GetDeviceState(0), -1);
    EXPECT_EQ(CSerialAutoDetect::Instance()->RefCount(), 0);

    m_session.Term();
    EXPECT_FALSE(m_session.EnableDev(0)); // refused once terminated
    EXPECT_EQ(m_session.GetDeviceState(0), -1);
}

TEST_F(Session, OtherDevicesReadAsDisabledWithoutSettings) {
    CCommSettings record;
    // A marker value, to show that a refused GetSettings leaves the caller's record alone.
    record.m_sComPath = "untouched";
    EXPECT_FALSE(m_session.GetSettings(3, record));
    EXPECT_EQ(record.m_sComPath, "untouched");
    EXPECT_EQ(m_session.GetDeviceState(3), -1);
    CCommSettings other = Serial("/dev/null");
    other.m_nDevice = 3;
    EXPECT_FALSE(m_session.InitDevice(other));
    EXPECT_FALSE(m_session.EnableDev(3));
    EXPECT_TRUE(m_status.Seen().empty());
}

} // namespace
