// The generated logs of the tools and benches: records the log reader takes back, numbers past
// 2^32 with and without holes, an index the lookups accept, and texts the decoder builds from
// the generated database.
#include "tools/loggen/LogGenerator.h"

#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"

#include "DecodingTestSupport.h"

#include <string>
#include <vector>

using namespace decoding_test;

namespace {

class LogGeneratorTest : public CDecodingTest {};

TEST_F(LogGeneratorTest, RecordsNumbersIndexAndTextsAgree) {
    struct Case {
        const char* name;
        uint64_t first;
        bool gaps;
    };
    for (const Case& c :
         {Case{"plain", 1, false}, Case{"past 2^32 with holes", (1ull << 32) - 5, true}}) {
        SCOPED_TRACE(c.name);
        LogGenerator::Options o;
        o.logPath = Home() / (std::string(c.name) + "/a.vtq");
        o.reportsPath = Home() / (std::string(c.name) + "/reports.txt");
        o.count = 300;
        o.first = c.first;
        o.gaps = c.gaps;
        o.databaseRecords = 40;
        LogGenerator::Result result;
        std::string error;
        ASSERT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        EXPECT_EQ(result.firstNumber, c.first);
        EXPECT_EQ(result.lastNumber, LogGenerator::NumberOf(299, o));
        ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(o.reportsPath), 1);

        CLogFile log;
        ASSERT_EQ(log.Open(o.logPath, 0, 0, 1), 1);
        EXPECT_EQ(log.GetHeaderPosition(), result.headerOffset);
        CDevInf device;
        ASSERT_TRUE(log.GetLogFileHeader()->GetDeviceInf(0, device));
        EXPECT_EQ(device.m_protocol, PROTOCOL_DIAG);
        CLogDescrFile index;
        ASSERT_EQ(index.Open(o.logPath, 0, 0, 0), 1);
        CKEVOMessage message;
        uint64_t i = 0;
        for (; log.GetNextMessage(message); ++i) {
            ASSERT_EQ(message.m_MessageNumber, LogGenerator::NumberOf(i, o));
            const int record = LogGenerator::RecordOf(i, o.databaseRecords);
            EXPECT_FALSE(ReportsGenerator::IsCommand(record));
            CMessageReaderEx reader(&message);
            std::string text;
            ASSERT_TRUE(reader.GetDataStr(text));
            EXPECT_EQ(text, "v0 item " + std::to_string(record) + ": value " +
                                std::to_string(-static_cast<int>(i % 140)) + ", count " +
                                std::to_string(i) + ", name " + LogGenerator::NameOf(i));
        }
        EXPECT_EQ(i, 300u);
        log.Close();
        // The element of a number points at its record.
        const uint64_t number = LogGenerator::NumberOf(123, o);
        uint64_t found = 0;
        const uint64_t offset = index.GetMsgPosition(number, found, nullptr, true);
        EXPECT_EQ(found, number);
        ASSERT_EQ(log.Open(o.logPath, 0, 0, 1), 1);
        log.Seek(static_cast<int64_t>(offset), Platform::File::begin);
        ASSERT_EQ(log.GetNextMessage(message), 1);
        EXPECT_EQ(message.m_MessageNumber, number);
        log.Close();
        CConverterManager::DeleteInstance(0);
    }
}

TEST(LogGenerator, RefusesWhatItCannotWrite) {
    LogGenerator::Options o;
    o.count = 1;
    LogGenerator::Result result;
    std::string error;
    EXPECT_FALSE(LogGenerator::Generate(o, result, error));
    o.logPath = "/proc/none/a.vtq";
    EXPECT_FALSE(LogGenerator::Generate(o, result, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

} // namespace
