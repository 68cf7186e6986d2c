// Text decoders: every kind of message against the text getters, names and levels, text lines
// and the raw decoders.
#include "Cores/decoding/DiagMessageEx.h"
#include "Cores/decoding/MessageReaderEx.h"

#include "DecodingTestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace decoding_test;

namespace {

// Checks the text getters of CMessageReaderEx against one kind of message per table row. MakeKind
// builds the message, TextGetterTest gives it a fixed number and PC time and calls the getter
// through a member pointer, and the row holds the expected result and text. A new kind needs a
// case in KindName and in MakeKind as well as its rows. The plain tests further down load no
// database and build what they need by hand.
enum class Kind {
    Report,       // 2001 "rsrp:%d, snr:%d" from the target
    CommandEcho,  // 1102 "void at_cmd(char *text)" echoed to device 0
    EchoNoDevice, // the same with a device mask of 0
    TextLine,
    NoRecord,
    EmptyNoRecord,
    SubProtocol,
    HexMode,
    NoMessage,
};

// The name becomes the first half of the generated test name, so it may hold only letters, digits
// and underscores.
const char* KindName(Kind k) {
    switch (k) {
    case Kind::Report:
        return "Report";
    case Kind::CommandEcho:
        return "CommandEcho";
    case Kind::EchoNoDevice:
        return "EchoNoDevice";
    case Kind::TextLine:
        return "TextLine";
    case Kind::NoRecord:
        return "NoRecord";
    case Kind::EmptyNoRecord:
        return "EmptyNoRecord";
    case Kind::SubProtocol:
        return "SubProtocol";
    case Kind::HexMode:
        return "HexMode";
    case Kind::NoMessage:
        return "NoMessage";
    }
    // Reached only by a value without a case above. GoogleTest refuses "?" in a test name, so a
    // kind forgotten here shows up at startup.
    return "?";
}

using Getter = bool (CMessageReaderEx::*)(std::string&);

// One getter call and its outcome. The getter's name is kept beside the pointer because a member
// pointer can't be turned back into text for the test name.
struct GetterCase {
    Kind kind;
    const char* getter;
    Getter call;
    std::string text;
    // The expected return value. The rows with false all expect an empty text.
    bool ok;
};

// Expands to two initializers, the name as text and the member pointer, so one G(...) in a row
// fills both getter and call.
#define G(name) #name, &CMessageReaderEx::name

// Hands the message to the caller, who must keep it alive as long as the reader uses it. NoMessage
// gives null, which the test passes on to the reader.
std::unique_ptr<CKEVOMessage> MakeKind(Kind kind) {
    switch (kind) {
    case Kind::Report:
    case Kind::HexMode:
        // Word1(8, 1) announces 8 argument bytes at debug level 1, which reads back as "INFO". The
        // cast turns -90 into 0xFFFFFFA6, sent as A6 FF FF FF. With the two header words the
        // payload is 16 bytes, the value expected from GetDataLenStr.
        return MakeMessage(1, 1, Frame(2001, Word1(8, 1), Le32({static_cast<uint32_t>(-90), 12})));
    case Kind::CommandEcho:
    case Kind::EchoNoDevice: {
        // The explicit length 7 keeps the terminating zero of the six characters in the arguments;
        // without it std::string would stop before the zero.
        auto m = MakeMessage(1, 3, Frame(1102, Bytes(std::string("AT+CSQ\0", 7))));
        // Bit n + 1 of the mask stands for device n, so 1 << 1 names device 0. With no bit set
        // there is no device to name and the getter answers "N/A".
        m->m_DeviceMask = kind == Kind::CommandEcho ? 1 << 1 : 0;
        return m;
    }
    case Kind::TextLine:
        // These 13 bytes have no frame header. In the expected text the tab becomes two blanks,
        // and the carriage return and line feed together give two more.
        return MakeMessage(0, 1, Bytes("hello\tworld\r\n"));
    case Kind::NoRecord:
        // The fixture database gives no names for 9999, so the whole frame is shown as bytes: 9999
        // is 0x270F and comes out as 0F 27 00 00, then the length word 02 00 00 00 and the two
        // arguments.
        return MakeMessage(1, 1, Frame(9999, Word1(2), {0xAB, 0xCD}));
    case Kind::EmptyNoRecord:
        // With no bytes at all there is nothing to dump, so the data text falls back to a line
        // with the target time stamp, while the hex getter fails.
        return MakeMessage(1, 1, {});
    case Kind::SubProtocol: {
        auto m = MakeMessage(1, 1, {0x01, 0x02});
        // A sub-protocol other than 0 takes the message away from the packed frame decoding: the
        // two bytes are shown as they are and the source name is refused.
        m->m_SubProtocol = 1;
        return m;
    }
    case Kind::NoMessage:
        return nullptr;
    }
    // Ends the function for a value outside the enum, where no case returns.
    return nullptr;
}

class TextGetterTest : public CDecodingTest, public ::testing::WithParamInterface<GetterCase> {
protected:
    void SetUp() override {
        // The base fixture has to run first: it creates the home and the settings object that the
        // rest of the test works with. Its TearDown deletes the manager again, so each case loads
        // the database afresh.
        CDecodingTest::SetUp();
        LoadFixtureDatabase();
    }
};

TEST_P(TextGetterTest, AnswersTheTextOfItsKind) {
    const GetterCase& c = GetParam();
    std::unique_ptr<CKEVOMessage> message = MakeKind(c.kind);
    if (message) {
        // SYSTEMTIME holds the day of the week between month and day, so the second 5 is Friday
        // and 17 is the day: 2024-05-17 12:34:56.789.
        message->m_PCTime.m_time = SYSTEMTIME{2024, 5, 5, 17, 12, 34, 56, 789};
        message->m_MessageNumber = 4711;
    }
    CMessageReaderEx reader;
    // This switch is all that separates HexMode from Report, as both use the same message. With it
    // on, the data is dumped as bytes and the module name is no longer given.
    reader.SetHexDisplayMode(c.kind == Kind::HexMode);
    reader.SetMessage(message.get());
    // The old content shows that a getter which fails also empties the text instead of leaving it
    // as it was.
    std::string text = "stale";
    // The inner parentheses are required, because a call binds tighter than the .* operator.
    EXPECT_EQ((reader.*c.call)(text), c.ok);
    EXPECT_EQ(text, c.text);
}

// The frame as 32-bit words with the highest byte first: 2001 is 00 00 07 D1, the second word 00
// 01 00 08, then -90 and 12.
const std::string kReportWords = "00 00 07 D1 00 01 00 08 FF FF FF A6 00 00 00 0C ";
// The same 16 bytes in the order they have in memory, so each group of four is the reverse of the
// one above. The blank at the end belongs to the expected text.
const std::string kReportBytes = "D1 07 00 00 08 00 01 00 A6 FF FF FF 0C 00 00 00 ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, TextGetterTest, ::testing::Values(
    GetterCase{Kind::Report, G(GetDataStr), "rsrp:-90, snr:12", true},
    GetterCase{Kind::Report, G(GetModuleNameStr), "PHY_GRAPH", true},
    GetterCase{Kind::Report, G(GetSubNameStr), "SCellRsrpSnr", true},
    GetterCase{Kind::Report, G(GetDebugLevelStr), "INFO", true},
    GetterCase{Kind::Report, G(GetMsgCtrStr), "0", true},
    GetterCase{Kind::Report, G(GetSFNStr), "0000", true},
    GetterCase{Kind::Report, G(GetMsgIdStr), "2001", true},
    GetterCase{Kind::Report, G(GetFrameNumStr), "", false},
    GetterCase{Kind::Report, G(GetTargetTSStr), "22:0001:02:0418", true},
    GetterCase{Kind::Report, G(GetAppTSStr), "", false},
    GetterCase{Kind::Report, G(GetCommTSStr), "22:0001:02:0418", true},
    GetterCase{Kind::Report, G(GetDeviceStr), "Device 0", true},
    GetterCase{Kind::Report, G(GetMessageNumberStr), "4711", true},
    GetterCase{Kind::Report, G(GetPCTimeStampStr), "2024-05-17 12:34:56.789", true},
    GetterCase{Kind::Report, G(GetFullDiagSapStr), "1", true},
    GetterCase{Kind::Report, G(GetModuleIDStr), "0", true},
    GetterCase{Kind::Report, G(GetSrcIdStr), "0x00", true},
    GetterCase{Kind::Report, G(GetDstIdStr), "0xFF", true},
    GetterCase{Kind::Report, G(GetSrcNameStr), "Comm", true},
    GetterCase{Kind::Report, G(GetDstNameStr), "DUNO", true},
    GetterCase{Kind::Report, G(GetDiagIdStr), "DIAG 0", true},
    GetterCase{Kind::Report, G(GetMsgTypeStr), "DIAG 0", true},
    GetterCase{Kind::Report, G(GetDataLenStr), "16", true},
    GetterCase{Kind::Report, G(GetDataExLenStr), "8", true},
    GetterCase{Kind::Report, G(GetDataHexStr), kReportWords, true},
    GetterCase{Kind::Report, G(GetChannelStr), "", false},
    GetterCase{Kind::Report, G(GetExtraDataStr), "", false},
    GetterCase{Kind::Report, G(GetUserRemarkStr), "", false},
    GetterCase{Kind::Report, G(GetServiceStr), "", false},

    GetterCase{Kind::CommandEcho, G(GetDataStr), "AT+CSQ", true},
    GetterCase{Kind::CommandEcho, G(GetModuleNameStr), "PLA_INTERNAL_CMD", true},
    GetterCase{Kind::CommandEcho, G(GetMsgIdStr), "1102", true},
    GetterCase{Kind::CommandEcho, G(GetMsgCtrStr), "", false},
    GetterCase{Kind::CommandEcho, G(GetSFNStr), "", false},
    GetterCase{Kind::CommandEcho, G(GetTargetTSStr), "", false},
    GetterCase{Kind::CommandEcho, G(GetCommTSStr), "", false},
    GetterCase{Kind::CommandEcho, G(GetDeviceStr), "Device 0", true},
    GetterCase{Kind::CommandEcho, G(GetSrcIdStr), "0xFF", true},
    GetterCase{Kind::CommandEcho, G(GetDstIdStr), "0x00", true},
    GetterCase{Kind::CommandEcho, G(GetSrcNameStr), "DUNO", true},
    GetterCase{Kind::CommandEcho, G(GetDstNameStr), "Comm", true},
    GetterCase{Kind::EchoNoDevice, G(GetDeviceStr), "N/A", true},

    GetterCase{Kind::TextLine, G(GetDataStr), "hello  world  ", true},
    GetterCase{Kind::TextLine, G(GetDebugLevelStr), "DEBUG", true},
    GetterCase{Kind::TextLine, G(GetDeviceStr), "Device 0", true},
    GetterCase{Kind::TextLine, G(GetDataLenStr), "13", true},
    GetterCase{Kind::TextLine, G(GetModuleNameStr), "", false},
    GetterCase{Kind::TextLine, G(GetTargetTSStr), "", false},
    GetterCase{Kind::TextLine, G(GetAppTSStr), "", false},
    GetterCase{Kind::TextLine, G(GetCommTSStr), "", false},
    GetterCase{Kind::TextLine, G(GetFullDiagSapStr), "", false},
    GetterCase{Kind::TextLine, G(GetModuleIDStr), "", false},
    GetterCase{Kind::TextLine, G(GetSrcIdStr), "", false},
    GetterCase{Kind::TextLine, G(GetDstNameStr), "", false},
    GetterCase{Kind::TextLine, G(GetDiagIdStr), "", false},
    GetterCase{Kind::TextLine, G(GetMsgTypeStr), "", false},
    GetterCase{Kind::TextLine, G(GetMsgIdStr), "", false},

    GetterCase{Kind::NoRecord, G(GetDataStr), "0F 27 00 00 02 00 00 00 AB CD ", true},
    GetterCase{Kind::NoRecord, G(GetModuleNameStr), "", false},
    GetterCase{Kind::NoRecord, G(GetSubNameStr), "", false},
    GetterCase{Kind::NoRecord, G(GetMsgIdStr), "9999", true},
    GetterCase{Kind::EmptyNoRecord, G(GetDataStr), "Print time stamp only!  22:0001:02:0418", true},
    GetterCase{Kind::EmptyNoRecord, G(GetDataHexStr), "", false},

    GetterCase{Kind::SubProtocol, G(GetDataStr), "01 02 ", true},
    GetterCase{Kind::SubProtocol, G(GetSrcNameStr), "", false},
    GetterCase{Kind::HexMode, G(GetDataStr), kReportBytes, true},
    GetterCase{Kind::HexMode, G(GetModuleNameStr), "", false},

    GetterCase{Kind::NoMessage, G(GetDataStr), "", false},
    GetterCase{Kind::NoMessage, G(GetDeviceStr), "", false},
    GetterCase{Kind::NoMessage, G(GetMessageNumberStr), "", false},
    GetterCase{Kind::NoMessage, G(GetPCTimeStampStr), "", false},
    GetterCase{Kind::NoMessage, G(GetTargetTSStr), "", false},
    GetterCase{Kind::NoMessage, G(GetSrcNameStr), "", false},
    GetterCase{Kind::NoMessage, G(GetMsgTypeStr), "", false},
    GetterCase{Kind::NoMessage, G(GetUserRemarkStr), "", false}),
    [](const auto& info) {
        // Gives names such as Report_GetDataStr. GoogleTest wants them unique, so a pair of kind
        // and getter may stand in the table once.
        return std::string(KindName(info.param.kind)) + "_" + info.param.getter;
    });
// clang-format on

#undef G

// Loads no database, so id 0x4242 in the tests below has no record unless a test passes one in
// itself.
class DiagMessageExTest : public CDecodingTest {};

TEST_F(DiagMessageExTest, DebugLevelAndClientNames) {
    // Levels 0 to 5 have names. The 4-bit level field of a frame can hold more, and 6 and 7 stand
    // for those values without a name, as -1 does for a negative one.
    const char* levels[] = {"DEBUG",   "INFO",  "VALUE",   "SIG",
                            "WARNING", "ERROR", "UNKNOWN", "UNKNOWN"};
    for (int level = 0; level < 8; ++level)
        EXPECT_STREQ(CDiagMessageEx::GetDebugLevelName(level), levels[level]);
    EXPECT_STREQ(CDiagMessageEx::GetDebugLevelName(-1), "UNKNOWN");

    // An id without a name is answered with its decimal number and still counts as success, as 6
    // and 1000 show.
    const struct {
        int id;
        const char* name;
    } clients[] = {{-1, "None"},
                   {0, "Comm"},
                   {4, "Error Handler"},
                   {5, "Val IF"},
                   {8, "Apps_Diag_Server"},
                   {128, "Diag_Server"},
                   {255, "DUNO"},
                   {6, "6"},
                   {1000, "1000"}};
    for (const auto& c : clients) {
        std::string name;
        EXPECT_TRUE(CDiagMessageEx::GetClientName(c.id, name));
        EXPECT_EQ(name, c.name);
    }
    // Starts at a value that is no expected answer, so the 128 must come from the lookup.
    int id = 99;
    EXPECT_TRUE(CDiagMessageEx::GetClientID("Diag_Server", id));
    EXPECT_EQ(id, 128);
    EXPECT_FALSE(CDiagMessageEx::GetClientID("diag_server", id)); // case-sensitive
    // The way back is not symmetrical: GetClientName turns 6 into "6", but GetClientID knows names
    // only and doesn't parse numbers.
    EXPECT_FALSE(CDiagMessageEx::GetClientID("6", id));
    // Both failed lookups left the id of the last successful one in place.
    EXPECT_EQ(id, 128);
}

TEST_F(DiagMessageExTest, TextLinesByRawMessagePresentation) {
    // The length 8 is needed because the line has a zero byte inside; as a plain C string it would
    // end before the "c".
    const std::string line("a\tb\r\n\b\0c", 8);
    // For a line from the target, 0 shows text, 1 bytes, 2 the text with the bytes in brackets,
    // and 3 nothing. In the text the backspace and the zero byte leave no trace.
    const struct {
        int presentation;
        int direction;
        const char* expected;
    } cases[] = {
        {0, 1, "a  b  c"},
        {1, 1, "61 09 62 0D 0A 08 00 63 "},
        {2, 1, "a  b  c [ 61 09 62 0D 0A 08 00 63 ]"},
        {3, 1, ""},
        // A line printed by this system itself shows the line only.
        {2, 0, "a  b  c"},
        {1, 2, "a  b  c"},
    };
    for (const auto& c : cases) {
        auto message = MakeMessage(0, c.direction, Bytes(line));
        CMessageReaderEx reader;
        reader.SetRawMessagePresentation(c.presentation);
        reader.SetMessage(message.get());
        std::string text;
        // The call succeeds for presentation 3 too: an empty text is a valid result here, not a
        // failure.
        EXPECT_TRUE(reader.GetDataStr(text));
        EXPECT_EQ(text, c.expected) << c.presentation << "/" << c.direction;
    }
}

TEST_F(DiagMessageExTest, RawTextIsKeptWithoutTrailingBlanks) {
    auto message = Report(0x4242, Le32({1}));
    CMessageReaderEx reader(message.get());
    std::string text;
    // Five bytes make one full word and one byte left over, which the word format below has to
    // treat separately.
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    reader.FormatData(bytes, 5, text);
    EXPECT_EQ(text, "12 34 56 78 9A ");
    std::string raw;
    // The reader keeps its own copy of the last formatted bytes, without the blank that FormatData
    // leaves at the end of the caller's text.
    reader.GetCurrentRawData(raw);
    EXPECT_EQ(raw, "12 34 56 78 9A");

    CDiagMessageEx* decoder = reader.GetDecoder();
    // The four bytes 12 34 56 78 form the little-endian word 0x78563412 and are printed from its
    // highest byte down. The fifth byte fills no word and follows as it is.
    decoder->FormatRawDataWords(bytes, 5, text);
    EXPECT_EQ(text, "78 56 34 12 9A ");
    // The kept text is replaced by each of these formatting calls, so it now shows the word order.
    EXPECT_EQ(decoder->GetRawText(), "78 56 34 12 9A");
    decoder->FormatRawDataWords(bytes, 3, text); // shorter than a word: plain raw data
    EXPECT_EQ(text, "12 34 56 ");
}

TEST_F(DiagMessageExTest, FrameNumberNeedsAFramedMessage) {
    // The payload decoders never report a framed message, so the text stays empty.
    auto message = Report(0x4242, Le32({1}));
    CMessageReaderEx reader;
    // Built directly, not through the reader's own choice of decoder, so the record can be handed
    // in without a database.
    CDiagMessageDiagEx decoder(&reader, message.get(), Record("QUILN_TRACE \"x\""));
    std::string text = "stale";
    EXPECT_FALSE(decoder.GetFrameNumStr(text));
    EXPECT_EQ(text, "");
    std::string args;
    // Prints the arguments alone: the 8 header bytes are skipped and the value 1 remains as 01 00
    // 00 00.
    decoder.FormatArgData(args);
    EXPECT_EQ(args, "01 00 00 00 ");
}

TEST_F(DiagMessageExTest, ConversionDataIsEmptiedWhenAttached) {
    auto message = Report(0x4242, Le32({1}));
    MessageConversionData data;
    data.m_pMessage = message.get();
    data.m_strText = "old";
    data.m_bOffline = 1;
    // Attaching clears the result text but takes over the offline flag set before.
    CMessageReaderEx reader(&data);
    EXPECT_EQ(data.m_strText, "");
    EXPECT_EQ(reader.GetOfflineMode(), 1);
    // The decoder works on the caller's own structure, so the structure must outlive the reader.
    // Declaring it first ensures that, since locals are destroyed in reverse order.
    EXPECT_EQ(reader.GetDecoder()->GetConversionData(), &data);
}

} // namespace
