// The command channel against the stand-in library: command frames, AT commands, answers caught
// in the trace stream, the answer list and the device state queries.
#include "Cores/device/CommandChannel.h"
#include "Cores/database/DBUtils.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Cores/tests/fakecomm/DeviceTestSupport.h"
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Module 3 has one command and two reports; the report without names gives alternative ids.
const char kDatabase[] = "DbVersion\r\n7,1\r\n<end>\r\n"
                         "BuildInfo\r\nchannel test\r\n<end>\r\n"
                         "EnumVals\r\n"
                         "3,3101,1,0,PLA_DRIVER,ForceSleep,P_INFO,void force_sleep(int level)\r\n"
                         "3,3001,0,0,PLA_DRIVER,Enter_Hibernate,P_INFO,QUILN_TRACE \"enter\"\r\n"
                         "3,3002,0,0,PLA_DRIVER,Exit_Hibernate,P_INFO,QUILN_TRACE \"exit\"\r\n"
                         "9,9001,0,0,,,P_INFO,QUILN_TRACE \"any\"\r\n"
                         "<end>\r\n";

// An answer payload: kind, two unused bytes, module id, message id, status word, data.
std::vector<uint8_t> Answer(uint16_t kind, uint16_t module, uint16_t message, uint32_t status,
                            size_t dataBytes = 0) {
    // The buffer starts as zeros, so the two unused bytes stay 0. The fields are copied in the
    // byte order of the host: on a little-endian machine message id 3002, 0x0BBA, becomes BA 0B at
    // offset 6.
    std::vector<uint8_t> a(12 + dataBytes, 0);
    std::memcpy(a.data(), &kind, 2);
    std::memcpy(a.data() + 4, &module, 2);
    std::memcpy(a.data() + 6, &message, 2);
    std::memcpy(a.data() + 8, &status, 4);
    for (size_t i = 0; i < dataBytes; ++i)
        a[12 + i] = static_cast<uint8_t>(i + 1);
    return a;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    // The vector is passed by value, so the shortened bytes are a copy. Cutting a 12-byte answer
    // to 11 gives one that is a single byte too short for its header.
    bytes.resize(size);
    return bytes;
}

struct Frame {
    int protocol;
    std::vector<uint8_t> bytes;
};

UE_Message Named(const std::string& module, const std::string& sub, uint8_t* data = nullptr,
                 uint16_t length = 0) {
    UE_Message m;
    m.m_strModuleName = module;
    m.m_strSubName = sub;
    // For a command this is the payload to send, for an expected answer the buffer the wait fills.
    // The caller has to keep it alive until the call has returned.
    m.m_pData = data;
    m.m_nLength = length;
    // Marks that no answer has arrived. A match replaces it with the device number, and a time-out
    // leaves it at -1.
    m.m_nAnswerDevice = -1;
    return m;
}

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteText(m_home / "reports.txt", kDatabase);
        // Commands and answers are addressed by name, and the ids come from this database, so it
        // has to be loaded before a test sends anything by name.
        ASSERT_EQ(CDBUtils::Instance(0)->LoadDataBase(m_home / "reports.txt"), 1);
        // Status 1 means a working link. With status 0 an AT command is refused as not connected.
        m_fake.SetStatus(0, 1);
        m_channel = CCommandChannel::Instance(0);
        ASSERT_NE(m_channel, nullptr);
    }
    ~CommandChannelTest() override {
        CCommandChannel::DeleteCmdAndCtrlInstance(0);
        CDBUtils::DeleteInstance(0);
        CDispatcher::DestroyInstance();
    }

    // The device answers the next write with these frames, from its reader thread.
    void AnswerNextSend(const std::vector<Frame>& frames) {
        // Answers are tied to the running number of a write, so this has to be called directly
        // before the send under test. All frames get the same number and arrive in list order.
        const int next = m_fake.SentCount() + 1;
        for (const Frame& f : frames)
            m_fake.AnswerSend(next, 0, f.protocol, f.bytes);
    }
    // The bytes of the last write, or nothing when there was no new one since before.
    std::vector<uint8_t> LastWrite(int before) {
        const std::vector<CFakeComm::Sent> sent = m_fake.SentFrames();
        if (static_cast<int>(sent.size()) == before)
            return {};
        // More than one new write is reported as a failure, but the last one is still returned so
        // that the caller can compare it.
        EXPECT_EQ(static_cast<int>(sent.size()), before + 1);
        return sent.back().bytes;
    }

    CTempHome m_home;
    CFakeComm m_fake;
    // Constructed before SetUp creates the channel, so it can see a message before the channel has
    // listed it. A test that reads the answer list after a trace message needs a collector created
    // later.
    CTraceCollector m_trace;
    CFakeClient m_client;
    CCommandChannel* m_channel = nullptr;
};

TEST_F(CommandChannelTest, CommandFrames) {
    uint8_t payload[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    // Length, 0, then the header: 16-bit 0, module id 3, message id 3101, 32-bit 0.
    auto frame = [&](uint16_t n, bool withPayload) {
        // The length field counts 12 bytes plus the payload, three less than the whole frame. With
        // 4 payload bytes it holds 16 in a frame of 19 bytes.
        std::vector<uint8_t> f(15 + (withPayload ? 4 : 0), 0);
        f[0] = static_cast<uint8_t>(12 + n);
        f[5] = 3;
        // The ids are stored low byte first: 3101 is 0x0C1D, so 0x1D comes before 0x0C.
        f[7] = 0x1D;
        f[8] = 0x0C;
        if (withPayload)
            std::copy(payload, payload + 4, f.begin() + 15);
        return f;
    };
    struct Case {
        const char* name;
        std::function<UE_errCode_t(CCommandChannel&)> send;
        UE_errCode_t result;
        std::vector<uint8_t> written; // empty: nothing written
    };
    const Case cases[] = {
        {"named with 4 bytes",
         [&](CCommandChannel& c) {
             UE_Message m = Named("PLA_DRIVER", "ForceSleep", payload, 4);
             return c.SendCommand(m, 8000);
         },
         UE_ERR_NONE, frame(4, true)},
        {"texts form without data",
         [&](CCommandChannel& c) {
             // A null pointer wins over the length of 4, so the frame goes out without a payload
             // and with a length field of 12.
             return c.SendCommand("PLA_DRIVER", "ForceSleep", nullptr, 4, 0);
         },
         UE_ERR_NONE, frame(0, false)},
        {"data with length 0",
         [&](CCommandChannel& c) {
             return c.SendCommand("PLA_DRIVER", "ForceSleep", payload, 0, 0);
         },
         UE_ERR_NONE, frame(0, false)},
        {"parsed ids",
         [&](CCommandChannel& c) {
             UE_MessageWithId m;
             // Only the base part is assigned. The two ids stay as constructed until ParseCommand
             // fills them from the database.
             static_cast<UE_Message&>(m) = Named("PLA_DRIVER", "ForceSleep", payload, 4);
             EXPECT_EQ(c.ParseCommand(m), 1);
             EXPECT_EQ(m.m_nModuleId, 3);
             EXPECT_EQ(m.m_nMessageId, 3101);
             return c.SendCommand(m, 8000);
         },
         UE_ERR_NONE, frame(4, true)},
        {"message id 0",
         [&](CCommandChannel& c) {
             UE_MessageWithId m;
             // The message id is not set. A module id alone is not enough, and the send is refused
             // before anything is written.
             m.m_nModuleId = 3;
             return c.SendCommand(m, 8000);
         },
         UE_ERR_UNKNOWN,
         {}},
        {"unknown command",
         [&](CCommandChannel& c) {
             UE_Message m = Named("PLA_DRIVER", "Nope");
             return c.SendCommand(m, 8000);
         },
         UE_ERR_UNKNOWN,
         {}},
        {"a report is no command",
         [&](CCommandChannel& c) {
             // The name is in the database, but as a report. The result is the same as for a name
             // that is missing altogether.
             UE_Message m = Named("PLA_DRIVER", "Exit_Hibernate");
             return c.SendCommand(m, 8000);
         },
         UE_ERR_UNKNOWN,
         {}},
        {"empty sub name",
         [&](CCommandChannel& c) {
             // An incomplete name is a bad argument and is kept apart from a complete name that is
             // not known.
             UE_Message m = Named("PLA_DRIVER", "");
             return c.SendCommand(m, 8000);
         },
         UE_ERR_BAD_ARGUMENT,
         {}},
        {"payload beyond the 16-bit length",
         [&](CCommandChannel& c) {
             // 65524 payload bytes and the 12 counted header bytes make 65536, one more than the
             // 16-bit length field can hold.
             std::vector<uint8_t> big(65524);
             UE_Message m = Named("PLA_DRIVER", "ForceSleep", big.data(), 65524);
             return c.SendCommand(m, 8000);
         },
         UE_ERR_BAD_ARGUMENT,
         {}},
        {"device form, device 1",
         [&](CCommandChannel& c) {
             UE_Message m = Named("PLA_DRIVER", "ForceSleep", payload, 4);
             // The form with a device number looks up the channel first, and only device 0 has one
             // here.
             return c.SendCommand(m, 8000, 1);
         },
         UE_ERR_NO_CHANNEL,
         {}},
        {"device form, device 0",
         [&](CCommandChannel& c) {
             UE_Message m = Named("PLA_DRIVER", "ForceSleep", payload, 4);
             return c.SendCommand(m, 8000, 0);
         },
         UE_ERR_NONE, frame(4, true)},
        {"bytes as they are", [&](CCommandChannel& c) { return c.SendCommand(payload, 3, 0); },
         UE_ERR_NONE, std::vector<uint8_t>(payload, payload + 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count before the call lets LastWrite tell a refused command, which writes nothing,
        // from the write of an earlier case.
        const int before = m_fake.SentCount();
        EXPECT_EQ(c.send(*m_channel), c.result);
        EXPECT_EQ(LastWrite(before), c.written);
    }
    EXPECT_EQ(m_fake.SentFrames().front().protocol, 1) << "the client's protocol of the device";
}

TEST_F(CommandChannelTest, LargestPayloadFillsTheLengthField) {
    // The largest payload is 65523 bytes: with the 12 counted header bytes that gives 65535, so
    // both length bytes become 0xFF. The frame itself is three bytes longer than the field says,
    // 65538 in total.
    std::vector<uint8_t> big(CCommandChannel::kMaxPayload, 0x5A);
    UE_Message m = Named("PLA_DRIVER", "ForceSleep", big.data(), 65523);
    ASSERT_EQ(m_channel->SendCommand(m, 8000), UE_ERR_NONE);
    const std::vector<uint8_t> written = m_fake.SentFrames().back().bytes;
    ASSERT_EQ(written.size(), 15u + 65523u);
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(written[1], 0xFF);
    EXPECT_EQ(written.back(), 0x5A);
}

TEST_F(CommandChannelTest, CommandErrorLines) {
    CLogCapture log;
    UE_Message unknown = Named("PLA_DRIVER", "Nope");
    m_channel->SendCommand(unknown, 8000);
    // Module and sub name are joined with an underscore, so an empty module gives "_x%s". The
    // percent sign has to come out in the log unchanged.
    UE_Message empty = Named("", "x%s");
    m_channel->SendCommand(empty, 8000);
    EXPECT_EQ(log.Matching("Device: 0, Comm_Side: UE_Comm_Side, SendCmd ERROR: Unknown command: "
                           "PLA_DRIVER_Nope\n")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching("SendCmd ERROR: empty tracelog name: _x%s\n").size(), 1u)
        << "texts are values, never formats";
}

TEST_F(CommandChannelTest, ATCommands) {
    const std::string text = "AT+CFUN=1";
    std::string utf8Limit;
    for (int i = 0; i < 2000; ++i)
        utf8Limit += "\xC3\xA9"; // 2000 characters in 4000 bytes
    struct Case {
        const char* name;
        std::string text;
        unsigned terminator;
        UE_errCode_t result;
        std::string written;
    };
    // Kinds 1 to 3 select the line ending, and other kinds are accepted and add nothing. The limit
    // of 2000 counts characters and not bytes, so the 4000-byte text of two-byte characters passes
    // while 2001 plain letters are refused.
    const Case cases[] = {
        {"carriage return", text, 1, UE_ERR_NONE, text + "\r"},
        {"Ctrl-Z", text, 2, UE_ERR_NONE, text + "\x1A"},
        {"CR LF", text, 3, UE_ERR_NONE, text + "\r\n"},
        {"kind 0 adds nothing", text, 0, UE_ERR_NONE, text},
        {"kind 4 adds nothing", text, 4, UE_ERR_NONE, text},
        {"empty", "", 1, UE_ERR_BAD_ARGUMENT, ""},
        {"2000 characters", std::string(2000, 'A'), 0, UE_ERR_NONE, std::string(2000, 'A')},
        {"2001 characters", std::string(2001, 'A'), 0, UE_ERR_BAD_ARGUMENT, ""},
        {"2000 two-byte characters", utf8Limit, 0, UE_ERR_NONE, utf8Limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = m_fake.SentCount();
        EXPECT_EQ(m_channel->SendATCommand(c.text, c.terminator), c.result);
        const std::vector<uint8_t> written = LastWrite(before);
        EXPECT_EQ(std::string(written.begin(), written.end()), c.written);
        if (!written.empty()) {
            // AT text travels with protocol 0, although the client has the device set to protocol
            // 1, which command frames use.
            EXPECT_EQ(m_fake.SentFrames().back().protocol, 0);
        }
    }
    const int before = m_fake.SentCount();
    EXPECT_EQ(m_channel->SendATCommand(text, 1, 1), UE_ERR_NO_CHANNEL);
    // An unserved device is a bad argument for this call, whereas the AT form above reports a
    // missing channel.
    EXPECT_EQ(m_channel->SendInternalServiceCommand(1, eTargetCP), UE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(m_fake.SentCount(), before);
    EXPECT_EQ(m_channel->SendInternalServiceCommand(0, eTargetCP), UE_ERR_NONE);
    const std::vector<uint8_t> query = LastWrite(before);
    EXPECT_EQ(std::string(query.begin(), query.end()), "at^logversion\r\n");

    // From here on the link is down. The AT command reports that and the version query does not,
    // but the final count shows that neither was written: it still includes only the query sent
    // while connected.
    m_fake.SetStatus(0, 0);
    EXPECT_EQ(m_channel->SendATCommand(text, 1), UE_ERR_NOT_CONNECTED);
    EXPECT_EQ(m_channel->SendInternalServiceCommand(0, eTargetCP), UE_ERR_NONE)
        << "the version query answers 0 also without a link";
    EXPECT_EQ(m_fake.SentCount(), before + 1);
}

TEST_F(CommandChannelTest, SendAndWaitMatchesTheAnswer) {
    struct Case {
        const char* name;
        std::vector<Frame> answers; // the last one of a successful case is the match
        uint32_t capacity;
        uint32_t timeoutMs;
        UE_errCode_t result;
        uint32_t status;
        uint16_t length;
    };
    // With this value the room in the buffer is taken from the message length, which is 16 in the
    // loop below. Another value, such as 10, sets the limit directly.
    const uint32_t all = UE_Message::kCapacityFromLength;
    // Each answer has its own status word, so the expected status tells which frame was taken. The
    // reported length is the payload without its first 8 bytes: 4 for a bare answer, and 100 for
    // 96 data bytes even when only 10 are copied. The report without names in the database makes
    // module 9 and message 9001 valid replacements, so 9 with 3002 and 3 with 9001 both match.
    const Case cases[] = {
        {"modem answer of kind 4",
         {{1, Answer(4, 3, 3002, 0x11)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x11,
         4},
        {"modem answer of kind 0",
         {{1, Answer(0, 3, 3002, 0x12)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x12,
         4},
        {"application-side kind is skipped",
         {{1, Answer(0x8004, 3, 3002, 0x22)}, {1, Answer(4, 3, 3002, 0x33)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x33,
         4},
        {"answer shorter than 12 bytes is skipped",
         {{1, Cut(Answer(4, 3, 3002, 0x40), 11)}, {1, Answer(4, 3, 3002, 0x44)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x44,
         4},
        {"text line is skipped",
         {{0, Answer(4, 3, 3002, 0x45)}, {1, Answer(4, 3, 3002, 0x55)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x55,
         4},
        {"other ids are skipped",
         {{1, Answer(4, 3, 3001, 0x56)},
          {1, Answer(4, 4, 3002, 0x57)},
          {1, Answer(4, 3, 3002, 0x58)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x58,
         4},
        {"alternative module id",
         {{1, Answer(4, 9, 3002, 0x59)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x59,
         4},
        {"alternative message id",
         {{1, Answer(4, 3, 9001, 0x5A)}},
         all,
         kTestWaitMs,
         UE_ERR_NONE,
         0x5A,
         4},
        {"capacity bounds the copy",
         {{1, Answer(4, 3, 3002, 0x66, 96)}},
         10,
         kTestWaitMs,
         UE_ERR_NONE,
         0x66,
         100},
        {"time-out", {{1, Answer(0x8004, 3, 3002, 0x77)}}, all, 100, UE_ERR_TIMEOUT, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[16];
        // The fill value shows which bytes the wait has written. None of the prepared answers puts
        // 0xEE into the buffer.
        std::memset(buffer, 0xEE, sizeof(buffer));
        UE_Message command = Named("PLA_DRIVER", "ForceSleep");
        UE_Message expected = Named("PLA_DRIVER", "Exit_Hibernate", buffer, sizeof(buffer));
        expected.m_nCapacity = c.capacity;
        AnswerNextSend(c.answers);
        uint64_t number = 0;
        EXPECT_EQ(m_channel->SendAndWait(command, expected, number, c.timeoutMs), c.result);
        EXPECT_EQ(expected.m_nStatus, c.status);
        EXPECT_EQ(expected.m_nLength, c.length);

        // The echo, then the answers in order.
        MessagePtr echo = m_trace.Next();
        ASSERT_TRUE(echo);
        // Direction 3 marks the channel's own command, which is put into the trace stream ahead of
        // the answers.
        EXPECT_EQ(echo->m_Direction, 3);
        MessagePtr last;
        // Taking one message per answer leaves the matching one in last, and no message of this
        // case stays behind for the next.
        for (size_t i = 0; i < c.answers.size(); ++i)
            last = m_trace.Next();
        ASSERT_TRUE(last);
        // After a time-out the caller's data must be untouched: the buffer keeps its fill, the
        // device stays -1, and the length is still the 16 passed in.
        if (c.result != UE_ERR_NONE) {
            EXPECT_EQ(expected.m_nAnswerDevice, -1);
            EXPECT_EQ(buffer[0], 0xEE);
            continue;
        }
        EXPECT_EQ(number, last->m_MessageNumber);
        EXPECT_EQ(expected.m_nAnswerDevice, 0);
        // The smaller of answer length and capacity is copied: 4 of 16 for a bare answer, 10 of
        // 100 in the capacity case.
        const size_t copied = std::min<size_t>(c.length, c.capacity == all ? 16 : c.capacity);
        // The copy starts at offset 8 of the payload, so the status word is also the first thing
        // in the caller's buffer.
        EXPECT_EQ(std::memcmp(buffer, last->GetPayload() + 8, copied), 0);
        if (copied < sizeof(buffer)) {
            EXPECT_EQ(buffer[copied], 0xEE) << "nothing beyond the capacity";
        }
    }
}

TEST_F(CommandChannelTest, WaitRefusals) {
    CLogCapture log;
    uint8_t buffer[8] = {};
    uint64_t number = 0;
    UE_Message noBuffer = Named("PLA_DRIVER", "Exit_Hibernate");
    EXPECT_EQ(m_channel->WaitForMessage(noBuffer, number, 10, 0), UE_ERR_BAD_ARGUMENT);
    UE_Message unknown = Named("PLA_DRIVER", "Nope", buffer, 8);
    EXPECT_EQ(m_channel->WaitForMessage(unknown, number, 10, 0), UE_ERR_UNKNOWN);
    // The same unknown name gives another code with device 1, because the channel is looked up
    // before the name.
    EXPECT_EQ(m_channel->WaitForMessage(unknown, number, 10, 0, 1), UE_ERR_NO_CHANNEL);

    const int before = m_fake.SentCount();
    UE_Message command = Named("PLA_DRIVER", "ForceSleep");
    UE_Message appSide = Named("PLA_DRIVER", "Exit_Hibernate", buffer, 8);
    // The combined call refuses an expected answer from the application side when it is given by
    // name. A separate send and wait accepts it, as the next test shows.
    appSide.m_nAppSide = 1;
    EXPECT_EQ(m_channel->SendAndWait(command, appSide, number, 10), UE_ERR_UNKNOWN);
    EXPECT_EQ(m_channel->SendAndWait(command, unknown, number, 10), UE_ERR_UNKNOWN);
    EXPECT_EQ(m_channel->SendAndWait(command, unknown, number, 10, 1), UE_ERR_NO_CHANNEL);
    EXPECT_EQ(m_fake.SentCount(), before) << "nothing is sent for an answer that cannot match";
    EXPECT_TRUE(log.Matching("IMRxer_Start: CommandChannel").empty());
}

TEST_F(CommandChannelTest, ApplicationSideWaitTakesIdsZero) {
    uint8_t buffer[8] = {};
    UE_Message command = Named("PLA_DRIVER", "ForceSleep");
    UE_Message expected = Named("PLA_DRIVER", "Exit_Hibernate", buffer, 8);
    expected.m_nAppSide = 1;
    // Only the third frame fits. The first has ids 0 but a modem kind, and the second has the
    // report's own ids, which an application-side wait does not look for.
    AnswerNextSend({{1, Answer(4, 0, 0, 0x61)},
                    {1, Answer(0x8000, 3, 3002, 0x62)},
                    {1, Answer(0x8004, 0, 0, 0x63)}});
    // Sending and waiting are separate calls here, and the answers come from another thread.
    // Catching has to be on before the send, or an answer could pass before the wait begins.
    m_channel->CatchMessages(true, true);
    ASSERT_EQ(m_channel->SendCommand(command, 8000), UE_ERR_NONE);
    uint64_t number = 0;
    EXPECT_EQ(m_channel->WaitForMessage(expected, number, kTestWaitMs, 0), UE_ERR_NONE);
    EXPECT_EQ(expected.m_nStatus, 0x63u);
}

TEST_F(CommandChannelTest, WaitForOneOfSeveral) {
    uint8_t buffer[8] = {};
    uint64_t number = 0;
    UE_Message command = Named("PLA_DRIVER", "ForceSleep");
    // Keys are module and sub name joined with an underscore. One unknown key among known ones is
    // passed over, and only a list without a known key is refused.
    const std::vector<std::string> keys{"PLA_DRIVER_Exit_Hibernate", "NOPE_x",
                                        "PLA_DRIVER_Enter_Hibernate"};

    UE_Message byName = Named("", "", buffer, 8);
    // The first answer carries the id of the command, which is not among the keys. The second
    // matches the last key, and the names of that report are written into the caller's message.
    AnswerNextSend({{1, Answer(4, 3, 3101, 0x70)}, {1, Answer(4, 3, 3001, 0x71)}});
    EXPECT_EQ(m_channel->SendAndWaitMultiple(command, byName, keys, number, kTestWaitMs),
              UE_ERR_NONE);
    EXPECT_EQ(byName.m_nStatus, 0x71u);
    EXPECT_EQ(byName.m_strModuleName, "PLA_DRIVER");
    EXPECT_EQ(byName.m_strSubName, "Enter_Hibernate");

    UE_Message appSide = Named("", "", buffer, 8);
    appSide.m_nAppSide = 1;
    // Both frames carry the wanted ids and differ only in kind, so the second is taken because it
    // comes from the application side.
    AnswerNextSend({{1, Answer(4, 0x12, 0x34, 0x72)}, {1, Answer(0x8004, 0x12, 0x34, 0x73)}});
    EXPECT_EQ(m_channel->SendAndWaitMultiple(command, appSide, {0x12}, {0x34}, number, kTestWaitMs),
              UE_ERR_NONE);
    EXPECT_EQ(appSide.m_nStatus, 0x73u);
    EXPECT_EQ(appSide.m_strModuleName, "") << "application-side names are not looked up";

    UE_Message unnamed = Named("", "", buffer, 8);
    // The answer arrives and matches by id, so this result does not mean that nothing was
    // received, only that no names could be found for it.
    AnswerNextSend({{1, Answer(4, 7, 7007, 0x74)}});
    EXPECT_EQ(m_channel->SendAndWaitMultiple(command, unnamed, {7}, {7007}, number, kTestWaitMs),
              UE_ERR_UNKNOWN)
        << "a matched answer without report names";

    const int before = m_fake.SentCount();
    UE_Message e = Named("", "", buffer, 8);
    UE_Message noBuffer = Named("", "");
    struct Case {
        const char* name;
        std::function<UE_errCode_t()> call;
        UE_errCode_t result;
    };
    // The same mistake can give different codes. Without a known key the sending form reports an
    // unknown message, while the waiting form has nothing to wait for. Module and message ids are
    // paired by position, so arrays of unequal size are refused in both forms.
    const Case cases[] = {
        {"no key known",
         [&] { return m_channel->SendAndWaitMultiple(command, e, {"NOPE_x"}, number, 10); },
         UE_ERR_UNKNOWN},
        {"id arrays of different sizes, sending",
         [&] {
             return m_channel->SendAndWaitMultiple(command, e, {3, 3}, {3001}, number, 10);
         },
         UE_ERR_BAD_ARGUMENT},
        {"id arrays of different sizes",
         [&] {
             return m_channel->WaitForMultipleMessage(e, {3}, {3001, 3002}, number, 10);
         },
         UE_ERR_BAD_ARGUMENT},
        {"no ids", [&] { return m_channel->WaitForMultipleMessage(e, {}, {}, number, 10); },
         UE_ERR_NOTHING_TO_WAIT},
        {"no key found",
         [&] { return m_channel->WaitForMultipleMessage(e, {"NOPE_x"}, number, 10); },
         UE_ERR_NOTHING_TO_WAIT},
        {"no buffer", [&] { return m_channel->WaitForMultipleMessage(noBuffer, keys, number, 10); },
         UE_ERR_BAD_ARGUMENT},
        {"device 1", [&] { return m_channel->WaitForMultipleMessage(e, keys, number, 10, 1); },
         UE_ERR_NO_CHANNEL},
        {"device 1, static form",
         [&] { return CCommandChannel::SendAndWaitMultiple(command, e, keys, number, 10, 1); },
         UE_ERR_NO_CHANNEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
    }
    // In the sending forms the expected answer is checked first, so a refused call must not have
    // sent its command.
    EXPECT_EQ(m_fake.SentCount(), before);
}

// Makes a message with a chosen number for feeding the answer list directly. Direction 1 stands
// for a message from the target, the only kind the list keeps.
CKEVOMessage* Numbered(uint64_t number, int direction = 1) {
    uint8_t byte = 0;
    auto* m = new CKEVOMessage(1, direction, 0, &byte, 1, 1, 1);
    m->m_MessageNumber = number;
    return m;
}

TEST_F(CommandChannelTest, ClearFIFOReleasesUpToTheNumber) {
    struct Case {
        uint64_t number;
        std::vector<uint64_t> left;
    };
    // The given number is included: 7 removes 5 and 7, and 9 removes everything. A number below
    // all entries removes nothing, and the largest 64-bit value serves as "clear all".
    const Case cases[] = {
        {7, {9}},
        {4, {5, 7, 9}},
        {9, {}},
        {~uint64_t{0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        for (uint64_t n : {5, 7, 9})
            m_channel->HandleMessage(Numbered(n));
        m_channel->ClearFIFO(c.number);
        EXPECT_EQ(m_channel->GetListedNumbers(), c.left);
        // Empties the list, so that the next case starts with just its own three messages.
        m_channel->ClearFIFO(~uint64_t{0});
    }
}

TEST_F(CommandChannelTest, AnswerListKeepsTheNewestTargetMessages) {
    // Adds one message more than the list holds. The oldest has to give way, so the numbers run
    // from 2 up to the size plus one.
    for (uint64_t n = 1; n <= CCommandChannel::m_default_fifo_size + 1; ++n)
        m_channel->HandleMessage(Numbered(n));
    std::vector<uint64_t> listed = m_channel->GetListedNumbers();
    ASSERT_EQ(listed.size(), CCommandChannel::m_default_fifo_size);
    EXPECT_EQ(listed.front(), 2u);
    EXPECT_EQ(listed.back(), CCommandChannel::m_default_fifo_size + 1);
    m_channel->ClearFIFO(~uint64_t{0});

    CKEVOMessage* echo = Numbered(1, 3);
    // This extra reference keeps the message valid for the test across the callback and is given
    // back by the Delete below.
    echo->AddRef();
    CCommandChannel::HandleKEVOMessage(m_channel, echo);
    echo->Delete();
    EXPECT_TRUE(m_channel->GetListedNumbers().empty()) << "only messages from the target";

    // A receiver registered after the channel sees a message after the channel's callback did.
    CTraceCollector later;
    m_fake.Inject(0, 1, {1, 2, 3, 4});
    // Waits until the message has reached this collector. By then the channel has listed it, so
    // the list can be read without a further wait.
    MessagePtr m = later.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m_channel->GetListedNumbers(), std::vector<uint64_t>{m->m_MessageNumber});
}

TEST_F(CommandChannelTest, TextLineIntoTheStream) {
    m_channel->SendKEVOMessage("hello");
    MessagePtr m = m_trace.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->m_Protocol, 0);
    EXPECT_EQ(m->m_Direction, 3);
    EXPECT_EQ(m->m_Device, 0);
    EXPECT_EQ(m->m_DeviceMask, 0);
    EXPECT_EQ(m->m_TargetTs, 0u);
    // The terminating zero is part of the payload, so five letters give six bytes.
    EXPECT_EQ(PayloadOf(*m), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}));
}

TEST_F(CommandChannelTest, InstancesServeDeviceZero) {
    EXPECT_EQ(CCommandChannel::Instance(1), nullptr);
    EXPECT_EQ(CCommandChannel::Instance(-1), nullptr);
    EXPECT_EQ(CCommandChannel::Instance(0), m_channel);
    EXPECT_EQ(m_channel->GetTargetDevice(), 2);
    // The pointer is invalid after this call and has to be fetched again. The new channel starts
    // with an empty answer list.
    m_channel->DeleteInstance();
    m_channel = CCommandChannel::Instance(0);
    ASSERT_NE(m_channel, nullptr);
    EXPECT_TRUE(m_channel->GetListedNumbers().empty());
}

TEST_F(CommandChannelTest, DeviceState) {
    struct Case {
        int status;
        int protocol;
        int alive;
        int diag;
        int raw;
        int open;
    };
    // Only status 1 counts as alive; 0 and -1 do not. The two protocol queries follow the settings
    // alone, so a device without a link still reports its protocol, as the third row shows. Device
    // 1 answers 0 to all three questions whatever device 0 does.
    const Case cases[] = {
        {1, 1, 1, 1, 0, 2},
        {1, 0, 1, 0, 1, 2},
        {0, 1, 0, 1, 0, 0},
        {-1, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.protocol));
        m_fake.SetStatus(0, c.status);
        CCommSettings settings;
        settings.m_nProtocolType = c.protocol;
        m_client->SetCommSettings(settings);
        EXPECT_EQ(CCommandChannel::IsAlive(0), c.alive);
        EXPECT_EQ(CCommandChannel::IsDIAG(0), c.diag);
        EXPECT_EQ(CCommandChannel::IsRawData(0), c.raw);
        EXPECT_EQ(CCommandChannel::GetAllOpenDevices(), c.open);
        EXPECT_EQ(CCommandChannel::IsAlive(1), 0);
        EXPECT_EQ(CCommandChannel::IsDIAG(1), 0);
        EXPECT_EQ(CCommandChannel::IsRawData(1), 0);
    }
}

TEST_F(CommandChannelTest, KEVOPathIsTheFolderOfALoadedTallowrig) {
    std::string path;
    // The library is not loaded yet, so the program's own folder is the fallback.
    CCommandChannel::GetKEVOPath(path);
    EXPECT_EQ(path, Platform::ProgramFolder());
    // Has to stay open while the path is asked for, because the folder is taken from the loaded
    // library.
    Platform::Library tallowrig;
    ASSERT_TRUE(tallowrig.Open(CFakeComm::Folder() + "/libTallowrig.so")) << tallowrig.Error();
    CCommandChannel::GetKEVOPath(path);
    EXPECT_EQ(path, CFakeComm::Folder());
}

TEST(CommandAndControl, TargetDeviceAndATMode) {
    struct Target {
        int set;
        int get;
    };
    // 8, 2 and 1 are kept as given, while 0 becomes 1 and 6 becomes 2. A copied object must report
    // the converted value too.
    for (const Target t : {Target{8, 8}, Target{0, 1}, Target{2, 2}, Target{6, 2}, Target{1, 1}}) {
        SCOPED_TRACE(t.set);
        CCommandAndControl control;
        control.SetTargetDevice(static_cast<CSerialzeData::eDirection>(t.set));
        EXPECT_EQ(control.GetTargetDevice(), t.get);
        CCommandAndControl copy = control;
        EXPECT_EQ(copy.GetTargetDevice(), t.get);
    }
    struct Mode {
        int mode;
        int result;
        int kept;
    };
    // Modes 0 to 3 are accepted. A refused mode returns 0 and keeps the one before it, so the
    // order of the cases matters: -1 and 4 are expected to leave the 2 from the first case.
    for (const Mode m :
         {Mode{2, 1, 2}, Mode{-1, 0, 2}, Mode{4, 0, 2}, Mode{0, 1, 0}, Mode{3, 1, 3}}) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(CCommandAndControl::SetATCommandsMode(m.mode), m.result);
        // Read through the other class on purpose of the check: both names reach the same static
        // value.
        EXPECT_EQ(CCommandChannel::GetATCommandsMode(), m.kept);
    }
    // The mode is static and would outlive this test, so it is put back to 0 for those that run
    // later.
    CCommandChannel::SetATCommandsMode(0);
}

} // namespace
