// Message reader: the choice of the text decoder, display options, time-stamp differences and
// trace names.
#include "Cores/decoding/MessageReaderEx.h"

#include "DecodingTestSupport.h"

#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

using namespace decoding_test;

namespace {

// Each test starts with the fixture database loaded, so ids such as 2001, 2002 and 8002 have
// records, while 9999 stands for an id without one.
class MessageReaderTest : public CDecodingTest {
protected:
    void SetUp() override {
        CDecodingTest::SetUp();
        LoadFixtureDatabase();
    }
};

// The id alone does not decide. 2001 has its record when it comes from the target and gets the
// error decoder when echoed; 1102 behaves the other way round. Hex mode overrides the text and
// sub-protocol decoders, and a null message still yields a decoder object.
TEST_F(MessageReaderTest, PicksTheDecoderByKindAndRecord) {
    const auto text = [] { return MakeMessage(0, 1, Bytes("line")); };
    const auto sub = [] {
        auto m = MakeMessage(1, 1, Frame(2001, Le32({1, 2})));
        // The frame carries id 2001, which has a record, yet the sub-protocol wins: the expected
        // decoder is CErrorMessageEx, not the CDiagMessageDiagEx that a plain report 2001 gets.
        m->m_SubProtocol = 3;
        return m;
    };
    // Each row owns its message, so the array must outlive the readers that are handed raw
    // pointers, and the loop has to take rows by reference because unique_ptr cannot be copied.
    const struct {
        const char* name;
        std::unique_ptr<CKEVOMessage> message;
        bool hexMode;
        const std::type_info& decoder;
    } cases[] = {
        {"textLine", text(), false, typeid(CStringMessageEx)},
        {"textLineInHexMode", text(), true, typeid(CDiagMessageHexEx)},
        {"subProtocol", sub(), false, typeid(CErrorMessageEx)},
        {"subProtocolInHexMode", sub(), true, typeid(CDiagMessageHexEx)},
        {"report", Report(2001, Le32({1, 2})), false, typeid(CDiagMessageDiagEx)},
        {"pollingReport", Report(8002, Le32({1})), false, typeid(CDiagMessageDiagPollingEx)},
        {"unknownReport", Report(9999, Le32({1})), false, typeid(CDiagMessageDiagErrorEx)},
        // A command id sent by the target is no report.
        {"commandIdFromTarget", Report(1102, Le32({1})), false, typeid(CDiagMessageDiagErrorEx)},
        {"commandEcho", MakeMessage(1, 3, Frame(1102, Bytes("AT"))), false,
         typeid(CDiagMessageDiagEx)},
        {"reportIdEchoed", MakeMessage(1, 3, Frame(2001, Bytes("AT"))), false,
         typeid(CDiagMessageDiagErrorEx)},
        {"noMessage", nullptr, false, typeid(CdumyMessageEx)},
    };
    for (const auto& c : cases) {
        CMessageReaderEx reader;
        // The mode is in place before the message is handed over; switching it with a message
        // already set is not covered here.
        reader.SetHexDisplayMode(c.hexMode);
        reader.SetMessage(c.message.get());
        CDiagMessageEx* decoder = reader.GetDecoder();
        // This has to stop the test on null, since typeid on a dereferenced null pointer throws
        // std::bad_typeid.
        ASSERT_NE(decoder, nullptr) << c.name;
        // Dereferencing gives the dynamic type; typeid of the pointer itself would compare the
        // static type and never match.
        EXPECT_EQ(typeid(*decoder), c.decoder) << c.name;
        EXPECT_EQ(reader.GetMessage(), c.message.get()) << c.name;
    }
}

TEST_F(MessageReaderTest, ADecoderStartsAfreshForEveryMessage) {
    // One reader through messages of alternating kinds: nothing of a previous message stays.
    auto rsrp = Report(2001, Le32({static_cast<uint32_t>(-90), 12}));
    auto psm = Report(2002, Le32({3}));
    auto line = MakeMessage(0, 1, Bytes("text"));
    auto unknown = Report(9999, {0xAB});
    MessageConversionData data;
    data.m_pMessage = rsrp.get();
    CMessageReaderEx reader;
    std::string text;

    reader.SetMessage(&data);
    // Lets the decoder produce output for the first report, so that the empty raw data expected
    // after the switch to the psm report means something.
    reader.GetDataHexStr(text);
    ASSERT_EQ(reader.GetDecoder()->GetConversionData(), &data);
    reader.SetMessage(line.get());
    EXPECT_EQ(reader.GetDecoder()->GetConversionData(), nullptr);
    // Back to a report with a record, the same kind as the first one. Conversion data left over
    // from that message would show up here, where the text line in between, which uses another
    // decoder class, might hide it.
    reader.SetMessage(psm.get());
    EXPECT_EQ(reader.GetDecoder()->GetConversionData(), nullptr);
    reader.GetCurrentRawData(text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(reader.GetDataStr(text));
    EXPECT_EQ(text, "psm state:3");
    EXPECT_TRUE(reader.GetSubNameStr(text));
    EXPECT_EQ(text, "PhyPsmState");
    reader.SetMessage(unknown.get());
    EXPECT_FALSE(reader.GetSubNameStr(text));
    reader.SetMessage(rsrp.get());
    EXPECT_TRUE(reader.GetDataStr(text));
    // The value -90 travels as the word 0xFFFFFFA6 and is printed as signed. The unknown report
    // just before had no record, so this also shows that a failed lookup does not stick.
    EXPECT_EQ(text, "rsrp:-90, snr:12");
    // The cast is unchecked and relies on a target report with a record getting a
    // CDiagMessageDiagEx.
    EXPECT_EQ(static_cast<CDiagMessageDiagEx*>(reader.GetDecoder())->GetRecord()->m_messageId,
              2001);
}

TEST_F(MessageReaderTest, ADecoderKeepsItsRecordThroughAReload) {
    auto message = Report(2001, Le32({static_cast<uint32_t>(-90), 12}));
    // The reader must take the message before the reload, because the test is about a record that
    // was already looked up.
    CMessageReaderEx reader(message.get());
    const std::string other = Home() / "other/reports.txt";
    WriteText(other, "EnumVals\n1,2001,0,0,OTHER,Sub,P_INFO,QUILN_TRACE \"other %d\"\n<end>\n");
    ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(other), 1);

    std::string text;
    EXPECT_TRUE(reader.GetDataStr(text));
    EXPECT_EQ(text, "rsrp:-90, snr:12");
    EXPECT_TRUE(reader.GetModuleNameStr(text));
    EXPECT_EQ(text, "PHY_GRAPH");
    CMessageReaderEx fresh(message.get());
    EXPECT_TRUE(fresh.GetDataStr(text));
    // The payload still has two words, but the new format has a single %d, so the 12 does not
    // appear.
    EXPECT_EQ(text, "other -90");
}

TEST_F(MessageReaderTest, ANewReaderHasNoText) {
    CMessageReaderEx reader;
    // Filled beforehand to show that a failing call empties the caller's string instead of leaving
    // it as it was.
    std::string text = "stale";
    EXPECT_FALSE(reader.GetDataStr(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(reader.GetDataBuffer(), nullptr);
    EXPECT_EQ(reader.GetDevice(), -1);
    EXPECT_FALSE(reader.IsFromTarget());
}

// A difference is taken from the stamp remembered by the previous reading, starting at zero: 1000
// - 0, then 1600 - 1000 = 600.
TEST_F(MessageReaderTest, TargetTimeDifferencesWrapAndSkipEchoes) {
    CMessageReaderEx reader;
    auto first = Report(2001, Le32({1, 2}), 1000);
    auto second = Report(2001, Le32({1, 2}), 1600);
    auto third = Report(2001, Le32({1, 2}), 500);
    auto echo = MakeMessage(1, 3, Frame(1102, Bytes("AT")), 900);

    reader.SetMessage(first.get());
    EXPECT_EQ(reader.GetDifTargetTS(), 1000u);
    reader.SetMessage(second.get());
    EXPECT_EQ(reader.GetDifTargetTS(), 600u);
    reader.SetMessage(echo.get());
    std::string text = "stale";
    EXPECT_FALSE(reader.GetDifTargetTSStr(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(reader.GetDifAppTS(), 0u); // not an application message: memory untouched
    reader.SetMessage(third.get());
    // 500 - 1600 wraps modulo 2^32 to 4294966196. The base is still 1600; had the echo's stamp of
    // 900 been remembered, the result would be 4294966896.
    EXPECT_EQ(reader.GetDifTargetTS(), std::numeric_limits<uint32_t>::max() - 1100u + 1u);

    // The text form formats the difference and moves the memory on.
    reader.InitParams();
    // With format 0 the differences come out as plain decimal text.
    Settings().m_nTimeStampFormat = 0;
    EXPECT_TRUE(reader.GetDifCommTSStr(text));
    EXPECT_EQ(text, "500");
    EXPECT_FALSE(reader.GetDifAppTSStr(text));
    EXPECT_EQ(text, "");
    // Still the third message, with stamp 500: the comm reading counted from zero, and the target
    // reading that follows finds no difference.
    EXPECT_TRUE(reader.GetDifTargetTSStr(text));
    EXPECT_EQ(text, "0");
}

TEST_F(MessageReaderTest, OptionsFromTheSettingsFileAndBackToDefaults) {
    CXmlConfig* config = CXmlConfig::Instance();
    const std::string section = "Tracelens\\DataFormat\\";
    // The stored values all differ from what InitParams sets, so neither half of the test can pass
    // by leaving the options alone.
    config->SetAttribute(section + "RawDataFor", "2");
    config->SetAttribute(section + "RawDataPresentation", "0");
    config->SetAttribute(section + "RawMsgPresentation", "2");
    // The key must be spelled exactly like this: the 1 stored under it is what
    // GetStructPresentation returns after the read.
    config->SetAttribute(section + "StrucruePresentaion", "1");
    config->SetAttribute(section + "LeadingZeros", "false");
    config->SetAttribute(section + "TimeStampTxtFormat", "1");

    CMessageReaderEx reader;
    EXPECT_EQ(reader.GetTimeStampFormat(), 0);
    reader.InitParamsFromIni();
    EXPECT_EQ(reader.GetRawFormat(), 2);
    EXPECT_EQ(reader.GetRawPresentation(), 0);
    // Two defaults exist for this option: 2 when the settings lack the key, 0 after construction
    // or InitParams.
    EXPECT_EQ(reader.GetTimeStampFormat(), 2); // missing: its default
    EXPECT_EQ(reader.GetRawMessagePresentation(), 2);
    EXPECT_EQ(reader.GetStructPresentation(), 1);
    EXPECT_EQ(reader.GetHexadecimalLeadingZerosState(), 0);
    EXPECT_EQ(reader.GetTimeStampTextFormat(), 1);

    reader.SetHexDisplayMode(true);
    reader.SetFrameNumberFormat(1);
    reader.SetOfflineMode(1);
    // The settings still hold the values from above, so getting 0 for the raw format instead of 2
    // shows that InitParams does not consult them.
    reader.InitParams();
    EXPECT_EQ(reader.GetRawFormat(), 0);
    EXPECT_EQ(reader.GetRawPresentation(), 1);
    EXPECT_EQ(reader.GetTimeStampFormat(), 0);
    EXPECT_EQ(reader.GetRawMessagePresentation(), 0);
    EXPECT_EQ(reader.GetStructPresentation(), 0);
    EXPECT_EQ(reader.GetHexadecimalLeadingZerosState(), 1);
    EXPECT_EQ(reader.GetTimeStampTextFormat(), 0);
    EXPECT_FALSE(reader.GetIsHexDisplayMode());
    EXPECT_EQ(reader.GetFrameNumberFormat(), 0);
    EXPECT_EQ(reader.GetOfflineMode(), 0);
}

// The name is built from client, module and sub name joined by underscores. Without a record the
// last two are empty but the separators stay, hence "Comm__", and the call returns false although
// it has written text.
TEST_F(MessageReaderTest, TraceNames) {
    const struct {
        const char* name;
        std::unique_ptr<CKEVOMessage> message;
        bool withClient;
        const char* prefix;
        const char* expected;
        bool ok;
    } cases[] = {
        {"withRecordAndClient", Report(2001, Le32({1, 2})), true, "", "Comm_PHY_GRAPH_SCellRsrpSnr",
         true},
        {"withRecord", Report(2001, Le32({1, 2})), false, "", "PHY_GRAPH_SCellRsrpSnr", true},
        {"noRecordWithClient", Report(9999, Le32({1})), true, "x", "Comm__", false},
        // Without the client, what the caller had stays in front.
        {"noRecordKeepsThePrefix", Report(9999, Le32({1})), false, "x", "x_", false},
    };
    for (const auto& c : cases) {
        CMessageReaderEx reader(c.message.get());
        std::string text = c.prefix;
        EXPECT_EQ(reader.GetTraceNameStr(text, c.withClient), c.ok) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST_F(MessageReaderTest, HeaderFieldsComeFromTheMessage) {
    // Word 0: SAP 5, module id 3 in bits 19-28, a counter in bytes 2-3.
    const uint32_t word0 = 5u | (0x0102u << 8) | (3u << 19);
    auto message = MakeMessage(1, 1, Frame(word0, Word1(4, 2), Le32({7})), 0xABCD);
    CMessageReaderEx reader(message.get());
    EXPECT_EQ(reader.GetMsgId(), word0);
    // word0 is 0x00190205, so the counter reads 0x19, or 25. It overlaps the module id: 3 << 19
    // contributes 0x18 and the 0x0102 field spills the remaining 1 into bit 16.
    EXPECT_EQ(reader.GetMsgCtr(), (word0 >> 16) & 0xFFFF); // bytes 2-3
    EXPECT_EQ(reader.GetModuleID(false), (word0 >> 19) & 0x3FF);
    EXPECT_EQ(reader.GetDiagSap(), 5);
    EXPECT_EQ(reader.GetMsgType(), 0x82);
    EXPECT_EQ(reader.GetDebugLevel(), 2);
    EXPECT_EQ(reader.GetTargetTs(), 0xABCDu);
    // The message's one stamp answers for both target and comm time, while the application time
    // stays 0 because this is no application message.
    EXPECT_EQ(reader.GetCommTS(), 0xABCDu);
    EXPECT_EQ(reader.GetAppTS(), 0u);
    EXPECT_EQ(reader.GetDataLen(), 4);
    // The buffer length counts the two 4-byte header words as well: 8 + 4 = 12, against 4 for the
    // payload alone.
    EXPECT_EQ(reader.GetDataBufferLen(), 12);
    EXPECT_TRUE(reader.IsFromTarget());
    EXPECT_TRUE(reader.IsDiagProtocol());
    EXPECT_TRUE(reader.IsValidMessage());
    EXPECT_FALSE(reader.IsApp());
    EXPECT_EQ(reader.GetClientID(), 0);
}

} // namespace
