// libMatchloom.so as the search reaches it: opened with dlopen, its entries looked up by name.
#include "Matchloom/Matchloom.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The loaded library and its two entries; each stays null if its lookup fails, which SetUp checks
// before a test calls through it.
struct Entries {
    void* handle = nullptr;
    RegexSearchAFn search = nullptr;
    RegexSearchLimitHitsFn limitHits = nullptr;
};

const Entries& Lib() {
    // Runs once, on first use, and the result is kept for all tests. The library is not closed
    // again, so the function pointers stay valid.
    static const Entries e = [] {
        Entries x;
        x.handle = dlopen(MATCHLOOM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (x.handle) {
            x.search = reinterpret_cast<RegexSearchAFn>(dlsym(x.handle, kRegexSearchEntry));
            x.limitHits =
                reinterpret_cast<RegexSearchLimitHitsFn>(dlsym(x.handle, kRegexLimitHitsEntry));
        }
        return x;
    }();
    return e;
}

class MatchloomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().handle, nullptr) << dlerror();
        ASSERT_NE(Lib().search, nullptr);
        ASSERT_NE(Lib().limitHits, nullptr);
    }
    static bool Search(const std::string& text, const std::string& pattern, int matchCase, int& pos,
                       int& len) {
        // Starts at -1, a value no match reports, so a search that returns true without filling
        // them in shows up.
        pos = len = -1;
        return Lib().search(text.c_str(), pattern.c_str(), matchCase, &pos, &len);
    }
};

// One row of the table below; pos and len count bytes and are compared only when a match was both
// expected and found.
struct MatchCase {
    const char* name;
    std::string text;
    std::string pattern;
    int matchCase;
    bool found;
    int pos;
    int len;
};

TEST_F(MatchloomTest, FirstMatchByteOffsets) {
    // Offsets are bytes, not characters. In the CJK row two characters of 3 bytes and a space put
    // the match at 7; in the folded umlaut row a 2-byte letter and four ASCII letters make length
    // 6.
    const std::vector<MatchCase> cases = {
        {"alternation", "x ATTACH_ACC y", "ATTACH_(REQ|ACC)", 1, true, 2, 10},
        {"first of two", "ATTACH_REQ ATTACH_ACC", "ATTACH_(REQ|ACC)", 1, true, 0, 10},
        {"case kept", "attach_req", "ATTACH_REQ", 1, false, 0, 0},
        {"case folded", "attach_req", "ATTACH_REQ", 0, true, 0, 10},
        {"non-ASCII folded", "x \xc3\xa4rger", "\xc3\x84RGER", 0, true, 2, 6},
        {"non-ASCII kept", "x \xc3\xa4rger", "\xc3\x84RGER", 1, false, 0, 0},
        {"offset after CJK", "\xe4\xb8\xad\xe6\x96\x87 text", "te.t", 1, true, 7, 4},
        {"dot is one character", "\xe4\xb8\xad", "^.$", 1, true, 0, 3},
        {"invalid bytes skipped",
         "\xff\xfe"
         "abc",
         "abc", 1, true, 2, 3},
        {"dot never takes an invalid byte",
         "\xff"
         "a",
         ".", 1, true, 1, 1},
        {"cut sequence at the end", "ab\xe4\xb8", "b", 1, true, 1, 1},
        {"empty text", "", "a", 1, false, 0, 0},
        {"empty match", "", "^$", 0, true, 0, 0},
        {"no match", "RRC_SETUP", "ATTACH", 0, false, 0, 0},
    };
    for (const MatchCase& c : cases) {
        int pos = 0, len = 0;
        const bool found = Search(c.text, c.pattern, c.matchCase, pos, len);
        EXPECT_EQ(found, c.found) << c.name;
        if (found && c.found) {
            EXPECT_EQ(pos, c.pos) << c.name;
            EXPECT_EQ(len, c.len) << c.name;
        }
    }
}

TEST_F(MatchloomTest, BadPatternThrowsAlsoOnEmptyText) {
    // Each fails to compile for a different reason: open group, open class, nothing to repeat,
    // reversed range, duplicate group name, lone backslash.
    for (const char* pattern : {"(", "[a-", "*a", "a{2,1}", "(?<n>a)(?<n>b)", "\\"}) {
        for (const char* text : {"abc", ""}) {
            int pos = 0, len = 0;
            EXPECT_THROW(Lib().search(text, pattern, 0, &pos, &len), std::runtime_error)
                << pattern << " on \"" << text << "\"";
        }
    }
    // A bad pattern leaves the cache usable.
    int pos = 0, len = 0;
    // Runs on the same thread as the failures above, and so on the same cache.
    EXPECT_TRUE(Search("abc", "b", 1, pos, len));
    EXPECT_EQ(pos, 1);
}

TEST_F(MatchloomTest, RunawayPatternEndsOnLimit) {
    // The final "!" keeps $ from matching after the run of a's, so (a+)+ goes on trying other ways
    // to split the run until a limit stops it.
    const std::string text = std::string(100 * 1024, 'a') + "!";
    const uint64_t before = Lib().limitHits();
    int pos = 0, len = 0;
    EXPECT_FALSE(Search(text, "(a+)+$", 1, pos, len));
    // Compared with a reading taken before, because the count covers the process and other tests
    // may have raised it.
    EXPECT_GT(Lib().limitHits(), before);
    // An ordinary search over the same text is no limit hit.
    const uint64_t after = Lib().limitHits();
    EXPECT_TRUE(Search(text, "a+!$", 1, pos, len));
    EXPECT_EQ(pos, 0);
    // The match takes in everything: 102400 a's and the "!", 102401 bytes.
    EXPECT_EQ(len, static_cast<int>(text.size()));
    EXPECT_EQ(Lib().limitHits(), after);
}

TEST_F(MatchloomTest, MorePatternsThanCachedStayCorrect) {
    // Cycled twice past the cache size: evicted patterns are compiled again, never confused.
    for (int round = 0; round < 2; ++round) {
        // Twenty patterns in turn against eight cache slots: each is evicted before its next use,
        // so the second round compiles them all again.
        for (int i = 0; i < 20; ++i) {
            // The word boundary keeps k1 from matching inside k10 or k100, so a wrong cached
            // pattern would show as a wrong position.
            const std::string pattern = "k" + std::to_string(i) + "\\b";
            const std::string text = "k1 k" + std::to_string(i) + " k100";
            int pos = 0, len = 0;
            ASSERT_TRUE(Search(text, pattern, i % 2, pos, len)) << pattern;
            // Pattern 1 already matches the leading k1; the others match the second word, which
            // starts at 3.
            EXPECT_EQ(pos, i == 1 ? 0 : 3) << pattern;
            // The two characters of \b take up no text: k10\b has five characters and matches
            // three.
            EXPECT_EQ(len, static_cast<int>(pattern.size()) - 2) << pattern;
        }
    }
}

TEST_F(MatchloomTest, ThreadsSearchAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<int> hits(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &hits] {
            const std::string keyword = "MSG_" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                // Every tenth text is lower case and must not match with case kept: 200 of 2000
                // rounds miss, leaving 1800.
                const std::string text = (i % 10 == 0 ? "x msg_" : "x MSG_") + std::to_string(t);
                int pos = 0, len = 0;
                if (Lib().search(text.c_str(), keyword.c_str(), 1, &pos, &len) && pos == 2)
                    ++hits[t];
                // None of the texts ends in REQ or ACC, so a hit here means a mixed-up pattern or
                // text. The penalty is too large for 2000 rounds to make up.
                if (Lib().search(text.c_str(), "(REQ|ACC)$", 0, &pos, &len))
                    hits[t] = -100000;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(hits[t], 1800) << t;
}

TEST_F(MatchloomTest, NullOutValuesAndNullText) {
    // Position and length are optional; the result alone tells whether there was a match.
    EXPECT_TRUE(Lib().search("abc", "c", 1, nullptr, nullptr));
    EXPECT_FALSE(Lib().search(nullptr, "c", 1, nullptr, nullptr));
    // The pattern is compiled before the text is looked at, so the bad one throws even without a
    // text.
    EXPECT_THROW(Lib().search(nullptr, "(", 1, nullptr, nullptr), std::runtime_error);
}

} // namespace
