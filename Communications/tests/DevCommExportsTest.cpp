// The library's exports as a caller binds them: every name is there (the ADB ones are not), and
// their answers for device 0 over a modemsim pty and for a device that is not served.
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/SessionManager.h"
#include "Communications/tests/SessionTestSupport.h"
#include "Communications/tests/StreamTestSupport.h"
#include "Cores/device/DevCommApi.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "tools/modemsim/ModemSim.h"

#include <gtest/gtest.h>

namespace {

// The tests use two routes: functions looked up by name in m_lib, and direct calls to
// CSessionManager. Both must reach the same singleton, or a callback registered through an export
// would not show up in the slot a test inspects. The singleton also lives on from one test to the
// next.
class DevCommExports : public ::testing::Test {
protected:
    void SetUp() override {
        CXmlConfig::Instance((m_home.Path() + "/orva.xml").c_str());
        // The program folder's library: the one this test links, so one session.
        ASSERT_TRUE(m_lib.Open(Platform::JoinPath(Platform::ProgramFolder(),
                                                  "../bin/libCommunications.so")))
            << m_lib.Error();
    }
    // GoogleTest calls this after a failed assertion too, so a link to a simulator that is about
    // to go is not left open for the next test.
    void TearDown() override { Fn<DevCommApi::DisableDev>("DevComm_DisableDev")(0); }
    // The looked-up symbol carries no type, so F must be the matching pointer type from
    // DevCommApi; the compiler cannot check the pair. A missing export is reported by its name.
    template <typename F> F Fn(const char* name) {
        F f = m_lib.Function<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    StreamTest::CTempHome m_home;
    Platform::Library m_lib;
};

// "DevCom_GetStoredDumpSize" is exported with a single "m", unlike its neighbours. Callers bind by
// this exact spelling, so changing it would break the look-up.
TEST_F(DevCommExports, EveryNameIsExportedAndTheAdbOnesAreNot) {
    for (const char* name :
         {"DevComm_SetCommSettings", "DevComm_GetCommSettings", "DevComm_UpdateCurrDrvName",
          "DevComm_GetAllSerialPort", "DevComm_EnableDev", "DevComm_DisableDev",
          "DevComm_SaveDumpDataOnce", "DevCom_GetStoredDumpSize", "DevComm_RegMessageFunc",
          "DevComm_UnregMessageFunc", "DevComm_RegStatusFunc", "DevComm_UnregStatusFunc",
          "DevComm_RegFactSettingFunc", "DevComm_UnregFactSettingFunc", "DevComm_SendCommand",
          "DevComm_IsAlive", "DevComm_GetConnectionStatus", "DevComm_ChangeBaudrate"})
        EXPECT_NE(m_lib.Symbol(name), nullptr) << name;
    EXPECT_EQ(m_lib.Symbol("DevComm_SendADBCommand"), nullptr);
    EXPECT_EQ(m_lib.Symbol("DevComm_StopADBCommand"), nullptr);
}

TEST_F(DevCommExports, ASecondMessageCallbackLeavesTheFirst) {
    CMessageCallbackSlot& slot = CSessionManager::Instance()->MessageCallback();
    // The slot belongs to the shared session, so a callback left there earlier would make the
    // first registration below count as a second one.
    slot.Unregister();
    int user = 0;
    // A lambda passed as a plain function pointer cannot capture, but it can use a static
    // variable. Being static, the list has to be cleared by hand.
    static std::vector<std::pair<void*, int>> calls;
    calls.clear();
    EXPECT_EQ(Fn<DevCommApi::RegMessageFunc>("DevComm_RegMessageFunc")(
                  &user, [](void* u, int, int, const uint8_t*, int, uint32_t) {
                      calls.push_back({u, 1});
                  }),
              0);
    // The refused registration also returns 0, so a caller cannot tell from the result that its
    // callback was not taken.
    EXPECT_EQ(Fn<DevCommApi::RegMessageFunc>("DevComm_RegMessageFunc")(
                  nullptr, [](void* u, int, int, const uint8_t*, int, uint32_t) {
                      calls.push_back({u, 2});
                  }),
              0);
    const uint8_t byte = 0;
    // Both lambdas record a number, so the result shows who was called: just {&user, 1}, with no
    // entry {nullptr, 2}.
    slot.Call(0, 0, &byte, 1, 0);
    EXPECT_EQ(calls, (std::vector<std::pair<void*, int>>{{&user, 1}}));
    EXPECT_EQ(Fn<DevCommApi::UnregMessageFunc>("DevComm_UnregMessageFunc")(), 0);
    EXPECT_FALSE(slot.IsRegistered());
}

TEST_F(DevCommExports, DeviceZeroOverAPty) {
    ModemSim::CModemSim sim;
    SessionTest::CStatusRecorder status;
    auto regStatus = Fn<DevCommApi::RegStatusFunc>("DevComm_RegStatusFunc");
    EXPECT_EQ(regStatus(&status, &SessionTest::CStatusRecorder::Callback), 0);
    EXPECT_EQ(regStatus(&status, &SessionTest::CStatusRecorder::Callback), 0); // kept once

    CCommSettings settings;
    settings.m_eCommType = COMM_TYPE_SERIAL;
    settings.m_sComPath = sim.SlavePath();
    settings.m_nBaudRate = 6000000;
    settings.m_sDriverName = "ftdi_sio";
    EXPECT_EQ(Fn<DevCommApi::SetCommSettings>("DevComm_SetCommSettings")(settings), 0);
    CCommSettings read;
    EXPECT_EQ(Fn<DevCommApi::GetCommSettings>("DevComm_GetCommSettings")(0, &read), 0);
    EXPECT_TRUE(read == settings);

    const uint8_t at[] = {'A', 'T', '\r'};
    auto send = Fn<DevCommApi::SendCommand>("DevComm_SendCommand");
    // A command to a device that is not enabled is answered with 30; the same call gives 0 once
    // EnableDev has connected it.
    EXPECT_EQ(send(0, 1, at, 3), 30);
    EXPECT_EQ(Fn<DevCommApi::GetStoredDumpSize>("DevCom_GetStoredDumpSize")(), 0u);

    EXPECT_EQ(Fn<DevCommApi::EnableDev>("DevComm_EnableDev")(0), 0);
    EXPECT_EQ(Fn<DevCommApi::GetConnectionStatus>("DevComm_GetConnectionStatus")(0), 1);
    EXPECT_EQ(Fn<DevCommApi::IsAlive>("DevComm_IsAlive")(0), 1);
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    EXPECT_EQ(send(0, 1, at, 3), 0);
    EXPECT_TRUE(sim.WaitReceived(3, 10000));
    // The second argument is a selector and not a rate: 1 sets the line to 921600 and 0 puts it
    // back to 6000000, the rate in the settings. Success is 1 here, while EnableDev and DisableDev
    // answer 0.
    EXPECT_EQ(Fn<DevCommApi::ChangeBaudrate>("DevComm_ChangeBaudrate")(0, 1), 1);
    EXPECT_EQ(sim.BaudRate(), 921600u);
    EXPECT_EQ(Fn<DevCommApi::ChangeBaudrate>("DevComm_ChangeBaudrate")(0, 0), 1);
    EXPECT_EQ(sim.BaudRate(), 6000000u);
    EXPECT_EQ(Fn<DevCommApi::SaveDumpDataOnce>("DevComm_SaveDumpDataOnce")(), 0);

    EXPECT_EQ(Fn<DevCommApi::DisableDev>("DevComm_DisableDev")(0), 0);
    EXPECT_EQ(Fn<DevCommApi::GetConnectionStatus>("DevComm_GetConnectionStatus")(0), -1);
    EXPECT_EQ(Fn<DevCommApi::IsAlive>("DevComm_IsAlive")(0), 0);
    EXPECT_EQ(CSerialAutoDetect::Instance()->RefCount(), 0); // the watch stopped
    // Disabling a connected device passes through 0 before it ends at -1, so three entries are
    // wanted. Six would mean that the double registration was kept twice.
    EXPECT_EQ(status.Seen(), (std::vector<SessionTest::Status>{{0, 1, 1, 0}, {0, 0, 1, 0},
                                                               {0, -1, 1, 0}}));
    EXPECT_EQ(Fn<DevCommApi::UnregStatusFunc>("DevComm_UnregStatusFunc")(
                  &status, &SessionTest::CStatusRecorder::Callback),
              0);
}

// For a device that is not served, 0 from EnableDev, DisableDev, GetCommSettings or
// SetCommSettings does not mean that anything was done. The state stays -1, the record passed in
// keeps its marker text, and a command gets 30.
TEST_F(DevCommExports, DeviceThreeIsDisabledWithoutSettings) {
    CCommSettings record;
    record.m_sComPath = "untouched";
    EXPECT_EQ(Fn<DevCommApi::GetCommSettings>("DevComm_GetCommSettings")(3, &record), 0);
    EXPECT_EQ(record.m_sComPath, "untouched");
    EXPECT_EQ(Fn<DevCommApi::EnableDev>("DevComm_EnableDev")(3), 0);
    EXPECT_EQ(Fn<DevCommApi::GetConnectionStatus>("DevComm_GetConnectionStatus")(3), -1);
    EXPECT_EQ(Fn<DevCommApi::IsAlive>("DevComm_IsAlive")(3), 0);
    const uint8_t at[] = {'A', 'T'};
    EXPECT_EQ(Fn<DevCommApi::SendCommand>("DevComm_SendCommand")(3, 1, at, 2), 30);
    EXPECT_EQ(Fn<DevCommApi::ChangeBaudrate>("DevComm_ChangeBaudrate")(3, 1), 0);
    EXPECT_EQ(Fn<DevCommApi::DisableDev>("DevComm_DisableDev")(3), 0);
    // Settings addressed to device 3 are answered with 0 but must not land in device 0's record,
    // which is read back below.
    record.m_nDevice = 3;
    EXPECT_EQ(Fn<DevCommApi::SetCommSettings>("DevComm_SetCommSettings")(record), 0);
    CCommSettings zero;
    Fn<DevCommApi::GetCommSettings>("DevComm_GetCommSettings")(0, &zero);
    EXPECT_NE(zero.m_sComPath, "untouched");
}

TEST_F(DevCommExports, PortListAndDriverName) {
    auto ports = std::make_shared<SessionTest::CFakePorts>();
    CSerialPortList::SetEnumerator(ports);
    std::vector<std::string> list{"stale"};
    auto getAll = Fn<DevCommApi::GetAllSerialPort>("DevComm_GetAllSerialPort");
    // 10 is the answer when there is no port. The caller's vector is cleared even then, so the old
    // entry does not pass for a port.
    EXPECT_EQ(getAll(&list), 10);
    EXPECT_TRUE(list.empty());

    ports->Set({SessionTest::Port("/dev/ttyUSB5", "cp210x", "CP2102 Bridge")});
    EXPECT_EQ(getAll(&list), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"CP2102 Bridge (/dev/ttyUSB5)"}));
    CCommSettings settings;
    settings.m_sComPath = "/dev/ttyUSB5";
    settings.m_sDriverName = "USB Serial Port";
    // The driver is found through the path: /dev/ttyUSB5 is listed with cp210x, which replaces the
    // display name in the record.
    Fn<DevCommApi::UpdateCurrDrvName>("DevComm_UpdateCurrDrvName")(&settings);
    EXPECT_EQ(settings.m_sDriverName, "cp210x");
    settings.m_sComPath = "/dev/ttyUSB6"; // not listed: unchanged
    Fn<DevCommApi::UpdateCurrDrvName>("DevComm_UpdateCurrDrvName")(&settings);
    EXPECT_EQ(settings.m_sDriverName, "cp210x");
    CSerialPortList::SetEnumerator(nullptr);
}

} // namespace
