// Hexadecimal text of bytes.
#include "Cores/services/Util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the conversion into a buffer with room to spare, so a stray or terminating character
// shows as a changed filler.
std::string Hex(const std::vector<uint8_t>& data, bool spaced) {
    std::string out(data.size() * 3 + 4, '#');
    CUtil::Data2HexWString(data.data(), data.size(), out.data(), spaced);
    return out;
}

TEST(Util, Data2HexWString) {
    const struct {
        std::vector<uint8_t> data;
        bool spaced;
        std::string text; // including the untouched fillers
    } cases[] = {
        {{0x0A, 0xFF}, true, "0A FF ####"},
        {{0x0A, 0xFF}, false, "0AFF######"},
        {{0x00, 0x7F, 0x80, 0xab}, true, "00 7F 80 AB ####"},
        {{0x5c}, false, "5C#####"},
        {{}, true, "####"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(c.data, c.spaced), c.text);
}

TEST(Util, Num2HexWritesTwoUpperCaseDigitsOnly) {
    const struct {
        uint8_t value;
        const char* text;
    } cases[] = {{0x00, "00#"}, {0x09, "09#"}, {0x0A, "0A#"}, {0xF0, "F0#"}, {0xFF, "FF#"}};
    for (const auto& c : cases) {
        char narrow[] = "###";
        CUtil::Num2Hex(c.value, narrow);
        EXPECT_STREQ(narrow, c.text);
        char wide[] = "###";
        CUtil::Num2HexW(c.value, wide);
        EXPECT_STREQ(wide, c.text);
    }
}

} // namespace
