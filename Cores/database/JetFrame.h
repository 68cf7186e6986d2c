// The framed file the Jet reader writes and the core reads: every table of a Jet file with its
// columns and typed rows. Little-endian throughout; a text is a u32 length and its UTF-8 bytes.
//
//   "ORVAJET1" u32 jetVersion u32 codePage u32 tableCount
//   per table: text name, u32 columnCount,
//              per column: text name, u8 type, u32 size (characters for texts), u8 flags
//              u32 rowCount, then rowCount rows: per column a u8 tag (0 null, 1 value) and the
//              value by type
//   "END!"
// Values: Bool, Byte u8; Int i16; Long i32; Money i64 (ten-thousandths); Float f32;
// Double, DateTime f64; Text, Memo, RepId (GUID text), Numeric (decimal text), Binary, Ole: text.
#pragma once

#include <cstdint>

namespace JetFrame {

constexpr char kMagic[8] = {'O', 'R', 'V', 'A', 'J', 'E', 'T', '1'};
constexpr char kEnd[4] = {'E', 'N', 'D', '!'};

// The Jet column types, with the numbers of the file format.
enum Type : uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Int = 0x03,
    Long = 0x04,
    Money = 0x05,
    Float = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    Ole = 0x0b,
    Memo = 0x0c,
    RepId = 0x0f,
    Numeric = 0x10,
};

enum Flags : uint8_t {
    AutoNumber = 0x01,
};

// Exit codes of the reader.
enum Exit : int {
    Ok = 0,
    Usage = 2,
    NotJet = 3,     // not a Jet 3/4 file, or a length that is not whole pages
    OpenFailed = 4, // the library could not open it
    BadTable = 5,   // a table that reads wrong (rows differ from its count, a broken row)
    WriteFailed = 6,
};

} // namespace JetFrame
