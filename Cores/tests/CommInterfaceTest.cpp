// The device-communication client against the stand-in library: frames from the library's
// reader thread, time synchronisation, command echoes, the wrappers and a missing library.
#include "Cores/device/CommInterface.h"
#include "Cores/messaging/Imc.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Cores/tests/fakecomm/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The target's calendar time of the synchronisation: 2024-05-17 12:00:00.250 UTC.
SYSTEMTIME SyncTime() {
    // Zeroing first matters, as minutes, seconds and milliseconds are not set below. The fraction
    // of the time travels separately, in the synchronisation message.
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 5;
    // SYSTEMTIME counts weekdays from Sunday as 0, so 5 is the Friday that this date falls on.
    t.wDayOfWeek = 5;
    t.wDay = 17;
    t.wHour = 12;
    return t;
}

// Ties SyncTime() to the given tick for one device. It is sent and not posted, because the tests
// inject frames straight afterwards and expect the new base to be in use.
void SendSync(int device, uint32_t tick) {
    const SYSTEMTIME t = SyncTime();
    CBusMessage<CMsgTargetTimeSync> msg;
    msg->m_nDevice = device;
    // The message counts years from 1900, so 2024 becomes 124, while the month keeps SYSTEMTIME's
    // numbering from 1.
    msg->m_nYearsSince1900 = t.wYear - 1900;
    msg->m_nMonth = t.wMonth;
    msg->m_nDayOfWeek = t.wDayOfWeek;
    msg->m_nDayOfMonth = t.wDay;
    msg->m_nHours = t.wHour;
    msg->m_nMinutes = t.wMinute;
    msg->m_nSeconds = t.wSecond;
    msg->m_nMicroseconds = 250000; // below a second: the base keeps whole seconds
    msg->m_nSyncTick = tick;
    msg.Send();
}

// Reports a change of state on the bus. In these tests status 1 is connected, 0 disconnected and
// -1 disabled.
void SendDeviceChanged(int device, int status, int protocol) {
    CBusMessage<CMsgDeviceChanged> msg;
    msg->m_nDevice = device;
    msg->m_nStatus = status;
    msg->m_nProtocol = protocol;
    msg.Send();
}

// Reads the local calendar time as if it were UTC. The result is no true epoch time, but it is on
// the same scale as a message's PC time put through the same conversion, so the two can be
// compared.
int64_t NowLocalSeconds() {
    SYSTEMTIME now{};
    Platform::GetLocalTime(now);
    return Platform::UtcToSeconds(now);
}

// Deliberately less than one second of ticks: 1000 - 32768 wraps around in 32 bits, which the time
// test uses for its largest differences.
constexpr uint32_t kBaseTick = 1000;
constexpr uint32_t kTicksPerSecond = 32768;

class CommInterfaceTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the dispatcher is gone before the collector and
    // the fake library.
    ~CommInterfaceTest() override { CDispatcher::DestroyInstance(); }

    // Injects a packed frame of device 0 and answers the PC time it got, or nothing when the
    // time is the local time of its arrival.
    std::optional<SYSTEMTIME> SynchronisedTime(int device, int protocol, uint32_t ts) {
        // The clock is read on both sides of the injection, so the arrival time must lie between
        // the two readings, give or take the second allowed below.
        const int64_t before = NowLocalSeconds();
        m_fake.Inject(device, protocol, {1, 2, 3, 4}, ts);
        const int64_t after = NowLocalSeconds();
        MessagePtr m = m_trace.Next();
        EXPECT_TRUE(m);
        if (!m)
            return std::nullopt;
        const SYSTEMTIME pc = m->m_PCTime.m_time;
        const int64_t seconds = Platform::UtcToSeconds(pc);
        // Tells the two kinds of time apart by value alone. This works because synchronised times
        // lie at most 131071 seconds, about a day and a half, after the 2024 base; with the
        // machine's clock set into that span, a converted time would pass for local.
        if (seconds >= before - 1 && seconds <= after + 1)
            return std::nullopt;
        return pc;
    }

    CFakeComm m_fake;
    CTraceCollector m_trace;
};

// Two frames with different protocols go in back to back, and they must come out in that order
// with rising message numbers. Direction 1 marks received data; the echoes of commands carry 3.
TEST_F(CommInterfaceTest, FramesFromTheReaderThreadBecomeTraceMessages) {
    CFakeClient client;
    ASSERT_TRUE(m_fake.HasMessageFunc());
    const std::vector<uint8_t> payload{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    m_fake.Inject(0, 1, payload, 0x12345);
    m_fake.Inject(0, 0, Bytes("OK"), 0);
    MessagePtr packed = m_trace.Next();
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->m_Protocol, 1);
    EXPECT_EQ(packed->m_Direction, 1);
    EXPECT_EQ(packed->m_Device, 0);
    EXPECT_EQ(packed->m_TargetTs, 0x12345u);
    EXPECT_EQ(PayloadOf(*packed), payload);
    MessagePtr text = m_trace.Next();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->m_Protocol, 0);
    EXPECT_EQ(PayloadOf(*text), Bytes("OK"));
    EXPECT_GT(text->m_MessageNumber, packed->m_MessageNumber);

    // Destroyed here explicitly, while the fake library still exists and can be asked about the
    // callback.
    CCommInterface::DestroyInstance();
    EXPECT_FALSE(m_fake.HasMessageFunc()) << "the client unregisters its callback";
}

TEST_F(CommInterfaceTest, SynchronisedTimeOfPackedFrames) {
    CFakeClient client;
    SendSync(0, kBaseTick);
    // Whole seconds only: the 250000 microseconds of the synchronisation are dropped, so a frame
    // at the base tick has 0 milliseconds.
    const int64_t base = Platform::UtcToSeconds(SyncTime());
    struct Case {
        const char* name;
        int device;
        int protocol;
        uint32_t ts;
        bool converted;
        int64_t seconds; // after the base
        uint16_t milliseconds;
    };
    // The difference ts - base is taken modulo 2^32; dividing by 32768 gives the seconds, and the
    // rest times 1000 / 32768, rounded down, the milliseconds. 33 ticks give 33000 / 32768, so 1
    // ms. One second before the base becomes 2^32 - 32768 ticks, which is 131071 s. One tick
    // before it gives 131071 s and 32767 ticks, so 999 ms.
    const Case cases[] = {
        {"at the base tick", 0, 1, kBaseTick, true, 0, 0},
        {"one second on", 0, 1, kBaseTick + kTicksPerSecond, true, 1, 0},
        {"half a second on", 0, 1, kBaseTick + kTicksPerSecond / 2, true, 0, 500},
        {"33 ticks round down to 1 ms", 0, 1, kBaseTick + 33, true, 0, 1},
        {"one second before wraps", 0, 1, kBaseTick - kTicksPerSecond, true, 131071, 0},
        {"largest delta", 0, 1, kBaseTick - 1, true, 131071, 999},
        {"text line keeps local time", 0, 0, kBaseTick + kTicksPerSecond, false, 0, 0},
        {"device 1 keeps local time", 1, 1, kBaseTick + kTicksPerSecond, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SYSTEMTIME> pc = SynchronisedTime(c.device, c.protocol, c.ts);
        // Ends the test on a mismatch, so that the value is read only when the row expects one.
        ASSERT_EQ(pc.has_value(), c.converted);
        if (!pc)
            continue;
        EXPECT_EQ(Platform::UtcToSeconds(*pc), base + c.seconds);
        EXPECT_EQ(pc->wMilliseconds, c.milliseconds);
    }
}

TEST_F(CommInterfaceTest, SynchronisationServesDeviceZeroUntilItDisconnects) {
    struct Case {
        const char* name;
        std::function<void()> after; // what happens after device 0 is synchronised
        bool converted;
    };
    // The base is dropped only when device 0 reports status 0 or -1 on protocol 1. A connected
    // report, protocol 0 and events of device 1 leave it in force.
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"device 0 disconnected on protocol 1", [] { SendDeviceChanged(0, 0, 1); }, false},
        {"device 0 disabled on protocol 1", [] { SendDeviceChanged(0, -1, 1); }, false},
        {"device 0 connected", [] { SendDeviceChanged(0, 1, 1); }, true},
        {"device 0 disconnected on protocol 0", [] { SendDeviceChanged(0, 0, 0); }, true},
        {"device 1 disconnected", [] { SendDeviceChanged(1, 0, 1); }, true},
        {"device 1 synchronised elsewhere", [] { SendSync(1, 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so that no base is carried over from the case before.
        CFakeClient client;
        SendSync(0, kBaseTick);
        c.after();
        EXPECT_EQ(SynchronisedTime(0, 1, kBaseTick).has_value(), c.converted);
    }
    CFakeClient client;
    SendSync(1, kBaseTick);
    EXPECT_FALSE(SynchronisedTime(0, 1, kBaseTick)) << "a sync of device 1 is not device 0's";
}

TEST_F(CommInterfaceTest, CommandsAreEchoedIntoTheStreamBeforeTheyAreSent) {
    CFakeClient client;
    // Only device 0 is reported as connected; the row with device 3 relies on that device having
    // no status.
    m_fake.SetStatus(0, 1);
    const std::vector<uint8_t> command{0xA1, 0xB2, 0xC3};
    struct Case {
        const char* name;
        int device;
        int protocol;
        const uint8_t* data;
        int length;
        // The code the fake library returns for the write. Anything the client rejects earlier
        // does not get that far.
        int writeResult;
        UE_errCode_t result;
        bool echo;
        int32_t mask;
        bool written;
    };
    // The mask is 1 shifted by device + 1: device 0 gives 2 and device 3 gives 16. Bad arguments
    // are rejected before the echo, whereas a missing connection or a failed write is noticed
    // after it, so those rows still expect one.
    const Case cases[] = {
        {"written to device 0", 0, 1, command.data(), 3, 0, UE_ERR_NONE, true, 2, true},
        {"text protocol", 0, 0, command.data(), 3, 0, UE_ERR_NONE, true, 2, true},
        {"write fails", 0, 1, command.data(), 3, 9, UE_ERR_NOT_BOUND, true, 2, false},
        {"device 3 not connected", 3, 1, command.data(), 3, 0, UE_ERR_NOT_CONNECTED, true, 16,
         false},
        {"protocol 2", 0, 2, command.data(), 3, 0, UE_ERR_BAD_ARGUMENT, false, 0, false},
        {"length 0", 0, 1, command.data(), 0, 0, UE_ERR_BAD_ARGUMENT, false, 0, false},
        {"negative length", 0, 1, command.data(), -1, 0, UE_ERR_BAD_ARGUMENT, false, 0, false},
        {"no buffer", 0, 1, nullptr, 3, 0, UE_ERR_BAD_ARGUMENT, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because the 9 of the failing write would otherwise stay in
        // force.
        m_fake.SetResult("DevComm_SendCommand", c.writeResult);
        const int sentBefore = m_fake.SentCount();
        EXPECT_EQ(client->SendCommand(c.device, c.protocol, c.data, c.length), c.result);
        EXPECT_EQ(m_fake.SentCount(), sentBefore + (c.written ? 1 : 0));
        if (c.written) {
            const CFakeComm::Sent sent = m_fake.SentFrames().back();
            EXPECT_EQ(sent.device, c.device);
            EXPECT_EQ(sent.protocol, c.protocol);
            EXPECT_EQ(sent.bytes, command);
        }
        // A frame behind it shows whether an echo went first.
        m_fake.Inject(0, 0, Bytes("marker"));
        MessagePtr m = m_trace.Next();
        ASSERT_TRUE(m);
        if (c.echo) {
            EXPECT_EQ(m->m_Direction, 3);
            // The echo is marked as protocol 0 even when the command went out on protocol 1.
            EXPECT_EQ(m->m_Protocol, 0);
            EXPECT_EQ(m->m_Device, c.device);
            EXPECT_EQ(m->m_DeviceMask, c.mask);
            EXPECT_EQ(m->m_TargetTs, 0u);
            EXPECT_EQ(PayloadOf(*m), command);
            m = m_trace.Next();
            ASSERT_TRUE(m);
        }
        // Taking the marker off the queue also leaves it empty for the next row.
        EXPECT_EQ(PayloadOf(*m), Bytes("marker"));
    }
}

TEST_F(CommInterfaceTest, CommandErrorsAreLogged) {
    // Capturing starts before the client exists, so nothing it logs can be missed.
    CLogCapture log;
    CFakeClient client;
    const uint8_t byte = 1;
    client->SendCommand(0, 2, &byte, 1);
    client->SendCommand(0, 1, &byte, 0);
    EXPECT_EQ(log.Matching("command protocol error").size(), 1u);
    EXPECT_EQ(log.Matching("command data length error").size(), 1u);
}

// Appends one "device,status,protocol,textMode" entry per call. user must point to a vector of
// strings that outlives the registration.
void StatusRecorder(void* user, int device, int status, int protocol, int textMode) {
    static_cast<std::vector<std::string>*>(user)->push_back(
        std::to_string(device) + "," + std::to_string(status) + "," + std::to_string(protocol) +
        "," + std::to_string(textMode));
}

TEST_F(CommInterfaceTest, WrappersOfTheLibrary) {
    CLogCapture log;
    CFakeClient client;

    CCommSettings settings;
    settings.m_nProtocolType = 0;
    settings.m_eCommType = COMM_TYPE_USB;
    settings.m_sComName = "/dev/ttyUSB3";
    // The wrappers report 1 for success and 0 for failure, the reverse of the library's own codes,
    // where 0 is success.
    EXPECT_EQ(client->SetCommSettings(settings), 1);
    CCommSettings read;
    EXPECT_EQ(client->GetCommSettings(0, read), 1);
    EXPECT_EQ(read.m_sComName, "/dev/ttyUSB3");
    EXPECT_EQ(client->GetCommProtocol(0), 0);

    std::vector<std::string> statuses;
    EXPECT_EQ(client->RegStatusFunc(&statuses, &StatusRecorder), 1);
    // Registering the same function and user pointer again succeeds but adds nothing, so the
    // status change below is recorded once.
    EXPECT_EQ(client->RegStatusFunc(&statuses, &StatusRecorder), 1);
    EXPECT_EQ(client->GetConnectionStatus(0), -1);
    m_fake.SetStatus(0, 1, 0, 1);
    EXPECT_EQ(client->GetConnectionStatus(0), 1);
    EXPECT_EQ(statuses, std::vector<std::string>{"0,1,0,1"}) << "one call per registered pair";

    int status = 0, protocol = 0, commType = 0;
    // The query goes over the bus and is answered by the client, combining the status with the
    // protocol and type from the settings stored above.
    EXPECT_TRUE(CImc().GetCommInfo(0, status, protocol, commType));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(protocol, 0);
    EXPECT_EQ(commType, COMM_TYPE_USB);

    EXPECT_EQ(client->EnableDev(0), 1);
    EXPECT_EQ(client->DisableDev(0), 1);
    // Different codes per function, so that each log line checked below can be traced to its own
    // call.
    m_fake.SetResult("DevComm_EnableDev", 5);
    m_fake.SetResult("DevComm_DisableDev", 7);
    m_fake.SetResult("DevComm_GetCommSettings", 3);
    m_fake.SetResult("DevComm_SetCommSettings", 4);
    m_fake.SetResult("DevComm_RegStatusFunc", 6);
    EXPECT_EQ(client->EnableDev(0), 0);
    EXPECT_EQ(client->DisableDev(0), 0);
    EXPECT_EQ(client->GetCommSettings(0, read), 0);
    EXPECT_EQ(client->GetCommProtocol(0), 1) << "a failed read gives protocol 1";
    EXPECT_EQ(client->SetCommSettings(settings), 0);
    EXPECT_EQ(client->RegStatusFunc(&statuses, &StatusRecorder), 0);
    EXPECT_FALSE(CImc().GetCommInfo(0, status, protocol, commType));
    // The client logs the removal of its callback while it is being destroyed, so this has to come
    // before the log is checked.
    CCommInterface::DestroyInstance();

    EXPECT_EQ(log.Matching("DevComm_EnableDev retrun errCode:0x00000005").size(), 1u);
    EXPECT_EQ(log.Matching("DevComm_DisableDev retrun errCode:0x00000007").size(), 1u);
    // Three reads failed: the direct one, the one inside GetCommProtocol and the one behind
    // GetCommInfo.
    EXPECT_EQ(log.Matching("GetCommSettingsFunc retrun errCode:0x00000003").size(), 3u);
    EXPECT_EQ(log.Matching("SetCommSettingsFunc retrun errCode:0x00000004").size(), 1u);
    // Both successful registrations are logged, including the repeated one that added no callback.
    EXPECT_EQ(log.Matching("RegDeviceStatusFunc retrun 0x0").size(), 2u);
    EXPECT_EQ(log.Matching("RegDeviceStatusFunc retrun 0x6").size(), 1u);
    EXPECT_EQ(log.Matching("UnregMessageFunc return errcode:0x0").size(), 1u);
}

TEST_F(CommInterfaceTest, MissingLibraryKeepsTheDefaults) {
    CTempHome empty; // a folder without the library
    CFakeClient client(empty.Path());
    EXPECT_FALSE(client->IsLibraryLoaded());
    CCommSettings settings;
    EXPECT_EQ(client->GetCommSettings(0, settings), 0);
    EXPECT_EQ(client->SetCommSettings(settings), 0);
    EXPECT_EQ(client->GetCommProtocol(0), 1);
    EXPECT_EQ(client->GetConnectionStatus(0), -1);
    EXPECT_EQ(client->RegStatusFunc(nullptr, &StatusRecorder), 0);
    EXPECT_EQ(client->EnableDev(0), 0);
    EXPECT_EQ(client->DisableDev(0), 0);
    int status = 7, protocol = 7, commType = 7;
    EXPECT_FALSE(CImc().GetCommInfo(0, status, protocol, commType));
    // The failed query leaves the caller's value as it was.
    EXPECT_EQ(status, 7);

    const std::vector<uint8_t> command{1, 2, 3};
    // The same code as for a failed write, so a caller cannot tell the two apart by it.
    EXPECT_EQ(client->SendCommand(0, 1, command.data(), 3), UE_ERR_NOT_BOUND);
    MessagePtr echo = m_trace.Next();
    ASSERT_TRUE(echo) << "the echo is queued before the missing send is noticed";
    EXPECT_EQ(echo->m_Direction, 3);
    EXPECT_EQ(PayloadOf(*echo), command);
    EXPECT_FALSE(m_fake.HasMessageFunc());
}

} // namespace
