// The internal services against the stand-in library: the version answer in text lines and
// packed frames, the version thread with its retries and stop, and the manager's triggers.
#include "Cores/database/DBUtils.h"
#include "Cores/device/InternalServiceManager.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/Imc.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Cores/tests/fakecomm/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

namespace {

// Message ids of the fixture database's version answer and ready report.
constexpr uint32_t kVersionAnswerId = 1001;
constexpr uint32_t kReadyId = 1002;

// Builds the packed layout: the id in the first four bytes, four zero bytes, then the text from
// offset 8. No terminator is added, and zero bytes inside the text are kept because the copy goes
// by length.
std::vector<uint8_t> Packed(uint32_t firstWord, const std::string& text) {
    std::vector<uint8_t> p(8 + text.size(), 0);
    std::memcpy(p.data(), &firstWord, 4);
    std::copy(text.begin(), text.end(), p.begin() + 8);
    return p;
}

// Turns an announcement into "device,application side,version", such as "0,0,0x1a2b", so that
// tests can compare plain strings. A message of another type gives "?".
std::string UeVersionNote(CMessage* pMsg) {
    auto* m = dynamic_cast<CMsgUEVersion*>(pMsg);
    if (!m)
        return "?";
    char note[64];
    std::snprintf(note, sizeof(note), "%d,%d,0x%x", m->m_nDevice, m->m_bAppSide ? 1 : 0,
                  m->m_nVersion);
    return note;
}

// A version announcement that only this test posts, to show that nothing else came before it.
void PostMarker() {
    // Device 7 is used by no query here, so the note "7,0,0x0" cannot be mistaken for a real
    // announcement. DecRef gives up the creator's reference once the message has been posted.
    auto* m = new CMsgUEVersion();
    m->m_nDevice = 7;
    m->Post();
    m->DecRef();
}

// In these tests protocol 0 carries text lines and protocol 1 packed frames.
struct Frame {
    int device;
    int protocol;
    std::vector<uint8_t> bytes;
};

class InternalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The database has to be loaded before a packed answer arrives, since it supplies the
        // message ids by which such frames are told apart.
        ASSERT_EQ(CDBUtils::Instance(0)->LoadDataBase(FixturePath("reports.txt")), 1);
        m_fake.SetStatus(0, 1);
    }
    ~InternalServiceTest() override {
        CInternalServiceManager::DestroyInstance();
        CCommandChannel::DeleteCmdAndCtrlInstance(0);
        CDBUtils::DeleteInstance(0);
        CDispatcher::DestroyInstance();
    }

    // Sends are counted from 1. The number 0 stands for every send, which is how one call can
    // serve several queries.
    void AnswerSend(int nth, const Frame& f) {
        m_fake.AnswerSend(nth, f.device, f.protocol, f.bytes);
    }

    // Members are destroyed in reverse order, so the home folder outlives everything declared
    // after it.
    CTempHome m_home;
    CFakeComm m_fake;
    CFakeClient m_client;
    CBusRecorder m_versions{{IMC_UEVERSION}, &UeVersionNote};
};

TEST(InternalServiceHex, ValueOfTheCopiedText) {
    struct Case {
        std::string text;
        size_t size; // bytes given; npos: the whole text
        uint32_t value;
    };
    // The prefix is optional, and the case of the letters and leading blanks do not matter.
    // Reading stops at the first character that is not a hex digit, at a zero byte or at the given
    // size: four bytes of "0x1A2B" give 0x1A. Text without digits gives 0, and a value beyond 32
    // bits is held at 0xFFFFFFFF.
    const Case cases[] = {
        {"0x1A2B", std::string::npos, 0x1A2B},
        {"0x1a2b\r\n", std::string::npos, 0x1A2B},
        {"1a2b", std::string::npos, 0x1A2B},
        {" \t0X10", std::string::npos, 0x10},
        {"0x1A2B", 4, 0x1A},
        {"0x", std::string::npos, 0},
        {"zz", std::string::npos, 0},
        {"0xFFFFFFFF", std::string::npos, 0xFFFFFFFF},
        {"0x123456789", std::string::npos, 0xFFFFFFFF},
        {std::string("0x12\0"
                     "34",
                     7),
         std::string::npos, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t size = c.size == std::string::npos ? c.text.size() : c.size;
        EXPECT_EQ(CInternalService::HexValue(reinterpret_cast<const uint8_t*>(c.text.data()), size),
                  c.value);
    }
}

TEST_F(InternalServiceTest, VersionAnswers) {
    struct Case {
        const char* name;
        std::vector<Frame> answers;
        uint32_t size;
        uint16_t commandId;
        uint32_t timeoutMs;
        UE_errCode_t result;
        std::string copied;
    };
    // The explicit length keeps the zero byte and the text behind it, which a plain literal would
    // cut off.
    const std::string zeroInside("0x1A2B\0junk", 11);
    // An answer is copied at most up to the buffer size. One without a number still ends the wait
    // with UE_ERR_NONE but copies nothing, so the result code alone does not prove a version. A
    // packed answer is copied whole, beyond an inner zero byte, yet its number has to stand before
    // that byte. Frames with other text, another id or another device do not end the wait. The two
    // time-out cases wait just 50 ms because they have to run to the end.
    const Case cases[] = {
        {"text line",
         {{0, 0, Bytes("LOGVERSION:0x1A2B")}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         "0x1A2B"},
        {"text line bounded by the buffer",
         {{0, 0, Bytes("LOGVERSION:0x1A2B")}},
         4,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         "0x1A"},
        {"other text first",
         {{0, 0, Bytes("VERSION:0x99")}, {0, 0, Bytes("LOGVERSION:0x77")}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         "0x77"},
        {"text without a number",
         {{0, 0, Bytes("LOGVERSION:none")}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         ""},
        {"packed answer",
         {{0, 1, Packed(kVersionAnswerId, zeroInside)}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         zeroInside},
        {"packed answer, number after the text's end",
         {{0, 1, Packed(kVersionAnswerId, std::string("abc\0 0x55", 9))}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         ""},
        {"packed answer without text",
         {{0, 1, Packed(kVersionAnswerId, "")}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         ""},
        {"packed frame of another id",
         {{0, 1, Packed(kReadyId, "0x55")}, {0, 0, Bytes("LOGVERSION:0x66")}},
         32,
         0,
         kTestWaitMs,
         UE_ERR_NONE,
         "0x66"},
        {"device 1 is not asked", {{1, 0, Bytes("LOGVERSION:0x1")}}, 32, 0, 50, UE_ERR_TIMEOUT, ""},
        {"only command 0 has answers",
         {{0, 0, Bytes("LOGVERSION:0x1")}},
         32,
         1,
         50,
         UE_ERR_TIMEOUT,
         ""},
    };
    CInternalService service(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int next = m_fake.SentCount() + 1;
        for (const Frame& f : c.answers)
            AnswerSend(next, f);
        // A fresh zeroed buffer for each case is what lets the loop below detect bytes written
        // beyond the answer.
        uint8_t buffer[32] = {};
        EXPECT_EQ(
            service.SendInternalServiceCommandAndWait(0, c.commandId, buffer, c.size, c.timeoutMs),
            c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.copied.size()), c.copied);
        for (size_t i = c.copied.size(); i < sizeof(buffer); ++i)
            ASSERT_EQ(buffer[i], 0) << "nothing beyond the answer, at " << i;
    }
    EXPECT_EQ(m_fake.SentFrames().back().bytes, Bytes("at^logversion\r\n"));
}

TEST_F(InternalServiceTest, VersionLines) {
    CLogCapture log;
    CInternalService service(0);
    // The two forms of answer are logged differently: the text line names the device, the packed
    // frame does not. The packed one also carries version 0, which is still reported as received.
    AnswerSend(1, {0, 0, Bytes("LOGVERSION:0x1A2B")});
    AnswerSend(2, {0, 1, Packed(kVersionAnswerId, "0x0")});
    uint8_t buffer[32] = {};
    service.SendInternalServiceCommandAndWait(0, 0, buffer, 32, kTestWaitMs);
    service.SendInternalServiceCommandAndWait(0, 0, buffer, 32, kTestWaitMs);

    struct Wait {
        eTargetType target;
        uint16_t commandId;
        const char* line;
    };
    // Command 0 reports a missing version and command 1 a missing service result; the target picks
    // CP or AP in either text.
    for (const Wait& w : {Wait{eTargetCP, 0, "CP VERSION_ID is NOT received"},
                          Wait{eTargetAP, 0, "AP VERSION_ID is NOT received"},
                          Wait{eTargetCP, 1, "NOT receive CP InternalService res"},
                          Wait{eTargetAP, 1, "NOT receive AP InternalService res"}}) {
        // This receiver gets no messages, so the wait of 1 ms runs out by itself.
        CKEVOMessageReceiver idle;
        EXPECT_EQ(
            service.WaitForInternalServiceCommand(w.commandId, w.target, buffer, 32, &idle, 1),
            UE_ERR_TIMEOUT);
    }
    // Missing pointers are answered with an error of their own and not with a time-out.
    EXPECT_EQ(service.WaitForInternalServiceCommand(0, nullptr, 32, nullptr, 1),
              UE_ERR_BAD_ARGUMENT);

    EXPECT_EQ(log.Matching("Received Device0 CP VERSION_ID(0x00001a2b)").size(), 1u);
    EXPECT_EQ(log.Matching("Received CP VERSION_ID(0x00000000)").size(), 1u);
    for (const char* line :
         {"CP VERSION_ID is NOT received", "AP VERSION_ID is NOT received",
          "NOT receive CP InternalService res", "NOT receive AP InternalService res"})
        EXPECT_EQ(log.Matching(line).size(), 1u) << line;
}

TEST_F(InternalServiceTest, VersionThreadAnnouncesTheVersion) {
    CInternalService service(0);
    // The first value is a pause before the query and the second the time to wait for an answer.
    // No pause lets the query go out at once.
    service.SetTimings({0, kTestWaitMs, 0});
    AnswerSend(0, {0, 0, Bytes("LOGVERSION:0x1A2B")});
    service.StartGetVersionThread(true, true);
    EXPECT_EQ(m_versions.WaitFor(1), std::vector<std::string>{"0,0,0x1a2b"});
    ASSERT_TRUE(service.GetVersionThread().WaitFor(kTestWaitMs));
    // The query concerns the CP side alone, so the AP version stays 0.
    EXPECT_EQ(service.GetUECpVersion(), 0x1A2Bu);
    EXPECT_EQ(service.GetUEApVersion(), 0u);
    EXPECT_EQ(m_fake.SentCount(), 1);
    CUeCpInfo info;
    EXPECT_FALSE(service.GetUECpInfo(info)) << "nothing gathers the CP information";
}

TEST_F(InternalServiceTest, VersionThreadRetries) {
    struct Case {
        const char* name;
        uint32_t answerTimeoutMs;
        std::vector<std::pair<int, std::string>> answers; // query number, text line
        int sends;
        int retryLines;
        std::vector<std::string> notes; // the marker comes last
    };
    // The thread gives up after ten queries and then announces nothing. A time-out is logged as a
    // retry, so an answer to the third query leaves two such lines. Version 0 also leads to
    // another query, but without a retry line, and is not announced.
    const Case cases[] = {
        {"ten time-outs", 10, {}, 10, 10, {"7,0,0x0"}},
        {"answer to the third query", 500, {{3, "LOGVERSION:0x3C"}}, 3, 2, {"0,0,0x3c", "7,0,0x0"}},
        {"zero counts as a failure",
         kTestWaitMs,
         {{1, "LOGVERSION:0x0000"}, {2, "LOGVERSION:0x5"}},
         2,
         0,
         {"0,0,0x5", "7,0,0x0"}},
    };
    // The recorder collects notes over all cases; this is where the notes of the current case
    // begin.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        // Query numbers in the table are relative, so query 3 of a case is send base + 3.
        const int base = m_fake.SentCount();
        for (const auto& [nth, text] : c.answers)
            m_fake.AnswerSend(base + nth, 0, 0, Bytes(text));
        CInternalService service(0);
        service.SetTimings({0, c.answerTimeoutMs, 0});
        service.StartGetVersionThread(true, true);
        ASSERT_TRUE(service.GetVersionThread().WaitFor(kTestWaitMs * 2));
        EXPECT_EQ(m_fake.SentCount() - base, c.sends);
        // The thread has ended by now, so the marker has to be the last note. Had the thread
        // announced anything more, it would stand before the marker and break the comparison.
        PostMarker();
        const std::vector<std::string> notes = m_versions.WaitFor(seen + c.notes.size());
        EXPECT_EQ(std::vector<std::string>(notes.begin() + seen, notes.end()), c.notes);
        seen = notes.size();
        const std::vector<std::string> retries = log.Matching("CP VERSION_ID not received. RE-TRY");
        // This has to stop the test on a mismatch, because the loop below uses the count as an
        // index limit.
        ASSERT_EQ(retries.size(), static_cast<size_t>(c.retryLines));
        for (int i = 0; i < c.retryLines; ++i)
            EXPECT_NE(retries[i].find("RE-TRY " + std::to_string(i + 1) + " times."),
                      std::string::npos);
    }
}

TEST_F(InternalServiceTest, StopEndsTheQuery) {
    CLogCapture log;
    CInternalService service(0);
    // Ten minutes is far longer than the test may take, so only the stop can end the wait in time.
    service.SetTimings({0, 600000, 0});
    service.StartGetVersionThread(true, true);
    // Waiting for the send makes sure that the stop meets a query under way and not a thread that
    // has yet to begin.
    ASSERT_TRUE(m_fake.WaitForSends(1, kTestWaitMs)) << "the thread is in its wait";
    service.StopGetVersionThread(kTestWaitMs);
    EXPECT_FALSE(service.GetVersionThread().IsRunning());

    // A stop set before a wait ends it as well.
    uint8_t buffer[32] = {};
    // The stop remains set after the thread has ended, so this direct call breaks off at once in
    // spite of its ten minutes.
    EXPECT_EQ(service.SendInternalServiceCommandAndWait(0, 0, buffer, 32, 600000),
              UE_ERR_USER_BREAK);

    // The stop belonged to that query: the next one runs.
    AnswerSend(0, {0, 0, Bytes("LOGVERSION:0x42")});
    service.StartGetVersionThread(true, true);
    EXPECT_EQ(m_versions.WaitFor(1), std::vector<std::string>{"0,0,0x42"});
    ASSERT_TRUE(service.GetVersionThread().WaitFor(kTestWaitMs));
    // Two waits were broken off above, but just one of them writes this line.
    EXPECT_EQ(log.Matching("User break the operation").size(), 1u);
    EXPECT_EQ(log.Matching("Stop thread timeout").size(), 0u);
}

TEST_F(InternalServiceTest, VersionThreadStartsOnce) {
    CLogCapture log;
    CInternalService service(0);
    // The long pause keeps the first thread alive, so the second start is bound to find it
    // running.
    service.SetTimings({600000, kTestWaitMs, 0});
    // The latch holds both threads until the other has arrived, which makes the two starts
    // compete. Exactly one may enter the thread; the other logs that it is already running.
    std::latch go(2);
    auto start = [&] {
        go.arrive_and_wait();
        service.StartGetVersionThread(true, true);
    };
    std::thread a(start);
    std::thread b(start);
    a.join();
    b.join();
    // The stop also ends the pause before the query, which is why nothing has been sent by the end
    // of the test.
    service.StopGetVersionThread(kTestWaitMs);
    EXPECT_EQ(log.Matching("Enter Thread(TID:").size(), 1u);
    EXPECT_EQ(log.Matching("GetVersionThread(Device0) is running, thread will not be started "
                           "again.")
                  .size(),
              1u);

    service.SetTimings({0, kTestWaitMs, 0});
    service.StartGetVersionThread(false, true);
    ASSERT_TRUE(service.GetVersionThread().WaitFor(kTestWaitMs));
    EXPECT_EQ(m_fake.SentCount(), 0) << "without a query the thread only pauses";
}

class InternalServiceManagerTest : public InternalServiceTest {
protected:
    void SetUp() override {
        InternalServiceTest::SetUp();
        m_manager = CInternalServiceManager::Instance();
        ASSERT_NE(m_manager, nullptr);
        // Without a pause each trigger leads to a query straight away, and the answer set below
        // serves all of them.
        m_manager->GetInternalService(0)->SetTimings({0, kTestWaitMs, 0});
        AnswerSend(0, {0, 0, Bytes("LOGVERSION:0x1A2B")});
    }
    // Delivers msg to the manager as the bus does and answers its result.
    template <typename T> long Deliver(const std::function<void(T&)>& fill) {
        // The call goes straight to the manager, because sending over the bus would not show its
        // result. The message type has to be named by the caller, as it cannot be deduced from a
        // lambda passed for a std::function.
        CBusMessage<T> msg;
        fill(*msg.Get());
        return m_manager->OnMessageReceived(msg.Get());
    }
    void DatabaseChanged(int device) {
        Deliver<CMsgDatabaseChanged>([&](CMsgDatabaseChanged& m) { m.m_nDevice = device; });
    }

    CInternalServiceManager* m_manager = nullptr;
};

TEST_F(InternalServiceManagerTest, QueryStartsOnConnectReadyOrRefresh) {
    // Although the database is already loaded, the manager learns the ready id only from a change
    // message for its own device; the one for device 1 leaves the id unknown. The ready report
    // further down depends on this id.
    EXPECT_EQ(m_manager->GetRdyId(0), CInternalServiceManager::kUnknownReadyId);
    DatabaseChanged(1);
    EXPECT_EQ(m_manager->GetRdyId(0), CInternalServiceManager::kUnknownReadyId);
    DatabaseChanged(0);
    EXPECT_EQ(m_manager->GetRdyId(0), kReadyId);

    struct Case {
        const char* name;
        std::function<void()> trigger;
    };
    const Case cases[] = {
        {"device connected",
         [&] {
             CBusMessage<CMsgDeviceChanged> m;
             m->m_nDevice = 0;
             m->m_nStatus = 1;
             m->m_nProtocol = 1;
             m.Send();
         }},
        {"refresh request",
         [&] {
             CBusMessage<CMsgRefreshDBVersion> m;
             m->m_nRefresh = 1;
             m.Send();
         }},
        {"ready report in the stream", [&] { m_fake.Inject(0, 1, Packed(kReadyId, "")); }},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.trigger();
        ++count;
        // Each trigger has to add exactly one announcement, so the expected total grows by one per
        // case.
        EXPECT_EQ(m_versions.WaitFor(count).size(), count);
        // The thread has to end before the next trigger, because a start is ignored while the
        // previous thread is still running.
        ASSERT_TRUE(m_manager->GetInternalService(0)->GetVersionThread().WaitFor(kTestWaitMs));
    }
    EXPECT_EQ(m_versions.WaitFor(count), std::vector<std::string>(count, "0,0,0x1a2b"));
    // The version can also be fetched through CImc, without access to the service object.
    EXPECT_EQ(CImc().GetUECpVersion(0), 0x1A2Bu);
    EXPECT_EQ(CImc().GetUEApVersion(0), 0u);
}

TEST_F(InternalServiceManagerTest, BusRequestsOfOtherDevicesAreRefused) {
    EXPECT_EQ(m_manager->GetInternalService(1), nullptr);
    struct Case {
        const char* name;
        std::function<long()> deliver;
        long result;
    };
    // The result -1 means that the request names a device without a service. The result 0 covers
    // requests for device 0 that give nothing to start: a disconnect, a refresh without its flag,
    // a stop with no query running. Messages whose device is left unset count as device 0.
    const Case cases[] = {
        {"version of device 1",
         [&] { return Deliver<CMsgGetUEDBVersion>([](auto& m) { m.m_nDevice = 1; }); }, -1},
        {"device 1 changed",
         [&] {
             return Deliver<CMsgDeviceChanged>([](auto& m) {
                 m.m_nDevice = 1;
                 m.m_nStatus = 1;
             });
         },
         -1},
        {"refresh of device 1",
         [&] {
             return Deliver<CMsgRefreshDBVersion>([](auto& m) {
                 m.m_nDevice = 1;
                 m.m_nRefresh = 1;
             });
         },
         -1},
        {"stop for device 1",
         [&] { return Deliver<CMsgStopGetVersion>([](auto& m) { m.m_nDevice = 1; }); }, -1},
        {"device 0 disconnected",
         [&] { return Deliver<CMsgDeviceChanged>([](auto& m) { m.m_nStatus = 0; }); }, 0},
        {"refresh without the flag", [&] { return Deliver<CMsgRefreshDBVersion>([](auto&) {}); },
         0},
        {"stop for device 0", [&] { return Deliver<CMsgStopGetVersion>([](auto&) {}); }, 0},
        {"CP information", [&] { return Deliver<CMsgGetUeCpInfo>([](auto&) {}); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.deliver(), c.result);
    }
    // The thread object is still invalid, which shows that no thread was created at all, not
    // merely that one has finished.
    EXPECT_FALSE(m_manager->GetInternalService(0)->GetVersionThread().IsValid())
        << "no request started a query";
    EXPECT_EQ(m_fake.SentCount(), 0);
}

} // namespace
