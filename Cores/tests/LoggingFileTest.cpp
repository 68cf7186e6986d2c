// Tests of the text log file: its exact bytes, the record line format and the file class under it.
#include "Cores/services/logging/MfcFile.h"
#include "Cores/services/logging/TxtFileAppender.h"
#include "Cores/services/logging/Utf16Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with a non-empty text
// also proves that the file exists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Expected UTF-16LE bytes of an ASCII text.
std::string Wide(const std::string& ascii) {
    std::string out;
    // A zero high byte is right for codes below 0x80 only. Other characters have to be written out
    // as bytes by the test.
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

LogMessage Record(int level, const std::string& text, SYSTEMTIME time) {
    LogMessage m;
    m.level = level;
    m.text = text;
    m.time = time;
    return m;
}

// The third field of SYSTEMTIME is the day of the week, not the day: this is 5 March 2024, a
// Tuesday (2), at 07:08:09.012.
constexpr SYSTEMTIME kTime{2024, 3, 2, 5, 7, 8, 9, 12};

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orva-logfile-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the template must be a writable
        // array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // The variable is not restored afterwards; each SetUp points it to a new folder.
        setenv("ORVA_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(LogFileTest, NewFileHasHeaderAndRecordLinesInUtf16LeWithLineFeeds) {
    const std::string path = PathOf("ORVA.log");
    {
        std::ofstream old(path, std::ios::binary);
        old << "old content that must go";
    }
    {
        CTxtFileAppender appender(path, NEW_FILE);
        ASSERT_TRUE(appender.Open());
        appender.Append(Record(LOG_INFO, "1A2B  CFoo::Bar (L10) :hello 7", kTime));
        // U+00E9 and U+1F600 (a surrogate pair in the file).
        appender.Append(Record(LOG_ERROR, "1A2B  CFoo::Baz (L11) :caf\xC3\xA9 \xF0\x9F\x98\x80",
                               SYSTEMTIME{1999, 12, 5, 31, 23, 59, 58, 7}));
        // Compared while the appender is still open, so the records must have reached the file
        // without waiting for a close.
        EXPECT_EQ(appender.FileSize(), ReadBytes(path).size());
    }

    // The expected bytes begin with the text itself, so a byte-order mark would fail the test, as
    // would a carriage return before any line feed.
    std::string expected = Wide("ORVA diagnostic file\n");
    expected += Wide(std::string("Version:") + ORVA_PRODUCT_VERSION + "\n");
    expected += Wide(std::string(49, '_') + "\n");
    expected += Wide("2024:03:05 07:08:09.012   INFO T:1A2B  CFoo::Bar (L10) :hello 7\n");
    expected += Wide("1999:12:31 23:59:58.007  ERROR T:1A2B  CFoo::Baz (L11) :caf");
    // The explicit lengths keep the zero bytes, which would otherwise end the literals. U+1F600
    // minus 0x10000 is 0xF600: its upper ten bits 0x3D give D83D, its lower ten bits 0x200 give
    // DE00, and each unit is stored low byte first.
    expected += std::string("\xE9\x00", 2) + Wide(" ") + std::string("\x3D\xD8\x00\xDE", 4);
    expected += Wide("\n");
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(LogFileTest, RecordLineShowsLevelNameRightAlignedInSixCharacters) {
    struct Case {
        int level;
        const char* field;
    };
    // Shorter names are padded on the left; NOTICE fills the field. The last three levels match no
    // named one and show as UNDEF.
    const Case cases[] = {
        {LOG_OFF, "   OFF"},    {LOG_FATAL, " FATAL"}, {LOG_ERROR, " ERROR"}, {LOG_WARN, "  WARN"},
        {LOG_NOTICE, "NOTICE"}, {LOG_INFO, "  INFO"},  {LOG_TEST, "  TEST"},  {LOG_DEBUG, " DEBUG"},
        {LOG_TRACE, " TRACE"},  {LOG_ALL, "   ALL"},   {7, " UNDEF"},         {20001, " UNDEF"},
        {-5000, " UNDEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTxtFileAppender::FormatLine(Record(c.level, "x", kTime)),
                  std::string("2024:03:05 07:08:09.012 ") + c.field + " T:x")
            << c.level;
    }
}

TEST_F(LogFileTest, TimeThatDoesNotFitIsCutTo31Characters) {
    const std::string line = CTxtFileAppender::FormatLine(
        Record(LOG_INFO, "x", SYSTEMTIME{65535, 65535, 0, 65535, 65535, 65535, 65535, 65535}));
    // The date takes 17 characters, the space one and "65535:65535:" twelve, which makes 30, so
    // one digit of the seconds remains. The level field follows at its usual distance.
    EXPECT_EQ(line, "65535:65535:65535 65535:65535:6   INFO T:x");
}

TEST_F(LogFileTest, AppenderThatCannotOpenItsFileWritesNothing) {
    CTxtFileAppender appender(PathOf("missing/folder/x.log"), NEW_FILE);
    EXPECT_FALSE(appender.Open());
    EXPECT_EQ(appender.FileSize(), 0u);
    appender.Append(Record(LOG_INFO, "x", kTime)); // no file: nothing happens
    // The appender does not create missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(PathOf("missing")));
}

TEST_F(LogFileTest, FileTruncatesOnlyWithNewFileFlagAndKeepsOldTextOtherwise) {
    const std::string path = PathOf("f.bin");
    {
        CMfcFile f;
        ASSERT_NE(f.Open(path, NEW_FILE), 0);
        f.Write("abcdef", 6);
        EXPECT_EQ(f.GetLength(), 6u);
    }
    {
        CMfcFile f;
        ASSERT_NE(f.Open(path, KEEP_OLD_FILE), 0);
        // The old text is kept and counted, and the next write goes behind it.
        EXPECT_EQ(f.GetLength(), 6u);
        f.Write("gh", 2);
    }
    // Nothing closed the file explicitly, so this relies on the destructor at the end of the
    // block.
    EXPECT_EQ(ReadBytes(path), "abcdefgh");
    {
        CMfcFile f;
        ASSERT_NE(f.Open(path, NEW_FILE), 0);
        EXPECT_EQ(f.GetLength(), 0u);
        f.Write("xy", 2);
        f.Close();
        // A closed file reports length 0 although two bytes are on disk, while a write to it
        // throws instead of being dropped silently.
        EXPECT_EQ(f.GetLength(), 0u);
        EXPECT_THROW(f.Write("z", 1), std::system_error);
    }
    EXPECT_EQ(ReadBytes(path), "xy");
}

TEST_F(LogFileTest, FileDeniesASecondWriterWithoutTruncatingTheFirst) {
    const std::string path = PathOf("shared.log");
    CMfcFile first;
    ASSERT_NE(first.Open(path, NEW_FILE), 0);
    first.Write("keep", 4);
    CMfcFile second;
    // The refusal has to come before NEW_FILE truncates, or the first writer's text would be lost.
    EXPECT_EQ(second.Open(path, NEW_FILE), 0);
    EXPECT_EQ(ReadBytes(path), "keep");
    first.Close();
    // Closing the first file ends the exclusion, and the object whose Open failed can be used
    // again.
    EXPECT_NE(second.Open(path, KEEP_OLD_FILE), 0);
}

TEST_F(LogFileTest, KeptFileIsPositionedAfterItsOldText) {
    const std::string path = PathOf("r.bin");
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    CMfcFile f;
    ASSERT_NE(f.Open(path, KEEP_OLD_FILE), 0);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u); // positioned after the old text
    EXPECT_EQ(f.GetLength(), 10u);
    // A missing folder is reported by the return value 0, not by an exception.
    EXPECT_EQ(CMfcFile().Open(PathOf("no/such/dir/f"), NEW_FILE), 0);
}

TEST(LogTextTest, CutCountsUtf16UnitsAndNeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::string src;
        size_t units;
        std::string expected;
        bool whole;
        size_t left;
    };
    // units is the room on entry and left the room after it. In "astral not split" the letter
    // takes one unit and the next character needs two, so one unit stays free and the text counts
    // as cut. In "truncated sequence" the two stray bytes become one U+FFFD each: three of five
    // units are used.
    const Case cases[] = {
        {"ascii fits", "abc", 3, "abc", true, 0},
        {"ascii cut", "abcd", 3, "abc", false, 0},
        {"two-byte counts one", "\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9", true, 0},
        {"three-byte counts one",
         "\xE2\x82\xAC"
         "a",
         1, "\xE2\x82\xAC", false, 0},
        {"astral counts two", "\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80", true, 0},
        {"astral not split", "a\xF0\x9F\x98\x80", 2, "a", false, 1},
        {"invalid byte becomes U+FFFD",
         "a\xFF"
         "b",
         3,
         "a\xEF\xBF\xBD"
         "b",
         true, 0},
        {"truncated sequence", "a\xE2\x82", 5, "a\xEF\xBF\xBD\xEF\xBF\xBD", true, 2},
        {"surrogate encoded in UTF-8 is invalid", "\xED\xA0\x80", 3,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true, 0},
        {"overlong is invalid", "\xC0\xAF", 2, "\xEF\xBF\xBD\xEF\xBF\xBD", true, 0},
    };
    for (const Case& c : cases) {
        std::string out;
        // AppendCut takes the room by reference and lowers it by what it used, so it needs a
        // variable of its own per case.
        size_t left = c.units;
        EXPECT_EQ(LogText::AppendCut(out, c.src, left), c.whole) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
        // The units used must equal the length of what was appended, also where bytes were
        // replaced: 5 - 2 = 3 for the truncated sequence.
        EXPECT_EQ(LogText::Utf16Length(out), c.units - c.left) << c.name;
    }
}

} // namespace
