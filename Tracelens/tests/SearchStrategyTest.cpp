// Matching one field: plain text with case folded on UTF-8, regular expressions through
// libMatchloom.so from the program folder, and the user told of bad patterns or a missing library.
#include "Tracelens/SearchStrategy.h"

#include "Cores/tests/TraceTestSupport.h"
#include "Platform/UserNotifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kLibrary = MATCHLOOM_LIBRARY;

// Stands in for the message boxes: it installs itself as the notifier, keeps each text and answers
// OK at once, so no test waits for a user. The destructor puts the previous notifier back, so
// these objects must be destroyed in the reverse order of their creation.
class CBoxTexts : public Platform::IUserNotifier {
public:
    CBoxTexts() { m_previous = Platform::SetUserNotifier(this); }
    ~CBoxTexts() override { Platform::SetUserNotifier(m_previous); }
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        texts.push_back(text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> texts;

private:
    Platform::IUserNotifier* m_previous = nullptr;
};

// One row of a table: the search settings, the field name and its text, and the expected answer.
// `name` is printed when a row fails.
struct MatchCase {
    const char* name;
    const char* selector;
    int matchCase;
    int wholeWord;
    std::string keyword;
    const char* field;
    std::string text;
    bool match;
};

// The current column is "Data" for every row, so rows with the CurrentColumn selector differ in
// their field name alone. The regex flag is an argument, which lets both tables share one row
// type.
SSearchParams Params(const MatchCase& c, int regex) {
    SSearchParams p;
    p.keyword = c.keyword;
    p.columnSelector = c.selector;
    p.currentColumn = "Data";
    p.matchCase = c.matchCase;
    p.matchWholeWord = c.wholeWord;
    p.regularExpression = regex;
    return p;
}

TEST(SearchStrategy, PlainText) {
    const CSearchStrategy strategy(kLibrary);
    // Plain search takes "AllColumns" and named columns only in their exact case, so "allcolumns"
    // is just the name of a column that does not exist; the current column is compared in any
    // case. A whole-field match trims blanks, tabs and line ends first. The literals ending in "b"
    // are split because a hex escape would otherwise take the b as another hex digit.
    const std::vector<MatchCase> cases = {
        {"folded", "AllColumns", 0, 0, "attach", "Data", "x ATTACH_REQ", true},
        {"case kept", "AllColumns", 1, 0, "attach", "Data", "x ATTACH_REQ", false},
        {"whole field, trimmed", "AllColumns", 1, 1, "ATTACH_REQ", "Data", " \tATTACH_REQ \n",
         true},
        {"whole field only", "AllColumns", 0, 1, "ATTACH", "Data", "ATTACH_REQ", false},
        {"all columns is exact", "allcolumns", 0, 0, "attach", "Data", "ATTACH", false},
        {"current column, any case", "currentcolumn", 0, 0, "a", "data", "a", true},
        {"current column, other field", "CurrentColumn", 0, 0, "a", "Time", "a", false},
        {"named column is exact", "Data", 0, 0, "a", "data", "a", false},
        {"named column", "Data", 0, 0, "a", "Data", "a", true},
        {"umlaut folded", "AllColumns", 0, 0, "\xC3\xA4rger", "Data", "\xC3\x84RGER!", true},
        {"umlaut kept", "AllColumns", 1, 0, "\xC3\xA4rger", "Data", "\xC3\x84RGER!", false},
        {"cyrillic whole", "AllColumns", 0, 1, "\xD0\xBF\xD1\x80\xD0\xB8", "Data",
         "\xD0\x9F\xD0\xA0\xD0\x98", true},
        {"CJK kept", "AllColumns", 0, 0, "\xE4\xB8\xAD", "Data",
         "a\xE4\xB8\xAD"
         "b",
         true},
        {"invalid byte matches itself", "AllColumns", 0, 0, "\xFF", "Data",
         "a\xFF"
         "b",
         true},
        {"invalid bytes differ", "AllColumns", 0, 0, "\xFE", "Data",
         "a\xFF"
         "b",
         false},
        {"long keyword", "AllColumns", 0, 0, std::string(5000, 'k'), "Data",
         "x" + std::string(5000, 'K'), true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(strategy.IsMatch(Params(c, 0), c.field, c.text), c.match) << c.name;
}

TEST(SearchStrategy, RegularExpressions) {
    const CSearchStrategy strategy(kLibrary);
    // An ASSERT, since without the library the rows that expect no match would pass for the wrong
    // reason.
    ASSERT_TRUE(strategy.HasRegexLibrary());
    // Unlike plain search, the selector and the column names are compared in any case here. "x*"
    // does match "abc", but with length zero, and that counts as no match. The text is trimmed
    // before matching, so ^ and $ hold for " REQ " between line ends. The 4003-byte row has its
    // match at the very end, so a text cut short would miss it.
    const std::vector<MatchCase> cases = {
        {"alternation", "AllColumns", 1, 0, "ATTACH_(REQ|ACC)", "Data", "x ATTACH_ACC", true},
        {"case kept", "AllColumns", 1, 0, "attach_(req|acc)", "Data", "x ATTACH_ACC", false},
        {"case folded", "AllColumns", 0, 0, "attach_(req|acc)", "Data", "x ATTACH_ACC", true},
        {"all columns in any case", "ALLCOLUMNS", 1, 0, "A", "Time", "A", true},
        {"named column in any case", "data", 1, 0, "A", "DATA", "A", true},
        {"named column, other field", "Data", 1, 0, "A", "Time", "A", false},
        {"current column", "CurrentColumn", 1, 0, "A", "data", "A", true},
        {"an empty match is none", "AllColumns", 1, 0, "x*", "Data", "abc", false},
        {"trimmed before anchors", "AllColumns", 1, 0, "^REQ$", "Data", "\n REQ \n", true},
        {"bad pattern matches nothing", "AllColumns", 1, 0, "(", "Data", "(", false},
        {"past 2048 bytes", "AllColumns", 1, 0, "END$", "Data", std::string(4000, 'x') + "END",
         true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(strategy.IsMatch(Params(c, 1), c.field, c.text), c.match) << c.name;

    // A runaway pattern ends on the limit, which the search can report.
    const uint64_t before = strategy.RegexLimitHits();
    // The closing "!" keeps $ from matching after the a's, and the nested repeats can divide
    // 102400 of them in countless ways, so the matcher would go on trying without a limit.
    MatchCase runaway{
        "runaway", "AllColumns", 1, 0, "(a+)+$", "Data", std::string(100 * 1024, 'a') + "!", false};
    EXPECT_FALSE(strategy.IsMatch(Params(runaway, 1), runaway.field, runaway.text));
    // No match is also the answer of a search that ran to completion, so only the counter shows
    // that the limit ended it.
    EXPECT_GT(strategy.RegexLimitHits(), before);
}

TEST(SearchStrategy, CheckKeywordsTellsTheUser) {
    const CSearchStrategy strategy(kLibrary);
    CBoxTexts boxes;
    CLogCapture capture;
    // A valid pattern may contain special characters; the user is told only when the pattern
    // cannot be used.
    EXPECT_TRUE(strategy.CheckKeywords("ATTACH_(REQ|ACC)"));
    EXPECT_TRUE(boxes.texts.empty());
    // The bracket at the end is never closed, so this is not a valid pattern.
    EXPECT_FALSE(strategy.CheckKeywords("C:\\Program Files("));
    // Checked with ASSERT because the next statement reads the first text.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0],
              "Tracelens:\nSearch content contains one or more special character(.[{}()\\*+?|^$), "
              "\nPlease make sure each special character is preceded by an escape(\\). \nFor "
              "exampe, if you want to search: \"C:\\Program Files\", you should revise the "
              "content to \"C\\:\\\\Program Files\"");
    // The failure is logged once as well as shown.
    EXPECT_EQ(capture.Matching("CSearchStrategy::CheckKeywords").size(), 1u);
}

TEST(SearchStrategy, WithoutTheLibraryNothingMatches) {
    // The added suffix makes the path wrong even where the library is installed.
    const CSearchStrategy strategy(kLibrary + ".missing");
    EXPECT_FALSE(strategy.HasRegexLibrary());
    MatchCase c{"regex", "AllColumns", 1, 0, "A", "Data", "A", false};
    // The same row is tried both ways: the library is needed only for regular expressions, and its
    // absence gives no match rather than an error.
    EXPECT_FALSE(strategy.IsMatch(Params(c, 1), c.field, c.text));
    EXPECT_TRUE(strategy.IsMatch(Params(c, 0), c.field, c.text)); // plain text still works
    // A missing library must not be counted as a pattern that ran into the limit.
    EXPECT_EQ(strategy.RegexLimitHits(), 0u);
    CBoxTexts boxes;
    CLogCapture capture;
    EXPECT_FALSE(strategy.CheckKeywords("A"));
    // Comparing the whole vector also shows that there was exactly one box, with the text for a
    // missing library and not the one for a bad pattern.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Tracelens:\nlibMatchloom.so is missing!"});
    const auto lines = capture.Matching("CSearchStrategy::CheckKeywords");
    ASSERT_EQ(lines.size(), 1u);
}

TEST(SearchStrategy, TheKeywordAloneChanges) {
    // The instance is shared by the process and keeps its parameters, so the test sets all of them
    // before relying on any.
    CSearchStrategy* strategy = CSearchStrategy::Instance();
    EXPECT_EQ(strategy, CSearchStrategy::Instance());
    strategy->SetSearchParams("attach", "AllColumns", "", 0, 0, 0, 1);
    EXPECT_TRUE(strategy->IsMatch("Data", "ATTACH_REQ"));
    // Replaces the keyword and must leave the rest alone; listAll, set to 1 above, is the witness.
    strategy->SetKeyword("detach");
    const SSearchParams p = strategy->GetParams();
    EXPECT_EQ(p.keyword, "detach");
    EXPECT_EQ(p.listAll, 1);
    // This form of IsMatch uses the stored parameters, so the new keyword must take effect at
    // once.
    EXPECT_FALSE(strategy->IsMatch("Data", "ATTACH_REQ"));
}

} // namespace
