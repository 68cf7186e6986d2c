// The archive byte format: little-endian numbers, mode checks, the end of the data, file streams.
#include "Platform/Archive.h"
#include "Platform/tests/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::MemoryStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Pins the byte format by storing one value into memory, comparing the bytes with a literal, then
// loading that literal back. Stored and Loaded are the two halves and ExpectBytes runs both, so an
// error made alike in both directions still shows against the literal. The later tests drive an
// archive directly and use CauseOf to turn a refused or short operation into a comparable cause.
// The file test runs a store and then a load over one descriptor, with a rewind between them.
template <typename T> Bytes Stored(T v) {
    MemoryStream ms;
    {
        Archive ar(ms, Archive::kStore);
        ar << v;
    }
    return ms.Data();
}

template <typename T> T Loaded(const Bytes& bytes) {
    MemoryStream ms(bytes);
    Archive ar(ms, Archive::kLoad);
    T v{};
    ar >> v;
    // Catches golden bytes longer than the type, which comparing the value alone would miss.
    EXPECT_EQ(ar.BytesLeft(), 0u);
    return v;
}

template <typename T> void ExpectBytes(T v, const Bytes& golden) {
    EXPECT_EQ(Stored(v), golden);
    T back = Loaded<T>(golden);
    // Compares the bits, not the values: == would take 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof(T)), 0);
}

} // namespace

TEST(Archive, NumbersAreLittleEndian) {
    ExpectBytes<uint8_t>(0xA5, {0xA5});
    // In two's complement -2 is 0xFFFE, so the low byte FE comes first.
    ExpectBytes<int16_t>(-2, {0xFE, 0xFF});
    ExpectBytes<uint16_t>(0x1234, {0x34, 0x12});
    ExpectBytes<int32_t>(-123456789, {0xEB, 0x32, 0xA4, 0xF8});
    ExpectBytes<uint32_t>(0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE});
    ExpectBytes<int64_t>(INT64_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80});
    ExpectBytes<uint64_t>(0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1});
    // 1.5f is 0x3FC00000 as an IEEE 754 single; reversed by bytes it ends in C0 3F.
    ExpectBytes<float>(1.5f, {0x00, 0x00, 0xC0, 0x3F});
    ExpectBytes<double>(-2.0, {0, 0, 0, 0, 0, 0, 0x00, 0xC0});
}

TEST(Archive, ModeChecksRaiseTheirCause) {
    MemoryStream ms(Bytes{1, 2, 3, 4});
    Archive loading(ms, Archive::kLoad);
    EXPECT_TRUE(loading.IsLoading());
    EXPECT_FALSE(loading.IsStoring());
    EXPECT_EQ(CauseOf([&] { loading << uint32_t(1); }), ArchiveException::kReadOnly);
    EXPECT_EQ(CauseOf([&] { loading.Write("x", 1); }), ArchiveException::kReadOnly);
    EXPECT_EQ(loading.BytesLeft(), 4u) << "a refused store must not consume input";

    MemoryStream out;
    Archive storing(out, Archive::kStore);
    uint8_t b = 0;
    EXPECT_EQ(CauseOf([&] { storing >> b; }), ArchiveException::kWriteOnly);
    EXPECT_EQ(storing.BytesLeft(), 0u);
    EXPECT_TRUE(out.Data().empty());
}

TEST(Archive, ReadingPastTheEndRaisesEndOfFile) {
    MemoryStream ms(Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    Archive ar(ms, Archive::kLoad);
    // The marker value in b would show a partial load of the two bytes that remain.
    uint32_t a = 0, b = 0xCAFEBABE;
    ar >> a;
    EXPECT_EQ(a, 0x44332211u);
    EXPECT_EQ(ar.BytesLeft(), 2u);
    EXPECT_EQ(CauseOf([&] { ar >> b; }), ArchiveException::kEndOfFile);
    EXPECT_EQ(b, 0xCAFEBABEu) << "a failed load leaves the target untouched";

    // Read answers what it got without raising; zero-length reads are fine at the end.
    MemoryStream ms2(Bytes{1, 2, 3});
    Archive ar2(ms2, Archive::kLoad);
    uint8_t buf[8] = {};
    EXPECT_EQ(ar2.Read(buf, sizeof buf), 3u);
    EXPECT_NO_THROW(ar2.ReadExact(buf, 0));
    EXPECT_EQ(CauseOf([&] { ar2.ReadExact(buf, 1); }), ArchiveException::kEndOfFile);
}

TEST(Archive, MemoryViewIsReadOnly) {
    const uint8_t data[] = {0x34, 0x12};
    Platform::MemoryViewStream view(data, sizeof data);
    {
        Archive ar(view, Archive::kLoad);
        uint16_t v = 0;
        ar >> v;
        EXPECT_EQ(v, 0x1234);
    }
    // Making the archive stands outside CauseOf, so the refusal has to come from the write and not
    // from the constructor.
    Archive storing(view, Archive::kStore);
    EXPECT_EQ(CauseOf([&] { storing << uint8_t(1); }), ArchiveException::kReadOnly);
}

TEST(Archive, FileStreamRoundTripAndBytesLeft) {
    char path[] = "/tmp/orva-archive-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        Archive ar(std::make_unique<Platform::FileDescriptorStream>(fd), Archive::kStore);
        ar << uint32_t(7) << int64_t(-1) << double(0.25);
        ar.Write("tail", 4);
        ar.Flush();
    }
    // The descriptor must outlive the first archive and its stream. The store left the offset at
    // the end, so without this rewind the load would find no bytes.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    {
        Archive ar(std::make_unique<Platform::FileDescriptorStream>(fd), Archive::kLoad);
        // 4 + 8 + 8 bytes of numbers and 4 of raw text; Write adds no length.
        EXPECT_EQ(ar.BytesLeft(), 24u);
        uint32_t u = 0;
        int64_t i = 0;
        double d = 0;
        char tail[5] = {};
        ar >> u >> i >> d;
        EXPECT_EQ(ar.BytesLeft(), 4u);
        ar.ReadExact(tail, 4);
        EXPECT_EQ(u, 7u);
        EXPECT_EQ(i, -1);
        EXPECT_EQ(d, 0.25);
        EXPECT_STREQ(tail, "tail");
        EXPECT_EQ(CauseOf([&] { ar >> u; }), ArchiveException::kEndOfFile);
    }
    close(fd);
    unlink(path);
}
