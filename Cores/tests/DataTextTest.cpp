// Data text of database messages: the printf interpreter of format lines (golden table), dumps,
// command texts and segmented polling data.
#include "Cores/decoding/DiagMessageEx.h"
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/decoding/NarrowText.h"
#include "Cores/decoding/PollingData.h"

#include "DecodingTestSupport.h"

#include <string>
#include <vector>

using namespace decoding_test;

namespace {

// A line without a known keyword fails and still fills the text with this sentence, whereas a line
// whose quotes are missing fails and leaves the text empty.
const char kNotUnderstandable[] = "Error in Database - 'Printf' line is not understandable.";

// One row of the golden tables. Rows are filled by position, so a row that sets a late field such
// as module must also spell out ok and argLen. Fields left off at the end keep the defaults below,
// and a new field belongs at the end so that the existing rows keep their meaning.
struct GoldenCase {
    const char* name;
    const char* line;
    std::vector<uint8_t> args;
    std::string expected;
    bool ok = true;
    // Any other value makes the header disagree with the bytes that follow. A dump shows the
    // smaller of the two: 6 with ten bytes shows six, 20 with two bytes shows two. With 0 not even
    // the quoted prefix appears.
    int argLen = -1; // -1: the size of args
    // Module and sub module select the special dump layouts. The printf rows keep these neutral
    // names, so only the format line decides their text.
    const char* module = "MOD";
    const char* sub = "SUB";
    // Applies to hexadecimal output only: 255 under %x gives 000000ff when set and ff when not,
    // while %d prints 7 either way.
    bool leadingZeros = true;
};

// Gives a braced byte list a vector type, so that a row can pass it to Cat together with the
// results of Le32 and Bytes.
std::vector<uint8_t> B(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

// Runs the same test body for the Printf and the Dump tables. The row name becomes part of the
// test name, so within a table it must be unique and made of letters, digits and underscores.
class DataTextGoldenTest : public CDecodingTest,
                           public ::testing::WithParamInterface<GoldenCase> {};

// Builds a message from one row and compares both the result and the text, because a failing row
// can still leave text: %d[3] with two values gives "1, 2" and false. The rows pin a dialect that
// differs from C printf. There are no flags or widths, so %08x is an unknown %0, which is dropped
// without reading an argument, followed by the plain text 8x. A count of [0] is read from the data
// as two bytes and divided by 2 for %x or by 4 for %lx, but is left whole for %s.
TEST_P(DataTextGoldenTest, RebuildsTheText) {
    const GoldenCase& c = GetParam();
    // Written for both values on every row, so that no row depends on what an earlier one left in
    // the settings.
    Settings().m_nLeadingZeros = c.leadingZeros ? 1 : 0;
    const uint32_t argLen =
        c.argLen < 0 ? static_cast<uint32_t>(c.args.size()) : static_cast<uint32_t>(c.argLen);
    // The frame carries all bytes of args whatever argLen says, which lets a row test a length
    // field that is too small or too large.
    auto message = MakeMessage(1, 1, Frame(0x4242, Word1(argLen), c.args));
    CMessageReaderEx reader;
    CDiagMessageDiagEx decoder(&reader, message.get(), Record(c.line, c.module, c.sub));
    // The old content must be gone afterwards, also in rows that expect an empty text or a
    // failure.
    std::string text = "stale";
    EXPECT_EQ(decoder.BuildDataText(text), c.ok);
    EXPECT_EQ(text, c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Printf, DataTextGoldenTest, ::testing::Values(
    GoldenCase{"noArgumentBytes", "QUILN_TRACE \"value %d\"", {}, "value %d"},
    GoldenCase{"lonePercentAtEnd", "QUILN_TRACE \"done 100%\"", Le32({1}), "done 100%"},
    GoldenCase{"decimalAndHexZeros", "QUILN_TRACE(P_INFO, \"a=%d b=%x\")", Le32({7, 255}),
               "a=7 b=000000ff"},
    GoldenCase{"hexWithoutZeros", "QUILN_TRACE \"a=%d b=%x c=%X\"", Le32({7, 255, 171}),
               "a=7 b=ff c=AB", true, -1, "MOD", "SUB", false},
    GoldenCase{"upperHexZeros", "QUILN_TRACE \"%X\"", Le32({171}), "000000AB"},
    GoldenCase{"zeroFlagAndWidth", "QUILN_TRACE \"v=%08x!\"", Le32({5}), "v=8x!"},
    GoldenCase{"longAndPlainReadFourBytes", "QUILN_TRACE \"%lu %u\"", Le32({0xFFFFFFFF, 6}),
               "4294967295 6"},
    GoldenCase{"signed", "QUILN_TRACE \"%d %ld\"", Le32({0xFFFFFFFB, 0x80000000}),
               "-5 -2147483648"},
    GoldenCase{"octal", "QUILN_TRACE \"%o %lo\"", Le32({8, 64}), "10 100"},
    GoldenCase{"charAndByte", "QUILN_TRACE \"%c%b\"", Le32({'A', 200}), "A200"},
    GoldenCase{"nulCharGivesNothing", "QUILN_TRACE \"[%c]\"", Le32({0}), "[]"},
    GoldenCase{"timeStamp", "QUILN_TRACE \"at %t\"", Le32({32768}), "at 00:01.000.000"},
    GoldenCase{"unknownConversionReadsNothing", "QUILN_TRACE \"%q%d\"", Le32({5}), "5"},
    GoldenCase{"shortArgumentGivesNothing", "QUILN_TRACE \"%d,%d.\"", Cat(Le32({1}), B({2, 0})),
               "1,."},
    GoldenCase{"textAroundDirectives", "QUILN_STRING \"x%dy\"", Le32({5}), "x5y"},
    GoldenCase{"longWithoutConversion", "QUILN_TRACE \"a%l\"", Le32({1}), "a"},
    GoldenCase{"doublePercentStartsADirective", "QUILN_TRACE \"100%%d\"", Le32({5}), "100%5"},
    GoldenCase{"percentBlank", "QUILN_TRACE \"50% off %d\"", Le32({3}), "50% off 3"},
    GoldenCase{"percentBlankToTheEnd", "QUILN_TRACE \"50% off\"", Le32({3}), "50% off"},
    GoldenCase{"string", "QUILN_TRACE \"name=%s!\"", Bytes(std::string("abc\0", 4)), "name=abc!"},
    GoldenCase{"stringWithoutNul", "QUILN_TRACE \"name=%s\"", Bytes("abc"), "name=abc"},
    GoldenCase{"stringThenNumber", "QUILN_TRACE \"%s=%d\"",
               Cat(Bytes(std::string("ab\0", 3)), Le32({7})), "ab=7"},
    GoldenCase{"stringInCodePage936", "QUILN_TRACE \"%s\"", B({0xC4, 0xE3, 0xBA, 0xC3, 0}),
               "\xE4\xBD\xA0\xE5\xA5\xBD"},
    GoldenCase{"stringInUtf8", "QUILN_TRACE \"%s\"", B({0xC3, 0xA9, 0}), "\xC3\xA9"},
    GoldenCase{"arrayWithCount", "QUILN_TRACE \"v=%d[3].\"", Le32({1, 2, 3}), "v=1, 2, 3."},
    GoldenCase{"arrayPastTheEnd", "QUILN_TRACE \"v=%d[3].\"", Le32({1, 2}), "v=1, 2", false},
    GoldenCase{"arrayCountFromData", "QUILN_TRACE \"%x[0]\"", Cat(B({4, 0}), Le32({1, 2})),
               "00000001, 00000002"},
    GoldenCase{"arrayCountFromDataPastTheEnd", "QUILN_TRACE \"%x[0]\"",
               Cat(B({8, 0}), Le32({1, 2})), "00000001, 00000002", false},
    GoldenCase{"longArrayCountFromData", "QUILN_TRACE \"%lx[0]\"", Cat(B({8, 0}), Le32({1, 2})),
               "00000001, 00000002"},
    GoldenCase{"nonNumericCountReadsTheCount", "QUILN_TRACE \"%u[n]\"",
               Cat(B({4, 0}), Le32({9, 8})),
               "9, 8"},
    GoldenCase{"countBeyondTheEnd", "QUILN_TRACE \"%d[0]\"", B({2}), "", false},
    GoldenCase{"stringArrayCountIsNotDivided", "QUILN_TRACE \"%s[0]\"",
               Cat(B({2, 0}), Bytes(std::string("a\0b\0", 4))), "a, b"},
    GoldenCase{"bracedTypeName", "QUILN_TRACE \"%e{Name} v=%d\"", Le32({9}), " v=9"},
    GoldenCase{"bracedArrayHasNoElements", "QUILN_TRACE \"%T{Name}[2]\"", Le32({9}), "", false},
    GoldenCase{"joinedPieces", "QUILN_TRACE \"a=%d \" \t\"b=%d\"", Le32({1, 2}), "a=1 b=2"},
    GoldenCase{"joinStopsAtOtherText", "QUILN_TRACE \"a=%d\", \"b\"", Le32({1}), "a=1"},
    GoldenCase{"joinStopsAtALoneQuote", "QUILN_TRACE \"a=%d\" \"b", Le32({1}), "a=1"},
    GoldenCase{"noQuote", "QUILN_TRACE value %d", Le32({1}), "", false},
    GoldenCase{"noClosingQuote", "QUILN_TRACE \"value %d", Le32({1}), "", false},
    GoldenCase{"noKeyword", "diagPrintf(\"x=%d\")", Le32({1}), kNotUnderstandable, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows for QUILN_DUMP, where the quoted text is a prefix and the module picks the layout, with or
// without VANTRACE_ in front. Numbers are little endian: 1, 0, 1, 9 is task 0x1 and signal 0x901,
// and missing bytes count as zero. An internal message has one byte, one byte, two bytes and four
// bytes, then its text from offset 8, which ends at a NUL. The row with 36 characters shows that
// an overlong text is left out while the numbers stay.
INSTANTIATE_TEST_SUITE_P(Dump, DataTextGoldenTest, ::testing::Values(
    GoldenCase{"hexOfArgLenBytes", "QUILN_DUMP \"raw \"", B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
               "raw 00 01 02 03 04 05 ", true, 6},
    GoldenCase{"argLenBeyondTheBytes", "QUILN_DUMP \"raw \"", B({0xAB, 0xCD}), "raw AB CD ", true,
               20},
    GoldenCase{"argLenZero", "QUILN_DUMP \"raw \"", B({1, 2}), "", true, 0},
    GoldenCase{"signalHeader", "QUILN_DUMP \"signal \"", B({1, 0, 0x01, 0x09}),
               "signal Task Id:CEMM_TASK_ID(0x1), sigId:SIG_AT_CMD_STR_REQ(0x901)", true, -1,
               "PS_SIG_DUMP", "DUMP_SIG_HEADER"},
    GoldenCase{"signalHeaderShort", "QUILN_DUMP \"signal \"", B({6, 0}),
               "signal Task Id:UNKNOWN TASK(0x6), sigId:UNKNOWN SIGNAL(0x0)", true, -1,
               "VANTRACE_PS_SIG_DUMP", "DUMP_SIG_HEADER"},
    GoldenCase{"fullSignal", "QUILN_DUMP \"signal \"", B({0x01, 0x09, 3, 0, 0xAA, 0xBB, 0xCC}),
               "signal SIG_AT_CMD_STR_REQ(0x901),body len:3, body data:AA BB CC ", true, -1,
               "VANTRACE_PS_SIG_DUMP", "DUMP_FULL_SIGNAL"},
    GoldenCase{"signalOtherSub", "QUILN_DUMP \"signal \"", B({1, 2, 3, 4}), "signal ", true, -1,
               "PS_SIG_DUMP", "OTHER"},
    GoldenCase{"internalMessage", "QUILN_DUMP \"msg \"",
               Cat(B({1, 2, 3, 0}), Cat(Le32({4}), Bytes("abcd"))),
               "msg abcd,srcId:1, argvUint8:2, argvUint16:3, argvUint32:4", true, -1,
               "PS_INTER_MSG", "DUMP_INTERNAL_MSG"},
    GoldenCase{"internalMessageTextEndsAtNul", "QUILN_DUMP \"msg \"",
               Cat(B({1, 2, 3, 0}), Cat(Le32({0xFFFFFFFF}), B({'a', 0, 'c', 'd'}))),
               "msg a,srcId:1, argvUint8:2, argvUint16:3, argvUint32:-1", true, -1,
               "VANTRACE_PS_INTER_MSG", "DUMP_INTERNAL_MSG"},
    GoldenCase{"internalMessageTooLong", "QUILN_DUMP \"msg \"",
               Cat(B({1, 2, 3, 0}), Cat(Le32({4}), std::vector<uint8_t>(36, 'x'))),
               "msg srcId:1, argvUint8:2, argvUint16:3, argvUint32:4", true, -1,
               "PS_INTER_MSG", "DUMP_INTERNAL_MSG"},
    GoldenCase{"internalMessageShort", "QUILN_DUMP \"msg \"", B({1, 2, 3, 0, 5, 0}),
               "msg srcId:1, argvUint8:2, argvUint16:3, argvUint32:5", true, -1,
               "PS_INTER_MSG", "DUMP_INTERNAL_MSG"},
    GoldenCase{"internalOtherSub", "QUILN_DUMP \"msg \"", B({1, 2, 3, 0}), "msg ", true, -1,
               "PS_INTER_MSG", "DUMP_SIG_HEADER"},
    GoldenCase{"asn1ModuleShowsTheFormat", "QUILN_DUMP \"rrc\"", B({1, 2, 3}), "rrc", true, -1,
               "NB_RRC_DL_DCCH_DUMP"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class DataTextTest : public CDecodingTest {};

// GetDataStr succeeds even when BuildDataText would fail. It then shows one fixed text in place of
// both partial output, as in the row with one value for three elements, and the sentence about the
// printf line. The last row shows that a good line passes through unchanged.
TEST_F(DataTextTest, ATextThatCannotBeBuiltIsErrorInData) {
    const struct {
        const char* line;
        std::vector<uint8_t> args;
        const char* shown;
    } cases[] = {
        {"QUILN_TRACE \"v=%d[3]\"", Le32({1}), "Error in Data"},
        {"QUILN_TRACE value", Le32({1}), "Error in Data"},
        {"OTHER \"x\"", Le32({1}), "Error in Data"},
        {"QUILN_TRACE \"v=%d\"", Le32({1}), "v=1"},
    };
    for (const auto& c : cases) {
        auto message = Report(0x4242, c.args);
        CMessageReaderEx reader;
        CDiagMessageDiagEx decoder(&reader, message.get(), Record(c.line));
        std::string text;
        EXPECT_TRUE(decoder.GetDataStr(text)) << c.line;
        EXPECT_EQ(text, c.shown) << c.line;
    }
}

// The braces yield a type name and no text, and no argument bytes are used up. So %d still reads
// the 9, and the blank before it is the only trace of the directive.
TEST_F(DataTextTest, BracedDirectiveNamesTheType) {
    auto message = Report(0x4242, Le32({9}));
    CMessageReaderEx reader;
    CDiagMessageDiagEx decoder(&reader, message.get(), Record("QUILN_TRACE \"%E{Sig_t} %d\""));
    std::string text;
    EXPECT_TRUE(decoder.BuildDataText(text));
    EXPECT_EQ(text, " 9");
    EXPECT_EQ(decoder.GetTypeName(), "Sig_t");
}

// Calls FormatPrintf directly, since it takes the start of the payload and the start of the
// arguments separately. Alignment counts from the payload: counted from the arguments, the first
// %d would already be aligned and would read 458757 instead of 7.
TEST_F(DataTextTest, AlignedArgumentsStartAtMultiplesOfFour) {
    // The arguments start two bytes into the payload: a number moves up to offset 4.
    const std::vector<uint8_t> payload = {0, 0, 5, 0, 7, 0, 0, 0, 3, 0, 0, 0};
    // In the unaligned row, bytes 5, 0, 7, 0 make 7 * 65536 + 5 = 458757. For %b and %c the value
    // is taken where it stands, at offset 2, and four bytes are passed over to offset 6. The
    // number that follows moves up to 8 and reads 3. In the array row the count 5 is halved to 2
    // and the remainder is dropped.
    const struct {
        const char* format;
        bool aligned;
        const char* expected;
        bool ok;
    } cases[] = {
        {"%d", true, "7", true},
        {"%d", false, "458757", true}, // bytes 2-5
        {"%b %u", true, "5 3", true},  // the byte takes 4 bytes; the number moves to 8
        {"%x[0]", true, "00000007, 00000003", true}, // count 5 / 2 at offset 2
        {"%c%d", true,
         "\x05"
         "3",
         true},
    };
    for (const auto& c : cases) {
        std::string typeName;
        std::string text;
        // The length covers the bytes from the argument start, not the whole payload, so it
        // shrinks by the same 2 that the pointer moves.
        const bool ok =
            CDiagMessageDiagEx::FormatPrintf(c.format, payload.data(), payload.data() + 2,
                                             payload.size() - 2, c.aligned, typeName, text);
        EXPECT_EQ(ok, c.ok) << c.format;
        EXPECT_EQ(text, c.expected) << c.format;
    }
    // An odd count position moves on by one byte before the count is read; the count then needs
    // two bytes before the end.
    const std::vector<uint8_t> odd = {0, 0, 0, 0xEE, 2, 0, 9, 0, 0, 0, 8, 0, 0, 0};
    std::string typeName;
    std::string text;
    // The arguments start at offset 3. The count moves to offset 4 and reads 2, which %b does not
    // divide. The elements then stand at 6 and 10, four bytes each, and end exactly at offset 14,
    // the end of the data.
    EXPECT_TRUE(CDiagMessageDiagEx::FormatPrintf("%b[0]", odd.data(), odd.data() + 3, 11, true,
                                                 typeName, text));
    EXPECT_EQ(text, "9, 8");
    // Cleared before each further call, so that the final check on an empty text sees only what
    // the last call wrote.
    text.clear();
    // Without alignment the count is read at offset 3 from the bytes EE and 02, which makes 750
    // elements, far more than the data holds.
    EXPECT_FALSE(CDiagMessageDiagEx::FormatPrintf("%b[0]", odd.data(), odd.data() + 3, 11, false,
                                                  typeName, text)); // count 0x2EE
    text.clear();
    // With a length of 2 the data ends at offset 5. After the move to offset 4 just one byte of
    // the count is left, so the call fails before any element is written.
    EXPECT_FALSE(CDiagMessageDiagEx::FormatPrintf("%b[0]", odd.data(), odd.data() + 3, 2, true,
                                                  typeName, text));
    EXPECT_EQ(text, "");
}

// The parameter list in the command's declaration decides the form. A char parameter, in any
// letter case and after any blanks shown here, gives characters up to the first NUL, so the xy
// behind AT+CSQ is dropped. An int parameter or a line without parentheses gives a hex dump with a
// blank after each byte.
TEST_F(DataTextTest, CommandTextIsCharactersOrRawData) {
    const struct {
        const char* line;
        std::vector<uint8_t> args;
        const char* expected;
    } cases[] = {
        {"void at_cmd(char *text)", Bytes(std::string("AT+CSQ\0xy", 9)), "AT+CSQ"},
        {"void f(  CHAR* s)", Bytes("ok"), "ok"},
        {"void set(int a)", B({1, 0xAB}), "01 AB "},
        {"no parenthesis", B({2}), "02 "},
        {"void f(char)", {}, ""},
    };
    for (const auto& c : cases) {
        auto message = MakeMessage(1, 3, Frame(1102, c.args));
        CMessageReaderEx reader;
        CDiagMessageDiagEx decoder(&reader, message.get(), Record(c.line));
        // The last row has no argument bytes, so its empty result must come from the call
        // replacing this value.
        std::string text = "stale";
        EXPECT_TRUE(decoder.GetDataStr(text)) << c.line;
        EXPECT_EQ(text, c.expected) << c.line;
    }
}

// Segmented polling messages, joined through the process-wide store.
class PollingTextTest : public CDecodingTest {
protected:
    // The tests here share one message id and the store outlives each of them. Segments left
    // behind could be joined into the block of a later test.
    void TearDown() override {
        CPollingDataManager::Instance(0)->RemovePollingData(kId);
        CDecodingTest::TearDown();
    }

    // Makes one segment with ten payload bytes of the same value, so that the joined text shows
    // which segment each group came from. argLen only goes into the header: the last segment of a
    // block states the total there, such as 30 for three segments.
    std::unique_ptr<CKEVOMessage> Segment(uint32_t index, bool continued, uint8_t fill,
                                          uint32_t argLen = 10) {
        return MakeMessage(
            1, 1,
            Frame(kId, PollingWord1(argLen, index, continued), std::vector<uint8_t>(10, fill)));
    }

    // Decodes one message as the reader would for the polling record.
    struct Texts {
        bool ok;
        std::string data;
        bool lenOk;
        std::string length;
        bool hexOk;
        std::string hex;
    };
    // Uses a new reader and decoder on each call, so segments can meet only through the
    // process-wide store. The data text is built first, and the length and hex are then asked of
    // the same decoder.
    Texts Decode(CKEVOMessage& message, const char* line = "QUILN_DUMP_POLLING \"npdsch stats \"") {
        CMessageReaderEx reader;
        CDiagMessageDiagPollingEx decoder(&reader, &message, Record(line, "L1_MEAS", "Npdsch"));
        Texts t;
        t.ok = decoder.BuildDataText(t.data);
        t.lenOk = decoder.GetDataLenStr(t.length);
        t.hexOk = decoder.GetDataHexStr(t.hex);
        return t;
    }

    // The expected dump: ten times each fill value in upper-case hex, with a blank after each byte
    // including the last. One fill therefore gives 30 characters.
    static std::string Groups(const std::vector<uint8_t>& fills) {
        std::string out;
        for (uint8_t f : fills)
            for (int i = 0; i < 10; ++i)
                AppendFormat(out, "%02X ", f);
        return out;
    }

    // The first header word of every segment, and the key under which TearDown removes the stored
    // data.
    static constexpr uint32_t kId = 0x00011F42;
};

// Feeds three segments in order. The first two are only collected, and the third, which is not
// marked as continued, returns the prefix and all 30 bytes.
TEST_F(PollingTextTest, TheLastSegmentShowsTheJoinedBlock) {
    auto s0 = Segment(0, true, 0xA0);
    auto s1 = Segment(1, true, 0xA1);
    auto s2 = Segment(2, false, 0xA2, 30);
    for (CKEVOMessage* m : {s0.get(), s1.get()}) {
        const Texts t = Decode(*m);
        EXPECT_TRUE(t.ok);
        EXPECT_EQ(t.data, "");
        EXPECT_FALSE(t.lenOk);
        EXPECT_FALSE(t.hexOk);
    }
    const Texts last = Decode(*s2);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.data, "npdsch stats " + Groups({0xA0, 0xA1, 0xA2}));
    EXPECT_TRUE(last.lenOk);
    // 8 header bytes plus the 30 joined bytes, not the 10 that the last message itself carries.
    EXPECT_EQ(last.length, "38");
    EXPECT_TRUE(last.hexOk);
    // The header words most significant byte first, then the joined bytes in words.
    EXPECT_EQ(last.hex.substr(0, 24), "00 01 1F 42 00 02 00 1E ");
    // Each byte takes three characters: 8 header bytes give 24 and 30 joined bytes give 90.
    EXPECT_EQ(last.hex.size(), 24u + 90u);
}

// Segment 1 never comes although the last header announces 30 bytes. The data text joins what is
// there without marking the gap, and only the hex text says that something is missing.
TEST_F(PollingTextTest, AMissingSegmentIsReported) {
    auto s0 = Segment(0, true, 0xB0);
    auto s2 = Segment(2, false, 0xB2, 30);
    // Called just to put the segment into the store, so its texts are ignored.
    Decode(*s0);
    const Texts last = Decode(*s2);
    EXPECT_TRUE(last.ok);
    // n is bounded by the 20 bytes that arrived.
    EXPECT_EQ(last.data, "npdsch stats " + Groups({0xB0, 0xB2}));
    // 8 header bytes plus the 20 bytes received, so the length does not follow the announced 30
    // either.
    EXPECT_EQ(last.length, "28");
    // Must stop the test here: for a shorter text the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(last.hex.size(), 17u);
    EXPECT_EQ(last.hex.substr(last.hex.size() - 17), " incomplete data.");
}

// A last segment with nothing stored before it still shows its own ten bytes. Adjacent quoted
// pieces are not joined here, unlike in a QUILN_TRACE line, and a line without quotes makes the
// build fail.
TEST_F(PollingTextTest, ALastSegmentOnlyUsesTheFirstQuotedPiece) {
    auto s1 = Segment(1, false, 0xC1);
    const Texts t = Decode(*s1, "QUILN_DUMP_POLLING \"first \" \"second\"");
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.data, "first " + Groups({0xC1}));
    auto s2 = Segment(2, false, 0xC2);
    EXPECT_FALSE(Decode(*s2, "QUILN_DUMP_POLLING no quote").ok);
}

// Index 0 without the continued mark means that the message stands alone, so it is dumped directly
// like a QUILN_DUMP message.
TEST_F(PollingTextTest, AnUnsegmentedMessageIsAnOrdinaryDump) {
    auto message = MakeMessage(1, 1, Frame(kId, PollingWord1(4, 0, false, 3), {1, 2, 3, 4, 5}));
    const Texts t = Decode(*message);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.data, "npdsch stats 01 02 03 04 ");
    // The length counts the message as it arrived, 8 header bytes plus 5 payload bytes, while the
    // dump above stops at the argument length of 4.
    EXPECT_EQ(t.length, "13");
    CMessageReaderEx reader;
    CDiagMessageDiagPollingEx decoder(&reader, message.get(), Record("QUILN_DUMP_POLLING \"x\""));
    // The header fields can be read without building the text first; the level 3 was given as the
    // last argument of PollingWord1.
    EXPECT_EQ(decoder.GetDebugLevel(), 3);
    EXPECT_EQ(decoder.GetArgLen(), 4);
    EXPECT_FALSE(decoder.IsSegmented());
}

// For an ASN.1 module the text is only the quoted format, and the bytes are kept in the converter
// manager under the message number. The copy must be limited by the real payload, or it would read
// far past the five bytes.
TEST_F(PollingTextTest, AnAsn1ModuleStoresNoMoreThanThePayloadHolds) {
    // The argument length field claims 4095 bytes; only 5 follow the header.
    auto message = MakeMessage(1, 1, Frame(kId, PollingWord1(4095, 0, false), {1, 2, 3, 4, 5}));
    CMessageReaderEx reader;
    CDiagMessageDiagPollingEx decoder(&reader, message.get(),
                                      Record("QUILN_DUMP_POLLING \"rrc\"", "NB_RRC_DL_DCCH_DUMP"));
    std::string text;
    EXPECT_TRUE(decoder.BuildDataText(text));
    EXPECT_EQ(text, "rrc");
    const ASN1PKGPtr stored =
        CConverterManager::Instance(0)->GetASN1Data(message->GetMessageNumber());
    // Stops the test when nothing was stored, since the next lines dereference the pointer.
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->m_name, "NB_RRC_DL_DCCH_DUMP");
    EXPECT_EQ(stored->m_data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

} // namespace
