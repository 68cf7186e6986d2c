// Hexadecimal text of bytes.
#include "Cores/services/Util.h"

namespace {

// Turns bytes into hex text through a digit table: Data2HexWString and Num2HexW both go through
// Num2Hex, which writes the high four bits first, so 0x3F gives "3F".
constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void CUtil::Data2HexWString(const uint8_t* data, size_t count, char* out, bool spaced) {
    for (size_t i = 0; i < count; ++i) {
        Num2Hex(data[i], out);
        out += 2;
        if (spaced)
            *out++ = ' ';
    }
}

void CUtil::Num2Hex(uint8_t value, char* out) {
    out[0] = kHexDigits[value >> 4];
    out[1] = kHexDigits[value & 0x0F];
}

void CUtil::Num2HexW(uint8_t value, char* out) {
    Num2Hex(value, out);
}
