// Message-to-row conversion with the device table and the local filters, and the filter files.
#include "Cores/tests/TraceTestSupport.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include "Cores/dispatch/KEVOMessage.h"

#include <filesystem>
#include <fstream>

namespace {

// A message as the generator writes message i; payload bytes cut to length when given.
std::unique_ptr<CKEVOMessage> Message(uint64_t i, int protocol = 1, int direction = 1,
                                      int device = 0, int mask = 0x7FE, int cutTo = -1) {
    uint8_t buffer[256];
    int length = static_cast<int>(LogGenerator::AppendPayload(buffer, i, 64));
    // The cut shortens just the length passed on, while the buffer keeps the whole payload. Zero
    // is a valid cut, so -1 stands for none.
    if (cutTo >= 0)
        length = cutTo;
    auto m = std::make_unique<CKEVOMessage>(direction, device, buffer, length, 0x1234, 1);
    m->m_Protocol = protocol;
    m->m_DeviceMask = mask;
    m->m_MessageNumber = i;
    return m;
}

class ConverterFilterTest : public ::testing::Test {
protected:
    // A log of one message is enough here: the tests need the database that comes with it and
    // build their messages themselves.
    void SetUp() override { m_home.MakeLog("db.vtq", 1, 0, false); }
    // The table index of message i's kind.
    int64_t KindOf(uint64_t i) {
        // Looks the index up through a throwaway filter, since it depends on the loaded table and
        // can't be written down as a constant.
        auto m = Message(i);
        CVantraceFilterEx filter(0);
        return filter.IndexOfId(m->GetMsgId());
    }
    std::string Path(const std::string& name) { return m_home.Home() / name; }

    CTracelensHome m_home;
};

TEST_F(ConverterFilterTest, DeviceOfAMessage) {
    struct Case {
        int direction, device, mask, expected;
    };
    // With direction 3 the mask decides and the device field is ignored: mask 4 is bit 2, less one
    // gives device 1, and an empty mask gives 0 although the field says 1. With directions 1 and 2
    // the field counts, whatever the mask, and 7 falls back to 0.
    for (const Case& c : std::vector<Case>{{3, 1, 0, 0},   // echo without a mask: device 0
                                          {3, 0, 4, 1},   // only bit 2: device 1
                                          {1, 7, 0x7FE, 0}, // outside 0..4
                                          {1, 1, 0x7FE, 1},
                                          {2, 4, 0, 4}}) {
        auto m = Message(1, 1, c.direction, c.device, c.mask);
        EXPECT_EQ(CMessageConverter::DeviceOf(m.get()), c.expected)
            << c.direction << " " << c.device << " " << c.mask;
    }
}

TEST_F(ConverterFilterTest, RowsForDisplayAndForSaving) {
    CMessageConverter converter;
    auto m = Message(5);
    // Too large for 32 bits: a number cut on its way to the row would read 1705032704.
    m->m_MessageNumber = 6000000000ull;
    EventRow row;
    converter.ParseMessage(m.get(), row);
    EXPECT_EQ(row.Get("Index"), "6000000000");
    EXPECT_NE(row.Find("StructString"), nullptr);
    EXPECT_FALSE(row.Get("Message").empty());
    EXPECT_NE(row.Find("ModuleName"), nullptr);

    EventRow saved;
    // This overload fills the requested columns and adds Index unasked; StructString and
    // ModuleName, which the display overload sets, stay out.
    converter.ParseMessage(m.get(), {COneField{"Message", 5}, COneField{"Hex", 2}}, saved);
    EXPECT_EQ(saved.Get("Index"), "6000000000");
    EXPECT_EQ(saved.Find("StructString"), nullptr);
    EXPECT_EQ(saved.Find("ModuleName"), nullptr);
    EXPECT_FALSE(saved.Get("Hex").empty());

    // A text line always gives a row, even without a payload.
    auto text = Message(5, 0, 1, 0, 0x7FE, 0);
    EventRow line;
    converter.ParseMessage(text.get(), line);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.Get("Index"), "5");
}

TEST_F(ConverterFilterTest, DevicesOutsideTheTableGiveNoRow) {
    CLogCapture capture;
    CMessageConverter converter;
    // Device 3 is within the 0..4 that DeviceOf accepts, so it is not turned into 0 and reaches
    // the device check, which refuses it.
    auto m = Message(1, 1, 1, 3);
    EventRow row;
    converter.ParseMessage(m.get(), row);
    EXPECT_TRUE(row.empty());
    const auto lines = capture.Matching("CDeviceIDFilter::IsDeviceEnabled");
    // One parse, one log line; the assert also guards the access to lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DeviceID = 3 is out of range of [0,5]"), std::string::npos);
}

TEST_F(ConverterFilterTest, DefaultFilterLinesHideAndShowKinds) {
    const int64_t kind1 = KindOf(1), kind2 = KindOf(2), kind3 = KindOf(3);
    // A negative index cast to unsigned below would become a huge one, such as 4294967295 for -1.
    ASSERT_GE(kind1, 0);
    // Takes the names from the generator's own records, so the filter lines match the kinds of
    // messages 1 and 2.
    const auto name = [](int record) {
        return ReportsGenerator::ModuleNameOf(record) + "," + ReportsGenerator::SubNameOf(record);
    };
    const int r1 = LogGenerator::RecordOf(1, 64), r2 = LogGenerator::RecordOf(2, 64),
              r3 = LogGenerator::RecordOf(3, 64);
    // Has to be written before the filter is constructed, which is when the file is read. The
    // "Nobody,Knows" line matches no kind and must do no harm.
    WriteText(Path("config/defaultfilter.txt"),
              "[Vantrace_Filters]\n" + name(r1) + ",0\n" + name(r2) + ",1\n" +
                  ReportsGenerator::ModuleNameOf(r3) + "\n" + "Nobody,Knows,0\n[END]\n");
    CVantraceFilterEx filter(0);
    EXPECT_EQ(filter.GetState(static_cast<uint32_t>(kind1)), 0);
    EXPECT_EQ(filter.GetState(static_cast<uint32_t>(kind2)), 1);
    EXPECT_EQ(filter.GetState(static_cast<uint32_t>(kind3)), 1); // no second comma: ignored

    // Through the converter: the hidden kind gives no row, whatever its device field says...
    FilterMgr::Instance()->EnsureFilterSet(0);
    CMessageConverter converter;
    EventRow row;
    converter.ParseMessage(Message(1).get(), row);
    EXPECT_TRUE(row.empty());
    // ...but a short payload is never filtered.
    CVantraceFilterEx* hiding = FilterMgr::Instance()->GetFilterSet(0)->GetVantraceFilter();
    ASSERT_NE(hiding, nullptr);
    // The limit lies between 7 and 8 bytes: message 1 is of a hidden kind, yet passes with 7 and
    // is stopped with 8.
    EXPECT_TRUE(hiding->IsPass(Message(1, 1, 1, 0, 0x7FE, 7).get()));
    EXPECT_FALSE(hiding->IsPass(Message(1, 1, 1, 0, 0x7FE, 8).get()));
    // Same length as the refused message but a shown kind, so the refusal above was due to the
    // kind and not to the length.
    EXPECT_TRUE(hiding->IsPass(Message(2, 1, 1, 0, 0x7FE, 8).get()));
    // Nor a message that does not come from the target.
    EventRow direction2;
    converter.ParseMessage(Message(1, 1, 2).get(), direction2);
    EXPECT_FALSE(direction2.empty());

    // A reset set is read again; the converter sees the new one at its next message.
    std::filesystem::remove(Path("config/defaultfilter.txt"));
    FilterMgr::Instance()->ResetFilterSet(0);
    // With the file gone no line hides kind 1, so the message that gave an empty row above now
    // fills one.
    converter.ParseMessage(Message(1).get(), row);
    EXPECT_FALSE(row.empty());
}

TEST_F(ConverterFilterTest, SavedFilesAreUtf16WithCrLfAndReplaceTheOldFile) {
    const std::string path = Path("Filter Files/f.csv");
    std::filesystem::create_directories(Path("Filter Files"));
    WriteText(path, std::string(5000, 'x')); // longer than what is saved
    ASSERT_TRUE(FilterFile::Save(path, {{"L1", "Meas", true}, {"Ü", "b,", false}}));
    const std::string bytes = ReadText(path);
    // The file starts with the byte order mark. "Ü" is the single unit 00DC, and the comma inside
    // "b," is written as it stands, which gives "b,,0".
    const std::u16string expected = u"\uFEFF[Vantrace_Filters]\r\nL1,Meas,1\r\n\u00DC,b,,0\r\n[END]\r\n";
    // Two bytes for each unit; the assert keeps the loop below inside the string.
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Low byte first: the mark FEFF must appear as FF FE.
        EXPECT_EQ(static_cast<unsigned char>(bytes[2 * i]), expected[i] & 0xFF) << i;
        EXPECT_EQ(static_cast<unsigned char>(bytes[2 * i + 1]), expected[i] >> 8) << i;
    }
    // No temporary file may be left beside the saved one.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::vector<FilterFile::SItem> shown;
    ASSERT_TRUE(FilterFile::Load(path, shown));
    // Of the two saved items just the one marked as shown comes back.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].module, "L1");

    // A folder in the way: the save fails and says so through its result.
    EXPECT_FALSE(FilterFile::Save(Path("missing/dir/f.csv"), {}));
}

TEST_F(ConverterFilterTest, LoadedFilesByEncodingAndHeader) {
    const int r1 = LogGenerator::RecordOf(1, 64), r2 = LogGenerator::RecordOf(2, 64);
    const std::string m1 = ReportsGenerator::ModuleNameOf(r1), s1 = ReportsGenerator::SubNameOf(r1);
    const std::string m2 = ReportsGenerator::ModuleNameOf(r2), s2 = ReportsGenerator::SubNameOf(r2);
    // Shows kind 1 and hides kind 2, so an applied file can be told by two states.
    const std::string body = m1 + "," + s1 + ",1\r\n" + m2 + "," + s2 + ",0\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each character makes UTF-16LE, which holds for plain ASCII text like this.
    // The text behind the end line must not disturb the load.
    for (char c : "[vantrace_filters]\r\n" + body + "[end]\r\ngarbage")
        utf16 += std::string{c, '\0'};
    const std::vector<Case> cases = {
        {"utf-8, lower-case header", "[vantrace_filters]\n" + body + "[END]\n", true},
        {"utf-8 with a mark", "\xEF\xBB\xBF[Vantrace_Filters]\n" + body, true},
        {"utf-16le", utf16, true},
        {"cp936 bytes in a line", "[Vantrace_Filters]\n\xC4\xE3,\xBA\xC3,1\n" + body, true},
        {"another first line", "Filters\n" + body, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const std::string path = Path("load.csv");
        WriteText(path, c.bytes);
        CVantraceFilterEx filter(0);
        // Starts kind 2 as shown: an accepted file turns it to 0, while a refused one must leave
        // the 1.
        filter.SetState(static_cast<uint32_t>(KindOf(2)), 1);
        CNotifierCapture boxes;
        EXPECT_EQ(FilterFile::ApplyFile(path, filter), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(filter.GetState(static_cast<uint32_t>(KindOf(1))), 1) << c.what;
            EXPECT_EQ(filter.GetState(static_cast<uint32_t>(KindOf(2))), 0) << c.what;
            EXPECT_TRUE(boxes.Texts().empty());
        } else {
            // Nothing changed, and the user is told.
            EXPECT_EQ(filter.GetState(static_cast<uint32_t>(KindOf(2))), 1) << c.what;
            EXPECT_EQ(boxes.Texts().size(), 1u) << c.what;
        }
    }
    std::vector<std::string> lines;
    // C4 E3 is not valid UTF-8, so the bytes are taken as code page 936 and come back as UTF-8,
    // two characters of three bytes. The last line counts without a line end.
    WriteText(Path("cp.txt"), "\xC4\xE3\xBA\xC3\r\nabc");
    ASSERT_TRUE(FilterFile::ReadLines(Path("cp.txt"), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"\xE4\xBD\xA0\xE5\xA5\xBD", "abc"}));
}

TEST_F(ConverterFilterTest, AReplacedSetLivesWhileAConverterUsesIt) {
    FilterMgr::Instance()->EnsureFilterSet(0);
    // Holds the first set across the resets below, so its lifetime can be checked at the end.
    FilterSetPtr held = FilterMgr::Instance()->GetFilterSet(0);
    std::atomic<bool> stop{false};
    // Parses without pause while the main thread swaps the sets, so a set may be replaced in the
    // middle of a parse.
    std::thread worker([&] {
        CMessageConverter converter;
        auto m = Message(1);
        while (!stop.load()) {
            EventRow row;
            converter.ParseMessage(m.get(), row);
        }
    });
    for (int i = 0; i < 200; ++i) {
        FilterMgr::Instance()->ResetFilterSet(0);
        // The raw pointer outlives the temporary FilterSetPtr because the manager still holds the
        // set, and this thread is the one that replaces it.
        if (CVantraceFilterEx* f = FilterMgr::Instance()->GetFilterSet(0)->GetVantraceFilter())
            f->ResetAll();
    }
    stop.store(true);
    // Joined before the checks, so no parse is running any more when the held set is examined.
    worker.join();
    // The set was replaced 200 times in the manager and must still have its filter and entries
    // through this pointer.
    ASSERT_NE(held->GetVantraceFilter(), nullptr);
    EXPECT_GT(held->GetVantraceFilter()->GetSize(), 1u);
}

} // namespace
