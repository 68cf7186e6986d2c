// Counted strings of the archive format (length forms, narrow and wide text, code page 936,
// bounds) and the buffered file stream under archives.
#include "Platform/Archive.h"
#include "Platform/File.h"
#include "Platform/tests/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::BufferedFileStream;
using Platform::File;
using Platform::MemoryStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Pins how an archive stores text and how a buffered file stream behaves beneath it. StoredString
// and LoadedString work in memory, so each direction is checked against literal bytes and not just
// against the other. ASCII text is stored as a length and its bytes; other valid UTF-8 text
// becomes the mark FF FE FF, a count of UTF-16 units and the units. The last test runs two
// archives over one open File, where the position left behind matters.
Bytes StoredString(const std::string& s) {
    MemoryStream ms;
    Archive ar(ms, Archive::kStore);
    ar.WriteString(s);
    return ms.Data();
}

// left is read after the string, so it tells whether the load took exactly the string's bytes.
std::string LoadedString(const Bytes& bytes, uint64_t* left = nullptr) {
    MemoryStream ms(bytes);
    Archive ar(ms, Archive::kLoad);
    std::string s = ar.ReadString();
    if (left)
        *left = ar.BytesLeft();
    return s;
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes Repeat(size_t n, uint8_t b) {
    // Parentheses are needed: Bytes{n, b} would be a list of two elements.
    return Bytes(n, b);
}

} // namespace

TEST(ArchiveStrings, LengthFormsAndWideText) {
    // The count of a wide text is in UTF-16 units, not characters. U+1F600 becomes the surrogates
    // D83D and DE00, so its count is 2 and its bytes are 3D D8 00 DE.
    struct Case {
        const char* what;
        std::string text;
        Bytes stored;
    };
    // One byte holds lengths up to 254; FF leads to a u16 and FF FF FF to a u32. The u16 form ends
    // at 65533 (FD FF) because 65534, FE FF, is the wide mark and 65535 leads on to the u32.
    const Case cases[] = {
        {"empty", "", {0x00}},
        {"short ASCII", "abc", {0x03, 'a', 'b', 'c'}},
        {"254 bytes", std::string(254, 'x'), Concat({0xFE}, Repeat(254, 'x'))},
        {"255 bytes", std::string(255, 'x'), Concat({0xFF, 0xFF, 0x00}, Repeat(255, 'x'))},
        {"65533 bytes", std::string(65533, 'x'), Concat({0xFF, 0xFD, 0xFF}, Repeat(65533, 'x'))},
        {"65534 bytes", std::string(65534, 'x'),
         Concat({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}, Repeat(65534, 'x'))},
        {"Latin letter", "\xC3\xA9", {0xFF, 0xFE, 0xFF, 0x01, 0xE9, 0x00}},
        {"CJK", "\xE4\xB8\xAD\xE6\x96\x87", {0xFF, 0xFE, 0xFF, 0x02, 0x2D, 0x4E, 0x87, 0x65}},
        {"beyond the BMP", "\xF0\x9F\x98\x80", {0xFF, 0xFE, 0xFF, 0x02, 0x3D, 0xD8, 0x00, 0xDE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StoredString(c.text), c.stored);
        // Starts at 1, so the zero expected below can only come from LoadedString.
        uint64_t left = 1;
        EXPECT_EQ(LoadedString(c.stored, &left), c.text);
        EXPECT_EQ(left, 0u);
    }
    // A wide text of 300 units takes the u16 length inside the wide form.
    const std::string wide =
        std::string(150, 'a') + std::string(150, 'x').replace(0, 2, "\xC3\xA9");
    // One two-byte letter replaces two of the 300 bytes, which leaves 299 units. That is 0x012B,
    // stored as FF 2B 01 behind the mark.
    const Bytes stored = StoredString(wide);
    // Stops the test before the iterators below could run past a short result.
    ASSERT_GE(stored.size(), 6u);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 6),
              (Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0x2B, 0x01}));
    EXPECT_EQ(LoadedString(stored), wide);
}

TEST(ArchiveStrings, NarrowTextFromOtherWriters) {
    struct Case {
        const char* what;
        Bytes stored;
        std::string text;
    };
    // Valid UTF-8 is kept as it is; other bytes are read as code page 936, where D6 D0 CE C4 gives
    // two characters. What fits neither, like the FF after 'A', becomes U+FFFD, and so does a lone
    // surrogate. A length in a longer form than it needs is accepted.
    const Case cases[] = {
        {"UTF-8 bytes", {0x02, 0xC3, 0xA9}, "\xC3\xA9"},
        {"code page 936", {0x04, 0xD6, 0xD0, 0xCE, 0xC4}, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"no valid sequence", {0x02, 0x41, 0xFF}, "A\xEF\xBF\xBD"},
        {"u32 length form", {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'z'}, "z"},
        {"lone surrogate", {0xFF, 0xFE, 0xFF, 0x01, 0x00, 0xD8}, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadedString(c.stored), c.text);
    }
    // Text that is not UTF-8 inside is stored as its bytes.
    EXPECT_EQ(StoredString("\xD6\xD0"), (Bytes{0x02, 0xD6, 0xD0}));
}

TEST(ArchiveStrings, LengthsAreBoundedByTheBytesLeft) {
    struct Case {
        const char* what;
        Bytes stored;
        ArchiveException::Cause cause;
    };
    // Two wide units need four bytes where three remain, and FF announces a u16 where one byte
    // remains: both are ends of data. A second wide mark in place of a length is malformed rather
    // than short, hence the other cause.
    const Case cases[] = {
        {"narrow past the end", {0x05, 'a', 'b'}, ArchiveException::kEndOfFile},
        {"u32 length of 2 GiB",
         {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80},
         ArchiveException::kEndOfFile},
        {"wide units past the end",
         {0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0x42},
         ArchiveException::kEndOfFile},
        {"cut length", {0xFF, 0x10}, ArchiveException::kEndOfFile},
        {"wide mark twice", {0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x00}, ArchiveException::kGeneric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CauseOf catches only ArchiveException, so an allocation failure from the 2 GiB length
        // would escape and fail the test.
        EXPECT_EQ(CauseOf([&] { LoadedString(c.stored); }), c.cause);
    }
    MemoryStream ms;
    Archive ar(ms, Archive::kStore);
    EXPECT_EQ(CauseOf([&] { ar.ReadString(); }), ArchiveException::kWriteOnly);
}

TEST(BufferedFileStream, WritesThroughTheBufferAndGivesBackUnreadBytes) {
    char tmpl[] = "/tmp/orva-archive-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/f";
    {
        File f;
        ASSERT_TRUE(f.Open(path, File::modeReadWrite | File::modeCreate));
        {
            Archive ar(std::make_unique<BufferedFileStream>(f), Archive::kStore);
            for (uint32_t i = 0; i < 3000; ++i) // 12000 bytes: crosses the buffer several times
                ar << i;
            ar.WriteString("end");
            ar.Flush();
            // 3000 * 4 bytes, one length byte and three letters. The archive is still alive here,
            // so Flush alone must have brought everything to the file.
            EXPECT_EQ(f.GetLength(), 12004u);
        }
        // Both archives share the File and its position, which stands at the end after the store.
        f.Seek(0, File::begin);
        {
            Archive ar(std::make_unique<BufferedFileStream>(f), Archive::kLoad);
            // Counts what the file still holds together with what is already buffered; after ten
            // values 40 bytes fewer remain.
            EXPECT_EQ(ar.BytesLeft(), 12004u);
            uint32_t v = 0;
            for (uint32_t i = 0; i < 10; ++i) {
                ar >> v;
                EXPECT_EQ(v, i);
            }
            EXPECT_EQ(ar.BytesLeft(), 12004u - 40);
        }
        // The file stands behind the last value the archive took, not behind its read-ahead.
        EXPECT_EQ(f.GetPosition(), 40u);
    }
    File full;
    // On Linux this device opens normally but fails each write for lack of space.
    ASSERT_TRUE(full.Open("/dev/full", File::modeWrite | File::shareDenyNone));
    Archive ar(std::make_unique<BufferedFileStream>(full), Archive::kStore);
    // Four bytes fit in the buffer, so the store succeeds and the error comes up only at Flush, as
    // an archive exception.
    ar << uint32_t{1};
    EXPECT_EQ(CauseOf([&] { ar.Flush(); }), ArchiveException::kGeneric);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}
