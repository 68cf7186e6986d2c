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

// Adds nothing to its base. The tests keep their files under Home(), and each of them loads the
// generated database into converter manager 0 and deletes that instance at its end, so that a
// later load starts from a fresh one.
class LogGeneratorTest : public CDecodingTest {};

TEST_F(LogGeneratorTest, RecordsNumbersIndexAndTextsAgree) {
    struct Case {
        const char* name;
        uint64_t first;
        bool gaps;
    };
    // The second case starts at 4294967291, five below 2^32, so the numbers outgrow 32 bits within
    // the first records. A number cut to 32 bits anywhere on the way would show up as a mismatch.
    for (const Case& c :
         {Case{"plain", 1, false}, Case{"past 2^32 with holes", (1ull << 32) - 5, true}}) {
        SCOPED_TRACE(c.name);
        LogGenerator::Options o;
        o.logPath = Home() / (std::string(c.name) + "/a.vtq");
        o.reportsPath = Home() / (std::string(c.name) + "/reports.txt");
        o.count = 300;
        o.first = c.first;
        o.gaps = c.gaps;
        // Fewer records than the 300 messages, so database records are used more than once.
        o.databaseRecords = 40;
        LogGenerator::Result result;
        std::string error;
        ASSERT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        EXPECT_EQ(result.firstNumber, c.first);
        // NumberOf() takes a zero-based index, so 299 names the last of the 300 messages.
        EXPECT_EQ(result.lastNumber, LogGenerator::NumberOf(299, o));
        // The texts further down are decoded from this database, so it has to be loaded before the
        // first message is read.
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
        // i advances only after a message was read, so it ends as the number of messages. A reader
        // that stops early passes the checks inside the loop and is caught by the count after it.
        for (; log.GetNextMessage(message); ++i) {
            ASSERT_EQ(message.m_MessageNumber, LogGenerator::NumberOf(i, o));
            const int record = LogGenerator::RecordOf(i, o.databaseRecords);
            // The text expected below is that of a data record, so RecordOf() must not pick a
            // record number that the reports generator uses for a command.
            EXPECT_FALSE(ReportsGenerator::IsCommand(record));
            CMessageReaderEx reader(&message);
            std::string text;
            ASSERT_TRUE(reader.GetDataStr(text));
            // The value is the negated remainder of the index by 140: message 299 gives 299 - 280
            // = 19 and so the text "value -19, count 299".
            EXPECT_EQ(text, "v0 item " + std::to_string(record) + ": value " +
                                std::to_string(-static_cast<int>(i % 140)) + ", count " +
                                std::to_string(i) + ", name " + LogGenerator::NameOf(i));
        }
        EXPECT_EQ(i, 300u);
        log.Close();
        // The element of a number points at its record.
        const uint64_t number = LogGenerator::NumberOf(123, o);
        uint64_t found = 0;
        // The lookup returns the file offset of the record and puts the number it really met into
        // found. Comparing found with the wanted number rules out a neighbouring element, which
        // matters in the case with holes.
        const uint64_t offset = index.GetMsgPosition(number, found, nullptr, true);
        EXPECT_EQ(found, number);
        ASSERT_EQ(log.Open(o.logPath, 0, 0, 1), 1);
        // The log was just opened again, so the reader stands at its start. Without this seek the
        // next message would be the first one and not number 123 of the sequence.
        log.Seek(static_cast<int64_t>(offset), Platform::File::begin);
        ASSERT_EQ(log.GetNextMessage(message), 1);
        EXPECT_EQ(message.m_MessageNumber, number);
        log.Close();
        // The next case generates its own database and must not decode with this one.
        CConverterManager::DeleteInstance(0);
    }
}

// One message in N is a graph message whose record the database holds beside the generated ones,
// so the graph reader finds the points; the others keep their texts.
TEST_F(LogGeneratorTest, GraphMessagesDecodeFromTheDatabase) {
    LogGenerator::Options o;
    o.logPath = Home() / "graph/a.vtq";
    o.reportsPath = Home() / "graph/reports.txt";
    // 182 messages are 36 groups of five with one graph message each, plus two more. The 36 graph
    // messages make three rounds of twelve, which is why three values of type 1000 are expected at
    // the end.
    o.count = 5 * 12 * 3 + 2; // a cut last round
    o.graphEvery = 5;
    o.databaseRecords = 40;
    LogGenerator::Result result;
    std::string error;
    ASSERT_TRUE(LogGenerator::Generate(o, result, error)) << error;
    ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(o.reportsPath), 1);

    CLogFile log;
    ASSERT_EQ(log.Open(o.logPath, 0, 0, 1), 1);
    CKEVOMessage message;
    uint64_t i = 0, graphs = 0;
    std::vector<int32_t> rsrp;
    for (; log.GetNextMessage(message); ++i) {
        SCOPED_TRACE(i);
        CMessageReaderEx reader(&message);
        std::string text;
        ASSERT_TRUE(reader.GetDataStr(text));
        if (!LogGenerator::IsGraph(i, o.graphEvery)) {
            // rfind with start position 0 can match at the beginning only, so this tests a prefix.
            // The rest of the text is covered by the test above.
            EXPECT_EQ(text.rfind("v0 item " +
                                     std::to_string(LogGenerator::RecordOf(i, o.databaseRecords)) +
                                     ": value ",
                                 0),
                      0u)
                << text;
            continue;
        }
        const uint64_t g = LogGenerator::GraphIndexOf(i, o.graphEvery);
        // The graph indexes must run 0, 1, 2 and so on in file order. The counter moves here and
        // so gives the total checked after the loop.
        EXPECT_EQ(g, graphs++);
        const LogGenerator::GraphRecord& record = LogGenerator::GraphRecordOf(g);
        int32_t first = 0, second = 0;
        LogGenerator::GraphValuesOf(g, first, second);
        // The database text joins the sub name and the two values, in the form "sub:first,
        // second".
        EXPECT_EQ(text, std::string(record.sub) + ":" + std::to_string(first) + ", " +
                            std::to_string(second));
        std::string module, sub;
        ASSERT_TRUE(reader.GetModuleNameStr(module));
        ASSERT_TRUE(reader.GetSubNameStr(sub));
        EXPECT_EQ(module, record.module);
        EXPECT_EQ(sub, record.sub);
        if (record.type == 1000) {
            EXPECT_GE(first, -120);
            EXPECT_LE(first, -70);
            rsrp.push_back(first);
        }
    }
    EXPECT_EQ(i, o.count);
    EXPECT_EQ(graphs, 36u);
    EXPECT_EQ(rsrp.size(), 3u);
    EXPECT_NE(rsrp.front(), rsrp.back()) << "the RSRP moves";
    log.Close();
    CConverterManager::DeleteInstance(0);
}

// The planted text replaces the name of exactly the messages named by number, the first and last
// included, in any order; the other messages keep theirs.
TEST_F(LogGeneratorTest, PlantedTextAtChosenNumbers) {
    LogGenerator::Options o;
    o.logPath = Home() / "plant/a.vtq";
    o.reportsPath = Home() / "plant/reports.txt";
    o.count = 50;
    o.first = 100;
    o.gaps = true;
    o.graphEvery = 7; // a planted number on a graph message still carries the text
    o.plantText = "ATTACH_REQ \"x\", y";
    // Five entries, out of order and with 100 twice, name four different messages. 100 is the
    // first number and index 49 the last of the 50.
    const std::vector<uint64_t> at = {LogGenerator::NumberOf(49, o), 100,
                                      LogGenerator::NumberOf(6, o), LogGenerator::NumberOf(20, o),
                                      100};
    o.plantAt = at;
    LogGenerator::Result result;
    std::string error;
    ASSERT_TRUE(LogGenerator::Generate(o, result, error)) << error;
    // The number given twice counts once.
    EXPECT_EQ(result.planted, 4u);
    ASSERT_EQ(CConverterManager::Instance(0)->LoadDataBase(o.reportsPath), 1);
    CLogFile log;
    ASSERT_EQ(log.Open(o.logPath, 0, 0, 1), 1);
    CKEVOMessage message;
    std::vector<uint64_t> found;
    for (uint64_t i = 0; log.GetNextMessage(message); ++i) {
        CMessageReaderEx reader(&message);
        std::string text;
        ASSERT_TRUE(reader.GetDataStr(text));
        const bool planted = text.find(o.plantText) != std::string::npos;
        if (planted) {
            found.push_back(message.m_MessageNumber);
            // databaseRecords is not set in this test, so the 64 has to agree with its default.
            // Message 20, for example, must read "value -20, count 20" followed by the planted
            // text as its name.
            EXPECT_EQ(text, "v0 item " + std::to_string(LogGenerator::RecordOf(i, 64)) +
                                ": value " + std::to_string(-static_cast<int>(i % 140)) +
                                ", count " + std::to_string(i) + ", name " + o.plantText);
        }
    }
    log.Close();
    // The numbers come back in file order, whatever order they were given in, and the duplicate
    // appears once.
    EXPECT_EQ(found, (std::vector<uint64_t>{100, LogGenerator::NumberOf(6, o),
                                            LogGenerator::NumberOf(20, o),
                                            LogGenerator::NumberOf(49, o)}));
    CConverterManager::DeleteInstance(0);
}

TEST(LogGenerator, RefusesPlantsItCannotPlace) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint64_t> at;
    };
    // The first three cases have a usable text and a number that the log does not contain; the
    // last two fail by their text. kMaxPlantText + 1 is the shortest length over the limit.
    const std::vector<Case> cases = {
        {"a number in a hole", "x", {11}}, // with gaps 10 is followed by 12
        {"past the last", "x", {1000}},
        {"before the first", "x", {0}},
        {"no text", "", {1}},
        {"too long", std::string(LogGenerator::kMaxPlantText + 1, 'x'), {1}},
    };
    CTempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogGenerator::Options o;
        o.logPath = home / "refused.vtq";
        o.count = 20;
        o.gaps = true;
        o.plantText = c.text;
        o.plantAt = c.at;
        LogGenerator::Result result;
        // Declared inside the loop, so a message left by an earlier case cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(LogGenerator::Generate(o, result, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(LogGenerator, RefusesWhatItCannotWrite) {
    LogGenerator::Options o;
    o.count = 1;
    LogGenerator::Result result;
    std::string error;
    // No log path is set yet, and an empty one is refused.
    EXPECT_FALSE(LogGenerator::Generate(o, result, error));
    // /proc accepts no new folders, not even from root, so this fails under any user.
    o.logPath = "/proc/none/a.vtq";
    EXPECT_FALSE(LogGenerator::Generate(o, result, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

} // namespace
