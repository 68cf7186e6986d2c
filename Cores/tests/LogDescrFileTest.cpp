// Message indexes: the bytes an index build writes, lookups by number around gaps, reading
// checks, stopped and failed builds, appending, merging and extracting.
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Platform/Archive.h"
#include "Platform/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using Platform::Archive;
using Platform::File;
using Platform::MemoryStream;
using Bytes = std::vector<uint8_t>;

namespace {

// Stands for "not found" both as an offset and as a message number.
constexpr uint64_t kNone = CLogDescrFile::kNotFound;

// Appends four bytes, low byte first: 57 becomes 39 00 00 00 in hexadecimal.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One record laid out by hand: direction, device, 16 time bytes, length, payload, mask,
// number, protocol word, target time stamp, flag.
Bytes Record(int32_t direction, int32_t device, int32_t length, const std::string& payload,
             uint64_t number) {
    // The length field is independent of the payload, so a test can claim 500 bytes and store 3.
    // The record takes 49 bytes plus what payload really holds.
    Bytes b;
    PutU32(b, static_cast<uint32_t>(direction));
    PutU32(b, static_cast<uint32_t>(device));
    b.insert(b.end(), 16, 0);
    PutU32(b, static_cast<uint32_t>(length));
    b.insert(b.end(), payload.begin(), payload.end());
    PutU32(b, 0x7FE);
    PutU32(b, static_cast<uint32_t>(number));
    PutU32(b, static_cast<uint32_t>(number >> 32));
    PutU32(b, 1);
    PutU32(b, 0x1234);
    b.push_back(0);
    return b;
}

Bytes Log(const std::vector<Bytes>& records) {
    // The first word is reserved here and filled in once the records are in place: it holds the
    // offset of the header behind them. Two records of 52 bytes give 4 + 104 = 108.
    Bytes b(4, 0);
    for (const Bytes& r : records)
        b.insert(b.end(), r.begin(), r.end());
    const uint32_t offset = static_cast<uint32_t>(b.size());
    std::memcpy(b.data(), &offset, 4);
    CLogFileHeaderEx h;
    MemoryStream ms;
    {
        Archive ar(ms, Archive::kStore);
        h.Serialize(ar);
    }
    b.insert(b.end(), ms.Data().begin(), ms.Data().end());
    return b;
}

class LogDescrFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orva-index-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_log = m_dir + "/a.vtq";
        // The index lies beside its log under the same name with another extension.
        // CLogDescrFile's Open and CreateFromLog are given the log's path and work on this file.
        m_index = m_dir + "/a.lif";
    }
    void TearDown() override {
        // The callback is shared by the class and not tied to one object, so it would still be
        // called in later tests.
        CLogDescrFile::SetProgressCallback(nullptr);
        ASSERT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0);
    }

    static void Put(const std::string& path, const Bytes& b) {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // Put returns. Older content is cut off first.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static Bytes Get(const std::string& path) {
        // A file that cannot be opened gives an empty vector, which the callers then see as no
        // elements or a length of 0.
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // A complete index of these elements beside path.
    static void WriteIndex(const std::string& path, const std::vector<DescrElement>& elements) {
        CLogDescrFile index("test-writer");
        // An ASSERT in a helper leaves just the helper, not the test that called it; the test then
        // fails at its own checks as well.
        ASSERT_EQ(index.Open(path, 1, 1, 1), 1);
        for (const DescrElement& e : elements)
            index.Write(e.number, e.offset, static_cast<int32_t>(e.length));
        // Comes after the elements because it marks the index as complete. Without it readers turn
        // the index down as unfinished.
        ASSERT_EQ(index.WriteHeader(), 1);
        index.Close();
    }
    // Contiguous records of 100 bytes from offset 4, one per number.
    static std::vector<DescrElement> Numbered(const std::vector<uint64_t>& numbers,
                                              uint32_t first = 4) {
        std::vector<DescrElement> out;
        // The records lie without gaps: numbers 10, 11 and 12 get the offsets 4, 104 and 204.
        for (uint64_t n : numbers) {
            out.push_back({n, first, 100});
            first += 100;
        }
        return out;
    }
    static std::vector<DescrElement> Elements(const std::string& path) {
        const Bytes b = Get(path);
        std::vector<DescrElement> out;
        // Elements start behind the 16-byte header and take 16 bytes each: number 8, offset 4,
        // length 4. The loop goes by the size of the file and not by the header's length field, so
        // it also sees elements the header does not cover yet. A cut last element is left out.
        for (size_t at = 16; at + 16 <= b.size(); at += 16) {
            DescrElement e;
            std::memcpy(&e.number, b.data() + at, 8);
            std::memcpy(&e.offset, b.data() + at + 8, 4);
            std::memcpy(&e.length, b.data() + at + 12, 4);
            out.push_back(e);
        }
        return out;
    }
    static uint32_t LengthField(const std::string& path) {
        const Bytes b = Get(path);
        uint32_t v = 0;
        // The length field is the last word of the header. In a finished index of n elements it is
        // 16 + 16 * n; a file too short for a header answers 0.
        if (b.size() >= 16)
            std::memcpy(&v, b.data() + 12, 4);
        return v;
    }

    std::string m_dir;
    std::string m_log;
    std::string m_index;
};

} // namespace

TEST_F(LogDescrFileTest, IndexOfOneRecord) {
    // A number above 32 bits, so the element must carry the high word too. The record is 49 + 8 =
    // 57 bytes long and starts at 4.
    Put(m_log, Log({Record(1, 0, 8, "12345678", 0x1122334455ull)}));
    CLogDescrFile index("builder");
    CDevInfoChunk chunk;
    EXPECT_EQ(index.CreateFromLog(m_log, nullptr, 0, nullptr, &chunk), 1);
    // The header holds the two four-byte texts, a zero word and the length 32. The element behind
    // it holds the number with its low byte first, the offset 4 and the length 57.
    Bytes golden = {'L',  'I',  'F',  0,    '1',  '.', '0', 0, 0, 0, 0, 0, 32, 0, 0, 0,
                    0x55, 0x44, 0x33, 0x22, 0x11, 0,   0,   0, 4, 0, 0, 0, 57, 0, 0, 0};
    EXPECT_EQ(Get(m_index), golden);
    EXPECT_EQ(chunk.Entries(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));

    ASSERT_EQ(index.Open(m_log, 0, 0, 0), 1);
    // The count is 0 although the index is open and has an element, so it does not tell whether an
    // index is empty.
    EXPECT_EQ(index.GetMessageCount(), 0u);
    uint64_t first = 0, last = 0;
    EXPECT_EQ(index.GetMessageRange(first, last), 1);
    EXPECT_EQ(first, 0x1122334455ull);
    EXPECT_EQ(last, first);
    // An index being read refuses a writer, and the reverse.
    CLogDescrFile writer("writer");
    EXPECT_EQ(writer.Open(m_log, 1, 1, 0), 0);
    // The reader has to close first; the same Open that was refused above then succeeds.
    index.Close();
    ASSERT_EQ(writer.Open(m_log, 1, 1, 0), 1);
    int error = 0;
    EXPECT_EQ(index.Open(m_log, 0, 0, 0, &error), 0);
    // The same code as for an index that does not exist.
    EXPECT_EQ(error, -1);
}

TEST_F(LogDescrFileTest, LookupsByNumber) {
    struct Case {
        const char* what;
        std::vector<uint64_t> numbers;
        uint64_t wanted;
        bool exact;
        int64_t foundIndex; // element answered; -1: none
        bool positionSet;
    };
    std::vector<uint64_t> contiguous, even, flat;
    for (uint64_t n = 10; n <= 20; ++n)
        contiguous.push_back(n);
    for (uint64_t n = 10; n <= 60; n += 2)
        even.push_back(n);
    // Thirty elements share the number 10, so the estimate for 11 is far too low: it points at
    // index 1, while 11 stands at 30.
    flat.assign(30, 10);
    flat.push_back(11);
    // The estimate is the wanted number minus the first, held to the last index. In {10, 11, 15,
    // 16} the estimate for 13 is 3, and walking back finds 15 at index 2 as the next larger one.
    // In {10, 11, 15} it is clamped to 2, where 15 itself does not count, and the step back meets
    // 11, so nothing is found. Among the even numbers 30 gives index 20, which holds 50, and the
    // walk goes back to 10.
    const Case cases[] = {
        {"at the estimate", contiguous, 14, true, 4, true},
        {"estimate past the end, walk back", {10, 11, 15, 16}, 15, true, 2, true},
        {"missing: the next one behind", {10, 11, 15, 16}, 13, true, 2, true},
        {"missing: the clamped estimate is no candidate", {10, 11, 15}, 13, true, -1, false},
        {"below the first, exact", {10, 11, 15, 16}, 5, true, -1, false},
        {"below the first, not exact", {10, 11, 15, 16}, 5, false, 0, false},
        {"long walk back over larger numbers", even, 30, true, 10, true},
        {"unbounded walk forward", flat, 11, true, 30, true},
        {"far beyond the last", {10, 11}, 1ull << 63, true, -1, false},
        {"the only element", {7}, 7, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DescrElement> elements = Numbered(c.numbers);
        WriteIndex(m_log, elements);
        CLogDescrFile index("reader");
        ASSERT_EQ(index.Open(m_log, 0, 0, 0), 1);
        uint64_t found = 0;
        // Starts at 99 because the call must write the position even when it has nothing to point
        // at.
        uint64_t position = 99;
        const uint64_t offset = index.GetMsgPosition(c.wanted, found, &position, c.exact);
        if (c.foundIndex < 0) {
            EXPECT_EQ(offset, kNone);
            EXPECT_EQ(found, kNone);
        } else {
            const DescrElement& e = elements[static_cast<size_t>(c.foundIndex)];
            EXPECT_EQ(offset, e.offset);
            EXPECT_EQ(found, e.number);
        }
        // The position is a byte offset in the index file: element 2 stands at 16 + 32 = 48. For
        // the inexact hit below the first number it is 0, although an offset is answered.
        EXPECT_EQ(position, c.positionSet ? 16 + 16 * static_cast<uint64_t>(c.foundIndex) : 0);
    }
}

// The lookups answer as the walk from the estimate does, element for element: a binary search
// over increasing numbers, and the walk itself where a probe sees numbers out of order.
TEST_F(LogDescrFileTest, LookupsAnswerAsTheWalk) {
    // A fixed seed, so a failing sequence comes back on the next run.
    std::mt19937_64 random(7);
    auto compare = [&](CLogDescrFile& index, uint64_t wanted, bool exact) {
        // The two calls get different starting values, so an output that both leave untouched
        // shows up as a mismatch.
        uint64_t found = 1, walkFound = 2;
        uint64_t position = 3, walkPosition = 4;
        const uint64_t offset = index.GetMsgPosition(wanted, found, &position, exact);
        const uint64_t walk = index.GetMsgPositionByWalk(wanted, walkFound, &walkPosition, exact);
        EXPECT_EQ(offset, walk) << wanted << (exact ? " exact" : "");
        EXPECT_EQ(found, walkFound) << wanted;
        EXPECT_EQ(position, walkPosition) << wanted;
    };
    // Gaps of every size: none, a few numbers, more than the walk's budget, millions.
    const uint64_t gaps[] = {0, 0, 0, 1, 2, 5, 12, 40, 1000, 5'000'000};
    for (int round = 0; round < 60; ++round) {
        // Small indexes in the first 30 rounds, up to 700 elements afterwards, so that estimates
        // can miss by far.
        const size_t count = 1 + random() % (round < 30 ? 40 : 700);
        std::vector<uint64_t> numbers;
        uint64_t n = random() % 1000;
        for (size_t i = 0; i < count; ++i) {
            // At least 1 is added, so the numbers rise strictly and the first one is 1 or more.
            // That also keeps the subtractions of 1 below from wrapping round.
            n += 1 + gaps[random() % std::size(gaps)];
            numbers.push_back(n);
        }
        std::vector<DescrElement> elements = Numbered(numbers);
        for (DescrElement& e : elements)
            if (random() % 25 == 0)
                e.offset = 0; // the walk passes over a candidate at offset 0
        WriteIndex(m_log, elements);
        CLogDescrFile index("reader");
        ASSERT_EQ(index.Open(m_log, 0, 0, 0), 1);
        std::vector<uint64_t> wanted = {
            0, numbers.front() - 1, numbers.back() + 1, numbers.back() + 100, ~0ull - 1, ~0ull};
        // Asks for the number itself and for both neighbours, which are either elements too or
        // fall into a gap.
        for (uint64_t number : numbers) {
            wanted.push_back(number);
            wanted.push_back(number + 1);
            wanted.push_back(number - 1);
        }
        for (uint64_t number : wanted)
            for (bool exact : {true, false})
                compare(index, number, exact);
        index.Close();
    }

    // A continued log that restarted its numbers at 0 behind 100 and more: every lookup whose
    // estimate lands among the restarted numbers sees the disorder and walks.
    for (int round = 0; round < 20; ++round) {
        std::vector<uint64_t> numbers;
        uint64_t n = 100;
        const size_t before = 1 + random() % 50;
        for (size_t i = 0; i < before; ++i) {
            numbers.push_back(n);
            n += 1 + gaps[random() % 6];
        }
        // At most 99 restarted numbers, 0 to 98, so they stay below the 100 the log began with and
        // the order is broken at exactly one place.
        const size_t after = 1 + random() % 99;
        for (uint64_t i = 0; i < after; ++i)
            numbers.push_back(i);
        WriteIndex(m_log, Numbered(numbers));
        CLogDescrFile index("reader");
        ASSERT_EQ(index.Open(m_log, 0, 0, 0), 1);
        // The estimate is number - 100, so the loop starts at the index of the first restarted
        // element. It runs on past the last element to cover clamped estimates as well.
        for (uint64_t number = 100 + before; number < 100 + before + 2 * after + 20; ++number)
            compare(index, number, true);
        index.Close();
    }
}

TEST_F(LogDescrFileTest, PagingBackwards) {
    WriteIndex(m_log, Numbered({10, 11, 12}));
    CLogDescrFile index("reader");
    uint64_t position = 48;
    EXPECT_EQ(index.GetPrevMsgPosition(position), kNone); // closed
    ASSERT_EQ(index.Open(m_log, 0, 0, 0), 1);
    struct Case {
        uint64_t from;
        uint64_t offset;
        uint64_t to;
    };
    // The elements stand at 16, 32 and 48 and the file ends at 64. From 48 the step leads to the
    // element at 32, whose offset is 104. There is nothing before 16, 40 is not the start of an
    // element, and 80 lies past the end. A failed step sets the position to 0.
    const Case cases[] = {
        {48, 104, 32}, {32, 4, 16}, {16, kNone, 0}, {40, kNone, 0}, {80, kNone, 0}, {0, kNone, 0},
    };
    for (const Case& c : cases) {
        position = c.from;
        EXPECT_EQ(index.GetPrevMsgPosition(position), c.offset) << c.from;
        EXPECT_EQ(position, c.to) << c.from;
    }
    EXPECT_EQ(index.GetMsgPosition(12), 204u);
    index.Close();
    uint64_t first = 0, last = 0;
    // Closing drops the range as well: the query fails instead of answering the old numbers.
    EXPECT_EQ(index.GetMessageRange(first, last), 0);
    EXPECT_EQ(index.GetMessageCount(), 0u);
}

TEST_F(LogDescrFileTest, ReadingOpenChecks) {
    const Bytes element(16, 1);
    auto header = [](const char* magic, const char* version, uint32_t length) {
        Bytes b;
        // Reads four characters, so the three-letter texts bring their terminating zero along as
        // the fourth byte.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(magic[i]));
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(version[i]));
        PutU32(b, 0);
        PutU32(b, length);
        return b;
    };
    auto with = [](Bytes b, const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int error;
    };
    // The table shows which fault wins. A wrong version is reported even with a sound element
    // behind it, and a length of 0 means unfinished. Code 3 needs the first element missing or
    // cut, code 4 a length that does not fit. A length of 40 agrees with its file of 16 + 16 + 8
    // bytes but is still refused, because it does not cover whole elements.
    const Case cases[] = {
        {"not an index", with(header("LOG", "1.0", 32), element), -1},
        {"too short", Bytes{'L', 'I', 'F'}, -1},
        {"other version", with(header("LIF", "2.0", 32), element), 1},
        {"unfinished", with(header("LIF", "1.0", 0), element), 2},
        {"no element", header("LIF", "1.0", 16), 3},
        {"cut element", with(header("LIF", "1.0", 32), Bytes(8, 0)), 3},
        {"cut inside the second element",
         with(with(header("LIF", "1.0", 40), element), Bytes(8, 1)), 4},
        {"length field short of the file", with(with(header("LIF", "1.0", 32), element), element),
         4},
        {"length field past the file", with(header("LIF", "1.0", 48), element), 4},
        {"complete", with(header("LIF", "1.0", 32), element), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(m_index, c.bytes);
        CLogDescrFile index("reader");
        // 99 is not among the expected codes, so success has to write its 0 as well.
        int error = 99;
        EXPECT_EQ(index.Open(m_log, 0, 0, 0, &error), c.error == 0 ? 1 : 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(index.IsOpen(), c.error == 0 ? 1 : 0);
    }
    CLogDescrFile index("reader");
    int error = 0;
    EXPECT_EQ(index.Open(m_dir + "/missing.vtq", 0, 0, 0, &error), 0);
    EXPECT_EQ(error, -1);
}

TEST_F(LogDescrFileTest, IndexPointingPastItsLog) {
    const Bytes a = Record(1, 0, 3, "abc", 1);
    const Bytes complete = Log({a, a}); // records end at 108, the header follows
    Bytes unfinished(complete.begin(), complete.begin() + 108);
    // With the offset word at 0 the log does not say where its records end, so the size of the
    // file becomes the limit.
    std::fill(unfinished.begin(), unfinished.begin() + 4, 0);
    struct Case {
        const char* what;
        Bytes log;
        uint32_t lastLength;
        int error;
    };
    const Case cases[] = {
        {"ends with the records", complete, 52, 0},
        {"runs into the header", complete, 53, 4},
        {"unfinished log: ends with the file", unfinished, 52, 0},
        {"unfinished log: past the file", unfinished, 53, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(m_log, c.log);
        // The second element starts at 56: a length of 52 ends exactly at 108, while 53 ends at
        // 109, one byte too far. The log has to be in place before Open for this check.
        WriteIndex(m_log, {{1, 4, 52}, {2, 56, c.lastLength}});
        CLogDescrFile index("reader");
        int error = 99;
        EXPECT_EQ(index.Open(m_log, 0, 0, 0, &error), c.error == 0 ? 1 : 0);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(LogDescrFileTest, BuildsThatEndEarly) {
    const Bytes a = Record(1, 0, 3, "abc", 1);
    const Bytes b = Record(1, 0, 3, "xyz", 2);
    const Bytes two = Log({a, b});
    auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto unfinished = [&](Bytes bytes) { // a writer killed before its header: offset word 0
        bytes.resize(4 + a.size() + b.size());
        std::fill(bytes.begin(), bytes.begin() + 4, 0);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes log;
        bool stopFirst;
        int answer;
        std::vector<DescrElement> elements;
        uint32_t length;
        const char* warning; // in the builder's warning; null: none
    };
    // A build answers 1 if it indexed at least one whole record or was stopped, and 0 if it found
    // none. The length field tells these apart: 0 after a stop, 16 for an empty result, 16 more
    // per element. Cutting the log at 30 falls into the first record (4 to 56), cutting at 76 into
    // the second. The record of length -7 takes 49 bytes, so the next one is found at 53.
    const Case cases[] = {
        {"stop before the first record", two, true, 1, {}, 0, nullptr},
        {"a record running past the header offset: the whole ones before it",
         Log({a, Record(1, 0, 500, "abc", 2)}),
         false,
         1,
         {{1, 4, 52}},
         32,
         "whole records indexed: 1"},
        {"cut inside the last record",
         cut(two, 4 + a.size() + 20),
         false,
         1,
         {{1, 4, 52}},
         32,
         "whole records indexed: 1"},
        {"cut inside the first record", cut(two, 30), false, 0, {}, 16, "whole records indexed: 0"},
        {"offset word 0", unfinished(two), false, 0, {}, 16, "no whole record"},
        {"no record", Log({}), false, 0, {}, 16, "no whole record"},
        {"negative length: no payload, the scan goes on",
         Log({Record(3, 0, -7, "", 5), a}),
         false,
         1,
         {{5, 4, 49}, {1, 53, 52}},
         48,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(m_log, c.log);
        // Signalled from the start when stopFirst is set, so the build meets the request before
        // its first record.
        Platform::Event stop(true, c.stopFirst);
        CLogDescrFile index("builder");
        CDevInfoChunk chunk;
        // Must exist before the build starts, or the warning would be missed.
        CLogCapture capture;
        EXPECT_EQ(index.CreateFromLog(m_log, nullptr, 0, &stop, &chunk), c.answer);
        EXPECT_EQ(Elements(m_index), c.elements);
        EXPECT_EQ(LengthField(m_index), c.length);
        // A stopped or failed build leaves the device chunk empty, even where the log has whole
        // records.
        EXPECT_EQ(chunk.IsEmpty(), c.answer == 0 || c.stopFirst);
        // Success means an index that opens, unless the build was stopped.
        EXPECT_EQ(index.Open(m_log, 0, 0, 0), c.answer == 1 && !c.stopFirst ? 1 : 0);
        index.Close();
        // These words occur in both warning texts, the one with a count and the one for no record,
        // so one search finds either.
        const std::vector<std::string> warnings = capture.Matching("whole record");
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("CLogDescrFile::CreateFromLog"), std::string::npos);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
    // A stopped build leaves an index that readers reject as unfinished.
    CLogDescrFile reader("reader");
    int error = 0;
    Put(m_log, Log({a}));
    Platform::Event stop(true, true);
    ASSERT_EQ(reader.CreateFromLog(m_log, nullptr, 0, &stop, nullptr), 1);
    EXPECT_EQ(reader.Open(m_log, 0, 0, 0, &error), 0);
    // The stopped build answered 1, yet its index is refused, so the answer alone does not prove a
    // usable index.
    EXPECT_EQ(error, 2);
}

TEST_F(LogDescrFileTest, ProgressAndDeviceChunk) {
    // Static so that the lambda can reach it without a capture. It also outlives the test, hence
    // the clear before use.
    static std::vector<uintptr_t> percents;
    percents.clear();
    CLogDescrFile::SetProgressCallback([](void* window, uint32_t id, uintptr_t w, intptr_t l) {
        // The window value is passed through to the callback unchanged; it is not a real window,
        // so nothing may be done with it except compare it.
        EXPECT_EQ(window, reinterpret_cast<void*>(0x1));
        EXPECT_EQ(id, 77u);
        EXPECT_EQ(l, 0);
        percents.push_back(w);
    });
    std::vector<Bytes> records;
    for (int i = 0; i < 250; ++i)
        records.push_back(Record(3, 0, 40, std::string(40, 'p'), static_cast<uint64_t>(i)));
    Put(m_log, Log(records));
    CLogDescrFile index("builder");
    CDevInfoChunk chunk;
    // 250 records against at most 101 different percentages: reporting after each record would
    // repeat values, which the adjacent_find check below forbids.
    ASSERT_EQ(index.CreateFromLog(m_log, reinterpret_cast<void*>(0x1), 77, nullptr, &chunk), 1);
    // The records have direction 3. The single record of direction 1 in IndexOfOneRecord did give
    // an entry for device 0.
    EXPECT_TRUE(chunk.IsEmpty()) << "no record came from device 0's target";
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_EQ(Elements(m_index).size(), 250u);

    percents.clear();
    ASSERT_EQ(index.CreateFromLog(m_log, nullptr, 77, nullptr, nullptr), 1);
    EXPECT_TRUE(percents.empty()) << "no window, no progress";
}

TEST_F(LogDescrFileTest, AppendMergeExtract) {
    const std::string second = m_dir + "/b.vtq";
    // The last element ends at 1000 + 60 = 1060, which is where the appended records must begin.
    WriteIndex(m_log, {{1, 4, 100}, {2, 104, 896}, {3, 1000, 60}});
    WriteIndex(second, Numbered({20, 21}));
    {
        CLogDescrFile index("appender");
        // Opening with 1, 0, 0 keeps the elements already there, where the 1, 1, 1 of WriteIndex
        // starts a new index.
        ASSERT_EQ(index.Open(m_log, 1, 0, 0), 1);
        EXPECT_EQ(index.Append(second), 1);
        index.Close();
    }
    // The appended offsets move by 1060 - 4 = 1056, so 4 becomes 1060 and 104 becomes 1160.
    // Numbers and lengths stay as they are.
    EXPECT_EQ(Elements(m_index),
              (std::vector<DescrElement>{
                  {1, 4, 100}, {2, 104, 896}, {3, 1000, 60}, {20, 1060, 100}, {21, 1160, 100}}));
    EXPECT_EQ(LengthField(m_index), 16u + 5 * 16);
    CLogDescrFile reading("reader");
    ASSERT_EQ(reading.Open(second, 0, 0, 0), 1);
    EXPECT_EQ(reading.Append(m_log), 0) << "only an index open for writing appends";
    reading.Close();

    const std::string merged = m_dir + "/m.lif";
    CLogDescrFile tool("tool");
    // MergeFiles takes the paths of the index files themselves, not those of the logs. The result
    // follows the order of the arguments and not the numbers, so 20 and 21 come first.
    EXPECT_EQ(tool.MergeFiles(m_dir + "/b.lif", m_index, merged), 1);
    const std::vector<DescrElement> m = Elements(merged);
    ASSERT_EQ(m.size(), 7u);
    EXPECT_EQ(m[2], (DescrElement{1, 204, 100})); // behind {21, 104, 100}
    // The first index ends at 204, so the second one moves by 200 and 1160 becomes 1360.
    EXPECT_EQ(m[6], (DescrElement{21, 1360, 100}));
    EXPECT_EQ(tool.MergeFiles(m_dir + "/none.lif", m_index, merged), 0);

    // Numbers 2 to 20 of the appended index, for a log whose first record is number 2's.
    const std::string extracted = m_dir + "/x.vtq";
    CLogDescrFile out("extractor");
    ASSERT_EQ(out.Open(extracted, 1, 1, 1), 1);
    // Both ends of the range are included. The offsets are laid out anew from 4: 4 + 896 = 900,
    // and 900 + 60 = 960.
    EXPECT_EQ(out.ExtractFrom(m_log, 2, 20), 1);
    out.Close();
    EXPECT_EQ(Elements(m_dir + "/x.lif"),
              (std::vector<DescrElement>{{2, 4, 896}, {3, 900, 60}, {20, 960, 100}}));
    EXPECT_EQ(LengthField(m_dir + "/x.lif"), 64u);
    ASSERT_EQ(out.Open(extracted, 1, 1, 1), 1);
    EXPECT_EQ(out.ExtractFrom(m_dir + "/none.vtq", 1, 2), 0);
    out.Close();
}

TEST_F(LogDescrFileTest, MergeOfThePausePeriodIndex) {
    const std::string pause = m_dir + "/p.vtq";
    WriteIndex(m_log, Numbered({1, 2}));
    WriteIndex(pause, Numbered({3, 4}));
    const Bytes targetBefore = Get(m_index);
    File source, target;
    ASSERT_TRUE(source.Open(m_dir + "/p.lif", File::modeRead | File::shareDenyWrite));
    ASSERT_TRUE(target.Open(m_index, File::modeReadWrite));
    // Works on files the caller has already opened. 204 is where the first record of the pause
    // period lands in the joined log, so its offsets move by 200.
    LogDescriptorFilesMergeData data{&source, &target, 204};
    EXPECT_EQ(CLogDescrFile::MergeLogDescriptorFiles(&data), 1u);
    // Closed before the file is read back through its path.
    target.Close();
    const std::vector<DescrElement> e = Elements(m_index);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2], (DescrElement{3, 204, 100}));
    EXPECT_EQ(e[3], (DescrElement{4, 304, 100}));
    // Still 16 + 2 * 16 although four elements are in the file. Until the header is rewritten, the
    // length field and the file size disagree, which Open would refuse.
    EXPECT_EQ(LengthField(m_index), 48u) << "the target's owner rewrites its header";

    const Bytes pauseBytes = Get(m_dir + "/p.lif");
    struct Case {
        const char* what;
        Bytes source;
        unsigned targetAccess;
    };
    // The first source is a header without elements, even though its length field still says 48.
    // The second target is open for reading, so the write must fail. Either way the answer is 0
    // and the target keeps its bytes.
    const Case cases[] = {
        {"source without element", Bytes(pauseBytes.begin(), pauseBytes.begin() + 16),
         File::modeReadWrite},
        {"target cannot be written", pauseBytes, File::modeRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Put back for each case, so that one case cannot pass on a changed target to the next.
        Put(m_index, targetBefore);
        Put(m_dir + "/s.lif", c.source);
        File s, t;
        ASSERT_TRUE(s.Open(m_dir + "/s.lif", File::modeRead | File::shareDenyWrite));
        ASSERT_TRUE(t.Open(m_index, c.targetAccess | File::shareDenyNone));
        LogDescriptorFilesMergeData d{&s, &t, 204};
        EXPECT_EQ(CLogDescrFile::MergeLogDescriptorFiles(&d), 0u);
        t.Close();
        EXPECT_EQ(Get(m_index), targetBefore);
    }
}
