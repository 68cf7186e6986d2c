// Message converter: columns of a row, time stamps of every clock and text format, the raw
// renderings, the format-line conversion (golden table) and the direct column conversions.
#include "Cores/decoding/ConverterEx.h"

#include "DecodingTestSupport.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace decoding_test;

namespace {

// Given together with false for a line that has a payload but an unknown prefix; the same line
// without a payload converts to its quoted text.
const char kNotUnderstandable[] = "Error in Database - 'Printf' line is not understandable.";

std::vector<uint8_t> B(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

class ConverterTest : public CDecodingTest {};

// --- time stamps ---------------------------------------------------------------------------------

TEST_F(ConverterTest, TimeStampOfEveryClockAndTextFormat) {
    // Worked values for 123456789 ticks: clock 2 gives 123456789 / 32768 = 3767.602203 s, shown as
    // 62:47, 3767 or 01:02:47 by text format. The clock 1 values follow from 3686000 ticks a
    // second: 33 s take 121638000, and the remaining 1818789 are 493431.6 microseconds. Clock 3
    // works the same way with 3250000.
    const struct {
        int format;
        int textFormat;
        uint32_t ticks;
        const char* expected; // "keep": the text is left as it was
    } cases[] = {
        {0, 0, 123456789, "123456789"},
        {0, 2, 4294967295u, "4294967295"},
        // 3.6864 MHz clock
        {1, 0, 123456789, "00:33.493.431.6"},
        {1, 0, 4000000000u, "18:05.187.194.8"},
        {1, 1, 123456789, "33.493.431.6"},
        {1, 2, 123456789, "33.493.431.6"},
        {1, 5, 123456789, "33.493.431.6"},
        // 32768 Hz clock
        {2, 0, 123456789, "62:47.602.203"},
        {2, 1, 123456789, "3767.602.203"},
        {2, 1, 32768, "1.000.000"},
        {2, 2, 123456789, "01:02:47.602.203"},
        {2, 2, 0, "00:00:00.000.000"},
        {2, 5, 123456789, "keep"},
        // 3.25 MHz clock
        {3, 0, 123456789, "00:37.986.704.3"},
        {3, 0, 4000000000u, "20:30.769.230.7"},
        {3, 1, 123456789, "37.986.704.3"},
        {3, 2, 123456789, "37.986.704.3"},
        {3, 5, 123456789, "37.986.704.3"},
        // unknown clock
        {4, 0, 123456789, "keep"},
        {-1, 2, 123456789, "keep"},
    };
    for (const auto& c : cases) {
        Settings().m_nTimeStampFormat = c.format;
        Settings().m_nTimeStampTxtFormat = c.textFormat;
        // The preset text tells a combination that is left alone, such as clock 4 or clock 2 with
        // text format 5, from one that is cleared.
        std::string text = "keep";
        CConverterEx::FormatTimeStamp(c.ticks, text);
        EXPECT_EQ(text, c.expected) << c.format << "/" << c.textFormat << "/" << c.ticks;
    }
}

// --- raw renderings ------------------------------------------------------------------------------

TEST_F(ConverterTest, RawDataRenderings) {
    const std::vector<uint8_t> bytes = {0x01, 0xAB, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Elements are 1 << elementShift bytes, little-endian and at most 8 bytes long, padded with
    // zeros to two digits a byte. Bytes left at the end form one more element: 01 AB 02 with shift
    // 1 gives AB01 and 0002. FormatDataEx writes decimal whatever the letter, so AB01 becomes
    // 43777.
    const struct {
        int elementShift;
        int letter;
        size_t count;
        const char* data;   // FormatData
        const char* dataEx; // FormatDataEx
    } cases[] = {
        {0, 'X', 3, "01 AB 02 ", "01 171 02 "},
        {0, 'u', 2, "01 171 ", "01 171 "},
        {1, 'X', 3, "AB01 0002 ", "43777 0002 "},
        {1, 'u', 3, "43777 0002 ", "43777 0002 "},
        {2, 'X', 5, "0302AB01 00000004 ", "50506497 00000004 "},
        {3, 'X', 9, "070605040302AB01 0000000000000008 ", "506097522914274049 0000000000000008 "},
        {7, 'X', 2, "000000000000AB01 ", "0000000000043777 "}, // beyond 8 bytes: 8
        {0, 'X', 0, "", ""},
    };
    for (const auto& c : cases) {
        Settings().m_nRawDataFor = c.elementShift;
        Settings().m_nRawDataConversion = c.letter;
        std::string text = "stale";
        CConverterEx::FormatData(bytes.data(), static_cast<int>(c.count), text);
        EXPECT_EQ(text, c.data) << c.elementShift << "/" << char(c.letter);
        CConverterEx::FormatDataEx(bytes.data(), static_cast<int>(c.count), text);
        EXPECT_EQ(text, c.dataEx) << c.elementShift << "/" << char(c.letter);
    }
    std::string text = "stale";
    CConverterEx::FormatData(nullptr, 4, text);
    EXPECT_EQ(text, "");
    // These are 16-bit words in lower-case hex. An odd last byte is dropped here, where FormatData
    // pads it: five bytes give two words and one byte gives nothing.
    EXPECT_EQ(CConverterEx::FormatDSPData(bytes.data(), 5), "ab01 0302 ");
    EXPECT_EQ(CConverterEx::FormatDSPData(bytes.data(), 1), "");
}

TEST_F(ConverterTest, RawDataMessageByPresentation) {
    const std::string line("a\tb\r\n\b\0c", 8);
    const char* hex = "61 09 62 0D 0A 08 00 63 ";
    // Directions 1 and 3 follow the presentation: 0 is text without the backspace and the NUL, 1
    // is hex, 2 is text on one line with the hex in brackets after it, and 3 clears the text. The
    // rows with direction 0 or 2 give the text although the setting asks for something else.
    const struct {
        int presentation;
        int direction;
        std::string expected;
    } cases[] = {
        {0, 1, "a\tb\r\nc"}, {1, 1, hex},
        {1, 3, hex},         {2, 1, std::string("a  b  c [ ") + hex + "]"},
        {3, 1, ""},          {1, 0, "a\tb\r\nc"}, // other directions: the text as it came
        {2, 2, "a\tb\r\nc"},
    };
    CConverterEx converter(0);
    for (const auto& c : cases) {
        Settings().m_nRawMsgPresentation = c.presentation;
        auto message = MakeMessage(0, c.direction, Bytes(line));
        std::string text = "stale";
        converter.ConvertRawDataMessage(message.get(), text);
        EXPECT_EQ(text, c.expected) << c.presentation << "/" << c.direction;
    }
    EXPECT_EQ(converter.GetRawMessagePresentation(), 2);
}

TEST_F(ConverterTest, ExportedFunctionData) {
    // The data counts as text only if a char, in upper or lower case and after blanks or not,
    // follows the parenthesis. The text ends at the first NUL, so AT, NUL, x gives AT. A refused
    // prototype leaves the output alone, also when it breaks off inside the word, as in "void
    // f(cha".
    const struct {
        const char* prototype;
        std::string data;
        bool ok;
        const char* expected;
    } cases[] = {
        {"void at_cmd(char *text)", std::string("AT\0x", 4), true, "AT"},
        {"void f(  Char* s)", "hi", true, "hi"},
        {"void f(int a)", "hi", false, "stale"},
        {"no parenthesis char", "hi", false, "stale"},
        {"void f(cha", "hi", false, "stale"},
    };
    for (const auto& c : cases) {
        std::string text = "stale";
        const std::vector<uint8_t> bytes = Bytes(c.data);
        EXPECT_EQ(CConverterEx::FormatExportedFunctionData(c.prototype, bytes.data(),
                                                           static_cast<int>(bytes.size()), text),
                  c.ok)
            << c.prototype;
        EXPECT_EQ(text, c.expected) << c.prototype;
    }
}

TEST_F(ConverterTest, DeviceIndexAndMessageType) {
    // The index is that of the lowest set bit: 6 is bits 1 and 2 and gives 1, 2046 is bits 1 to 10
    // and gives 1. A mask of 0 also gives 0, so the result alone cannot tell it from bit 0.
    const struct {
        int mask;
        int index;
    } masks[] = {{0, 0}, {1, 0}, {4, 2}, {6, 1}, {1 << 8, 8}, {2046, 1}};
    for (const auto& m : masks)
        EXPECT_EQ(
            CConverterEx::GetTargetDeviceIndex(static_cast<CSerialzeData::eDirection>(m.mask)),
            m.index)
            << m.mask;

    EMessageType type = MESSAGE_TYPE_OTHER;
    uint32_t id = 0;
    auto frame = Report(2001, Le32({1}));
    EXPECT_TRUE(CConverterEx::GetMsgIdGkiIdDspCode(frame.get(), type, id));
    EXPECT_EQ(type, MESSAGE_TYPE_DIAG);
    EXPECT_EQ(id, 2001u);
    auto line = MakeMessage(0, 1, Bytes("text"));
    EXPECT_TRUE(CConverterEx::GetMsgIdGkiIdDspCode(line.get(), type, id));
    EXPECT_EQ(type, MESSAGE_TYPE_OTHER);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(CConverterEx::GetMsgIdGkiIdDspCode(nullptr, type, id));
}

// --- the format-line conversion ------------------------------------------------------------------

struct ConvertCase {
    const char* name;
    // The format text lies between the first two quotes; with fewer than two the conversion fails
    // with an empty text. diagPrintf lines are converted, while diagTextPrintf lines are copied
    // with their percent signs and use no payload.
    const char* line;
    // Values are little-endian: 2 bytes for %d, %u, %x and %o, 4 with an l before the letter or
    // for %t, 1 for %b and %c. %s runs to its NUL, which is consumed, or to the end of the data:
    // 'a', 'b', 0, 7 under %s%b gives ab7 and moves 4 bytes.
    std::vector<uint8_t> bytes;
    // Whether a value starts at a multiple of its size. With 01 00 34 12 and %b%x the 16-bit value
    // is read at offset 2 as 1234 when aligned, and at offset 1 as 3400 when not.
    bool aligned;
    // An array count of 0 is read from the payload in the element's own width: the 16-bit values
    // 2, 1, -1 under %d[0] give "1, -1". A count such as the 3 in %d[3] is taken from the line.
    std::string expected;
    // Running out of data fails an array but not a single value: %d[3] with two values gives "1,
    // 2" and false, while a lone %lu with 2 bytes writes nothing, leaves the cursor and still
    // succeeds.
    bool ok = true;
    int consumed = -1; // bytes the cursor moved on; -1: not checked
    // Affects hexadecimal values: AB 00 under %X is 00AB with zeros and AB without. Octal values
    // stay unpadded even with the setting on.
    bool leadingZeros = true;
};

class ConvertStringTest : public CDecodingTest,
                          public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertStringTest, ConvertsTheLine) {
    const ConvertCase& c = GetParam();
    Settings().m_nLeadingZeros = c.leadingZeros ? 1 : 0;
    CConverterEx converter(0);
    // ConvertString takes the cursor by reference and moves it past what it read, so the distance
    // from data() is the number of bytes used.
    const uint8_t* cursor = c.bytes.data();
    bool isStructure = false;
    std::string structureName;
    std::string text = "stale";
    EXPECT_EQ(converter.ConvertString(c.line, cursor, static_cast<int>(c.bytes.size()), c.aligned,
                                      isStructure, structureName, text, 0, 0),
              c.ok);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(isStructure);
    if (c.consumed >= 0) {
        EXPECT_EQ(cursor - c.bytes.data(), c.consumed);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, ConvertStringTest, ::testing::Values(
    ConvertCase{"alignedLong", "diagPrintf(\"x=%d y=%lx\")", Le32({5, 0x10}), true,
                "x=5 y=00000010", true, 8},
    ConvertCase{"unalignedLong", "diagPrintf(\"x=%d y=%lx\")", Le32({5, 0x10}), false,
                "x=5 y=00100000", true, 6},
    ConvertCase{"countFromPayload", "diagPrintf(\"%d[0]\")", B({2, 0, 1, 0, 0xFF, 0xFF}), false,
                "1, -1", true, 6},
    ConvertCase{"stringWithoutNul", "diagPrintf(\"%s\")", Bytes("abc"), false, "abc", true, 3},
    ConvertCase{"stringThenByte", "diagPrintf(\"%s%b\")", B({'a', 'b', 0, 7}), false, "ab7", true,
                4},
    ConvertCase{"noQuotes", "diagPrintf(x)", B({1}), false, "", false},
    ConvertCase{"oneQuote", "diagPrintf(\"x)", B({1}), false, "", false},
    ConvertCase{"textLine", "diagTextPrintf(\"raw %d\")", B({1, 0}), false, "raw %d", true, 0},
    ConvertCase{"noPayload", "diagPrintf(\"v=%d\")", {}, false, "v=%d"},
    ConvertCase{"unknownPrefix", "printf(\"x\")", B({1}), false, kNotUnderstandable, false},
    ConvertCase{"unknownPrefixWithoutPayload", "printf(\"x\")", {}, false, "x"},
    ConvertCase{"afterTheSecondQuoteIsDropped", "diagPrintf(\"v=%u\", \"w=%u\")", B({3, 0}), false,
                "v=3"},
    ConvertCase{"doublePercent", "diagPrintf(\"%%d\")", B({5, 0}), false, "%5"},
    ConvertCase{"percentBlank", "diagPrintf(\"50% of %u\")", B({3, 0}), false, "50% of 3"},
    ConvertCase{"percentBlankToTheEnd", "diagPrintf(\"50% of\")", B({3, 0}), false, "50% of",
                true, 0},
    ConvertCase{"upperHexZeros", "diagPrintf(\"%X %lX\")", B({0xAB, 0, 0xAB, 0, 0, 0}), false,
                "00AB 000000AB"},
    ConvertCase{"upperHexWithoutZeros", "diagPrintf(\"%X %lX\")", B({0xAB, 0, 0xAB, 0, 0, 0}),
                false, "AB AB", true, 6, false},
    ConvertCase{"lowerHex", "diagPrintf(\"%x\")", B({0xAB, 0}), false, "00ab"},
    ConvertCase{"unsignedAndSigned16", "diagPrintf(\"%u %d\")", B({0xFF, 0xFF, 0xFF, 0xFF}), false,
                "65535 -1"},
    ConvertCase{"signed32", "diagPrintf(\"%ld\")", Le32({0xFFFFFFFE}), false, "-2"},
    ConvertCase{"octal", "diagPrintf(\"%o %lo\")", B({8, 0, 64, 0, 0, 0}), false, "10 100"},
    ConvertCase{"byteAndChar", "diagPrintf(\"%b %c\")", B({200, 'A'}), false, "200 A", true, 2},
    ConvertCase{"timeTicks", "diagPrintf(\"at %t\")", Le32({32768}), false, "at 00:01.000.000"},
    ConvertCase{"alignedSixteen", "diagPrintf(\"%b%x\")", B({1, 0, 0x34, 0x12}), true, "11234",
                true, 4},
    ConvertCase{"unalignedSixteen", "diagPrintf(\"%b%x\")", B({1, 0, 0x34, 0x12}), false, "13400",
                true, 3},
    ConvertCase{"shortValueGivesNothing", "diagPrintf(\"[%lu]\")", B({1, 0}), false, "[]", true, 0},
    ConvertCase{"unknownLetter", "diagPrintf(\"%q%u\")", B({5, 0}), false, "5"},
    ConvertCase{"trailingPercent", "diagPrintf(\"a%\")", B({5, 0}), false, "a%"},
    ConvertCase{"longWithoutLetter", "diagPrintf(\"a%l\")", B({5, 0}), false, "a"},
    ConvertCase{"arrayPastTheEnd", "diagPrintf(\"%d[3]\")", B({1, 0, 2, 0}), false, "1, 2", false},
    ConvertCase{"arrayCountBeyondTheEnd", "diagPrintf(\"%u[0]\")", B({1}), false, "", false, 0},
    ConvertCase{"arrayByteCount", "diagPrintf(\"%b[0]\")", B({2, 7, 8}), false, "7, 8", true, 3},
    ConvertCase{"arrayLongCount", "diagPrintf(\"%lu[0]\")", Le32({2, 5, 6}), false, "5, 6", true,
                12},
    ConvertCase{"arrayAlignedCount", "diagPrintf(\"%b,%u[0]\")", B({9, 0, 1, 0, 4, 0}), true,
                "9,4", true, 6},
    // A bracket four places after a percent sign makes that conversion an array.
    ConvertCase{"bracketFourPlacesOn", "diagPrintf(\"%b%u[0]\")", B({2, 5, 6}), false,
                "5, 6", true, 3},
    ConvertCase{"arrayOfOtherLettersIsEmpty", "diagPrintf(\"%s[0]x\")", Bytes("ab"), false, "x",
                true, 0},
    ConvertCase{"typeNameGivesNoText", "diagPrintf(\"%T{Sig}v=%u\")", B({9, 0}), false, "v=9"},
    ConvertCase{"typeNameArray", "diagPrintf(\"%e{Sig}[0];\")", B({9, 0}), false, ";", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConverterTest, StructureLines) {
    const std::vector<uint8_t> bytes = {0x01, 0x02};
    // The name comes from the braces behind %S: without the marker, {x} is plain text and the name
    // stays empty. Presentation 0 keeps the braces and the name, presentation 1 puts the payload
    // in hex in their place. A marker without a name leaves no text.
    const struct {
        const char* line;
        int presentation;
        const char* expected;
        const char* name;
    } cases[] = {
        {"diagStructPrintf(\"%S{Foo} tail\")", 0, "{Foo} tail", "Foo"},
        {"diagStructPrintf(\"%S{Foo} tail\")", 1, "{ 01 02 } tail", "Foo"},
        {"diagStructPrintf(\"plain %S\")", 1, "plain ", ""},
        {"diagStructPrintf(\"no marker {x}\")", 1, "no marker {x}", ""},
    };
    for (const auto& c : cases) {
        Settings().m_nStrucruePresentaion = c.presentation;
        CConverterEx converter(0);
        const uint8_t* cursor = bytes.data();
        bool isStructure = false;
        std::string name;
        std::string text;
        EXPECT_TRUE(
            converter.ConvertString(c.line, cursor, 2, false, isStructure, name, text, 0, 0));
        EXPECT_TRUE(isStructure) << c.line;
        EXPECT_EQ(text, c.expected) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        // The cursor stays where it was even when the payload has been printed, so the caller can
        // still read the structure from its start.
        EXPECT_EQ(cursor, bytes.data());
    }
    CConverterEx converter(0);
    const uint8_t* cursor = bytes.data();
    bool isStructure = false;
    std::string name;
    std::string text;
    EXPECT_TRUE(converter.ConvertString("diagPrintf(\"%T{Sig_t}\")", cursor, 2, false, isStructure,
                                        name, text, 0, 0));
    EXPECT_EQ(converter.GetTypeName(), "Sig_t");
}

// --- the columns of a row ------------------------------------------------------------------------

class ConvertMessageTest : public CDecodingTest {
protected:
    // GoogleTest calls only the most derived SetUp, so the base one has to be called here, and
    // first, before the database is loaded.
    void SetUp() override {
        CDecodingTest::SetUp();
        LoadFixtureDatabase();
    }

    // The titles c0 to c11 become the keys of the result. 11 is one past the last type that gets a
    // column, to show that such a type is skipped.
    static std::vector<COneField> AllColumns() {
        std::vector<COneField> columns;
        for (int type = 0; type <= 11; ++type)
            columns.push_back(COneField{"c" + std::to_string(type), type});
        return columns;
    }
};

TEST_F(ConvertMessageTest, EveryColumnOfAReport) {
    // Two 32-bit arguments, so the payload is 4 + 4 + 8 = 16 bytes, the length in column c4.
    // Column c2 prints each 32-bit word high byte first: 2001 is 00 00 07 D1 and -90 is FF FF FF
    // A6.
    auto message =
        MakeMessage(1, 1, Frame(2001, Word1(8, 1), Le32({static_cast<uint32_t>(-90), 12})));
    // SYSTEMTIME has the day of the week before the day of the month: the 5, 17 here are Friday
    // the 17th.
    message->m_PCTime.m_time = SYSTEMTIME{2024, 5, 5, 17, 12, 34, 56, 789};
    // More than 32 bits can hold, so column c3 has to carry the full 64-bit number.
    message->m_MessageNumber = 123456789012ull;
    MessageConversionData data;
    data.m_pMessage = message.get();
    data.m_bOffline = 1;
    CConverterEx converter(0);
    ConversionResult result;
    ASSERT_TRUE(converter.ConvertMessage(&data, result, AllColumns()));
    const ConversionResult expected = {
        {"c0", "INFO"},
        {"c1", "Device 0"},
        {"c2", "00 00 07 D1 00 01 00 08 FF FF FF A6 00 00 00 0C "},
        {"c3", "123456789012"},
        {"c4", "16"},
        {"c5", "rsrp:-90, snr:12"},
        {"c6", "PHY_GRAPH"},
        {"c7", "2024-05-17 12:34:56.789"},
        {"c8", "0000"},
        {"c9", "SCellRsrpSnr"},
        {"c10", "22:0001:02:0418"},
    };
    EXPECT_EQ(result, expected); // the column of type 11 is skipped
    EXPECT_EQ(converter.GetReader()->GetOfflineMode(), 1);
}

TEST_F(ConvertMessageTest, AnEmptyDataTextHidesTheMessage) {
    // A dump whose argument length is 0 has no text.
    auto dump = MakeMessage(1, 1, Frame(7001, Word1(0), B({1, 2, 3, 4})));
    MessageConversionData data;
    data.m_pMessage = dump.get();
    CConverterEx converter(0);
    ConversionResult result;
    // Columns are filled in list order and the conversion stops at the data column: c0 to c4 are
    // in the result already, c6 never gets there. A caller must therefore go by the return value
    // and not by what the result holds.
    EXPECT_FALSE(converter.ConvertMessage(&data, result, AllColumns()));
    EXPECT_EQ(result.count("c4"), 1u); // columns before it are kept
    EXPECT_EQ(result.count("c6"), 0u);

    // Without a data column the same message converts.
    result.clear();
    EXPECT_TRUE(converter.ConvertMessage(&data, result, {COneField{"name", 6}}));
    EXPECT_EQ(result.at("name"), "PS_SIG_DUMP");
}

TEST_F(ConvertMessageTest, AReportWithoutRecordShowsItsPayload) {
    auto message = Report(9999, B({0xAB}));
    MessageConversionData data;
    data.m_pMessage = message.get();
    CConverterEx converter(0);
    ConversionResult result;
    // Without a record the data column shows the whole payload as it came, header included: 9999
    // is 0x270F, stored as 0F 27 00 00. The module column is present but empty.
    ASSERT_TRUE(converter.ConvertMessage(&data, result, {COneField{"data", 5}, {"module", 6}}));
    EXPECT_EQ(result.at("data"), "0F 27 00 00 01 00 00 00 AB ");
    EXPECT_EQ(result.at("module"), "");
}

TEST(ConversionResultTest, KeysAreFoundInAnyOrder) {
    CConversionResult result;
    result["a"] = "1";
    result["b"] = "2";
    result["c"] = "3";
    const char* order[] = {"c", "a", "b", "b", "a", "c"};
    const char* texts[] = {"3", "1", "2", "2", "1", "3"};
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(result.at(order[i]), texts[i]) << order[i];
    // Neither count nor at adds the missing key, as the size of 3 afterwards shows; operator[]
    // does add it, with an empty text.
    EXPECT_EQ(result.count("d"), 0u);
    EXPECT_THROW(result.at("d"), std::out_of_range);
    EXPECT_EQ(result.size(), 3u);
    result["b"] = "two";
    EXPECT_EQ(result, (CConversionResult{{"c", "3"}, {"b", "two"}, {"a", "1"}}));
    EXPECT_FALSE(result == (CConversionResult{{"c", "3"}, {"b", "2"}, {"a", "1"}}));
    EXPECT_FALSE(result == (CConversionResult{{"c", "3"}, {"b", "two"}}));
    result.clear();
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(result["a"], "");
}

// Rows through one result, each after clear(): the keys of earlier rows come back empty, in any
// order, mixed with new ones, and never show in a row that did not ask for them.
TEST(ConversionResultTest, ClearedRowsStartEmpty) {
    const std::vector<std::vector<std::string>> rows = {
        {"a", "b", "c"},      {"a", "b", "c"},      {"c", "a", "b"},           {"a", "d", "b"},
        {"a"},                {"e", "a", "f", "b"}, {},                        {"b", "b", "a"},
        {"long key number 1", "a", "long key number 2"}, {"a", "b", "c", "d", "e", "f"},
    };
    CConversionResult result;
    for (size_t r = 0; r < rows.size(); ++r) {
        result.clear();
        EXPECT_TRUE(result.empty());
        // Keys in the order they were first asked for, which is also the order the result is
        // walked in. In row 7, b, b, a becomes b, a.
        std::vector<std::string> unique;
        for (const std::string& key : rows[r]) {
            if (std::find(unique.begin(), unique.end(), key) == unique.end()) {
                EXPECT_EQ(result[key], "") << "row " << r << " key " << key;
                unique.push_back(key);
            }
            result[key] = key + std::to_string(r);
        }
        ASSERT_EQ(result.size(), unique.size()) << "row " << r;
        size_t i = 0;
        for (const auto& entry : result) {
            EXPECT_EQ(entry.first, unique[i]) << "row " << r;
            EXPECT_EQ(entry.second, unique[i] + std::to_string(r)) << "row " << r;
            ++i;
        }
        // In row 4 only a was asked for, so b, c and d from rows 0 to 3 must not be found.
        for (const char* other : {"a", "b", "c", "d", "e", "f", "g"}) {
            if (std::find(unique.begin(), unique.end(), other) == unique.end()) {
                EXPECT_EQ(result.Find(other), nullptr) << "row " << r << " key " << other;
            }
        }
        // Rows 1, 3, 5 and 7 have their texts moved out, so the next clear() must also cope with
        // moved-from strings. The last row, 9, is left whole because the copy below is compared
        // with it.
        if (r % 2 == 1 && r + 1 < rows.size()) {
            // As the viewer takes a row: the texts moved out, the keys in order.
            std::vector<std::string> keys, texts;
            result.TakeEach([&](const std::string& key, std::string& text) {
                keys.push_back(key);
                texts.push_back(std::move(text));
            });
            EXPECT_EQ(keys, unique) << "row " << r;
            ASSERT_EQ(texts.size(), unique.size());
            for (size_t k = 0; k < texts.size(); ++k)
                EXPECT_EQ(texts[k], unique[k] + std::to_string(r)) << "row " << r;
        }
    }
    CConversionResult copy = result;
    EXPECT_EQ(copy, result);
    copy.clear();
    // This a9 equals the text in result, so the two differ only by the keys b to f, which the
    // clear removed from the copy.
    copy["a"] = "a9";
    EXPECT_FALSE(copy == result);
    EXPECT_EQ(copy, (CConversionResult{{"a", "a9"}}));
}

// --- direct conversions --------------------------------------------------------------------------

class DirectConversionTest : public CDecodingTest {
protected:
    void SetUp() override {
        CDecodingTest::SetUp();
        const std::string path = Home() / "DB/reports.txt";
        // Three reports in one module: 500 converts, 501 is a structure without a name, and 502
        // has a line whose conversion fails on its payload. No DbVersion section is needed for
        // this direct load of a file.
        WriteText(path, "EnumVals\n"
                        "1,500,0,0,MODD,SUBD,P_INFO,diagPrintf(\"v=%u\")\n"
                        "1,501,0,0,MODD,STRUCT,P_INFO,diagStructPrintf(\"%S\")\n"
                        "1,502,0,0,MODD,BAD,P_INFO,QUILN_TRACE \"v=%u\"\n"
                        "<end>\n");
        ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(path), 1);
        Settings().m_nTimeStampFormat = 0;
    }

    // 1 marks a title as wanted; -1, like a title that is absent, means that the column is not
    // made.
    static ColumnRequests Requests(std::initializer_list<const char*> titles) {
        ColumnRequests requests;
        for (const char* t : titles)
            requests[t] = 1;
        return requests;
    }
};

TEST_F(DirectConversionTest, DiagnosticMessagesIntoTitledColumns) {
    auto message = MakeMessage(1, 1, Frame(500, B({7, 0})), 4660);
    message->m_PCTime.m_time = SYSTEMTIME{2024, 5, 5, 17, 12, 34, 56, 789};
    MessageConversionData data;
    data.m_pMessage = message.get();
    // User Remarks is asked for but missing from the first expected result: in this test it
    // appears with a failed conversion or a missing record. Length counts the two argument bytes,
    // not the frame around them.
    ColumnRequests requests =
        Requests({"Comm Device", "Diag SAP", "MessageID", "Length", "UE Time", "Comm. TS Diff.",
                  "Message", "ModuleName", "SubName", "PC Time", "User Remarks", "SFN"});
    requests["Source ID"] = -1; // not wanted
    // One converter serves all four messages because it remembers the previous time stamp. The
    // first difference is taken from 0 and gives 4660; the second is 4660 - 100 = 4560, though the
    // time went back.
    CConverterEx converter(0);
    ConversionResult result;
    ASSERT_TRUE(converter.ConvertMessage_DIAG(&data, result, requests));
    const ConversionResult expected = {
        {"Comm Device", "Device 0"},
        {"Diag SAP", "4"},
        {"MessageID", "500"},
        {"Length", "2"},
        {"UE Time", "4660"},
        {"Comm. TS Diff.", "4660"},
        {"Message", "v=7"},
        {"ModuleName", "MODD"},
        {"SubName", "SUBD"},
        {"PC Time", "12:34:56.789"},
        {"SFN", "0000"},
    };
    EXPECT_EQ(result, expected);

    // The next message: the difference to the previous time stamp, either way round.
    auto next = MakeMessage(1, 1, Frame(501, B({1, 2})), 100);
    data.m_pMessage = next.get();
    result.clear();
    ASSERT_TRUE(converter.ConvertMessage_DIAG(&data, result, requests));
    EXPECT_EQ(result.at("Comm. TS Diff."), "4560");
    // A structure without a name: " - " and the payload after it.
    EXPECT_EQ(result.at("Message"), " - 01 02 ");

    auto bad = MakeMessage(1, 1, Frame(502, B({1, 0})), 100);
    data.m_pMessage = bad.get();
    result.clear();
    ASSERT_TRUE(converter.ConvertMessage_DIAG(&data, result, requests));
    EXPECT_EQ(result.at("User Remarks"), "Error in Data");

    auto unknown = MakeMessage(1, 1, Frame(9999, B({0xAB})), 4660);
    data.m_pMessage = unknown.get();
    result.clear();
    ASSERT_TRUE(converter.ConvertMessage_DIAG(&data, result, requests));
    EXPECT_EQ(result.at("User Remarks"),
              "Report not found in DB - FileID = 0, MessageID = 9999, TimeStamp = 4660");
    EXPECT_EQ(result.at("Message"), "0F 27 00 00 01 00 00 00 AB ");
    // Here a missing record leaves the column out, where ConvertMessage gives an empty text for
    // its module column.
    EXPECT_EQ(result.count("ModuleName"), 0u);
}

TEST_F(DirectConversionTest, RawMessagesIntoTitledColumns) {
    // Direction 3 takes the device from the mask, where bit n stands for device n - 1: 1 << 3 is
    // Device 2. With no bit set there is no device.
    const struct {
        int direction;
        int mask;
        const char* device;
    } cases[] = {{1, 0, "Device 0"}, {3, 1 << 3, "Device 2"}, {3, 0, "No Device"}};
    CConverterEx converter(0);
    for (const auto& c : cases) {
        auto message = MakeMessage(0, c.direction, Bytes(std::string("hi\0", 3)));
        message->m_DeviceMask = c.mask;
        message->m_PCTime.m_time = SYSTEMTIME{2024, 5, 5, 17, 1, 2, 3, 4};
        MessageConversionData data;
        data.m_pMessage = message.get();
        ConversionResult result;
        ASSERT_TRUE(converter.ConvertMessage_RAW(&data, result,
                                                 Requests({"Comm Device", "PC Time", "Message"})));
        const ConversionResult expected = {
            {"Comm Device", c.device}, {"PC Time", "01:02:03.004"}, {"Message", "hi"}};
        EXPECT_EQ(result, expected) << c.direction << "/" << c.mask;
    }
    auto empty = MakeMessage(0, 1, {});
    MessageConversionData data;
    data.m_pMessage = empty.get();
    ConversionResult result;
    EXPECT_FALSE(converter.ConvertMessage_RAW(&data, result, Requests({"Message"})));
}

TEST_F(DirectConversionTest, ColumnGetters) {
    CConverterEx converter(0);
    const ColumnRequests all =
        Requests({"DSP Opcode", "Set ID", "Sub Opcode", "Source Task ID", "Target Task ID",
                  "Channel ID", "Extra Data", "Frame Number", "Copy Type"});
    const struct {
        const char* title;
        // The getters take different arguments; each lambda fills in its own, so that one loop can
        // check the wanted, the unwanted and the absent request for all of them.
        std::function<int(FieldStruct&, const ColumnRequests&)> get;
        const char* expected;
    } cases[] = {
        {"DSP Opcode",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetDSPOpcode(f, 0x12, 4, r);
         },
         "0x0012  [Len = 4]"},
        {"Set ID",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetSetID(f, "Set", 0x1F, r);
         },
         "Set [0x1F]"},
        {"Sub Opcode",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetSubOpcode(f, "Op", 0xA, 3, r);
         },
         "Op [0xA] [Len = 3]"},
        {"Source Task ID",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetSourceTaskID(f, 1, r);
         },
         "CEMM_TASK_ID [1]"},
        {"Target Task ID",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetTargetTaskID(f, 6, r);
         },
         "Unrecognized TaskID - 6"},
        {"Channel ID",
         [&](FieldStruct& f, const ColumnRequests& r) {
             // 0x1FF is 511 but the column shows 255: the value is kept within one byte.
             return converter.GetChannelID(f, 0x1FF, r);
         },
         "255"},
        {"Extra Data",
         [&](FieldStruct& f, const ColumnRequests& r) { return converter.GetExtraData(f, 5, r); },
         "DIAG Counter=5."},
        {"Frame Number",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetFrameNumber(f, 4000000000u, r);
         },
         "4000000000"},
        {"Copy Type",
         [&](FieldStruct& f, const ColumnRequests& r) {
             return converter.GetCopyType(f, CConverterEx::m_strCopyTypes[2], r);
         },
         "UNKNOWN"},
    };
    for (const auto& c : cases) {
        FieldStruct field;
        EXPECT_EQ(c.get(field, all), 1) << c.title;
        EXPECT_EQ(field.m_strTitle, c.title);
        EXPECT_EQ(field.m_strValue, c.expected) << c.title;
        ColumnRequests unwanted;
        unwanted[c.title] = -1;
        // One structure goes through both refusals, so an empty title at the end shows that
        // neither wrote to it.
        FieldStruct untouched;
        EXPECT_EQ(c.get(untouched, unwanted), 0) << c.title;
        EXPECT_EQ(c.get(untouched, ColumnRequests{}), 0) << c.title;
        EXPECT_EQ(untouched.m_strTitle, "");
    }
}

} // namespace
