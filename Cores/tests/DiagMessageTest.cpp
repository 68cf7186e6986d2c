// Payload decoders: header fields of hand-built packed frames by length and direction, the
// message type of every SAP, the device of command echoes, text lines and the 16-bit length.
#include "Cores/dispatch/KEVOMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Word 0 = 0x123481A5, word 1 = 0x9A3C5B78, then two argument bytes.
const Bytes kFrame = {0xA5, 0x81, 0x34, 0x12, 0x78, 0x5B, 0x3C, 0x9A, 0xEE, 0xFF};

// Cuts the frame after n bytes to test headers that end early; n must not exceed the 10 bytes of
// kFrame.
Bytes Prefix(size_t n) {
    return Bytes(kFrame.begin(), kFrame.begin() + n);
}

// On the heap: a copy would start a fresh device mask.
std::unique_ptr<CKEVOMessage> Frame(const Bytes& payload, int direction, int device = 2,
                                    int mask = 2046) {
    auto m =
        std::make_unique<CKEVOMessage>(1, direction, device, const_cast<uint8_t*>(payload.data()),
                                       static_cast<int>(payload.size()), 1, 1);
    // Replaces whatever mask the constructor has set, so a case fully controls the device
    // selection.
    m->m_DeviceMask = mask;
    return m;
}

} // namespace

// Fields appear as soon as the payload is long enough to hold them, and their place depends on the
// direction. The short prefixes end inside the header and pin down at which length a field stops
// being 0.
TEST(DiagMessage, PackedFrameFields) {
    struct Case {
        const char* what;
        Bytes payload;
        int direction;
        int mask;
        uint8_t sap;
        // From the target this is the whole first word, 0x123481A5. In the other direction it is
        // only the low 16 bits, 0x81A5.
        uint32_t msgId;
        // From the target it is the first word shifted right by 19: 0x123481A5 gives 0x246. In an
        // echo it is the 32-bit value in bytes 2 to 5, 34 12 78 5B, so 0x5B781234, and a 5-byte
        // payload is still too short for it.
        uint32_t moduleId;
        uint16_t counter;
        // The upper half of word 0 gives the low 16 bits, 0x1234, and the low half of byte 5 the
        // four bits above them: 0x5B adds 0xB0000, which makes 0xB1234.
        uint32_t frame;
        // The low 12 bits of word 1, so 0x9A3C5B78 gives 0xB78. It is reported as the frame states
        // it, even though two argument bytes follow.
        uint16_t argLen;
        // Bits 16 to 19 of word 1: the 0xC in 0x9A3C5B78.
        uint16_t debugLevel;
        // The header bytes really present, 8 at most, so a cut frame has a shorter header and no
        // data.
        uint16_t headerLen;
        // Counted from the payload, 10 - 8 = 2, and not taken from the length stated in the frame.
        uint16_t dataLen;
        uint8_t msgType;
        uint8_t src, dst;
        // From the target it is the device given to the constructor, 2, whatever the mask says.
        // Otherwise the mask decides: bit 4 gives device 3. The mask 2046 has bits 1 to 10 set and
        // gives 0, as does mask 1, and an empty mask gives -1.
        int device;
        bool print;
    };
    const Case cases[] = {
        // clang-format off
        // what, payload, direction, mask, then: SAP, message id, module id, counter, frame,
        // argument length, debug level, header length, data length, type, source, destination,
        // device, printed
        {"empty, from target", {}, 1, 2046,
         0, 0,          0,          0,      0,       0,     0,   0, 0, 0x80, 0,    0xFF, 2,  false},
        {"3 bytes, from target", Prefix(3), 1, 2046,
         5, 0,          0,          0,      0,       0,     0,   3, 0, 0x82, 0,    0xFF, 2,  false},
        {"4 bytes, from target: frame number without byte 5", Prefix(4), 1, 2046,
         5, 0x123481A5, 0x246,      0x1234, 0x1234,  0,     0,   4, 0, 0x82, 0,    0xFF, 2,  false},
        {"7 bytes, from target", Prefix(7), 1, 2046,
         5, 0x123481A5, 0x246,      0x1234, 0xB1234, 0,     0,   7, 0, 0x82, 0,    0xFF, 2,  false},
        {"8 bytes, from target", Prefix(8), 1, 2046,
         5, 0x123481A5, 0x246,      0x1234, 0xB1234, 0xB78, 0xC, 8, 0, 0x82, 0,    0xFF, 2,  false},
        {"10 bytes, from target", kFrame, 1, 0,
         5, 0x123481A5, 0x246,      0x1234, 0xB1234, 0xB78, 0xC, 8, 2, 0x82, 0,    0xFF, 2,  false},
        {"5 bytes, echo: no module id yet", Prefix(5), 3, 2046,
         5, 0x81A5,     0,          0,      0,       0,     0,   5, 0, 0xFF, 0xFF, 0,    0,  false},
        {"10 bytes, echo to device 3", kFrame, 3, 1 << 4,
         5, 0x81A5,     0x5B781234, 0,      0,       0xB78, 0xC, 8, 2, 0xFF, 0xFF, 0,    3,  false},
        {"echo, mask 2046", kFrame, 3, 2046,
         5, 0x81A5,     0x5B781234, 0,      0,       0xB78, 0xC, 8, 2, 0xFF, 0xFF, 0,    0,  false},
        {"echo, mask 1", kFrame, 3, 1,
         5, 0x81A5,     0x5B781234, 0,      0,       0xB78, 0xC, 8, 2, 0xFF, 0xFF, 0,    0,  false},
        {"echo, mask 0: no device, printed", kFrame, 3, 0,
         5, 0x81A5,     0x5B781234, 0,      0,       0xB78, 0xC, 8, 2, 0xFF, 0xFF, 0,    -1, true},
        {"direction 0 is always printed", kFrame, 0, 1 << 2,
         5, 0x81A5,     0x5B781234, 0,      0,       0xB78, 0xC, 8, 2, 0xFF, 0xFF, 0,    1,  true},
        // clang-format on
    };
    for (const Case& c : cases) {
        // Names the case in each failure message, as all cases share the same checks.
        SCOPED_TRACE(c.what);
        auto owned = Frame(c.payload, c.direction, 2, c.mask);
        CKEVOMessage& m = *owned;
        EXPECT_EQ(m.GetDiagSap(), c.sap);
        EXPECT_EQ(m.GetFullDiagSap(), c.sap);
        EXPECT_EQ(m.GetMsgId(), c.msgId);
        EXPECT_EQ(m.GetModuleID(false), c.moduleId);
        EXPECT_EQ(m.GetMsgCtr(), c.counter);
        EXPECT_EQ(m.GetFrameNum(), c.frame);
        EXPECT_EQ(m.GetArgLen(), c.argLen);
        EXPECT_EQ(m.GetDebugLevel(), c.debugLevel);
        EXPECT_EQ(m.GetHeaderLen(), c.headerLen);
        EXPECT_EQ(m.GetDataLen(), c.dataLen);
        // The arguments start right after the header; nothing there gives null.
        EXPECT_EQ(m.GetData(0), c.dataLen ? m.GetPayload() + c.headerLen : nullptr);
        EXPECT_EQ(m.GetMsgType(), c.msgType);
        EXPECT_EQ(m.GetSrcId(), c.src);
        EXPECT_EQ(m.GetDstId(), c.dst);
        EXPECT_EQ(m.GetDevice(), c.device);
        EXPECT_EQ(m.IsPrintMessage(), c.print);
        // A fixed 2 words, even for an empty payload, unlike GetHeaderLen, which shrinks with the
        // bytes present.
        EXPECT_EQ(m.GetHeaderLen_DW(), 2);
        EXPECT_EQ(m.GetService(), 0xFF);
        EXPECT_EQ(m.GetPriority(), 0);
        EXPECT_EQ(m.GetExtraData(), 0);
        // One byte is enough to count as valid; a complete header is not required.
        EXPECT_EQ(m.IsValidMessage(), !c.payload.empty());
        EXPECT_EQ(m.IsClientMatch(0), !c.payload.empty());
        EXPECT_FALSE(m.IsApp());
        EXPECT_FALSE(m.IsMessageTypeDiag());
    }
}

TEST(DiagMessage, MessageTypeOfEverySap) {
    // From the target, indexed by SAP; towards it only SAP 6 has a type of its own.
    const uint8_t fromTarget[16] = {0x80, 0xFF, 0xFF, 0xFF, 0x80, 0x82, 0xFF, 0x82,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int sap = 0; sap < 16; ++sap) {
        SCOPED_TRACE(sap);
        Bytes payload = kFrame;
        // The upper four bits are all set to show that the SAP is read from the lower four alone:
        // SAP 5 is sent as 0xF5.
        payload[0] = static_cast<uint8_t>(0xF0 | sap);
        EXPECT_EQ(Frame(payload, 1)->GetMsgType(), fromTarget[sap]);
        EXPECT_EQ(Frame(payload, 3)->GetMsgType(), sap == 6 ? 0x31 : 0xFF);
    }
}

TEST(DiagMessage, LongPayloadAndTrailer) {
    // Longer than a 16-bit length can express, which separates the getters that return 16 bits
    // from the code that works with the true size.
    Bytes big(70000, 0x11);
    // The trailer is the last four bytes: the value, low byte first, so 34 12 is 0x1234, then the
    // two marker bytes 0x55 and 0x9D.
    big[69996] = 0x34;
    big[69997] = 0x12;
    big[69998] = 0x55;
    big[69999] = 0x9D;
    auto owned = Frame(big, 1);
    CKEVOMessage& m = *owned;
    // The length is cut to 16 bits, 4464 here. The data length below takes the 8 header bytes off
    // that, which gives 4456.
    EXPECT_EQ(m.GetDataBufferLen(), 70000 - 65536);
    EXPECT_EQ(m.GetDataLen(), 70000 - 65536 - 8);
    EXPECT_EQ(m.GetExtraData(), 0x1234) << "the trailer is found at the true end";
    EXPECT_EQ(Frame(big, 3)->GetExtraData(), 0) << "only messages from the target carry it";

    // These payloads are too short for a header, so the trailer is looked for independently of the
    // frame fields.
    struct Case {
        Bytes tail;
        uint16_t extra;
    };
    const Case cases[] = {
        {{0x34, 0x12, 0x55, 0x9D}, 0x1234}, // exactly the trailer
        {{0x34, 0x12, 0x56, 0x9D}, 0},      // wrong marker byte
        {{0x34, 0x12, 0x55, 0x9E}, 0},
        {{0x12, 0x55, 0x9D}, 0}, // shorter than 4 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail.size());
        EXPECT_EQ(Frame(c.tail, 1)->GetExtraData(), c.extra);
    }
}

TEST(DiagMessage, DataOffsetCannotWrap) {
    Bytes payload(16, 0x22);
    auto owned = Frame(payload, 1);
    CKEVOMessage& m = *owned;
    // 16 bytes less the header leave offsets 0 to 7, so 7 is the last byte of the payload and 8 is
    // already past its end.
    EXPECT_EQ(m.GetData(7), m.GetPayload() + 15);
    EXPECT_EQ(m.GetData(8), nullptr);
    EXPECT_EQ(m.GetData(0xFFFFFFF8u), nullptr) << "8 + offset wraps to 0 in 32 bits";
    // Added to the header length in 32 bits this would wrap to 7, a position inside the payload.
    EXPECT_EQ(m.GetData(0xFFFFFFFFu), nullptr);
}

TEST(DiagMessage, TextLineAndDefaultDecoder) {
    const char* text = "AT+CFUN=1";
    // Protocol 0 makes this a text line. The length 10 counts the terminating zero after the nine
    // characters.
    CKEVOMessage line(0, 1, 0, reinterpret_cast<uint8_t*>(const_cast<char*>(text)), 10, 1, 1);
    EXPECT_EQ(line.GetDiagMessageType(), 4);
    EXPECT_TRUE(line.IsMessageTypeString());
    // Without a header the data starts at the first payload byte and covers all of it.
    EXPECT_EQ(line.GetHeaderLen(), 0);
    EXPECT_EQ(line.GetData(0), line.GetPayload());
    EXPECT_EQ(line.GetDataLen(), 10);
    EXPECT_EQ(line.GetDiagSap(), 0);
    EXPECT_EQ(line.GetMsgType(), 0);
    EXPECT_EQ(line.GetSrcId(), 0);
    EXPECT_EQ(line.GetDstId(), 0);
    EXPECT_TRUE(line.IsValidMessage());
    std::string remark = "old";
    EXPECT_FALSE(line.GetUserRemark(remark));
    // A missing remark also empties the caller's text.
    EXPECT_TRUE(remark.empty());

    auto owned = Frame(kFrame, 1);
    CKEVOMessage& sub = *owned;
    // Set after construction, and the getters below follow it: the same frame that had an id and
    // an 8-byte header now answers with defaults.
    sub.m_SubProtocol = 1;
    EXPECT_EQ(sub.GetMsgId(), 0u);
    EXPECT_EQ(sub.GetHeaderLen(), 0);
    EXPECT_EQ(sub.GetService(), 0xFF);
    EXPECT_EQ(sub.GetMsgType(), 0);
    EXPECT_FALSE(sub.IsValidMessage());
    // The number and the PC time belong to the message itself, so they remain available when the
    // payload isn't decoded.
    EXPECT_EQ(sub.GetMessageNumber(), sub.m_MessageNumber);
    // Compares addresses: the getter returns a reference to the member and not a copy.
    EXPECT_EQ(&sub.GetPCTimeStamp(), &sub.m_PCTime);
}
