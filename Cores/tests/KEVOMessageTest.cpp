// Trace message: the log record's bytes, loading damaged records, numbering, construction forms,
// reference counting, the choice of decoder, and the pool its blocks come from.
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/MessagePool.h"
#include "Platform/Archive.h"
#include "Platform/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Platform::Archive;
using Platform::ArchiveException;

namespace {

// The initialiser follows the structure's order of year, month, weekday, day, hour, minute, second
// and millisecond, so 3 is the weekday and 17 the day. The eight values differ from each other, so
// two swapped fields would show up in a byte comparison.
const SYSTEMTIME kTime{2024, 5, 3, 17, 13, 45, 30, 123};

Bytes Store(CKEVOMessage& m) {
    Platform::MemoryStream ms;
    {
        // The inner block ends the archive's life before Data() is read, so the bytes are taken
        // once the archive is done with the stream.
        Archive ar(ms, Archive::kStore);
        m.Serialize(ar);
    }
    return ms.Data();
}

// Loads a record into m; answers the archive's cause, kNone on success.
ArchiveException::Cause Load(CKEVOMessage& m, const Bytes& bytes, uint64_t* left = nullptr) {
    Platform::MemoryStream ms(bytes);
    Archive ar(ms, Archive::kLoad);
    try {
        // Causes are handed back as values so that a test can compare them in a table. An
        // exception of another type passes through and fails the test.
        m.Serialize(ar);
    } catch (const ArchiveException& e) {
        return e.GetCause();
    }
    // Written after a successful load; on failure the caller's value stays as it was.
    if (left)
        *left = ar.BytesLeft();
    return ArchiveException::kNone;
}

// Overwrites four bytes in place, low byte first whatever the host's byte order: 2046 (0x7FE) at
// 28 puts FE 07 00 00 into bytes 28 to 31. The index is not checked, so b must already reach to at
// + 4.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Counts its instances, so a test sees exactly when the last release frees it.
class CCounted : public CKEVOMessage {
public:
    // The counter is held by reference and must outlive the object. It is atomic because the last
    // release may happen on a different thread from the one that created the message.
    explicit CCounted(std::atomic<int>& live) : m_live(live) { ++m_live; }
    ~CCounted() override { --m_live; }

private:
    std::atomic<int>& m_live;
};

} // namespace

TEST(KEVOMessage, RecordGoldenBytesWithPayload) {
    uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    // The seven-argument form takes protocol, direction, device, payload, length, target time
    // stamp and the copy switch. The record stores them in another order, with direction first and
    // the protocol near the end.
    CKEVOMessage m(1, 1, 2, payload, 3, 0x12345678u, 1);
    m.m_PCTime = CSystemTime(kTime);
    // Both halves of the number are non-zero and differ, so exchanging the low and high words
    // would change the record.
    m.m_MessageNumber = 0x0000000100000002ull;
    m.m_SubProtocol = 2;
    const Bytes golden = {
        0x01, 0x00, 0x00, 0x00,                         // direction
        0x02, 0x00, 0x00, 0x00,                         // device
        0xE8, 0x07, 0x05, 0x00, 0x03, 0x00, 0x11, 0x00, // year, month, weekday, day
        0x0D, 0x00, 0x2D, 0x00, 0x1E, 0x00, 0x7B, 0x00, // hour, minute, second, ms
        0x03, 0x00, 0x00, 0x00,                         // payload length
        0xAA, 0xBB, 0xCC,                               // payload
        0xFE, 0x07, 0x00, 0x00,                         // device mask 2046
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // number, low then high word
        0x01, 0x00, 0x02, 0x00,                         // protocol | sub-protocol << 16
        0x78, 0x56, 0x34, 0x12,                         // target time stamp
        0x00,                                           // flag
    };
    EXPECT_EQ(Store(m), golden);
    // 49 fixed bytes plus the 3 of the payload.
    EXPECT_EQ(m.GetMsgSize(true), 52u);
    EXPECT_EQ(m.GetLengthInFile(), 52u);
}

TEST(KEVOMessage, RecordWithoutPayloadIsExactly49Bytes) {
    CKEVOMessage m;
    m.m_PCTime = CSystemTime(kTime);
    m.m_MessageNumber = 9;
    // Starting from zeros makes this a check of the defaults too: direction, device, length,
    // protocol, target time stamp and flag of a default message must store as 0. Time, mask and
    // number are the fields filled in below.
    Bytes expected(49, 0);
    const Bytes time = {0xE8, 0x07, 0x05, 0x00, 0x03, 0x00, 0x11, 0x00,
                        0x0D, 0x00, 0x2D, 0x00, 0x1E, 0x00, 0x7B, 0x00};
    std::copy(time.begin(), time.end(), expected.begin() + 8);
    // Without payload the mask follows the length field directly: 4 direction + 4 device + 16 time
    // + 4 length = 28, and the number starts at 32.
    PutU32(expected, 28, 2046);
    expected[32] = 9;
    EXPECT_EQ(Store(m), expected);
    EXPECT_EQ(m.GetMsgSize(false), 49u);
    EXPECT_EQ(m.GetMsgSize(true), 49u);
    EXPECT_TRUE(m.IsEmpty());
}

TEST(KEVOMessage, RecordRoundTripKeepsEveryField) {
    uint8_t payload[300];
    for (int i = 0; i < 300; ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    // The values set bits in the high bytes of the fields, so a field cut to fewer bits or read
    // with the wrong sign would come back changed.
    CKEVOMessage m(3, 3, 4, payload, 300, 0xFFFFFFFEu, 1);
    m.m_PCTime = CSystemTime(kTime);
    m.m_DeviceMask = 1 << 5;
    m.m_MessageNumber = 0xFEDCBA9876543210ull;
    m.m_SubProtocol = 0xBEEF;
    m.m_Flag = 0xA5;
    // Gives the message a non-zero count, which must not turn up in the record: 49 + 300 = 349
    // bytes. No Delete follows, since releasing the last reference would free an object that lives
    // on the stack.
    m.AddRef();
    const Bytes bytes = Store(m);
    ASSERT_EQ(bytes.size(), 349u);

    CKEVOMessage back;
    back.AddRef();
    // Starts at a value the load should not produce, so the 0 below must come from the archive.
    uint64_t left = 99;
    ASSERT_EQ(Load(back, bytes, &left), ArchiveException::kNone);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(back.m_Direction, 3);
    EXPECT_EQ(back.m_Device, 4);
    EXPECT_EQ(std::memcmp(&back.m_PCTime.m_time, &kTime, sizeof kTime), 0);
    ASSERT_EQ(back.GetLength(), 300);
    EXPECT_EQ(std::memcmp(back.GetPayload(), payload, 300), 0);
    EXPECT_EQ(back.m_DeviceMask, 1 << 5);
    EXPECT_EQ(back.m_MessageNumber, 0xFEDCBA9876543210ull);
    EXPECT_EQ(back.m_Protocol, 3);
    EXPECT_EQ(back.m_SubProtocol, 0xBEEF);
    EXPECT_EQ(back.m_TargetTs, 0xFFFFFFFEu);
    EXPECT_EQ(back.m_Flag, 0xA5);
    EXPECT_EQ(back.GetRefCount(), 1) << "loading does not touch the reference count";
    // Storing the loaded message again must give the same record, which also covers a field that
    // loading might have put in the wrong place.
    EXPECT_EQ(Store(back), bytes);
}

// Small records are packed whole before they reach the archive, larger ones go out in parts:
// either way, in memory or through a file's buffer at any offset, the bytes are those of the
// fields stored one by one.
TEST(KEVOMessage, RecordBytesEqualTheFieldsStoredOneByOne) {
    // 463 + 49 = 512, so 463 and 464 lie on the two sides of the packing limit. 4095 and 4096
    // straddle another power of two, and 70000 needs more than 16 bits of the length field.
    const int sizes[] = {0, 1, 463, 464, 4095, 4096, 70000}; // 463: the largest packed payload
    std::vector<CKEVOMessage> messages;
    // Without the reserve a growing vector would copy the earlier messages, and the copy
    // constructor resets the device mask to 2046. The records written to the file further down
    // would then differ from the expected bytes collected here.
    messages.reserve(std::size(sizes));
    Bytes expectedAll;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        Bytes payload(static_cast<size_t>(size));
        // The pattern depends on the size as well as the index, so that bytes from a neighbouring
        // record are less likely to pass for the right ones.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(size));
        CKEVOMessage& m =
            messages.emplace_back(0x0302, 3, 0x0504, payload.data(), size, 0x89ABCDEFu, 1);
        m.m_PCTime = CSystemTime(kTime);
        m.m_DeviceMask = 0x0A0B0C0D;
        m.m_MessageNumber = 0x1122334455667788ull + static_cast<uint64_t>(size);
        m.m_SubProtocol = 0x0706;
        m.m_Flag = 0xC3;

        Platform::MemoryStream ms;
        {
            Archive ar(ms, Archive::kStore);
            const SYSTEMTIME& t = kTime;
            // Built from the plain values and not through the message's Serialize, so the packed
            // path is compared with an independent layout.
            ar << int32_t{3} << int32_t{0x0504} << t.wYear << t.wMonth << t.wDayOfWeek << t.wDay
               << t.wHour << t.wMinute << t.wSecond << t.wMilliseconds << int32_t{size};
            ar.Write(payload.data(), payload.size());
            // The number goes out as two 32-bit words, low word first. 0x07060302 is the
            // sub-protocol 0x0706 shifted up by 16 and joined with the protocol 0x0302.
            ar << int32_t{0x0A0B0C0D} << static_cast<uint32_t>(m.m_MessageNumber)
               << static_cast<uint32_t>(m.m_MessageNumber >> 32) << uint32_t{0x07060302}
               << uint32_t{0x89ABCDEFu} << uint8_t{0xC3};
        }
        const Bytes expected = ms.Data();
        ASSERT_EQ(expected.size(), 49u + static_cast<size_t>(size));
        EXPECT_EQ(Store(m), expected);
        expectedAll.insert(expectedAll.end(), expected.begin(), expected.end());
    }

    // A writable array is needed because mkdtemp replaces the X characters in place with the name
    // it created.
    char tmpl[] = "/tmp/orva-record-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/log";
    Bytes written;
    {
        Platform::File f;
        ASSERT_TRUE(f.Open(path, Platform::File::modeReadWrite | Platform::File::modeCreate));
        {
            Archive ar(std::make_unique<Platform::BufferedFileStream>(f), Archive::kStore);
            // Twice over, so that every record also starts at another offset in the buffer.
            for (int round = 0; round < 2; ++round)
                for (CKEVOMessage& m : messages)
                    m.Serialize(ar);
            ar.Flush();
        }
        written.resize(static_cast<size_t>(f.GetLength()));
        f.Seek(0, Platform::File::begin);
        EXPECT_EQ(f.Read(written.data(), written.size()), written.size());
    }
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    // One round is 7 * 49 + 79119 = 79462 bytes, so the second round starts at that odd offset and
    // the file must hold 158924 bytes.
    Bytes expectedTwice = expectedAll;
    expectedTwice.insert(expectedTwice.end(), expectedAll.begin(), expectedAll.end());
    // Compared as a bool on purpose: EXPECT_EQ would try to print the two byte vectors, while the
    // sizes say enough.
    EXPECT_TRUE(written == expectedTwice)
        << "file holds " << written.size() << " bytes, " << expectedTwice.size() << " expected";
}

// A damaged log must not make a reader allocate what the file cannot hold, nor leave a payload
// that does not match the length.
TEST(KEVOMessage, LoadingBoundsThePayloadLength) {
    uint8_t payload[] = {1, 2, 3, 4};
    CKEVOMessage source(1, 1, 0, payload, 4, 5, 1);
    // 53 bytes: the length field at 24, the payload at 28 to 31 and a trailer of 21 bytes from 32
    // on (mask 4, number 8, protocol word 4, time stamp 4, flag 1).
    const Bytes good = Store(source);

    struct Case {
        const char* what;
        int32_t length;
        size_t cut; // bytes removed from the end
        ArchiveException::Cause cause;
        int32_t loadedLength;
    };
    // 25 bytes follow the length field, so a length of 26 is the smallest that cannot fit. Cutting
    // 23 bytes leaves 30, which is 2 of the 4 payload bytes. Cutting 1 removes just the flag: the
    // payload is already complete by then, so its length stays 4 although the load fails.
    const Case cases[] = {
        {"huge length", 0x7FFFFFFF, 0, ArchiveException::kEndOfFile, 0},
        {"one byte more than the file", 4 + 21 + 1, 0, ArchiveException::kEndOfFile, 0},
        {"record cut inside the payload", 4, 23, ArchiveException::kEndOfFile, 0},
        {"record cut in the trailer", 4, 1, ArchiveException::kEndOfFile, 4},
        {"negative length reads no payload", -5, 0, ArchiveException::kNone, 0},
        {"zero length reads no payload", 0, 0, ArchiveException::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        PutU32(bytes, 24, static_cast<uint32_t>(c.length));
        // A length of 0 or below means no payload, so the trailer has to follow the length field
        // at once. With the four bytes left in, the loader would read them as the mask.
        if (c.length <= 0)
            bytes.erase(bytes.begin() + 28, bytes.begin() + 32); // no payload bytes stored
        bytes.resize(bytes.size() - c.cut);

        // The target already holds two bytes, so a failed load that kept the old payload or the
        // old length would be noticed.
        uint8_t old[] = {9, 9};
        CKEVOMessage m(1, 1, 0, old, 2, 5, 1);
        uint64_t left = 0;
        EXPECT_EQ(Load(m, bytes, &left), c.cause);
        EXPECT_EQ(m.GetLength(), c.loadedLength);
        // Length and pointer must agree after a failure too: a length of 0 goes with a null
        // payload.
        EXPECT_EQ(m.GetPayload() == nullptr, c.loadedLength == 0);
        EXPECT_EQ(m.m_Direction, 1) << "fields read before the failure are kept";
        if (c.cause == ArchiveException::kNone) {
            EXPECT_EQ(left, 0u) << "a record without payload is 49 bytes";
            EXPECT_EQ(m.m_TargetTs, 5u);
        }
    }
}

TEST(KEVOMessage, NumbersAreConsecutiveAndCarryIntoTheHighWord) {
    // The counter holds the next number to give out. It is static, so messages made later in the
    // same process count on from here.
    CKEVOMessage::m_MessageCounter.store(0xFFFFFFFEull);
    CKEVOMessage a;
    // The suffix matters: 0u matches the time stamp exactly, whereas a plain 0 would convert
    // equally well to a pointer. The nullptr in the next line picks the form that joins two
    // buffers.
    CKEVOMessage b(1, 0, nullptr, 0, 0u, 1);
    CKEVOMessage c(1, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(a.m_MessageNumber, 0xFFFFFFFEull);
    EXPECT_EQ(b.m_MessageNumber, 0xFFFFFFFFull);
    EXPECT_EQ(c.m_MessageNumber, 0x100000000ull);
    CKEVOMessage copy(c);
    EXPECT_EQ(copy.m_MessageNumber, c.m_MessageNumber) << "a copy keeps the number";
    a.GetNumber();
    EXPECT_EQ(a.m_MessageNumber, 0x100000001ull);
    // Three constructions and one GetNumber took four numbers from 0xFFFFFFFE on; the copy took
    // none.
    EXPECT_EQ(CKEVOMessage::m_MessageCounter.load(), 0x100000002ull);

    // The running number is taken by many producers at once: none is given twice.
    constexpr int kThreads = 4, kEach = 10000;
    // The outer vector has its final size before the threads start, and each thread appends to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(CKEVOMessage().m_MessageNumber);
        });
    for (auto& th : threads)
        th.join();
    std::vector<uint64_t> all;
    for (auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    // Once sorted, the 40000 numbers must run without a break from 0x100000002. A number given
    // twice would shift the rest down by one, a skipped one would shift them up.
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], 0x100000002ull + i);
}

TEST(KEVOMessage, ConstructionForms) {
    uint8_t bytes[] = {1, 2, 3, 4, 5};

    CKEVOMessage copied(1, 1, 2, bytes, 5, 7, 1);
    EXPECT_NE(copied.GetPayload(), bytes);
    EXPECT_EQ(std::memcmp(copied.GetPayload(), bytes, 5), 0);
    EXPECT_EQ(copied.m_DeviceMask, 2046);
    EXPECT_EQ(copied.GetRefCount(), 0);
    EXPECT_EQ(copied.m_Flag, 0);
    EXPECT_EQ(copied.m_SubProtocol, 0);
    EXPECT_TRUE(copied.IsValid());

    // Allocated with new[] and not deleted here, because the message takes over the ownership.
    auto* owned = new uint8_t[3]{7, 8, 9};
    CKEVOMessage adopted(3, 0, owned, 3, 0u, 0);
    EXPECT_EQ(adopted.GetPayload(), owned) << "copy 0 adopts the buffer (freed with the message)";
    EXPECT_EQ(adopted.m_Protocol, 0);
    EXPECT_FALSE(adopted.IsValid()) << "a target time stamp of 0 is not valid";

    // A negative length counts as no payload, even with a valid pointer beside it.
    CKEVOMessage negative(1, 1, 0, bytes, -3, 7, 1);
    EXPECT_TRUE(negative.IsEmpty());
    EXPECT_EQ(negative.GetLength(), 0);

    // Joins bytes 0 and 1 with bytes 3 and 4. The skipped 3 shows that the second part comes from
    // its own pointer.
    CKEVOMessage joined(1, 0, bytes, 2, bytes + 3, 2);
    ASSERT_EQ(joined.GetLength(), 4);
    EXPECT_EQ(Bytes(joined.GetPayload(), joined.GetPayload() + 4), (Bytes{1, 2, 4, 5}));
    EXPECT_EQ(joined.m_TargetTs, 0u);
    // A null second part adds nothing, whatever length is given for it.
    CKEVOMessage firstOnly(1, 0, bytes, 2, nullptr, 9);
    EXPECT_EQ(firstOnly.GetLength(), 2);

    // A held message (count 1) as the source of a copy and of an assignment.
    auto* held = new CKEVOMessage(copied);
    // 0 differs from the fresh mask of 2046, which lets the checks below tell the copy constructor
    // from the assignment.
    held->m_DeviceMask = 0;
    held->m_Flag = 3;
    held->m_SubProtocol = 4;
    held->AddRef();
    CKEVOMessage copy(*held);
    EXPECT_EQ(copy.m_DeviceMask, 2046) << "the copy constructor starts a fresh mask";
    EXPECT_EQ(copy.m_Flag, 3);
    EXPECT_EQ(copy.m_SubProtocol, 4);
    EXPECT_EQ(copy.m_MessageNumber, copied.m_MessageNumber);
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_NE(copy.GetPayload(), held->GetPayload());

    // One object takes three assignments in a row, so what an earlier one left behind (payload,
    // mask, decoder) could show in a later one.
    CKEVOMessage reading;
    reading = *held;
    EXPECT_EQ(reading.m_DeviceMask, 0) << "assignment copies the mask";
    EXPECT_EQ(reading.m_MessageNumber, copied.m_MessageNumber);
    EXPECT_EQ(reading.GetLength(), 5);
    EXPECT_EQ(reading.GetRefCount(), 0);
    EXPECT_EQ(reading.GetDiagMessageType(), 0) << "protocol 1 with a sub-protocol: default";
    // The joined message has protocol 0 and no sub-protocol, which selects the text decoder, type
    // 4. Keeping the decoder used for the previous content would still answer 0.
    reading = joined;
    EXPECT_EQ(reading.GetLength(), 4);
    EXPECT_EQ(reading.GetDiagMessageType(), 4) << "the earlier decoder was discarded";
    reading = negative;
    EXPECT_TRUE(reading.IsEmpty());
    // The count is 1 here, so this releases the heap object.
    EXPECT_EQ(held->Delete(), copied.m_MessageNumber);

    // A payload replaced by a part of itself, and by one of another size class.
    CKEVOMessage self(1, 1, 0, bytes, 5, 7, 1);
    // The source lies inside the buffer that is being replaced, so the old bytes must not be
    // released or overwritten before they have been copied.
    self.SetPayload(self.GetPayload() + 1, 4);
    EXPECT_EQ(Bytes(self.GetPayload(), self.GetPayload() + 4), (Bytes{2, 3, 4, 5}));
    const Bytes large(300, 0xA5);
    self.SetPayload(large.data(), 300);
    EXPECT_EQ(Bytes(self.GetPayload(), self.GetPayload() + 300), large);
}

TEST(KEVOMessage, DeleteFreesOnceOnTheLastReference) {
    std::atomic<int> live{0};
    auto* m = new CCounted(live);
    // A known number, so that the answers of Delete can be checked even from the call that frees
    // the object.
    m->m_MessageNumber = 42;
    EXPECT_EQ(m->Delete(), 42u);
    EXPECT_EQ(live.load(), 1) << "a count of 0 is left untouched";
    EXPECT_EQ(m->GetRefCount(), 0);
    // Two references: the count goes from 2 to 1 with the first Delete, and to 0, which frees,
    // with the second.
    m->AddRef("a");
    m->AddRef("b");
    EXPECT_EQ(m->Delete("a"), 42u);
    EXPECT_EQ(live.load(), 1);
    EXPECT_EQ(m->Delete("b"), 42u) << "the freeing call still answers the number";
    EXPECT_EQ(live.load(), 0);

    // Holders on many threads: exactly one release frees.
    constexpr int kHolders = 8, kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // The eight references are taken before a thread starts. If each thread took its own, an
        // early release could bring the count to 0 while others were still to come.
        auto* shared = new CCounted(live);
        for (int i = 0; i < kHolders; ++i)
            shared->AddRef();
        std::vector<std::thread> threads;
        for (int i = 0; i < kHolders; ++i)
            threads.emplace_back([shared] { shared->Delete(); });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(live.load(), 0);
    }
}

TEST(KEVOMessage, DecoderFollowsSubProtocolAndProtocol) {
    struct Case {
        int protocol;
        uint16_t subProtocol;
        int diagType;
        bool diag1;
        bool diagProtocol;
    };
    // Type 4 needs protocol 0 and sub-protocol 0, and the 8-byte header needs protocol 1 and
    // sub-protocol 0. IsDiagProtocol looks at the protocol alone, so it stays true for {1, 5}
    // although that message gets the default decoder.
    const Case cases[] = {
        {0, 0, 4, false, false}, // text line
        {1, 0, 0, true, true},   // packed frame
        {3, 0, 0, false, false}, // raw dump bytes: default
        {0, 5, 0, false, false}, // a sub-protocol selects the default decoder
        {1, 5, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " sub " << c.subProtocol);
        uint8_t bytes[12] = {0x15, 0x22, 0x33, 0x44, 0x55, 0x06, 0x07, 0x08};
        CKEVOMessage m(c.protocol, 1, 0, bytes, 12, 1, 1);
        // Set before the first query, so that the choice of decoder already sees it.
        m.m_SubProtocol = c.subProtocol;
        EXPECT_EQ(m.GetDiagMessageType(), c.diagType);
        EXPECT_EQ(m.IsMessageTypeString(), c.diagType == 4);
        EXPECT_EQ(m.GetHeaderLen(), c.diag1 ? 8 : 0);
        EXPECT_EQ(m.IsDiagProtocol(), c.diagProtocol);
        EXPECT_EQ(m.IsValidMessage(), c.subProtocol == 0);
        EXPECT_EQ(m.GetService(), 0xFF);
    }
}

TEST(KEVOMessage, ConcurrentReadersShareOneDecoder) {
    uint8_t bytes[8] = {0x05, 0x00, 0x34, 0x12, 0x00, 0x03, 0x00, 0x00};
    for (int round = 0; round < 200; ++round) {
        // A new message per round, since the race lies in the first query; later ones find the
        // decoder in place.
        CKEVOMessage m(1, 1, 0, bytes, 8, 1, 1);
        std::atomic<int> go{0};
        std::vector<std::thread> readers;
        std::vector<uint32_t> frames(4);
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&, i] {
                // Spinning holds the four readers back until they are released together. Starting
                // a thread takes long enough that they would otherwise tend to run one after
                // another.
                while (go.load() == 0) {
                }
                frames[i] = m.GetFrameNum();
            });
        go = 1;
        for (auto& t : readers)
            t.join();
        // The 0x03 stands above the low word 0x1234 that the bytes 0x34 and 0x12 form.
        for (uint32_t f : frames)
            ASSERT_EQ(f, 0x31234u);
    }
}

// A reading buffer is assigned into again and again; a shared message never is.
TEST(KEVOMessage, AssigningIntoAHeldMessageFailsInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    // In this style the child process runs the test binary anew up to the death statement, instead
    // of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CKEVOMessage held;
    held.AddRef();
    const CKEVOMessage source;
    EXPECT_DEATH(held = source, "still has holders");
#endif
}

TEST(MessagePool, EveryRequestGetsTheSmallestClassThatHoldsIt) {
    using namespace MessagePool;
    // Two checks make the class the smallest that fits: its size holds n, and the size of the
    // class below does not. Class 0 has none below it.
    for (size_t n = 1; n <= kMaxPooled; ++n) {
        const size_t cls = ClassOf(n);
        ASSERT_LT(cls, kClasses) << n;
        ASSERT_GE(ClassSize(cls), n) << n;
        if (cls > 0) {
            ASSERT_LT(ClassSize(cls - 1), n) << n;
        }
    }
    // Holds as long as the size of a message equals a class size exactly; a new field that breaks
    // this moves messages to a larger block.
    EXPECT_EQ(ClassSize(ClassOf(sizeof(CKEVOMessage))), sizeof(CKEVOMessage))
        << "a message wastes no bytes of its block";
}

// Blocks allocated on one thread and given back on another come back to a third in batches; the
// shared lists keep a bounded amount.
TEST(MessagePool, BlocksMoveBetweenThreadsInBounds) {
    using namespace MessagePool;
    struct Case {
        size_t bytes;
        size_t count;
    };
    // The shared bound is 4 MiB worth of blocks, but at least four batches. For 256 bytes 4 MiB is
    // 16384 blocks, for 4096 bytes 1024, so 3000 large blocks are meant to run into the bound.
    for (const Case c : {Case{256, 4 * kBatch}, Case{4096, 3000}}) {
        SCOPED_TRACE(c.bytes);
        const size_t cls = ClassOf(c.bytes);
        std::vector<void*> blocks(c.count);
        // The threads run one after another, each joined at once. What matters is that blocks
        // cross from one thread to another, and join() orders their access to the vector.
        std::thread([&] {
            for (size_t i = 0; i < c.count; ++i) {
                blocks[i] = Allocate(c.bytes);
                // Fills the whole block with its index. If two blocks overlapped, or one were
                // handed out twice, a later fill would spoil an earlier pattern, which the
                // releasing thread checks in the last byte.
                std::memset(blocks[i], static_cast<int>(i), c.bytes);
            }
        }).join();
        // Taken after the allocating thread has ended, so the later difference counts just what
        // the releasing thread handed over.
        const size_t sharedBefore = CachedShared(cls);
        size_t keptByReleaser = 0;
        std::thread([&] {
            for (size_t i = 0; i < c.count; ++i) {
                ASSERT_EQ(static_cast<uint8_t*>(blocks[i])[c.bytes - 1], static_cast<uint8_t>(i));
                Release(blocks[i], c.bytes);
            }
            // Has to be asked on the releasing thread itself, as it counts the blocks cached for
            // the calling thread.
            keptByReleaser = CachedHere(cls);
        }).join(); // what it kept is freed when it ends
        EXPECT_LT(keptByReleaser, 2 * kBatch);
        const size_t shared = CachedShared(cls);
        EXPECT_LE(shared, std::max<size_t>(4 * kBatch, (size_t{4} << 20) / c.bytes));
        // Below the bound no block is dropped: whatever the releaser did not keep must be in the
        // shared list.
        if (c.count < 1000) {
            EXPECT_EQ(shared - sharedBefore, c.count - keptByReleaser);
        }

        std::thread([&] {
            void* p = Allocate(c.bytes);
            // The batch leaves the shared list as a whole. One block of it answers the request and
            // kBatch - 1 stay with this thread.
            EXPECT_EQ(CachedShared(cls), shared - kBatch) << "a fresh thread takes one batch";
            EXPECT_EQ(CachedHere(cls), kBatch - 1);
            Release(p, c.bytes);
        }).join();
    }
}
