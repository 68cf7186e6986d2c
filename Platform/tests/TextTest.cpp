// Text conversions: what is valid UTF-8, what becomes U+FFFD, and the 8-bit text rule.
#include "Platform/Text.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {
// Pins the text conversions down byte by byte: UTF-8 validation, UTF-8 to UTF-16 and back, the
// guess between UTF-8 and code page 936 for 8-bit text, and the way back into that code page.
// Inputs are written as escapes, so the results do not depend on the encoding of the source. This
// constant is U+FFFD in UTF-8, expected wherever decoding to UTF-8 fails.
const std::string kRepl = "\xEF\xBF\xBD";
}

TEST(Text, Utf8Validity) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The overlong pair would decode to 0x2F, which fits in one byte. The surrogate row encodes
    // U+D800, and the row after it U+110000, one past the last code point.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two to four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut sequence", "\xE4\xB8", false},
        {"lone continuation", "\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::IsValidUtf8(c.bytes), c.valid) << c.name;
}

TEST(Text, Utf16RoundTripAndReplacement) {
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    const std::u16string wide = Text::Utf8ToUtf16(text);
    // The last character needs a surrogate pair, so ten UTF-8 bytes become five UTF-16 units.
    EXPECT_EQ(wide, std::u16string(u"a\u00E9\u4E2D\U0001F600"));
    EXPECT_EQ(Text::Utf16ToUtf8(wide), text);
    EXPECT_EQ(Text::Utf8ToUtf16("x\xFFy"), std::u16string(u"x\uFFFDy"));
    // Neither surrogate has its partner, so each becomes one U+FFFD. The array has no terminator,
    // hence the explicit length below.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(Text::Utf16ToUtf8(std::u16string_view(lone, 4)), "a" + kRepl + "b" + kRepl);
}

TEST(Text, NarrowTextRule) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf8;
    };
    // Valid UTF-8 wins; other bytes are read as code page 936. D6 D0 cannot be UTF-8, since D0 is
    // no continuation byte.
    const Case cases[] = {
        {"ascii kept", "plain", "plain"},
        {"utf-8 kept", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"code page 936", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"undecodable byte",
         "a\xFF"
         "b",
         "a" + kRepl + "b"},
        {"cut double byte at the end", "a\xD6", "a" + kRepl},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::NarrowToUtf8(c.bytes), c.utf8) << c.name;
        // Starting with text in the buffer shows that the call appends and does not overwrite.
        std::string out = "<";
        Text::AppendNarrowText(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out, "<" + c.utf8) << c.name;
    }
}

TEST(Text, Utf8ToCodePage936) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string bytes;
    };
    // A valid character missing from the code page costs one question mark, but a broken sequence
    // costs one per byte: E4 B8 gives two.
    const Case cases[] = {
        {"ascii kept", "Index,\"a\"\r\n", "Index,\"a\"\r\n"},
        {"zhong", "\xE4\xB8\xAD", "\xD6\xD0"},
        {"mixed", "a\xE4\xB8\xAD\xE6\x96\x87z", "a\xD6\xD0\xCE\xC4z"},
        {"not in the code page", "x\xF0\x9F\x98\x80y", "x?y"},
        {"invalid byte", "x\xFFy", "x?y"},
        {"cut sequence at the end", "x\xE4\xB8", "x??"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::Utf8ToCp936(c.utf8), c.bytes) << c.name;
    const std::string text = "\xE4\xB8\xAD\xE6\x96\x87 message";
    EXPECT_EQ(Text::Cp936ToUtf8(Text::Utf8ToCp936(text)), text);
}
