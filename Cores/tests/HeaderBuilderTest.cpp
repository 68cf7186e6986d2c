// Target header builder, its two frame layouts, and the signal and task name tables.
#include "Cores/decoding/HeaderBuilderEx.h"
#include "Cores/decoding/SignalNames.h"

#include "DecodingTestSupport.h"

#include <array>
#include <string>
#include <vector>

using namespace decoding_test;

namespace {

using Header = std::array<uint8_t, 12>;

TEST(NameTablesTest, SignalTableHoldsEveryRowInOrder) {
    // The size counts the end marker, so the marker sits at size - 1 and the last real row at size
    // - 2.
    EXPECT_EQ(g_SignalTableSize, 483u + 1u);
    EXPECT_EQ(g_SignalIds[g_SignalTableSize - 1], kNameTableEnd);
    EXPECT_STREQ(g_SignalNames[0], "AT_CMD_SIGNAL_BASE");
    EXPECT_STREQ(g_SignalNames[g_SignalTableSize - 2], "PS_L1_SIGNAL_END");
    EXPECT_EQ(g_TaskTableSize, 9u + 1u);
}

// An id that occurs twice resolves to the row that comes first in the table, so reordering rows
// can change a name. Ids without a row, such as 0x1234, get a fixed text instead of a null
// pointer.
TEST(NameTablesTest, LookupsTakeTheFirstRowOrTheUnknownName) {
    const struct {
        uint16_t id;
        const char* name;
    } signals[] = {
        {0x0900, "AT_CMD_SIGNAL_BASE"},
        {0x0901, "SIG_AT_CMD_STR_REQ"},
        {0x1234, "UNKNOWN SIGNAL"},
        {0x3000, "PS_Ll_SIGNAL_BASE"}, // listed again later under another name
        {0x1900, "SIG_CEUP_BASE"},
        {0x0101, "SIG_HIB_TIMER_EXPIRY"},
        {0x30FF, "PS_L1_SIGNAL_END"},
        {0xFFFF, "UNKNOWN SIGNAL"},
    };
    for (const auto& s : signals)
        EXPECT_STREQ(GetSignalName(s.id), s.name) << std::hex << s.id;

    // Task ids have gaps: 6 and 11 have no row although 5, 7 and 10 do, so the id cannot serve as
    // an index into the table.
    const struct {
        uint16_t id;
        const char* name;
    } tasks[] = {{0, "CCM_TASK_ID"},   {5, "UICC_DRV_TASK_ID"},   {6, "UNKNOWN TASK"},
                 {7, "CEPHY_TASK_ID"}, {10, "NUM_OF_REAL_TASKS"}, {11, "UNKNOWN TASK"}};
    for (const auto& t : tasks)
        EXPECT_STREQ(GetTaskName(t.id), t.name) << t.id;
}

struct TargetHeaderCase {
    const char* name;
    int type;
    stDiagHeaderParams params;
    Header expected;
};

// The words are built from the bytes 0x11 to 0x66 in rising order, so a swapped or misplaced byte
// is visible in the expected header. The alternative word uses 0x77 and 0x88 to tell the two forms
// apart.
stDiagHeaderParams Params(int direction, bool alt, bool frame2, int32_t frame2Num = 0,
                          uint8_t altByte5 = 0) {
    stDiagHeaderParams p;
    p.m_nDirection = direction;
    p.m_wWord1 = 0x2211;
    p.m_wWord2 = 0x4433;
    p.m_wWord3 = 0x6655;
    p.m_wAltWord1 = 0x8877;
    p.m_byAltByte5 = altByte5;
    p.m_nFrame2Num = frame2Num;
    p.m_bAltForm = alt;
    p.m_bFrame2 = frame2;
    p.m_byFill = 0x11;
    return p;
}

class TargetHeaderTest : public ::testing::TestWithParam<TargetHeaderCase> {};

TEST_P(TargetHeaderTest, WritesTheTwelveBytes) {
    const TargetHeaderCase& c = GetParam();
    CHeaderBuilderEx builder(c.type);
    Header out;
    // No expected header contains 0xEE, so a byte the builder leaves unwritten makes the
    // comparison fail.
    out.fill(0xEE);
    stDiagHeaderParams params = c.params;
    EXPECT_EQ(builder.BuildTargetHeader(out.data(), 12, params), 12);
    EXPECT_EQ(out, c.expected);
}

// Direction 1 sets bit 15 of the little-endian first word and the second frame sets bit 14. For
// 0x5A3C1 the low byte 0xC1 is shifted left by four, giving 0xC000 + 0xC10 = 0xCC10, stored as 10
// CC. Byte 4 takes the next eight bits, 0xA3, and byte 5 carries the top 5 in its high half, so
// 0x03 there becomes 0x53. The alternative form replaces bytes 2, 3 and 5. The service layout
// ignores both flags and varies only with the direction, 0x8001 against 0x0001.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TargetHeaderTest,
    ::testing::Values(
        // Second frame number 0x5A3C1: bits 0-7 in the first word, then bytes 4 and 5.
        TargetHeaderCase{"diagFrame2",
                         1,
                         Params(1, false, true, 0x5A3C1),
                         {0x10, 0xCC, 0x11, 0x22, 0xA3, 0x50, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"diagPlain",
                         1,
                         Params(0, false, false),
                         {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"diagNegativeDirection",
                         1,
                         Params(-1, false, false),
                         {0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"diagAlternative",
                         1,
                         Params(1, true, false, 0, 0x99),
                         {0x00, 0x80, 0x77, 0x88, 0x33, 0x99, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"diagAlternativeFrame2",
                         1,
                         Params(1, true, true, 0x5A3C1, 0x03),
                         {0x10, 0xCC, 0x77, 0x88, 0xA3, 0x53, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"serviceToDevice",
                         2,
                         Params(1, true, true, 0x5A3C1, 0x03),
                         {0x01, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}},
        TargetHeaderCase{"serviceDirectionZero",
                         2,
                         Params(0, false, false),
                         {0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x55, 0x66, 0x11, 0x11, 0x11, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderBuilderTest, ShortBuffersAndBuildersWithoutLayoutWriteNothing) {
    // Types 1 and 2 have a layout; 0 and 3 have none and answer 0 even for a buffer of sufficient
    // size.
    for (int type : {1, 2, 0, 3}) {
        CHeaderBuilderEx builder(type);
        std::vector<uint8_t> out(16, 0xEE);
        stDiagHeaderParams params = Params(1, false, false);
        EXPECT_EQ(builder.BuildTargetHeader(out.data(), 11, params), 0) << type;
        EXPECT_EQ(builder.BuildTargetHeader(nullptr, 12, params), 0) << type;
        // This has to be checked before the last call, which does write for types 1 and 2.
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE)) << type;
        EXPECT_EQ(builder.BuildTargetHeader(out.data(), 12, params),
                  type == 1 || type == 2 ? 12 : 0)
            << type;
    }
}

TEST(HeaderBuilderTest, BuildHeaderOfBothLayouts) {
    // Building a header uses just the arguments of the call, so both objects can do without a
    // message and a payload.
    CDiag1MessageDiag diag(nullptr, nullptr, 0, false);
    CDiag1MessageIS service(nullptr, nullptr, 0, false);
    Header out;
    out.fill(0xEE);
    // The diagnostic layout stores 0x6655 in bytes 2 and 3 and the 32-bit value in bytes 4 to 7,
    // low byte first; the other bytes are cleared.
    EXPECT_EQ(diag.BuildHeader(out.data(), 12, 0x44332211, 0x6655, 0, 0, false), 12);
    EXPECT_EQ(out, (Header{0, 0, 0x55, 0x66, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}));
    out.fill(0xEE);
    // The service layout keeps just the low byte 0x11 of the 32-bit value, in byte 1, and sets
    // bytes 2 and 3 to 0xFF. The 0x6655 leaves no trace.
    EXPECT_EQ(service.BuildHeader(out.data(), 12, 0x44332211, 0x6655, 0, 0, false), 12);
    EXPECT_EQ(out, (Header{0, 0x11, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A buffer below 12 bytes is refused.
    std::vector<uint8_t> small(11, 0xEE);
    EXPECT_EQ(diag.BuildHeader(small.data(), 11, 1, 2, 0, 0, false), 0);
    EXPECT_EQ(service.BuildHeader(small.data(), 11, 1, 2, 0, 0, false), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(11, 0xEE));
}

TEST(HeaderBuilderTest, LayoutDecodersReadTheirOwnFields) {
    // SAP 4 from the target: the diagnostic layout is aligned; word 0 byte 1 = 0x22, byte 6 = 7.
    auto fromTarget = MakeMessage(1, 1, Frame(0x00002204, Word1(2, 7), {0xFF, 0xFF}));
    // Both messages carry the same two header words. This one has a single argument byte, which
    // exercises the case of an incomplete opcode.
    auto toTarget = MakeMessage(1, 3, Frame(0x00002204, Word1(2, 7), {0xFF}));
    const auto payloadOf = [](CKEVOMessage& m) {
        return std::pair{m.GetPayload(), static_cast<uint16_t>(m.GetLength())};
    };

    auto [p1, n1] = payloadOf(*fromTarget);
    // The decoder gets plain pointers from get(), so the message stays owned by fromTarget and has
    // to live as long as the decoder is used.
    CDiag1MessageDiag diag(fromTarget.get(), p1, n1, true);
    // The two argument bytes form 0xFFFF. The short opcode is its low ten bits, 0x3FF, while the
    // entire one also keeps bits 13 to 15, which gives 0xE3FF.
    EXPECT_EQ(diag.GetDspOpCode(), 0x3FF);
    EXPECT_EQ(diag.GetEntireDspOpCode(), 0xE3FF);
    EXPECT_TRUE(diag.IsAligned());
    EXPECT_TRUE(diag.IsMessageTypeDiag());
    EXPECT_EQ(diag.GetDiagMessageType(), 1);
    EXPECT_EQ(diag.GetFrame2Num(), 0u); // no decoder has the second frame flag

    auto [p2, n2] = payloadOf(*toTarget);
    CDiag1MessageDiag diagOut(toTarget.get(), p2, n2, false);
    EXPECT_FALSE(diagOut.IsAligned());
    EXPECT_EQ(diagOut.GetDspOpCode(), 0xFF); // one argument byte: the missing one reads 0

    CDiag1MessageIS service(fromTarget.get(), p1, n1, true);
    CDiag1MessageIS serviceOut(toTarget.get(), p2, n2, false);
    // The service number sits in a different place for each direction: byte 6 (7) when the message
    // comes from the target, byte 1 (0x22) when it goes there.
    EXPECT_EQ(service.GetService(), 7);
    EXPECT_EQ(serviceOut.GetService(), 0x22);
    EXPECT_TRUE(service.IsMessageTypeService());
    EXPECT_EQ(service.GetDiagMessageType(), 2);

    // Without argument bytes there is no opcode.
    auto bare = MakeMessage(1, 1, Le32({4, 0}));
    // The length 8 covers exactly the two header words.
    CDiag1MessageDiag bareDiag(bare.get(), bare->GetPayload(), 8, true);
    EXPECT_EQ(bareDiag.GetDspOpCode(), 0);
}

} // namespace
