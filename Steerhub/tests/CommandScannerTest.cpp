// The message scanner: values found across any cut of the stream, strings and escapes, blanks
// and NUL bytes between values, lines that start no value, and the size limit.
#include "Steerhub/CommandScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the same byte streams to the scanner in pieces of different sizes and expects the same
// messages each time, then drives it to its size limit. ScanAll gives every run a fresh scanner
// and drains Next after each Feed, so a value still unfinished at the end yields nothing. The
// limit test calls Feed and Next itself, because it also looks at the result code and at Pending.
std::vector<std::string> ScanAll(const std::string& stream, size_t cut) {
    CCommandScanner scanner;
    std::vector<std::string> found;
    std::string text;
    for (size_t at = 0; at < stream.size(); at += cut) {
        scanner.Feed(stream.data() + at, std::min(cut, stream.size() - at));
        while (scanner.Next(text) == CCommandScanner::EResult::MESSAGE)
            found.push_back(text);
    }
    return found;
}

} // namespace

TEST(CommandScannerTest, FindsEachMessageWhereverTheStreamIsCut) {
    using namespace std::string_literals;
    struct SCase {
        const char* name;
        std::string stream;
        std::vector<std::string> messages;
    } cases[] = {
        {"one object", R"({"a":1})", {R"({"a":1})"}},
        {"two joined", R"({"a":1}{"b":[2]})", {R"({"a":1})", R"({"b":[2]})"}},
        {"blanks and NULs between", "\0\r\n {\"a\":1}\0\0\t[1]\n"s, {R"({"a":1})", "[1]"}},
        {"brackets inside a string", R"({"a":"}]{["})", {R"({"a":"}]{["})"}},
        {"escaped quote and backslash", R"({"a":"x\"}\\"}{})", {R"({"a":"x\"}\\"})", "{}"}},
        {"a line that starts no value", "hello {\"a\":1}\n{}", {"hello {\"a\":1}\n", "{}"}},
        {"a stray closing brace", "}\n[]", {"}\n", "[]"}},
        {"mismatched brackets still end", "{]", {"{]"}},
        {"unfinished value", R"({"a":[1)", {}},
    };
    // Cut 1 puts a boundary between all bytes, even inside an escape; cut 1000 is longer than any
    // stream here, so everything arrives in one Feed.
    for (const SCase& c : cases)
        for (size_t cut : {size_t(1), size_t(3), size_t(1000)})
            EXPECT_EQ(ScanAll(c.stream, cut), c.messages) << c.name << ", cut " << cut;
}

TEST(CommandScannerTest, AMessageOverTheLimitIsOversizedForGood) {
    const size_t limit = CCommandScanner::kMaxMessageBytes;
    std::string text;
    {
        // Exactly at the limit is a message.
        CCommandScanner scanner;
        // The brackets and quotes take 4 bytes, so limit - 4 letters bring the value to the limit
        // exactly.
        const std::string value = "[\"" + std::string(limit - 4, 'x') + "\"]";
        ASSERT_EQ(value.size(), limit);
        scanner.Feed(value.data(), value.size());
        EXPECT_EQ(scanner.Next(text), CCommandScanner::EResult::MESSAGE);
        EXPECT_EQ(text, value);
    }
    for (const char first : {'[', 'x'}) {
        CCommandScanner scanner;
        // Blanks after '[' leave the array open, and x's without a newline leave the line open, so
        // neither input ever completes a message.
        const std::string chunk(4096, first == '[' ? ' ' : 'x');
        scanner.Feed(&first, 1);
        CCommandScanner::EResult result = CCommandScanner::EResult::NONE;
        // The bound on Pending ends the loop with NONE, and so a failed check, if the scanner kept
        // collecting past the limit.
        while (result == CCommandScanner::EResult::NONE && scanner.Pending() <= limit + 4096) {
            scanner.Feed(chunk.data(), chunk.size());
            result = scanner.Next(text);
        }
        EXPECT_EQ(result, CCommandScanner::EResult::OVERSIZED) << first;
        // Nothing more comes out of it, and it holds nothing.
        scanner.Feed("{}", 2);
        EXPECT_EQ(scanner.Next(text), CCommandScanner::EResult::OVERSIZED);
        EXPECT_EQ(scanner.Pending(), 0u);
    }
}
