// Tests of the HTML log page: strict UTF-16LE with a byte-order mark, escaped texts whatever the
// record holds, and the pages that follow a full one.
#include "Cores/services/logging/HtmlAppender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Binary mode keeps the UTF-16 bytes unchanged. A file that cannot be opened gives an empty
// string, which DecodePage then rejects for its missing mark.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes a page: byte-order mark, then UTF-16LE without unpaired surrogates; fails otherwise.
::testing::AssertionResult DecodePage(const std::string& bytes, std::string& utf8) {
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE')
        return ::testing::AssertionFailure() << "no byte-order mark";
    // The loop below reads bytes in pairs without a bounds check for the second one, so an odd
    // length has to be turned away first.
    if (bytes.size() % 2 != 0)
        return ::testing::AssertionFailure() << "odd length " << bytes.size();
    utf8.clear();
    for (size_t i = 2; i < bytes.size(); i += 2) {
        // Without the casts a byte from 0x80 up could be sign-extended and spoil the upper bits of
        // the unit.
        uint32_t cp = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        // A low surrogate that belongs to a pair is consumed together with its high one below, so
        // one that turns up here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return ::testing::AssertionFailure() << "lone low surrogate at " << i;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // This steps to the second unit of the pair; the loop's own increment then moves past
            // it.
            i += 2;
            if (i + 1 >= bytes.size())
                return ::testing::AssertionFailure() << "cut surrogate pair";
            const uint32_t low =
                static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return ::testing::AssertionFailure() << "lone high surrogate at " << i;
            // Each surrogate contributes ten bits above 0x10000. For D834 DD1E that is 0x10000 +
            // (0x34 << 10) + 0x11E = 0x1D11E.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            utf8.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes take 4, 6 and 6 bits. U+65E5, for example, becomes E6 97 A5.
            utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return ::testing::AssertionSuccess();
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

LogMessage Record(uint32_t sequence, int level, const std::string& text) {
    LogMessage m;
    m.sequence = sequence;
    m.level = level;
    m.text = text;
    // SYSTEMTIME has the day of the week between month and day, so this is 5 March 2024,
    // 07:08:09.012. The weekday 2 does not appear in the page.
    m.time = SYSTEMTIME{2024, 3, 2, 5, 7, 8, 9, 12};
    return m;
}

class HtmlAppenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/orva-html-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(HtmlAppenderTest, HostileRecordTextsAreEscapedAndThePageDecodesStrictly) {
    const std::string path = PathOf("ORVA.html");
    {
        // The enclosing block closes the stream, so the old text is on disk before the appender
        // opens the same path.
        std::ofstream old(path, std::ios::binary);
        old << "old page that must go";
    }
    {
        // The flag asks to keep the old file; a page starts empty anyway.
        std::unique_ptr<Appender> appender = Logging::CreateHtmlAppender(path, KEEP_OLD_FILE);
        // The appender lives in this block so that its destruction finishes the page; the closing
        // tags checked below are in the file only after that.
        ASSERT_TRUE(appender->Open());
        appender->Append(Record(1, LOG_INFO, "<script>alert('x')</script>"));
        appender->Append(Record(2, LOG_WARN, "say \"hi\" & 'bye'"));
        // Seven bytes, three of which are not valid UTF-8: FF, FE and a C3 without its second
        // byte. Each turns into one U+FFFD, while the text between them survives.
        appender->Append(Record(3, LOG_ERROR, std::string("\xFF\xFE ok \xC3", 7)));
        // The last character, U+1D11E, lies beyond 16 bits and tests that the page writes a
        // surrogate pair.
        appender->Append(Record(4, LOG_NOTICE, "\xE6\x97\xA5\xE5\xBF\x97 \xF0\x9D\x84\x9E"));
        // The number matches no known level, so the row falls back to UNDEF both as its class and
        // as its text.
        appender->Append(Record(5, 12345, "odd level"));
    }
    std::string page;
    ASSERT_TRUE(DecodePage(ReadBytes(path), page));
    EXPECT_EQ(page.find("old page"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
    // The page has one script element of its own. A second one would mean that the text of record
    // 1 got through unescaped.
    EXPECT_EQ(Count(page, "<script"), 1u) << page;
    EXPECT_EQ(Count(page, "</script>"), 1u);
    EXPECT_NE(page.find("<title>ORVA.html</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>ORVA - ORVA debug log</h1>"), std::string::npos);

    const char* const rows[] = {
        "<tr class=\"INFO\"><td>1</td><td>2024:03:05 07:08:09.012</td><td>INFO</td>"
        "<td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td></tr>",
        "<tr class=\"WARN\"><td>2</td><td>2024:03:05 07:08:09.012</td><td>WARN</td>"
        "<td>say &quot;hi&quot; &amp; &#39;bye&#39;</td></tr>",
        "<tr class=\"ERROR\"><td>3</td><td>2024:03:05 07:08:09.012</td><td>ERROR</td>"
        "<td>\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD</td></tr>",
        "<tr class=\"NOTICE\"><td>4</td><td>2024:03:05 07:08:09.012</td><td>NOTICE</td>"
        "<td>\xE6\x97\xA5\xE5\xBF\x97 \xF0\x9D\x84\x9E</td></tr>",
        "<tr class=\"UNDEF\"><td>5</td><td>2024:03:05 07:08:09.012</td><td>UNDEF</td>"
        "<td>odd level</td></tr>",
    };
    size_t last = 0;
    // Each row has to be found behind the previous one, so the records keep the order in which
    // they were appended.
    for (const char* row : rows) {
        const size_t at = page.find(row);
        ASSERT_NE(at, std::string::npos) << row << "\n" << page;
        EXPECT_GT(at, last) << "rows out of order";
        last = at;
    }
    // Header before the rows; the page ends with the open elements closed, innermost first.
    EXPECT_LT(page.find("<th>Index</th><th>Time Stamp</th><th>Level</th><th>Message</th>"),
              page.find(rows[0]));
    const size_t table = page.rfind("</table>");
    const size_t body = page.rfind("</body>");
    const size_t html = page.rfind("</html>");
    EXPECT_GT(table, last);
    EXPECT_LT(table, body);
    EXPECT_LT(body, html);
    // Nothing may follow the closing tag, not even a line break.
    EXPECT_EQ(page.substr(html), "</html>");
    // The page offers one named control for each of the seven levels.
    for (const char* level : {"TRACE", "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FATAL"})
        EXPECT_NE(page.find(std::string("name=\"") + level + "\" value=\"" + level + "\""),
                  std::string::npos)
            << level;
}

TEST_F(HtmlAppenderTest, FullPageRollsOverOnlyAtTheCheckEveryTwoThousandRecords) {
    // A dotted folder: the next page keeps the folder whole and replaces only the extension.
    std::filesystem::create_directory(PathOf("run.1"));
    const std::string first = PathOf("run.1/debug.html");
    // The limit of 1000 bytes is passed long before record 2000, so what delays the change of page
    // is the count and not the size.
    CHtmlAppender appender(first, 1000);
    ASSERT_TRUE(appender.Open());
    uint32_t sequence = 0;
    for (; sequence < 1999; ++sequence)
        appender.Append(Record(sequence + 1, LOG_INFO, "row"));
    EXPECT_GT(appender.FileSize(), 1000u);
    EXPECT_FALSE(std::filesystem::exists(PathOf("run.1/debug_File01.html")));

    // The record that triggers the check still goes to the full page. The new page exists as soon
    // as this call returns, before it has any row.
    appender.Append(Record(++sequence, LOG_INFO, "row 2000"));
    EXPECT_TRUE(std::filesystem::exists(PathOf("run.1/debug_File01.html")));
    EXPECT_EQ(appender.PageName(), "debug_File01");
    appender.Append(Record(++sequence, LOG_INFO, "first of the next page"));

    std::string page;
    // The first page can be decoded while the appender is still in use, because changing pages
    // completes the old file.
    ASSERT_TRUE(DecodePage(ReadBytes(first), page));
    EXPECT_EQ(Count(page, "<tr class=\"INFO\">"), 2000u);
    EXPECT_NE(page.find("row 2000"), std::string::npos);
    EXPECT_EQ(page.substr(page.rfind("</html>")), "</html>");

    // The second page already holds record 2001, so going on to 4000 gives it 2000 rows as well
    // and brings on the next check.
    for (; sequence < 4000; ++sequence)
        appender.Append(Record(sequence + 1, LOG_INFO, "row"));
    EXPECT_TRUE(std::filesystem::exists(PathOf("run.1/debug_File02.html")));
    ASSERT_TRUE(DecodePage(ReadBytes(PathOf("run.1/debug_File01.html")), page));
    EXPECT_NE(page.find("<title>debug_File01.html</title>"), std::string::npos);
    EXPECT_NE(page.find("first of the next page"), std::string::npos);
    EXPECT_EQ(Count(page, "<tr class=\"INFO\">"), 2000u);
}

TEST_F(HtmlAppenderTest, NextPageThatCannotBeOpenedLeavesTheAppenderWithoutAFile) {
    const std::string first = PathOf("full.html");
    // A folder where the next page would go.
    std::filesystem::create_directory(PathOf("full_File01.html"));
    // With a limit of one byte any page counts as full at the check.
    CHtmlAppender appender(first, 1);
    ASSERT_TRUE(appender.Open());
    for (uint32_t i = 1; i <= 2000; ++i)
        appender.Append(Record(i, LOG_INFO, "row"));
    // The size 0 shows that no file is open after the failed change; the appender does not fall
    // back to the full page.
    EXPECT_EQ(appender.FileSize(), 0u);
    const std::string before = ReadBytes(first);
    // Another two thousand records span a whole check interval, so a later return to the first
    // file would be noticed too.
    for (uint32_t i = 2001; i <= 4000; ++i)
        appender.Append(Record(i, LOG_INFO, "lost"));
    EXPECT_EQ(ReadBytes(first), before);
    std::string page;
    ASSERT_TRUE(DecodePage(before, page));
    EXPECT_EQ(page.substr(page.rfind("</html>")), "</html>");
    EXPECT_EQ(page.find("lost"), std::string::npos);
}

TEST_F(HtmlAppenderTest, PageUnderTheLimitIsNotRolledOver) {
    // The default limit is large enough for 2000 short rows, so the check takes place and keeps
    // the page.
    CHtmlAppender appender(PathOf("small.html"));
    ASSERT_TRUE(appender.Open());
    for (uint32_t i = 1; i <= 2000; ++i)
        appender.Append(Record(i, LOG_DEBUG, "row"));
    EXPECT_FALSE(std::filesystem::exists(PathOf("small_File01.html")));
    EXPECT_EQ(appender.PageName(), "small");
}

TEST(HtmlAppenderPaths, NextPagePath) {
    // The page number is padded to two digits and the result ends in .html whatever the extension
    // was. A dot counts as the start of an extension only behind the last slash: "a.b/x" keeps its
    // folder name and has nothing to cut.
    const struct {
        const char* first;
        int page;
        const char* next;
    } cases[] = {
        {"/logs/x.html", 1, "/logs/x_File01.html"},
        {"/logs/x.html", 12, "/logs/x_File12.html"},
        {"/logs/a.b/x", 1, "/logs/a.b/x_File01.html"},
        {"/logs/a.b/x.htm", 3, "/logs/a.b/x_File03.html"},
        {"x.y.html", 2, "x.y_File02.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHtmlAppender::NextPagePath(c.first, c.page), c.next) << c.first;
}

TEST_F(HtmlAppenderTest, PageThatCannotBeOpenedRefusesAndAppendsNothing) {
    // The parent folders do not exist and Open does not create them. Append without an open file
    // drops the record and leaves the size at 0.
    CHtmlAppender appender(PathOf("missing/folder/x.html"));
    EXPECT_FALSE(appender.Open());
    appender.Append(Record(1, LOG_INFO, "lost"));
    EXPECT_EQ(appender.FileSize(), 0u);
}

} // namespace
